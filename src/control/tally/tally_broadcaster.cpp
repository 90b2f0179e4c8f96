#include "control/tally/tally_broadcaster.h"

#include "control/net/sockets.h"
#include "core/log.h"
#include "platform/thread_name.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvo {
namespace {

constexpr const char* kServiceType = "_korvotally._tcp";
// After an accept fails for want of descriptors or memory the connection stays queued, so the
// listening socket is left out of the wait for this long instead of being tried again at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// A listening TCP socket on port 0: dual-stack IPv6 unless loopbackOnly, else (or when IPv6 is
// missing) IPv4 on 127.0.0.1 or every address. -1 when none can listen.
int listenSocket(bool loopbackOnly)
{
    int fd = -1;
    if (!loopbackOnly) {
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int off = 0;
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        if (fd >= 0 && (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
                        ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0))
            closeSocket(fd);
    }
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            closeSocket(fd);
    }
    if (fd >= 0 && ::listen(fd, SOMAXCONN) != 0)
        closeSocket(fd);
    return fd;
}

struct Client {
    int fd = -1;
    std::string pending;
};

// Sends what the client has waiting; false when the client is to be dropped.
bool flush(Client& client)
{
    while (!client.pending.empty()) {
        const ssize_t sent = ::send(client.fd, client.pending.data(), client.pending.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            client.pending.erase(0, static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
    return client.pending.size() <= TallyBroadcaster::kMaxPendingBytes;
}

// Reads and discards one bounded piece of what the client sent; the rest waits for the next pass,
// so a client that keeps sending holds up neither the others nor stop. False once it closed or
// failed.
bool drain(Client& client)
{
    char buffer[512];
    const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// Whether an accept that failed with this error may be followed by another at once: nothing is
// left, or only that one connection was lost.
bool acceptMayGoOn(int error)
{
    return error == EINTR || error == ECONNABORTED || error == EPROTO || error == EPERM;
}

} // namespace

TallyBroadcaster::~TallyBroadcaster()
{
    stop();
}

bool TallyBroadcaster::start(bool advertise, bool loopbackOnly)
{
    stop();
    int listening = listenSocket(loopbackOnly);
    if (listening < 0) {
        log("Tally", "broadcaster could not start");
        return false;
    }
    port_ = boundPort(listening);
    stopping_ = false;
    wake_.clear();
    running_ = true;
    thread_ = std::thread([this, listening] { run(listening); });
    log("Tally", "broadcaster listening on TCP {}", port_);
    if (advertise) {
        DnsSdRegistration::Events events;
        events.registered = [](const std::string& instance) { log("Tally", "advertised {} over DNS-SD", logSafe(instance)); };
        events.failed = [](const std::string& instance, const std::string& reason) {
            log("Tally", "DNS-SD registration of {} failed ({})", logSafe(instance), reason);
        };
        events.unavailable = [] { log("Tally", "DNS-SD registration needs the Avahi daemon"); };
        registration_ = std::make_unique<DnsSdRegistration>(kServiceType, port_, std::move(events));
    }
    return true;
}

void TallyBroadcaster::stop()
{
    registration_.reset();
    if (!running_)
        return;
    stopping_ = true;
    wake_.set();
    thread_.join();
    running_ = false;
    port_ = 0;
    log("Tally", "broadcaster stopped");
}

void TallyBroadcaster::publish(const TallySnapshot& snapshot)
{
    {
        const std::lock_guard lock(mutex_);
        if (latest_ && *latest_ == snapshot)
            return;
        latest_ = snapshot;
        ++generation_;
    }
    wake_.set();
}

void TallyBroadcaster::run(int listening)
{
    setCurrentThreadName("tally feed");
    std::vector<Client> clients;
    std::string line;
    uint64_t seen = 0;
    std::vector<pollfd> fds;
    using Clock = std::chrono::steady_clock;
    Clock::time_point acceptPausedUntil{}; // the clock's epoch while accepting
    while (!stopping_) {
        int waitMs = -1;
        if (acceptPausedUntil != Clock::time_point{}) {
            const auto left = acceptPausedUntil - Clock::now();
            if (left > Clock::duration::zero())
                waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            else
                acceptPausedUntil = {};
        }
        const bool accepting = acceptPausedUntil == Clock::time_point{};
        // A descriptor of -1 is left out of the wait.
        fds.assign({{wake_.fd(), POLLIN, 0}, {accepting ? listening : -1, POLLIN, 0}});
        for (const Client& client : clients)
            fds.push_back({client.fd, static_cast<short>(POLLIN | (client.pending.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR)
            break;
        if (stopping_)
            break;
        wake_.clear();
        {
            const std::lock_guard lock(mutex_);
            if (latest_ && generation_ != seen) {
                seen = generation_;
                line = tallyMessage(*latest_);
                for (Client& client : clients)
                    client.pending += line;
            }
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (accepted < 0 && acceptMayGoOn(errno))
                    continue;
                if (accepted < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        acceptPausedUntil = Clock::now() + kAcceptPause;
                    break;
                }
                if (clients.size() >= kMaxClients) {
                    closeSocket(accepted);
                    continue;
                }
                const int on = 1;
                ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                clients.push_back({accepted, line});
            }
        }
        // Every client, the new ones included: read what it sent, send what waits for it.
        for (size_t i = clients.size(); i-- > 0;) {
            Client& client = clients[i];
            const short events = i + 2 < fds.size() && fds[i + 2].fd == client.fd ? fds[i + 2].revents : 0;
            const bool alive = (!(events & (POLLIN | POLLHUP | POLLERR)) || drain(client)) && flush(client);
            if (!alive) {
                closeSocket(client.fd);
                clients.erase(clients.begin() + static_cast<ptrdiff_t>(i));
            }
        }
    }
    for (Client& client : clients)
        closeSocket(client.fd);
    closeSocket(listening);
}

} // namespace korvo
