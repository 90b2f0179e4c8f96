#include "streaming/rtmp_stream_manager.h"

#include "core/preferences.h"
#include "core/ui_thread.h"
#include "stream_rig.h"
#include "streaming_test_helpers.h"
#include "support/nginx_rtmp_server.h"
#include "support/secret_service_session.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;

// Stands in for the wait before each reconnection attempt: notes the back-off asked for and holds
// the stream thread there until the test lets that wait go (or the stream stops). The schedule is
// read from what the manager asks, not from how long a loaded machine took to live it.
class HeldRetries {
public:
    std::function<void(double, std::stop_token)> wait()
    {
        return [this](double seconds, std::stop_token stop) {
            std::unique_lock lock(mutex_);
            asked_.push_back(seconds);
            const size_t number = asked_.size();
            changed_.wait(lock, stop, [&] { return released_ >= number; });
        };
    }
    size_t asked() const
    {
        std::lock_guard lock(mutex_);
        return asked_.size();
    }
    std::vector<double> seconds() const
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Lets the waits up to that number go; every wait from now on passes at once when none given.
    void release(size_t upTo = std::numeric_limits<size_t>::max())
    {
        {
            std::lock_guard lock(mutex_);
            released_ = upTo;
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<double> asked_;
    size_t released_ = 0;
};

// nginx killed while live: the attempts wait 1, 2, 4, 8, then 15 s, the attempt number shown
// counting 1, 2, 3, … meanwhile; the stream comes back "reconnected" once nginx is back, and a
// connection lost after that starts the back-off at 1 s again.
TEST(StreamReconnect, BacksOffThenReconnects)
{
    test::SecretServiceSession session;
    ASSERT_TRUE(session.running()) << session.error();
    UiThread::shutdown();
    UiThread::attach();
    test::StderrCapture logged;
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    test::TempDir config;
    Preferences prefs(config / "Preferences.json");
    test::FlashFeed feed;
    test::BeepAudio audio;
    HeldRetries retries;
    RtmpStreamManager manager({.feed = &feed,
                               .audio = &audio,
                               .prefs = &prefs,
                               .keyTarget = test::kTestKeyTarget,
                               .retryWait = retries.wait()});
    manager.setUrl(nginx.url());
    manager.setSettingsId("720-3000");
    bool stored = false;
    manager.storeStreamKey("reconnect-key", [&](const StreamKeyWrite& result) { stored = result.stored; });
    ASSERT_TRUE(pumpUntil([&] { return stored; }));

    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(pumpUntil([&] { return manager.state() == StreamStatusKind::live; }, 120s));
    nginx.kill();
    for (size_t attempt = 1; attempt <= 6; ++attempt) {
        ASSERT_TRUE(pumpUntil([&] { return retries.asked() == attempt; }, 120s)) << "attempt " << attempt;
        EXPECT_EQ(manager.state(), StreamStatusKind::reconnecting);
        EXPECT_EQ(manager.stats().attempt, static_cast<int>(attempt));
        retries.release(attempt);
    }
    nginx.start();
    ASSERT_TRUE(nginx.running()) << nginx.error();
    retries.release();
    ASSERT_TRUE(pumpUntil([&] { return manager.state() == StreamStatusKind::live; }, 120s)) << manager.statusText();
    // The stream thread sets the state a moment before it logs the connection.
    EXPECT_TRUE(pumpUntil([&] { return logged.count("(reconnected)") == 1; }));
    EXPECT_EQ(manager.stats().connections, 2u);
    EXPECT_EQ(manager.stats().attempt, 0);
    const std::vector<double> lost = retries.seconds();
    ASSERT_GE(lost.size(), 6u);
    EXPECT_EQ(std::vector<double>(lost.begin(), lost.begin() + 6), (std::vector<double>{1, 2, 4, 8, 15, 15}));
    for (size_t i = 6; i < lost.size(); ++i)
        EXPECT_EQ(lost[i], 15) << "wait " << i + 1;

    nginx.kill();
    ASSERT_TRUE(pumpUntil([&] { return retries.asked() > lost.size(); }, 120s));
    EXPECT_EQ(retries.seconds()[lost.size()], 1) << "a connection that went live starts the back-off again";
    manager.stop();
    UiThread::shutdown();
}

} // namespace
} // namespace korvo
