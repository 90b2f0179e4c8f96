#pragma once
// A shared pointer that one thread replaces and any thread copies. Readers share a lock held
// only for one reference-count step and never wait for each other; the lock prefers its writer,
// so no stream of busy readers can hold a publication off, and the previous object is released
// outside it. (libstdc++ 12's atomic shared pointer would do the same job, but its load does not
// order its read of the pointer before the next store, which ThreadSanitizer rightly reports; a
// plain mutex lets readers that loop on it starve the writer.)

#include <pthread.h>

#include <memory>
#include <utility>

namespace korvo {

template <typename T>
class PublishedPointer {
public:
    PublishedPointer()
    {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    ~PublishedPointer() { pthread_rwlock_destroy(&lock_); }
    PublishedPointer(const PublishedPointer&) = delete;
    PublishedPointer& operator=(const PublishedPointer&) = delete;

    std::shared_ptr<T> load() const
    {
        pthread_rwlock_rdlock(&lock_);
        std::shared_ptr<T> copy = value_;
        pthread_rwlock_unlock(&lock_);
        return copy;
    }

    // Stores next and hands back the previous value, for the caller to release.
    std::shared_ptr<T> exchange(std::shared_ptr<T> next)
    {
        pthread_rwlock_wrlock(&lock_);
        value_.swap(next);
        pthread_rwlock_unlock(&lock_);
        return next;
    }

private:
    mutable pthread_rwlock_t lock_;
    std::shared_ptr<T> value_;
};

} // namespace korvo
