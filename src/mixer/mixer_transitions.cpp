// Program and the media of inputs going on air.

#include "mixer/mixer_state.h"

#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/input_audio.h"

namespace korvo {

void MixerState::assignProgram(const std::optional<Uuid>& id, bool setGain)
{
    if (working_.program != id) {
        working_.program = id;
        mark(MixerChange::Buses);
    }
    if (!setGain)
        return;
    const std::shared_ptr<Input> input = findInput(working_.program);
    if (input && audioClassOf(*input) == AudioClass::followsProgram)
        setChannelGain(*input, gainFromMute(*input));
}

void MixerState::startMediaAtCue(const Uuid& id)
{
    const std::shared_ptr<Input> input = findAnyInput(id);
    IMediaTransport* transport = input ? input->mediaTransport() : nullptr;
    if (!transport)
        return;
    setChannelGain(*input, gainFromMute(*input));
    if (!transport->isPlaying())
        transport->seek(transport->inPoint().value_or(0.0));
    transport->play();
}

IMediaTransport* MixerState::mediaTransportOf(const Uuid& id) const
{
    const std::shared_ptr<Input> input = findAnyInput(id);
    return input ? input->mediaTransport() : nullptr;
}

} // namespace korvo
