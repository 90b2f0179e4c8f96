// The five picture-in-picture slots, their transitions, the media they start and pause, and PIP
// Mix.

#include "mixer/mixer_state.h"

#include "inputs/input.h"
#include "inputs/media_transport.h"

#include <algorithm>
#include <utility>

namespace korvo {
namespace {

// A PIP assignment this soon after a PIP transition began belongs to it: media leaving the
// pictures keeps playing until the dissolve has faded it out.
constexpr double kPauseDeferralWindow = 0.05;
// The end check of a PIP transition accepts being this much early.
constexpr double kEndTolerance = 0.001;
constexpr int kSlots = 5;

std::optional<Uuid> shownInput(const PictureInPictureConfig& slot)
{
    return slot.isEnabled ? slot.inputKey : std::nullopt;
}

bool validSlot(int slot)
{
    return slot >= 1 && slot <= kSlots;
}

// Takes the fields that the transition changes from `requested` over `base`, so that an edit made
// while the transition waited for its media survives where the transition does not touch it.
void mergeSlot(PictureInPictureConfig& current, const PictureInPictureConfig& base,
               const PictureInPictureConfig& requested)
{
    auto take = [](auto& field, const auto& before, const auto& wanted) {
        if (!(before == wanted))
            field = wanted;
    };
    take(current.id, base.id, requested.id);
    take(current.inputKey, base.inputKey, requested.inputKey);
    take(current.isEnabled, base.isEnabled, requested.isEnabled);
    take(current.centerX, base.centerX, requested.centerX);
    take(current.centerY, base.centerY, requested.centerY);
    take(current.width, base.width, requested.width);
    take(current.height, base.height, requested.height);
    take(current.cropLeft, base.cropLeft, requested.cropLeft);
    take(current.cropRight, base.cropRight, requested.cropRight);
    take(current.cropTop, base.cropTop, requested.cropTop);
    take(current.cropBottom, base.cropBottom, requested.cropBottom);
    take(current.keying, base.keying, requested.keying);
    take(current.showBorder, base.showBorder, requested.showBorder);
}

} // namespace

bool MixerState::isVisibleInPip(const Uuid& id) const
{
    const auto& slots = working_.pictureInPictures;
    return std::any_of(slots.begin(), slots.end(), [&](const auto& slot) { return shownInput(slot) == id; });
}

void MixerState::pauseIfOffAir(const Uuid& id)
{
    if (working_.program == id || isVisibleInPip(id))
        return;
    if (IMediaTransport* transport = mediaTransportOf(id))
        transport->pause();
}

void MixerState::assignPips(const PipSlots& next)
{
    const PipSlots old = working_.pictureInPictures;
    const double pauseDelay = working_.pipTransitionDuration;
    const bool deferPauses = working_.pipTransitionStart && pauseDelay > 0 &&
                             clock_->now() - *working_.pipTransitionStart < kPauseDeferralWindow;
    working_.pictureInPictures = next;
    mark(MixerChange::Pips);

    for (size_t i = 0; i < next.size(); ++i) {
        const auto wasShown = shownInput(old[i]);
        const auto nowShown = shownInput(next[i]);
        if (wasShown == nowShown)
            continue;
        if (wasShown && working_.program != wasShown && !isVisibleInPip(*wasShown)) {
            // A deferred pause checks again.
            if (deferPauses)
                after(pauseDelay, [this, id = *wasShown] { pauseIfOffAir(id); });
            else
                pauseIfOffAir(*wasShown);
        }
        if (nowShown)
            startMediaAtCue(*nowShown);
    }
}

void MixerState::setPictureInPictures(const PipSlots& slots)
{
    BatchScope batch(this);
    assignPips(slots);
}

void MixerState::editPip(int slot, const std::function<void(PictureInPictureConfig&)>& edit)
{
    if (!validSlot(slot))
        return;
    BatchScope batch(this);
    PipSlots slots = working_.pictureInPictures;
    edit(slots[static_cast<size_t>(slot - 1)]);
    assignPips(slots);
}

void MixerState::togglePIP(int slot)
{
    editPip(slot, [](PictureInPictureConfig& config) { config.isEnabled = !config.isEnabled; });
}

void MixerState::showInPip(const Uuid& id, int slot, std::optional<double> seconds)
{
    if (!validSlot(slot) || !findAnyInput(id))
        return;
    PipSlots slots = working_.pictureInPictures;
    slots[static_cast<size_t>(slot - 1)].inputKey = id;
    slots[static_cast<size_t>(slot - 1)].isEnabled = true;
    beginPIPTransition(slots, seconds.value_or(working_.defaultFadeDuration));
}

void MixerState::hidePip(int slot, std::optional<double> seconds)
{
    if (!validSlot(slot))
        return;
    PipSlots slots = working_.pictureInPictures;
    slots[static_cast<size_t>(slot - 1)].isEnabled = false;
    beginPIPTransition(slots, seconds.value_or(working_.defaultFadeDuration));
}

void MixerState::beginPIPTransition(const PipSlots& target, double seconds)
{
    seconds = boundedTransitionSeconds(seconds);
    BatchScope batch(this);
    if (seconds <= 0 || pipConfigsEqual(target, working_.pictureInPictures)) {
        assignPips(target);
        return;
    }
    std::vector<Uuid> newlyShown;
    for (size_t i = 0; i < target.size(); ++i) {
        const auto nowShown = shownInput(target[i]);
        if (nowShown && nowShown != shownInput(working_.pictureInPictures[i]) && mediaTransportOf(*nowShown))
            newlyShown.push_back(*nowShown);
    }
    for (const Uuid& id : newlyShown)
        startMediaAtCue(id);
    waitForPreroll(std::move(newlyShown), clock_->now() + kPrerollDeadline,
                   [this, requested = working_.pictureInPictures, target, seconds] {
                       startPIPTransition(requested, target, seconds);
                   });
}

void MixerState::startPIPTransition(const PipSlots& requested, const PipSlots& target, double seconds)
{
    BatchScope batch(this);
    PipSlots next = working_.pictureInPictures;
    for (size_t i = 0; i < next.size(); ++i) {
        PictureInPictureConfig wanted = target[i];
        // An input removed while the transition waited for its media is not brought back.
        if (wanted.inputKey && !findAnyInput(*wanted.inputKey))
            wanted.inputKey = requested[i].inputKey;
        mergeSlot(next[i], requested[i], wanted);
    }
    working_.pipTransitionFrom = working_.pictureInPictures;
    working_.pipTransitionStart = clock_->now();
    working_.pipTransitionDuration = seconds;
    assignPips(next);
    after(seconds, [this, seconds] {
        const auto& start = working_.pipTransitionStart;
        if (!start || clock_->now() - *start < seconds - kEndTolerance)
            return;
        BatchScope end(this);
        working_.pipTransitionFrom.reset();
        working_.pipTransitionStart.reset();
        mark(MixerChange::Pips);
    });
}

void MixerState::setPipMixEnabled(bool enabled)
{
    BatchScope batch(this);
    working_.pipMixEnabled = enabled;
    mark(MixerChange::PipMix);
}

void MixerState::selectPipMixCamera(int position)
{
    const std::shared_ptr<Input> input = inputAt(position);
    if (!input)
        return;
    BatchScope batch(this);
    working_.pipMixCamera = position;
    mark(MixerChange::PipMix);
    setPipMixLayout(input->id, false);
}

void MixerState::setPipMixLayout(const Uuid& id, bool animate)
{
    PipSlots slots = working_.pictureInPictures;
    for (size_t i = 0; i < 2; ++i) {
        slots[i].inputKey = id;
        slots[i].isEnabled = true;
    }
    if (animate)
        beginPIPTransition(slots, working_.defaultFadeDuration);
    else
        assignPips(slots);
}

} // namespace korvo
