#pragma once
// While it lives, no new thread of this process can start: each asks for a stack larger than the
// address space, so pthread_create fails with EAGAIN (and std::thread throws), as when the system
// is out of memory or threads. Threads already running are left alone. One at a time.

#include <pthread.h>

namespace korvo::test {

class ThreadStartsRefused {
public:
    ThreadStartsRefused();
    ~ThreadStartsRefused(); // new threads start again
    ThreadStartsRefused(const ThreadStartsRefused&) = delete;
    ThreadStartsRefused& operator=(const ThreadStartsRefused&) = delete;

    // A thread tried meanwhile was refused; false where this machine found room for its stack.
    bool holds() const { return holds_; }

private:
    pthread_attr_t before_{};
    bool holds_ = false;
};

} // namespace korvo::test
