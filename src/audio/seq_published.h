#pragma once
// A small value that one thread publishes whole and any thread reads whole, without a lock: the
// writer never waits, and a reader that met a write half done reads again (a sequence lock). For
// the render thread, which must not wait for a reader, telling readers what it found.
//
// Threads: publish from one thread at a time; read from any.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace korvo {

template <typename T>
class SeqPublished {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    void publish(const T& value)
    {
        std::array<uint64_t, kWords> words{};
        std::memcpy(words.data(), static_cast<const void*>(&value), sizeof(T));
        const uint64_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed); // odd: a write is under way
        // Released one by one (no fences, which ThreadSanitizer cannot follow): a reader that
        // takes any of them sees the odd count too.
        for (size_t i = 0; i < kWords; ++i)
            words_[i].store(words[i], std::memory_order_release);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    T read() const
    {
        std::array<uint64_t, kWords> words{};
        for (;;) {
            const uint64_t before = sequence_.load(std::memory_order_acquire);
            // Acquired, so that the count is read again after them.
            for (size_t i = 0; i < kWords; ++i)
                words[i] = words_[i].load(std::memory_order_acquire);
            if (before % 2 == 0 && sequence_.load(std::memory_order_relaxed) == before)
                break;
        }
        T value;
        std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
        return value;
    }

private:
    static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

    std::atomic<uint64_t> sequence_{0};
    std::array<std::atomic<uint64_t>, kWords> words_{};
};

} // namespace korvo
