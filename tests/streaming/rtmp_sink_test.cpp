#include "streaming/rtmp_sink.h"

#include "stream_rig.h"
#include "support/nginx_rtmp_server.h"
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

TEST(RtmpSink, TellsARefusedKeyFromARefusedConnection)
{
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    test::StderrCapture logged;
    auto refused = createRtmpSink();
    EXPECT_FALSE(refused->open(smallConfig(nginx.url(), test::NginxRtmpServer::kRefusedKey)));
    EXPECT_TRUE(refused->keyRejected());
    EXPECT_NE(refused->lastError().find("refused the stream key"), std::string::npos) << refused->lastError();
    EXPECT_EQ(logged.text().find(test::NginxRtmpServer::kRefusedKey), std::string::npos);

    nginx.kill();
    auto nobody = createRtmpSink();
    EXPECT_FALSE(nobody->open(smallConfig(nginx.url(), "any-key")));
    EXPECT_FALSE(nobody->keyRejected());
    EXPECT_NE(nobody->lastError().find("Connection refused"), std::string::npos) << nobody->lastError();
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
