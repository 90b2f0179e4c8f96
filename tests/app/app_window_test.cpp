// The App running in this test process under a private Xvfb: its window, its first frames and
// its shut-down, watched from another thread the way a window manager and a screenshot would.

#include "app/app.h"
#include "app/quit_signals.h"
#include "core/ui_thread.h"
#include "app/x11_probe.h"

#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr test::Rgb clearColour = {14, 11, 22}; // 0.055, 0.043, 0.086 in 8 bits

bool near(const test::Rgb& a, const test::Rgb& b)
{
    return std::abs(a.red - b.red) <= 1 && std::abs(a.green - b.green) <= 1 && std::abs(a.blue - b.blue) <= 1;
}

class AppWindowTest : public ::testing::Test {
protected:
    // As the program's entry does, before any thread starts.
    void SetUp() override { blockQuitSignals(); }

    // A private X server with one screen of this size, named by $DISPLAY from now on.
    void startDisplay(int width = 1920, int height = 1080)
    {
        xvfb = std::make_unique<test::XvfbServer>(width, height);
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }

    // Runs the App on this thread, which becomes its UI thread, while `script` drives it from
    // another; the script must end by closing the window. What the App writes to stderr (its log
    // lines among it) is kept in `output`.
    int runApp(ShowCommand show, const std::function<void(test::X11Probe&)>& script)
    {
        test::StderrCapture captured;
        std::atomic<bool> ended{false};
        std::thread driver([&] {
            test::X11Probe probe(xvfb->display());
            script(probe);
            // A script that failed half-way never closed the window: end the App with a signal.
            if (!test::pollUntil([&] { return ended.load(); }, 180s))
                ::kill(::getpid(), SIGTERM);
        });
        // No sound server here: the engine runs without devices.
        const int code = App({}, {.audioDevices = false}).run(show);
        ended = true;
        driver.join();
        output = captured.text();
        return code;
    }

    // Waits until the bottom middle of the window, where the interface draws nothing, shows the
    // background: a frame has been drawn and presented. The window is up well before that: the
    // fonts are built first, which on a loaded machine under a sanitizer takes tens of seconds.
    static bool waitForClearedFrame(test::X11Probe& probe, const test::WindowGeometry& at, test::Rgb& seen)
    {
        return test::pollUntil(
            [&] {
                seen = probe.screenPixel(at.x + at.width / 2, at.y + at.height - 20);
                return near(seen, clearColour);
            },
            180s, 20ms);
    }

    std::unique_ptr<test::XvfbServer> xvfb;
    test::TempDir config;
    test::TempDir runtime;
    std::string output;
};

// A screen and the desktop's scale setting, and where a normal start puts the window.
struct ScreenCase {
    const char* name;
    int width, height;
    std::string resources; // as the desktop loads them at log-in
    test::WindowGeometry window;
    test::WindowGeometry minimum; // dragging below 1100 × 700 DIPs is refused
};

void PrintTo(const ScreenCase& screen, std::ostream* out)
{
    *out << screen.name;
}

class AppWindowOnScreen : public AppWindowTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(AppWindowOnScreen, NormalStartOpensCentredAtTheDesktopScaleAndClearsToTheBackground)
{
    const ScreenCase& screen = GetParam();
    startDisplay(screen.width, screen.height);
    ASSERT_TRUE(xvfb->loadResources(screen.resources));
    test::WindowGeometry geometry, minimum;
    test::Rgb pixel;
    bool drawn = false;
    const int code = runApp(ShowCommand::normal, [&](test::X11Probe& probe) {
        const unsigned long window = probe.waitForWindow("Korvo", 180s);
        ASSERT_NE(window, 0u);
        geometry = probe.geometry(window);
        minimum = probe.minimumSize(window);
        drawn = waitForClearedFrame(probe, geometry, pixel);
        probe.requestClose(window);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(geometry.width, screen.window.width);
    EXPECT_EQ(geometry.height, screen.window.height);
    EXPECT_EQ(geometry.x, screen.window.x);
    EXPECT_EQ(geometry.y, screen.window.y);
    EXPECT_EQ(minimum.width, screen.minimum.width);
    EXPECT_EQ(minimum.height, screen.minimum.height);
    EXPECT_TRUE(drawn) << "last pixel seen: " << pixel.red << "," << pixel.green << "," << pixel.blue;
}

// The display itself says 96 DPI under Xvfb, as it does on many desktops whatever their setting;
// desktops publish their scale as Xft.dpi.
INSTANTIATE_TEST_SUITE_P(
    Screens, AppWindowOnScreen,
    ::testing::Values(
        // 1600 DIPs wide; 1080 × 9/10 = 972 high, below 1000 DIPs.
        ScreenCase{"FullHdWithoutAScaleSetting", 1920, 1080, "", {160, 54, 1600, 972}, {0, 0, 1100, 700}},
        // Nine tenths of the screen (2304 × 1296) is below 1600 × 1000 DIPs at 1.5 (2400 × 1500).
        ScreenCase{"QuadHdAt144Dpi", 2560, 1440, "Xft.dpi: 144", {128, 72, 2304, 1296}, {0, 0, 1650, 1050}}),
    [](const ::testing::TestParamInfo<ScreenCase>& screen) { return std::string(screen.param.name); });

TEST_F(AppWindowTest, ClosingWithATimerPendingQuitsAtOnceAndCleanly)
{
    startDisplay();
    std::atomic<bool> timerRan{false};
    Clock::time_point closedAt;
    const int code = runApp(ShowCommand::normal, [&](test::X11Probe& probe) {
        const unsigned long window = probe.waitForWindow("Korvo", 180s);
        ASSERT_NE(window, 0u);
        test::Rgb pixel;
        waitForClearedFrame(probe, probe.geometry(window), pixel); // the loop runs
        // Far longer than any shut-down, however loaded the machine: only a hang reaches it.
        UiThread::after(300.0, [&] { timerRan = true; });
        closedAt = Clock::now();
        probe.requestClose(window);
    });
    const auto shutDownTook = Clock::now() - closedAt;
    EXPECT_EQ(code, 0);
    EXPECT_LT(shutDownTook, 300s) << "the loop waited for the timer";
    EXPECT_FALSE(timerRan);
    const size_t quitting = output.find("[app] Korvo quitting");
    const size_t exited = output.find("[app] Korvo exited cleanly");
    ASSERT_NE(quitting, std::string::npos) << output;
    ASSERT_NE(exited, std::string::npos) << output;
    EXPECT_LT(quitting, exited);
}

// The width and height the window offers its window manager as icon, 0 x 0 without one.
std::pair<unsigned long, unsigned long> windowIconSize(const std::string& display, unsigned long window)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return {0, 0};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::pair<unsigned long, unsigned long> size{0, 0};
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success && data && count == 2) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        size = {values[0], values[1]};
    }
    if (data)
        XFree(data);
    XCloseDisplay(x);
    return size;
}

// Everything the process owns is made again by a second run: nothing of the first one's engine,
// GPU objects or window survives into it.
TEST_F(AppWindowTest, StartsAndShutsDownTwiceInOneProcessWithItsIcon)
{
    startDisplay();
    for (int run = 1; run <= 2; ++run) {
        std::pair<unsigned long, unsigned long> icon;
        const int code = runApp(ShowCommand::normal, [&](test::X11Probe& probe) {
            const unsigned long window = probe.waitForWindow("Korvo", 180s);
            ASSERT_NE(window, 0u);
            test::Rgb pixel;
            EXPECT_TRUE(waitForClearedFrame(probe, probe.geometry(window), pixel));
            icon = windowIconSize(xvfb->display(), window);
            probe.requestClose(window);
        });
        EXPECT_EQ(code, 0) << "run " << run << "\n" << output;
        EXPECT_EQ(icon, (std::pair<unsigned long, unsigned long>{64, 64})) << "run " << run;
        const size_t started = output.find("[app] Subsystems started (NDI unavailable, OMT unavailable)");
        const size_t presented = output.find("[app] First frame presented");
        const size_t complete = output.find("[app] Shutdown complete");
        const size_t exited = output.find("[app] Korvo exited cleanly");
        ASSERT_NE(started, std::string::npos) << output;
        ASSERT_NE(presented, std::string::npos) << output;
        ASSERT_NE(complete, std::string::npos) << output;
        ASSERT_NE(exited, std::string::npos) << output;
        EXPECT_LT(started, presented);
        EXPECT_LT(complete, exited);
    }
}

} // namespace
} // namespace korvo
