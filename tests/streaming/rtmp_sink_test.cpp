#include "streaming/rtmp_sink.h"

#include "stream_rig.h"
#include "support/nginx_rtmp_server.h"
#include "support/scripted_rtmp_server.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvo {
namespace {

StreamSink::Config smallConfig(const std::string& url, const std::string& key)
{
    StreamSink::Config config;
    config.url = url;
    config.key = key;
    config.width = 640;
    config.height = 360;
    config.videoBitsPerSecond = 800000;
    return config;
}

class SslCertFile {
public:
    explicit SslCertFile(const std::string& path) { setenv("SSL_CERT_FILE", path.c_str(), 1); }
    ~SslCertFile() { unsetenv("SSL_CERT_FILE"); }
};

TEST(RtmpSink, StreamingIsAvailableWithTheEncoderThatOpens)
{
    EXPECT_EQ(streamingUnavailableReason(), "");
}

TEST(RtmpSink, RtmpsWorksWithTheTestCaAndFailsClearlyWithout)
{
    test::NginxRtmpServer nginx(true);
    ASSERT_TRUE(nginx.running()) << nginx.error();
    const auto frame = test::makeNv12(640, 360, 128);
    {
        SslCertFile trusted(nginx.caFile().string());
        auto sink = createRtmpSink();
        ASSERT_TRUE(sink->open(smallConfig(nginx.tlsUrl(), "tls-key-1"))) << sink->lastError();
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(sink->pushVideo(*frame, i)) << sink->lastError();
        EXPECT_TRUE(sink->close()) << sink->lastError();
        EXPECT_GT(sink->bytesSent(), 0);
        EXPECT_TRUE(std::filesystem::exists(nginx.recording("tls-key-1")));
    }
    // The system's store does not know the test's CA: the key never leaves.
    test::StderrCapture logged;
    auto sink = createRtmpSink();
    EXPECT_FALSE(sink->open(smallConfig(nginx.tlsUrl(), "tls-key-2")));
    EXPECT_NE(sink->lastError().find("certificate"), std::string::npos) << sink->lastError();
    EXPECT_FALSE(sink->keyRejected());
    EXPECT_FALSE(std::filesystem::exists(nginx.recording("tls-key-2")));
    EXPECT_EQ(logged.text().find("tls-key-2"), std::string::npos);
}

// Only the server's unknown-error answer counts as a refused key. A hang-up (nginx turning the key
// down in on_publish, a wrong application name, a server closing right after the handshake) and an
// error status (nginx still holding a session on the key) look the same as a dropped or busy
// server: they must be retried, never end the stream.
TEST(RtmpSink, OnlyAnUnknownErrorAnswerIsARefusedKey)
{
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    test::ScriptedRtmpServer hangUp(test::ScriptedRtmpServer::Answer::hangUp);
    auto holder = createRtmpSink();
    ASSERT_TRUE(holder->open(smallConfig(nginx.url(), "held-key"))) << holder->lastError();
    const std::string nginxServer = nginx.url().substr(0, nginx.url().rfind('/'));
    const struct {
        const char* name;
        std::string url;
        std::string key;
    } cases[] = {
        {"nginx refuses in on_publish", nginx.url(), test::NginxRtmpServer::kRefusedKey},
        {"nginx already publishing the key", nginx.url(), "held-key"},
        {"unknown application", nginxServer + "/nosuchapp", "any-key"},
        {"closed after the handshake", hangUp.url(), "any-key"},
        {"connection refused", "rtmp://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/live", "any-key"},
    };
    for (const auto& c : cases) {
        test::StderrCapture logged;
        auto sink = createRtmpSink();
        EXPECT_FALSE(sink->open(smallConfig(c.url, c.key))) << c.name;
        EXPECT_FALSE(sink->keyRejected()) << c.name << ": " << sink->lastError();
        EXPECT_EQ(sink->lastError().find("refused the stream key"), std::string::npos) << c.name;
        EXPECT_NE(sink->lastError().find("connecting to rtmp://127.0.0.1"), std::string::npos) << c.name << ": " << sink->lastError();
        EXPECT_EQ(logged.text().find(c.key), std::string::npos) << c.name;
    }
    EXPECT_GE(hangUp.handshakes(), 1);
    EXPECT_TRUE(holder->close()) << holder->lastError();

    test::ScriptedRtmpServer refusing(test::ScriptedRtmpServer::Answer::refuseKey);
    auto refused = createRtmpSink();
    EXPECT_FALSE(refused->open(smallConfig(refusing.url(), "refused-key")));
    EXPECT_TRUE(refused->keyRejected());
    EXPECT_NE(refused->lastError().find("refused the stream key"), std::string::npos) << refused->lastError();
}

TEST(RtmpSink, AServerThatGoesAwayEndsTheStreamWithAnError)
{
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    auto sink = createRtmpSink();
    ASSERT_TRUE(sink->open(smallConfig(nginx.url(), "going-away"))) << sink->lastError();
    const auto frame = test::makeNv12(640, 360, 128);
    nginx.kill();
    bool pushed = true;
    for (int i = 0; i < 3000 && pushed; ++i)
        pushed = sink->pushVideo(*frame, i);
    EXPECT_FALSE(pushed);
    EXPECT_NE(sink->lastError().find("sending to the server"), std::string::npos) << sink->lastError();
    EXPECT_FALSE(sink->pushVideo(*frame, 5000));
    EXPECT_FALSE(sink->close());
}

} // namespace
} // namespace korvo
