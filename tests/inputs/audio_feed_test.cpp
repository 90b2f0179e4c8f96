// Supplying a player's channel from decoded chunks: continuity across small jitter, silence in
// real gaps, the 80 ms lead over the clock, mono on both sides, and the end of the sound.

#include "audio/audio_channel.h"
#include "inputs/media/audio_feed.h"

#include <gtest/gtest.h>

#include <deque>

namespace korvo {
namespace {

struct Piece {
    int64_t start;
    int frames;
    float first; // sample i of channel c holds first + i (both channels alike)
};

// A decoder that hands out the given pieces, then ends.
class ScriptedDecoder {
public:
    ScriptedDecoder(std::deque<Piece> pieces, int channels)
        : pieces_(std::move(pieces))
        , channels_(channels)
    {
    }
    AudioFeed::Decoded operator()(std::vector<float>& samples, int64_t& start)
    {
        if (pieces_.empty())
            return AudioFeed::Decoded::ended;
        const Piece piece = pieces_.front();
        pieces_.pop_front();
        samples.clear();
        for (int i = 0; i < piece.frames; ++i)
            for (int c = 0; c < channels_; ++c)
                samples.push_back(piece.first + static_cast<float>(i));
        start = piece.start;
        return AudioFeed::Decoded::ok;
    }

private:
    std::deque<Piece> pieces_;
    int channels_;
};

// Everything queued in the channel, as the left and right sides; asking for no more than is
// queued keeps the channel's underrun fade out of it.
std::pair<std::vector<float>, std::vector<float>> drain(AudioChannel& channel)
{
    const int queued = channel.backlog();
    std::vector<float> left(queued), right(queued);
    const int frames = channel.render(left.data(), right.data(), queued, nullptr);
    left.resize(frames);
    right.resize(frames);
    return {left, right};
}


TEST(AudioFeed, StampsWithinTenMillisecondsJoinWithoutASeam)
{
    auto channel = std::make_unique<AudioChannel>("feed", false, false);
    channel->setImmediate(true);
    // Three pieces of 480 frames whose stamps wander by up to 300 frames (6 ms).
    AudioFeed feed(48000, 2, ScriptedDecoder({{0, 480, 0}, {780, 480, 480}, {700, 480, 960}}, 2));
    feed.clear(0);
    feed.feed(1440.0 / 48000 - AudioFeed::kFeedAhead, *channel, 0);
    const auto [left, right] = drain(*channel);
    ASSERT_EQ(left.size(), 1440u);
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], static_cast<float>(i)) << i;
        ASSERT_EQ(right[i], static_cast<float>(i)) << i;
    }
    EXPECT_EQ(feed.fedPosition(), 1440);
}

TEST(AudioFeed, AGapBeyondTenMillisecondsIsFilledWithSilence)
{
    auto channel = std::make_unique<AudioChannel>("feed", false, false);
    channel->setImmediate(true);
    // 20 ms of nothing between the pieces.
    AudioFeed feed(48000, 2, ScriptedDecoder({{0, 480, 1000}, {1440, 480, 2000}}, 2));
    feed.clear(0);
    feed.feed(1920.0 / 48000 - AudioFeed::kFeedAhead, *channel, 0);
    const auto [left, right] = drain(*channel);
    ASSERT_EQ(left.size(), 1920u);
    EXPECT_EQ(left[479], 1479.0f);
    for (size_t i = 480; i < 1440; ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_EQ(left[1440], 2000.0f);
    EXPECT_EQ(right[1919], 2479.0f);
}

TEST(AudioFeed, MonoFeedsBothSides)
{
    auto channel = std::make_unique<AudioChannel>("feed", false, false);
    channel->setImmediate(true);
    AudioFeed feed(48000, 1, ScriptedDecoder({{0, 960, 5}}, 1));
    feed.clear(0);
    feed.feed(960.0 / 48000 - AudioFeed::kFeedAhead, *channel, 0);
    const auto [left, right] = drain(*channel);
    ASSERT_EQ(left.size(), 960u);
    EXPECT_EQ(left, right);
    EXPECT_EQ(left[959], 964.0f);
}

TEST(AudioFeed, LeadsTheClockByEightyMillisecondsFromWhereItRestarts)
{
    AudioChannel channel("feed", false, false);
    // Ten seconds of sound in pieces of 100 ms.
    std::deque<Piece> pieces;
    for (int i = 0; i < 100; ++i)
        pieces.push_back({i * 4800, 4800, 0});
    AudioFeed feed(48000, 2, ScriptedDecoder(std::move(pieces), 2));
    feed.clear(2.0);
    feed.feed(2.0, channel, 0);
    EXPECT_EQ(channel.backlog(), 3840);
    feed.feed(2.5, channel, 0);
    EXPECT_EQ(feed.fedPosition(), 2.58 * 48000);

    // The clock stopped at 3 s: the queue stays and the feed goes on from there.
    channel.flush();
    feed.restartAt(3.0);
    EXPECT_FALSE(feed.fedAnything());
    feed.feed(3.0, channel, 0);
    EXPECT_EQ(channel.backlog(), 3840);
    EXPECT_TRUE(feed.fedAnything());
}

TEST(AudioFeed, IsExhaustedOnlyOnceTheEndedSoundIsAllFed)
{
    AudioChannel channel("feed", false, false);
    AudioFeed feed(48000, 2, ScriptedDecoder({{0, 4800, 0}}, 2));
    feed.clear(0);
    feed.feed(0.0, channel, 0); // 80 ms of the 100 ms piece
    EXPECT_FALSE(feed.exhausted());
    feed.feed(0.05, channel, 0); // the rest, and the decoder tells the end
    EXPECT_EQ(feed.fedPosition(), 4800);
    EXPECT_TRUE(feed.exhausted());
    EXPECT_DOUBLE_EQ(feed.fedSeconds(), 0.1);

    // A jump starts the sound anew.
    feed.clear(0.02);
    EXPECT_FALSE(feed.exhausted());
}

} // namespace
} // namespace korvo
