#include "control/ptz/lumbra_ptz_client.h"

#include "control/net/dns_sd.h"
#include "control/net/name_resolution.h"
#include "control/net/sockets.h"
#include "core/log.h"
#include "core/ui_thread.h"
#include "platform/event_fd.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace korvo {
namespace {

constexpr const char* kServiceType = "_lumbraptz._tcp";
constexpr const char* kLooking = "Looking for Lumbra\u2026";
constexpr const char* kFound = "Lumbra found \u2014 connecting\u2026";
constexpr const char* kConnected = "Lumbra connected";
constexpr const char* kUnavailable = "Lumbra discovery unavailable";
constexpr int kRetryMs = 3000;
// A host that drops the connection request is given up on after this long, then tried again.
constexpr int kConnectLimitMs = 10000;
// Lumbra may say nothing for as long as its limits stay the same, so a silent connection tells
// nothing; the kernel's probes tell, whatever Lumbra sends: a host that stops answering is given up
// on about five seconds after it last spoke, and one that rebooted resets the first probe.
constexpr int kProbeIdleSeconds = 2;
constexpr int kProbeIntervalSeconds = 1;
constexpr int kUnansweredProbes = 3;
constexpr size_t kReadBytes = 16384;
constexpr size_t kLongestLine = 65536;

std::optional<int64_t> integer(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(found->get<uint64_t>(), INT64_MAX));
    return found->get<int64_t>();
}

int clampSpeed(int64_t value, int largest)
{
    return static_cast<int>(std::clamp<int64_t>(value, 1, largest));
}

// Waits for either descriptor to be readable (or `events` on the first); false on stop, an error
// or the limit.
bool waitFor(int fd, short events, const StopEvent& stop, int limitMs)
{
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, limitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && !(fds[1].revents & POLLIN) && fds[0].revents != 0;
    }
}

// A TCP connection to the address, made without blocking so that a stop request ends the wait.
int connectTo(const SocketAddress& address, const StopEvent& stop)
{
    int fd = ::socket(address.get()->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!keepAlive(fd, kProbeIdleSeconds, kProbeIntervalSeconds, kUnansweredProbes)) {
        closeSocket(fd);
        return -1;
    }
    if (::connect(fd, address.get(), address.length) != 0 && errno != EINPROGRESS) {
        closeSocket(fd);
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (!waitFor(fd, POLLOUT, stop, kConnectLimitMs) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0)
        closeSocket(fd);
    return fd;
}

uint16_t portOf(const SocketAddress& address)
{
    const sockaddr* raw = address.get();
    if (raw->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(raw)->sin_port);
    if (raw->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(raw)->sin6_port);
    return 0;
}

// Where to connect: the addresses in the order they are tried, and the DNS-SD instance they are of
// (none for a fixed endpoint).
struct Target {
    std::string instance;
    std::vector<SocketAddress> addresses;
};

struct Connection {
    int fd = -1;
    SocketAddress address; // the one that took it
};

// The first of the addresses that takes a connection; nothing when none does or once stopped.
std::optional<Connection> connectFirst(const std::vector<SocketAddress>& addresses, const StopEvent& stop)
{
    for (const SocketAddress& address : addresses) {
        if (stop.requested())
            break;
        if (const int fd = connectTo(address, stop); fd >= 0)
            return Connection{fd, address};
    }
    return std::nullopt;
}

enum class LinkEnd { closed, moved };

} // namespace

// What the worker thread and the DNS-SD thread share.
struct LumbraPtzClient::Worker {
    std::mutex lock;
    std::vector<DnsSdService> found;       // see noteResolved
    std::vector<DnsSdInstance> unresolved; // seen, but their address could not be resolved yet
    bool discoveryUnavailable = false;
    EventFd discovered;
    std::function<void(std::string)> status;
    std::function<void(PtzSpeedLimits)> limits;

    // The instance found first, as firstInstance gives it; nothing when stopped. While the DNS-SD
    // daemon cannot be reached the status says so, and the wait goes on until it answers again. A
    // Lumbra found but not yet resolved shows as found: its address is asked for again until its
    // host answers.
    std::vector<DnsSdService> awaitService(const StopEvent& stop)
    {
        const char* shown = kLooking;
        for (;;) {
            const char* current = kLooking;
            {
                const std::lock_guard guard(lock);
                if (!found.empty())
                    return firstInstance(found);
                if (discoveryUnavailable)
                    current = kUnavailable;
                else if (!unresolved.empty())
                    current = kFound;
            }
            if (current != shown) {
                shown = current;
                status(current);
                if (current == kUnavailable)
                    log("PTZ", "Lumbra: DNS-SD browsing needs the Avahi daemon");
            }
            pollfd fds[2] = {{discovered.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return {};
            if (stop.requested())
                return {};
            discovered.clear();
        }
    }

    // Reads lines until the connection ends (closed, or its host no longer answers the probes),
    // stop is asked, or the instance is resolved at other addresses only (movedAway): a host that
    // moved is then reached at its new address at once, without waiting for the probes to give up.
    LinkEnd readLines(const Target& target, const Connection& connection, const StopEvent& stop)
    {
        std::string buffer;
        std::vector<char> chunk(kReadBytes);
        for (;;) {
            pollfd fds[3] = {{connection.fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}, {discovered.fd(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR)
                return LinkEnd::closed;
            if (stop.requested())
                return LinkEnd::closed;
            if (fds[2].revents & POLLIN) {
                discovered.clear();
                const std::lock_guard guard(lock);
                if (movedAway(found, target.instance, connection.address))
                    return LinkEnd::moved;
            }
            if (fds[0].revents == 0)
                continue;
            const ssize_t got = ::recv(connection.fd, chunk.data(), chunk.size(), 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0)
                return LinkEnd::closed;
            buffer.append(chunk.data(), static_cast<size_t>(got));
            size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                if (const std::optional<PtzSpeedLimits> parsed = parseLimits(std::string_view(buffer).substr(0, end)))
                    limits(*parsed);
                buffer.erase(0, end + 1);
            }
            if (buffer.size() > kLongestLine)
                buffer.clear();
        }
    }

    DnsSdBrowser::Events browseEvents()
    {
        DnsSdBrowser::Events events;
        events.resolved = [this](const DnsSdService& service) {
            {
                const std::lock_guard guard(lock);
                noteResolved(found, service);
                std::erase(unresolved, service.instance);
            }
            discovered.set();
        };
        events.unresolved = [this](const DnsSdInstance& instance) {
            {
                const std::lock_guard guard(lock);
                if (std::find(unresolved.begin(), unresolved.end(), instance) == unresolved.end())
                    unresolved.push_back(instance);
            }
            discovered.set();
        };
        events.removed = [this](const DnsSdInstance& gone) {
            {
                const std::lock_guard guard(lock);
                noteRemoved(found, gone);
                std::erase(unresolved, gone);
            }
            discovered.set();
        };
        // Services found before an outage are not followed through it; the daemon reports them
        // again once it is back.
        events.unavailable = [this] {
            {
                const std::lock_guard guard(lock);
                discoveryUnavailable = true;
                found.clear();
                unresolved.clear();
            }
            discovered.set();
        };
        events.available = [this] {
            {
                const std::lock_guard guard(lock);
                discoveryUnavailable = false;
            }
            discovered.set();
        };
        return events;
    }

    // Where to connect: the fixed endpoint's addresses, or the first service DNS-SD finds. Nothing
    // once stopped; no addresses when the endpoint's name does not resolve.
    std::optional<Target> nextTarget(const std::optional<LumbraEndpoint>& endpoint, const StopEvent& stop)
    {
        if (endpoint) {
            status(kFound);
            const NameResolution resolution(endpoint->host, endpoint->port, SOCK_STREAM);
            if (!waitFor(resolution.fd(), POLLIN, stop, -1))
                return std::nullopt;
            Target target;
            for (const NameResolution::Address& address : resolution.addresses())
                target.addresses.push_back(address.address);
            return target;
        }
        status(kLooking);
        const std::vector<DnsSdService> seen = awaitService(stop);
        if (seen.empty())
            return std::nullopt;
        const DnsSdService& service = seen.front();
        const uint16_t port = portOf(service.address);
        status(kFound);
        log("PTZ", "Lumbra: {} at {}:{}", logSafe(service.instance.name), logSafe(service.host), port);
        Target target{service.instance.name, {}};
        for (const DnsSdService& place : seen)
            target.addresses.push_back(place.address);
        return target;
    }

    void run(std::stop_token token, std::optional<LumbraEndpoint> endpoint)
    {
        setCurrentThreadName("lumbra link");
        const StopEvent stop(token);
        std::optional<DnsSdBrowser> browser;
        if (!endpoint)
            browser.emplace(kServiceType, browseEvents());
        while (!stop.requested()) {
            const std::optional<Target> target = nextTarget(endpoint, stop);
            if (!target)
                return;
            std::optional<Connection> connection = connectFirst(target->addresses, stop);
            if (!connection) {
                if (stop.waitFor(kRetryMs))
                    return;
                continue;
            }
            status(kConnected);
            log("PTZ", "Lumbra connected ({})", endpointText(connection->address));
            const LinkEnd end = readLines(*target, *connection, stop);
            closeSocket(connection->fd);
            if (stop.requested())
                return;
            log("PTZ", "Lumbra disconnected");
            status(kLooking);
            // A Lumbra whose host moved is reached at its new address at once.
            if (end == LinkEnd::closed && stop.waitFor(kRetryMs))
                return;
        }
    }
};

LumbraPtzClient::LumbraPtzClient()
    : status_(kLooking)
{
}

LumbraPtzClient::~LumbraPtzClient()
{
    *alive_ = false;
    stop();
}

void LumbraPtzClient::start()
{
    launch(std::nullopt);
}

void LumbraPtzClient::launch(std::optional<LumbraEndpoint> endpoint)
{
    if (worker_)
        return;
    worker_ = std::make_shared<Worker>();
    worker_->status = [alive = std::weak_ptr<bool>(alive_), this](std::string text) {
        UiThread::post([alive, this, text = std::move(text)]() mutable {
            if (const auto live = alive.lock(); live && *live)
                setStatus(std::move(text));
        });
    };
    worker_->limits = [alive = std::weak_ptr<bool>(alive_), this](PtzSpeedLimits limits) {
        UiThread::post([alive, this, limits] {
            if (const auto live = alive.lock(); live && *live)
                setLimits(limits);
        });
    };
    thread_ = std::jthread([worker = worker_, endpoint = std::move(endpoint)](std::stop_token token) {
        worker->run(std::move(token), endpoint);
    });
}

void LumbraPtzClient::stop()
{
    if (!worker_)
        return;
    thread_.request_stop();
    thread_.join();
    thread_ = {};
    worker_.reset();
}

void LumbraPtzClient::setStatus(std::string text)
{
    if (text == status_)
        return;
    status_ = std::move(text);
    changed.emit();
}

void LumbraPtzClient::setLimits(PtzSpeedLimits limits)
{
    if (limits == limits_)
        return;
    limits_ = limits;
    changed.emit();
}

std::optional<PtzSpeedLimits> LumbraPtzClient::parseLimits(std::string_view line)
{
    if (line.empty())
        return std::nullopt;
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const std::optional<int64_t> version = integer(object, "v");
    const std::optional<int64_t> pan = integer(object, "panSpeed");
    const std::optional<int64_t> tilt = integer(object, "tiltSpeed");
    const std::optional<int64_t> zoom = integer(object, "zoomSpeed");
    if (!version || !pan || !tilt || !zoom)
        return std::nullopt;
    return PtzSpeedLimits{clampSpeed(*pan, 24), clampSpeed(*tilt, 23), clampSpeed(*zoom, 7)};
}

void LumbraPtzClient::noteResolved(std::vector<DnsSdService>& found, const DnsSdService& service)
{
    const auto same = std::find_if(found.begin(), found.end(),
                                   [&](const DnsSdService& known) { return known.instance == service.instance; });
    if (same == found.end())
        found.push_back(service);
    else
        *same = service;
}

void LumbraPtzClient::noteRemoved(std::vector<DnsSdService>& found, const DnsSdInstance& gone)
{
    std::erase_if(found, [&](const DnsSdService& known) { return known.instance == gone; });
}

bool LumbraPtzClient::movedAway(const std::vector<DnsSdService>& found, const std::string& instance,
                                const SocketAddress& connected)
{
    bool seen = false;
    for (const DnsSdService& known : found) {
        if (known.instance.name != instance)
            continue;
        if (sameEndpoint(known.address, connected))
            return false;
        seen = true;
    }
    return seen;
}

std::vector<DnsSdService> LumbraPtzClient::firstInstance(const std::vector<DnsSdService>& found)
{
    std::vector<DnsSdService> first;
    if (found.empty())
        return first;
    std::copy_if(found.begin(), found.end(), std::back_inserter(first), [&](const DnsSdService& known) {
        return known.instance.name == found.front().instance.name;
    });
    std::stable_partition(first.begin(), first.end(),
                          [](const DnsSdService& known) { return known.address.storage.ss_family == AF_INET; });
    return first;
}

} // namespace korvo
