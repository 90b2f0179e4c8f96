// The manual T-bar: a move takes Preview to Program by position, switches the sound at the middle
// and completes at 1 or goes back at 0.

#include "mixer/mixer_state.h"

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/input_audio.h"

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

// A fader rarely rests exactly on its ends: positions this close count as the end.
constexpr double kSnapToOne = 0.97;
constexpr double kSnapToZero = 0.03;
// A move starts only above this, so that a fader resting at its foot starts nothing.
constexpr double kStartThreshold = 0.01;
constexpr double kMidpoint = 0.5;

} // namespace

void MixerState::setTBar(double position)
{
    if (!std::isfinite(position))
        return;
    position = std::clamp(position, 0.0, 1.0);
    if (position >= kSnapToOne)
        position = 1;
    else if (position <= kSnapToZero)
        position = 0;

    if (!working_.tBarPosition) {
        // Without a move and none that can start, nothing is stored: a position without the
        // inputs it moves between would leave the compositor a dissolve from nowhere.
        if (prerollPending_ || position <= kStartThreshold || !working_.preview ||
            working_.preview == working_.program || !findInput(working_.preview))
            return;
    }
    BatchScope batch(this);
    if (!working_.tBarPosition)
        beginTBar(*working_.preview);
    working_.tBarPosition = position;
    mark(MixerChange::Transition);
    const bool past = position >= kMidpoint;
    if (past != tBarAudioSwitched_) {
        tBarAudioSwitched_ = past;
        switchTBarAudio(past);
    }
    if (position == 1)
        finishTBar(true);
    else if (position == 0)
        finishTBar(false);
}

void MixerState::beginTBar(const Uuid& target)
{
    if (working_.activeScene || working_.sceneKeying) {
        working_.activeScene.reset();
        working_.sceneKeying.reset();
        mark(MixerChange::Scenes);
    }
    ++transitionSerial_;
    const std::optional<Uuid> old = working_.program;
    working_.fadeSource = old;
    working_.tBarPosition = 0.0;
    tBarAudioSwitched_ = false;
    tBarFrom_ = old;
    tBarTo_ = target;
    tBarStartedMedia_ = false;
    if (IMediaTransport* transport = mediaTransportOf(target); transport && !transport->isPlaying()) {
        transport->seek(transport->inPoint().value_or(0.0));
        transport->preroll();
        tBarStartedMedia_ = true;
    }
    working_.program = target;
    working_.preview = old;
    mark(MixerChange::Buses | MixerChange::Transition);
}

void MixerState::switchTBarAudio(bool past)
{
    if (tBarFrom_)
        setInputAudioLive(*tBarFrom_, !past);
    if (tBarTo_)
        setInputAudioLive(*tBarTo_, past);
}

void MixerState::finishTBar(bool keep)
{
    working_.tBarPosition.reset();
    if (keep) {
        if (tBarFrom_)
            pauseIfOffAir(*tBarFrom_);
    } else {
        working_.fadeDuration = 0;
        assignProgram(tBarFrom_, true);
        working_.preview = tBarTo_;
        switchTBarAudio(false);
        if (tBarStartedMedia_ && tBarTo_ && !isVisibleInPip(*tBarTo_)) {
            if (IMediaTransport* transport = mediaTransportOf(*tBarTo_))
                transport->pause();
        }
    }
    mark(MixerChange::Buses | MixerChange::Transition);
    tBarStartedMedia_ = false;
    working_.fadeSource.reset();
    tBarFrom_.reset();
    tBarTo_.reset();
}

void MixerState::settleTBar()
{
    // Past the middle the old Program clip is already silent; it leaves the picture now and
    // stops where it is, as after a cut, so that a later take plays it from its cue.
    if (tBarAudioSwitched_ && tBarFrom_)
        pauseIfOffAir(*tBarFrom_);
    if (!tBarAudioSwitched_) {
        const std::shared_ptr<Input> from = findInput(tBarFrom_);
        if (from) {
            const double cutFade = working_.cutAudioFade;
            switch (audioClassOf(*from)) {
            case AudioClass::followsProgram:
                from->audioChannel()->fadeTo(0.0f, cutFade, {}, AudioChannel::FadeCurve::linear);
                break;
            case AudioClass::media:
                if (!isVisibleInPip(from->id))
                    fadeOutMediaAndPause(from, cutFade, false);
                break;
            case AudioClass::live:
            case AudioClass::none:
                break;
            }
        }
        const std::shared_ptr<Input> to = findInput(tBarTo_);
        if (to && (audioClassOf(*to) == AudioClass::followsProgram || (to->mediaTransport() && to->audioChannel())))
            setChannelGain(*to, gainFromMute(*to));
    }
    working_.tBarPosition.reset();
    working_.fadeSource.reset();
    tBarFrom_.reset();
    tBarTo_.reset();
    tBarStartedMedia_ = false;
    mark(MixerChange::Transition);
}

} // namespace korvo
