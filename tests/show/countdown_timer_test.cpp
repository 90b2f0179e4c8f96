// The countdown clock on a clock the test moves: counting, presets, stopping, and the size slots
// the renderer asks for. The UI thread's posted work runs through UiThread::runPending.

#include "core/ui_thread.h"
#include "mixer/manual_clock.h"
#include "mixer/mixer_state.h"
#include "show/clock_sources.h"
#include "show/countdown_timer.h"
#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

class CountdownTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
        timer.attach(mixer);
        timer.changed.subscribe([this] { ++changes; });
    }
    void TearDown() override { UiThread::shutdown(); }

    // The picture the renderer would get now at that size, after the timer drew what it asked for.
    std::shared_ptr<const VideoFrame> frameAt(int width, int height)
    {
        timer.sources()->sourceForSize(width, height);
        UiThread::runPending();
        return timer.sources()->sourceForSize(width, height)->latestFrame();
    }

    ManualClock clock;
    MixerState mixer{nullptr, &clock};
    CountdownTimer timer{nullptr, &clock};
    int changes = 0;
};

TEST_F(CountdownTimerTest, OneMinuteCountsDownToTimesUpAndStopsASecondLater)
{
    timer.startPreset(0);
    EXPECT_TRUE(timer.running());
    EXPECT_EQ(timer.text(), "01:00");
    struct Step {
        double pass;
        const char* text;
        bool running;
    };
    // 59.2 s left still shows 60: the count shows whole seconds rounded up.
    for (const Step step : {Step{0.8, "01:00", true}, Step{0.25, "00:59", true}, Step{58.0, "00:01", true},
                            Step{1.0, "Time's up", true}, Step{0.8, "Time's up", true}, Step{0.3, "Time's up", false}}) {
        clock.pass(step.pass);
        EXPECT_EQ(timer.text(), step.text) << "after " << step.pass;
        EXPECT_EQ(timer.running(), step.running) << "after " << step.pass;
    }
    // Finished: start() begins again from the armed preset.
    timer.start();
    EXPECT_EQ(timer.text(), "01:00");
    EXPECT_TRUE(timer.running());
}

TEST_F(CountdownTimerTest, ATickThatChangesNoSecondEmitsNothing)
{
    timer.startPreset(0);
    changes = 0;
    clock.pass(0.5);
    EXPECT_EQ(changes, 0);
    clock.pass(0.55);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(timer.remainingSeconds(), 59);
}

TEST_F(CountdownTimerTest, PresetMinutesAreClampedAndBadIndexesIgnored)
{
    struct Case {
        int index;
        int minutes;
        int stored; // at that index; 0: the index is refused
    };
    for (const Case c : {Case{0, 0, 1}, Case{1, 1000, 999}, Case{2, -7, 1}, Case{3, 42, 42}, Case{8, 5, 0}, Case{-1, 5, 0}}) {
        const auto before = timer.presets();
        timer.setPresetMinutes(c.index, c.minutes);
        EXPECT_EQ(timer.presetMinutes(c.index), c.stored) << c.index << " " << c.minutes;
        if (c.stored == 0) {
            EXPECT_EQ(timer.presets(), before);
        }
    }
    // The armed preset's new length is shown at once while idle.
    EXPECT_EQ(timer.remainingSeconds(), 60);
    timer.setPresets({0, 2000, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(timer.presetMinutes(0), 1);
    EXPECT_EQ(timer.presetMinutes(1), 999);
    timer.selectPreset(1);
    EXPECT_EQ(timer.text(), "999:00");
}

TEST_F(CountdownTimerTest, StartPresetRestartsWhileStartDoesNothing)
{
    timer.startPreset(2); // 5 minutes
    clock.pass(10.05);
    EXPECT_EQ(timer.remainingSeconds(), 290);
    timer.start();
    EXPECT_EQ(timer.remainingSeconds(), 290);
    clock.pass(1.0);
    EXPECT_EQ(timer.remainingSeconds(), 289);
    timer.startPreset(1); // 2 minutes, from full length
    EXPECT_EQ(timer.armedPreset(), 1);
    EXPECT_EQ(timer.remainingSeconds(), 120);
    clock.pass(1.05);
    EXPECT_EQ(timer.remainingSeconds(), 119);
    timer.startPreset(8);
    timer.startPreset(-1);
    EXPECT_EQ(timer.armedPreset(), 1);
}

TEST_F(CountdownTimerTest, StopTakesTheClockOffBothKeysAndShowsTheArmedLength)
{
    mixer.setTimerOnDsk(true, true);
    timer.startPreset(1);
    clock.pass(5.05);
    timer.stop();
    EXPECT_FALSE(timer.running());
    EXPECT_FALSE(mixer.isTimerOnDsk(1));
    EXPECT_FALSE(mixer.isTimerOnDsk(2));
    EXPECT_EQ(timer.text(), "02:00");
    // The old ticker is gone.
    clock.pass(3.0);
    EXPECT_EQ(timer.text(), "02:00");
}

TEST_F(CountdownTimerTest, UrgencyColours)
{
    struct Case {
        double pass;
        int remaining;
        int urgency;
    };
    timer.startPreset(1); // 120 s
    for (const Case c : {Case{58.95, 62, 0}, Case{1.0, 61, 0}, Case{1.0, 60, 1}, Case{59.0, 1, 1}, Case{1.0, 0, 2}}) {
        clock.pass(c.pass);
        EXPECT_EQ(timer.remainingSeconds(), c.remaining);
        EXPECT_EQ(timer.urgency(), c.urgency) << c.remaining;
    }
    const auto white = CountdownTimer::urgencyColour(0);
    const auto amber = CountdownTimer::urgencyColour(1);
    const auto red = CountdownTimer::urgencyColour(2);
    EXPECT_FLOAT_EQ(white.g, 1.0f);
    EXPECT_FLOAT_EQ(amber.g, 0.584f);
    EXPECT_FLOAT_EQ(amber.b, 0.0f);
    EXPECT_FLOAT_EQ(red.g, 0.231f);
    EXPECT_FLOAT_EQ(red.b, 0.188f);
}

TEST_F(CountdownTimerTest, DisplayModeWords)
{
    EXPECT_EQ(CountdownTimer::parseDisplayMode("fullScreen"), 0);
    EXPECT_EQ(CountdownTimer::parseDisplayMode("pip"), 1);
    EXPECT_EQ(CountdownTimer::parseDisplayMode("PIP"), std::nullopt);
    EXPECT_EQ(CountdownTimer::parseDisplayMode(""), std::nullopt);
    EXPECT_STREQ(CountdownTimer::displayModeName(1), "pip");
    EXPECT_STREQ(CountdownTimer::displayModeName(0), "fullScreen");
    EXPECT_STREQ(CountdownTimer::displayModeName(7), "fullScreen");
}

TEST_F(CountdownTimerTest, PipPositionIsClampedAndNaNIgnored)
{
    timer.setPipPosition(1.5, -0.5);
    EXPECT_EQ(timer.pipX(), 1.0);
    EXPECT_EQ(timer.pipY(), 0.0);
    changes = 0;
    timer.setPipPosition(std::nan(""), 0.3);
    timer.setPipPosition(1.0, 0.0);
    EXPECT_EQ(changes, 0);
}

TEST_F(CountdownTimerTest, NothingIsDrawnOffTheKeysAndAKeyDrawsAtOnce)
{
    timer.startPreset(0);
    EXPECT_EQ(timer.sources()->latestFrame(), nullptr);
    double x = 0, y = 0, w = 0, h = 0;
    EXPECT_FALSE(timer.lastPipRect(x, y, w, h));

    mixer.setTimerOnDsk(true, false);
    auto frame = timer.sources()->latestFrame();
    ASSERT_NE(frame, nullptr) << "the mixer's key change draws at once";
    EXPECT_EQ(frame->width, 1920);
    EXPECT_EQ(frame->height, 1080);
    EXPECT_FALSE(frame->hasAlpha);
    EXPECT_TRUE(frame->premultiplied);
    EXPECT_EQ(frame->planes[0].stride, 1920 * 4);
    EXPECT_TRUE(timer.lastPipRect(x, y, w, h));
    EXPECT_NEAR(w, 0.92, 0.01);

    // A second that does not change redraws nothing; the next one does.
    const int64_t sequence = frame->sequence;
    clock.pass(0.5);
    EXPECT_EQ(timer.sources()->latestFrame()->sequence, sequence);
    clock.pass(0.55);
    EXPECT_EQ(timer.sources()->latestFrame()->sequence, sequence + 1);

    // Off both keys: the pictures go.
    mixer.setTimerOnDsk(false, false);
    EXPECT_EQ(timer.sources()->latestFrame(), nullptr);
    EXPECT_FALSE(timer.lastPipRect(x, y, w, h));
}

TEST_F(CountdownTimerTest, PipModeDrawsATransparentClockAtItsPosition)
{
    mixer.setTimerOnDsk(false, true);
    timer.setDisplayMode(1);
    const auto frame = frameAt(1920, 1080);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->hasAlpha);
    double x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(timer.lastPipRect(x, y, w, h));
    EXPECT_NEAR((x + w / 2) * 1920, 1574.4, 1.0);
    EXPECT_NEAR((y + h / 2) * 1080, 885.6, 1.0);
}

TEST_F(CountdownTimerTest, RequestedSizesAreCappedAndKeepTheirAspect)
{
    mixer.setTimerOnDsk(true, false);
    struct Case {
        int width, height;
        int servedWidth, servedHeight;
    };
    for (const Case c : {Case{7680, 2160, 3840, 1080}, Case{3840, 4320, 1920, 2160}, Case{-5, 100, 1, 100},
                         Case{1281, 721, 1281, 721}}) {
        EXPECT_EQ(CountdownTimer::Sources::servedSize(c.width, c.height), std::pair(c.servedWidth, c.servedHeight));
    }
    // Three sizes fit the three slots at once: each is drawn at its served size.
    for (const Case c : {Case{7680, 2160, 3840, 1080}, Case{0, 0, 1, 1}, Case{1280, 720, 1280, 720}}) {
        const auto frame = frameAt(c.width, c.height);
        ASSERT_NE(frame, nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(frame->width, c.servedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(frame->height, c.servedHeight) << c.width << "x" << c.height;
    }
}

// Three sizes are served at once; a fourth waits for one to go idle, and meanwhile gets the
// nearest picture.
TEST_F(CountdownTimerTest, ThreeSizesAtOnceAndTheNearestStandsIn)
{
    mixer.setTimerOnDsk(true, false);
    ASSERT_EQ(frameAt(1920, 1080)->height, 1080);
    ASSERT_EQ(frameAt(3840, 2160)->height, 2160);
    ASSERT_EQ(frameAt(1280, 720)->height, 720);
    EXPECT_EQ(frameAt(1920, 1080)->height, 1080);
    EXPECT_EQ(frameAt(640, 360)->height, 720) << "no free slot: the nearest picture";
    clock.pass(0.9);
    EXPECT_EQ(frameAt(640, 360)->height, 720) << "none idle for a second yet";
    // Once a size has been idle for over a second, the new size claims its slot.
    clock.pass(0.2);
    EXPECT_EQ(frameAt(640, 360)->height, 360);
    EXPECT_EQ(frameAt(1280, 720)->height, 720) << "the slots used last are kept";
}

TEST_F(CountdownTimerTest, GoneTimerIgnoresALateRenderRequest)
{
    auto sources = std::make_unique<CountdownTimer>(nullptr, &clock);
    std::shared_ptr<CountdownTimer::Sources> kept = sources->sources();
    kept->sourceForSize(640, 360); // posts a render request
    sources.reset();
    UiThread::runPending();
    EXPECT_EQ(kept->sourceForSize(640, 360)->latestFrame(), nullptr);
}

// fontconfig reads its configuration once per process, so the case without fonts runs in a child
// of this test program whose configuration names no font folder.
constexpr const char* kNoFontChild = "KORVO_TEST_NO_FONTS";

TEST_F(CountdownTimerTest, WithoutAFontTheSlotKeepsItsFrame)
{
    if (!std::getenv(kNoFontChild)) {
        TempDir dir;
        writeFile(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
        ChildProcess child({"/proc/self/exe", "--gtest_filter=CountdownTimerTest.WithoutAFontTheSlotKeepsItsFrame"},
                           {.environment = {{"FONTCONFIG_FILE", (dir / "fonts.conf").string()}, {kNoFontChild, "1"}},
                            .outputFile = dir / "output.txt"});
        ASSERT_TRUE(child.started());
        const std::optional<int> code = child.waitForExit(std::chrono::seconds(60));
        EXPECT_EQ(code, 0) << child.output();
        return;
    }
    TextRasterizer rasterizer;
    io::BgraImage picture{1, 1, false, {1, 2, 3, 4}};
    TextRasterizer::Request request;
    request.width = 64;
    request.height = 36;
    request.text = "01:00";
    EXPECT_FALSE(rasterizer.render(request, picture));
    EXPECT_EQ(picture.pixels, (std::vector<uint8_t>{1, 2, 3, 4}));

    timer.sources()->publish(0, io::BgraImage{1920, 1080, false, std::vector<uint8_t>(1920 * 1080 * 4, 9)});
    mixer.setTimerOnDsk(true, false);
    timer.startPreset(0);
    clock.pass(1.05);
    const auto frame = timer.sources()->latestFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->sequence, 1);
    EXPECT_EQ(frame->planes[0].data[0], 9);
}

} // namespace
} // namespace korvo::test
