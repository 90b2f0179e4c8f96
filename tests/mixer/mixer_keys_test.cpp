// Downstream keys, output routing and the show-wide settings: which change bits each operation
// publishes, and the values it keeps.

#include "mixer_fixture.h"

#include "core/preferences.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

namespace korvo {
namespace {

using test::MixerTest;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Tiles {
    Uuid a;
    Uuid b;
    std::shared_ptr<Input> clip;
};

// One operation, the bits its first call publishes on a fresh mixer with the tiles A and B, and
// whether the same call made again publishes again ("always") or nothing (only when changed).
struct SetterCase {
    std::string name;
    std::function<void(MixerState&, const Tiles&)> call;
    unsigned bits;
    bool publishesAgain;
};

std::string setterName(const ::testing::TestParamInfo<SetterCase>& info)
{
    return info.param.name;
}

class SetterBits : public MixerTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SetterBits, PublishesItsBitsOnceOrAgainAsItShould)
{
    auto a = test::makeCamera("A");
    auto b = test::makeCamera("B");
    auto clip = test::makeFakeClip("Loop");
    addTiles(a, b);
    const Tiles tiles{a->id, b->id, clip};
    const SetterCase& c = GetParam();

    c.call(mixer, tiles);
    const std::vector<unsigned> once = c.bits ? std::vector<unsigned>{c.bits} : std::vector<unsigned>{};
    EXPECT_EQ(masks, once);
    const uint64_t after = version();

    c.call(mixer, tiles);
    if (c.publishesAgain) {
        EXPECT_EQ(masks, std::vector<unsigned>({c.bits, c.bits}));
        EXPECT_EQ(version(), after + 1);
    } else {
        EXPECT_EQ(masks, once);
        EXPECT_EQ(version(), after);
    }
}

using namespace MixerChange;
const SetterCase kSetterCases[] = {
    {"toggleDsk", [](MixerState& m, const Tiles& t) { m.toggleDsk(1, t.a); }, Dsk, true},
    {"toggleDskAt", [](MixerState& m, const Tiles&) { m.toggleDskAt(2, 2); }, Dsk, true},
    {"setDsks", [](MixerState& m, const Tiles& t) { m.setDsks(t.a, t.b); }, Dsk, true},
    {"toggleTimerOnDsk", [](MixerState& m, const Tiles&) { m.toggleTimerOnDsk(2); }, Dsk, true},
    {"setTimerOnDsk", [](MixerState& m, const Tiles&) { m.setTimerOnDsk(true, false); }, Dsk, false},
    {"setTimerSource", [](MixerState& m, const Tiles&) { m.setTimerSource(nullptr); }, Dsk, true},
    {"setOutputBus", [](MixerState& m, const Tiles&) { m.setOutputBus(1, OutputBus::preview); }, Outputs, true},
    {"setOutputBusEmpty", [](MixerState& m, const Tiles&) { m.setOutputBus(1, std::nullopt); }, Outputs, true},
    {"setOutputInput", [](MixerState& m, const Tiles& t) { m.setOutputInput(3, t.a); }, Outputs, true},
    {"toggleOutputInput", [](MixerState& m, const Tiles& t) { m.toggleOutputInput(3, t.a); }, Outputs, true},
    {"replaceOutputBuses", [](MixerState& m, const Tiles&) { m.replaceOutputBuses({{1, OutputBus::program}}); }, Outputs, true},
    {"replaceOutputInputs", [](MixerState& m, const Tiles& t) { m.replaceOutputInputs({{2, t.b}}); }, Outputs, true},
    {"setOutputContentMode", [](MixerState& m, const Tiles&) { m.setOutputContentMode(1, OutputContentMode::multiviewer); }, Outputs, true},
    {"setMultiviewerConfig", [](MixerState& m, const Tiles&) { m.setMultiviewerConfig(1, {}); }, Outputs, true},
    {"setOutputNdiEnabled", [](MixerState& m, const Tiles&) { m.setOutputNdiEnabled(1, true); }, Outputs, true},
    {"replaceOutputNdiEnabled", [](MixerState& m, const Tiles&) { m.replaceOutputNdiEnabled({{1, true}}); }, Outputs, true},
    {"setOutputOmtEnabled", [](MixerState& m, const Tiles&) { m.setOutputOmtEnabled(5, true); }, Outputs, true},
    {"replaceOutputOmtEnabled", [](MixerState& m, const Tiles&) { m.replaceOutputOmtEnabled({}); }, Outputs, true},
    {"setNdiUseHX", [](MixerState& m, const Tiles&) { m.setNdiUseHX(true); }, Canvas, false},
    {"setCanvasMode", [](MixerState& m, const Tiles&) { m.setCanvasMode(CanvasMode::uhd); }, Canvas, false},
    {"setFrameRateToTheCurrentRate", [](MixerState& m, const Tiles&) { m.setFrameRate(FrameRate::p25); }, Canvas, true},
    {"setDual4KOutputResolution", [](MixerState& m, const Tiles&) { m.setDual4KOutputResolution(Dual4KOutputResolution::full2x4K); }, Canvas, true},
    {"setBackgroundLoop", [](MixerState& m, const Tiles& t) { m.setBackgroundLoop(t.clip); }, Canvas, false},
    {"setAspectMode", [](MixerState& m, const Tiles& t) { m.setAspectMode(AspectMode::fill, t.a); }, InputSettings, true},
    {"setInputCrop", [](MixerState& m, const Tiles& t) { m.setInputCrop({0.1, 0, 0, 0}, t.a); }, InputSettings, true},
    {"setInputCropOfZeros", [](MixerState& m, const Tiles& t) { m.setInputCrop({}, t.a); }, InputSettings, true},
    {"setThumbnailScale", [](MixerState& m, const Tiles&) { m.setThumbnailScale(1.2); }, InputSettings, true},
    {"setDefaultFadeDuration", [](MixerState& m, const Tiles&) { m.setDefaultFadeDuration(1.0); }, DefaultFade, true},
    // What does nothing publishes nothing.
    {"toggleDskOfSlot3", [](MixerState& m, const Tiles& t) { m.toggleDsk(3, t.a); }, 0, false},
    {"toggleDskOfNoTile", [](MixerState& m, const Tiles&) { m.toggleDsk(1, Uuid::generate()); }, 0, false},
    {"toggleDskAtNoPosition", [](MixerState& m, const Tiles&) { m.toggleDskAt(1, 3); }, 0, false},
    {"toggleTimerOnDskOfSlot0", [](MixerState& m, const Tiles&) { m.toggleTimerOnDsk(0); }, 0, false},
    {"setTimerOnDskUnchanged", [](MixerState& m, const Tiles&) { m.setTimerOnDsk(false, false); }, 0, false},
    {"setNdiUseHXUnchanged", [](MixerState& m, const Tiles&) { m.setNdiUseHX(false); }, 0, false},
    {"setCanvasModeUnchanged", [](MixerState& m, const Tiles&) { m.setCanvasMode(CanvasMode::hd); }, 0, false},
    {"setBackgroundLoopNullWhenNone", [](MixerState& m, const Tiles&) { m.setBackgroundLoop(nullptr); }, 0, false},
    {"setThumbnailScaleNaN", [](MixerState& m, const Tiles&) { m.setThumbnailScale(kNaN); }, 0, false},
    {"setDefaultFadeDurationInfinite", [](MixerState& m, const Tiles&) { m.setDefaultFadeDuration(kInfinity); }, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Operations, SetterBits, ::testing::ValuesIn(kSetterCases), setterName);

class Keys : public MixerTest {
protected:
    void SetUp() override
    {
        MixerTest::SetUp();
        addTiles(a, b);
    }
    std::shared_ptr<test::FakeInput> a = test::makeCamera("A");
    std::shared_ptr<test::FakeInput> b = test::makeCamera("B");
};

TEST_F(Keys, ToggleDskSetsReplacesAndClearsItsSlot)
{
    mixer.toggleDsk(1, a->id);
    EXPECT_TRUE(mixer.isDskInput(1, a->id));
    EXPECT_FALSE(mixer.isDskInput(2, a->id));
    mixer.toggleDsk(1, b->id);
    EXPECT_EQ(mixer.state().dskInputKeys[0], b->id);
    mixer.toggleDsk(1, b->id);
    EXPECT_FALSE(mixer.state().dskInputKeys[0]);
    mixer.toggleDskAt(2, 1);
    EXPECT_EQ(mixer.snapshot()->dskInput(2), a->id);
    EXPECT_FALSE(mixer.isDskInput(3, a->id));
}

// Both keys are taken whole; an id that is no tile (a removed input, an auxiliary clip) would key
// nothing and leaves its slot empty.
TEST_F(Keys, SetDsksKeepsOnlyTiles)
{
    auto lowerThird = test::makeFakeClip("Lower third");
    mixer.addAuxInput(lowerThird);
    mixer.setDsks(lowerThird->id, b->id);
    EXPECT_FALSE(mixer.state().dskInputKeys[0]);
    EXPECT_EQ(mixer.state().dskInputKeys[1], b->id);
    mixer.setDsks(std::nullopt, Uuid::generate());
    EXPECT_FALSE(mixer.state().dskInputKeys[0]);
    EXPECT_FALSE(mixer.state().dskInputKeys[1]);
}

TEST_F(Keys, TimerFlagsPerSlot)
{
    mixer.toggleTimerOnDsk(2);
    EXPECT_TRUE(mixer.isTimerOnDsk(2));
    EXPECT_FALSE(mixer.isTimerOnDsk(1));
    EXPECT_FALSE(mixer.isTimerOnDsk(3));
    mixer.setTimerOnDsk(true, false);
    EXPECT_EQ(mixer.state().timerOnDsk, (std::array<bool, 2>{true, false}));
}

TEST_F(Keys, AnOutputShowsABusOrAnInputNeverBoth)
{
    mixer.setOutputInput(2, a->id);
    mixer.setOutputBus(2, std::nullopt);
    EXPECT_EQ(mixer.state().outputInputs.at(2), a->id) << "an empty bus keeps the direct input";
    mixer.setOutputBus(2, OutputBus::preview);
    EXPECT_FALSE(mixer.state().outputInputs.contains(2));
    EXPECT_EQ(mixer.state().outputBuses.at(2), OutputBus::preview);

    mixer.setOutputBus(1, OutputBus::program);
    mixer.toggleOutputInput(1, a->id);
    EXPECT_EQ(mixer.state().outputInputs.at(1), a->id);
    EXPECT_FALSE(mixer.state().outputBuses.contains(1));
    mixer.toggleOutputInput(1, a->id);
    EXPECT_FALSE(mixer.state().outputInputs.contains(1));
    EXPECT_FALSE(mixer.state().outputBuses.contains(1));
    mixer.toggleOutputInput(1, b->id);
    mixer.toggleOutputInput(1, a->id);
    EXPECT_EQ(mixer.state().outputInputs.at(1), a->id) << "another input replaces the shown one";
}

TEST_F(Keys, LeavingDual4KDropsTheWideSelectionsOnly)
{
    mixer.setCanvasMode(CanvasMode::dual4k);
    mixer.replaceOutputBuses({{1, OutputBus::wideLeft}, {2, OutputBus::wideRight}, {3, OutputBus::preview}});
    masks.clear();
    mixer.setCanvasMode(CanvasMode::uhd);
    EXPECT_EQ(masks, std::vector<unsigned>({MixerChange::Canvas | MixerChange::Outputs}));
    EXPECT_EQ(mixer.state().outputBuses, (std::map<int, OutputBus>{{3, OutputBus::preview}}));

    mixer.replaceOutputBuses({{1, OutputBus::wideLeft}});
    masks.clear();
    mixer.setCanvasMode(CanvasMode::hd);
    EXPECT_EQ(masks, std::vector<unsigned>({MixerChange::Canvas}));
    EXPECT_EQ(mixer.state().outputBuses.size(), 1u);
}

struct ScaleCase {
    const char* name;
    double requested;
    double thumbnailScale;
    double defaultFade;
};

TEST_F(Keys, ThumbnailScaleAndDefaultFadeAreHeldInRange)
{
    const ScaleCase cases[] = {
        {"inside", 1.2, 1.2, 1.2},
        {"large", 3, 1.6, 3},
        {"small", 0.2, 0.7, 0.2},
        {"negative", -1, 0.7, 0},
        {"zero", 0, 0.7, 0},
    };
    for (const ScaleCase& c : cases) {
        mixer.setThumbnailScale(c.requested);
        mixer.setDefaultFadeDuration(c.requested);
        EXPECT_EQ(mixer.state().thumbnailScale, c.thumbnailScale) << c.name;
        EXPECT_EQ(mixer.state().defaultFadeDuration, c.defaultFade) << c.name;
    }
    mixer.setThumbnailScale(kNaN);
    mixer.setDefaultFadeDuration(-kInfinity);
    EXPECT_EQ(mixer.state().thumbnailScale, 0.7);
    EXPECT_EQ(mixer.state().defaultFadeDuration, 0);
}

struct CropCase {
    const char* name;
    InputCrop requested;
    std::optional<InputCrop> stored;
};

// The compositor cuts the picture by these fractions: NaN, infinities, negative sides and sides
// past the sliders' 0.49 would leave it garbage or nothing to show.
TEST_F(Keys, CropsAreStoredInRangeAndZeroCropsRemoved)
{
    const CropCase cases[] = {
        {"plain", {0.1, 0.2, 0.05, 0}, InputCrop{0.1, 0.2, 0.05, 0}},
        {"zeros", {0, 0, 0, 0}, std::nullopt},
        {"NaN", {kNaN, 0.1, 0, 0}, InputCrop{0, 0.1, 0, 0}},
        {"onlyNaN", {kNaN, 0, 0, 0}, std::nullopt},
        {"infinite", {0, 0, kInfinity, -kInfinity}, std::nullopt},
        {"negative", {-0.3, 0, 0, 0.2}, InputCrop{0, 0, 0, 0.2}},
        {"pastHalf", {0.8, 0.8, 1.5, 0.49}, InputCrop{0.49, 0.49, 0.49, 0.49}},
    };
    for (const CropCase& c : cases) {
        mixer.setInputCrop({0.3, 0.3, 0.3, 0.3}, a->id);
        mixer.setInputCrop(c.requested, a->id);
        const auto& crops = mixer.state().inputCrops;
        if (c.stored)
            EXPECT_EQ(crops.at(a->id), *c.stored) << c.name;
        else
            EXPECT_FALSE(crops.contains(a->id)) << c.name;
    }
}

// The multiviewer draws tileCount cells and reads one key per cell.
TEST_F(Keys, MultiviewerLayoutsAreTakenWithAKnownTileCountAndOneKeyPerTile)
{
    struct Case {
        const char* name;
        int tileCount;
        size_t keys;
        int storedCount;
    };
    const Case cases[] = {
        {"eightWithThreeKeys", 8, 3, 8},
        {"fourWithSixKeys", 4, 6, 4},
        {"sixteen", 16, 16, 16},
        {"five", 5, 5, 4},
        {"zero", 0, 0, 4},
        {"negative", -8, 2, 4},
        {"huge", 1 << 30, 1, 4},
    };
    for (const Case& c : cases) {
        MultiviewerConfig config;
        config.tileCount = c.tileCount;
        config.tileInputKeys.assign(c.keys, a->id);
        mixer.setMultiviewerConfig(2, config);
        const MultiviewerConfig stored = mixer.snapshot()->multiviewerConfig(2);
        EXPECT_EQ(stored.tileCount, c.storedCount) << c.name;
        ASSERT_EQ(stored.tileInputKeys.size(), static_cast<size_t>(c.storedCount)) << c.name;
        for (size_t i = 0; i < stored.tileInputKeys.size(); ++i)
            EXPECT_EQ(stored.tileInputKeys[i], i < c.keys ? std::optional<Uuid>(a->id) : std::nullopt) << c.name << " " << i;
    }
}

TEST_F(Keys, TheBackgroundLoopPlaysSilentlyFromTheStartAndTheOneBeforeStops)
{
    auto first = test::makeFakeClip("First");
    auto second = test::makeFakeClip("Second");
    first->channel->setGain(1.0f);
    int changes = 0;
    first->changed.subscribe([&] { ++changes; });

    mixer.setBackgroundLoop(first);
    EXPECT_EQ(mixer.state().backgroundLoop, first);
    EXPECT_TRUE(first->audioMuted);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(first->starts, 1);
    EXPECT_EQ(first->channel->gain(), 0.0f);
    EXPECT_TRUE(first->transport->looping);
    EXPECT_EQ(first->transport->seeks, std::vector<double>{0.0});
    EXPECT_TRUE(first->transport->playing);
    EXPECT_EQ(mixer.state().inputs.size(), 2u) << "the loop is no tile";

    mixer.setBackgroundLoop(first);
    EXPECT_EQ(first->starts, 1) << "the same loop again does nothing";

    mixer.setBackgroundLoop(second);
    EXPECT_FALSE(first->transport->playing);
    EXPECT_EQ(first->stops, 1);
    EXPECT_TRUE(second->transport->playing);

    mixer.setBackgroundLoop(nullptr);
    EXPECT_EQ(second->stops, 1);
    EXPECT_FALSE(mixer.state().backgroundLoop);
}

TEST(NdiCodecPreference, IsWrittenToThePreferencesFileAndReadBack)
{
    test::TempDir folder;
    const auto path = folder / "Preferences.json";
    {
        Preferences preferences(path);
        MixerState mixer(&preferences);
        EXPECT_FALSE(mixer.state().ndiUseHX);
        mixer.setNdiUseHX(true);
        EXPECT_TRUE(mixer.snapshot()->ndiUseHX);
    }
    std::ifstream file(path);
    ASSERT_TRUE(file) << "no preferences file";
    const nlohmann::json saved = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(saved.is_object()) << "the preferences file does not parse";
    EXPECT_EQ(saved.value("com.talvern.korvo.ndiUseHX", nlohmann::json()), nlohmann::json(true));

    Preferences reread(path);
    MixerState mixer(&reread);
    EXPECT_TRUE(mixer.snapshot()->ndiUseHX);
}

TEST(NdiCodecPreference, AMixerWithoutPreferencesChangesOnlyItsSnapshot)
{
    MixerState mixer(nullptr);
    mixer.setNdiUseHX(true);
    EXPECT_TRUE(mixer.snapshot()->ndiUseHX);
}

} // namespace
} // namespace korvo
