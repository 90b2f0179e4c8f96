#include "app/app.h"
#include "app/loop_wait.h"
#include "core/ui_thread.h"
#include "app/window_placement.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct PlacementCase {
    WindowRect workArea;
    int dpi;
    WindowRect expected;
};

TEST(WindowPlacement, SizeIsTheSmallerOfTheDpiSizeAndNineTenthsOfTheWorkAreaCentred)
{
    const PlacementCase cases[] = {
        {{0, 0, 1920, 1080}, 96, {160, 54, 1600, 972}},      // 1080 × 9/10 is below 1000
        {{0, 0, 3840, 2160}, 144, {720, 330, 2400, 1500}},   // 1.5 × 1600 by 1.5 × 1000
        {{0, 0, 1280, 720}, 96, {64, 36, 1152, 648}},        // small screen: nine tenths both ways
        {{1920, 40, 2560, 1400}, 96, {2400, 240, 1600, 1000}}, // second monitor below a top panel
        {{0, 0, 1366, 768}, 120, {68, 38, 1229, 691}},       // truncated tenths, half-pixel centring
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(initialWindowRect(c.workArea, c.dpi, c.dpi), c.expected)
            << c.workArea.width << "x" << c.workArea.height << " at " << c.dpi;
    }
}

TEST(WindowPlacement, MinimumSizeScalesWithTheDpi)
{
    EXPECT_EQ(minimumWindowSize(96), (WindowRect{0, 0, 1100, 700}));
    EXPECT_EQ(minimumWindowSize(144), (WindowRect{0, 0, 1650, 1050}));
    EXPECT_EQ(minimumWindowSize(120), (WindowRect{0, 0, 1375, 875}));
    EXPECT_EQ(scaleForDpi(1, 144), 2); // 1.5 rounds up, as MulDiv does
}

TEST(LoopWait, TimeOutIsTheNextTimerCappedAtSixteenMilliseconds)
{
    const std::pair<double, int> cases[] = {
        {0.0, 0}, {0.0009, 0}, {0.0051, 5}, {0.016, 16}, {0.5, 16}, {1e9, 16}, {-1.0, 0},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(loopTimeoutMs(seconds), expected) << seconds;
}

// The loop sleeps on these descriptors; work handed over from another thread must end the sleep
// at once rather than at the time-out. The waits below are given a time-out that only a hang
// reaches: one that ended before it was ended by the work.
constexpr auto timeOut = 100s;
constexpr int timeOutMs = std::chrono::duration_cast<std::chrono::milliseconds>(timeOut).count();

TEST(LoopWait, PostFromAnotherThreadEndsTheWaitAtOnce)
{
    UiThread::shutdown();
    UiThread::attach();
    std::thread poster([] {
        std::this_thread::sleep_for(100ms);
        UiThread::post([] {});
    });
    std::array<pollfd, 2> fds = {{{-1, 0, 0}, {UiThread::wakeFd(), 0, 0}}};
    const auto start = Clock::now();
    waitForAny(fds, timeOutMs);
    const auto waited = Clock::now() - start;
    poster.join();
    EXPECT_TRUE(fds[1].revents & POLLIN);
    EXPECT_LT(waited, timeOut) << "the wait ran to its time-out";
    UiThread::shutdown();
}

TEST(LoopWait, PaneReadyEventEndsTheWaitAtOnce)
{
    const int paneReady = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::thread renderer([paneReady] {
        std::this_thread::sleep_for(100ms);
        const uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(paneReady, &one, sizeof one);
    });
    std::array<pollfd, 2> fds = {{{UiThread::wakeFd(), 0, 0}, {paneReady, 0, 0}}};
    const auto start = Clock::now();
    waitForAny(fds, timeOutMs);
    const auto waited = Clock::now() - start;
    renderer.join();
    EXPECT_TRUE(fds[1].revents & POLLIN);
    EXPECT_LT(waited, timeOut) << "the wait ran to its time-out";
    ::close(paneReady);
}

TEST(CommandLine, ShowFileIsTheFirstArgumentWithAJsonExtensionMadeAbsolute)
{
    const std::string here = std::filesystem::current_path().string();
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"/tmp/A.JSON"}, "/tmp/A.JSON"},
        {{"show.json"}, here + "/show.json"},
        {{"a.json.txt", ".json", "b.Json"}, here + "/b.Json"}, // only the last extension counts; a dot file has none
        {{"/tmp/x/../y/./s.json"}, "/tmp/y/s.json"},
        {{"korvo://a", "/tmp/first.json", "/tmp/second.json"}, "/tmp/first.json"},
        {{"a.jsonx", "json", "..", "."}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(App(arguments).projectPathFromCommandLine(), expected) << testing::PrintToString(arguments);
}

TEST(CommandLine, AddressIsTheFirstArgumentStartingWithKorvoSchemeInAnyCase)
{
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"Korvo://x"}, "Korvo://x"}, // letter case kept
        {{"korvo://"}, "korvo://"},
        {{"show.json", "KORVO://Scene/1", "korvo://second"}, "KORVO://Scene/1"},
        {{"korvo:/x", "xkorvo://y", "korvo:", "http://korvo"}, std::nullopt},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(App(arguments).urlFromCommandLine(), expected) << testing::PrintToString(arguments);
}

} // namespace
} // namespace korvo
