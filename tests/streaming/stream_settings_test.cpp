#include "streaming/stream_settings.h"
#include "streaming/stream_timeline.h"

#include "core/monotonic_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo {
namespace {

const char* const appMessage = "Add the application name, e.g. .../live2 - the stream key goes in its own field";

TEST(StreamSettings, EachUrlRuleGivesItsMessage)
{
    struct Case {
        std::string url;
        std::string message; // empty: valid
    };
    const Case cases[] = {
        {"rtmp://live.example.com/live2", ""},
        {"rtmps://live.example.com:443/app/sub", ""},
        {"rtmp://[::1]:1935/live", ""},
        {"rtmp://ingest_1.example-cdn.net/x", ""},
        {"rtmp://live.example.com", appMessage},
        {"rtmp://live.example.com/", appMessage},
        {"rtmp:///live", "The URL has no server name"},
        {"RTMP://live.example.com/live", "The URL must start with rtmp:// or rtmps://"},
        {"http://live.example.com/live", "The URL must start with rtmp:// or rtmps://"},
        {"rtmp://user@live.example.com/live", "The server name has invalid characters"},
        {"rtmp://live.example.com/live ", "The URL must not contain spaces"},
        {"rtmp://live.example.com/li\tve", "The URL must not contain spaces"},
        {"rtmp://live.example.com/live\n", "The URL must not contain spaces"},
    };
    for (const Case& c : cases) {
        std::string message = "stale";
        EXPECT_EQ(validateStreamUrl(c.url, &message), c.message.empty()) << c.url;
        EXPECT_EQ(message, c.message) << c.url;
    }
    std::string message;
    EXPECT_FALSE(validateStreamUrl("", &message));
    EXPECT_TRUE(message.starts_with("Enter the ingest URL, e.g. rtmp://")) << message;
    EXPECT_TRUE(message.ends_with("/live2")) << message;
}

TEST(StreamSettings, KeyRules)
{
    EXPECT_FALSE(isValidStreamKey(""));
    EXPECT_TRUE(isValidStreamKey("a"));
    EXPECT_TRUE(isValidStreamKey(std::string(512, 'k')));
    EXPECT_FALSE(isValidStreamKey(std::string(513, 'k')));
    EXPECT_FALSE(isValidStreamKey("with space"));
    EXPECT_FALSE(isValidStreamKey("tab\there"));
    EXPECT_FALSE(isValidStreamKey("del\x7f"));
    EXPECT_TRUE(isValidStreamKey("caf\xc3\xa9-!~"));
}

TEST(StreamSettings, PublishAddressAndWhatLogsShow)
{
    EXPECT_EQ(streamPublishUrl("rtmp://a.example/live//", "key"), "rtmp://a.example/live/key");
    EXPECT_EQ(streamPublishUrl("rtmp://a.example/live//", ""), "rtmp://a.example/live");
    // A key pasted into the URL passes the URL's rules; logs show only the server.
    EXPECT_TRUE(validateStreamUrl("rtmp://a.example:1935/live/sk_live_secret"));
    EXPECT_EQ(streamServerAddress("rtmp://a.example:1935/live/sk_live_secret"), "rtmp://a.example:1935");
    EXPECT_EQ(streamServerAddress("rtmps://[::1]:443/app?key=secret"), "rtmps://[::1]:443");
    EXPECT_EQ(streamServerAddress("rtmp://user:secret@host/live").find("secret"), std::string::npos);
}

TEST(StreamSettings, KeyMaskShowsAtMostTheLastFour)
{
    EXPECT_EQ(streamKeyMask(""), "");
    EXPECT_EQ(streamKeyMask("1234567"), "\u2026\u2026\u2026\u2026");
    EXPECT_EQ(streamKeyMask("12345678"), "\u2026\u2026\u2026\u20265678");
}

TEST(StreamSettings, PresetsAndTheDefault)
{
    ASSERT_EQ(streamPresets().size(), 3u);
    EXPECT_EQ(streamPresets()[0].id, "1080-6000");
    EXPECT_EQ(streamPresets()[2].frameSize(), (std::pair{1280, 720}));
    EXPECT_EQ(findStreamPreset("720-3000").videoBitsPerSecond, 3000000);
    EXPECT_EQ(findStreamPreset("720-3000 ").id, "1080-4500");
    EXPECT_EQ(findStreamPreset("unknown").id, defaultStreamPreset().id);
}

TEST(StreamTimeline, FrameIndicesRiseAndSurviveLongShows)
{
    StreamTimeline timeline;
    EXPECT_FALSE(timeline.nextFrameIndex(5));
    const int64_t t0 = 1'000'000'000;
    timeline.start(t0, 60000, 1001, 0);
    EXPECT_FALSE(timeline.nextFrameIndex(t0 - 1));
    EXPECT_EQ(timeline.nextFrameIndex(t0), 0);
    // Two frames stamped within one frame time still get rising indices.
    EXPECT_EQ(timeline.nextFrameIndex(t0 + 1), 1);
    // 100 hours on air: 60000 x ticks overflows 64 bits after about 43 hours.
    const int64_t hundredHours = 100LL * 3600 * MonotonicClock::ticksPerSecond();
    EXPECT_EQ(timeline.nextFrameIndex(t0 + hundredHours), 100LL * 3600 * 60000 / 1001);
    timeline.reset();
    EXPECT_FALSE(timeline.active());
}

// On the audio clock a frame's index comes from its sample position, whatever its ticks say; a
// frame whose slot is already held is dropped, and the next free slot is its own again.
TEST(StreamTimeline, OnTheAudioClockFramesAreNumberedBySample)
{
    StreamTimeline timeline;
    const int64_t t0 = 1'000'000'000;
    timeline.start(t0, 30, 1, 48000, true);
    const auto at = [&](double slot) { return timeline.place(t0, 48000.0 + 1600 * slot); };
    const StreamTimeline::Placement early = timeline.place(t0 + 5, 47999.0);
    EXPECT_FALSE(early.index) << "before the connection's first sample";
    EXPECT_FALSE(early.slotTaken) << "ignored, not dropped";
    EXPECT_EQ(at(0).index, 0);
    EXPECT_EQ(at(10.5).index, 10);
    const StreamTimeline::Placement twice = at(10.9);
    EXPECT_FALSE(twice.index);
    EXPECT_TRUE(twice.slotTaken) << "a second frame for slot 10";
    EXPECT_TRUE(at(7.2).slotTaken) << "a stall pulled the position back";
    EXPECT_EQ(at(11.0).index, 11) << "not one ahead for the frames dropped";
    timeline.start(t0, 30, 1, 48000, false);
    EXPECT_EQ(timeline.place(t0 + MonotonicClock::ticksPerSecond(), 0.0).index, 30) << "by ticks without it";
    EXPECT_EQ(timeline.place(t0 + MonotonicClock::ticksPerSecond(), 0.0).index, 31) << "by ticks, indices rise";
}

} // namespace
} // namespace korvo
