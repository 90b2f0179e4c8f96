/*
 * Fills MixerSnapshot values by hand, with no mixer behind them, and checks what their lookups
 * answer. The query tests start from a default snapshot, write the fields a lookup depends on and
 * then ask, so they cover both a stored value and the answer when nothing fits. The last test does
 * the same for the free functions that tell from start, source and position fields whether a move
 * is running. No state is shared between tests.
 */
#include "mixer/mixer_snapshot.h"
#include "mixer/snapshot_views.h"

#include "fake_input.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvo {
namespace {

// An entry carries its own id and kind beside the pointer. Taking both from the same input keeps
// the three in agreement.
InputEntry entryOf(const std::shared_ptr<Input>& input)
{
    InputEntry entry;
    entry.input = input;
    entry.id = input->id;
    entry.kind = input->kind();
    return entry;
}

TEST(MixerSnapshotQueries, FindEntryLooksAtTilesThenAuxiliaryInputs)
{
    MixerSnapshot s;
    auto tile = test::makeCamera("Cam");
    auto clip = test::makeClip("Lower third");
    s.inputs.push_back(entryOf(tile));
    s.auxInputs.push_back(entryOf(clip));

    ASSERT_NE(s.findEntry(tile->id), nullptr);
    EXPECT_EQ(s.findEntry(tile->id)->input, tile);
    ASSERT_NE(s.findEntry(clip->id), nullptr);
    EXPECT_EQ(s.findInput(clip->id), clip);
    // An empty id and an id in neither list both answer null, so callers need no separate check
    // before asking.
    EXPECT_EQ(s.findEntry(std::nullopt), nullptr);
    EXPECT_EQ(s.findEntry(Uuid::generate()), nullptr);
    EXPECT_EQ(s.findInput(Uuid::generate()), nullptr);
    EXPECT_EQ(s.findInput(std::nullopt), nullptr);
}

TEST(MixerSnapshotQueries, AspectAndCropWithoutAnOverride)
{
    MixerSnapshot s;
    const Uuid id = Uuid::generate();
    EXPECT_EQ(s.aspectModeFor(id), AspectMode::crop);
    EXPECT_EQ(s.cropFor(id), InputCrop{});
    EXPECT_FALSE(s.hasCrop(id));

    s.aspectModes[id] = AspectMode::original;
    EXPECT_EQ(s.aspectModeFor(id), AspectMode::original);
    // The override belongs to one id; another id still gets the default, crop.
    EXPECT_EQ(s.aspectModeFor(Uuid::generate()), AspectMode::crop);
}

TEST(MixerSnapshotQueries, HasCropWhenAnySideIsNotExactlyZero)
{
    struct Case {
        const char* what;
        InputCrop crop;
        bool expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The comparison has no tolerance: 1e-12 counts as a crop. Negative zero equals zero and does
    // not, while NaN differs from everything and does.
    for (const Case& c : {Case{"all zero", {0, 0, 0, 0}, false}, Case{"negative zero", {-0.0, 0, 0, 0}, false},
                          Case{"left", {0.1, 0, 0, 0}, true}, Case{"bottom", {0, 0, 0, 1e-12}, true},
                          Case{"NaN", {0, 0, nan, 0}, true}, Case{"negative", {0, -0.2, 0, 0}, true}}) {
        MixerSnapshot s;
        const Uuid id = Uuid::generate();
        s.inputCrops[id] = c.crop;
        EXPECT_EQ(s.hasCrop(id), c.expected) << c.what;
    }
}

TEST(MixerSnapshotQueries, DskInputOnlyForKnownSlotsAndPresentInputs)
{
    MixerSnapshot s;
    auto tile = test::makeCamera("Cam");
    auto clip = test::makeClip("Clip");
    s.inputs.push_back(entryOf(tile));
    s.auxInputs.push_back(entryOf(clip));
    const Uuid gone = Uuid::generate();

    s.dskInputKeys = {tile->id, gone};
    // Slots count from 1, so slot 1 reads dskInputKeys[0]. 0 and 3 fall outside the two slots and
    // answer empty.
    EXPECT_EQ(s.dskInput(1), tile->id);
    EXPECT_EQ(s.dskInput(2), std::nullopt); // names nothing in this snapshot
    EXPECT_EQ(s.dskInput(0), std::nullopt);
    EXPECT_EQ(s.dskInput(3), std::nullopt);

    s.dskInputKeys = {std::nullopt, clip->id};
    EXPECT_EQ(s.dskInput(1), std::nullopt);
    EXPECT_EQ(s.dskInput(2), clip->id);
}

TEST(MixerSnapshotQueries, RoutesDirectInputUnlessTheBusOverridesIt)
{
    struct Case {
        std::optional<OutputBus> bus;
        bool hasInput;
        bool expected;
    };
    // An input is required in every case. With one, no bus, program and the two wide buses let it
    // through, while preview, the DSK buses and syncTest take its place.
    for (const Case& c : {Case{std::nullopt, true, true}, Case{std::nullopt, false, false},
                          Case{OutputBus::program, true, true}, Case{OutputBus::wideLeft, true, true},
                          Case{OutputBus::wideRight, true, true}, Case{OutputBus::preview, true, false},
                          Case{OutputBus::dsk1, true, false}, Case{OutputBus::dsk2, true, false},
                          Case{OutputBus::syncTest, true, false}, Case{OutputBus::program, false, false}}) {
        MixerSnapshot s;
        if (c.bus)
            s.outputBuses[3] = *c.bus;
        if (c.hasInput)
            s.outputInputs[3] = Uuid::generate();
        const std::string what = (c.bus ? std::string(outputBusKey(*c.bus)) : "no bus") + (c.hasInput ? " + input" : "");
        EXPECT_EQ(s.routesDirectInput(3), c.expected) << what;
        // Output 4 has neither a bus nor an input, so what is set for output 3 must not reach it.
        EXPECT_FALSE(s.routesDirectInput(4)) << what;
    }
}

TEST(MixerSnapshotQueries, MultiviewerLayoutOrTheDefault)
{
    MixerSnapshot s;
    const MultiviewerConfig fallback = s.multiviewerConfig(2);
    EXPECT_EQ(fallback.tileCount, 4);
    EXPECT_EQ(fallback.tileInputKeys, std::vector<std::optional<Uuid>>(4));

    MultiviewerConfig nine;
    nine.tileCount = 9;
    nine.tileInputKeys.assign(9, std::nullopt);
    nine.tileInputKeys[8] = Uuid::generate();
    s.multiviewerConfigs[2] = nine;
    EXPECT_EQ(s.multiviewerConfig(2), nine);
    EXPECT_EQ(s.multiviewerConfig(1), MultiviewerConfig{});
}

TEST(MixerSnapshotViews, RunningMovesAreReadOffTheirRecords)
{
    MixerSnapshot s;
    EXPECT_FALSE(fadeActive(s) || tBarActive(s) || pipTransitionActive(s));
    s.fadeSource = Uuid::generate(); // a T-bar move dissolves from its source without a fade start
    // Position 0.0 already counts as a running T-bar move: what matters is that a position is set,
    // not its value.
    s.tBarPosition = 0.0;
    EXPECT_FALSE(fadeActive(s));
    EXPECT_TRUE(tBarActive(s));
    s.fadeStart = 12.0;
    EXPECT_TRUE(fadeActive(s));
    s.pipTransitionStart = 3.0;
    // A start time alone is not enough; the layout the transition comes from must be there too.
    EXPECT_FALSE(pipTransitionActive(s));
    s.pipTransitionFrom = defaultPictureInPictures();
    EXPECT_TRUE(pipTransitionActive(s));
}

} // namespace
} // namespace korvo
