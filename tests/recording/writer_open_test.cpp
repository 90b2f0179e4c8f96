// How the writers open files and fail: encoders tried in turn, no file replaced or left behind,
// and the first error kept.

#include "ffmpeg/ffmpeg_libraries.h"
#include "recording/mp4_writer.h"
#include "recording/prores_writer.h"

#include "media_probe.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "test_pictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace korvo {
namespace {

// Sound is off, and fields not set here, such as the fragmented MP4 switch, keep their defaults. A
// test that needs another value changes the returned copy before it calls open.
ChannelWriter::Config tinyConfig(RecordingFormat format, const std::filesystem::path& path)
{
    ChannelWriter::Config config;
    config.path = path;
    config.format = format;
    config.width = 160;
    config.height = 90;
    config.fpsNum = 30;
    config.withAudio = false;
    return config;
}

// Reads byte for byte. A file that cannot be opened gives an empty string, so a comparison with
// expected text fails instead of throwing.
std::string contentsOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Both hardware lists hold only a name FFmpeg does not know, so the hardware attempt fails on any
// machine and the software lists, left at their defaults, decide the result. Without this the
// outcome would depend on the graphics hardware present.
Mp4Encoders softwareOnly()
{
    Mp4Encoders encoders;
    encoders.hardwareH264 = {"no_such_h264_encoder"};
    encoders.hardwareH265 = {"no_such_hevc_encoder"};
    return encoders;
}

// Writes one black frame, then finishes.
void writeOneFrame(ChannelWriter& writer)
{
    // A failed ASSERT returns from this helper only: the test is marked as failed, but the calling
    // test carries on with its next line.
    ASSERT_TRUE(writer.writeVideo(nullptr, 0));
    ASSERT_TRUE(writer.finish()) << writer.lastError();
}

TEST(FfmpegLibraries, StatusNamesTheLoadedVersionsAndProResIsThere)
{
    EXPECT_EQ(ffmpegLoadError(), "");
    EXPECT_TRUE(ffmpegHasProResEncoder());
    const std::string status = ffmpegStatusText();
    // FFmpeg packs a version as major, minor and micro with eight bits for each of the lower two:
    // 0x3D1364 becomes 61.19.100.
    const auto version = [](unsigned v) { return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF); };
    EXPECT_EQ(status, "avcodec " + version(avcodec_version()) + ", avformat " + version(avformat_version()));
    EXPECT_FALSE(ffmpegErrorText(AVERROR(EAGAIN)).empty());
    // The limit is recognised from the message text alone, so each code is first turned into
    // FFmpeg's wording and set inside a longer message, as a writer would report it. EIO is a
    // drive error too, but names no limit and must give none.
    for (const auto& [code, limit] :
         {std::pair{ENOSPC, DriveLimit::full}, std::pair{EDQUOT, DriveLimit::quota},
          std::pair{EFBIG, DriveLimit::fileSize}, std::pair{EIO, DriveLimit::none}})
        EXPECT_EQ(driveLimitIn("av_interleaved_write_frame failed: " + ffmpegErrorText(AVERROR(code))), limit) << code;
}

TEST(FfmpegLibraries, OnlyErrorsReachTheLogOnceALine)
{
    startFfmpeg();
    test::StderrCapture captured;
    av_log(nullptr, AV_LOG_WARNING, "a warning stays out\n");
    // This piece has no newline, so it has to be held back until the next call completes the line.
    // The prefix must then stand once at the front, not again before the second piece.
    av_log(nullptr, AV_LOG_ERROR, "an error in ");
    av_log(nullptr, AV_LOG_ERROR, "two pieces\n");
    EXPECT_EQ(captured.count("a warning stays out"), 0);
    EXPECT_EQ(captured.count("[ffmpeg] an error in two pieces\n"), 1) << captured.text();
}

// One format of each writer and codec.
const RecordingFormat writerFormats[] = {RecordingFormat::h264, RecordingFormat::h265, RecordingFormat::proResProxy};

// Each call gives a fresh writer that has opened nothing. The MP4 one goes through a failed
// hardware attempt on every first open, so the shared tests also cover the step to the software
// encoder.
std::unique_ptr<ChannelWriter> writerFor(RecordingFormat format)
{
    return isProResFormat(format) ? createProResWriter() : createMp4Writer(softwareOnly());
}

std::filesystem::path clipIn(const test::TempDir& folder, RecordingFormat format)
{
    return folder / ("clip." + std::string(recordingFormatExtension(format)));
}

TEST(EveryWriter, AnExistingFileIsNeverReplaced)
{
    for (const RecordingFormat format : writerFormats) {
        SCOPED_TRACE(recordingFormatKey(format));
        test::TempDir folder;
        const auto path = clipIn(folder, format);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // it, so the text is on disk before the writer tries the path.
        std::ofstream(path) << "an earlier recording";
        auto writer = writerFor(format);
        EXPECT_FALSE(writer->open(tinyConfig(format, path)));
        EXPECT_NE(writer->lastError().find("File exists"), std::string::npos) << writer->lastError();
        // Unchanged text rules out two mistakes: truncating the file on open, and deleting it
        // while cleaning up after the failed attempt.
        EXPECT_EQ(contentsOf(path), "an earlier recording");
        // These calls are refused because the open failed, not because of their empty arguments:
        // on an open writer a null frame is written as black.
        EXPECT_FALSE(writer->writeVideo(nullptr, 0));
        EXPECT_FALSE(writer->repeatLastFrame(0));
        EXPECT_FALSE(writer->writeAudio(nullptr, 0, 0));
        // finish reports the open error, every time.
        EXPECT_FALSE(writer->finish());
        EXPECT_FALSE(writer->finish());
    }
}

TEST(EveryWriter, AMissingFolderFailsWithItsReasonAndLeavesNothing)
{
    for (const RecordingFormat format : writerFormats) {
        SCOPED_TRACE(recordingFormatKey(format));
        test::TempDir folder;
        auto writer = writerFor(format);
        // The name ends in .mov for the MP4 formats too, which does not matter here, as the folder
        // is missing and no file can be made.
        EXPECT_FALSE(writer->open(tinyConfig(format, folder / "missing" / "clip.mov")));
        EXPECT_NE(writer->lastError().find("No such file or directory"), std::string::npos) << writer->lastError();
        // An empty folder also shows that the writer did not create the missing subfolder itself.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
}

TEST(EveryWriter, AFolderDeletedWhileRecordingIsAnErrorThatSaysSo)
{
    for (const RecordingFormat format : writerFormats) {
        SCOPED_TRACE(recordingFormatKey(format));
        test::TempDir folder;
        const auto path = clipIn(folder, format);
        auto writer = writerFor(format);
        ASSERT_TRUE(writer->open(tinyConfig(format, path))) << writer->lastError();
        ASSERT_TRUE(writer->writeVideo(nullptr, 0));
        // On POSIX systems a deleted file that is still open goes on taking writes, so the loss
        // need not show up as a write error.
        std::filesystem::remove_all(folder.path());
        // The results are left unchecked because the test does not fix when the loss is noticed,
        // only that finish fails and gives the reason.
        for (int64_t n = 1; n < 30; ++n)
            writer->writeVideo(nullptr, n);
        EXPECT_FALSE(writer->finish());
        EXPECT_NE(writer->lastError().find("the file was deleted while it was recorded"), std::string::npos)
            << writer->lastError();
        EXPECT_NE(writer->lastError().find("No such file or directory"), std::string::npos) << writer->lastError();
    }
}

// A second open, to the same file or another, is refused and the running file goes on unharmed.
TEST(EveryWriter, OpeningAnOpenWriterIsRefusedAndTheFileGoesOn)
{
    for (const RecordingFormat format : writerFormats) {
        SCOPED_TRACE(recordingFormatKey(format));
        test::TempDir folder;
        const auto path = clipIn(folder, format);
        const auto other = folder / ("other." + std::string(recordingFormatExtension(format)));
        auto writer = writerFor(format);
        ASSERT_TRUE(writer->open(tinyConfig(format, path))) << writer->lastError();
        ASSERT_TRUE(writer->writeVideo(test::makeFrame(PixelFormat::nv12, 160, 90).get(), 0));
        test::StderrCapture captured;
        // The first target is the very file being written, the second does not exist yet. Neither
        // may be touched, and each refusal logs one line, hence the count of two below.
        for (const auto& target : {path, other})
            EXPECT_FALSE(writer->open(tinyConfig(format, target)));
        EXPECT_EQ(captured.count("[recording] open refused: the writer is writing a file already"), 2);
        EXPECT_FALSE(std::filesystem::exists(other));
        // A refusal goes to the log but not into the writer's error, since the recording in
        // progress is still good and its finish has to succeed.
        EXPECT_EQ(writer->lastError(), "");
        for (int64_t n = 1; n < 5; ++n)
            ASSERT_TRUE(writer->writeVideo(nullptr, n)) << writer->lastError();
        ASSERT_TRUE(writer->finish()) << writer->lastError();
        // One picture at 0 and black frames at 1 to 4 make five. A restarted or truncated file
        // would hold fewer.
        EXPECT_EQ(test::decodeClip(path, false).frameNumbers.size(), 5u);
    }
}

TEST(EveryWriter, WithoutSoundTheFileHasNoSoundTrack)
{
    for (const RecordingFormat format : writerFormats) {
        SCOPED_TRACE(recordingFormatKey(format));
        test::TempDir folder;
        const auto path = clipIn(folder, format);
        auto writer = writerFor(format);
        ASSERT_TRUE(writer->open(tinyConfig(format, path))) << writer->lastError();
        // Four floats are two stereo frames, matching the count of 2 passed below.
        const float samples[4] = {};
        // With sound switched off the samples are accepted and dropped, so a caller need not check
        // the setting before handing over sound.
        EXPECT_TRUE(writer->writeAudio(samples, 2, 0));
        writeOneFrame(*writer);
        // A second finish has nothing more to do and no error to report.
        EXPECT_TRUE(writer->finish());
        // Finishing again is harmless, but a finished writer takes no more pictures until it is
        // opened again.
        EXPECT_FALSE(writer->writeVideo(nullptr, 1));
        const auto probe = test::probeMedia(path);
        EXPECT_TRUE(test::streamOf(probe, "video"));
        EXPECT_FALSE(test::streamOf(probe, "audio"));
    }
}

TEST(EncodingWriter, AFrameThatCannotBeConvertedIsWrittenBlackAndLogged)
{
    test::TempDir folder;
    const auto path = folder / "clip.mov";
    auto writer = createProResWriter();
    ASSERT_TRUE(writer->open(tinyConfig(RecordingFormat::proResProxy, path))) << writer->lastError();
    // The size matches the configuration, so the only thing wrong with this frame is that it has
    // no picture data.
    VideoFrame noPicture;
    noPicture.width = 160;
    noPicture.height = 90;
    test::StderrCapture captured;
    // A failed conversion costs the picture, not the recording: the call still succeeds and the
    // frame keeps its place in the file.
    EXPECT_TRUE(writer->writeVideo(&noPicture, 0));
    ASSERT_TRUE(writer->finish()) << writer->lastError();
    EXPECT_EQ(captured.count("[recording] frame conversion failed: the frame holds no picture"), 1);
    EXPECT_EQ(test::decodeClip(path, false).frameNumbers, std::vector<int64_t>{0}); // black
}

TEST(Mp4Writer, EveryAttemptFailingLeavesTheFirstErrorAndNoFile)
{
    test::TempDir folder;
    Mp4Encoders none;
    none.hardwareH264 = {"no_such_hardware_encoder"};
    none.softwareH264 = {"no_such_software_encoder"};
    auto writer = createMp4Writer(none);
    test::StderrCapture captured;
    EXPECT_FALSE(writer->open(tinyConfig(RecordingFormat::h264, folder / "clip.mp4")));
    // The software attempt fails after the hardware one, yet the message names the hardware
    // encoder: later failures are logged but do not replace the first error.
    EXPECT_EQ(writer->lastError(), "this FFmpeg build has no no_such_hardware_encoder encoder");
    EXPECT_EQ(captured.count("MP4 writer attempt failed (hardware encoder, fragmented)"), 1);
    EXPECT_EQ(captured.count("MP4 writer attempt failed (software encoder, fragmented)"), 1);
    EXPECT_EQ(captured.count("plain"), 0) << "a plain file would not make the encoders open";
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A writer opened again with the same settings does not ask an encoder that refused them again,
// unless the settings change.
TEST(Mp4Writer, AnEncoderThatRefusedIsNotAskedAgainWithTheSameSettings)
{
    test::TempDir folder;
    auto writer = createMp4Writer(softwareOnly());
    const std::string refused = "MP4 writer attempt failed (hardware encoder, fragmented)";
    // All three parts go through one writer, whose memory of refusals is what is tested. Part 1
    // logs a refusal, part 2 has the same settings and logs none, and part 3 doubles the width to
    // 320, so the encoder is asked once more.
    const struct {
        const char* what;
        const char* file;
        int width;
        int asked; // refusals logged
    } parts[] = {{"file 1", "part1.mp4", 160, 1}, {"file 2, same settings", "part2.mp4", 160, 0},
                 {"file 3, another size", "part3.mp4", 320, 1}};
    for (const auto& part : parts) {
        auto config = tinyConfig(RecordingFormat::h264, folder / part.file);
        config.width = part.width;
        // A new capture for each part keeps the counts apart; a shared one would still hold part
        // 1's refusal when part 2 is checked.
        test::StderrCapture captured;
        ASSERT_TRUE(writer->open(config)) << part.what << ": " << writer->lastError();
        EXPECT_EQ(captured.count(refused), part.asked) << part.what;
        EXPECT_EQ(writer->description(), "libx264, fragmented MP4") << part.what;
        // Finishing the part is required before the next turn, because open is refused while a
        // file is being written.
        writeOneFrame(*writer);
    }
}

TEST(Mp4Writer, APlainFileAskedForIsTriedOnlyPlain)
{
    test::TempDir folder;
    auto writer = createMp4Writer(softwareOnly());
    auto config = tinyConfig(RecordingFormat::h265, folder / "clip.mp4");
    config.fragmentedMp4 = false;
    test::StderrCapture captured;
    ASSERT_TRUE(writer->open(config)) << writer->lastError();
    EXPECT_EQ(captured.count("MP4 writer attempt failed (hardware encoder, plain)"), 1);
    // Covers the software attempt as well: no attempt, failed or not, may log the fragmented
    // layout once the configuration asks for a plain file.
    EXPECT_EQ(captured.count("fragmented"), 0);
    EXPECT_EQ(writer->description(), "libx265, MP4");
    writeOneFrame(*writer);
}

TEST(Mp4Writer, TheFirstEncoderThatOpensIsUsed)
{
    test::TempDir folder;
    Mp4Encoders encoders;
    // Names are tried in list order. The first is unknown, so the second opens, and the
    // description says "(hardware)" because of the list the name came from, not because of the
    // encoder itself.
    encoders.hardwareH264 = {"no_such_hardware_encoder", "libx264"}; // stands in for a hardware encoder
    auto writer = createMp4Writer(encoders);
    ASSERT_TRUE(writer->open(tinyConfig(RecordingFormat::h264, folder / "clip.mp4"))) << writer->lastError();
    EXPECT_EQ(writer->description(), "libx264 (hardware), fragmented MP4");
    writeOneFrame(*writer);
    const auto probe = test::probeMedia(folder / "clip.mp4");
    const auto* video = test::streamOf(probe, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->value("pix_fmt", ""), "yuv420p"); // fed NV12, as hardware encoders are
}

TEST(Mp4Writer, OnlyTheMp4FormatsHaveAnEncoder)
{
    EXPECT_TRUE(probeMp4VideoEncoder(RecordingFormat::h264));
    EXPECT_TRUE(probeMp4VideoEncoder(RecordingFormat::h265));
    EXPECT_FALSE(probeMp4VideoEncoder(RecordingFormat::proResHQ));
    // Four empty lists leave no encoder name to try, so even an MP4 format gets false.
    Mp4Encoders none{{}, {}, {}, {}};
    EXPECT_FALSE(probeMp4VideoEncoder(RecordingFormat::h264, none));
}

TEST(ProResWriter, WithoutProResAwItWritesWithProResKs)
{
    test::TempDir folder;
    const auto path = folder / "clip.mov";
    auto writer = createProResWriter({"no_such_prores_encoder", "prores_ks"});
    // Before open no encoder has been chosen, so the description is a general one; after open it
    // names the encoder that was actually taken from the list.
    EXPECT_EQ(writer->description(), "ProRes (FFmpeg)");
    ASSERT_TRUE(writer->open(tinyConfig(RecordingFormat::proRes4444, path))) << writer->lastError();
    EXPECT_EQ(writer->description(), "prores_ks (FFmpeg)");
    writeOneFrame(*writer);
    const auto probe = test::probeMedia(path);
    const auto* video = test::streamOf(probe, "video");
    ASSERT_TRUE(video);
    // Read back from the file, this shows that the requested 4444 variant reached the fallback
    // encoder and was not replaced by a default profile.
    EXPECT_EQ(video->value("profile", ""), "4444");
    EXPECT_EQ(video->value("pix_fmt", ""), "yuv444p12le"); // how FFmpeg's decoder presents 4444
}

TEST(ProResWriter, NoEncoderAtAllIsAnErrorAndNoFile)
{
    test::TempDir folder;
    auto writer = createProResWriter({"no_such_prores_encoder"});
    EXPECT_FALSE(writer->open(tinyConfig(RecordingFormat::proResHQ, folder / "clip.mov")));
    // Here the message speaks of ProRes encoders as a whole and not of the name that was tried,
    // unlike the MP4 writer's.
    EXPECT_EQ(writer->lastError(), "this FFmpeg build has no usable ProRes encoder");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

} // namespace
} // namespace korvo
