#pragma once
// Best-effort scheduling for threads that carry audio: real-time round-robin priority where the
// system permits it (root, or an RLIMIT_RTPRIO grant), otherwise the thread keeps its normal
// priority without complaint. Call on the thread itself.

namespace korvo {

enum class ThreadRole { proAudio, audio };

// True when the real-time priority was granted.
bool raiseCurrentThreadPriority(ThreadRole role);

} // namespace korvo
