// Removing or replacing a tile reaches every place that names it.

#include "mixer_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo {
namespace {

using test::MixerTest;

// One kind of reference to an input: how to plant it, what it names afterwards (empty once it is
// gone) and the change bit the sweep reports for it.
struct Reference {
    // Becomes the first part of the generated test name, so it must be unique in the table and use
    // only characters GoogleTest accepts there.
    const char* name;
    // A plain function pointer, so the lambdas in the table may capture nothing and get the id to
    // plant as an argument.
    void (*plant)(MixerStateTestPeer&, const Uuid&);
    // Gets the peer as well as the mixer because the T-bar members are reached through the peer,
    // while the other references are read from the mixer's state.
    std::optional<Uuid> (*read)(MixerStateTestPeer&, const MixerState&);
    // 0 for the T-bar members, which makes the mask check pass whatever bits were reported.
    unsigned bit;
};

// Reports Canvas whatever the edit touched. No row expects that bit from the sweep, and the tests
// that look at masks clear them after planting.
void editState(MixerStateTestPeer& peer, const std::function<void(MixerSnapshot&)>& change)
{
    peer.edit(MixerChange::Canvas, change);
}

// The key under which `map` holds `value`, if any.
template <typename Map, typename Value>
std::optional<Uuid> keyHolding(const Map& map, const Value& value)
{
    // Searches by value because the id is the key here: after a replacement the same value must
    // turn up under the new id, and after a removal under none. This gives a clear answer only
    // while a single key holds the value.
    for (const auto& [key, held] : map) {
        if (held == value)
            return key;
    }
    return std::nullopt;
}

// Names the id in three places: as the source, in the second of two PIPs and in the second DSK
// slot. The first PIP and first DSK slot stay empty, so a caller can put another input there.
MixerScene sceneNaming(const Uuid& id)
{
    MixerScene scene;
    scene.name = "Interview";
    scene.sourceInputKey = id;
    // The list is optional and has to exist, with two elements, before the next line can write to
    // element 1.
    scene.pictureInPictures = std::vector<PictureInPictureConfig>(2);
    (*scene.pictureInPictures)[1].inputKey = id;
    scene.dskInputKeys = std::vector<std::optional<Uuid>>{std::nullopt, id};
    return scene;
}

// Each row plants one reference and reads the same place back. The reader returns the old id, the
// new id or empty, so one test body can judge a map key, a list slot and a private member alike.
const Reference kReferences[] = {
    {"Preview", [](MixerStateTestPeer& p, const Uuid& id) { editState(p, [&](MixerSnapshot& s) { s.preview = id; }); },
     [](MixerStateTestPeer&, const MixerState& m) { return m.state().preview; }, MixerChange::Buses},
    {"Program", [](MixerStateTestPeer& p, const Uuid& id) { p.setProgram(id); },
     [](MixerStateTestPeer&, const MixerState& m) { return m.state().program; }, MixerChange::Buses},
    {"TBarFrom", [](MixerStateTestPeer& p, const Uuid& id) { p.setTBarMembers(id, std::nullopt); },
     [](MixerStateTestPeer& p, const MixerState&) { return p.tBarFrom(); }, 0},
    {"TBarTo", [](MixerStateTestPeer& p, const Uuid& id) { p.setTBarMembers(std::nullopt, id); },
     [](MixerStateTestPeer& p, const MixerState&) { return p.tBarTo(); }, 0},
    {"OutputInput",
     [](MixerStateTestPeer& p, const Uuid& id) { editState(p, [&](MixerSnapshot& s) { s.outputInputs[2] = id; }); },
     [](MixerStateTestPeer&, const MixerState& m) -> std::optional<Uuid> {
         // Removal erases the whole map entry, so a missing output number is an expected result
         // and is turned into empty here.
         auto it = m.state().outputInputs.find(2);
         return it == m.state().outputInputs.end() ? std::nullopt : std::optional<Uuid>(it->second);
     },
     MixerChange::Outputs},
    {"Dsk1",
     [](MixerStateTestPeer& p, const Uuid& id) { editState(p, [&](MixerSnapshot& s) { s.dskInputKeys[0] = id; }); },
     [](MixerStateTestPeer&, const MixerState& m) { return m.state().dskInputKeys[0]; }, MixerChange::Dsk},
    {"Dsk2",
     [](MixerStateTestPeer& p, const Uuid& id) { editState(p, [&](MixerSnapshot& s) { s.dskInputKeys[1] = id; }); },
     [](MixerStateTestPeer&, const MixerState& m) { return m.state().dskInputKeys[1]; }, MixerChange::Dsk},
    {"AspectMode",
     [](MixerStateTestPeer& p, const Uuid& id) {
         // The reader looks for this same value, so the two must be changed together.
         editState(p, [&](MixerSnapshot& s) { s.aspectModes[id] = AspectMode::stretch; });
     },
     [](MixerStateTestPeer&, const MixerState& m) { return keyHolding(m.state().aspectModes, AspectMode::stretch); },
     MixerChange::InputSettings},
    {"Crop",
     [](MixerStateTestPeer& p, const Uuid& id) {
         // Four different sides, repeated exactly in the reader, which finds the entry by
         // comparing the whole crop.
         editState(p, [&](MixerSnapshot& s) { s.inputCrops[id] = InputCrop{0.1, 0.2, 0.3, 0.4}; });
     },
     [](MixerStateTestPeer&, const MixerState& m) { return keyHolding(m.state().inputCrops, InputCrop{0.1, 0.2, 0.3, 0.4}); },
     MixerChange::InputSettings},
    {"PipSlot",
     [](MixerStateTestPeer& p, const Uuid& id) {
         // Starts from the default layout and changes only slot 3, then hands over the full set of
         // slots, since setPips takes them all at once.
         PipSlots slots = defaultPictureInPictures();
         slots[3].inputKey = id;
         slots[3].isEnabled = true;
         p.setPips(slots);
     },
     [](MixerStateTestPeer&, const MixerState& m) { return m.state().pictureInPictures[3].inputKey; }, MixerChange::Pips},
    {"SceneSource",
     [](MixerStateTestPeer& p, const Uuid& id) { editState(p, [&](MixerSnapshot& s) { s.scenes = {MixerScene{}, sceneNaming(id)}; }); },
     [](MixerStateTestPeer&, const MixerState& m) { return m.state().scenes[1].sourceInputKey; }, MixerChange::Scenes},
    {"ScenePip",
     [](MixerStateTestPeer& p, const Uuid& id) { editState(p, [&](MixerSnapshot& s) { s.scenes = {sceneNaming(id)}; }); },
     [](MixerStateTestPeer&, const MixerState& m) { return (*m.state().scenes[0].pictureInPictures)[1].inputKey; },
     MixerChange::Scenes},
    {"SceneDsk",
     [](MixerStateTestPeer& p, const Uuid& id) { editState(p, [&](MixerSnapshot& s) { s.scenes = {sceneNaming(id)}; }); },
     [](MixerStateTestPeer&, const MixerState& m) { return (*m.state().scenes[0].dskInputKeys)[1]; }, MixerChange::Scenes},
    {"MultiviewerTile",
     [](MixerStateTestPeer& p, const Uuid& id) {
         // Indexing creates the layout for output 5 with its default four tiles, so tile 2 exists.
         // The reader uses at() because the sweep empties the tile but keeps the layout.
         editState(p, [&](MixerSnapshot& s) { s.multiviewerConfigs[5].tileInputKeys[2] = id; });
     },
     [](MixerStateTestPeer&, const MixerState& m) { return m.state().multiviewerConfigs.at(5).tileInputKeys[2]; },
     MixerChange::Scenes},
};

// One tile removed, the tile removed with others in one call, or the tile replaced.
enum class Sweep { remove, removeWithOthers, replace };

// Runs each of the 14 rows against the three sweeps, 42 tests in all, every one on a fresh
// fixture.
class Sweeps : public MixerTest, public ::testing::WithParamInterface<std::tuple<Reference, Sweep>> {};

TEST_P(Sweeps, TheReferenceFollowsTheInput)
{
    const auto& [reference, sweep] = GetParam();
    auto target = test::makeCamera("Target");
    auto bystander = test::makeCamera("Bystander");
    auto replacement = test::makeCamera("Replacement");
    auto partner = test::makeCamera("Partner");
    // The partner stands before the target in the strip, while the joint removal below lists the
    // target first. Only then can the expected order tell strip order from argument order.
    addTiles(partner, target, bystander);
    reference.plant(peer, target->id);
    // Planting reports changes of its own. They are dropped here so that the single mask expected
    // at the end comes from the sweep.
    masks.clear();

    std::vector<Uuid> removed;
    std::vector<std::pair<Uuid, Uuid>> replaced;
    mixer.inputRemoved.subscribe([&](Uuid id) { removed.push_back(id); });
    mixer.inputReplaced.subscribe([&](Uuid from, Uuid to) { replaced.emplace_back(from, to); });

    if (sweep == Sweep::remove) {
        mixer.removeInput(target->id);
        EXPECT_EQ(reference.read(peer, mixer), std::nullopt);
        EXPECT_EQ(removed, std::vector<Uuid>{target->id});
        EXPECT_TRUE(replaced.empty());
    } else if (sweep == Sweep::removeWithOthers) {
        // The id in the middle belongs to no input. It must be passed over without an event and
        // without stopping the others from being removed.
        mixer.removeInputs({target->id, Uuid::generate(), partner->id});
        EXPECT_EQ(reference.read(peer, mixer), std::nullopt);
        EXPECT_EQ(removed, (std::vector<Uuid>{partner->id, target->id})) << "in strip order";
        EXPECT_TRUE(replaced.empty());
        EXPECT_EQ(partner->stops, 1);
    } else {
        // A replacement is announced as one old and new pair and not also as a removal, so
        // listeners can carry their own data over to the new id.
        EXPECT_EQ(mixer.replaceInput(target->id, replacement), replacement->id);
        EXPECT_EQ(reference.read(peer, mixer), replacement->id);
        EXPECT_EQ(replaced, (std::vector<std::pair<Uuid, Uuid>>{{target->id, replacement->id}}));
        EXPECT_TRUE(removed.empty());
    }
    // One operation gives one notification, even when two tiles go. The mask may hold further
    // bits; only the row's own bit is required.
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0] & reference.bit, reference.bit);
    // Holds for all three sweeps: an input that leaves the strip by replacement is stopped once,
    // just as a removed one is.
    EXPECT_EQ(target->stops, 1);
    EXPECT_EQ(bystander->stops, 0);
    // The published copy agrees with the working state.
    EXPECT_EQ(mixer.snapshot()->version, mixer.state().version);
}

INSTANTIATE_TEST_SUITE_P(EveryReference, Sweeps,
                         ::testing::Combine(::testing::ValuesIn(kReferences),
                                            ::testing::Values(Sweep::remove, Sweep::removeWithOthers, Sweep::replace)),
                         [](const auto& named) {
                             // Joins the row's name and the sweep, for example
                             // Dsk1_RemoveWithOthers, so a failing test shows which reference was
                             // missed by which operation.
                             const Sweep sweep = std::get<1>(named.param);
                             return std::string(std::get<0>(named.param).name) +
                                    (sweep == Sweep::remove             ? "_Remove"
                                     : sweep == Sweep::removeWithOthers ? "_RemoveWithOthers"
                                                                        : "_Replace");
                         });

// A show in which the bystander is named everywhere the target is.
class SweepBystanders : public MixerTest {
protected:
    // Mixes both ids within the same maps and lists, so a sweep that clears a whole container, or
    // stops at the first match, is caught. The target is on Program and the other input on
    // Preview.
    void plantEverywhere(const Uuid& target, const Uuid& other)
    {
        peer.edit(MixerChange::Canvas, [&](MixerSnapshot& s) {
            s.preview = other;
            s.outputInputs = {{1, target}, {2, other}};
            s.dskInputKeys = {target, other};
            s.aspectModes = {{target, AspectMode::fill}, {other, AspectMode::original}};
            s.inputCrops = {{target, {0.1, 0, 0, 0}}, {other, {0, 0.2, 0, 0}}};
            // The scene first names the target in all three places. The next two lines then put
            // the other input into PIP 0 and DSK slot 0, leaving the target in PIP 1 and DSK slot
            // 1.
            MixerScene scene = sceneNaming(target);
            (*scene.pictureInPictures)[0].inputKey = other;
            scene.dskInputKeys = std::vector<std::optional<Uuid>>{other, target};
            s.scenes = {scene};
            // The target fills tiles 0 and 2, so the sweep has to go on after its first hit.
            s.multiviewerConfigs[1].tileInputKeys = {target, other, target, std::nullopt};
        });
        PipSlots slots = defaultPictureInPictures();
        slots[0].inputKey = target;
        slots[0].isEnabled = true;
        slots[1].inputKey = other;
        slots[1].isEnabled = true;
        // PIPs, Program and T-bar members go through the peer's own setters and not through the
        // edit above.
        peer.setPips(slots);
        peer.setProgram(target);
        peer.setTBarMembers(target, other);
    }
};

TEST_F(SweepBystanders, RemovalLeavesOtherInputsReferencesAlone)
{
    auto target = test::makeCamera("Target");
    auto other = test::makeCamera("Other");
    addTiles(target, other);
    plantEverywhere(target->id, other->id);

    mixer.removeInput(target->id);
    const MixerSnapshot& s = mixer.state();
    EXPECT_EQ(s.preview, other->id);
    EXPECT_EQ(s.program, std::nullopt);
    // Output 1 loses its entry altogether, since this map has no way to hold an empty id.
    EXPECT_EQ(s.outputInputs, (std::map<int, Uuid>{{2, other->id}}));
    // Slots with a fixed position are emptied in place. The other input keeps index 1 and does not
    // move up.
    EXPECT_EQ(s.dskInputKeys, (std::array<std::optional<Uuid>, 2>{std::nullopt, other->id}));
    EXPECT_EQ(s.aspectModes, (std::unordered_map<Uuid, AspectMode>{{other->id, AspectMode::original}}));
    EXPECT_EQ(s.inputCrops.size(), 1u);
    EXPECT_TRUE(s.hasCrop(other->id));
    EXPECT_EQ(s.scenes[0].sourceInputKey, std::nullopt);
    EXPECT_EQ((*s.scenes[0].pictureInPictures)[0].inputKey, other->id);
    EXPECT_EQ((*s.scenes[0].pictureInPictures)[1].inputKey, std::nullopt);
    EXPECT_EQ(*s.scenes[0].dskInputKeys, (std::vector<std::optional<Uuid>>{other->id, std::nullopt}));
    EXPECT_EQ(s.multiviewerConfigs.at(1).tileInputKeys,
              (std::vector<std::optional<Uuid>>{std::nullopt, other->id, std::nullopt, std::nullopt}));
    // The slot that showed the input stays on, with no source.
    EXPECT_TRUE(s.pictureInPictures[0].isEnabled);
    EXPECT_EQ(s.pictureInPictures[0].inputKey, std::nullopt);
    EXPECT_EQ(s.pictureInPictures[1].inputKey, other->id);
    EXPECT_EQ(peer.tBarFrom(), std::nullopt);
    EXPECT_EQ(peer.tBarTo(), other->id);
    EXPECT_EQ(mixer.snapshot()->program, std::nullopt);
    // Listeners and readers of the published copy must see the same sweep as the working state.
    EXPECT_EQ(mixer.snapshot()->outputInputs, s.outputInputs);
}

// Tiles named in every place, removed in one call: each place they held is empty, what the one
// that stays holds is kept, and listeners hear of each once, after the show was swept of all.
TEST_F(SweepBystanders, TilesRemovedTogetherLeaveNoTraceAndOneChange)
{
    // Two cameras, a clip and a microphone, so the joint removal is not tried on one kind of input
    // only.
    auto a = test::makeCamera("A");
    auto b = test::makeFakeClip("B");
    auto other = test::makeCamera("Other");
    auto c = test::makeMicrophone("C");
    addTiles(a, b, other, c);
    // A typed empty value, needed where a bare nullopt would not fix the type, as in the
    // comparisons below.
    const std::optional<Uuid> none;
    peer.edit(MixerChange::Canvas, [&](MixerSnapshot& s) {
        s.preview = other->id;
        s.outputInputs = {{1, a->id}, {2, b->id}, {3, other->id}};
        s.dskInputKeys = {b->id, other->id};
        s.aspectModes = {{a->id, AspectMode::fill}, {other->id, AspectMode::original}, {c->id, AspectMode::stretch}};
        s.inputCrops = {{b->id, {0.1, 0, 0, 0}}, {other->id, {0, 0.2, 0, 0}}};
        // After the next three lines this scene names a as its source, b in PIP 1 and c in DSK
        // slot 1, with the other input in both first slots. One scene thus has to be swept for all
        // three ids.
        MixerScene first = sceneNaming(a->id);
        (*first.pictureInPictures)[0].inputKey = other->id;
        (*first.pictureInPictures)[1].inputKey = b->id;
        first.dskInputKeys = std::vector<std::optional<Uuid>>{other->id, c->id};
        MixerScene second;
        second.sourceInputKey = c->id;
        MixerScene third;
        third.sourceInputKey = other->id;
        s.scenes = {first, second, third};
        s.multiviewerConfigs[1].tileInputKeys = {a->id, other->id, b->id, c->id};
    });
    PipSlots slots = defaultPictureInPictures();
    for (size_t i = 0; i < 3; ++i) {
        // Slot 0 shows a, slot 1 the input that stays and slot 2 c, so the kept slot lies between
        // two emptied ones.
        slots[i].inputKey = std::array{a->id, other->id, c->id}[i];
        slots[i].isEnabled = true;
    }
    peer.setPips(slots);
    peer.setProgram(a->id);
    peer.setTBarMembers(a->id, other->id);
    masks.clear();
    std::vector<std::vector<Uuid>> heard; // the strip each listener saw
    // Records the strip at the moment of each call. A removal that announced each tile before
    // taking out the next would show strips of different lengths here.
    mixer.inputRemoved.subscribe([&](Uuid) {
        std::vector<Uuid> strip;
        for (const auto& input : mixer.inputs())
            strip.push_back(input->id);
        heard.push_back(strip);
    });
    std::vector<Uuid> removed;
    mixer.inputRemoved.subscribe([&](Uuid id) { removed.push_back(id); });

    // c is listed twice and ahead of a and b. It must still be removed, stopped and announced
    // once, and the events come in strip order: a, b, c.
    mixer.removeInputs({c->id, a->id, b->id, c->id});
    EXPECT_EQ(masks.size(), 1u);
    EXPECT_EQ(removed, (std::vector<Uuid>{a->id, b->id, c->id}));
    // Three calls, and each saw a strip holding only the input that stays.
    EXPECT_EQ(heard, std::vector<std::vector<Uuid>>(3, {other->id}));
    for (const auto& gone : {a, b, c})
        EXPECT_EQ(gone->stops, 1) << gone->name;
    EXPECT_EQ(other->stops, 0);
    // Removing a clip must also leave its transport not playing.
    EXPECT_FALSE(b->transport->playing);

    // Reads the published copy, so this also checks that the one change was published with
    // everything already swept.
    const MixerSnapshot& s = *mixer.snapshot();
    ASSERT_EQ(s.inputs.size(), 1u);
    EXPECT_EQ(s.inputs[0].id, other->id);
    EXPECT_EQ(s.program, none);
    EXPECT_EQ(s.preview, other->id);
    EXPECT_EQ(s.outputInputs, (std::map<int, Uuid>{{3, other->id}}));
    EXPECT_EQ(s.dskInputKeys, (std::array<std::optional<Uuid>, 2>{none, other->id}));
    EXPECT_EQ(s.aspectModes, (std::unordered_map<Uuid, AspectMode>{{other->id, AspectMode::original}}));
    EXPECT_EQ(s.inputCrops.size(), 1u);
    EXPECT_TRUE(s.hasCrop(other->id));
    ASSERT_EQ(s.scenes.size(), 3u);
    EXPECT_EQ(s.scenes[0].sourceInputKey, none);
    EXPECT_EQ((*s.scenes[0].pictureInPictures)[0].inputKey, other->id);
    EXPECT_EQ((*s.scenes[0].pictureInPictures)[1].inputKey, none);
    EXPECT_EQ(*s.scenes[0].dskInputKeys, (std::vector<std::optional<Uuid>>{other->id, none}));
    // The second scene named nothing but c. It stays in the list with an empty source, so the
    // third scene keeps its index.
    EXPECT_EQ(s.scenes[1].sourceInputKey, none);
    EXPECT_EQ(s.scenes[2].sourceInputKey, other->id);
    EXPECT_EQ(s.multiviewerConfigs.at(1).tileInputKeys, (std::vector<std::optional<Uuid>>{none, other->id, none, none}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(s.pictureInPictures[i].isEnabled) << i;
        // Only slot 1 keeps its source; slots 0 and 2 stay enabled with none.
        EXPECT_EQ(s.pictureInPictures[i].inputKey, i == 1 ? std::optional<Uuid>(other->id) : none) << i;
    }
    EXPECT_EQ(peer.tBarFrom(), none);
    EXPECT_EQ(peer.tBarTo(), other->id);
}

TEST_F(SweepBystanders, ReplacementMovesValuesToTheNewIdAndKeepsOthers)
{
    auto target = test::makeCamera("Target");
    auto other = test::makeCamera("Other");
    auto replacement = test::makeCamera("Replacement");
    addTiles(target, other);
    plantEverywhere(target->id, other->id);

    // Later checks compare against the new id, so the test ends here if the replacement was
    // refused.
    ASSERT_EQ(mixer.replaceInput(target->id, replacement), replacement->id);
    const MixerSnapshot& s = mixer.state();
    const Uuid fresh = replacement->id;
    EXPECT_EQ(s.program, fresh);
    EXPECT_EQ(s.preview, other->id);
    EXPECT_EQ(s.outputInputs, (std::map<int, Uuid>{{1, fresh}, {2, other->id}}));
    // The value moves with the input: fill, set for the old id, is now held under the new one, and
    // the map still has two entries.
    EXPECT_EQ(s.aspectModes,
              (std::unordered_map<Uuid, AspectMode>{{fresh, AspectMode::fill}, {other->id, AspectMode::original}}));
    EXPECT_EQ(s.cropFor(fresh), (InputCrop{0.1, 0, 0, 0}));
    // Finding the crop under the new id would also pass if it had been copied, so the old key is
    // checked to be gone.
    EXPECT_FALSE(s.inputCrops.contains(target->id));
    // Both tiles that showed the target now name the replacement, in their old positions.
    EXPECT_EQ(s.multiviewerConfigs.at(1).tileInputKeys,
              (std::vector<std::optional<Uuid>>{fresh, other->id, fresh, std::nullopt}));
    EXPECT_EQ(*s.scenes[0].dskInputKeys, (std::vector<std::optional<Uuid>>{other->id, fresh}));
    EXPECT_TRUE(s.pictureInPictures[0].isEnabled);
    EXPECT_EQ(s.pictureInPictures[0].inputKey, fresh);
    // The T-bar member follows too, so a move begun from the old input goes on from its
    // replacement.
    EXPECT_EQ(peer.tBarFrom(), fresh);
    EXPECT_EQ(peer.tBarTo(), other->id);
}

} // namespace
} // namespace korvo
