#pragma once
// One host name resolved on a thread of its own, so that no caller ever waits on a name server.
// The thread holds only the shared answer: whoever started the resolution may drop it at any
// moment (a camera client being destroyed) and the thread finishes alone, however long the name
// server takes.
//
// Threads: the object belongs to the thread that made it; the resolving thread only fills the
// shared answer and sets the event.

#include "control/net/sockets.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

class NameResolution {
public:
    struct Address {
        int family = 0;
        int type = 0;
        int protocol = 0;
        SocketAddress address;
    };

    // Starts resolving the host and port (any address family) for sockets of that type.
    NameResolution(std::string host, uint16_t port, int socketType);
    ~NameResolution();
    NameResolution(const NameResolution&) = delete;
    NameResolution& operator=(const NameResolution&) = delete;

    // Readable once the answer is in; stays readable.
    int fd() const;
    bool done() const;
    // Once done: the addresses in the resolver's order, empty on failure, with the reason text.
    std::vector<Address> addresses() const;
    std::string error() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace korvo
