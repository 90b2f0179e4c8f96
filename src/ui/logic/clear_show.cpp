#include "ui/logic/clear_show.h"

#include "inputs/input.h"
#include "mixer/mixer_state.h"

#include <vector>

namespace korvo::ui::logic {

void clearShow(MixerState& mixer)
{
    MixerState::BatchScope batch(&mixer);
    std::vector<Uuid> tiles;
    for (const auto& input : mixer.inputs())
        tiles.push_back(input->id);
    mixer.removeInputs(tiles);
    mixer.setPipMixEnabled(false);
    mixer.clearActiveScene();
    mixer.setScenes({});
    mixer.setPictureInPictures(defaultPictureInPictures());
    mixer.setDsks(std::nullopt, std::nullopt);
    mixer.replaceOutputInputs({});
    mixer.replaceOutputBuses({});
    for (int output = 1; output <= 5; ++output) {
        mixer.setOutputContentMode(output, OutputContentMode::program);
        mixer.setMultiviewerConfig(output, MultiviewerConfig{});
    }
    mixer.replaceOutputNdiEnabled({});
    mixer.replaceOutputOmtEnabled({});
    mixer.setBackgroundLoop(nullptr);
}

} // namespace korvo::ui::logic
