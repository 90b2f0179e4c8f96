// The show elements through the real compositor: the countdown clock on DSK 1 of a 1080p and a
// 2160p output at once, and a lower-third clip with alpha in its PIP on Program. The test plays
// the render thread (it holds the Gpu's lock) and the UI thread in turn. Pictures are kept as PNG.

#include "core/ui_thread.h"
#include "inputs/media/media_file_input.h"
#include "inputs/still_image_input.h"
#include "mixer/mixer_state.h"
#include "render/compositor_fixture.h"
#include "render/output_content.h"
#include "render/render_fixture.h"
#include "show/clock_sources.h"
#include "show/countdown_timer.h"
#include "show/lower_thirds_manager.h"
#include "show/text_rasterizer.h"
#include "support/ffmpeg_command.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

// Known fault, open: in this program LeakSanitizer's own tracer dies (signal 11) when ctest runs
// it, though the tests pass; the leak check is turned off here alone until that is understood.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}

namespace korvo::test {
namespace {

class ShowOnOutputsTest : public CompositorTest {
protected:
    void SetUp() override
    {
        CompositorTest::SetUp();
        UiThread::shutdown();
        UiThread::attach();
    }
    void TearDown() override
    {
        mixer.stopAllInputs();
        UiThread::shutdown();
        CompositorTest::TearDown();
    }

    template <typename Condition>
    bool pumpUntil(Condition&& condition)
    {
        return pollUntil([&] {
            UiThread::runPending();
            return condition();
        }, std::chrono::seconds(30), std::chrono::milliseconds(5));
    }

    MixerState mixer{nullptr};
};

TEST_F(ShowOnOutputsTest, TheClockOnTwoOutputSizesIsTheRasterisersPicture)
{
    CountdownTimer timer(&gpu);
    timer.attach(mixer);
    mixer.setTimerOnDsk(true, false);
    OutputContent overlay;
    overlay.kind = ContentKind::dskOverlay;
    overlay.dskSlot = 1;
    const std::pair<int, int> sizes[] = {{1920, 1080}, {3840, 2160}};

    // The compositor asks for both sizes each frame; the timer draws a new size on the UI thread. A
    // size not asked for during a second is given up, and drawing a 2160p frame on a loaded machine
    // can take longer: between the test's frames the sizes are asked for as a running output would.
    auto exact = [&] {
        for (const auto& [width, height] : sizes) {
            const auto frame = timer.sources()->sourceForSize(width, height)->latestFrame();
            if (!frame || frame->width != width || frame->height != height)
                return false;
        }
        return true;
    };
    for (const auto& [width, height] : sizes)
        render(*mixer.snapshot(), overlay, width, height);
    bool ready = false;
    for (int attempt = 0; attempt < 20 && !ready; ++attempt) {
        UiThread::runPending();
        ready = exact();
    }
    ASSERT_TRUE(ready) << "both sizes drawn";

    TextRasterizer rasterizer;
    for (const auto& [width, height] : sizes) {
        const Picture composed = render(*mixer.snapshot(), overlay, width, height);
        keepPicture("clock_on_dsk1_" + std::to_string(height), composed.bgra, width, height);
        TextRasterizer::Request request;
        request.width = width;
        request.height = height;
        request.text = "01:00";
        const CountdownTimer::Colour amber = CountdownTimer::urgencyColour(timer.urgency());
        request.r = amber.r;
        request.g = amber.g;
        request.b = amber.b;
        io::BgraImage expected;
        ASSERT_TRUE(rasterizer.render(request, expected));
        EXPECT_EQ(firstDifference(composed.bgra, expected.pixels, 2, 4, width), "") << height;
    }
}

TEST_F(ShowOnOutputsTest, ALowerThirdWithAlphaPlaysInItsPipAndLeavesAtItsEnd)
{
    TempDir dir;
    std::string error;
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "color=c=red@0.5:s=320x180:r=25:d=1.5,format=rgba", "-c:v", "qtrle",
                           (dir / "lower third.mov").string()},
                          &error))
        << error;
    auto clip = MediaFileInput::open(dir / "lower third.mov", &error);
    ASSERT_TRUE(clip) << error;
    io::BgraImage blue{64, 36, false, {}};
    for (int i = 0; i < 64 * 36; ++i)
        blue.pixels.insert(blue.pixels.end(), {255, 0, 0, 255});
    auto background = StillImageInput::create(&gpu, "Blue", std::move(blue), std::nullopt, std::nullopt);
    mixer.addInput(background);
    mixer.setProgram(background->id);
    mixer.setDefaultFadeDuration(0.2);

    LowerThirdsManager lowerThirds;
    lowerThirds.setMixer(&mixer);
    ASSERT_TRUE(lowerThirds.addClip(clip, 1));
    lowerThirds.show(1);
    const auto& pip = [&]() -> const PictureInPictureConfig& { return mixer.state().pictureInPictures[0]; };
    // Shown, its fade in over.
    ASSERT_TRUE(pumpUntil([&] {
        return pip().isEnabled && clip->latestFrame() != nullptr && !mixer.state().pipTransitionStart;
    }));

    const Picture program = render(*mixer.snapshot(), programContent(*mixer.snapshot()), 1280, 720);
    keepPicture("lower_third_on_program", program.bgra, 1280, 720);
    // Half-transparent red over blue at the PIP's centre; blue away from it.
    const int x = static_cast<int>(pip().centerX * 1280);
    const int y = static_cast<int>(pip().centerY * 720);
    EXPECT_TRUE(pixelNear(program, x, y, {128, 0, 127, 255}, 4));
    EXPECT_TRUE(pixelNear(program, 100, 100, {0, 0, 255, 255}));

    // The clip plays once: at its end the slot fades out and the clip stays listed.
    ASSERT_TRUE(pumpUntil([&] { return !pip().isEnabled; }));
    EXPECT_DOUBLE_EQ(mixer.state().pipTransitionDuration, 0.2);
    EXPECT_EQ(lowerThirds.clipCount(), 1);
    EXPECT_FALSE(clip->isLooping());
    lowerThirds.clear();
}

} // namespace
} // namespace korvo::test
