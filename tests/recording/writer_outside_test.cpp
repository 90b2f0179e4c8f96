// What a writer leaves when the world stops it: a process killed in the middle of a fragmented
// MP4, and a disk that fills up.

#include "media_probe.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvo {
namespace {

TEST(KilledWriter, AFragmentedMp4PlaysWhatItHolds)
{
    test::TempDir folder;
    const auto path = folder / "killed.mp4";
    test::ChildProcess child({KORVO_WRITER_CHILD, "forever", path.string()}, {.outputFile = folder / "child.txt"});
    // 150 frames queued: the encoder has put out several one-second fragments by then.
    ASSERT_TRUE(child.waitForOutput("wrote 150\n", std::chrono::minutes(1))) << child.output();
    child.signal(SIGKILL);
    ASSERT_EQ(child.waitForExit(std::chrono::seconds(10)), std::nullopt);
    ASSERT_EQ(child.endedBySignal(), SIGKILL);

    const test::DecodedClip decoded = test::decodeClip(path, true);
    const std::vector<int64_t>& numbers = decoded.frameNumbers;
    ASSERT_GE(numbers.size(), 60u) << "fewer than two fragments";
    for (size_t n = 0; n < numbers.size(); ++n)
        ASSERT_EQ(numbers[n], static_cast<int64_t>(n));
    // The sound of those frames, give or take what the muxer had interleaved into the next
    // fragment.
    EXPECT_NEAR(static_cast<double>(decoded.sound.size() / 2), static_cast<double>(numbers.size() * 1600), 4800);
}

class FullDisk : public testing::TestWithParam<const char*> {};

TEST_P(FullDisk, TheErrorSaysTheDiskIsFull)
{
    test::TempDir folder;
    const auto disk = folder / "disk";
    std::filesystem::create_directory(disk);
    test::ChildProcess child({KORVO_WRITER_CHILD, "fill", GetParam(), disk.string()},
                             {.outputFile = folder / "child.txt"});
    const std::optional<int> exitCode = child.waitForExit(std::chrono::minutes(1));
    const std::string output = child.output();
    if (exitCode == 77)
        GTEST_SKIP() << "this machine mounts no tmpfs for the test: " << output;
    ASSERT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
    EXPECT_NE(output.find("disk full: 1"), std::string::npos) << output;
    if (std::string(GetParam()) != "h264")
        return; // a MOV file's index is written at its end
    // The fragments written before the disk filled play, in order.
    const test::DecodedClip kept = test::decodeClip(folder / "kept.mp4", false);
    EXPECT_GE(kept.frameNumbers.size(), 30u);
    for (size_t n = 0; n < kept.frameNumbers.size(); ++n)
        ASSERT_EQ(kept.frameNumbers[n], static_cast<int64_t>(n));
}

// The top-level boxes of an MP4 file, as (type, size); the last one is cut short when the file
// ends inside it.
std::vector<std::pair<std::string, uint64_t>> topLevelBoxes(const std::filesystem::path& path, bool& endsWhole)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::string, uint64_t>> boxes;
    uint64_t at = 0;
    const auto byteAt = [&](uint64_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])); };
    while (at + 8 <= bytes.size()) {
        uint64_t size = byteAt(at) << 24 | byteAt(at + 1) << 16 | byteAt(at + 2) << 8 | byteAt(at + 3);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = size << 8 | byteAt(at + 8 + static_cast<uint64_t>(i));
        }
        if (size < 8)
            break;
        boxes.emplace_back(bytes.substr(at + 4, 4), size);
        at += size;
    }
    endsWhole = at == bytes.size();
    return boxes;
}

class SizeLimit : public testing::TestWithParam<int> {};

// Wherever the drive's last byte falls (in a fragment's index, its pictures or the trailer), the
// file ends with whole boxes and plays every picture it holds, in order.
TEST_P(SizeLimit, TheFileEndsWithItsLastWholeFragment)
{
    test::TempDir folder;
    const auto path = folder / "cut.mp4";
    test::ChildProcess child({KORVO_WRITER_CHILD, "limit", std::to_string(GetParam()), path.string()},
                             {.outputFile = folder / "child.txt"});
    ASSERT_EQ(child.waitForExit(std::chrono::minutes(1)), 0) << child.output();
    EXPECT_NE(child.output().find("File too large"), std::string::npos) << child.output();
    EXPECT_NE(child.output().find("file too large: 1"), std::string::npos) << child.output();
    bool endsWhole = false;
    const auto boxes = topLevelBoxes(path, endsWhole);
    EXPECT_TRUE(endsWhole) << boxes.size() << " boxes, the last " << (boxes.empty() ? "" : boxes.back().first);
    ASSERT_GE(boxes.size(), 4u);
    EXPECT_EQ(boxes.back().first, "mdat");
    const test::DecodedClip kept = test::decodeClip(path, false);
    ASSERT_GE(kept.frameNumbers.size(), 30u);
    for (size_t n = 0; n < kept.frameNumbers.size(); ++n)
        ASSERT_EQ(kept.frameNumbers[n], static_cast<int64_t>(n));
}

// Odd sizes, so that the cut lands anywhere in a fragment.
INSTANTIATE_TEST_SUITE_P(Writers, SizeLimit, testing::Values(400'003, 700'001, 1'100'017));

INSTANTIATE_TEST_SUITE_P(Writers, FullDisk, testing::Values("h264", "proResHQ"),
                         [](const auto& caseInfo) { return std::string(caseInfo.param); });

} // namespace
} // namespace korvo
