#include "control/midi/midi_input_queue.h"

#include "core/ui_doorbell.h"

namespace korvo {

void MidiInputQueue::receive(void* context, const uint8_t* bytes, size_t size) noexcept
{
    auto* queue = static_cast<MidiInputQueue*>(context);
    MidiEvent event = decodeMidiBytes(bytes, size);
    if (!event.trigger && !event.controlChange)
        return;
    event.arrivedAt = queue->clock_(); // the echo filter measures from here, not from dispatch
    if (queue->push(event) && queue->bell_)
        queue->bell_->ring();
}

bool MidiInputQueue::push(const MidiEvent& event) noexcept
{
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= capacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring_[tail % capacity] = event;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

std::optional<MidiEvent> MidiInputQueue::pop()
{
    const uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire))
        return std::nullopt;
    const MidiEvent event = ring_[head % capacity];
    head_.store(head + 1, std::memory_order_release);
    return event;
}

} // namespace korvo
