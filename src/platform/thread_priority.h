#pragma once
// Best-effort scheduling for threads whose lateness is heard or seen: real-time round-robin
// priority where the system permits it (root, or an RLIMIT_RTPRIO grant), otherwise the thread
// keeps its normal priority without complaint. Call on the thread itself.

namespace korvo {

// What the thread does, highest priority first.
enum class ThreadRole {
    soundRender,    // mixing and feeding sound devices: a late block is a click
    soundCapture,   // reading sound from a device before its buffer overruns
    pictureCapture, // receiving a source's pictures (and the sound that comes with them)
};

// True when the real-time priority was granted.
bool raiseCurrentThreadPriority(ThreadRole role);

} // namespace korvo
