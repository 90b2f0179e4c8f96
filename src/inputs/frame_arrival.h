#pragma once
// The process-wide frame-arrived event: every source sets it after publishing a new frame, and
// the render thread waits on it beside its timer, so a new picture is composed at once. It
// resets itself when the waiter takes it: any number of frames published during one render
// pass wake the waiter once. All functions: any thread.

#include <cstdint>

namespace korvo {

// An eventfd, created unset with the process and never closed; readable while set.
int frameArrivedEvent();

// Counts the frame and sets the event.
void signalFrameArrived();

// Resets the event after a wake-up; true when it was set.
bool takeFrameArrived();

// How many frames every source together has signalled since the process started.
uint64_t framesArrived();

} // namespace korvo
