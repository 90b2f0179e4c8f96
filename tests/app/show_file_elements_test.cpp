// The music bed and the countdown clock in a show file, through the core's project manager and
// the hooks it installs: everything an operator set on either comes back when the show is opened
// again, in a fresh core whose bed and clock held other settings.

#include "app/app_core.h"

#include "core/paths.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "show/countdown_timer.h"
#include "show/music_playlist.h"

#include "core_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

namespace korvo {
namespace {

// What an operator sets on the bed and the clock, as the show should keep it.
struct ElementState {
    int musicMode = 0;
    // Id text, display name, file name.
    std::vector<std::tuple<std::string, std::string, std::string>> tracks;
    float volume = 1.0f;
    std::array<int, CountdownTimer::kPresetCount> presets{};
    int armedPreset = 0;
    int displayMode = 0;
    double pipX = 0;
    double pipY = 0;
    bool operator==(const ElementState&) const = default;
};

void PrintTo(const ElementState& state, std::ostream* out)
{
    *out << "mode " << state.musicMode << ", volume " << state.volume << ", tracks";
    for (const auto& [id, name, file] : state.tracks)
        *out << " [" << id << " '" << name << "' " << file << "]";
    *out << ", presets";
    for (const int minutes : state.presets)
        *out << ' ' << minutes;
    *out << ", armed " << state.armedPreset << ", display " << state.displayMode << ", at " << state.pipX << ','
         << state.pipY;
}

ElementState elementsOf(const AppCore& core)
{
    ElementState state;
    const MusicPlaylist& music = *core.musicPlaylist();
    state.musicMode = music.mode();
    for (const MusicPlaylist::Track& track : music.tracks())
        state.tracks.emplace_back(Uuid::toString(track.id), track.displayName, pathToUtf8(track.path.filename()));
    state.volume = music.volume();
    const CountdownTimer& timer = *core.countdownTimer();
    state.presets = timer.presets();
    state.armedPreset = timer.armedPreset();
    state.displayMode = timer.displayMode();
    state.pipX = timer.pipX();
    state.pipY = timer.pipY();
    return state;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::string error;
    ASSERT_TRUE(writeFileAtomic(path, bytes, &error)) << error;
}

struct RoundTrip {
    const char* name;
    bool copyMedia;
    float volume; // full volume is left out of the file and must still come back
};

void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

class ShowFileElements : public ::testing::TestWithParam<RoundTrip> {
protected:
    AppCore::Options options() const
    {
        return {.inMemoryPreferences = true, .audioDevices = false, .unloadNetworkRuntimes = false};
    }

    test::UiThreadForTest uiThread;
    test::TempDir dir;
};

TEST_P(ShowFileElements, SaveAndOpenAgainKeepEverySettingOfTheBedAndTheClock)
{
    const RoundTrip& trip = GetParam();
    std::filesystem::create_directories(dir / "Music");
    writeBytes(dir / "Music" / "Opening.wav", "opening bytes");
    writeBytes(dir / "Music" / "Walk in \u266a.mp3", "walk-in bytes");
    writeBytes(dir / "Music" / "Close.flac", "closing bytes");
    const std::filesystem::path show = dir / "Gala.json";

    ElementState saved;
    std::vector<std::filesystem::path> savedPaths;
    Uuid sceneTrack;
    {
        AppCore core(&test::sharedGpu(), options());
        ASSERT_TRUE(core.start(nullptr, nullptr));
        MusicPlaylist& music = *core.musicPlaylist();
        music.addTrack(dir / "Music" / "Opening.wav");
        music.appendTrack({Uuid::generate(), dir / "Music" / "Walk in \u266a.mp3", "Walk-in theme"});
        music.addTrack(dir / "Music" / "Close.flac");
        music.moveTrack(2, 0);
        music.setMode(1);
        music.setVolume(trip.volume);
        sceneTrack = music.tracks()[2].id;
        CountdownTimer& timer = *core.countdownTimer();
        timer.setPresets({3, 7, 12, 25, 40, 55, 90, 120});
        timer.selectPreset(5);
        timer.setDisplayMode(1);
        timer.setPipPosition(0.25, 0.7);
        MixerScene scene;
        scene.name = "Walk-in";
        scene.musicTrackKey = sceneTrack;
        core.mixer()->setScenes({scene});

        saved = elementsOf(core);
        for (const MusicPlaylist::Track& track : music.tracks())
            savedPaths.push_back(track.path);
        const ProjectResult result = core.projects()->save(show, trip.copyMedia);
        ASSERT_TRUE(result.ok) << result.error;
        core.shutdown();
    }
    ASSERT_EQ(saved.tracks.size(), 3u);
    EXPECT_EQ(std::get<1>(saved.tracks[0]), "Close");
    EXPECT_EQ(std::get<1>(saved.tracks[2]), "Walk-in theme");

    AppCore core(&test::sharedGpu(), options());
    ASSERT_TRUE(core.start(nullptr, nullptr));
    MusicPlaylist& music = *core.musicPlaylist();
    CountdownTimer& timer = *core.countdownTimer();
    // Settings of a show open before, which the file replaces.
    music.addTrack(dir / "Music" / "Opening.wav");
    music.setVolume(0.3f);
    timer.setPresets({1, 2, 3, 4, 5, 6, 7, 8});
    timer.selectPreset(1);
    timer.setPipPosition(0.5, 0.5);

    const ProjectResult result = core.projects()->load(show);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();

    ElementState expected = saved;
    if (trip.copyMedia) {
        // The copies are named after the tracks' display names, in the show's media folder.
        std::get<2>(expected.tracks[2]) = "Walk-in theme.mp3";
    }
    EXPECT_EQ(elementsOf(core), expected);
    EXPECT_FALSE(music.playing());
    EXPECT_EQ(music.current(), std::nullopt);
    ASSERT_EQ(music.tracks().size(), savedPaths.size());
    for (size_t i = 0; i < savedPaths.size(); ++i) {
        const std::filesystem::path& path = music.tracks()[i].path;
        EXPECT_TRUE(path.is_absolute()) << path;
        if (trip.copyMedia) {
            EXPECT_EQ(path.parent_path(), dir / "Gala Media");
            EXPECT_EQ(readFileText(path), readFileText(savedPaths[i])) << path;
        } else {
            EXPECT_EQ(path, savedPaths[i]);
        }
    }
    ASSERT_EQ(core.mixer()->state().scenes.size(), 1u);
    EXPECT_EQ(core.mixer()->state().scenes[0].musicTrackKey, sceneTrack) << "the scene still names its track";
    core.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Shows, ShowFileElements,
                         ::testing::Values(RoundTrip{"TracksWhereTheyAre", false, 0.6f},
                                           RoundTrip{"TracksCopiedAtFullVolume", true, 1.0f}),
                         [](const ::testing::TestParamInfo<RoundTrip>& row) { return row.param.name; });

// Two tracks of one key: the bed would find the first by that id whenever the second is asked
// for ("play track 2", the playlist's advance).
TEST(ShowFileMusicKeys, ARepeatedTrackKeyIsReplacedByANewOneWithAWarning)
{
    test::UiThreadForTest uiThread;
    test::TempDir dir;
    writeBytes(dir / "One.wav", "one");
    writeBytes(dir / "Two.wav", "two");
    const std::string key = "0A1B2C3D-0000-4000-8000-00000000000B";
    const project::Json root = {
        {"inputs", project::Json::array()},
        {"musicPlaylist",
         {{"mode", "playlist"},
          {"tracks",
           {{{"key", key}, {"name", "One"}, {"mediaAbsolutePath", pathToUtf8(dir / "One.wav")}},
            {{"key", "0a1b2c3d-0000-4000-8000-00000000000b"}, {"name", "Two"},
             {"mediaAbsolutePath", pathToUtf8(dir / "Two.wav")}}}}}}};
    writeBytes(dir / "Show.json", root.dump());

    AppCore core(&test::sharedGpu(), {.inMemoryPreferences = true, .audioDevices = false, .unloadNetworkRuntimes = false});
    ASSERT_TRUE(core.start(nullptr, nullptr));
    const ProjectResult result = core.projects()->load(dir / "Show.json");
    ASSERT_TRUE(result.ok) << result.error;
    const std::vector<MusicPlaylist::Track>& tracks = core.musicPlaylist()->tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(Uuid::toString(tracks[0].id), key);
    EXPECT_NE(tracks[1].id, tracks[0].id);
    EXPECT_EQ(tracks[1].path, dir / "Two.wav");
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings.back(), "Music track repeats another's key; given a new one: Two");

    ASSERT_TRUE(core.projects()->save(dir / "Saved.json", false).ok);
    const project::Json saved = project::Json::parse(readFileText(dir / "Saved.json").value_or("{}"));
    const project::Json& savedTracks = saved.at("musicPlaylist").at("tracks");
    ASSERT_EQ(savedTracks.size(), 2u);
    EXPECT_EQ(savedTracks[1].at("key"), Uuid::toString(tracks[1].id));
    core.shutdown();
}

} // namespace
} // namespace korvo
