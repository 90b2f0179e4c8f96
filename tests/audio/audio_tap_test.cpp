#include "audio/audio_tap.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace korvo {
namespace {

// Writes blocks of 480 frames whose samples are their own absolute positions, so every frame
// read back tells where it came from.
void writeBlocks(AudioTapReader& reader, int64_t from, int blocks)
{
    std::vector<float> samples(480);
    for (int b = 0; b < blocks; ++b) {
        const int64_t position = from + b * 480;
        std::iota(samples.begin(), samples.end(), static_cast<float>(position));
        reader.write(samples.data(), samples.data(), 480, position);
    }
}

TEST(AudioTapReader, CapacityHasAFloor)
{
    EXPECT_EQ(AudioTapReader(1000).capacity(), 16384);
    EXPECT_EQ(AudioTapReader(24000).capacity(), 24000);
}

TEST(AudioTapReader, ReadBeforeAnyWriteReportsTheSeekPosition)
{
    AudioTapReader reader(24000);
    reader.seek(96000);
    std::vector<float> l(100), r(100);
    int64_t start = -1;
    EXPECT_EQ(reader.read(l.data(), r.data(), 100, &start), 0);
    EXPECT_EQ(start, 96000);
    EXPECT_EQ(reader.available(), 0);
    EXPECT_EQ(reader.writePosition.load(), -1);
}

TEST(AudioTapReader, ReadsInTimeLineOrderAcrossTheWrap)
{
    AudioTapReader reader(16384);
    reader.seek(960);
    writeBlocks(reader, 960, 40); // 19200 frames: wraps the 16384-frame ring
    EXPECT_EQ(reader.writePosition.load(), 960 + 19200);
    // The oldest 19200 - (16384 - 4096) frames are no longer readable.
    const int64_t oldest = 960 + 19200 - (16384 - 4096);
    EXPECT_EQ(reader.available(), 16384 - 4096);

    std::vector<float> l(20000), r(20000);
    int64_t start = -1;
    const int got = reader.read(l.data(), r.data(), 20000, &start);
    EXPECT_EQ(start, oldest) << "a lagging reader resumes at the oldest readable frame";
    ASSERT_EQ(got, 16384 - 4096);
    for (int k = 0; k < got; ++k)
        ASSERT_EQ(l[k], static_cast<float>(oldest + k)) << k;
    EXPECT_EQ(reader.available(), 0);

    writeBlocks(reader, 960 + 19200, 1);
    ASSERT_EQ(reader.read(l.data(), r.data(), 20000, &start), 480);
    EXPECT_EQ(start, 960 + 19200) << "reading continues without a gap";
}

TEST(AudioTapReader, UnpositionedReaderStartsWithTheNextFramesWritten)
{
    AudioTapReader reader(24000);
    writeBlocks(reader, 4800, 3);
    std::vector<float> l(480), r(480);
    int64_t start = -1;
    EXPECT_EQ(reader.read(l.data(), r.data(), 480, &start), 0);
    EXPECT_EQ(start, 4800 + 1440);
    writeBlocks(reader, 4800 + 1440, 1);
    EXPECT_EQ(reader.read(l.data(), r.data(), 480, &start), 480);
    EXPECT_EQ(start, 4800 + 1440);
    EXPECT_EQ(l[0], 6240.0f);
}

TEST(AudioTapReader, ReadTakesAtMostTheAskedFramesAndSeekBeforeTheFirstWriteIsClamped)
{
    AudioTapReader reader(24000);
    reader.seek(0);
    writeBlocks(reader, 960, 2);
    std::vector<float> l(300), r(300);
    int64_t start = -1;
    EXPECT_EQ(reader.read(l.data(), r.data(), 300, &start), 300);
    EXPECT_EQ(start, 960) << "nothing before the first frame written";
    EXPECT_EQ(reader.available(), 660);
    EXPECT_EQ(reader.read(l.data(), r.data(), 300, &start), 300);
    EXPECT_EQ(start, 1260);
}

} // namespace
} // namespace korvo
