// The downstream keys and the countdown clock on them.

#include "mixer/mixer_state.h"

#include <utility>

namespace korvo {
namespace {

bool validDskSlot(int slot)
{
    return slot == 1 || slot == 2;
}

size_t dskIndex(int slot)
{
    return static_cast<size_t>(slot - 1);
}

} // namespace

void MixerState::toggleDsk(int slot, const Uuid& input)
{
    if (!validDskSlot(slot) || !findInput(input))
        return;
    BatchScope batch(this);
    auto& key = working_.dskInputKeys[dskIndex(slot)];
    if (key == input)
        key.reset();
    else
        key = input;
    mark(MixerChange::Dsk);
}

void MixerState::toggleDskAt(int slot, int position)
{
    if (const std::shared_ptr<Input> input = inputAt(position))
        toggleDsk(slot, input->id);
}

void MixerState::setDsks(const std::optional<Uuid>& dsk1, const std::optional<Uuid>& dsk2)
{
    BatchScope batch(this);
    // An id of no tile would key nothing but still count as set for the routing that follows it.
    working_.dskInputKeys = {findInput(dsk1) ? dsk1 : std::nullopt, findInput(dsk2) ? dsk2 : std::nullopt};
    mark(MixerChange::Dsk);
}

bool MixerState::isDskInput(int slot, const Uuid& input) const
{
    return validDskSlot(slot) && working_.dskInputKeys[dskIndex(slot)] == input;
}

void MixerState::toggleTimerOnDsk(int slot)
{
    if (!validDskSlot(slot))
        return;
    BatchScope batch(this);
    auto& flag = working_.timerOnDsk[dskIndex(slot)];
    flag = !flag;
    mark(MixerChange::Dsk);
}

void MixerState::setTimerOnDsk(bool dsk1, bool dsk2)
{
    const std::array<bool, 2> flags = {dsk1, dsk2};
    if (flags == working_.timerOnDsk)
        return;
    BatchScope batch(this);
    working_.timerOnDsk = flags;
    mark(MixerChange::Dsk);
}

bool MixerState::isTimerOnDsk(int slot) const
{
    return validDskSlot(slot) && working_.timerOnDsk[dskIndex(slot)];
}

void MixerState::setTimerSource(std::shared_ptr<IResizableVideoSource> source)
{
    assignField(working_.timerSource, std::move(source), MixerChange::Dsk);
}

} // namespace korvo
