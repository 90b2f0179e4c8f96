// What the process reads of its surroundings at start and while it runs: the automatic adding of
// network sources, the power source, the kinds of device events, and the window icon.

#include "app/power_source.h"
#include "app/source_auto_add.h"
#include "app/system_changes.h"
#include "app/window_icon.h"
#include "inputs/input_factory.h"
#include "mixer/mixer_state.h"

#include "mixer/fake_input.h"
#include "mixer/listed_sources.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace korvo {
namespace {

using test::ListedSources;

std::vector<std::string> tileNames(const MixerState& mixer)
{
    std::vector<std::string> names;
    for (const auto& input : mixer.inputs())
        names.push_back(input->name);
    return names;
}

std::string nameOf(const MixerState& mixer, const std::optional<Uuid>& id)
{
    for (const auto& input : mixer.inputs()) {
        if (input->id == id)
            return input->name;
    }
    return "";
}

struct MatchCase {
    const char* pattern;
    const char* label;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out)
{
    *out << '"' << c.pattern << "\" in \"" << c.label << '"';
}

class AutoAddPattern : public testing::TestWithParam<MatchCase> {};

TEST_P(AutoAddPattern, MatchesByteForByte)
{
    EXPECT_EQ(autoAddPatternMatches(GetParam().pattern, GetParam().label), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoAddPattern,
                         testing::Values(MatchCase{"*", "Cam 1", true}, MatchCase{"*", "", true},
                                         MatchCase{"", "anything", true}, MatchCase{"Cam", "Cam 1", true},
                                         MatchCase{"Cam", "cam 2", false}, MatchCase{"am 1", "Cam 1", true},
                                         MatchCase{"Cam 1 wide", "Cam 1", false}, MatchCase{"Cam*", "Cam 1", false}),
                         [](const testing::TestParamInfo<MatchCase>& c) { return "case" + std::to_string(c.index); });

TEST(SourceAutoAdder, FirstTwoBecomeProgramAndPreviewLaterOnesOnlyJoin)
{
    test::StderrCapture log;
    ListedSources factory;
    MixerState mixer(nullptr);
    SourceAutoAdder adder("*");
    factory.sources = {{InputKind::ndi, "Stage (Cam 1)", "STAGE (Cam 1)"},
                       {InputKind::captureDevice, "USB capture", "/dev/video0"},
                       {InputKind::omt, "Desk", "omt://desk:6400"}};
    adder.addNewSources(factory, mixer);
    EXPECT_EQ(tileNames(mixer), (std::vector<std::string>{"Stage (Cam 1)", "Desk"}));
    EXPECT_EQ(nameOf(mixer, mixer.state().program), "Stage (Cam 1)");
    EXPECT_EQ(nameOf(mixer, mixer.state().preview), "Desk");
    EXPECT_EQ(log.count("[app] Auto-adding Stage (Cam 1)"), 1);

    factory.sources.push_back({InputKind::ndi, "Stage (Cam 3)", "STAGE (Cam 3)"});
    adder.addNewSources(factory, mixer);
    EXPECT_EQ(tileNames(mixer), (std::vector<std::string>{"Stage (Cam 1)", "Desk", "Stage (Cam 3)"}));
    EXPECT_EQ(nameOf(mixer, mixer.state().program), "Stage (Cam 1)");
    EXPECT_EQ(nameOf(mixer, mixer.state().preview), "Desk");
}

TEST(SourceAutoAdder, EachSourceIsTriedOncePerProcess)
{
    ListedSources factory;
    MixerState mixer(nullptr);
    SourceAutoAdder adder("Cam");
    factory.sources = {{InputKind::ndi, "Cam 1", "A (Cam 1)"},
                       {InputKind::ndi, "cam 2", "A (cam 2)"},
                       {InputKind::omt, "Cam 3", "omt://a:1"}};
    factory.refused = {"omt://a:1"};
    adder.addNewSources(factory, mixer);
    EXPECT_EQ(tileNames(mixer), std::vector<std::string>{"Cam 1"});

    // The operator removes it; it reappears in the list, as does the one that failed to open.
    mixer.removeInput(mixer.inputs().front()->id);
    adder.addNewSources(factory, mixer);
    EXPECT_TRUE(mixer.inputs().empty());
    EXPECT_EQ(factory.created, (std::vector<std::string>{"A (Cam 1)", "omt://a:1"}));
}

// The switch as the program reads it: unset and empty start nothing; a pattern adds what the
// factory lists now, and what it lists after each change.
TEST(SourceAutoAdder, TheSwitchFollowsItsVariable)
{
    struct Case {
        const char* name;
        const char* value; // null: unset
        std::vector<std::string> tiles;
        std::vector<std::string> tilesAfterChange;
    };
    const Case cases[] = {
        {"unset", nullptr, {}, {}},
        {"empty", "", {}, {}},
        {"pattern", "Cam", {"Cam 1"}, {"Cam 1", "Cam 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            ::setenv("KORVO_AUTO_ADD_SOURCES", c.value, 1);
        else
            ::unsetenv("KORVO_AUTO_ADD_SOURCES");
        ListedSources factory;
        MixerState mixer(nullptr);
        factory.sources = {{InputKind::ndi, "Cam 1", "A (Cam 1)"}, {InputKind::ndi, "Desk", "A (Desk)"}};
        const std::unique_ptr<SourceAutoAdder> adder = startAutoAddFromEnvironment(factory, mixer);
        EXPECT_EQ(adder != nullptr, !c.tiles.empty());
        EXPECT_EQ(tileNames(mixer), c.tiles);
        factory.sources.push_back({InputKind::ndi, "Cam 2", "A (Cam 2)"});
        factory.sourcesChanged.emit();
        EXPECT_EQ(tileNames(mixer), c.tilesAfterChange);
    }
    ::unsetenv("KORVO_AUTO_ADD_SOURCES");
}

struct SupplyCase {
    const char* name;
    std::map<std::string, std::map<std::string, std::string>> supplies; // folder -> file -> text
    bool mains;
};

void PrintTo(const SupplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class PowerSource : public testing::TestWithParam<SupplyCase> {};

TEST_P(PowerSource, CountsAsMainsUnlessOnlyBatteriesPower)
{
    test::TempDir root;
    for (const auto& [folder, files] : GetParam().supplies) {
        std::filesystem::create_directories(root / folder);
        for (const auto& [file, text] : files)
            test::writeFile(root / folder / file, text + "\n");
    }
    EXPECT_EQ(onMainsPower(root.path()), GetParam().mains);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerSource,
    testing::Values(
        SupplyCase{"DesktopWithoutSupplies", {}, true},
        SupplyCase{"LaptopOnMains", {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}}}}, true},
        SupplyCase{"LaptopOnBattery", {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}}}},
                   false},
        SupplyCase{"BatteryWithoutAdapter", {{"BAT1", {{"type", "Battery"}, {"scope", "System"}}}}, false},
        SupplyCase{"OnlyAMouseBattery", {{"hid-mouse", {{"type", "Battery"}, {"scope", "Device"}}}}, true},
        SupplyCase{"ChargedOverUsbC",
                   {{"ucsi", {{"type", "USB_C"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}}}}, true},
        SupplyCase{"UnreadableSupply", {{"AC", {}}}, true}),
    testing::PrintToStringParamName());

TEST(PowerSource, MissingFolderCountsAsMains)
{
    EXPECT_TRUE(onMainsPower("/nonexistent/power_supply"));
}

TEST(SystemChanges, SubsystemsMeanPowerOrDevices)
{
    EXPECT_EQ(systemChangeOf("power_supply"), SystemChange::power);
    for (const char* subsystem : {"sound", "usb", "video4linux"})
        EXPECT_EQ(systemChangeOf(subsystem), SystemChange::devices) << subsystem;
    for (const char* subsystem : {"", "input", "net", "block"})
        EXPECT_EQ(systemChangeOf(subsystem), SystemChange::none) << subsystem;
}

TEST(SystemChanges, MonitorOpensOrSaysWhyAndNeverBlocks)
{
    SystemChanges changes;
    if (changes.fd() < 0) {
        EXPECT_FALSE(changes.error().empty());
    } else {
        EXPECT_TRUE(changes.error().empty());
    }
    // Nothing here makes a power supply, sound card, USB or capture device come or go (a test
    // container has none), so nothing is reported, and the call returns at once.
    const SystemChanges::Taken taken = changes.take();
    EXPECT_FALSE(taken.power);
    EXPECT_FALSE(taken.devices);
}

TEST(WindowIcon, TwoPanesOnARoundedBackdrop)
{
    constexpr int size = 64;
    const std::vector<uint32_t> pixels = windowIconPixels(size);
    ASSERT_EQ(pixels.size(), size_t{size * size});
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * size + x)]; };
    EXPECT_EQ(at(0, 0) >> 24, 0u) << "rounded corners are transparent";
    EXPECT_EQ(at(size - 1, size - 1) >> 24, 0u);
    EXPECT_EQ(at(size / 2, 4), 0xFF1C1530u);                // backdrop
    EXPECT_EQ(at(size / 4, size * 44 / 100), 0xFF2FB35Au);  // Preview
    EXPECT_EQ(at(size * 3 / 4, size * 44 / 100), 0xFFE0383Cu); // Program
}

} // namespace
} // namespace korvo
