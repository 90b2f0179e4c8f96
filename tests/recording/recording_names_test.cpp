#include "recording/recording_formats.h"
#include "recording/recording_names.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace korvo {
namespace {

using std::filesystem::path;

void touch(const path& file) { std::ofstream(file) << "x"; }

TEST(RecordingFormats, WordsParseExactlyAndUnknownIdsAnswerAsH264)
{
    EXPECT_EQ(parseRecordingFormat("h265"), RecordingFormat::h265);
    EXPECT_EQ(parseRecordingFormat("proRes4444"), RecordingFormat::proRes4444);
    EXPECT_EQ(parseRecordingFormat("H264"), std::nullopt);
    EXPECT_EQ(parseRecordingFormat("h264 "), std::nullopt);
    EXPECT_EQ(parseRecordingFormat(""), std::nullopt);

    const auto unknown = static_cast<RecordingFormat>(42);
    EXPECT_EQ(recordingFormatLabel(unknown), "H.264 (MP4)");
    EXPECT_EQ(recordingFormatKey(unknown), "h264");
    EXPECT_EQ(recordingFormatExtension(unknown), "mp4");
    EXPECT_FALSE(isProResFormat(unknown));
    EXPECT_EQ(proResProfileFor(unknown), -1);

    EXPECT_EQ(recordingFormatLabel(RecordingFormat::proResHQ), "ProRes 422 HQ");
    EXPECT_EQ(proResProfileFor(RecordingFormat::proResProxy), 0);
    EXPECT_EQ(proResProfileFor(RecordingFormat::proRes4444), 4);
    EXPECT_TRUE(isProResFormat(RecordingFormat::proResLT));
    EXPECT_FALSE(isProResFormat(RecordingFormat::h265));
    EXPECT_EQ(recordingFormatExtension(RecordingFormat::proRes422), "mov");
}

TEST(RecordingFormats, QualityTiersAndBitRates)
{
    EXPECT_EQ(recordingQualityKey(static_cast<RecordingQuality>(-1)), "standard");
    EXPECT_EQ(parseRecordingQuality("high"), RecordingQuality::high);
    EXPECT_EQ(parseRecordingQuality("High"), std::nullopt);
    const int64_t standard = recordingDefaultBitrate(1920, 1080, RecordingQuality::standard);
    EXPECT_EQ(standard, 7464960); // 1920 x 1080 x 0.12 x 30
    EXPECT_EQ(recordingDefaultBitrate(1920, 1080, static_cast<RecordingQuality>(7)), standard);
    EXPECT_EQ(recordingDefaultBitrate(7680, 2160, RecordingQuality::high), 99532800);
    EXPECT_EQ(recordingDefaultBitrate(1 << 20, 1 << 20, RecordingQuality::high), 4000000000);
}

TEST(RecordingFormats, FramesPerPart)
{
    EXPECT_EQ(recordingFramesPerPart(false, 30, 25, 1), 0);
    EXPECT_EQ(recordingFramesPerPart(true, 30, 25, 1), 30 * 60 * 25);
    EXPECT_EQ(recordingFramesPerPart(true, 5, 60, 1), 5 * 60 * 60);
    EXPECT_EQ(recordingFramesPerPart(true, 7, 30000, 1001), 12587); // 12587.41 rounded
    EXPECT_EQ(recordingFramesPerPart(true, 0, 25, 1), 60 * 25);    // at least a minute
}

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(RecordingNames, SanitisingGivesAFileSystemSafeName)
{
    const SanitizeCase cases[] = {
        {"ForbiddenCharactersAndTrailingDots", "  Cam 1: Wide?. ", "Cam 1- Wide-"},
        {"OnlySpacesAndDots", " . .. ", "Input"},
        {"Empty", "", "Input"},
        {"Tab", "Cam\t2", "Cam-2"},
        {"EveryForbiddenCharacter", "a\"*/:<>?\\|b", "a---------b"},
        {"DeleteAndControlBytes", std::string("a\x7F\x01z"), "a--z"},
        {"NonAsciiPassesUnchanged", "Kamera 1 (B\xC3\xBChne)", "Kamera 1 (B\xC3\xBChne)"},
    };
    for (const SanitizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeRecordingName(c.input), c.expected);
    }
}

TEST(RecordingNames, TimestampIsTheLocalSecond)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2025-03-07 19:04:05.999 UTC: the fraction never rounds up.
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741374245999));
    EXPECT_EQ(recordingTimestamp(t), "2025-03-07 19.04.05");
}

TEST(RecordingNames, FileStems)
{
    const std::string stamp = "2025-03-07 19.04.05";
    EXPECT_EQ(recordingFileStem("Program", stamp, RecordingFormat::h264, 0), "Program 2025-03-07 19.04.05.mp4");
    EXPECT_EQ(recordingFileStem("Program", stamp, RecordingFormat::h264, 1), "Program 2025-03-07 19.04.05 part1.mp4");
    EXPECT_EQ(recordingFileStem("Program", stamp, RecordingFormat::h265, 12),
              "Program 2025-03-07 19.04.05 part12.mp4");
    EXPECT_EQ(recordingFileStem("Cam 2", stamp, RecordingFormat::proResHQ, -3), "Cam 2 2025-03-07 19.04.05.mov");
    EXPECT_EQ(recordingFileStem("a/b", stamp, RecordingFormat::proResLT, 0), "a-b 2025-03-07 19.04.05.mov");
}

TEST(RecordingNames, ALongNameIsCutAtACharacterBoundarySoThatEveryNameFits)
{
    const std::string stamp = "2025-03-07 19.04.05";
    // Three-byte characters: any cut that is not at a boundary would split one.
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "\xE2\x82\xAC"; // the euro sign
    const std::string stem = recordingFileStem(name, stamp, RecordingFormat::h264, 9999);
    EXPECT_LE(stem.size() + std::string(" (9999)").size(), maxFileNameBytes);
    EXPECT_GT(stem.size(), maxFileNameBytes - 15); // shortened only as far as needed
    EXPECT_EQ(stem.substr(stem.size() - 33), " 2025-03-07 19.04.05 part9999.mp4");
    const std::string kept = stem.substr(0, stem.size() - 33);
    EXPECT_EQ(kept.size() % 3, 0u);
    for (size_t i = 0; i < kept.size(); i += 3)
        EXPECT_EQ(kept.substr(i, 3), "\xE2\x82\xAC") << i;

    // A cut that leaves a trailing space takes it away too.
    const std::string spaced = std::string(300, 'a').replace(219, 1, " ");
    const std::string cut = recordingFileStem(spaced, stamp, RecordingFormat::h264, 0);
    EXPECT_EQ(cut.find("  "), std::string::npos);

    test::TempDir folder;
    std::ofstream(folder / cut) << "the name is accepted";
    EXPECT_TRUE(std::filesystem::exists(folder / cut));
}

TEST(RecordingNames, UniquePathsAvoidFilesAndNamesAlreadyHandedOut)
{
    test::TempDir folder;
    const std::string stem = "Program 2025-03-07 19.04.05.mp4";
    EXPECT_EQ(uniqueRecordingPath(folder.path(), stem, {}), folder / stem);

    touch(folder / stem);
    EXPECT_EQ(uniqueRecordingPath(folder.path(), stem, {}), folder / "Program 2025-03-07 19.04.05 (2).mp4");

    // Two armed inputs of one name: the first path is taken although nothing exists yet.
    const std::string iso = "Cam 2025-03-07 19.04.05.mov";
    const path first = *uniqueRecordingPath(folder.path(), iso, {});
    EXPECT_EQ(uniqueRecordingPath(folder.path(), iso, {first}), folder / "Cam 2025-03-07 19.04.05 (2).mov");
    // Names that differ only in case count as the same.
    EXPECT_EQ(uniqueRecordingPath(folder.path(), "CAM 2025-03-07 19.04.05.mov", {first}),
              folder / "CAM 2025-03-07 19.04.05 (2).mov");

    // Anything at the path takes it: a folder, or a link to nothing.
    std::filesystem::create_directory(folder / "Dir 2025-03-07 19.04.05.mp4");
    EXPECT_EQ(uniqueRecordingPath(folder.path(), "Dir 2025-03-07 19.04.05.mp4", {}),
              folder / "Dir 2025-03-07 19.04.05 (2).mp4");
    std::filesystem::create_symlink(folder / "nowhere", folder / "Link 2025-03-07 19.04.05.mp4");
    EXPECT_TRUE(isRecordingPathTaken(folder / "Link 2025-03-07 19.04.05.mp4", {}));
}

TEST(RecordingNames, WhenEveryNumberedNameIsTakenThereIsNoPathAndAReason)
{
    test::TempDir folder;
    const std::string stem = "Program 2025-03-07 19.04.05.mp4";
    touch(folder / stem);
    for (int n = 2; n <= 9999; ++n)
        touch(folder / ("Program 2025-03-07 19.04.05 (" + std::to_string(n) + ").mp4"));
    std::string error;
    EXPECT_EQ(uniqueRecordingPath(folder.path(), stem, {}, &error), std::nullopt);
    EXPECT_NE(error.find("(9999)"), std::string::npos) << error;

    std::filesystem::remove(folder / "Program 2025-03-07 19.04.05 (9999).mp4");
    EXPECT_EQ(uniqueRecordingPath(folder.path(), stem, {}), folder / "Program 2025-03-07 19.04.05 (9999).mp4");
}

TEST(RecordingNames, PartsContinueFromTheCollisionNumberOfTheFirstFile)
{
    const std::string stem = "Cam 2025-03-07 19.04.05 part1.mp4";
    const struct {
        const char* file;
        int number;
    } cases[] = {
        {"Cam 2025-03-07 19.04.05 part1.mp4", 1},      {"Cam 2025-03-07 19.04.05 part1 (2).mp4", 2},
        {"Cam 2025-03-07 19.04.05 part1 (17).mp4", 17}, {"Cam 2025-03-07 19.04.05 part1 (x).mp4", 1},
        {"Other 2025-03-07 19.04.05 part1 (3).mp4", 1}, {"Cam 2025-03-07 19.04.05 part1 ().mp4", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordingCollisionNumber(path(c.file), stem), c.number) << c.file;

    test::TempDir folder;
    const std::string part2 = "Cam 2025-03-07 19.04.05 part2.mp4";
    EXPECT_EQ(uniqueRecordingPath(folder.path(), part2, {}, nullptr, 2), folder / "Cam 2025-03-07 19.04.05 part2 (2).mp4");
    touch(folder / "Cam 2025-03-07 19.04.05 part2 (2).mp4");
    EXPECT_EQ(uniqueRecordingPath(folder.path(), part2, {}, nullptr, 2), folder / "Cam 2025-03-07 19.04.05 part2 (3).mp4");
    EXPECT_EQ(uniqueRecordingPath(folder.path(), part2, {}, nullptr, 1), folder / part2);
}

} // namespace
} // namespace korvo
