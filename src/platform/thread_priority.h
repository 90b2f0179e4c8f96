#pragma once
// Best-effort scheduling for threads whose lateness is heard: real-time round-robin priority where
// the system permits it (root, or an RLIMIT_RTPRIO grant), otherwise the thread keeps its normal
// priority without complaint. Call on the thread itself. Only sound runs real-time: threads that
// receive, decode or copy pictures could starve the UI and render threads, and stay normal.

namespace korvo {

// What the thread does, highest priority first.
enum class ThreadRole {
    soundRender,    // mixing and feeding sound devices: a late block is a click
    soundCapture,   // reading sound from a device before its buffer overruns
};

// True when the real-time priority was granted.
bool raiseCurrentThreadPriority(ThreadRole role);

} // namespace korvo
