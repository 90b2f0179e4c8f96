// What both writers make of gaps, repeats, black and sound positions: small pictures, read back
// with ffmpeg.

#include "recording/mp4_writer.h"
#include "recording/prores_writer.h"

#include "media_probe.h"
#include "support/temp_dir.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace korvo {
namespace {

constexpr int smallWidth = 320;
constexpr int smallHeight = 180;

struct WriterKind {
    std::string name;
    RecordingFormat format;
    std::function<std::unique_ptr<ChannelWriter>()> create;
    friend void PrintTo(const WriterKind& kind, std::ostream* out) { *out << kind.name; }
};

const WriterKind mp4Kind{"mp4", RecordingFormat::h264, [] { return createMp4Writer(); }};
const WriterKind movKind{"mov", RecordingFormat::proResProxy, [] { return createProResWriter(); }};

ChannelWriter::Config smallConfig(const WriterKind& kind, const std::filesystem::path& path)
{
    ChannelWriter::Config config;
    config.path = path;
    config.format = kind.format;
    config.width = smallWidth;
    config.height = smallHeight;
    config.fpsNum = 30;
    config.fpsDen = 1;
    config.withAudio = false;
    return config;
}

std::shared_ptr<VideoFrame> numberedFrame(int64_t number)
{
    auto frame = test::makeFrame(PixelFormat::nv12, smallWidth, smallHeight);
    test::BarcodePainter(*frame).paint(number);
    return frame;
}

// One call to a writer: a picture carrying `picture` (0: a null frame, black) at frame `at`, or a
// repeat at `at` when picture is -1.
struct Call {
    int64_t picture;
    int64_t at;
};
constexpr int64_t repeat = -1;
constexpr int64_t black = 0;

struct SequenceCase {
    std::string name;
    std::vector<Call> calls;
    std::vector<int64_t> frames; // what each frame of the file carries; 0 is black
};

std::vector<SequenceCase> sequenceCases()
{
    return {
        {"FirstPictureAtFiveHasBlackBefore", {{7, 5}}, {0, 0, 0, 0, 0, 7}},
        {"RepeatBeforeAnyPictureIsBlack", {{repeat, 0}, {7, 1}}, {0, 7}},
        {"GapRepeatsThePreviousPicture", {{7, 0}, {8, 3}}, {7, 7, 7, 8}},
        {"RepeatsRepeatThePreviousPicture", {{7, 0}, {repeat, 1}, {repeat, 2}, {8, 3}}, {7, 7, 7, 8}},
        {"RepeatRightAfterAPicture", {{7, 0}, {8, 1}, {repeat, 2}, {9, 3}}, {7, 8, 8, 9}},
        {"SecondItemForAFrameIsIgnored", {{7, 0}, {8, 0}, {9, 1}}, {7, 9}},
        {"NumberAlreadyPassedIsIgnored", {{7, 0}, {8, 2}, {9, 1}}, {7, 7, 8}},
        {"NullFrameIsBlack", {{7, 0}, {black, 1}, {8, 2}}, {7, 0, 8}},
        {"RepeatAfterBlackIsBlack", {{black, 0}, {repeat, 1}, {7, 2}}, {0, 0, 7}},
    };
}

class WriterSequences : public testing::TestWithParam<WriterKind> {};

TEST_P(WriterSequences, FileHoldsEveryFrameInItsPlace)
{
    const WriterKind& kind = GetParam();
    const std::vector<SequenceCase> sequences = sequenceCases();
    test::TempDir folder;
    std::vector<std::filesystem::path> files;
    for (const SequenceCase& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        const auto path = folder / (sequence.name + "." + std::string(recordingFormatExtension(kind.format)));
        files.push_back(path);
        auto writer = kind.create();
        ASSERT_TRUE(writer->open(smallConfig(kind, path))) << writer->lastError();
        for (const Call& call : sequence.calls) {
            if (call.picture == repeat) {
                ASSERT_TRUE(writer->repeatLastFrame(call.at));
            } else {
                const auto frame = call.picture == black ? nullptr : numberedFrame(call.picture);
                ASSERT_TRUE(writer->writeVideo(frame.get(), call.at));
            }
        }
        ASSERT_TRUE(writer->finish()) << writer->lastError();
        EXPECT_EQ(writer->droppedFrames(), 0);
    }
    const std::vector<test::DecodedClip> decoded = test::decodeClips(files, false);
    for (size_t i = 0; i < sequences.size(); ++i)
        EXPECT_EQ(decoded[i].frameNumbers, sequences[i].frames) << sequences[i].name;
}

INSTANTIATE_TEST_SUITE_P(GapsRepeatsAndBlack, WriterSequences, testing::Values(mp4Kind, movKind),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// Sound chunks as the channel would hand them over, with a gap and an overlap: 0.1 s of tone at
// 0, then 0.1 s at 0.2 s, then 0.1 s that begins 1/15 s before the previous chunk ends.
struct SoundChunk {
    int64_t position;
    int frames;
};
const std::vector<SoundChunk> soundChunks{{0, 4800}, {9600, 4800}, {11200, 4800}};
constexpr int64_t soundEnd = 16000; // also the end of the pictures: 10 frames at 30 per second

// A 1 kHz tone whose every sample depends on its position in the file, so misplaced samples show.
float toneAt(int64_t position)
{
    return 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(position) / 48000.0));
}

std::vector<float> toneChunk(int64_t position, int frames)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        samples.insert(samples.end(), 2, toneAt(position + i));
    return samples;
}

double rmsOver(const std::vector<float>& interleaved, int64_t from, int64_t to)
{
    double sum = 0;
    for (int64_t i = from; i < to; ++i)
        sum += interleaved[static_cast<size_t>(i * 2)] * interleaved[static_cast<size_t>(i * 2)];
    return std::sqrt(sum / static_cast<double>(to - from));
}

class WriterSound : public testing::TestWithParam<WriterKind> {
protected:
    // The kind's writer, open with a sound track on `path`.
    std::unique_ptr<ChannelWriter> openWithSound()
    {
        auto writer = GetParam().create();
        auto config = smallConfig(GetParam(), path);
        config.withAudio = true;
        EXPECT_TRUE(writer->open(config)) << writer->lastError();
        return writer;
    }

    test::TempDir folder;
    const std::filesystem::path path = folder / ("clip." + std::string(recordingFormatExtension(GetParam().format)));
};

TEST_P(WriterSound, GapsBecomeSilenceAndOverlapsAreDropped)
{
    const WriterKind& kind = GetParam();
    auto writer = openWithSound();
    ASSERT_FALSE(HasFailure());
    for (int64_t frame = 0; frame < 10; ++frame)
        ASSERT_TRUE(writer->writeVideo(numberedFrame(frame + 1).get(), frame));
    for (const SoundChunk& chunk : soundChunks)
        ASSERT_TRUE(writer->writeAudio(toneChunk(chunk.position, chunk.frames).data(), chunk.frames, chunk.position));
    EXPECT_TRUE(writer->writeAudio(nullptr, 0, soundEnd)); // nothing to write is no failure
    ASSERT_TRUE(writer->finish()) << writer->lastError();

    const std::vector<float> sound = test::decodeClip(path, true).sound;
    const auto decodedFrames = static_cast<int64_t>(sound.size() / 2);
    if (kind.format == RecordingFormat::h264) {
        // AAC decodes whole frames of 1024; the tone's level where it is, silence in the gap (away
        // from the coding's edges).
        ASSERT_GE(decodedFrames, soundEnd);
        EXPECT_LT(decodedFrames, soundEnd + 1024);
        EXPECT_NEAR(rmsOver(sound, 1024, 3800), 0.354, 0.03);
        EXPECT_LT(rmsOver(sound, 4800 + 1024, 9600 - 1024), 0.01);
        EXPECT_NEAR(rmsOver(sound, 9600 + 1024, soundEnd - 1024), 0.354, 0.03);
        return;
    }
    // Float PCM holds every sample exactly: the tone where it was written, zeros in the gap, and
    // the overlapping chunk only from where the earlier one ended.
    ASSERT_EQ(decodedFrames, soundEnd);
    for (int64_t i = 0; i < soundEnd; ++i) {
        const bool gap = i >= 4800 && i < 9600;
        ASSERT_EQ(sound[static_cast<size_t>(i * 2)], gap ? 0.0f : toneAt(i)) << i;
        ASSERT_EQ(sound[static_cast<size_t>(i * 2 + 1)], gap ? 0.0f : toneAt(i)) << i;
    }
}

// A channel's raw samples may hold NaN, infinity or more than full scale (a damaged media file):
// the file keeps going, every format holds only finite samples within full scale, and the sound
// around the bad ones is as written.
TEST_P(WriterSound, NonFiniteSamplesNeverStopTheFile)
{
    const WriterKind& kind = GetParam();
    auto writer = openWithSound();
    ASSERT_FALSE(HasFailure());
    constexpr int chunk = 1600; // one frame's worth at 30 per second
    // Interleaved index in the third chunk, what is written there, what the file must hold.
    struct BadSample {
        size_t index;
        float written;
        float kept;
    };
    const std::vector<BadSample> badSamples{
        {10, std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {11, std::numeric_limits<float>::infinity(), 1.0f},
        {12, -std::numeric_limits<float>::infinity(), -1.0f},
        {13, 1.5f, 1.0f},
        {14, -1.5f, -1.0f},
    };
    for (int64_t frame = 0; frame < 10; ++frame) {
        std::vector<float> samples = toneChunk(frame * chunk, chunk);
        if (frame == 2)
            for (const BadSample& bad : badSamples)
                samples[bad.index] = bad.written;
        ASSERT_TRUE(writer->writeAudio(samples.data(), chunk, frame * chunk)) << writer->lastError();
        ASSERT_TRUE(writer->writeVideo(numberedFrame(frame + 1).get(), frame)) << writer->lastError();
    }
    ASSERT_TRUE(writer->finish()) << writer->lastError();

    const test::DecodedClip clip = test::decodeClip(path, true);
    EXPECT_EQ(clip.frameNumbers.size(), 10u);
    const std::vector<float>& sound = clip.sound;
    ASSERT_GE(sound.size() / 2, static_cast<size_t>(soundEnd));
    for (const float sample : sound)
        ASSERT_TRUE(std::isfinite(sample));
    if (kind.format == RecordingFormat::h264) {
        EXPECT_NEAR(rmsOver(sound, 2 * chunk + 1024, soundEnd - 1024), 0.354, 0.03);
    } else {
        // Float PCM holds every sample exactly: the bad ones as silence or full scale, the next
        // one as written.
        const size_t chunkStart = 2 * chunk * 2;
        for (const BadSample& bad : badSamples)
            EXPECT_EQ(sound[chunkStart + bad.index], bad.kept) << bad.index;
        EXPECT_EQ(sound[chunkStart + 16], toneAt(2 * chunk + 8));
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, WriterSound, testing::Values(mp4Kind, movKind),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

} // namespace
} // namespace korvo
