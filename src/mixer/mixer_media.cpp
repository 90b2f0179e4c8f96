// The media of inputs going on air and leaving it: starting at the cue, waiting for preroll, and
// fading the sound out before a pause.

#include "mixer/mixer_state.h"

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/input_audio.h"

#include <algorithm>
#include <utility>

namespace korvo {
namespace {

// How often a preroll wait asks the media whether it is ready.
constexpr double kPrerollPollPeriod = 1.0 / 60.0;

} // namespace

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

void MixerState::waitForPreroll(std::vector<Uuid> ids, double deadline, std::function<void()> then)
{
    const bool ready = std::all_of(ids.begin(), ids.end(), [this](const Uuid& id) {
        IMediaTransport* transport = mediaTransportOf(id);
        return !transport || transport->isPrerolled();
    });
    if (ready || clock_->now() >= deadline) {
        then();
        return;
    }
    after(kPrerollPollPeriod, [this, ids = std::move(ids), deadline, then = std::move(then)]() mutable {
        waitForPreroll(std::move(ids), deadline, std::move(then));
    });
}

void MixerState::fadeOutMediaAndPause(const std::shared_ptr<Input>& input, double seconds, bool equalPower)
{
    IMediaTransport* transport = input->mediaTransport();
    if (!transport || !transport->isPlaying())
        return;
    auto completion = [this, alive = std::weak_ptr<bool>(alive_), weakInput = std::weak_ptr<Input>(input)] {
        const auto token = alive.lock();
        const std::shared_ptr<Input> faded = weakInput.lock();
        if (!token || !*token || !faded)
            return;
        // Taken back on air while its sound faded: it plays on.
        if (working_.program == faded->id || isVisibleInPip(faded->id))
            return;
        // The gain stays at 0: what the channel still holds would otherwise be heard after the
        // fade. Whatever plays the input next gives it its gain.
        if (IMediaTransport* media = faded->mediaTransport())
            media->pause();
    };
    AudioChannel* channel = input->audioChannel();
    if (seconds <= 0) {
        setChannelGain(*input, 0.0f);
        completion();
    } else if (channel) {
        channel->fadeTo(0.0f, seconds, std::move(completion),
                        equalPower ? AudioChannel::FadeCurve::equalPower : AudioChannel::FadeCurve::linear);
    } else {
        clock_->after(seconds, std::move(completion));
    }
}

} // namespace korvo
