// Streams of one file that end apart: a short sound under a long picture and a short picture
// over a long sound. Each stream plays to its own end; nothing of the longer one is lost.

#include "inputs/media/media_reader.h"
#include "media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvo {
namespace {

struct Lengths {
    std::string name;
    double pictureSeconds;
    double soundSeconds;
    friend void PrintTo(const Lengths& c, std::ostream* out) { *out << c.name; }
};

class StreamsEndingApart : public testing::TestWithParam<Lengths> {};

// Reads both streams as playback does, the one behind first, each one taking its turn when the
// other must wait: every picture and every piece of sound arrive, in order, without gaps.
TEST_P(StreamsEndingApart, EachStreamPlaysToItsOwnEnd)
{
    const Lengths& lengths = GetParam();
    test::TempDir folder;
    const auto clip = folder / "clip.mp4";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", test::numberedPictures(160, 90, 25, lengths.pictureSeconds),
                                 "-f", "lavfi", "-i", test::tone(1000, 48000, lengths.soundSeconds), "-c:v",
                                 "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", clip.string()},
                                &error))
        << error;
    std::atomic<bool> interrupt{false};
    auto reader = MediaReader::open(clip, true, &interrupt, &error);
    ASSERT_TRUE(reader) << error;

    int nextPicture = 0;
    int64_t nextSound = -1;
    double pictureAt = 0;
    double soundAt = 0;
    bool pictureEnded = false;
    bool soundEnded = false;
    bool pictureWaits = false;
    bool soundWaits = false;
    std::vector<float> samples;
    for (int turn = 0; turn < 1'000'000 && !(pictureEnded && soundEnded); ++turn) {
        ASSERT_FALSE(pictureWaits && soundWaits) << "both streams wait for each other";
        const bool readPicture =
            !pictureEnded && (soundEnded || soundWaits || (!pictureWaits && pictureAt <= soundAt));
        if (readPicture) {
            MediaReader::VideoSample sample;
            const auto status = reader->readVideo(sample);
            pictureWaits = status == MediaReader::Status::later;
            pictureEnded = status == MediaReader::Status::ended;
            ASSERT_NE(status, MediaReader::Status::failed) << reader->error();
            if (status != MediaReader::Status::ok)
                continue;
            soundWaits = false;
            const auto frame = reader->makeFrame(*sample.picture);
            ASSERT_TRUE(frame);
            // The numbers in the pictures count modulo 2^kCodeBits.
            ASSERT_EQ(test::frameNumber(*frame), nextPicture % (1 << test::kCodeBits)) << "at " << sample.pts << " s";
            ++nextPicture;
            pictureAt = sample.pts + sample.duration;
        } else {
            int64_t start = 0;
            const auto status = reader->readAudio(samples, start);
            soundWaits = status == MediaReader::Status::later;
            soundEnded = status == MediaReader::Status::ended;
            ASSERT_NE(status, MediaReader::Status::failed) << reader->error();
            if (status != MediaReader::Status::ok || samples.empty())
                continue;
            pictureWaits = false;
            const auto frames = static_cast<int64_t>(samples.size() / 2);
            if (nextSound >= 0) {
                ASSERT_LE(std::abs(start - nextSound), 480) << "a gap in the sound at " << soundAt << " s";
            }
            nextSound = start + frames;
            soundAt = static_cast<double>(nextSound) / MediaReader::kSampleRate;
        }
    }
    EXPECT_TRUE(pictureEnded && soundEnded);
    EXPECT_EQ(nextPicture, static_cast<int>(std::lround(lengths.pictureSeconds * 25)));
    EXPECT_NEAR(soundAt, lengths.soundSeconds, 0.05);
}

// Long enough that the longer stream's packets outnumber what any fixed hold allowance keeps.
INSTANTIATE_TEST_SUITE_P(MediaStreams, StreamsEndingApart,
                         testing::Values(Lengths{"ShortSoundUnderLongPicture", 100, 2},
                                         Lengths{"ShortPictureOverLongSound", 2, 90}),
                         [](const testing::TestParamInfo<Lengths>& param) { return param.param.name; });

} // namespace
} // namespace korvo
