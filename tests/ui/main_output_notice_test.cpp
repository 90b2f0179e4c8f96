// What the Program monitor's frame says of the main output, on times the test gives: the outage
// with its device and reason while it lasts, "back" for the linger after it, and the hiccups
// counted all along.

#include "ui/logic/main_output_notice.h"

#include "core/monotonic_clock.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace korvo::ui::logic {
namespace {

// Runs mainOutputNotice over a table of statuses and times and compares the look, the label and
// the detail line. Each time is given relative to this one fixed end of an outage, so the linger
// can be tested to the millisecond without waiting. The table goes through one parameterised test,
// which checks of the tooltip just whether it is empty; the full tooltip wording is compared in a
// separate test at the end.
constexpr int64_t kEnded = 1'000'000'000'000; // when the last outage ended, in ticks

// Turns seconds into the clock's ticks, the unit the notice compares. A negative value gives a
// moment before the outage ended.
int64_t afterEnd(double seconds)
{
    return kEnded + MonotonicClock::secondsToTicks(seconds);
}

// One row of the table: the status and time that go in, then the look and texts expected back. The
// name becomes part of the test's name, so it must be unique and hold letters and digits only.
struct NoticeCase {
    const char* name;
    AudioEngine::MainOutputStatus status;
    int64_t now;
    MainOutputLook look;
    std::string label;
    std::string detail;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NoticeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const NoticeCase& c, std::ostream* out)
{
    *out << c.name;
}

// Needs no members of its own: the base class hands the current row to the test through GetParam.
class MainOutputNoticeCases : public testing::TestWithParam<NoticeCase> {};

TEST_P(MainOutputNoticeCases, SaysWhatTheRoomHears)
{
    const NoticeCase& c = GetParam();
    const MainOutputNotice notice = mainOutputNotice(c.status, c.now);
    EXPECT_EQ(notice.look, c.look);
    EXPECT_EQ(notice.label, c.label);
    EXPECT_EQ(notice.detail, c.detail);
    // Holds in both directions: a notice that shows something must have a tooltip, and one that
    // shows nothing must not.
    EXPECT_EQ(notice.tooltip.empty(), c.look == MainOutputLook::none);
}

// The rows fix an order of precedence: a failure text means silent, then a recent end means back,
// then counted hiccups show, and otherwise nothing does. The linger excludes its last instant: 1
// ms before kMainOutputLingerSeconds the look is still back, at exactly that time it is gone.
// Hiccups are appended to the device or reason after a middle dot, and stand alone when there is
// neither outage nor linger. One is written "1 hiccup", three "3 hiccups".
INSTANTIATE_TEST_SUITE_P(
    MainOutputNotice, MainOutputNoticeCases,
    testing::Values(
        NoticeCase{"AllWell", {.failure = "", .device = "Speakers"}, afterEnd(0), MainOutputLook::none, "", ""},
        NoticeCase{"OneHiccup",
                   {.failure = "", .device = "Speakers", .hiccups = 1},
                   afterEnd(0),
                   MainOutputLook::hiccups,
                   "MAIN OUTPUT",
                   "1 hiccup"},
        NoticeCase{"AnOutageNamesTheDeviceAndTheReason",
                   {.failure = "sound server not answering", .device = "Speakers", .outages = 1},
                   afterEnd(0),
                   MainOutputLook::silent,
                   "MAIN OUTPUT SILENT",
                   "Speakers: sound server not answering"},
        NoticeCase{"WithoutADeviceTheReasonAlone",
                   {.failure = "no output device", .device = "", .outages = 1},
                   afterEnd(0),
                   MainOutputLook::silent,
                   "MAIN OUTPUT SILENT",
                   "no output device"},
        NoticeCase{"AnOutageCountsTheHiccupsToo",
                   {.failure = "device stopped playing", .device = "Speakers", .outages = 1, .hiccups = 2},
                   afterEnd(0),
                   MainOutputLook::silent,
                   "MAIN OUTPUT SILENT",
                   "Speakers: device stopped playing \u00B7 2 hiccups"},
        // A new outage within the linger of the last one is an outage.
        NoticeCase{"ANewOutageWinsOverTheLinger",
                   {.failure = "Connection refused", .device = "Speakers", .outages = 2, .outageEndedAt = kEnded},
                   afterEnd(1),
                   MainOutputLook::silent,
                   "MAIN OUTPUT SILENT",
                   "Speakers: Connection refused"},
        NoticeCase{"BackRightAfterTheEnd",
                   {.failure = "", .device = "Speakers", .outages = 1, .outageEndedAt = kEnded},
                   afterEnd(0),
                   MainOutputLook::back,
                   "MAIN OUTPUT BACK",
                   "Speakers"},
        // The end read a moment after the clock was.
        NoticeCase{"BackBeforeTheClockCaughtUp",
                   {.failure = "", .device = "Speakers", .outages = 1, .outageEndedAt = kEnded},
                   afterEnd(-0.001),
                   MainOutputLook::back,
                   "MAIN OUTPUT BACK",
                   "Speakers"},
        NoticeCase{"BackUntilTheLingerEnds",
                   {.failure = "", .device = "Speakers", .outages = 1, .hiccups = 1, .outageEndedAt = kEnded},
                   afterEnd(kMainOutputLingerSeconds - 0.001),
                   MainOutputLook::back,
                   "MAIN OUTPUT BACK",
                   "Speakers \u00B7 1 hiccup"},
        NoticeCase{"GoneAfterTheLinger",
                   {.failure = "", .device = "Speakers", .outages = 1, .outageEndedAt = kEnded},
                   afterEnd(kMainOutputLingerSeconds),
                   MainOutputLook::none,
                   "",
                   ""},
        NoticeCase{"TheHiccupsStayAfterTheLinger",
                   {.failure = "", .device = "Speakers", .outages = 1, .hiccups = 3, .outageEndedAt = kEnded},
                   afterEnd(kMainOutputLingerSeconds),
                   MainOutputLook::hiccups,
                   "MAIN OUTPUT",
                   "3 hiccups"}),
    [](const testing::TestParamInfo<NoticeCase>& param) { return std::string(param.param.name); });

// The tooltip tells the operator that the room alone is affected, and what a hiccup is.
TEST(MainOutputNoticeTest, TheTooltipSaysTheRoomAloneIsSilentAndCountsHiccups)
{
    // One status with both a failure and a hiccup, so that the outage sentences and the hiccup
    // sentence have to appear together and in this order.
    const MainOutputNotice outage = mainOutputNotice(
        {.failure = "sound server not answering", .device = "Speakers", .outages = 1, .hiccups = 1}, afterEnd(0));
    // The device stands in brackets and the reason follows the colon. A single hiccup is worded
    // "once" here, unlike the "1 hiccup" of the detail line. The text is compared whole, so any
    // change of wording has to be made here as well.
    EXPECT_EQ(outage.tooltip, "The main output (Speakers), what the room hears, is silent: sound server not answering. "
                              "Recording, the stream and the NDI and OMT outputs still carry Program sound; Korvo goes "
                              "on trying the device. It dropped and was heard again within 2 s once since Korvo "
                              "started.");
    // Without a failure the opening sentence no longer says silent, and the part about recording
    // and the other outputs drops out. The hiccup sentence stays the same but for its count, now
    // "4 times".
    EXPECT_EQ(mainOutputNotice({.failure = "", .device = "Speakers", .hiccups = 4}, afterEnd(0)).tooltip,
              "The main output (Speakers) is what the room hears. It dropped and was heard again within 2 s 4 times "
              "since Korvo started.");
}

} // namespace
} // namespace korvo::ui::logic
