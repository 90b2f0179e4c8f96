// Outputs shown full screen: the window made on the chosen display, handed to the render thread,
// drawn only when its picture changes, handed back and destroyed on the UI thread, and the
// choices kept, re-placed or dropped as displays come and go.

#include "output_rig.h"

#include "core/ui_thread.h"
#include "platform/event_fd.h"
#include "render/render_target.h"
#include "support/poll_until.h"

#include "../render_fixture.h"

namespace korvo::test {
namespace {

class FakeScreen final : public IScreenOutput {
public:
    FakeScreen(Gpu& gpu, int output, DisplayInfo display) : output_(output), display_(std::move(display)), back_(gpu)
    {
        ready_.set();
    }

    int outputNumber() const override { return output_; }
    RenderTarget* ensureBackBuffer() override
    {
        if (!back_.texture() && !createRenderTarget(192, 108, GL_RGBA8, back_))
            return nullptr;
        return &back_;
    }
    bool present() override
    {
        shown = readTexture(back_.texture(), back_.width(), back_.height());
        presents++;
        ready_.set(); // the window takes every frame at once
        return true;
    }
    void releaseBackBuffer() override { released++; }
    int readyEvent() const override { return ready_.fd(); }
    bool takeReady() override { return ready_.clear(); }
    double scale() const override { return 1.0; }
    void placeTopmost(const DisplayInfo& display) override
    {
        display_ = display;
        placed++;
    }
    OutputProbe& probe() override { return probe_; }

    const DisplayInfo& display() const { return display_; }

    std::atomic<int> presents{0};
    std::atomic<int> released{0};
    int placed = 0;
    std::vector<uint8_t> shown; // render thread; read after it stopped presenting

private:
    int output_;
    DisplayInfo display_;
    RenderTarget back_;
    EventFd ready_;
    OutputProbe probe_;
};

class FakeScreenHost final : public IScreenHost {
public:
    explicit FakeScreenHost(Gpu& gpu) : gpu_(gpu) {}

    std::vector<DisplayInfo> displays() override { return list; }
    std::optional<std::string> mainWindowDisplay() override { return mainDisplay; }
    std::shared_ptr<IScreenOutput> open(int output, const DisplayInfo& display,
                                        std::function<void()> displayChanged) override
    {
        auto screen = std::make_shared<FakeScreen>(gpu_, output, display);
        opened.push_back(screen);
        changed = std::move(displayChanged);
        return screen;
    }

    std::vector<DisplayInfo> list{{"DP-1", "Left", 0, 0, 1920, 1080, 96, true},
                                  {"HDMI-1", "Right", 1920, 0, 1280, 720, 96, false}};
    std::optional<std::string> mainDisplay = "DP-1";
    std::vector<std::weak_ptr<FakeScreen>> opened;
    std::function<void()> changed;

private:
    Gpu& gpu_;
};

class ScreenOutputTest : public OutputRig {
protected:
    void SetUp() override
    {
        OutputRig::SetUp();
        if (HasFatalFailure())
            return;
        UiThread::shutdown();
        UiThread::attach();
        outputs->setScreenHost(&host);
        showCamera(0x00FF00);
    }

    void TearDown() override
    {
        OutputRig::TearDown();
        UiThread::shutdown();
    }

    std::shared_ptr<FakeScreen> screen(size_t opened) { return host.opened.at(opened).lock(); }
    // How often the window was presented; -1 once it is gone.
    int presents(size_t opened)
    {
        const auto window = screen(opened);
        return window ? window->presents.load() : -1;
    }

    FakeScreenHost host{gpu};
};

TEST_F(ScreenOutputTest, ListsTheDisplaysAndWhichHoldsTheMainWindow)
{
    const auto screens = outputs->screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].label, "Left");
    EXPECT_TRUE(screens[0].hostsMainWindow);
    EXPECT_EQ(screens[1].id, "HDMI-1");
    EXPECT_EQ(screens[1].x, 1920);
    EXPECT_FALSE(screens[1].hostsMainWindow);
}

TEST_F(ScreenOutputTest, AWindowShowsItsOutputAndIsDrawnOnlyWhenItsPictureChanges)
{
    outputs->setScreen(2, "HDMI-1");
    ASSERT_EQ(host.opened.size(), 1u) << "made at once, also while stopped";
    auto window = screen(0);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->display().name, "Right");
    EXPECT_EQ(outputs->screenForOutput(2), "HDMI-1");
    EXPECT_FALSE(outputs->isWindowOnOutputScreen());

    ASSERT_TRUE(outputs->start());
    ASSERT_TRUE(pollUntil([&] { return window->presents >= 1; }));
    // A still picture is drawn once (a tap proves ticks have passed); a new frame of the source
    // draws it again.
    const int afterFirst = window->presents;
    std::atomic<int> ticks{0};
    OutputManager::TapRequest request;
    request.width = 64;
    request.height = 36;
    request.callback = [&](const OutputManager::TapFrame&) { ticks++; };
    const uint64_t tap = outputs->addTap(request);
    ASSERT_TRUE(pollUntil([&] { return ticks >= 5; }));
    EXPECT_EQ(window->presents, afterFirst);
    feed(*camera, 0xFF0000);
    ASSERT_TRUE(pollUntil([&] { return window->presents > afterFirst; }));
    outputs->removeTap(tap);
    outputs->stop();
    // 16:9 output in a 16:9 window: all picture, red by now.
    ASSERT_FALSE(window->shown.empty());
    const size_t middle = (54 * 192 + 96) * 4;
    EXPECT_NEAR(window->shown[middle + 2], 255, 2);
    EXPECT_NEAR(window->shown[middle + 1], 0, 2);
}

TEST_F(ScreenOutputTest, MovingAnOutputToAnotherDisplayHandsTheOldWindowBackToBeDestroyed)
{
    ASSERT_TRUE(outputs->start());
    outputs->setScreen(1, "HDMI-1");
    outputs->setScreen(1, "HDMI-1");
    EXPECT_EQ(host.opened.size(), 1u) << "the same display again changes nothing";
    ASSERT_TRUE(pollUntil([&] { return presents(0) >= 1; }));

    outputs->setScreen(1, "DP-1");
    ASSERT_EQ(host.opened.size(), 2u);
    EXPECT_TRUE(outputs->isWindowOnOutputScreen());
    ASSERT_TRUE(pollUntil([&] {
        UiThread::runPending();
        return host.opened[0].expired();
    })) << "the render thread lets go and the UI thread destroys it";
    ASSERT_TRUE(pollUntil([&] { return presents(1) >= 1; }));
}

TEST_F(ScreenOutputTest, DisplayChangesReplaceWindowsAndDropThoseWhoseDisplayWent)
{
    outputs->setScreen(1, "DP-1");
    outputs->setScreen(2, "HDMI-1");
    outputs->setScreen(3, "Projector");
    outputs->setScreen(7, "DP-1");
    EXPECT_EQ(host.opened.size(), 2u);
    EXPECT_EQ(outputs->screenForOutput(3), "Projector") << "kept for when it is attached";
    EXPECT_EQ(outputs->screenForOutput(7), std::nullopt);
    ASSERT_TRUE(outputs->start());

    host.list[0].width = 2560;
    host.list.pop_back(); // HDMI-1 unplugged
    host.changed();
    ASSERT_TRUE(pollUntil([&] {
        UiThread::runPending();
        return !outputs->screenForOutput(2).has_value() && host.opened[1].expired();
    }));
    const auto left = screen(0);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->placed, 1);
    EXPECT_EQ(left->display().width, 2560);
    EXPECT_EQ(outputs->screenForOutput(1), "DP-1");

    outputs->stop();
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(outputs->screenForOutput(n), std::nullopt) << n;
}

} // namespace
} // namespace korvo::test
