#include "streaming/rtmp_stream_manager.h"
#include "streaming/stream_key_store.h"
#include "streaming/stream_settings.h"

#include "core/preferences.h"
#include "core/ui_thread.h"
#include "support/secret_service_session.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "streaming_test_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace korvo {
namespace {

using test::filesContaining;
using test::pumpUntil;

class StreamKeyTest : public test::SecretServiceTest {
protected:
    std::unique_ptr<SecretStore> store = SecretStore::create();
};

TEST_F(StreamKeyTest, StoredReadReplacedAndRemoved)
{
    EXPECT_FALSE(readStreamKey(*store, test::kTestKeyTarget));
    EXPECT_TRUE(writeStreamKey(*store, "live_first_key", test::kTestKeyTarget).stored);
    EXPECT_EQ(readStreamKey(*store, test::kTestKeyTarget), "live_first_key");
    EXPECT_TRUE(writeStreamKey(*store, "live_second_key", test::kTestKeyTarget).stored);
    EXPECT_EQ(readStreamKey(*store, test::kTestKeyTarget), "live_second_key");
    // Another target is another entry.
    EXPECT_FALSE(readStreamKey(*store, "Korvo/Other"));
    EXPECT_TRUE(writeStreamKey(*store, "", test::kTestKeyTarget).stored);
    EXPECT_FALSE(readStreamKey(*store, test::kTestKeyTarget));
    // Removing what is not there is no error.
    EXPECT_TRUE(writeStreamKey(*store, "", test::kTestKeyTarget).stored);
}

TEST_F(StreamKeyTest, LengthLimitKeepsTheOldKey)
{
    const std::string longest(kMaxStoredStreamKeyBytes, 'k');
    EXPECT_TRUE(writeStreamKey(*store, longest, test::kTestKeyTarget).stored);
    EXPECT_EQ(readStreamKey(*store, test::kTestKeyTarget), longest);
    const StreamKeyWrite refused = writeStreamKey(*store, std::string(kMaxStoredStreamKeyBytes + 1, 'x'), test::kTestKeyTarget);
    EXPECT_FALSE(refused.stored);
    EXPECT_NE(refused.reason.find("2560"), std::string::npos) << refused.reason;
    EXPECT_EQ(logged.count("stream key rejected: longer than 2560 bytes"), 1);
    EXPECT_EQ(readStreamKey(*store, test::kTestKeyTarget), longest);
}

TEST_F(StreamKeyTest, ManagerStoresOffTheUiThreadAndAnswers)
{
    test::TempDir config;
    Preferences prefs(config / "Preferences.json");
    const std::string key = "sk_live_9f8e7d6c5b4a";
    {
        RtmpStreamManager manager({.prefs = &prefs, .keyTarget = test::kTestKeyTarget});
        int changes = 0;
        manager.changed.subscribe([&] { ++changes; });
        ASSERT_TRUE(pumpUntil([&] { return changes > 0; })); // the first read
        EXPECT_FALSE(manager.hasStreamKey());
        EXPECT_EQ(manager.maskedStreamKey(), "");

        std::optional<StreamKeyWrite> answer;
        manager.storeStreamKey(key, [&](const StreamKeyWrite& result) { answer = result; });
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        EXPECT_TRUE(answer->stored) << answer->reason;
        EXPECT_TRUE(manager.hasStreamKey());
        EXPECT_EQ(manager.maskedStreamKey(), "\u2026\u2026\u2026\u20265b4a");

        manager.setUrl("rtmp://127.0.0.1:1/live  \t");
        EXPECT_EQ(manager.url(), "rtmp://127.0.0.1:1/live");
        manager.setSettingsId("bogus");
        EXPECT_EQ(manager.settingsId(), "1080-4500");
        EXPECT_TRUE(manager.start());
        manager.stop();
        EXPECT_EQ(manager.state(), StreamStatusKind::idle);
    }
    // A second manager finds the key where the first left it.
    {
        RtmpStreamManager manager({.prefs = &prefs, .keyTarget = test::kTestKeyTarget});
        ASSERT_TRUE(pumpUntil([&] { return manager.hasStreamKey(); }));
        EXPECT_EQ(manager.maskedStreamKey(), "\u2026\u2026\u2026\u20265b4a");
    }
    EXPECT_EQ(filesContaining(session.folder(), key), std::vector<std::filesystem::path>{});
    EXPECT_EQ(filesContaining(config.path(), key), std::vector<std::filesystem::path>{});
    EXPECT_EQ(logged.text().find(key), std::string::npos);
    EXPECT_EQ(logged.text().find("9f8e7d6c5b"), std::string::npos);
}

TEST_F(StreamKeyTest, ManagerWithAnOverlongKeyKeepsTheStoredOne)
{
    RtmpStreamManager manager({.keyTarget = test::kTestKeyTarget});
    std::optional<StreamKeyWrite> answer;
    manager.storeStreamKey("first-key-0001", [&](const StreamKeyWrite& result) { answer = result; });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    answer.reset();
    manager.storeStreamKey(std::string(2561, 'z'), [&](const StreamKeyWrite& result) { answer = result; });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->stored);
    EXPECT_EQ(manager.maskedStreamKey(), "\u2026\u2026\u2026\u20260001");
}

// Without a Secret Service nothing is stored anywhere, and the answer says so.
TEST(StreamKeyWithoutService, NothingIsStoredAndTheAnswerSaysSo)
{
    test::NoSessionBus noBus;
    UiThread::shutdown();
    UiThread::attach();
    // libsecret keeps no file of its own, here or anywhere; a home of the test's shows it.
    test::TempDir home;
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    test::StderrCapture logged;
    const std::string key = "nowhere-to-go-1234";
    {
        auto store = SecretStore::create();
        const StreamKeyWrite result = writeStreamKey(*store, key, test::kTestKeyTarget);
        EXPECT_FALSE(result.stored);
        EXPECT_NE(result.reason.find("Secret Service"), std::string::npos) << result.reason;
        std::string error;
        EXPECT_FALSE(readStreamKey(*store, test::kTestKeyTarget, {}, &error));
        EXPECT_FALSE(error.empty());

        RtmpStreamManager manager({.keyTarget = test::kTestKeyTarget});
        std::optional<StreamKeyWrite> answer;
        manager.storeStreamKey(key, [&](const StreamKeyWrite& r) { answer = r; });
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        EXPECT_FALSE(answer->stored);
        EXPECT_FALSE(answer->reason.empty());
        EXPECT_FALSE(manager.hasStreamKey());
        manager.setUrl("rtmp://127.0.0.1:1/live");
        EXPECT_FALSE(manager.start());
    }
    EXPECT_EQ(logged.text().find(key), std::string::npos);
    EXPECT_EQ(filesContaining(home.path(), key), std::vector<std::filesystem::path>{});
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    UiThread::shutdown();
}

} // namespace
} // namespace korvo
