#pragma once
// A listener registry used on its publisher's thread only (no lock). Listeners run in
// subscription order; subscribing or unsubscribing inside an emission is safe.

#include <cstdint>
#include <functional>
#include <map>

namespace korvo {

template <typename... Args>
class Signal {
public:
    using Listener = std::function<void(Args...)>;

    uint64_t subscribe(Listener listener)
    {
        const uint64_t id = nextId_++;
        listeners_.emplace(id, std::move(listener));
        return id;
    }

    void unsubscribe(uint64_t id) { listeners_.erase(id); }

    void emit(Args... args)
    {
        // The copy lets listeners change the registry while we walk it; a listener removed
        // by an earlier one is skipped, one added now is called from the next emission on.
        const auto snapshot = listeners_;
        for (const auto& [id, listener] : snapshot) {
            if (listeners_.contains(id))
                listener(args...);
        }
    }

private:
    std::map<uint64_t, Listener> listeners_;
    uint64_t nextId_ = 1;
};

} // namespace korvo
