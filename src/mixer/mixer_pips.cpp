// The five picture-in-picture slots and the media they start and pause.

#include "mixer/mixer_state.h"

#include "app/monotonic_clock.h"
#include "inputs/media_transport.h"

#include <algorithm>

namespace korvo {
namespace {

// A PIP assignment this soon after a PIP transition began belongs to it: media leaving the
// pictures keeps playing until the dissolve has faded it out.
constexpr double kPauseDeferralWindow = 0.05;

std::optional<Uuid> shownInput(const PictureInPictureConfig& slot)
{
    return slot.isEnabled ? slot.inputKey : std::nullopt;
}

} // namespace

bool MixerState::isVisibleInPip(const Uuid& id) const
{
    const auto& slots = working_.pictureInPictures;
    return std::any_of(slots.begin(), slots.end(), [&](const auto& slot) { return shownInput(slot) == id; });
}

void MixerState::assignPips(const PipSlots& next)
{
    const PipSlots old = working_.pictureInPictures;
    const double pauseDelay = working_.pipTransitionDuration;
    const bool deferPauses = working_.pipTransitionStart && pauseDelay > 0 &&
                             MonotonicClock::now() - *working_.pipTransitionStart < kPauseDeferralWindow;
    working_.pictureInPictures = next;
    mark(MixerChange::Pips);

    // Media that left every picture and is not on Program; a deferred pause checks again.
    auto pauseIfOffAir = [this](const Uuid& id) {
        if (working_.program == id || isVisibleInPip(id))
            return;
        if (IMediaTransport* transport = mediaTransportOf(id))
            transport->pause();
    };
    for (size_t i = 0; i < next.size(); ++i) {
        const auto wasShown = shownInput(old[i]);
        const auto nowShown = shownInput(next[i]);
        if (wasShown == nowShown)
            continue;
        if (wasShown && working_.program != wasShown && !isVisibleInPip(*wasShown)) {
            if (deferPauses)
                after(pauseDelay, [pauseIfOffAir, id = *wasShown] { pauseIfOffAir(id); });
            else
                pauseIfOffAir(*wasShown);
        }
        if (nowShown)
            startMediaAtCue(*nowShown);
    }
}

} // namespace korvo
