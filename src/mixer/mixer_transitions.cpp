// Preview and Program, the cut and fade transitions with their preroll, and the sound that
// follows Program.

#include "mixer/mixer_state.h"

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/input_audio.h"

#include <algorithm>
#include <utility>

namespace korvo {
namespace {

bool isFollower(const std::shared_ptr<Input>& input)
{
    return input && audioClassOf(*input) == AudioClass::followsProgram;
}

} // namespace

// What a commit notes about its two inputs before the buses move.
struct MixerState::CommitAudio {
    std::shared_ptr<Input> outgoing; // null when the target already was Program
    std::shared_ptr<Input> incoming;
    bool outgoingInPip = false;
};

void MixerState::assignProgram(const std::optional<Uuid>& id, bool setGain)
{
    if (working_.program != id) {
        working_.program = id;
        mark(MixerChange::Buses);
    }
    if (!setGain)
        return;
    const std::shared_ptr<Input> input = findInput(working_.program);
    if (isFollower(input))
        setChannelGain(*input, gainFromMute(*input));
}

void MixerState::setPreview(const std::optional<Uuid>& id)
{
    if (id && !findInput(id))
        return;
    BatchScope batch(this);
    if (working_.preview != id) {
        working_.preview = id;
        mark(MixerChange::Buses);
    }
}

void MixerState::setPreviewByIndex(int position)
{
    if (const std::shared_ptr<Input> input = inputAt(position))
        setPreview(input->id);
}

void MixerState::setProgram(const std::optional<Uuid>& id)
{
    if (id && !findInput(id))
        return;
    BatchScope batch(this);
    assignProgram(id, true);
}

bool MixerState::transition(const Uuid& target, TransitionStyle style, std::function<void()> done)
{
    if (prerollPending_ || !findInput(target))
        return false;
    style.seconds = boundedTransitionSeconds(style.seconds);
    BatchScope batch(this);
    IMediaTransport* transport = mediaTransportOf(target);
    if (style.kind == TransitionKind::fade && transport && !transport->isPlaying() && working_.program != target) {
        transport->seek(transport->inPoint().value_or(0.0));
        transport->preroll();
        prerollPending_ = true;
        waitForPreroll({target}, clock_->now() + kPrerollDeadline, [this, target, style, done = std::move(done)] {
            prerollPending_ = false;
            if (!findInput(target))
                return;
            BatchScope commit(this);
            commitTransition(target, style, true);
            if (done)
                done();
        });
        return true;
    }
    commitTransition(target, style, false);
    if (done)
        done();
    return true;
}

void MixerState::commitTransition(const Uuid& target, TransitionStyle style, bool prerolled)
{
    BatchScope batch(this);
    if (working_.tBarPosition)
        settleTBar();
    if (working_.activeScene || working_.sceneKeying) {
        working_.activeScene.reset();
        working_.sceneKeying.reset();
        mark(MixerChange::Scenes);
    }

    const std::optional<Uuid> old = working_.program;
    const bool same = old == target;
    CommitAudio audio;
    audio.outgoing = same ? nullptr : findInput(old);
    audio.incoming = findInput(target);
    audio.outgoingInPip = old && isVisibleInPip(*old);
    IMediaTransport* incomingMedia = audio.incoming->mediaTransport();
    const bool incomingPlaying = prerolled || (incomingMedia && incomingMedia->isPlaying());
    if (incomingMedia && !incomingPlaying)
        incomingMedia->seek(incomingMedia->inPoint().value_or(0.0));

    const bool faded = style.kind == TransitionKind::fade && !same;
    const uint64_t serial = ++transitionSerial_;
    if (faded) {
        working_.fadeDuration = style.seconds;
        working_.fadeSource = old;
        working_.fadeStart = clock_->now();
        if (style.seconds > 0)
            after(style.seconds, [this, serial] { endFadeIfCurrent(serial); });
    } else {
        working_.fadeDuration = 0;
        working_.fadeSource.reset();
        working_.fadeStart.reset();
    }
    mark(MixerChange::Transition);

    assignProgram(target, false);
    if (!same && working_.preview != old) {
        working_.preview = old;
        mark(MixerChange::Buses);
    }
    if (hooks.onProgramCommitted)
        hooks.onProgramCommitted(target, style);

    switchCommitAudio(audio, style, faded);
    if (incomingMedia && !incomingPlaying)
        incomingMedia->play();
}

void MixerState::switchCommitAudio(const CommitAudio& audio, TransitionStyle style, bool faded)
{
    const float gain = gainFromMute(*audio.incoming);
    const std::shared_ptr<Input>& outgoing = audio.outgoing;
    AudioChannel* incomingChannel = audio.incoming->audioChannel();
    const bool incomingSwitched = isFollower(audio.incoming) || audio.incoming->mediaTransport();
    const bool outgoingMedia = outgoing && outgoing->mediaTransport() && !audio.outgoingInPip;
    if (faded) {
        const auto curve = AudioChannel::FadeCurve::equalPower;
        if (outgoingMedia)
            fadeOutMediaAndPause(outgoing, style.seconds, true);
        if (isFollower(outgoing))
            outgoing->audioChannel()->fadeTo(0.0f, style.seconds, {}, curve);
        if (incomingSwitched && incomingChannel)
            incomingChannel->fadeTo(gain, style.seconds, {}, curve);
        return;
    }
    const double cutFade = working_.cutAudioFade;
    if (outgoingMedia)
        fadeOutMediaAndPause(outgoing, cutFade, false);
    if (isFollower(outgoing))
        outgoing->audioChannel()->fadeTo(0.0f, cutFade, {}, AudioChannel::FadeCurve::linear);
    if (incomingSwitched && incomingChannel)
        incomingChannel->setGain(gain);
}

void MixerState::endFadeIfCurrent(uint64_t serial)
{
    if (serial != transitionSerial_ || working_.tBarPosition)
        return;
    BatchScope batch(this);
    working_.fadeSource.reset();
    working_.fadeStart.reset();
    mark(MixerChange::Transition);
}

void MixerState::cut()
{
    takePreview({TransitionKind::cut, 0});
}

void MixerState::fade()
{
    takePreview({TransitionKind::fade, working_.defaultFadeDuration});
}

void MixerState::takePreview(TransitionStyle style)
{
    BatchScope batch(this);
    if (working_.pipMixEnabled) {
        if (const std::shared_ptr<Input> camera = inputAt(working_.pipMixCamera.value_or(0)))
            setPipMixLayout(camera->id, style.kind == TransitionKind::fade);
    } else if (working_.preview) {
        transition(*working_.preview, style, {});
    }
}

void MixerState::takeDirect(const Uuid& id)
{
    if (!findInput(id))
        return;
    BatchScope batch(this);
    if (!transition(id, {TransitionKind::cut, 0}, {}))
        return;
    PipSlots hidden = working_.pictureInPictures;
    if (std::none_of(hidden.begin(), hidden.end(), [](const auto& slot) { return slot.isEnabled; }))
        return;
    for (auto& slot : hidden)
        slot.isEnabled = false;
    beginPIPTransition(hidden, working_.defaultFadeDuration);
}

void MixerState::takeDirectAt(int position)
{
    const std::shared_ptr<Input> input = inputAt(position);
    if (!input)
        return;
    constexpr int kPipMixPositions = 8;
    if (working_.pipMixEnabled && position <= kPipMixPositions) {
        BatchScope batch(this);
        working_.pipMixCamera = position;
        mark(MixerChange::PipMix);
        setPipMixLayout(input->id, false);
        return;
    }
    takeDirect(input->id);
}

} // namespace korvo
