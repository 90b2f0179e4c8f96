#include "mixer_fixture.h"

#include "inputs/still_image_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace korvo {
namespace {

using test::MixerTest;

std::vector<Uuid> idsOf(const std::vector<InputEntry>& entries)
{
    std::vector<Uuid> ids;
    for (const auto& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<Input>>& inputs)
{
    std::vector<std::string> names;
    for (const auto& input : inputs)
        names.push_back(input->name);
    return names;
}

TEST_F(MixerTest, AddedInputsAreStartedAndDescribedInStripOrder)
{
    auto camera = test::makeCamera("Camera");
    auto microphone = test::makeMicrophone("Microphone");
    auto clip = test::makeFakeClip("Clip");
    auto card = makeColorCard("Red", 0xFF0000); // a real still input, in memory only
    microphone->audioMuted = true;
    addTiles(camera, microphone, clip, card);

    const auto s = mixer.snapshot();
    ASSERT_EQ(s->inputs.size(), 4u);
    struct Expect {
        InputKind kind;
        bool muted, hasAudio, hasMedia, follows;
    };
    const Expect expected[] = {{InputKind::captureDevice, false, true, false, true},
                               {InputKind::audioDevice, true, true, false, false},
                               {InputKind::mediaFile, false, true, true, false},
                               {InputKind::stillImage, false, false, false, false}};
    for (size_t i = 0; i < 4; ++i) {
        const InputEntry& e = s->inputs[i];
        EXPECT_EQ(e.input, mixer.inputs()[i]) << i;
        EXPECT_EQ(e.id, e.input->id) << i;
        EXPECT_EQ(e.kind, expected[i].kind) << i;
        EXPECT_EQ(e.audioMuted, expected[i].muted) << i;
        EXPECT_EQ(e.hasAudio, expected[i].hasAudio) << i;
        EXPECT_EQ(e.hasMedia, expected[i].hasMedia) << i;
        EXPECT_EQ(e.audioFollowsProgram, expected[i].follows) << i;
    }
    EXPECT_EQ(namesOf(mixer.inputs()), (std::vector<std::string>{"Camera", "Microphone", "Clip", "Red"}));
    EXPECT_EQ(camera->starts, 1);
    EXPECT_EQ(clip->starts, 1);
    EXPECT_EQ(s->version, 5u);
}

TEST_F(MixerTest, AnInputIsInAtMostOneListOnce)
{
    auto tile = test::makeCamera("Tile");
    auto aux = test::makeFakeClip("Lower third");
    addTiles(tile);
    mixer.addAuxInput(aux);
    masks.clear();

    mixer.addInput(nullptr);
    mixer.addAuxInput(nullptr);
    mixer.addInput(tile);
    mixer.addInput(aux);
    mixer.addAuxInput(tile);
    mixer.addAuxInput(aux);

    EXPECT_TRUE(masks.empty());
    EXPECT_EQ(tile->starts, 1);
    EXPECT_EQ(aux->starts, 1);
    EXPECT_EQ(idsOf(mixer.state().inputs), std::vector<Uuid>{tile->id});
    EXPECT_EQ(idsOf(mixer.state().auxInputs), std::vector<Uuid>{aux->id});
}

TEST_F(MixerTest, AuxiliaryInputsAreFoundButHaveNoPosition)
{
    auto tile = test::makeCamera("Tile");
    auto aux = test::makeFakeClip("Lower third");
    addTiles(tile);
    aux->channel->setGain(0.25f);
    mixer.addAuxInput(aux);

    EXPECT_EQ(masks, std::vector<unsigned>{MixerChange::Inputs});
    EXPECT_EQ(aux->starts, 1);
    EXPECT_EQ(aux->channel->gain(), 0.25f); // left alone
    EXPECT_EQ(mixer.findInput(aux->id), nullptr);
    EXPECT_EQ(mixer.findAnyInput(aux->id), aux);
    EXPECT_EQ(mixer.findAnyInput(tile->id), tile);
    EXPECT_EQ(mixer.indexOfInput(aux->id), -1);
    EXPECT_EQ(mixer.inputAt(2), nullptr);
    EXPECT_EQ(mixer.snapshot()->findEntry(aux->id)->input, aux);
}

TEST_F(MixerTest, LookupsByPositionAndId)
{
    auto a = test::makeCamera("A");
    auto b = test::makeCamera("B");
    addTiles(a, b);
    EXPECT_EQ(mixer.inputAt(0), nullptr);
    EXPECT_EQ(mixer.inputAt(1), a);
    EXPECT_EQ(mixer.inputAt(2), b);
    EXPECT_EQ(mixer.inputAt(3), nullptr);
    EXPECT_EQ(mixer.inputAt(-1), nullptr);
    EXPECT_EQ(mixer.indexOfInput(b->id), 1);
    EXPECT_EQ(mixer.indexOfInput(Uuid::generate()), -1);
    EXPECT_EQ(mixer.findInput(std::nullopt), nullptr);
    EXPECT_EQ(mixer.findAnyInput(std::nullopt), nullptr);
    EXPECT_EQ(mixer.findInput(b->id), b);
}

TEST_F(MixerTest, RemovingATileRetiresIt)
{
    auto clip = test::makeFakeClip("Clip");
    auto other = test::makeCamera("Other");
    addTiles(clip, other);
    clip->transport->play();
    clip->channel->setGain(1.0f);
    std::vector<Uuid> removed;
    mixer.inputRemoved.subscribe([&](Uuid id) { removed.push_back(id); });

    mixer.removeInput(clip->id);
    EXPECT_FALSE(clip->transport->playing);
    EXPECT_EQ(clip->stops, 1);
    EXPECT_EQ(clip->channel->gain(), 0.0f);
    EXPECT_EQ(removed, std::vector<Uuid>{clip->id});
    EXPECT_EQ(idsOf(mixer.snapshot()->inputs), std::vector<Uuid>{other->id});
    EXPECT_EQ(namesOf(mixer.inputs()), std::vector<std::string>{"Other"});
}

// A snapshot the renderer holds may be the last to name a removed input; dropped on that thread,
// the input (and whatever thread it runs) still ends on the UI thread.
TEST_F(MixerTest, ARemovedInputLastNamedByASnapshotEndsOnTheUiThread)
{
    auto clip = test::makeFakeClip("Clip");
    addTiles(clip);
    const std::weak_ptr<Input> watch = clip;
    auto held = mixer.snapshot();
    mixer.removeInput(clip->id);
    clip.reset();
    ASSERT_FALSE(watch.expired());
    std::thread([&] { held.reset(); }).join();
    EXPECT_FALSE(watch.expired());
    UiThread::runPending();
    EXPECT_TRUE(watch.expired());
}

TEST_F(MixerTest, RemovingWhatIsNotATileDoesNothing)
{
    auto tile = test::makeCamera("Tile");
    auto aux = test::makeFakeClip("Aux");
    addTiles(tile);
    mixer.addAuxInput(aux);
    masks.clear();
    int removals = 0;
    mixer.inputRemoved.subscribe([&](Uuid) { ++removals; });

    mixer.removeInput(aux->id);
    mixer.removeInput(Uuid::generate());
    mixer.removeAuxInput(tile->id);
    mixer.removeAuxInput(Uuid::generate());
    EXPECT_TRUE(masks.empty());
    EXPECT_EQ(removals, 0);
    EXPECT_EQ(aux->stops, 0);
    EXPECT_EQ(tile->stops, 0);
}

TEST_F(MixerTest, RemovingAnAuxiliaryInputClearsItsPipsAndSettingsOnly)
{
    auto tile = test::makeCamera("Tile");
    auto aux = test::makeFakeClip("Lower third");
    addTiles(tile);
    mixer.addAuxInput(aux);
    PipSlots slots = defaultPictureInPictures();
    slots[2].inputKey = aux->id;
    slots[2].isEnabled = true;
    slots[4].inputKey = tile->id;
    peer.setPips(slots);
    peer.edit(MixerChange::Canvas, [&](MixerSnapshot& s) {
        s.preview = tile->id;
        s.aspectModes[aux->id] = AspectMode::fill;
        s.inputCrops[aux->id] = {0, 0, 0.5, 0};
        s.aspectModes[tile->id] = AspectMode::stretch;
    });
    EXPECT_TRUE(aux->transport->playing); // shown in a PIP
    masks.clear();
    std::vector<Uuid> removed;
    mixer.inputRemoved.subscribe([&](Uuid id) { removed.push_back(id); });

    mixer.removeAuxInput(aux->id);
    EXPECT_EQ(masks, std::vector<unsigned>{MixerChange::Inputs | MixerChange::Pips | MixerChange::InputSettings});
    EXPECT_EQ(removed, std::vector<Uuid>{aux->id});
    EXPECT_FALSE(aux->transport->playing);
    EXPECT_EQ(aux->stops, 1);
    const MixerSnapshot& s = mixer.state();
    EXPECT_TRUE(s.auxInputs.empty());
    EXPECT_EQ(s.pictureInPictures[2].inputKey, std::nullopt);
    EXPECT_EQ(s.pictureInPictures[4].inputKey, tile->id);
    EXPECT_EQ(s.aspectModes, (std::unordered_map<Uuid, AspectMode>{{tile->id, AspectMode::stretch}}));
    EXPECT_TRUE(s.inputCrops.empty());
    EXPECT_EQ(s.preview, tile->id);
}

struct Refusal {
    const char* name;
    // Given the tile to replace, another tile and an auxiliary input: the arguments to try.
    std::pair<Uuid, std::shared_ptr<Input>> (*arguments)(const std::shared_ptr<Input>& old,
                                                        const std::shared_ptr<Input>& otherTile,
                                                        const std::shared_ptr<Input>& aux);
};

class ReplaceRefusals : public MixerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ReplaceRefusals, AnswerEmptyAndChangeNothing)
{
    auto old = test::makeCamera("Old");
    auto otherTile = test::makeCamera("Other");
    auto aux = test::makeFakeClip("Lower third");
    addTiles(old, otherTile);
    mixer.addAuxInput(aux);
    masks.clear();
    int replacements = 0;
    mixer.inputReplaced.subscribe([&](Uuid, Uuid) { ++replacements; });

    auto [oldId, replacement] = GetParam().arguments(old, otherTile, aux);
    EXPECT_EQ(mixer.replaceInput(oldId, replacement), std::nullopt);
    EXPECT_TRUE(masks.empty());
    EXPECT_EQ(replacements, 0);
    EXPECT_EQ(old->stops, 0);
    EXPECT_EQ(otherTile->starts, 1);
    EXPECT_EQ(aux->starts, 1);
    EXPECT_EQ(namesOf(mixer.inputs()), (std::vector<std::string>{"Old", "Other"}));
    EXPECT_EQ(namesOf(mixer.auxInputs()), std::vector<std::string>{"Lower third"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceRefusals,
    ::testing::Values(
        Refusal{"UnknownOldId",
                [](const auto&, const auto&, const auto&) {
                    return std::pair<Uuid, std::shared_ptr<Input>>(Uuid::generate(), test::makeCamera("New"));
                }},
        Refusal{"AuxiliaryOldId",
                [](const auto&, const auto&, const auto& aux) {
                    return std::pair<Uuid, std::shared_ptr<Input>>(aux->id, test::makeCamera("New"));
                }},
        Refusal{"NullReplacement",
                [](const auto& old, const auto&, const auto&) {
                    return std::pair<Uuid, std::shared_ptr<Input>>(old->id, nullptr);
                }},
        Refusal{"ReplacementIsAnotherTile",
                [](const auto& old, const auto& other, const auto&) {
                    return std::pair<Uuid, std::shared_ptr<Input>>(old->id, other);
                }},
        Refusal{"ReplacementIsAnAuxiliaryInput",
                [](const auto& old, const auto&, const auto& aux) {
                    return std::pair<Uuid, std::shared_ptr<Input>>(old->id, aux);
                }},
        Refusal{"ReplacementCarriesAnAuxiliaryInputsId",
                [](const auto& old, const auto&, const auto& aux) {
                    auto twin = test::makeCamera("Twin");
                    twin->id = aux->id;
                    return std::pair<Uuid, std::shared_ptr<Input>>(old->id, twin);
                }}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(MixerTest, TheReplacementTakesThePlaceAndTheMuteFlag)
{
    std::vector<std::string> events;
    auto a = test::makeCamera("A");
    auto b = test::makeMicrophone("B", &events);
    auto c = test::makeCamera("C");
    auto d = test::makeMicrophone("D", &events);
    addTiles(a, b, c);
    mixer.setInputMuted(true, b->id);
    d->channel->setGain(1.0f);
    d->changed.subscribe([&] { events.push_back(std::string("D changed, muted ") + (d->audioMuted ? "yes" : "no")); });
    events.clear();
    masks.clear();

    ASSERT_EQ(mixer.replaceInput(b->id, d), d->id);
    EXPECT_EQ(events, (std::vector<std::string>{"B stop", "D changed, muted yes", "D start"}));
    EXPECT_EQ(namesOf(mixer.inputs()), (std::vector<std::string>{"A", "D", "C"}));
    EXPECT_EQ(mixer.snapshot()->inputs[1].id, d->id);
    EXPECT_TRUE(mixer.snapshot()->inputs[1].audioMuted);
    EXPECT_EQ(d->channel->gain(), 0.0f); // a muted live source
    EXPECT_EQ(b->channel->gain(), 0.0f);
    EXPECT_EQ(masks.size(), 1u);
}

TEST_F(MixerTest, AReplacementWithTheSameIdStillRestartsTheTile)
{
    auto old = test::makeCamera("Old");
    auto twin = test::makeCamera("Twin");
    twin->id = old->id;
    addTiles(old);
    std::vector<std::pair<Uuid, Uuid>> replaced;
    mixer.inputReplaced.subscribe([&](Uuid from, Uuid to) { replaced.emplace_back(from, to); });

    EXPECT_EQ(mixer.replaceInput(old->id, twin), old->id);
    EXPECT_EQ(old->stops, 1);
    EXPECT_EQ(twin->starts, 1);
    EXPECT_EQ(replaced, (std::vector<std::pair<Uuid, Uuid>>{{old->id, old->id}}));
    EXPECT_EQ(mixer.inputs()[0], twin);
}

// The factory keeps network sources and cameras for the next show: a tile that leaves the strip,
// whichever way, takes back its channel's delay and main-output choice; the same camera chosen
// again in its own place keeps them.
TEST_F(MixerTest, ATileThatLeavesTakesBackItsSoundSettings)
{
    using Leave = std::function<void(const std::shared_ptr<test::FakeInput>&)>;
    struct Case {
        const char* name;
        bool excludedByDefault;
        Leave leave;
        bool keeps;
    };
    const Case cases[] = {
        {"removed", false, [&](const auto& tile) { mixer.removeInput(tile->id); }, false},
        {"removed, kept out of the main output when made", true,
         [&](const auto& tile) { mixer.removeInput(tile->id); }, false},
        {"removed with the rest of the show",  false,
         [&](const auto& tile) { mixer.removeInputs({test::makeCamera("Gone")->id, tile->id}); }, false},
        {"replaced by another", false,
         [&](const auto& tile) { mixer.replaceInput(tile->id, test::makeCamera("Other")); }, false},
        {"chosen again in its place", false, [&](const auto& tile) { mixer.replaceInput(tile->id, tile); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tile = test::makeCamera("Cam");
        tile->channel = std::make_unique<AudioChannel>("Cam", true, c.excludedByDefault);
        addTiles(tile);
        tile->channel->delayMs = 200.0f;
        tile->channel->excludedFromMain = !c.excludedByDefault;

        c.leave(tile);
        EXPECT_EQ(tile->channel->delayMs.load(), c.keeps ? 200.0f : 0.0f);
        EXPECT_EQ(tile->channel->excludedFromMain.load(), c.keeps != c.excludedByDefault);
    }
}

// What else the show set on a kept input goes back too: its mute, which the next show's add
// would otherwise take for the operator's, and its tally, which it would replay to the source.
TEST_F(MixerTest, ATileThatLeavesTakesBackItsMuteAndTally)
{
    using Leave = std::function<void(const std::shared_ptr<test::FakeInput>&)>;
    struct Case {
        const char* name;
        Leave leave;
        bool keeps;
    };
    const Case cases[] = {
        {"removed", [&](const auto& tile) { mixer.removeInput(tile->id); }, false},
        {"removed with the rest of the show",
         [&](const auto& tile) { mixer.removeInputs({test::makeCamera("Gone")->id, tile->id}); }, false},
        {"replaced by another", [&](const auto& tile) { mixer.replaceInput(tile->id, test::makeCamera("Other")); },
         false},
        {"chosen again in its place", [&](const auto& tile) { mixer.replaceInput(tile->id, tile); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tile = test::makeCamera("Cam");
        addTiles(tile);
        mixer.setInputMuted(true, tile->id);
        tile->setTally(true, true);

        c.leave(tile);
        EXPECT_EQ(tile->audioMuted, c.keeps);
        EXPECT_EQ(tile->tally, std::make_pair(c.keeps, c.keeps));
        if (!c.keeps) {
            mixer.addInput(tile); // the next show's add of the kept input
            peer.setProgram(tile->id);
            EXPECT_FALSE(mixer.snapshot()->findEntry(tile->id)->audioMuted);
            EXPECT_EQ(tile->channel->gain(), 1.0f) << "heard on Program";
        }
        mixer.removeInput(tile->id);
    }
}

// Replace Source with the source the tile already shows makes a new input of it (NDI, OMT, an
// audio device): the new input takes the old one's delay and main-output choice, as a camera,
// which is the same input, keeps them.
TEST_F(MixerTest, ANewInputOfTheSameSourceTakesItsSoundSettings)
{
    struct Case {
        const char* name;
        InputKind kind;
        const char* oldSource;
        const char* newSource;
        bool takes;
    };
    const Case cases[] = {
        {"the same NDI source", InputKind::ndi, "STUDIO (Stage)", "STUDIO (Stage)", true},
        {"the same OMT address", InputKind::omt, "STAGE-PC (Slides)", "STAGE-PC (Slides)", true},
        {"the same audio device", InputKind::audioDevice, "mic_1", "mic_1", true},
        {"another NDI source", InputKind::ndi, "STUDIO (Stage)", "STUDIO (Wide)", false},
        {"two sources of no name", InputKind::ndi, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = std::make_shared<test::FakeInput>("Old", c.kind, test::Sound::followsProgram, false);
        auto chosen = std::make_shared<test::FakeInput>("New", c.kind, test::Sound::followsProgram, false);
        old->sourceId = c.oldSource;
        chosen->sourceId = c.newSource;
        addTiles(old);
        old->channel->delayMs = 120.0f;
        old->channel->excludedFromMain = true;

        ASSERT_EQ(mixer.replaceInput(old->id, chosen), chosen->id);
        EXPECT_EQ(chosen->channel->delayMs.load(), c.takes ? 120.0f : 0.0f);
        EXPECT_EQ(chosen->channel->excludedFromMain.load(), c.takes);
        EXPECT_EQ(old->channel->delayMs.load(), 0.0f) << "the old input left the show";
        EXPECT_FALSE(old->channel->excludedFromMain.load());
        mixer.removeInput(chosen->id);
    }
}

TEST_F(MixerTest, AMediaReplacementShownInAPipStartsAtItsInPoint)
{
    auto old = test::makeCamera("Old");
    auto clip = test::makeFakeClip("Clip");
    clip->transport->in = 12.5;
    addTiles(old);
    PipSlots slots = defaultPictureInPictures();
    slots[1].inputKey = old->id;
    slots[1].isEnabled = true;
    peer.setPips(slots);

    ASSERT_EQ(mixer.replaceInput(old->id, clip), clip->id);
    EXPECT_EQ(clip->transport->seeks, std::vector<double>{12.5});
    EXPECT_TRUE(clip->transport->playing);
    EXPECT_EQ(clip->channel->gain(), 1.0f);
    EXPECT_EQ(mixer.state().pictureInPictures[1].inputKey, clip->id);
}

TEST_F(MixerTest, MovingTiles)
{
    struct Case {
        int from;
        int to;
        std::vector<std::string> order;
    };
    const std::vector<std::string> unchanged = {"A", "B", "C", "D"};
    for (const Case& c : {Case{0, 2, {"B", "C", "A", "D"}}, Case{3, 0, {"D", "A", "B", "C"}}, Case{1, 3, {"A", "C", "D", "B"}},
                          Case{2, 2, unchanged}, Case{-1, 0, unchanged}, Case{0, 4, unchanged}, Case{4, 0, unchanged}}) {
        MixerState m(nullptr);
        for (const char* name : {"A", "B", "C", "D"})
            m.addInput(test::makeCamera(name));
        const uint64_t before = m.snapshot()->version;
        m.moveInput(c.from, c.to);
        EXPECT_EQ(namesOf(m.inputs()), c.order) << c.from << " -> " << c.to;
        std::vector<std::string> published;
        for (const auto& entry : m.snapshot()->inputs)
            published.push_back(entry.input->name);
        EXPECT_EQ(published, c.order) << c.from << " -> " << c.to;
        EXPECT_EQ(m.snapshot()->version, before + (c.order == unchanged ? 0 : 1)) << c.from << " -> " << c.to;
    }
}

TEST_F(MixerTest, ExtraAudioChannelsPublishOnlyWhenTheListChanges)
{
    const std::vector<Uuid> music = {Uuid::generate()};
    mixer.setExtraAudioChannels(music);
    mixer.setExtraAudioChannels(music);
    mixer.setExtraAudioChannels({music[0], Uuid::generate()});
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::Inputs, MixerChange::Inputs}));
    EXPECT_EQ(mixer.snapshot()->extraAudioChannels.size(), 2u);
}

TEST_F(MixerTest, StoppingAllPausesEveryMediaBeforeStoppingAnything)
{
    std::vector<std::string> events;
    auto camera = test::makeCamera("Camera", &events);
    auto clip = test::makeFakeClip("Clip", &events);
    auto lowerThird = test::makeFakeClip("Lower third", &events);
    auto loop = test::makeFakeClip("Loop", &events);
    addTiles(camera, clip);
    mixer.addAuxInput(lowerThird);
    peer.edit(MixerChange::Canvas, [&](MixerSnapshot& s) { s.backgroundLoop = loop; });
    const auto before = mixer.snapshot();
    events.clear();

    mixer.stopAllInputs();
    EXPECT_EQ(events, (std::vector<std::string>{"Clip pause", "Lower third pause", "Camera stop", "Clip stop",
                                                "Lower third stop", "Loop pause", "Loop stop"}));
    EXPECT_EQ(mixer.snapshot(), before);
}

} // namespace
} // namespace korvo
