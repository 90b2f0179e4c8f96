#pragma once
// The tally feed on the local network: a TCP server on a port the system chooses, announced by
// DNS-SD as "_korvotally._tcp", that sends every client one JSON line (tallyMessage) each time
// the tally changes, and the current line as soon as it connects.
//
// Threads: start, stop and publish are called on the UI thread (publish from any thread); the
// server runs on a thread of its own, waiting in poll() on its wake event, the listening socket
// and at most 60 clients. DNS-SD runs on its own thread too (dns_sd.h).

#include "control/net/dns_sd.h"
#include "control/tally/tally_message.h"
#include "platform/event_fd.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace korvo {

class TallyBroadcaster {
public:
    static constexpr size_t kMaxClients = 60;
    static constexpr size_t kMaxPendingBytes = 1 << 20;

    TallyBroadcaster() = default;
    ~TallyBroadcaster();
    TallyBroadcaster(const TallyBroadcaster&) = delete;
    TallyBroadcaster& operator=(const TallyBroadcaster&) = delete;

    // Listens on a new ephemeral port (127.0.0.1 only when loopbackOnly, else every address,
    // IPv6 and IPv4) and, when advertise, registers the service. False when it cannot listen.
    bool start(bool advertise, bool loopbackOnly);
    // Withdraws the service (at most about four seconds), disconnects every client and ends
    // the server thread.
    void stop();
    // Hands the server a new state; an unchanged one sends nothing.
    void publish(const TallySnapshot& snapshot);

    bool running() const { return running_; }
    uint16_t port() const { return port_; }

private:
    void run(int listening);

    std::mutex mutex_; // guards latest_ and generation_
    std::optional<TallySnapshot> latest_;
    uint64_t generation_ = 0;
    bool running_ = false;
    uint16_t port_ = 0;
    EventFd wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::unique_ptr<DnsSdRegistration> registration_;
};

} // namespace korvo
