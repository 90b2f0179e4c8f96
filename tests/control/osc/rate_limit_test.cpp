// The budgets that bound what strangers' datagrams cost, on explicit times.

#include "control/osc/rate_limit.h"

#include "support/stderr_capture.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

TEST(TokenBucket, SpendsItsBurstThenRefillsAtItsRate)
{
    TokenBucket bucket(3, 2); // 3 at once, then 2 a second
    EXPECT_TRUE(bucket.take(10.0));
    EXPECT_TRUE(bucket.take(10.0));
    EXPECT_TRUE(bucket.take(10.0));
    EXPECT_FALSE(bucket.take(10.0));
    EXPECT_DOUBLE_EQ(bucket.secondsUntilNext(10.0), 0.5);
    EXPECT_FALSE(bucket.take(10.4));
    EXPECT_TRUE(bucket.take(10.5));
    EXPECT_FALSE(bucket.take(10.5));
    // A long pause refills only up to the burst.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bucket.take(100.0));
    EXPECT_FALSE(bucket.take(100.0));
    // Time that seems to run backwards gives nothing.
    EXPECT_FALSE(bucket.take(50.0));
    EXPECT_EQ(bucket.secondsUntilNext(200.0), 0.0);
}

TEST(LimitedLog, CountsTheLinesLeftOutAndSaysSoWithTheNextLine)
{
    test::StderrCapture capture;
    LimitedLog log("OSC", 2, 1);
    for (int i = 0; i < 5; ++i)
        log.write(1.0, "controller connected");
    EXPECT_EQ(capture.count("controller connected"), 2);
    EXPECT_EQ(log.leftOut(), 3u);
    log.write(2.0, "controller connected");
    EXPECT_EQ(capture.count("[OSC] 3 similar lines left out"), 1);
    EXPECT_EQ(capture.count("controller connected"), 3);
    EXPECT_EQ(log.leftOut(), 0u);
}

} // namespace
} // namespace korvo
