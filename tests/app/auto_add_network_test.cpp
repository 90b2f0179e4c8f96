// KORVO_AUTO_ADD_SOURCES over the real input factory and its OMT finder, on the tests' stand-in
// OMT library: what the finder discovers reaches the switcher as the operator would see it, and
// the log made safe.

#include "core/gpu.h"
#include "core/log.h"
#include "app/source_auto_add.h"
#include "inputs/input_factory.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"

#include "network_sources.h"
#include "support/hostile_names.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

class AutoAddOnTheNetwork : public test::NetworkSourceTest {
protected:
    void TearDown() override
    {
        factory.sourcesChanged.unsubscribe(subscription);
        factory.stopAll();
        test::NetworkSourceTest::TearDown();
    }

    // As the start-up switch does: once now, then on every change of the source list.
    void startAutoAdd(const std::string& pattern)
    {
        adder = std::make_unique<SourceAutoAdder>(pattern);
        subscription = factory.sourcesChanged.subscribe([this] { adder->addNewSources(factory, mixer); });
        adder->addNewSources(factory, mixer);
        factory.startDiscovery();
    }

    std::vector<std::string> tiles() const
    {
        std::vector<std::string> names;
        for (const auto& input : mixer.inputs())
            names.push_back(input->descriptor().omtAddress);
        return names;
    }

    std::string addressOf(const std::optional<Uuid>& id) const
    {
        for (const auto& input : mixer.inputs()) {
            if (input->id == id)
                return input->descriptor().omtAddress;
        }
        return "";
    }

    const StandinControl& omt = test::omtStandin();
    Gpu gpu; // no context: nothing here draws
    VideoInputFactory factory{gpu, nullptr};
    MixerState mixer{nullptr};
    std::unique_ptr<SourceAutoAdder> adder;
    uint64_t subscription = 0;
};

TEST_F(AutoAddOnTheNetwork, EverySourceJoinsAndTheFirstTwoTakeTheBuses)
{
    test::setSources(omt, {"omt://stage:6400", "omt://desk:6400"});
    startAutoAdd("*");
    ASSERT_TRUE(test::pumpUntil([&] { return mixer.inputs().size() == 2; })) << mixer.inputs().size();
    EXPECT_EQ(addressOf(mixer.state().program), "omt://stage:6400");
    EXPECT_EQ(addressOf(mixer.state().preview), "omt://desk:6400");

    test::setSources(omt, {"omt://stage:6400", "omt://desk:6400", "omt://balcony:6400"});
    ASSERT_TRUE(test::pumpUntil([&] { return mixer.inputs().size() == 3; })) << mixer.inputs().size();
    EXPECT_EQ(tiles(), (std::vector<std::string>{"omt://stage:6400", "omt://desk:6400", "omt://balcony:6400"}));
    EXPECT_EQ(addressOf(mixer.state().program), "omt://stage:6400");
    EXPECT_EQ(addressOf(mixer.state().preview), "omt://desk:6400");
}

// The log names each source added by the part of its name that it is shown by, made safe.
class AutoAddHostileName : public AutoAddOnTheNetwork, public testing::WithParamInterface<test::HostileName> {};

TEST_P(AutoAddHostileName, IsLoggedMadeSafe)
{
    test::StderrCapture log;
    test::setSources(omt, {GetParam().raw});
    startAutoAdd("*");
    ASSERT_TRUE(test::pumpUntil([&] { return mixer.inputs().size() == 1; })) << mixer.inputs().size();
    EXPECT_EQ(log.count("[app] Auto-adding " + GetParam().shownPart + "\n"), 1) << logSafe(log.text());
    EXPECT_EQ(log.count(GetParam().raw), 0);
    EXPECT_EQ(log.count("\x1B"), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, AutoAddHostileName, testing::ValuesIn(test::hostileNames), test::hostileNameLabel);

} // namespace
} // namespace korvo
