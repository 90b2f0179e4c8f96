// The music bed's list, selection, mode and volume, without a sound device: the engine is absent,
// so nothing is heard and nothing has to be.

#include "core/ui_thread.h"
#include "show/music_playlist.h"
#include "support/ffmpeg_command.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::test {
namespace {

class MusicTracksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
        bed.changed.subscribe([this] { ++changes; });
    }
    void TearDown() override { UiThread::shutdown(); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& track : bed.tracks())
            out.push_back(track.displayName);
        return out;
    }

    StderrCapture logs;
    MusicPlaylist bed{nullptr, nullptr};
    int changes = 0;
};

TEST_F(MusicTracksTest, AddingNamesTracksByTheirFileAndSelectsTheFirst)
{
    EXPECT_EQ(bed.addTrack(""), std::nullopt);
    const auto a = bed.addTrack("/music/Opening Theme.mp3");
    bed.addTrack("/music/b.tar.gz");
    bed.addTrack("/music/..");
    bed.appendTrack({Uuid::generate(), "/music/c.wav", "Named"});
    bed.appendTrack({Uuid::generate(), "/music/d.wav", ""});
    EXPECT_EQ(names(), (std::vector<std::string>{"Opening Theme", "b.tar", "..", "Named", "d"}));
    EXPECT_EQ(bed.selection(), a);
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(bed.trackName(1), "Opening Theme");
    EXPECT_EQ(bed.trackName(5), "d");
    EXPECT_EQ(bed.trackName(0), "");
    EXPECT_EQ(bed.trackName(6), "");
    EXPECT_EQ(MusicPlaylist::trackNameFromPath("/x/\xff\xfe.mp3"), "\xEF\xBF\xBD\xEF\xBF\xBD")
        << "invalid bytes never reach a show file";
}

TEST_F(MusicTracksTest, MovingTakesOutAndInsertsWithinTheList)
{
    for (const char* name : {"a", "b", "c"})
        bed.addTrack(std::string("/m/") + name + ".wav");
    struct Case {
        int from, to;
        std::vector<std::string> after;
    };
    for (const Case& c : {Case{0, 99, {"b", "c", "a"}}, Case{2, 0, {"a", "b", "c"}}, Case{1, 1, {"a", "b", "c"}},
                          Case{-1, 0, {"a", "b", "c"}}, Case{3, 0, {"a", "b", "c"}}, Case{0, 1, {"b", "a", "c"}}}) {
        bed.moveTrack(c.from, c.to);
        EXPECT_EQ(names(), c.after) << c.from << " -> " << c.to;
    }
}

TEST_F(MusicTracksTest, RemovingTheSelectionSelectsTheFirstRemaining)
{
    const auto a = *bed.addTrack("/m/a.wav");
    const auto b = *bed.addTrack("/m/b.wav");
    bed.select(b);
    bed.removeTrack(b);
    EXPECT_EQ(bed.selection(), a);
    bed.removeTrack(Uuid::generate());
    EXPECT_EQ(bed.tracks().size(), 1u);
    bed.removeTrack(a);
    EXPECT_EQ(bed.selection(), std::nullopt);
}

TEST_F(MusicTracksTest, SelectModeAndVolumeChangeOnlyWhatDiffers)
{
    const auto a = *bed.addTrack("/m/a.wav");
    changes = 0;
    bed.select(a);
    bed.select(Uuid::generate());
    bed.setMode(0);
    bed.setVolume(1.0f);
    bed.setVolume(1.5f);
    bed.setVolume(std::nanf(""));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(bed.volume(), 1.0f);
    bed.setVolume(-2.0f);
    EXPECT_EQ(bed.volume(), 0.0f);
    bed.setMode(1);
    bed.select(std::nullopt);
    EXPECT_EQ(changes, 3);
}

TEST_F(MusicTracksTest, ModeWords)
{
    EXPECT_EQ(MusicPlaylist::parseMode("playlist"), 0);
    EXPECT_EQ(MusicPlaylist::parseMode("single"), 1);
    EXPECT_EQ(MusicPlaylist::parseMode("Single"), std::nullopt);
    EXPECT_STREQ(MusicPlaylist::modeName(1), "single");
    EXPECT_STREQ(MusicPlaylist::modeName(0), "playlist");
    EXPECT_STREQ(MusicPlaylist::modeName(5), "playlist");
}

TEST_F(MusicTracksTest, RestoreReplacesTheListAndStops)
{
    TempDir dir;
    std::string error;
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", (dir / "bed.wav").string()}, &error))
        << error;
    const auto playing = *bed.addTrack(dir / "bed.wav");
    ASSERT_TRUE(bed.playIndex(1));
    ASSERT_TRUE(bed.playing());
    EXPECT_EQ(bed.current(), playing);
    EXPECT_NEAR(bed.duration(), 5.0, 0.05);

    const Uuid kept = Uuid::generate();
    bed.restore(1, {{Uuid::generate(), "/m/x.wav", ""}, {kept, "/m/y.wav", "Why"}}, kept);
    EXPECT_FALSE(bed.playing());
    EXPECT_EQ(bed.current(), std::nullopt);
    EXPECT_EQ(bed.duration(), 0);
    EXPECT_EQ(bed.mode(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"x", "Why"}));
    EXPECT_EQ(bed.selection(), kept);
    bed.restore(0, {{Uuid::generate(), "/m/z.wav", ""}}, Uuid::generate());
    EXPECT_EQ(bed.selection(), bed.tracks().front().id) << "an unknown selection falls back to the first";
    bed.restore(0, {}, std::nullopt);
    EXPECT_EQ(bed.selection(), std::nullopt);
}

TEST_F(MusicTracksTest, RemovingThePlayingTrackUnloadsIt)
{
    TempDir dir;
    std::string error;
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", (dir / "bed.wav").string()}, &error))
        << error;
    const auto other = *bed.addTrack("/m/other.wav");
    const auto track = *bed.addTrack(dir / "bed.wav");
    bed.play(track);
    ASSERT_TRUE(bed.playing());
    EXPECT_EQ(bed.selection(), track);
    bed.removeTrack(track);
    EXPECT_FALSE(bed.playing());
    EXPECT_EQ(bed.current(), std::nullopt);
    EXPECT_EQ(bed.selection(), other);
    // Nothing was loaded, so there is nothing to pause; start() in single mode plays the selection,
    // which is missing: logged, nothing plays.
    bed.setMode(1);
    bed.start();
    EXPECT_FALSE(bed.playing());
    EXPECT_EQ(logs.count("Can't play 'other'"), 1);
}

} // namespace
} // namespace korvo::test
