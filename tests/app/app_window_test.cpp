// The App running in this test process under a private Xvfb: its window, its first frames and
// its shut-down, watched from another thread the way a window manager and a screenshot would.

#include "app/app.h"
#include "app/paths.h"
#include "app/ui_thread.h"
#include "app/x11_probe.h"

#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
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
    void SetUp() override
    {
        ASSERT_TRUE(xvfb.running()) << xvfb.error();
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }

    // Runs the App on this thread, which becomes its UI thread, while `script` drives it from
    // another; the script must end by closing the window. What the App writes to stderr (its log
    // lines among it) is kept in `output`.
    int runApp(ShowCommand show, const std::function<void(test::X11Probe&)>& script)
    {
        const std::filesystem::path captured = config / "stderr.txt";
        const int saved = ::dup(STDERR_FILENO);
        const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, STDERR_FILENO);
        ::close(file);

        std::atomic<bool> ended{false};
        std::thread driver([&] {
            test::X11Probe probe(xvfb.display());
            script(probe);
            // A script that failed half-way never closed the window: end the App as a signal would.
            const auto deadline = Clock::now() + 30s;
            while (!ended && Clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            if (!ended)
                ::kill(::getpid(), SIGTERM);
        });
        const int code = App({}).run(show);
        ended = true;
        driver.join();

        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        output = readFileText(captured).value_or("");
        return code;
    }

    // Waits until the bottom middle of the window, where the interface draws nothing, shows the
    // background: a frame has been drawn and presented.
    static bool waitForClearedFrame(test::X11Probe& probe, const test::WindowGeometry& at, test::Rgb& seen)
    {
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            seen = probe.screenPixel(at.x + at.width / 2, at.y + at.height - 20);
            if (near(seen, clearColour))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    test::XvfbServer xvfb;
    test::TempDir config;
    test::TempDir runtime;
    std::string output;
};

TEST_F(AppWindowTest, NormalStartOpensCentredAtTheDpiSizeAndClearsToTheBackground)
{
    test::WindowGeometry geometry, minimum;
    test::Rgb pixel;
    bool drawn = false;
    const int code = runApp(ShowCommand::normal, [&](test::X11Probe& probe) {
        const unsigned long window = probe.waitForWindow("Korvo", 60'000);
        ASSERT_NE(window, 0u);
        geometry = probe.geometry(window);
        minimum = probe.minimumSize(window);
        drawn = waitForClearedFrame(probe, geometry, pixel);
        probe.requestClose(window);
    });
    EXPECT_EQ(code, 0);
    // 1600 DIPs wide; 1080 × 9/10 = 972 high, below 1000 DIPs; centred on the 1920×1080 screen.
    EXPECT_EQ(geometry.width, 1600);
    EXPECT_EQ(geometry.height, 972);
    EXPECT_EQ(geometry.x, 160);
    EXPECT_EQ(geometry.y, 54);
    // Dragging below 1100 × 700 DIPs is refused.
    EXPECT_EQ(minimum.width, 1100);
    EXPECT_EQ(minimum.height, 700);
    EXPECT_TRUE(drawn) << "last pixel seen: " << pixel.red << "," << pixel.green << "," << pixel.blue;
}

TEST_F(AppWindowTest, ClosingWithATimerPendingQuitsAtOnceAndCleanly)
{
    std::atomic<bool> timerRan{false};
    Clock::time_point closedAt;
    const int code = runApp(ShowCommand::normal, [&](test::X11Probe& probe) {
        const unsigned long window = probe.waitForWindow("Korvo", 60'000);
        ASSERT_NE(window, 0u);
        test::Rgb pixel;
        waitForClearedFrame(probe, probe.geometry(window), pixel); // the loop runs
        UiThread::after(5.0, [&] { timerRan = true; });
        closedAt = Clock::now();
        probe.requestClose(window);
    });
    const auto shutDownTook = Clock::now() - closedAt;
    EXPECT_EQ(code, 0);
    EXPECT_LT(shutDownTook, 4s) << "the loop waited for the timer";
    EXPECT_FALSE(timerRan);
    const size_t quitting = output.find("[app] Korvo quitting");
    const size_t exited = output.find("[app] Korvo exited cleanly");
    ASSERT_NE(quitting, std::string::npos) << output;
    ASSERT_NE(exited, std::string::npos) << output;
    EXPECT_LT(quitting, exited);
}

} // namespace
} // namespace korvo
