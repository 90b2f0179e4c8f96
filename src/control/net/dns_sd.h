#pragma once
// DNS Service Discovery on the local network: a service of this host registered for as long as
// an object lives, and a service type browsed and resolved. The system's service (Avahi,
// avahi_dns_sd.cpp) is only ever called on a thread of the object's own: its daemon may be slow
// or stopped, and a stopped daemon holds a call for D-Bus's 25 seconds. No caller waits on it
// beyond the limits said here. Both follow the daemon: one that is missing or goes away is waited
// for, and once it answers again the service is registered or browsed anew.
//
// Threads: an object is made and destroyed on one thread. Its events run on its own thread,
// never after its destructor has returned.

#include "control/net/sockets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvo {

struct DnsSdLoop;

// A service instance where it was seen: DNS-SD reports an instance once for each network interface
// and protocol it is announced on, and withdraws each of them on its own.
struct DnsSdInstance {
    std::string name;
    int interface = 0;      // the network interface's index
    int family = AF_UNSPEC; // the protocol it was seen over: AF_INET or AF_INET6
    friend bool operator==(const DnsSdInstance&, const DnsSdInstance&) = default;
};

// One service instance as resolved: the host it named, and the address to connect to, of the
// protocol the instance was seen over (an IPv6 link-local one carries its interface).
struct DnsSdService {
    DnsSdInstance instance;
    std::string host;
    SocketAddress address;
};

class DnsSdRegistration {
public:
    struct Events {
        std::function<void(const std::string& instance)> registered;
        std::function<void(const std::string& instance, const std::string& reason)> failed;
        std::function<void()> unavailable; // no DNS-SD daemon to talk to, once per outage
    };
    // Registers `type` (for example "_korvotally._tcp") at `port` under this computer's name, or
    // an alternative name when another host has that one.
    DnsSdRegistration(std::string type, uint16_t port, Events events);
    // Withdraws the service, waiting at most about four seconds for the daemon to confirm; past
    // that the withdrawal finishes on its own thread.
    ~DnsSdRegistration();
    DnsSdRegistration(const DnsSdRegistration&) = delete;
    DnsSdRegistration& operator=(const DnsSdRegistration&) = delete;

private:
    std::shared_ptr<DnsSdLoop> loop_;
};

class DnsSdBrowser {
public:
    struct Events {
        std::function<void(const DnsSdService&)> resolved; // found, or its address changed
        // Found, but its address could not be resolved; asked for again after a pause while it is there.
        std::function<void(const DnsSdInstance&)> unresolved;
        std::function<void(const DnsSdInstance&)> removed; // withdrawn where it was seen
        std::function<void()> unavailable; // no DNS-SD daemon to talk to, once per outage
        std::function<void()> available;   // the daemon answers, at first or again after an outage
    };
    // Browses the type in the local domain and resolves every instance found.
    DnsSdBrowser(std::string type, Events events);
    // Never waits for the daemon: the browse ends on its own thread.
    ~DnsSdBrowser();
    DnsSdBrowser(const DnsSdBrowser&) = delete;
    DnsSdBrowser& operator=(const DnsSdBrowser&) = delete;

private:
    std::shared_ptr<DnsSdLoop> loop_;
};

} // namespace korvo
