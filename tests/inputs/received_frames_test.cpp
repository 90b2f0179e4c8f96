#include "audio/audio_channel.h"
#include "inputs/io/received_frames.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::io {
namespace {

struct ReceivedPictureCase {
    std::string name;
    ReceivedPicture picture;
    int stride; // 0: malformed
};

void PrintTo(const ReceivedPictureCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReceivedPictures : public testing::TestWithParam<ReceivedPictureCase> {};

TEST_P(ReceivedPictures, AreReadWithAStrideThatStaysInsideTheirData)
{
    EXPECT_EQ(readableStride(GetParam().picture), GetParam().stride);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedPictures,
    testing::Values(
        ReceivedPictureCase{"packed_uyvy_gets_two_bytes_a_pixel", {PixelFormat::uyvy, 1920, 1080, 0, -1}, 3840},
        ReceivedPictureCase{"negative_stride_means_packed", {PixelFormat::bgra, 1280, 720, -5, -1}, 5120},
        ReceivedPictureCase{"padded_stride_is_kept", {PixelFormat::bgra, 1280, 719, 5200, -1}, 5200},
        ReceivedPictureCase{"odd_uyvy_width_ends_in_a_whole_pair", {PixelFormat::uyvy, 5, 4, 0, -1}, 12},
        ReceivedPictureCase{"odd_uyvy_stride_short_of_the_last_pair", {PixelFormat::uyvy, 5, 4, 10, -1}, 0},
        ReceivedPictureCase{"stride_shorter_than_a_row", {PixelFormat::bgra, 1920, 1080, 1920, -1}, 0},
        ReceivedPictureCase{"stride_beyond_the_cap", {PixelFormat::bgra, 16, 16, INT_MAX, -1}, 0},
        ReceivedPictureCase{"width_beyond_the_cap", {PixelFormat::bgra, kMaxReceivedSide + 1, 2, 0, -1}, 0},
        ReceivedPictureCase{"height_beyond_the_cap", {PixelFormat::uyvy, 2, kMaxReceivedSide + 1, 0, -1}, 0},
        ReceivedPictureCase{"zero_width", {PixelFormat::bgra, 0, 10, 0, -1}, 0},
        ReceivedPictureCase{"negative_height", {PixelFormat::bgra, 10, -1, 0, -1}, 0},
        ReceivedPictureCase{"data_exactly_long_enough", {PixelFormat::uyvy, 4, 3, 16, 2 * 16 + 8}, 16},
        ReceivedPictureCase{"last_row_past_the_data", {PixelFormat::uyvy, 4, 3, 16, 2 * 16 + 7}, 0},
        // Close to 2 GiB of rows: a 32-bit product of height and stride would wrap below zero.
        ReceivedPictureCase{"two_gigabytes_of_rows_against_one", {PixelFormat::bgra, 16384, 16384, 131072, int64_t{1} << 30}, 0},
        ReceivedPictureCase{"no_data_length_said_zero", {PixelFormat::bgra, 1, 1, 0, 0}, 0}),
    [](const auto& testCase) { return testCase.param.name; });

struct ReceivedSoundCase {
    std::string name;
    int channels;
    int samples;
    int64_t channelStrideBytes;
    int64_t dataBytes;
    int64_t planeStride; // 0: malformed
};

void PrintTo(const ReceivedSoundCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReceivedSounds : public testing::TestWithParam<ReceivedSoundCase> {};

TEST_P(ReceivedSounds, HaveTheirPlanesInsideTheirData)
{
    const ReceivedSoundCase& c = GetParam();
    const std::vector<float> data(16);
    EXPECT_EQ(readablePlaneStride({data.data(), c.channels, c.samples, c.channelStrideBytes, c.dataBytes}),
              c.planeStride);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedSounds,
    testing::Values(ReceivedSoundCase{"packed_planes", 6, 1024, 0, -1, 4096},
                    ReceivedSoundCase{"padded_planes", 2, 1000, 4096, -1, 4096},
                    ReceivedSoundCase{"overlapping_planes", 2, 1024, 2048, -1, 0},
                    ReceivedSoundCase{"plane_stride_not_on_a_float", 2, 1024, 4098, -1, 0},
                    ReceivedSoundCase{"plane_stride_beyond_the_cap", 2, 16, int64_t{1} << 40, -1, 0},
                    ReceivedSoundCase{"samples_beyond_the_cap", 1, kMaxReceivedSamples + 1, 0, -1, 0},
                    ReceivedSoundCase{"every_plane_inside_the_data", 3, 100, 0, 1200, 400},
                    ReceivedSoundCase{"last_plane_past_the_data", 3, 100, 0, 1196, 0},
                    ReceivedSoundCase{"no_channel", 0, 100, 0, -1, 0},
                    ReceivedSoundCase{"no_sample", 2, 0, 0, -1, 0}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(ReceivedSound, WithoutDataOrOnAMisalignedAddressIsMalformed)
{
    const std::vector<float> data(16);
    EXPECT_EQ(readablePlaneStride({nullptr, 1, 4, 0, -1}), 0);
    const auto* misaligned = reinterpret_cast<const uint8_t*>(data.data()) + 1;
    EXPECT_EQ(readablePlaneStride({misaligned, 1, 4, 0, -1}), 0);
}

TEST(ReceivedSound, FeedsTheChannelOnlyWhenWellFormed)
{
    // Three planes of four samples, 48 bytes.
    const std::vector<float> planes = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    AudioChannel channel("Test", false, false);
    EXPECT_FALSE(feedReceivedSound(channel, {planes.data(), 3, 4, 0, 44}, 48000, 0));
    EXPECT_EQ(channel.backlog(), 0);

    ASSERT_TRUE(feedReceivedSound(channel, {planes.data(), 3, 4, 0, 48}, 48000, 0));
    EXPECT_GT(channel.backlog(), 0);
}

} // namespace
} // namespace korvo::io
