// Scenes: the list, recall with its fade, keying, DSK list, PIP layout and music track, recording
// the current output and the active-scene marker.

#include "mixer_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvo {
namespace {

class Scenes : public test::MixerTest {
protected:
    void SetUp() override
    {
        MixerTest::SetUp();
        addTiles(camera, other, still);
        peer.setProgram(camera->id);
        masks.clear();
    }

    // A scene taking `source` to Program with `fade` seconds.
    Uuid sceneOf(const std::shared_ptr<Input>& source, double fade)
    {
        const Uuid id = mixer.addScene("Look");
        mixer.editScene(id, [&](MixerScene& scene) {
            scene.sourceInputKey = source->id;
            scene.fadeDuration = fade;
        });
        masks.clear();
        return id;
    }

    std::shared_ptr<test::FakeInput> camera = test::makeCamera("Camera");
    std::shared_ptr<test::FakeInput> other = test::makeCamera("Other");
    std::shared_ptr<test::FakeInput> still = test::makeSilentStill("Still");
};

TEST_F(Scenes, NewScenesAreNamedByTheFirstFreeNumberFromTheCount)
{
    const Uuid first = mixer.addScene();
    EXPECT_EQ(mixer.findScene(first)->name, "Scene 1");
    const MixerScene* made = mixer.findScene(first);
    EXPECT_FALSE(made->sourceInputKey);
    EXPECT_EQ(made->fadeDuration, 0.5);
    EXPECT_FALSE(made->pictureInPictures || made->dskInputKeys || made->musicTrackKey);
    EXPECT_EQ(made->keying, ChromaKeyConfig{});

    mixer.editScene(first, [](MixerScene& s) { s.name = "Scene 3"; });
    mixer.addScene("Scene 1");
    const Uuid third = mixer.addScene();
    EXPECT_EQ(mixer.findScene(third)->name, "Scene 4") << "tries 3, which is taken";
    const Uuid unnamed = mixer.addScene("");
    EXPECT_EQ(mixer.findScene(unnamed)->name, "");
    EXPECT_EQ(mixer.state().scenes.size(), 4u);
    EXPECT_EQ(mixer.state().scenes.back().id, unnamed) << "appended in button order";
}

TEST_F(Scenes, EditingKeepsTheIdAndAFadeThatIsFiniteAndNotNegative)
{
    const Uuid id = mixer.addScene();
    struct Case {
        const char* name;
        double requested;
        double kept;
    };
    const Case cases[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0.5},
        {"infinite", std::numeric_limits<double>::infinity(), 0.5},
        {"negative", -2, 0},
        {"zero", 0, 0},
        {"plain", 1.5, 1.5},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(mixer.editScene(id, [&](MixerScene& s) {
            s.fadeDuration = c.requested;
            s.id = Uuid::generate();
        }));
        ASSERT_TRUE(mixer.findScene(id)) << c.name;
        EXPECT_EQ(mixer.findScene(id)->fadeDuration, c.kept) << c.name;
    }
    bool called = false;
    masks.clear();
    EXPECT_FALSE(mixer.editScene(Uuid::generate(), [&](MixerScene&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(masks.empty());
}

TEST_F(Scenes, RemovingTheActiveSceneClearsItAfterItsListenersSawIt)
{
    const Uuid id = sceneOf(other, 0);
    mixer.editScene(id, [](MixerScene& s) { s.keying.isEnabled = true; });
    mixer.recallScene(id);
    ASSERT_EQ(mixer.state().activeScene, id);
    bool foundByListener = false;
    mixer.sceneRemoved.subscribe([&](Uuid removed) { foundByListener = mixer.findScene(removed) != nullptr; });
    masks.clear();
    mixer.removeScene(id);
    EXPECT_TRUE(foundByListener);
    EXPECT_FALSE(mixer.findScene(id));
    EXPECT_FALSE(mixer.state().activeScene);
    EXPECT_FALSE(mixer.state().sceneKeying);
    EXPECT_EQ(masks, std::vector<unsigned>{MixerChange::Scenes});
    mixer.removeScene(id);
    EXPECT_EQ(masks.size(), 1u) << "an unknown id publishes nothing";
}

TEST_F(Scenes, SetScenesReplacesTheListAndLeavesTheActiveScene)
{
    const Uuid id = sceneOf(other, 0);
    mixer.recallScene(id);
    masks.clear();
    mixer.setScenes({});
    EXPECT_TRUE(mixer.state().scenes.empty());
    EXPECT_EQ(mixer.state().activeScene, id);
    EXPECT_EQ(masks, std::vector<unsigned>{MixerChange::Scenes});
}

TEST_F(Scenes, ASceneWithoutAPlayableSourceRecallsNothing)
{
    const Uuid empty = mixer.addScene();
    const Uuid removed = sceneOf(other, 0);
    mixer.removeInput(other->id);
    EXPECT_FALSE(mixer.findScene(removed)->sourceInputKey) << "removal empties the source";
    masks.clear();
    const uint64_t before = version();
    mixer.recallScene(empty);
    mixer.recallScene(removed);
    mixer.recallScene(Uuid::generate());
    EXPECT_EQ(version(), before);
    EXPECT_TRUE(masks.empty());
    EXPECT_EQ(mixer.state().program, camera->id);
}

TEST_F(Scenes, AZeroFadeCutsAndMarksTheSceneActiveWithItsKeying)
{
    const Uuid id = sceneOf(other, 0);
    ChromaKeyConfig keying;
    keying.isEnabled = true;
    keying.tolerance = 0.4;
    mixer.editScene(id, [&](MixerScene& s) { s.keying = keying; });
    masks.clear();

    mixer.recallScene(id);
    EXPECT_EQ(mixer.state().program, other->id);
    EXPECT_FALSE(mixer.state().fadeStart) << "a cut";
    EXPECT_EQ(mixer.state().activeScene, id);
    EXPECT_EQ(mixer.state().sceneKeying, keying);
    ASSERT_EQ(masks.size(), 1u) << "one publication for the whole recall";
    EXPECT_TRUE(masks[0] & MixerChange::Scenes);
    EXPECT_TRUE(masks[0] & MixerChange::Buses);

    mixer.editScene(id, [](MixerScene& s) { s.keying.isEnabled = false; });
    mixer.recallScene(id);
    EXPECT_FALSE(mixer.state().sceneKeying) << "a keying that is off is not applied";
}

// The fade and the PIP layout run over the scene's time together; PIP 3 to 5 stay as they are.
TEST_F(Scenes, AFadedRecallAnimatesItsPipLayoutOverTheSameTime)
{
    PipSlots before = mixer.state().pictureInPictures;
    before[2].inputKey = still->id;
    before[2].isEnabled = true;
    peer.setPips(before);

    PictureInPictureConfig first;
    first.inputKey = still->id;
    first.isEnabled = true;
    first.centerX = 0.25;
    PictureInPictureConfig second;
    second.inputKey = camera->id;
    second.isEnabled = true;
    const Uuid id = sceneOf(other, 1.5);
    mixer.editScene(id, [&](MixerScene& s) { s.pictureInPictures = std::vector{first, second}; });

    mixer.recallScene(id);
    const MixerSnapshot& s = mixer.state();
    EXPECT_EQ(s.program, other->id);
    EXPECT_EQ(s.fadeDuration, 1.5);
    EXPECT_EQ(s.fadeSource, camera->id);
    ASSERT_TRUE(s.fadeStart && s.pipTransitionStart);
    EXPECT_EQ(*s.pipTransitionStart, *s.fadeStart);
    EXPECT_EQ(s.pipTransitionDuration, 1.5);
    ASSERT_TRUE(s.pipTransitionFrom);
    EXPECT_TRUE(pipConfigsEqual(*s.pipTransitionFrom, before));
    EXPECT_EQ(s.pictureInPictures[0], first);
    EXPECT_EQ(s.pictureInPictures[1], second);
    for (size_t slot = 2; slot < 5; ++slot)
        EXPECT_EQ(s.pictureInPictures[slot], before[slot]) << "PIP " << slot + 1;

    clock.pass(1.5);
    EXPECT_FALSE(mixer.state().fadeStart);
    EXPECT_FALSE(mixer.state().pipTransitionStart);
    EXPECT_EQ(mixer.state().activeScene, id);
}

TEST_F(Scenes, ACutRecallAssignsItsPipLayoutAtOnce)
{
    PictureInPictureConfig first;
    first.inputKey = still->id;
    first.isEnabled = true;
    const Uuid id = sceneOf(other, 0);
    mixer.editScene(id, [&](MixerScene& s) { s.pictureInPictures = std::vector(6, first); });
    mixer.recallScene(id);
    EXPECT_FALSE(mixer.state().pipTransitionStart);
    for (const auto& slot : mixer.state().pictureInPictures)
        EXPECT_EQ(slot, first) << "at most five entries are taken";
}

TEST_F(Scenes, TheDskListSetsBothKeysAndItsAbsenceLeavesThem)
{
    struct Case {
        const char* name;
        std::optional<std::vector<std::optional<Uuid>>> list;
        std::array<std::optional<Uuid>, 2> keys;
    };
    const Uuid gone = Uuid::generate();
    const Case cases[] = {
        {"stillAndEmpty", std::vector<std::optional<Uuid>>{still->id, std::nullopt}, {still->id, std::nullopt}},
        {"oneEntry", std::vector<std::optional<Uuid>>{other->id}, {other->id, std::nullopt}},
        {"unknownId", std::vector<std::optional<Uuid>>{gone, still->id}, {std::nullopt, still->id}},
        {"emptyList", std::vector<std::optional<Uuid>>{}, {std::nullopt, std::nullopt}},
        {"noList", std::nullopt, {camera->id, camera->id}},
    };
    for (const Case& c : cases) {
        mixer.setDsks(camera->id, camera->id);
        const Uuid id = sceneOf(other, 0);
        mixer.editScene(id, [&](MixerScene& s) { s.dskInputKeys = c.list; });
        mixer.recallScene(id);
        EXPECT_EQ(mixer.state().dskInputKeys, c.keys) << c.name;
        EXPECT_EQ(mixer.state().activeScene, id) << c.name;
    }
}

TEST_F(Scenes, TheMusicTrackIsHandedToTheHookAfterTheTake)
{
    std::vector<Uuid> played;
    std::optional<Uuid> programWhenPlayed;
    mixer.hooks.playMusicTrack = [&](const Uuid& track) {
        played.push_back(track);
        programWhenPlayed = mixer.state().program;
    };
    const Uuid track = Uuid::generate();
    const Uuid withTrack = sceneOf(other, 0);
    mixer.editScene(withTrack, [&](MixerScene& s) { s.musicTrackKey = track; });
    const Uuid withoutTrack = sceneOf(still, 0);

    mixer.recallScene(withTrack);
    mixer.recallScene(withoutTrack);
    EXPECT_EQ(played, std::vector<Uuid>{track});
    EXPECT_EQ(programWhenPlayed, other->id);

    mixer.hooks.playMusicTrack = nullptr;
    mixer.recallScene(withTrack); // an empty hook is not called
    EXPECT_EQ(mixer.state().program, other->id);
}

TEST_F(Scenes, TheActiveSceneLastsUntilTheNextTake)
{
    struct Case {
        const char* name;
        std::function<void()> take;
    };
    const Case cases[] = {
        {"cut", [&] { mixer.cut(); }},
        {"fade", [&] { mixer.fade(); }},
        {"directTake", [&] { mixer.takeDirect(still->id); }},
        {"tBar", [&] { mixer.setTBar(0.3); }},
        {"anotherScene", [&] { mixer.recallScene(sceneOf(still, 0)); }},
    };
    for (const Case& c : cases) {
        mixer.setTBar(0);
        clock.pass(5);
        peer.setProgram(camera->id);
        mixer.setPreview(still->id);
        const Uuid id = sceneOf(other, 0);
        mixer.recallScene(id);
        ASSERT_EQ(mixer.state().activeScene, id) << c.name;
        mixer.toggleDsk(1, camera->id);
        mixer.setOutputBus(1, OutputBus::preview);
        EXPECT_EQ(mixer.state().activeScene, id) << c.name << ": other changes keep it";
        c.take();
        EXPECT_NE(mixer.state().activeScene, id) << c.name;
    }
}

// A fade to a stopped clip prerolls first; the scene is applied only at the commit, and a recall
// refused while a preroll is pending applies nothing.
TEST_F(Scenes, ASceneOfAClipIsAppliedWhenItsPrerollCommits)
{
    auto clip = test::makeFakeClip("Clip");
    addTiles(clip);
    clip->transport->prerolled = false;
    const Uuid id = sceneOf(clip, 1.0);
    mixer.editScene(id, [&](MixerScene& s) { s.dskInputKeys = std::vector<std::optional<Uuid>>{still->id}; });
    const Uuid refused = sceneOf(other, 0);

    mixer.recallScene(id);
    mixer.recallScene(refused);
    EXPECT_EQ(mixer.state().program, camera->id);
    EXPECT_FALSE(mixer.state().activeScene);
    EXPECT_FALSE(mixer.state().dskInputKeys[0]);

    clip->transport->prerolled = true;
    clock.pass(test::kPrerollPoll);
    EXPECT_EQ(mixer.state().program, clip->id);
    EXPECT_EQ(mixer.state().activeScene, id);
    EXPECT_EQ(mixer.state().dskInputKeys[0], still->id);
}

TEST_F(Scenes, RecordingTheCurrentOutputStoresProgramPipsKeysAndTrack)
{
    const Uuid track = Uuid::generate();
    mixer.hooks.currentMusicTrack = [&] { return std::optional<Uuid>(track); };
    mixer.setDsks(std::nullopt, still->id);
    mixer.showInPip(other->id, 2, 0.0);
    const Uuid id = mixer.addScene("Kept");
    ChromaKeyConfig keying;
    keying.isEnabled = true;
    mixer.editScene(id, [&](MixerScene& s) {
        s.fadeDuration = 2.5;
        s.keying = keying;
    });

    mixer.recordCurrentOutput(id);
    const MixerScene& scene = *mixer.findScene(id);
    EXPECT_EQ(scene.name, "Kept");
    EXPECT_EQ(scene.fadeDuration, 2.5);
    EXPECT_EQ(scene.keying, keying);
    EXPECT_EQ(scene.sourceInputKey, camera->id);
    ASSERT_TRUE(scene.pictureInPictures);
    ASSERT_EQ(scene.pictureInPictures->size(), 5u);
    EXPECT_EQ((*scene.pictureInPictures)[1], mixer.state().pictureInPictures[1]);
    EXPECT_EQ(scene.dskInputKeys, (std::vector<std::optional<Uuid>>{std::nullopt, still->id}));
    EXPECT_EQ(scene.musicTrackKey, track);

    peer.setProgram(std::nullopt);
    mixer.hooks.currentMusicTrack = nullptr;
    mixer.recordCurrentOutput(id);
    EXPECT_FALSE(mixer.findScene(id)->sourceInputKey);
    EXPECT_FALSE(mixer.findScene(id)->musicTrackKey);
}

TEST_F(Scenes, ClearingTheActiveScenePublishesWithItsCallersBatch)
{
    const Uuid id = sceneOf(other, 0);
    mixer.recallScene(id);
    masks.clear();
    {
        MixerState::BatchScope batch(&mixer);
        mixer.clearActiveScene();
        EXPECT_TRUE(masks.empty());
    }
    EXPECT_FALSE(mixer.state().activeScene);
    EXPECT_EQ(masks, std::vector<unsigned>{MixerChange::Scenes});
    {
        MixerState::BatchScope batch(&mixer);
        mixer.clearActiveScene();
    }
    EXPECT_EQ(masks.size(), 1u) << "nothing to clear publishes nothing";
}

} // namespace
} // namespace korvo
