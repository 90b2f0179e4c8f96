#include "core/ui_thread.h"

#include "core/monotonic_clock.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;

// Runs first: it needs a dispatcher that was never attached nor shut down.
TEST(UiThreadBeforeAttach, PostedTaskRunsOnTheFirstTurn)
{
    bool ran = false;
    UiThread::post([&] { ran = true; });
    UiThread::attach();
    UiThread::runPending();
    EXPECT_TRUE(ran);
    UiThread::shutdown();
}

// The dispatcher is process-wide: every test starts from an empty, attached one.
class UiThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
    }
    void TearDown() override { UiThread::shutdown(); }
};

TEST_F(UiThreadTest, TimerIdsIncreaseByOneWhicheverKind)
{
    const uint64_t first = UiThread::after(10, [] {});
    EXPECT_EQ(UiThread::every(10, [] {}), first + 1);
    EXPECT_EQ(UiThread::after(10, [] {}), first + 2);
}

TEST_F(UiThreadTest, TasksRunInPostingOrderAndRepostsWaitForTheNextTurn)
{
    std::vector<std::string> calls;
    UiThread::post([&] {
        calls.push_back("a");
        UiThread::post([&] { calls.push_back("reposted"); });
    });
    UiThread::post([&] { calls.push_back("b"); });
    UiThread::runPending();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    UiThread::runPending();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "reposted"}));
}

TEST_F(UiThreadTest, ZeroDelayTimerFromATaskRunsInTheSameTurnAfterAllTasks)
{
    std::vector<std::string> calls;
    UiThread::post([&] {
        calls.push_back("task1");
        UiThread::after(0, [&] { calls.push_back("timer"); });
    });
    UiThread::post([&] { calls.push_back("task2"); });
    UiThread::runPending();
    EXPECT_EQ(calls, (std::vector<std::string>{"task1", "task2", "timer"}));
}

TEST_F(UiThreadTest, DueTimersRunEarliestFirstWhateverTheirIds)
{
    std::vector<std::string> calls;
    UiThread::after(0.06, [&] { calls.push_back("later"); });
    UiThread::after(0.02, [&] { calls.push_back("sooner"); });
    UiThread::after(-1, [&] { calls.push_back("overdue"); });
    std::this_thread::sleep_for(100ms);
    UiThread::runPending();
    EXPECT_EQ(calls, (std::vector<std::string>{"overdue", "sooner", "later"}));
}

// Hundreds pending, made in shuffled order and some cancelled: the rest run by due time, a
// repeating one among them once, and the one not yet due stays for the next wait.
TEST_F(UiThreadTest, ManyPendingTimersRunInDueOrderAndCancelledOnesNever)
{
    constexpr int count = 600;
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = (i * 7919) % count; // a permutation: 7919 is prime
    std::vector<int> ran;
    std::vector<uint64_t> ids(count);
    for (const int k : order) // k seconds overdue
        ids[static_cast<size_t>(k)] = UiThread::after(-k, [&ran, k] { ran.push_back(k); });
    int repeats = 0;
    UiThread::every(0.5, [&] { ++repeats; });
    UiThread::after(30, [&] { ran.push_back(-1); });
    for (int k = 0; k < count; k += 5)
        UiThread::cancel(ids[static_cast<size_t>(k)]);
    std::this_thread::sleep_for(600ms); // the repeating timer falls due
    UiThread::runPending();

    std::vector<int> expected;
    for (int k = count - 1; k >= 0; --k) {
        if (k % 5 != 0)
            expected.push_back(k);
    }
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(repeats, 1);
    EXPECT_LT(UiThread::secondsUntilNextTimer(), 0.5) << "the repeating timer's next run comes first";
}

TEST_F(UiThreadTest, RepeatingTimerThatFellBehindRunsOnceAndStaysOnItsGrid)
{
    int runs = 0;
    // The timer's creation and the look at its next run each happen between two readings of the
    // clock: their distance is known within those spans, however long the machine held the test.
    const double createdFrom = MonotonicClock::now();
    UiThread::every(0.2, [&] { ++runs; });
    const double createdTo = MonotonicClock::now();
    std::this_thread::sleep_for(700ms); // 3.5 periods late, or later
    const double ranFrom = MonotonicClock::now();
    UiThread::runPending();
    const double lookedFrom = MonotonicClock::now();
    const double wait = UiThread::secondsUntilNextTimer();
    const double lookedTo = MonotonicClock::now();
    EXPECT_EQ(runs, 1);
    EXPECT_GE(wait, 0.0);
    EXPECT_LE(wait, 0.2);
    // The next due time lies on the grid of creation + k x 0.2 s, not one period after the run.
    // It came after the run began; a wait of 0 says only that it is due by the look.
    const double dueFrom = wait > 0 ? lookedFrom + wait : ranFrom;
    const double dueTo = lookedTo + wait;
    const double shortest = dueFrom - createdTo;
    const double longest = dueTo - createdFrom;
    const double periods = std::ceil(shortest / 0.2 - 1e-6);
    EXPECT_GE(periods, 4);
    EXPECT_LE(periods * 0.2, longest + 1e-6) << "no run of the grid lies between " << shortest << " s and " << longest
                                             << " s after the creation";
}

TEST_F(UiThreadTest, TinyPeriodFarBehindIsSkippedByArithmetic)
{
    int runs = 0;
    UiThread::every(1e-9, [&] { ++runs; }); // a hundred million missed periods below
    std::this_thread::sleep_for(100ms);
    UiThread::runPending();
    EXPECT_EQ(runs, 1) << "a period shorter than a turn must not keep the turn going";
}

TEST_F(UiThreadTest, NonPositivePeriodRunsOnceAsOneShot)
{
    int runs = 0;
    UiThread::every(0, [&] { ++runs; });
    UiThread::runPending();
    UiThread::runPending();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(UiThread::secondsUntilNextTimer(), 1e9);
}

TEST_F(UiThreadTest, CancelOfUnknownOrFinishedTimersChangesNothing)
{
    int runs = 0;
    const uint64_t oneShot = UiThread::after(0, [&] { ++runs; });
    UiThread::runPending();
    UiThread::every(0.01, [&] { ++runs; });
    UiThread::cancel(oneShot);
    UiThread::cancel(0);
    UiThread::cancel(1'000'000);
    std::this_thread::sleep_for(30ms);
    UiThread::runPending();
    EXPECT_EQ(runs, 2);
}

TEST_F(UiThreadTest, RepeatingTimerCancelledByItselfDoesNotRunAgain)
{
    int runs = 0;
    uint64_t id = 0;
    id = UiThread::every(0.005, [&] {
        ++runs;
        UiThread::cancel(id);
    });
    std::this_thread::sleep_for(20ms);
    UiThread::runPending();
    EXPECT_EQ(UiThread::secondsUntilNextTimer(), 1e9) << "the timer is still scheduled";
    std::this_thread::sleep_for(20ms); // four periods: it would be due again
    UiThread::runPending();
    EXPECT_EQ(runs, 1);
}

TEST_F(UiThreadTest, SecondsUntilNextTimer)
{
    EXPECT_EQ(UiThread::secondsUntilNextTimer(), 1e9);
    UiThread::after(30, [] {});
    EXPECT_GT(UiThread::secondsUntilNextTimer(), 29.0);
    UiThread::after(-1, [] {});
    EXPECT_EQ(UiThread::secondsUntilNextTimer(), 0.0);
    UiThread::runPending();
    UiThread::post([] {});
    EXPECT_EQ(UiThread::secondsUntilNextTimer(), 0.0);
}

TEST_F(UiThreadTest, PostFromAnotherThreadWakesAPollBlockedLoopAtOnce)
{
    bool ran = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        UiThread::post([&] { ran = true; });
    });
    pollfd fd{UiThread::wakeFd(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, 10'000);
    poster.join();
    ASSERT_EQ(ready, 1) << "the loop slept through the post";
    UiThread::runPending();
    EXPECT_TRUE(ran);
    // Drained by the turn: the next wait blocks again.
    EXPECT_EQ(::poll(&fd, 1, 0), 0);
}

// A timer set on the UI thread is seen when the loop next works out its wait, so it rings no
// wake-up (a burst of them cost a system call each); one set on another thread must wake the loop.
TEST_F(UiThreadTest, OnlyATimerSetOnAnotherThreadWakesTheLoop)
{
    pollfd fd{UiThread::wakeFd(), POLLIN, 0};
    bool ran = false;
    UiThread::after(0, [&] { ran = true; });
    EXPECT_EQ(::poll(&fd, 1, 0), 0) << "a timer set on the UI thread woke the loop";
    EXPECT_EQ(UiThread::secondsUntilNextTimer(), 0.0);
    UiThread::runPending();
    EXPECT_TRUE(ran);

    std::thread setter([] { UiThread::after(30, [] {}); });
    setter.join();
    EXPECT_EQ(::poll(&fd, 1, 0), 1) << "a timer set on another thread left the loop asleep";
}

TEST_F(UiThreadTest, IsCurrentOnlyOnTheAttachedThread)
{
    EXPECT_TRUE(UiThread::isCurrent());
    bool elsewhere = true;
    std::thread([&] { elsewhere = UiThread::isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST_F(UiThreadTest, ShutdownReleasesPendingWorkAndDropsLaterPosts)
{
    auto captured = std::make_shared<int>(0);
    UiThread::post([captured] {});
    UiThread::after(100, [captured] {});
    UiThread::every(100, [captured] {});
    EXPECT_EQ(captured.use_count(), 4);
    UiThread::shutdown();
    EXPECT_EQ(captured.use_count(), 1);

    UiThread::post([captured] {});
    EXPECT_EQ(UiThread::after(1, [captured] {}), 0u);
    EXPECT_EQ(captured.use_count(), 1);

    UiThread::attach();
    bool ran = false;
    UiThread::post([&] { ran = true; });
    UiThread::runPending();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace korvo
