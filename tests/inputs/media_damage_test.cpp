// Files that break off or carry damaged data partway: damage inside is decoded through; a file
// cut short stops where it breaks off with a reason the operator sees and its last good picture;
// nothing hangs or crashes.

#include "core/ui_thread.h"
#include "inputs/media/media_file_input.h"
#include "inputs/media/media_player.h"
#include "media_clips.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <functional>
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

// The pictures FFmpeg's own decoder gets out of the file.
int picturesFfmpegDecodes(const test::TempDir& folder, const std::filesystem::path& path)
{
    const auto sums = folder / "frames.txt";
    std::string error;
    EXPECT_TRUE(test::runFfmpeg({"-i", path.string(), "-map", "0:v", "-f", "framemd5", sums.string()}, &error))
        << error;
    std::ifstream in(sums);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += !line.empty() && line[0] != '#';
    return count;
}

class MediaDamageRig {
public:
    explicit MediaDamageRig(const std::filesystem::path& path)
    {
        std::string error;
        input = MediaFileInput::open(path, &error);
        EXPECT_TRUE(input) << error;
        if (!input)
            return;
        input->ended.subscribe([this] { ++ends; });
        input->changed.subscribe([this] { ++changes; });
    }
    bool pump(const std::function<bool()>& condition)
    {
        return test::pollUntil([&] {
            UiThread::runPending();
            return condition();
        });
    }
    int shown() const
    {
        const auto frame = input->latestFrame();
        return frame ? test::frameNumber(*frame) : -1;
    }

    std::shared_ptr<MediaFileInput> input;
    int ends = 0;
    int changes = 0;
};

TEST_P(DamagedFile, PlaysWhatCanBeDecodedAndStopsOnlyWhereTheFileBreaksOff)
{
    test::TempDir folder;
    const auto path = damagedClip(folder, GetParam());
    MediaDamageRig rig(path);
    ASSERT_TRUE(rig.input);
    ASSERT_TRUE(rig.pump([&] { return rig.input->isPrerolled(); }));
    rig.input->play();
    ASSERT_TRUE(rig.pump([&] { return rig.ends == 1; }));
    EXPECT_FALSE(rig.input->isPlaying());
    const std::string reason = rig.input->player().error();

    if (!GetParam().cut) {
        // Damage inside the file is decoded through: the clip plays to its last picture.
        EXPECT_EQ(reason, "");
        EXPECT_GT(rig.input->position(), 3.9);
        EXPECT_EQ(rig.shown(), 99);
        // And loops on through it.
        rig.input->setLooping(true);
        rig.input->play();
        ASSERT_TRUE(rig.pump([&] { return rig.input->position() > 0.5 && rig.input->position() < 2.0; }));
        EXPECT_EQ(rig.ends, 1);
        return;
    }

    // A file cut short stops where it breaks off with a reason, showing every picture that could
    // be decoded up to there.
    EXPECT_FALSE(reason.empty());
    EXPECT_GT(rig.changes, 0);
    EXPECT_LT(rig.input->position(), 3.0);
    EXPECT_EQ(rig.shown(), picturesFfmpegDecodes(folder, path) - 1);

    // Playing again starts over and stops at the break again; looping does not run into the
    // damage again and again.
    rig.input->setLooping(true);
    rig.input->play();
    ASSERT_TRUE(rig.pump([&] { return rig.ends == 2; }));
    EXPECT_EQ(rig.input->player().error(), reason);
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
