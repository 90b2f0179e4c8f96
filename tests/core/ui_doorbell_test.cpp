#include "core/ui_doorbell.h"
#include "core/ui_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

class UiDoorbellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
    }
    void TearDown() override { UiThread::shutdown(); }
};

bool wakeFdReadable()
{
    pollfd entry{UiThread::wakeFd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

TEST_F(UiDoorbellTest, RingWakesTheLoopAndRunsTheTaskOnceAfterPostedTasks)
{
    std::vector<std::string> order;
    UiDoorbell bell([&] { order.push_back("bell"); });
    UiThread::runPending();
    ASSERT_FALSE(wakeFdReadable());
    bell.ring();
    bell.ring();
    UiThread::post([&] { order.push_back("task"); });
    EXPECT_TRUE(wakeFdReadable());
    UiThread::runPending();
    EXPECT_EQ(order, (std::vector<std::string>{"task", "bell"}));
    UiThread::runPending();
    EXPECT_EQ(order.size(), 2u) << "two rings before one turn run the task once";
}

TEST_F(UiDoorbellTest, RingFromTheTaskRunsOnTheNextTurnNotThisOne)
{
    int runs = 0;
    std::unique_ptr<UiDoorbell> bell;
    bell = std::make_unique<UiDoorbell>([&] {
        if (++runs == 1)
            bell->ring();
    });
    bell->ring();
    UiThread::runPending();
    EXPECT_EQ(runs, 1);
    UiThread::runPending();
    EXPECT_EQ(runs, 2);
}

TEST_F(UiDoorbellTest, TaskMayDestroyAnotherBellThatHasRung)
{
    std::unique_ptr<UiDoorbell> second;
    bool secondRan = false;
    UiDoorbell first([&] { second.reset(); });
    second = std::make_unique<UiDoorbell>([&] { secondRan = true; });
    first.ring();
    second->ring();
    UiThread::runPending();
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(second, nullptr);
}

// Every ring from another thread is seen by some later turn: none is lost between the loop's
// drain of its wake-up and its look at the bells.
TEST_F(UiDoorbellTest, RingsFromAnotherThreadAreNeverLost)
{
    std::atomic<int> sent{0};
    int seen = 0;
    UiDoorbell bell([&] { seen = sent.load(); });
    std::atomic<bool> stop{false};
    std::thread ringer([&] {
        while (!stop.load()) {
            sent.fetch_add(1);
            bell.ring();
            std::this_thread::yield();
        }
    });
    for (int turn = 0; turn < 2000; ++turn) {
        pollfd entry{UiThread::wakeFd(), POLLIN, 0};
        ::poll(&entry, 1, 100);
        UiThread::runPending();
    }
    stop = true;
    ringer.join();
    if (seen != sent.load()) {
        pollfd entry{UiThread::wakeFd(), POLLIN, 0};
        ASSERT_GT(::poll(&entry, 1, 5000), 0) << "the last ring left the loop asleep";
        UiThread::runPending();
    }
    EXPECT_EQ(seen, sent.load());
}

} // namespace
} // namespace korvo
