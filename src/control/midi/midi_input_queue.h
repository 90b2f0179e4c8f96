#pragma once
// The bounded queue between one open MIDI input and the UI thread. The device's thread (under
// JACK the real-time process thread) decodes each message and pushes the event without locking or
// allocating, then rings the controller's doorbell; a full queue drops the event and counts it.
//
// Threads: receive() on the one device thread of its input; everything else on the UI thread.

#include "control/midi/midi_echo_memory.h"
#include "control/midi/midi_types.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvo {

class UiDoorbell;

class MidiInputQueue {
public:
    static constexpr size_t capacity = 1024;

    // Each event is stamped with `clock` as it arrives.
    MidiInputQueue(std::string portName, UiDoorbell* bell, MidiStampClock clock)
        : name_(std::move(portName)), bell_(bell), clock_(clock)
    {
    }

    // The device layer's receiver; `context` is the queue.
    static void receive(void* context, const uint8_t* bytes, size_t size) noexcept;

    std::optional<MidiEvent> pop();
    // Events dropped since the last call.
    uint64_t takeDropped() { return dropped_.exchange(0, std::memory_order_relaxed); }
    const std::string& name() const { return name_; }

private:
    bool push(const MidiEvent& event) noexcept;

    const std::string name_;
    UiDoorbell* const bell_;
    const MidiStampClock clock_;
    std::array<MidiEvent, capacity> ring_{};
    std::atomic<uint64_t> head_{0}; // next to pop, written by the UI thread
    std::atomic<uint64_t> tail_{0}; // next to push, written by the device thread
    std::atomic<uint64_t> dropped_{0};
};

} // namespace korvo
