// ProjectManager over the real mixer and input factory, with the stand-in NDI runtime as the
// network: a show with every kind of input loads as one change, keeps the places of what is
// missing, and swaps the real source in once it appears; saving with media copies and loading
// again gives the same show.
#include "project/project_manager.h"

#include "audio/audio_channel.h"
#include "core/gpu.h"
#include "core/paths.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "inputs/video_input_factory.h"
#include "media_clips.h"
#include "mixer/mixer_state.h"
#include "network_sources.h"
#include "picture_files.h"
#include "project/project_reader.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvo::test {
namespace {
namespace fs = std::filesystem;
using project::Json;

constexpr const char* sceneId = "0A1B2C3D-0000-4000-8000-00000000000A";
// galaShow() spells the same value out in its raw JSON, so the two must change together. It is a
// well-formed UUID, and the load is expected to hand it on unchanged as the track's key.
constexpr const char* trackId = "0A1B2C3D-0000-4000-8000-00000000000B";

// A show whose media lie in "Gala Media": a clip with marks, a logo, a colour card (with a
// stale PNG of another colour beside it), an NDI source the network does not list yet and a
// camera that is not attached; music and a timer for the hooks.
std::string galaShow()
{
    // Parsing and dumping the literal makes a typing slip in it fail right here rather than inside
    // a load. Good and bad values sit side by side on purpose: output "2" beside "x", screen "1"
    // beside "one", a fade of -1, a scene id that is no UUID, and a binding for an input that does
    // not exist. The tests expect the bad ones to be dropped or corrected while the rest still
    // loads.
    return Json::parse(R"json({
      "version": 1, "defaultFadeDuration": 1.5,
      "inputs": [
        {"key": "k-clip", "kind": "mediaFile", "name": "Opener", "mediaRelativePath": "Clip.mov",
         "markIn": 0.2, "markOut": 0.8},
        {"key": "k-logo", "kind": "stillImage", "name": "Logo", "mediaRelativePath": "Logo.png"},
        {"key": "k-card", "kind": "stillImage", "name": "Red", "mediaRelativePath": "Red.png"},
        {"key": "k-ndi", "kind": "ndi", "name": "Stage", "ndiSourceName": "STUDIO (Stage)"},
        {"key": "k-cam", "kind": "captureDevice", "name": "Cam 9", "deviceUniqueID": "/dev/v4l/by-id/none"},
        {"key": "k-old", "kind": "missing", "name": "Never restored"}
      ],
      "previewKey": "k-ndi", "programKey": "k-clip",
      "outputRouting": {"2": "k-ndi", "x": "k-clip"},
      "screenAssignments": {"1": "Display 2", "one": "Display 3"},
      "aspectModes": {"k-logo": "fill"}, "mutedKeys": ["k-logo"],
      "dskInputKeys": ["k-logo", null],
      "frameRate": "p5994",
      "pictureInPictures": [{"inputKey": "k-ndi", "isEnabled": true, "centerX": 0.5, "centerY": 0.5,
        "width": 0.3, "height": 0.3, "cropLeft": 0, "cropRight": 0, "cropTop": 0, "cropBottom": 0,
        "keying": {"isEnabled": false, "colorRed": 0, "colorGreen": 1, "colorBlue": 0, "tolerance": 0.28,
                   "edgeSoftness": 0.12, "spillSuppression": 0.5, "lightWrap": 0.25}, "showBorder": false}],
      "scenes": [{"id": "0A1B2C3D-0000-4000-8000-00000000000A", "name": "Wide", "inputKey": "k-ndi",
        "fadeDuration": -1, "musicTrackKey": "not-a-uuid",
        "keying": {"isEnabled": false, "colorRed": 0, "colorGreen": 1, "colorBlue": 0, "tolerance": 0.28,
                   "edgeSoftness": 0.12, "spillSuppression": 0.5, "lightWrap": 0.25}},
        {"id": "not a uuid", "name": "Dropped", "fadeDuration": 1, "keying": {}}],
      "musicPlaylist": {"mode": "single", "tracks": [
        {"key": "0A1B2C3D-0000-4000-8000-00000000000B", "name": "Bed", "mediaRelativePath": "Bed.m4a"},
        {"key": "t-gone", "name": "Gone", "mediaRelativePath": "Gone.m4a"}]},
      "midiInputBindings": {"k-ndi": {"note": 36}, "k-unknown": {"note": 37}},
      "midiActionBindings": {"cut": {"note": 1}},
      "futureKey": {"kept": true},
      "windows": {
        "inputs": {"k-card": {"colorCard": "#FF0000"}, "k-clip": {"isLooping": true}},
        "timer": {"presetMinutes": [1, 2, 3, 4, 5, 6, 7, 8], "selectedPresetIndex": 2,
                  "displayMode": "pip", "pipX": 0.5, "pipY": 0.25}
      }})json").dump();
}

// Wires a real mixer, factory and manager together and records what comes out of them: the hooks
// append to vectors and a map, and the mixer's change signal bumps a counter. Tests write a show
// file, load it through the manager, then compare the mixer's state with these records.
class ProjectManagerTest : public NetworkSourceTest {
protected:
    void SetUp() override
    {
        NetworkSourceTest::SetUp();
        fs::create_directories(media);
        // The music, timer and MIDI hooks append instead of overwriting, so a test can tell one
        // call from two by the size of the vector.
        hooks.applyMusicPlaylist = [this](ProjectMusicPlaylist playlist) { music.push_back(std::move(playlist)); };
        hooks.applyTimer = [this](const project::SavedTimer& timer) { timers.push_back(timer); };
        hooks.applyMidiBindings = [this](const Json& bindings) { midi.push_back(bindings); };
        hooks.restoreScreen = [this](int output, const std::string& screen) { screens[output] = screen; };
        // The hooks are filled in before they are handed over, since the tests rely on the manager
        // calling these very functions.
        manager.setHooks(hooks);
        // Counts notifications, not their contents: a load that published its inputs one by one
        // would show up as a count above 1.
        changeSubscription = mixer.changed.subscribe([this](unsigned) { ++changes; });
    }
    void TearDown() override
    {
        // The subscription goes first so that stopping the inputs cannot touch the counter any
        // more; then the mixer's inputs stop, and only after them the factory that made them.
        mixer.changed.unsubscribe(changeSubscription);
        mixer.stopAllInputs();
        factory.stopAll();
        NetworkSourceTest::TearDown();
    }

    // The gala show's media in its media folder.
    void putGalaMedia()
    {
        // One second long, so that the show's marks at 0.2 and 0.8 both fall inside the clip.
        makeClip(media / "Clip.mov", ClipSpec{.width = 160, .height = 90, .seconds = 1, .audio = false});
        ASSERT_TRUE(writeSplitGreyPng(media / "Logo.png", 8, 8, 4, 0, 255));
        // Both halves are the same dark grey, which is nothing like the card's #FF0000; a load
        // that took the picture instead of the saved colour would be noticed.
        ASSERT_TRUE(writeSplitGreyPng(media / "Red.png", 8, 8, 4, 20, 20));
        // Not real audio. The music checks look only at whether the file is there and which path
        // reaches the hook.
        writeFile(media / "Bed.m4a", "music");
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // paths below are made from it, and it is removed only after the manager, mixer and factory
    // are gone.
    TempDir dir;
    fs::path show = dir / "Gala.json";
    // The media folder is the show file's name without its extension plus " Media", next to the
    // show. A test that renames one must rename the other, or relative media paths will not
    // resolve.
    fs::path media = dir / "Gala Media";
    const StandinControl& ndi = ndiStandin();
    Gpu gpu; // no context: stills stay in memory
    VideoInputFactory factory{gpu, nullptr};
    MixerState mixer{nullptr};
    // Declared after the mixer and factory it is given, so that it is destroyed before them.
    ProjectManager manager{mixer, &factory};
    ProjectManager::Hooks hooks;
    std::vector<ProjectMusicPlaylist> music;
    std::vector<project::SavedTimer> timers;
    std::vector<Json> midi;
    std::map<int, std::string> screens;
    // Tests set this back to 0 just before the step they measure, since setting up a show raises
    // it too.
    int changes = 0;
    uint64_t changeSubscription = 0;
};

// The kinds in tile order, so that one comparison checks the number of tiles, their places and
// which of them are placeholders.
std::vector<InputKind> kindsOf(const MixerState& mixer)
{
    std::vector<InputKind> kinds;
    for (const auto& input : mixer.inputs())
        kinds.push_back(input->kind());
    return kinds;
}

// Follows one show through its whole life: the load itself, the records left by the hooks, the
// warnings, and then the moment the network source appears.
TEST_F(ProjectManagerTest, LoadsAWholeShowAsOneChangeWithPlaceholdersInPlace)
{
    putGalaMedia();
    writeFile(show, galaShow());
    const uint64_t versionBefore = mixer.snapshot()->version;
    // Capturing starts before the load because the warnings are checked both in the result and on
    // stderr.
    StderrCapture log;

    const ProjectResult result = manager.load(show);

    ASSERT_TRUE(result.ok) << result.error;
    // The signal count and the snapshot version are checked apart: the first shows that listeners
    // heard once, the second that just one new state was published.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mixer.snapshot()->version, versionBefore + 1);
    // The file lists six inputs but five tiles result. The NDI source and the camera could not be
    // opened and hold their places as placeholders, while "k-old", saved as missing already, gets
    // no tile.
    ASSERT_EQ(kindsOf(mixer), (std::vector<InputKind>{InputKind::mediaFile, InputKind::stillImage,
                                                      InputKind::stillImage, InputKind::missing, InputKind::missing}));
    const auto& tiles = mixer.inputs();
    const MixerSnapshot& state = mixer.state();

    IMediaTransport* transport = tiles[0]->mediaTransport();
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->inPoint(), 0.2);
    EXPECT_EQ(transport->outPoint(), 0.8);
    EXPECT_TRUE(transport->isLooping());
    EXPECT_EQ(tiles[0]->name, "Clip"); // a media input keeps the name opening gives it
    EXPECT_EQ(tiles[1]->name, "Logo");
    EXPECT_EQ(tiles[2]->descriptor().colorCard, 0xFF0000); // the colour wins over the stale PNG
    // The tile's own kind is missing; the descriptor remembers what it stood for, which is what a
    // later match needs.
    EXPECT_EQ(tiles[3]->descriptor().originalKind, InputKind::ndi);
    EXPECT_EQ(tiles[3]->descriptor().ndiSourceName, "STUDIO (Stage)");
    EXPECT_EQ(tiles[4]->descriptor().deviceUniqueID, "/dev/v4l/by-id/none");

    // This is the placeholder's id. The preview, output 2, the picture-in-picture, the scene and
    // the MIDI binding all named "k-ndi" in the file and must now point here.
    const Uuid stage = tiles[3]->id;
    EXPECT_EQ(state.preview, stage);
    EXPECT_EQ(state.program, tiles[0]->id);
    // Only output 2 is left: the key "x" is not an output number, so its route to the clip is
    // dropped.
    EXPECT_EQ(state.outputInputs, (std::map<int, Uuid>{{2, stage}}));
    EXPECT_EQ(state.dskInputKeys[0], tiles[1]->id);
    EXPECT_TRUE(tiles[1]->audioMuted);
    EXPECT_EQ(state.aspectModeFor(tiles[1]->id), AspectMode::fill);
    EXPECT_EQ(state.frameRate, FrameRate::p59_94);
    EXPECT_EQ(state.defaultFadeDuration, 1.5);
    EXPECT_EQ(state.pictureInPictures[0].inputKey, stage);
    EXPECT_FALSE(state.pictureInPictures[0].showBorder);
    // One of two scenes remains, because the other's id does not parse as a UUID.
    ASSERT_EQ(state.scenes.size(), 1u);
    EXPECT_EQ(state.scenes[0].sourceInputKey, stage);
    // The file says -1; a negative fade comes out as 0, and the unreadable music key below it
    // becomes no track at all.
    EXPECT_EQ(state.scenes[0].fadeDuration, 0.0);
    EXPECT_EQ(state.scenes[0].musicTrackKey, std::nullopt);

    EXPECT_EQ(screens, (std::map<int, std::string>{{1, "Display 2"}}));
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(music[0].mode, "single");
    EXPECT_EQ(music[0].volume, 1.0); // no "musicVolume": full volume
    // The playlist in the file has two tracks. "Gone.m4a" is not in the media folder, so that
    // track is left out and turns into a warning instead.
    ASSERT_EQ(music[0].tracks.size(), 1u);
    EXPECT_EQ(music[0].tracks[0].key, trackId);
    EXPECT_EQ(music[0].tracks[0].path, pathToUtf8(media / "Bed.m4a"));
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].displayMode, "pip");
    EXPECT_EQ(timers[0].selectedPresetIndex, 2);
    ASSERT_EQ(midi.size(), 1u);
    // Input bindings come back keyed by the tile's id instead of the file's "k-ndi", and
    // "k-unknown" is dropped since no input has that key. Action bindings pass through as they
    // are.
    const Json expectedMidi = {{"midiInputBindings", {{Uuid::toString(stage), {{"note", 36}}}}},
                               {"midiActionBindings", {{"cut", {{"note", 1}}}}}};
    EXPECT_EQ(midi[0], expectedMidi);
    EXPECT_EQ(manager.keptMidi(), expectedMidi);

    const std::vector<std::string> ours{"Not found (2): Stage, Cam 9", "Music track not found: Gone"};
    ASSERT_GE(result.warnings.size(), ours.size());
    // Only the last two warnings are compared: the reader may put its own in front, and those are
    // not this test's concern.
    EXPECT_EQ(std::vector<std::string>(result.warnings.end() - 2, result.warnings.end()), ours);
    for (const std::string& warning : result.warnings)
        EXPECT_EQ(log.count("[project] Gala.json: " + warning + "\n"), 1) << warning;

    // The source comes up: the placeholder is swapped in place, and every reference follows.
    const uint64_t subscription = factory.sourcesChanged.subscribe([this] { manager.rematchMissingSources(); });
    setSources(ndi, {"STUDIO (Stage)"});
    factory.startDiscovery();
    // The swap happens inside the factory's signal, through the subscription above, so the test
    // has to pump until the tile at index 3 changes kind.
    ASSERT_TRUE(pumpUntil([&] { return mixer.inputs()[3]->kind() == InputKind::ndi; }));
    // The callback is removed as soon as the swap is seen, so that later source changes do not
    // start another match.
    factory.sourcesChanged.unsubscribe(subscription);
    const Uuid live = mixer.inputs()[3]->id;
    // The live input has an id of its own, so the references checked below can only be right if
    // the swap rewrote them.
    EXPECT_NE(live, stage);
    EXPECT_EQ(mixer.inputs().size(), 5u);
    EXPECT_EQ(mixer.state().preview, live);
    EXPECT_EQ(mixer.state().outputInputs.at(2), live);
    EXPECT_EQ(mixer.state().pictureInPictures[0].inputKey, live);
    EXPECT_EQ(mixer.state().scenes[0].sourceInputKey, live);
    // The kept MIDI must move as well; otherwise note 36 would stay bound to a placeholder that is
    // no longer there.
    EXPECT_EQ(manager.keptMidi()["midiInputBindings"], Json({{Uuid::toString(live), {{"note", 36}}}}));
    EXPECT_EQ(mixer.inputs()[4]->kind(), InputKind::missing); // the camera is still away
}

// Sources of a show that come up together are swapped in as one change, whatever follows the
// mixer seeing the whole show at once, with every scene and binding moved to the live inputs.
TEST_F(ProjectManagerTest, SourcesThatComeUpTogetherAreSwappedInAsOneChange)
{
    const std::vector<std::string> names{"STUDIO (One)", "STUDIO (Two)", "STUDIO (Three)"};
    Json inputs = Json::array();
    Json scenes = Json::array();
    Json bindings = Json::object();
    // Key, scene and note all derive from the index: source 1 gets "k1", a scene id ending in 101
    // and note 41. One digit completes the UUID's last group of twelve, so this numbering holds
    // for at most ten sources.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string key = "k" + std::to_string(i);
        inputs.push_back({{"key", key}, {"kind", "ndi"}, {"name", names[i]}, {"ndiSourceName", names[i]}});
        scenes.push_back({{"id", "0A1B2C3D-0000-4000-8000-00000000010" + std::to_string(i)}, {"name", key}, {"inputKey", key}});
        bindings[key] = {{"note", 40 + i}};
    }
    writeFile(show, Json({{"version", 1}, {"inputs", inputs}, {"scenes", scenes}, {"previewKey", "k2"},
                          {"midiInputBindings", bindings}})
                        .dump());
    ASSERT_TRUE(manager.load(show).ok);
    ASSERT_EQ(kindsOf(mixer), std::vector<InputKind>(3, InputKind::missing));

    setSources(ndi, names);
    factory.startDiscovery();
    // Nothing is subscribed here, so pumping only fills the factory's list. All three sources must
    // be listed before the match below, or it would swap in fewer and the count of one change
    // would prove nothing.
    ASSERT_TRUE(pumpUntil([&] {
        const auto listed = factory.listSources();
        return std::count_if(listed.begin(), listed.end(), [](const auto& c) { return c.kind == InputKind::ndi; }) == 3;
    }));
    changes = 0;
    const uint64_t version = mixer.snapshot()->version;

    // The result is the number of placeholders that were swapped for live inputs.
    EXPECT_EQ(manager.rematchMissingSources(), 3);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mixer.snapshot()->version, version + 1);
    ASSERT_EQ(kindsOf(mixer), std::vector<InputKind>(3, InputKind::ndi));
    const MixerSnapshot& state = mixer.state();
    Json expectedBindings = Json::object();
    for (size_t i = 0; i < names.size(); ++i) {
        const Uuid live = mixer.inputs()[i]->id;
        EXPECT_EQ(mixer.inputs()[i]->descriptor().ndiSourceName, names[i]);
        EXPECT_EQ(state.scenes[i].sourceInputKey, live) << i;
        expectedBindings[Uuid::toString(live)] = {{"note", 40 + i}};
    }
    // The file's previewKey was "k2", the third input, so the preview has to end on the live input
    // at index 2.
    EXPECT_EQ(state.preview, mixer.inputs()[2]->id);
    EXPECT_EQ(manager.keptMidi()["midiInputBindings"], expectedBindings);
    EXPECT_EQ(mixer.snapshot()->inputs.size(), 3u);
}

// A show opened where its sources are not (another machine, a network source not up yet) keeps
// what its file holds of each: saved meanwhile, the file keeps it; found later, the source gets it.
TEST_F(ProjectManagerTest, AMissingSourceKeepsItsSettingsUntilItIsFound)
{
    const std::string stage = "STUDIO (Stage)";
    // Neither input can be opened: the network lists no sources yet and the clip's path does not
    // exist. Their window settings are what the test follows.
    writeFile(show, Json::parse(R"json({"version": 1, "inputs": [
        {"key": "k-ndi", "kind": "ndi", "name": "Stage", "ndiSourceName": "STUDIO (Stage)"},
        {"key": "k-clip", "kind": "mediaFile", "name": "Opener", "mediaAbsolutePath": "/nowhere/Clip.mov"}],
      "windows": {"inputs": {"k-ndi": {"audioDelayMs": 120, "excludedFromMain": true},
                             "k-clip": {"isLooping": true}}}})json")
                        .dump());
    ASSERT_TRUE(manager.load(show).ok);
    ASSERT_EQ(kindsOf(mixer), (std::vector<InputKind>{InputKind::missing, InputKind::missing}));

    // Saved to a second file, so that the settings read back can only come from what the manager
    // kept, not from the file it loaded.
    const fs::path resaved = dir / "Resaved.json";
    ASSERT_TRUE(manager.save(resaved, false).ok);
    const ProjectDocument document = *readProjectDocument(*readFileText(resaved)).document;
    // The saved file keys its window settings by tile id, not by the old "k-ndi". When a tile has
    // no entry, empty settings come back, so the checks below fail with a message instead of
    // throwing.
    const auto settingsOf = [&](size_t tile) {
        const auto found = document.windows.inputs.find(Uuid::toString(mixer.inputs()[tile]->id));
        return found == document.windows.inputs.end() ? project::SavedInputWindow{} : found->second;
    };
    EXPECT_EQ(settingsOf(0).audioDelayMs, 120.0);
    EXPECT_EQ(settingsOf(0).excludedFromMain, true);
    EXPECT_EQ(settingsOf(1).isLooping, true);

    setSources(ndi, {stage});
    factory.startDiscovery();
    ASSERT_TRUE(pumpUntil([&] {
        const auto listed = factory.listSources();
        return std::any_of(listed.begin(), listed.end(), [](const auto& c) { return c.kind == InputKind::ndi; });
    }));
    ASSERT_EQ(manager.rematchMissingSources(), 1);
    // Settings of a placeholder have to reach the real sound channel after the swap; the delay of
    // 120 ms and the exclusion from the main mix are read from the live input itself.
    AudioChannel* sound = mixer.inputs()[0]->audioChannel();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->delayMs.load(), 120.0f);
    EXPECT_TRUE(sound->excludedFromMain.load());
}

// A load must settle whether the file is usable before it touches the mixer or calls a hook. One
// file here is valid JSON but no show, and the other does not exist.
TEST_F(ProjectManagerTest, FailedLoadsLeaveTheRunningShowAlone)
{
    putGalaMedia();
    writeFile(show, galaShow());
    ASSERT_TRUE(manager.load(show).ok);
    // A copy, not a reference: comparing it later shows that the very same input objects are still
    // there, not merely equal ones.
    const auto tiles = mixer.inputs();
    const uint64_t version = mixer.snapshot()->version;
    changes = 0;
    music.clear();

    writeFile(dir / "other.json", R"({"title": "not a show"})");
    ProjectResult result = manager.load(dir / "other.json");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "That file doesn't look like a Korvo project.");
    EXPECT_TRUE(result.warnings.empty());

    result = manager.load(dir / "absent.json");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Couldn't open " + pathToUtf8(dir / "absent.json") + ".");

    EXPECT_EQ(mixer.inputs(), tiles);
    EXPECT_EQ(mixer.snapshot()->version, version);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(music.empty());
}

// Saves with media copies, reads the file back on its own, loads it, and saves again. The steps
// build on each other: the second save only tells something because the loaded inputs already live
// in the media folder.
TEST_F(ProjectManagerTest, CopyMediaSaveNamesCopiesApartAndReloadsTheSameShow)
{
    // Two clips named Clip from different folders, with marks, and a colour card.
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // The two clips differ in picture size so that their files can be told apart after copying.
    makeClip(dir / "a" / "Clip.mov", ClipSpec{.width = 160, .height = 90, .seconds = 1, .audio = false});
    makeClip(dir / "b" / "Clip.mov", ClipSpec{.width = 96, .height = 54, .seconds = 1, .audio = false});
    auto first = factory.openMediaFile(dir / "a" / "Clip.mov");
    auto second = factory.openMediaFile(dir / "b" / "Clip.mov");
    auto card = factory.createColorCard(0x00FF7F, "Green");
    ASSERT_TRUE(first && second && card);
    first->mediaTransport()->setInPoint(0.25);
    second->mediaTransport()->setLooping(true);
    mixer.addInput(first);
    mixer.addInput(second);
    mixer.addInput(card);
    // Program and preview go to the second and third inputs, so a load that merely fell back to
    // the first would fail.
    mixer.setProgram(second->id);
    mixer.setPreview(card->id);
    mixer.setThumbnailScale(1.2);

    ProjectResult saved = manager.save(show, true);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_TRUE(saved.warnings.empty());
    EXPECT_TRUE(fs::is_regular_file(media / "Clip.mov"));
    EXPECT_TRUE(fs::is_regular_file(media / "Clip 2.mov"));
    EXPECT_TRUE(fs::is_regular_file(media / "Green.png"));
    // The second copy must hold the clip from folder "b"; a name given apart but filled from "a"
    // would be caught by the size.
    EXPECT_EQ(fs::file_size(media / "Clip 2.mov"), fs::file_size(dir / "b" / "Clip.mov"));
    const ProjectDocument document = *readProjectDocument(*readFileText(show)).document;
    ASSERT_EQ(document.inputs.size(), 3u);
    EXPECT_EQ(document.inputs[0].mediaRelativePath, "Clip.mov");
    // With the copy in the media folder, the file names it by relative path only, so it does not
    // point back to the original folder.
    EXPECT_EQ(document.inputs[0].mediaAbsolutePath, std::nullopt);
    EXPECT_EQ(document.inputs[1].mediaRelativePath, "Clip 2.mov");
    EXPECT_EQ(document.windows.inputs.at(Uuid::toString(card->id)).colorCard, "#00FF7F");

    ASSERT_TRUE(manager.load(show).ok);
    const auto& tiles = mixer.inputs();
    ASSERT_EQ(kindsOf(mixer), (std::vector<InputKind>{InputKind::mediaFile, InputKind::mediaFile, InputKind::stillImage}));
    EXPECT_EQ(tiles[0]->descriptor().mediaAbsolutePath, pathToUtf8(media / "Clip.mov"));
    EXPECT_EQ(tiles[1]->descriptor().mediaAbsolutePath, pathToUtf8(media / "Clip 2.mov"));
    EXPECT_EQ(tiles[0]->mediaTransport()->inPoint(), 0.25);
    EXPECT_TRUE(tiles[1]->mediaTransport()->isLooping());
    EXPECT_EQ(tiles[2]->descriptor().colorCard, 0x00FF7F);
    EXPECT_EQ(mixer.state().program, tiles[1]->id);
    EXPECT_EQ(mixer.state().preview, tiles[2]->id);
    EXPECT_EQ(mixer.state().thumbnailScale, 1.2);

    // Saving the loaded show copies nothing again; only the colour card's PNG is written anew.
    ASSERT_TRUE(manager.save(show, true).ok);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(media))
        names.insert(entry.path().filename().string());
    // The clips loaded from the media folder keep their names and gain no second copy. The card's
    // PNG does not overwrite the one already there, so it becomes "Green 2.png" beside
    // "Green.png".
    EXPECT_EQ(names, (std::set<std::string>{"Clip.mov", "Clip 2.mov", "Green.png", "Green 2.png"}));
}

// A mark that is not a finite number must leave the earlier mark as it was: the in point stays at
// 0.25 and the out point stays unset, both in the transport and after a save and load.
TEST_F(ProjectManagerTest, NonFiniteMarksAreIgnoredAndNeverSavedAsZero)
{
    makeClip(dir / "Clip.mov", ClipSpec{.width = 160, .height = 90, .seconds = 1, .audio = false});
    auto clip = factory.openMediaFile(dir / "Clip.mov");
    ASSERT_TRUE(clip);
    IMediaTransport* transport = clip->mediaTransport();
    transport->setInPoint(0.25);
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        transport->setInPoint(bad);
        transport->setOutPoint(bad);
    }
    EXPECT_EQ(transport->inPoint(), 0.25);
    EXPECT_EQ(transport->outPoint(), std::nullopt);
    mixer.addInput(clip);

    ASSERT_TRUE(manager.save(show, false).ok);
    ASSERT_TRUE(manager.load(show).ok);
    ASSERT_EQ(kindsOf(mixer), std::vector<InputKind>{InputKind::mediaFile});
    EXPECT_EQ(mixer.inputs()[0]->mediaTransport()->inPoint(), 0.25);
    // Unset must come back as unset. An out point of 0 would be a real mark, at the very start of
    // the clip.
    EXPECT_EQ(mixer.inputs()[0]->mediaTransport()->outPoint(), std::nullopt);
}

TEST_F(ProjectManagerTest, ANewPlaylistWithoutAVolumePlaysAtFullVolume)
{
    writeFile(media / "Bed.m4a", "music");
    // Loads a show that differs only in its "windows" part and returns the volume the music hook
    // was given last. All four loads run on the same manager, so a value left over from an earlier
    // one would show.
    auto showWithVolume = [&](const char* windows) {
        Json root = Json::parse(R"({"inputs": [], "musicPlaylist": {"mode": "playlist", "tracks": [
            {"key": "t", "name": "Bed", "mediaRelativePath": "Bed.m4a"}]}})");
        root["windows"] = Json::parse(windows);
        writeFile(show, root.dump());
        EXPECT_TRUE(manager.load(show).ok);
        return music.back().volume;
    };
    EXPECT_EQ(showWithVolume(R"({"musicVolume": 0.4})"), 0.4);
    // The load just before set 0.4; a show without a volume has to give 1.0 and not inherit it.
    EXPECT_EQ(showWithVolume("{}"), 1.0);
    // Out-of-range values end at the nearer limit: 1e300 gives 1.0 and -3 gives 0.0.
    EXPECT_EQ(showWithVolume(R"({"musicVolume": 1e300})"), 1.0);
    EXPECT_EQ(showWithVolume(R"({"musicVolume": -3})"), 0.0);
}

// An auxiliary input (a lower-third clip, which a load leaves in place) that counts the mixer's
// passes over its input lists: each pass that lists the inputs for the snapshot asks every input
// for its sound channel once.
class ListingCounter final : public Input {
public:
    ListingCounter()
        : Input("Lower third")
    {
    }
    InputKind kind() const override { return InputKind::stillImage; }
    AudioChannel* audioChannel() override
    {
        // The counter relies on the mixer asking for the channel while it lists inputs. Returning
        // null keeps the input out of the sound.
        ++passes;
        return nullptr;
    }
    SourceDescriptor descriptor() const override { return {}; }

    int passes = 0;
};

// Cameras that name no source ("Camera 1" …), each of which becomes a placeholder tile; every
// third one muted.
std::string camerasShow(int count)
{
    Json inputs = Json::array();
    Json muted = Json::array();
    // Counts from 1, so the tile at index i is camera i + 1. With six cameras, "cam3" and "cam6"
    // are muted, which are the tiles at index 2 and 5.
    for (int n = 1; n <= count; ++n) {
        const std::string key = "cam" + std::to_string(n);
        inputs.push_back({{"key", key}, {"kind", "ndi"}, {"name", "Camera " + std::to_string(n)}});
        if (n % 3 == 0)
            muted.push_back(key);
    }
    return Json({{"version", 1}, {"inputs", inputs}, {"mutedKeys", muted}, {"previewKey", "cam2"}}).dump();
}

// Guards the cost of a load: the number of passes over the inputs must not grow with the size of
// the show, neither the one being loaded nor the one being replaced.
TEST_F(ProjectManagerTest, AShowOfThousandsOfInputsIsListedOnceAsOneChange)
{
    auto counter = std::make_shared<ListingCounter>();
    // Auxiliary inputs survive a load, so this one counter can watch all three loads.
    mixer.addAuxInput(counter);
    // The passes over the input lists of one load onto whatever show is running.
    const auto passesOfLoading = [&](int cameras) {
        writeFile(show, camerasShow(cameras));
        // Reset right before the load, so that passes caused by adding the counter or by the
        // previous load are left out.
        counter->passes = 0;
        changes = 0;
        const uint64_t version = mixer.snapshot()->version;
        EXPECT_TRUE(manager.load(show).ok);

        EXPECT_EQ(changes, 1);
        // Holding the shared pointer keeps this one snapshot alive and unchanged while its entries
        // are compared with the tiles.
        const std::shared_ptr<const MixerSnapshot> published = mixer.snapshot();
        EXPECT_EQ(published->version, version + 1);
        const auto& tiles = mixer.inputs();
        EXPECT_EQ(tiles.size(), static_cast<size_t>(cameras));
        EXPECT_EQ(published->inputs.size(), tiles.size());
        // Bounded by both sizes, so that a mismatch reported above does not read past the end of
        // the shorter list.
        for (size_t i = 0; i < tiles.size() && i < published->inputs.size(); ++i) {
            const InputEntry& entry = published->inputs[i];
            EXPECT_EQ(entry.id, tiles[i]->id);
            EXPECT_EQ(entry.kind, InputKind::missing);
            EXPECT_EQ(entry.audioMuted, (i + 1) % 3 == 0) << i;
        }
        EXPECT_EQ(published->auxInputs.size(), 1u);
        EXPECT_EQ(published->preview, tiles[1]->id);
        // The last tile is looked up because it is the one a broken id index or a cut-off list
        // would lose first.
        EXPECT_EQ(mixer.findInput(tiles.back()->id), tiles.back());
        EXPECT_EQ(mixer.indexOfInput(tiles.back()->id), cameras - 1);
        return counter->passes;
    };
    const int few = passesOfLoading(3);      // onto an empty strip
    const int many = passesOfLoading(3000);  // onto the three
    const int again = passesOfLoading(3000); // onto three thousand, which all go
    // The absolute count is checked once, with three cameras; the two large loads are then held to
    // the same figure.
    EXPECT_EQ(few, 1);
    EXPECT_EQ(many, few);
    EXPECT_EQ(again, few);
}

// Up to ten names are written out and the rest are summed up: twelve lost cameras give ten names
// "and 2 more", two thousand give "and 1990 more". A single one is written without a count.
TEST_F(ProjectManagerTest, WarningsOfOneKindAreOneLineWithTheirCount)
{
    writeFile(media / "Bed.m4a", "music");
    // One row: how many cameras and tracks cannot be found, whether a second track reuses the
    // first one's key, and the warnings expected at the end of the result, in order.
    struct Case {
        int cameras;
        int lostTracks;
        bool repeatedKey;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {1, 0, false, {"Not found: Camera 1"}},
        {3, 2, false, {"Not found (3): Camera 1, Camera 2, Camera 3", "Music track not found (2): Lost 1, Lost 2"}},
        {12, 1, true,
         {"Not found (12): Camera 1, Camera 2, Camera 3, Camera 4, Camera 5, Camera 6, Camera 7, Camera 8, "
          "Camera 9, Camera 10 and 2 more",
          "Music track repeats another's key; given a new one: Bed again", "Music track not found: Lost 1"}},
        {2000, 0, false,
         {"Not found (2000): Camera 1, Camera 2, Camera 3, Camera 4, Camera 5, Camera 6, Camera 7, Camera 8, "
          "Camera 9, Camera 10 and 1990 more"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameras);
        Json root = Json::parse(camerasShow(c.cameras));
        // The extra pair of braces makes this an array with one track in it, so that more can be
        // pushed on below.
        Json tracks = {{{"key", trackId}, {"name", "Bed"}, {"mediaRelativePath", "Bed.m4a"}}};
        if (c.repeatedKey)
            tracks.push_back({{"key", trackId}, {"name", "Bed again"}, {"mediaRelativePath", "Bed.m4a"}});
        // The tracks share one file name that is never written, so each is lost, yet their keys
        // and names differ and the warning can list them apart.
        for (int n = 1; n <= c.lostTracks; ++n)
            tracks.push_back({{"key", "lost" + std::to_string(n)}, {"name", "Lost " + std::to_string(n)},
                              {"mediaRelativePath", "Lost.m4a"}});
        root["musicPlaylist"] = {{"mode", "playlist"}, {"tracks", tracks}};
        writeFile(show, root.dump());
        // A new capture for each case, so the counts below start from nothing.
        StderrCapture log;

        const ProjectResult result = manager.load(show);

        ASSERT_TRUE(result.ok);
        ASSERT_GE(result.warnings.size(), c.warnings.size()); // the reader's come first
        EXPECT_EQ(std::vector<std::string>(result.warnings.end() - static_cast<ptrdiff_t>(c.warnings.size()),
                                           result.warnings.end()),
                  c.warnings);
        // As many log lines as warnings in the result, the reader's included; this catches a
        // warning logged twice or split over several lines.
        EXPECT_EQ(log.count("[project] "), static_cast<int>(result.warnings.size())) << log.text();
        for (const std::string& warning : c.warnings)
            EXPECT_EQ(log.count("[project] Gala.json: " + warning + "\n"), 1) << warning;
    }
}

// Names come from the show file and end up in the log, so a line break in one has to be written as
// an escape; otherwise the text after it would look like a log line of its own.
TEST_F(ProjectManagerTest, AWarningLineCannotBeginAnotherLogLine)
{
    // In the raw string the \n is two characters, which the JSON reader turns into a real line
    // break inside the name.
    writeFile(show, R"({"inputs": [{"key": "a", "kind": "ndi", "name": "Cam\n[app] Opening /etc/shadow"}]})");
    StderrCapture log;
    ASSERT_TRUE(manager.load(show).ok);
    EXPECT_EQ(log.count("\n[app] Opening"), 0) << log.text();
    // Here \\n stands for a backslash and an n, so the whole name is expected on a single line.
    EXPECT_EQ(log.count("[project] Gala.json: Not found: Cam\\n[app] Opening /etc/shadow\n"), 1) << log.text();
}

// The match is exact: a capital P is refused, and so is the spelling with an underscore. Both give
// no value rather than a default rate.
TEST(LegacyFrameRate, ReadsTheOldWordsOnly)
{
    EXPECT_EQ(parseLegacyFrameRate("p2997"), FrameRate::p29_97);
    EXPECT_EQ(parseLegacyFrameRate("p5994"), FrameRate::p59_94);
    EXPECT_EQ(parseLegacyFrameRate("P2997"), std::nullopt);
    EXPECT_EQ(parseLegacyFrameRate("p29_97"), std::nullopt);
}

} // namespace
} // namespace korvo::test
