#include "ui/logic/main_output_notice.h"

#include "core/monotonic_clock.h"

#include <fmt/format.h>

namespace korvo::ui::logic {
namespace {

std::string hiccupsText(uint64_t hiccups)
{
    return fmt::format("{} hiccup{}", hiccups, hiccups == 1 ? "" : "s");
}

// "1 hiccup" after a separator, or nothing.
std::string hiccupsSuffix(uint64_t hiccups)
{
    return hiccups == 0 ? std::string() : " \u00B7 " + hiccupsText(hiccups);
}

std::string hiccupsSentence(uint64_t hiccups)
{
    if (hiccups == 0)
        return {};
    return fmt::format(" It dropped and was heard again within {} s {} since Korvo started.",
                       AudioEngine::kHiccupMilliseconds / 1000.0,
                       hiccups == 1 ? "once" : fmt::format("{} times", hiccups));
}

} // namespace

MainOutputNotice mainOutputNotice(const AudioEngine::MainOutputStatus& status, int64_t nowTicks)
{
    MainOutputNotice notice;
    const std::string named = status.device.empty() ? std::string() : " (" + status.device + ")";
    if (!status.failure.empty()) {
        notice.look = MainOutputLook::silent;
        notice.label = "MAIN OUTPUT SILENT";
        notice.detail = (status.device.empty() ? status.failure : status.device + ": " + status.failure) +
                        hiccupsSuffix(status.hiccups);
        notice.tooltip = "The main output" + named + ", what the room hears, is silent: " + status.failure +
                         ". Recording, the stream and the NDI and OMT outputs still carry Program sound; Korvo "
                         "goes on trying the device." +
                         hiccupsSentence(status.hiccups);
        return notice;
    }
    const int64_t linger = MonotonicClock::secondsToTicks(kMainOutputLingerSeconds);
    if (status.outageEndedAt != 0 && nowTicks - status.outageEndedAt < linger) {
        notice.look = MainOutputLook::back;
        notice.label = "MAIN OUTPUT BACK";
        notice.detail = (status.device.empty() ? "heard again" : status.device) + hiccupsSuffix(status.hiccups);
        notice.tooltip =
            "The room hears Program again on the main output" + named + "." + hiccupsSentence(status.hiccups);
        return notice;
    }
    if (status.hiccups > 0) {
        notice.look = MainOutputLook::hiccups;
        notice.label = "MAIN OUTPUT";
        notice.detail = hiccupsText(status.hiccups);
        notice.tooltip = "The main output" + named + " is what the room hears." + hiccupsSentence(status.hiccups);
    }
    return notice;
}

} // namespace korvo::ui::logic
