#pragma once
// Reaches the parts of MixerState that only later operations (transitions, PIPs, keys, scenes)
// change, so that the input operations can be tested against every kind of state they sweep.

#include "mixer/mixer_state.h"

#include <functional>
#include <optional>
#include <utility>

namespace korvo {

class MixerStateTestPeer {
public:
    explicit MixerStateTestPeer(MixerState& mixer)
        : mixer_(mixer)
    {
    }

    // Edits the working state inside one batch that reports `bits`.
    void edit(unsigned bits, const std::function<void(MixerSnapshot&)>& change)
    {
        MixerState::BatchScope batch(&mixer_);
        change(mixer_.working_);
        mixer_.mark(bits);
    }

    // Program without a transition, with the gain of a follows-Program input.
    void setProgram(std::optional<Uuid> id)
    {
        MixerState::BatchScope batch(&mixer_);
        mixer_.assignProgram(id, true);
    }

    void setPips(const PipSlots& slots)
    {
        MixerState::BatchScope batch(&mixer_);
        mixer_.assignPips(slots);
    }

    void setTBarMembers(std::optional<Uuid> from, std::optional<Uuid> to)
    {
        mixer_.tBarFrom_ = from;
        mixer_.tBarTo_ = to;
    }
    std::optional<Uuid> tBarFrom() const { return mixer_.tBarFrom_; }
    std::optional<Uuid> tBarTo() const { return mixer_.tBarTo_; }

    void setAudioLive(const Uuid& id, bool on) { mixer_.setInputAudioLive(id, on); }
    void after(double seconds, std::function<void()> fn) { mixer_.after(seconds, std::move(fn)); }

private:
    MixerState& mixer_;
};

} // namespace korvo
