#include "platform/event_fd.h"
#include "platform/stop_event.h"
#include "support/poll_until.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace korvo {
namespace {

bool readable(int fd, int timeoutMilliseconds = 0)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMilliseconds) > 0 && (entry.revents & POLLIN);
}

TEST(EventFd, StaysSetUntilClearedAndTakesManySetsAsOne)
{
    EventFd event;
    ASSERT_GE(event.fd(), 0);
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.clear()) << "nothing to take";

    event.set();
    event.set();
    event.set();
    EXPECT_TRUE(event.isSet());
    EXPECT_TRUE(readable(event.fd()));
    EXPECT_TRUE(event.isSet()) << "looking does not reset it";
    EXPECT_TRUE(event.clear());
    EXPECT_FALSE(event.isSet()) << "three sets, one wake-up";
    EXPECT_FALSE(event.clear());
}

TEST(StopEvent, IsSetByTheStopRequestAndStaysSet)
{
    std::stop_source source;
    StopEvent stop(source.get_token());
    EXPECT_FALSE(stop.requested());
    EXPECT_FALSE(readable(stop.fd()));

    source.request_stop();
    EXPECT_TRUE(stop.requested());
    EXPECT_TRUE(readable(stop.fd()));
    EXPECT_TRUE(readable(stop.fd())) << "a stop is never taken back";
}

TEST(StopEvent, MadeAfterTheRequestIsSetAtOnce)
{
    std::stop_source source;
    source.request_stop();
    StopEvent stop(source.get_token());
    EXPECT_TRUE(stop.requested());
    EXPECT_TRUE(readable(stop.fd()));
}

TEST(StopEvent, EndsAWaitOnAnotherThread)
{
    std::atomic<bool> waiting{false};
    std::jthread waiter([&](std::stop_token token) {
        StopEvent stop(token);
        EventFd neverSet;
        waiting.store(true);
        pollfd waits[2] = {{neverSet.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        // Generous: a waiter that is never woken fails here instead of hanging the test.
        EXPECT_EQ(::poll(waits, 2, 10'000), 1);
        EXPECT_TRUE(waits[1].revents & POLLIN);
    });
    ASSERT_TRUE(test::pollUntil([&] { return waiting.load(); }));
    waiter.request_stop();
    waiter.join();
}

// The retry waits of the capture and device threads: a wait of a minute ends with the stop.
TEST(StopEvent, AStopEndsALongTimedWait)
{
    std::atomic<bool> waiting{false};
    std::atomic<bool> ended{false};
    std::jthread waiter([&](std::stop_token token) {
        StopEvent stop(token);
        waiting.store(true);
        EXPECT_TRUE(stop.waitFor(60'000));
        ended.store(true);
    });
    ASSERT_TRUE(test::pollUntil([&] { return waiting.load(); }));
    waiter.request_stop();
    EXPECT_TRUE(test::pollUntil([&] { return ended.load(); })) << "the wait runs out its minute";
}

TEST(StopEvent, WithoutAStopSourceIsNeverSet)
{
    StopEvent stop{std::stop_token{}};
    EXPECT_FALSE(stop.requested());
    EXPECT_FALSE(readable(stop.fd()));
}

} // namespace
} // namespace korvo
