#include "control/midi/midi_echo_memory.h"

#include <algorithm>
#include <iterator>

namespace korvo {
namespace {

std::tuple<int, int, int> keyOf(const MidiTrigger& trigger)
{
    return {static_cast<int>(trigger.kind), trigger.channel, trigger.number};
}

} // namespace

void MidiEchoMemory::sent(const MidiTrigger& echo, double at)
{
    std::lock_guard guard(lock_);
    for (auto it = sends_.begin(); it != sends_.end();) {
        std::erase_if(it->second, [&](double time) { return at - time > memorySeconds; });
        it = it->second.empty() ? sends_.erase(it) : std::next(it);
    }
    sends_[keyOf(echo)].push_back(at);
}

bool MidiEchoMemory::isEcho(const MidiTrigger& trigger, double arrivedAt)
{
    std::lock_guard guard(lock_);
    const auto found = sends_.find(keyOf(trigger));
    if (found == sends_.end())
        return false;
    // Any of the light's sends counts: the first send's echo may be looked at after a later send.
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](double time) { return arrivedAt >= time && arrivedAt - time < windowSeconds; });
}

} // namespace korvo
