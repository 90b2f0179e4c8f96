// Files that break off or carry damaged data partway: playback stops there by itself with a
// reason the operator sees, the last good picture stays, and nothing hangs or crashes.

#include "core/ui_thread.h"
#include "inputs/media/media_file_input.h"
#include "inputs/media/media_player.h"
#include "media_clips.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <random>

namespace korvo {
namespace {

struct DamageCase {
    std::string name;
    std::string extension;
    std::vector<std::string> muxing; // ffmpeg options for the container
    bool cut;                        // cut in half; otherwise 20 kB of garbage in the middle

    friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }
};

class DamagedFile : public testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override { UiThread::attach(); }
    void TearDown() override { UiThread::shutdown(); }
};

std::filesystem::path damagedClip(const test::TempDir& folder, const DamageCase& c)
{
    test::ClipSpec spec;
    const auto clean = test::makeClip(folder / "clean.mp4", spec);
    const auto remuxed = folder / ("remuxed." + c.extension);
    std::vector<std::string> arguments = {"-i", clean.string(), "-c", "copy"};
    arguments.insert(arguments.end(), c.muxing.begin(), c.muxing.end());
    arguments.push_back(remuxed.string());
    std::string error;
    EXPECT_TRUE(test::runFfmpeg(arguments, &error)) << error;

    std::ifstream in(remuxed, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (c.cut) {
        bytes.resize(bytes.size() / 2);
    } else {
        std::mt19937 random(1);
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20000 && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(random());
    }
    const auto damaged = folder / ("damaged." + c.extension);
    std::ofstream(damaged, std::ios::binary) << bytes;
    return damaged;
}

TEST_P(DamagedFile, StopsWithAReasonAndKeepsTheLastGoodPicture)
{
    test::TempDir folder;
    const auto path = damagedClip(folder, GetParam());
    std::string error;
    auto input = MediaFileInput::open(path, &error);
    ASSERT_TRUE(input) << error;
    int ends = 0;
    int changes = 0;
    input->ended.subscribe([&] { ++ends; });
    input->changed.subscribe([&] { ++changes; });
    const auto pump = [&](auto condition) {
        return test::pollUntil([&] {
            UiThread::runPending();
            return condition();
        });
    };
    ASSERT_TRUE(pump([&] { return input->isPrerolled(); }));
    input->play();
    ASSERT_TRUE(pump([&] { return ends == 1; }));
    EXPECT_FALSE(input->isPlaying());
    const std::string reason = input->player().error();
    EXPECT_FALSE(reason.empty());
    EXPECT_GT(changes, 0);
    // The 4 s clip broke about halfway; the picture from before the break is still shown.
    EXPECT_LT(input->position(), 3.0);
    const auto frame = input->latestFrame();
    ASSERT_TRUE(frame);
    const int shown = test::frameNumber(*frame);
    EXPECT_GT(shown, 10);
    EXPECT_LE(shown, static_cast<int>(input->position() * 25) + 1);

    // Playing again starts over and stops at the break again; looping does not run into the
    // damage again and again.
    input->setLooping(true);
    input->play();
    ASSERT_TRUE(pump([&] { return ends == 2; }));
    EXPECT_EQ(input->player().error(), reason);
}

INSTANTIATE_TEST_SUITE_P(
    MediaDamage, DamagedFile,
    testing::Values(DamageCase{"CutMp4", "mp4", {"-movflags", "+faststart"}, true},
                    DamageCase{"CutMatroska", "mkv", {}, true},
                    DamageCase{"GarbageInMp4", "mp4", {"-movflags", "+faststart"}, false},
                    DamageCase{"GarbageInMatroska", "mkv", {}, false},
                    DamageCase{"GarbageInTransportStream", "ts", {}, false}),
    [](const testing::TestParamInfo<DamageCase>& param) { return param.param.name; });

} // namespace
} // namespace korvo

namespace korvo {
namespace {

TEST(MediaDamage, AStreamLeftAloneThatRunsLongerIsNoDamage)
{
    // Two seconds of pictures and four of sound, played without the sound.
    test::TempDir folder;
    const auto clip = folder / "long sound.mp4";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", test::numberedPictures(320, 180, 25, 2), "-f", "lavfi", "-i",
                                 test::tone(1000, 48000, 4), "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                 clip.string()},
                                &error))
        << error;
    auto player = MediaPlayer::open(clip, {.decodeAudio = false}, &error);
    ASSERT_TRUE(player) << error;
    std::atomic<int> ends{0};
    player->onEnded = [&](uint64_t) { ++ends; };
    player->start();
    player->seek(1.5);
    player->play();
    ASSERT_TRUE(test::pollUntil([&] { return ends.load() == 1; }));
    EXPECT_EQ(player->error(), "");
    EXPECT_EQ(test::frameNumber(*player->latestFrame()), 49);
}

} // namespace
} // namespace korvo
