// What a target last showed, and when rendering it again would change nothing.

#include "render/outputs/render_stamp.h"

#include "../render_fixture.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

class RenderStampTest : public testing::Test {
protected:
    void SetUp() override
    {
        snapshot.version = 7;
        source.frame = frameWithSequence(3);
        rendered.sources = {{&source, 3}};
        stamp.record(snapshot, content, 1920, 1080, rendered);
        source.calls = 0;
    }

    static std::shared_ptr<const VideoFrame> frameWithSequence(int64_t sequence)
    {
        auto frame = std::make_shared<VideoFrame>();
        frame->sequence = sequence;
        return frame;
    }

    MixerSnapshot snapshot;
    OutputContent content = inputContent(Uuid::generate(), 0);
    test::TestSource source;
    RenderedContent rendered;
    RenderStamp stamp;
};

TEST_F(RenderStampTest, MatchesOnlyWhatItShows)
{
    EXPECT_TRUE(stamp.matches(snapshot, content, 1920, 1080));
    EXPECT_FALSE(stamp.matches(snapshot, content, 1280, 1080));
    EXPECT_FALSE(stamp.matches(snapshot, content, 1920, 720));
    EXPECT_FALSE(stamp.matches(snapshot, programContent(snapshot), 1920, 1080));
    source.frame = frameWithSequence(4);
    EXPECT_FALSE(stamp.matches(snapshot, content, 1920, 1080)) << "the source has a new frame";
    source.frame = nullptr;
    EXPECT_FALSE(stamp.matches(snapshot, content, 1920, 1080)) << "the source lost its frame";
    stamp.valid = false;
    source.frame = frameWithSequence(3);
    EXPECT_FALSE(stamp.matches(snapshot, content, 1920, 1080));
}

TEST_F(RenderStampTest, ASourceWithoutAFrameMatchesSequenceZero)
{
    source.frame = nullptr;
    rendered.sources = {{&source, 0}};
    stamp.record(snapshot, content, 1920, 1080, rendered);
    EXPECT_TRUE(stamp.matches(snapshot, content, 1920, 1080));
}

TEST_F(RenderStampTest, AnotherSnapshotIsToldApartBeforeAnySourceIsAsked)
{
    // The sources of an older snapshot may be gone: they must not be touched.
    MixerSnapshot newer = snapshot;
    newer.version = 8;
    EXPECT_FALSE(stamp.matches(newer, content, 1920, 1080));
    EXPECT_EQ(source.calls, 0);
    EXPECT_TRUE(stamp.matches(snapshot, content, 1920, 1080));
    EXPECT_EQ(source.calls, 1);
}

} // namespace
} // namespace korvo
