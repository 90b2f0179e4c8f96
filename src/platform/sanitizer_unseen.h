#pragma once
// Hides one call's memory accesses from ThreadSanitizer, for handing bytes to an uninstrumented
// library's lock-free queue (libjack's ring buffer under RtMidi's JACK output). The library orders
// the queue with barriers ThreadSanitizer cannot see, so it takes the copies in and out for a race,
// and handles that report on the thread that finds it: JACK's real-time process thread. The report
// stalls that thread past its cycle; the server runs the output client again before its reader,
// which clears what was written and loses the messages. With the writer's copies unseen there is no
// conflicting access left to report. Does nothing in other builds.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace korvo {

class UnseenBySanitizer {
public:
#if defined(__SANITIZE_THREAD__)
    UnseenBySanitizer() { __tsan_ignore_thread_begin(); }
    ~UnseenBySanitizer() { __tsan_ignore_thread_end(); }
#else
    // User-provided, so that a guard that does nothing is not an unused variable.
    UnseenBySanitizer() {}
    ~UnseenBySanitizer() {}
#endif
    UnseenBySanitizer(const UnseenBySanitizer&) = delete;
    UnseenBySanitizer& operator=(const UnseenBySanitizer&) = delete;
};

} // namespace korvo
