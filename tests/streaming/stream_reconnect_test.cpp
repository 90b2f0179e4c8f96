#include "streaming/rtmp_stream_manager.h"

#include "core/monotonic_clock.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "stream_rig.h"
#include "streaming_test_helpers.h"
#include "support/nginx_rtmp_server.h"
#include "support/secret_service_session.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;

// nginx killed while live: the attempts come 1, 2, 4, 8 and 15 s apart, and the stream comes
// back "reconnected" once nginx is back.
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
    RtmpStreamManager manager({.feed = &feed, .audio = &audio, .prefs = &prefs, .keyTarget = test::kTestKeyTarget});
    manager.setUrl(nginx.url());
    manager.setSettingsId("720-3000");
    bool stored = false;
    manager.storeStreamKey("reconnect-key", [&](const StreamKeyWrite& result) { stored = result.stored; });
    ASSERT_TRUE(pumpUntil([&] { return stored; }));

    // When each wait for an attempt began, by attempt number.
    std::vector<std::pair<int, double>> waits;
    manager.statusChanged.subscribe([&] {
        if (manager.state() == StreamStatusKind::reconnecting)
            waits.emplace_back(manager.stats().attempt, MonotonicClock::now());
    });
    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(pumpUntil([&] { return manager.state() == StreamStatusKind::live; }, 30s));
    nginx.kill();
    ASSERT_TRUE(pumpUntil([&] { return waits.size() >= 6; }, 60s));
    nginx.start();
    ASSERT_TRUE(nginx.running()) << nginx.error();
    ASSERT_TRUE(pumpUntil([&] { return manager.state() == StreamStatusKind::live; }, 30s)) << manager.statusText();
    // The stream thread sets the state a moment before it logs the connection.
    EXPECT_TRUE(pumpUntil([&] { return logged.count("(reconnected)") == 1; }));
    EXPECT_EQ(manager.stats().connections, 2u);
    manager.stop();

    const double expected[] = {1, 2, 4, 8, 15};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(waits[i].first, static_cast<int>(i) + 1);
        EXPECT_NEAR(waits[i + 1].second - waits[i].second, expected[i], 0.3) << "after attempt " << i + 1;
    }
    UiThread::shutdown();
}

} // namespace
} // namespace korvo
