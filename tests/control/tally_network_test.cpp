// Camera tally lights reaching NDI and OMT sources through the stand-in runtimes, as the
// coordinator follows the real mixer.

#include "control/tally/tally_coordinator.h"
#include "core/ui_thread.h"
#include "inputs/ndi/ndi_input.h"
#include "inputs/omt/omt_input.h"
#include "mixer/mixer_state.h"

#include "inputs/network_sources.h"
#include "support/poll_until.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using test::pollUntil;

class TallyNetworkTest : public test::NetworkSourceTest {
protected:
    void SetUp() override
    {
        NetworkSourceTest::SetUp();
        test::setSources(ndi, {ndiSource});
        test::setSources(omt, {omtAddress});
        camera = test::startedInput<NdiInput>(ndi, ndiSource);
        slides = test::startedInput<OmtInput>(omt, omtAddress);
        mixer.addInput(camera);
        mixer.addInput(slides);
    }
    void TearDown() override
    {
        coordinator.reset();
        UiThread::runPending();
        mixer.stopAllInputs();
        camera.reset();
        slides.reset();
        NetworkSourceTest::TearDown();
    }

    // Whether the source's receiver last got these lights.
    static bool lit(const StandinControl& network, const std::string& source, bool program, bool preview)
    {
        return pollUntil([&] {
            UiThread::runPending();
            bool onProgram = false;
            bool onPreview = false;
            return network.lastTally(source.c_str(), &onProgram, &onPreview) && onProgram == program &&
                   onPreview == preview;
        });
    }

    const StandinControl& ndi = test::ndiStandin();
    const StandinControl& omt = test::omtStandin();
    const std::string ndiSource = "STUDIO-PC (Camera 1)";
    const std::string omtAddress = "STAGE-PC (Slides)";
    MixerState mixer{nullptr};
    std::shared_ptr<NdiInput> camera;
    std::shared_ptr<OmtInput> slides;
    std::unique_ptr<TallyCoordinator> coordinator;
};

TEST_F(TallyNetworkTest, CutsAndTheLightsSwitchReachBothKindsOfSource)
{
    mixer.setProgram(camera->id);
    mixer.setPreview(slides->id);
    coordinator = std::make_unique<TallyCoordinator>(mixer, nullptr, TallyCoordinator::Options{false, true});
    EXPECT_TRUE(lit(ndi, ndiSource, true, false));
    EXPECT_TRUE(lit(omt, omtAddress, false, true));

    mixer.cut();
    EXPECT_TRUE(lit(ndi, ndiSource, false, true));
    EXPECT_TRUE(lit(omt, omtAddress, true, false));

    coordinator->setCameraLights(false);
    EXPECT_TRUE(lit(ndi, ndiSource, false, false));
    EXPECT_TRUE(lit(omt, omtAddress, false, false));
    coordinator->setCameraLights(true);
    EXPECT_TRUE(lit(omt, omtAddress, true, false));

    coordinator->shutdown();
    EXPECT_TRUE(lit(ndi, ndiSource, false, false));
    EXPECT_TRUE(lit(omt, omtAddress, false, false));
}

} // namespace
} // namespace korvo
