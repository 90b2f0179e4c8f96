// The UI's pane images: rendered while asked for, double-buffered, letterboxed for an output,
// never for an empty size, with the pane-ready event set when new images are done; an image a UI
// frame holds is not drawn over before that frame has presented, the frames' fences do not pile
// up, and the latency line measures a still from the render that shows it.

#include "output_rig.h"

#include "core/monotonic_clock.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"

#include "../render_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

namespace korvo::test {
namespace {

// The main window's side of the panes: a context of the Gpu's share group current on the test's
// thread (the UI thread here), for the fences a presented frame leaves.
class UiContext {
public:
    explicit UiContext(Gpu& gpu)
        : gpu_(gpu)
        , context_(gpu.createSharedContext())
    {
        eglMakeCurrent(gpu.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    }
    ~UiContext()
    {
        eglMakeCurrent(gpu_.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(gpu_.display(), context_);
    }
    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    bool current() const { return context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_; }

private:
    Gpu& gpu_;
    EGLContext context_;
};

class PaneImageTest : public LiveOutputRig {
protected:
    // UI frames (each asks for the pane and presents, as the main loop does) until the image
    // passes the test.
    template <typename Accept>
    PaneImage askUntil(const PaneRequest& request, Accept&& accept, bool present = true)
    {
        PaneImage image;
        pollUntil([&] {
            image = outputs->requestPane(request);
            if (present)
                outputs->notePanesPresented();
            return image && accept(image);
        }, std::chrono::seconds(20));
        return image;
    }

    // R, G, B, A of a pixel of the image.
    std::array<int, 4> pixel(const PaneImage& image, int x, int y)
    {
        std::lock_guard lock(gpu.contextLock);
        const auto bgra = readTexture(image.texture, image.width, image.height);
        const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
        return {bgra[at + 2], bgra[at + 1], bgra[at], bgra[at + 3]};
    }
};

constexpr std::array<int, 4> kRed{255, 0, 0, 255};
constexpr std::array<int, 4> kGreen{0, 255, 0, 255};
constexpr std::array<int, 4> kBlue{0, 0, 255, 255};

TEST_F(PaneImageTest, ProgramPaneFollowsProgramInTwoAlternatingImages)
{
    const PaneRequest request{PaneKind::program, 320, 180, std::nullopt, 0};
    EXPECT_FALSE(outputs->requestPane(request)) << "nothing before the first image is done";
    const PaneImage first = askUntil(request, [&](const PaneImage&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 180);
    EXPECT_EQ(pixel(first, 160, 90), kRed);

    feed(*camera, 0x0000FF);
    const PaneImage second = askUntil(request, [&](const PaneImage& image) { return image.texture != first.texture; });
    ASSERT_TRUE(second);
    EXPECT_EQ(pixel(second, 160, 90), kBlue);
    EXPECT_EQ(pixel(first, 160, 90), kRed) << "the image shown before is left alone";

    feed(*camera, 0x00FF00);
    const PaneImage third = askUntil(request, [&](const PaneImage& image) { return image.texture != second.texture; });
    EXPECT_EQ(third.texture, first.texture) << "the two images take turns";
    EXPECT_EQ(pixel(third, 160, 90), kGreen);
}

// One UI frame asks for the pane, the render thread finishes a newer image meanwhile (the frame
// asks again and gets it), and a third picture arrives: both images are held by the frame being
// built, so neither may be drawn over until it has presented.
TEST_F(PaneImageTest, AnImageIsNotDrawnOverBeforeTheFrameThatGotItHasPresented)
{
    UiContext ui(gpu);
    ASSERT_TRUE(ui.current());
    const PaneRequest request{PaneKind::program, 64, 36, std::nullopt, 0};
    const PaneImage red = askUntil(request, [&](const PaneImage& image) { return pixel(image, 32, 18) == kRed; });
    ASSERT_TRUE(red);

    // The frame being built from here on: asks, but does not present.
    ASSERT_TRUE(outputs->requestPane(request));
    feed(*camera, 0x0000FF);
    const PaneImage blue = askUntil(request, [&](const PaneImage& image) { return image.texture != red.texture; }, false);
    ASSERT_TRUE(blue);

    // A frame tap proves that a tick has rendered the green picture.
    std::atomic<bool> tapSawGreen{false};
    OutputManager::TapRequest witness;
    witness.width = 16;
    witness.height = 16;
    witness.callback = [&](const OutputManager::TapFrame& frame) {
        if (frame.data && frame.data[0] == 0 && frame.data[1] == 255 && frame.data[2] == 0)
            tapSawGreen = true;
    };
    const uint64_t tap = outputs->addTap(std::move(witness));
    feed(*camera, 0x00FF00);
    // The frame keeps asking while it waits, as a UI frame does; a pane left unasked is dropped.
    ASSERT_TRUE(pollUntil([&] { return outputs->requestPane(request) && tapSawGreen.load(); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(pixel(red, 32, 18), kRed) << "drawn over while the frame still shows it";
    EXPECT_EQ(pixel(blue, 32, 18), kBlue);
    EXPECT_EQ(outputs->requestPane(request).texture, blue.texture);
    outputs->removeTap(tap);

    outputs->notePanesPresented(); // the frame is shown: the older image may be drawn now
    const PaneImage green = askUntil(request, [&](const PaneImage& image) { return image.texture == red.texture; });
    EXPECT_EQ(pixel(green, 32, 18), kGreen);
}

// Whether the pane-ready event was set within the time, clearing it.
bool paneReadyWithin(int fd, int milliseconds)
{
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) != 1)
        return false;
    uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

// On a loaded machine a UI frame can take longer than a pane's idle time. A pane the frame being
// built asked for is still drawn however long the frame takes; once a presented frame has not asked
// for it, it stops.
TEST_F(PaneImageTest, APaneStaysDrawnWhileTheFrameThatAskedTakesLongAndStopsOnceAFrameDoesNot)
{
    const int fd = outputs->paneReadyEvent();
    const PaneRequest request{PaneKind::program, 64, 36, std::nullopt, 0};
    ASSERT_TRUE(askUntil(request, [&](const PaneImage& image) { return pixel(image, 32, 18) == kRed; }));

    ASSERT_TRUE(outputs->requestPane(request)); // the slow frame asks once
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    paneReadyWithin(fd, 0);
    feed(*camera, 0x0000FF);
    ASSERT_TRUE(paneReadyWithin(fd, 20'000)) << "a pane the unfinished frame asked for was dropped";
    EXPECT_EQ(pixel(outputs->requestPane(request), 32, 18), kBlue);

    outputs->notePanesPresented(); // the slow frame is shown
    outputs->notePanesPresented(); // and the next one did not ask
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    paneReadyWithin(fd, 0);
    feed(*camera, 0x00FF00);
    EXPECT_FALSE(paneReadyWithin(fd, 1000)) << "a pane no frame asks for any more is still drawn";
}

TEST_F(PaneImageTest, APaneAskedAtANewSizeGetsANewImage)
{
    PaneRequest request{PaneKind::input, 320, 180, camera->id, 0};
    const PaneImage small = askUntil(request, [](const PaneImage&) { return true; });
    request.width = 640;
    request.height = 360;
    const PaneImage large = askUntil(request, [](const PaneImage& image) { return image.width == 640; });
    EXPECT_EQ(large.height, 360);
    EXPECT_NE(large.texture, small.texture);
}

TEST_F(PaneImageTest, AnOutputPaneIsLetterboxedAtTheOutputsShape)
{
    const PaneRequest request{PaneKind::output, 320, 320, std::nullopt, 1};
    const PaneImage image = askUntil(request, [](const PaneImage&) { return true; });
    ASSERT_TRUE(image);
    {
        std::lock_guard lock(gpu.contextLock);
        keepPicture("output_pane_letterboxed", readTexture(image.texture, image.width, image.height), image.width,
                    image.height);
    }
    // 16:9 in a square: 180 rows of picture, 70 black rows above and below.
    EXPECT_EQ(pixel(image, 160, 10), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(image, 160, 160), kRed);
    EXPECT_EQ(pixel(image, 160, 310), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST_F(PaneImageTest, AnEmptyPaneIsNeverRenderedWhileOthersAre)
{
    const PaneRequest empty{PaneKind::preview, 0, 180, std::nullopt, 0};
    const PaneRequest witness{PaneKind::program, 64, 36, std::nullopt, 0};
    GLuint witnessed = 0;
    int newImages = 0;
    // Until the witness pane has been drawn afresh three times.
    ASSERT_TRUE(pollUntil([&] {
        EXPECT_FALSE(outputs->requestPane(empty));
        const PaneImage image = outputs->requestPane(witness);
        outputs->notePanesPresented();
        if (image && image.texture != witnessed) {
            witnessed = image.texture;
            ++newImages;
            feed(*camera, newImages % 2 ? 0x00FF00 : 0xFF0000);
        }
        return newImages >= 3;
    }, std::chrono::seconds(20)));
}

TEST_F(PaneImageTest, ThePaneReadyEventIsSetWhenNewImagesAreDone)
{
    const int fd = outputs->paneReadyEvent();
    ASSERT_GE(fd, 0);
    outputs->requestPane({PaneKind::dsk1, 64, 36, std::nullopt, 0});
    EXPECT_TRUE(paneReadyWithin(fd, 20'000));
}

// A picture that arrived long before it is first shown (a still, a colour card cut to) counts
// from the render that shows it, not from its arrival.
TEST_F(PaneImageTest, TheLatencyLineMeasuresAStillFromItsRender)
{
    auto still = std::make_shared<VideoFrame>(*memoryFrame(solidImage(320, 180, 0x0000FF), 1000));
    still->timestamp = 1; // at the start of the clock, long before the test
    camera->publish(still);
    StderrCapture log;
    const PaneRequest request{PaneKind::program, 64, 36, std::nullopt, 0};
    ASSERT_TRUE(askUntil(request, [&](const PaneImage& image) { return pixel(image, 32, 18) == kBlue; }));
    // The line covers a second of frames.
    const std::string line = "UI panes: arrival -> present p50 ";
    std::string text;
    ASSERT_TRUE(pollUntil([&] {
        outputs->requestPane(request);
        outputs->notePanesPresented();
        text = log.text();
        return text.find(line) != std::string::npos;
    }, std::chrono::seconds(5), std::chrono::milliseconds(20)));
    const std::string p50 = text.substr(text.find(line) + line.size());
    EXPECT_LT(std::stod(p50), 10'000.0) << line << p50.substr(0, p50.find('\n'));
}

// Sync objects alive in the whole process, counted through libepoxy's dispatch pointers (which
// every GL call goes through) from before the outputs start until they are gone.
class PaneFenceTest : public OutputRig {
protected:
    void SetUp() override
    {
        OutputRig::SetUp();
        if (HasFatalFailure())
            return;
        {
            // The first call resolves libepoxy's pointers; the counters go in after it.
            std::lock_guard lock(gpu.contextLock);
            glDeleteSync(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
        }
        realFence_ = epoxy_glFenceSync;
        realDelete_ = epoxy_glDeleteSync;
        epoxy_glFenceSync = [](GLenum condition, GLbitfield flags) {
            ++alive;
            return realFence_(condition, flags);
        };
        epoxy_glDeleteSync = [](GLsync sync) {
            if (sync)
                --alive;
            realDelete_(sync);
        };
        showCamera(0xFF0000);
        startOutputs(false);
    }

    void TearDown() override
    {
        OutputRig::TearDown();
        epoxy_glFenceSync = realFence_;
        epoxy_glDeleteSync = realDelete_;
    }

    static inline std::atomic<int> alive{0};
    static inline PFNGLFENCESYNCPROC realFence_ = nullptr;
    static inline PFNGLDELETESYNCPROC realDelete_ = nullptr;
};

// 600 presented UI frames over a picture that does not change, with the outputs running and
// with them stopped (so that no pane is ever rendered again).
TEST_F(PaneFenceTest, PresentedFramesLeaveNoPileOfFences)
{
    UiContext ui(gpu);
    ASSERT_TRUE(ui.current());
    const PaneRequest program{PaneKind::program, 64, 36, std::nullopt, 0};
    const PaneRequest thumbnail{PaneKind::input, 32, 18, camera->id, 0};
    ASSERT_TRUE(pollUntil([&] {
        const bool both = outputs->requestPane(program) && outputs->requestPane(thumbnail);
        outputs->notePanesPresented();
        return both;
    }, std::chrono::seconds(20)));
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "outputs running" : "outputs stopped");
        if (!running)
            outputs->stop();
        const int before = alive.load();
        for (int frame = 0; frame < 600; ++frame) {
            outputs->requestPane(program);
            outputs->requestPane(thumbnail);
            outputs->notePanesPresented();
        }
        EXPECT_LE(alive.load() - before, 4) << "fences left behind by 600 frames";
    }
    outputs.reset();
    EXPECT_LE(alive.load(), 1) << "fences alive once the outputs are gone";
}

} // namespace
} // namespace korvo::test
