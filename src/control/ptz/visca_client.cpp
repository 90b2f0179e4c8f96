#include "control/ptz/visca_client.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "control/net/name_resolution.h"
#include "control/net/sockets.h"
#include "platform/thread_name.h"

#include <poll.h>
#include <sys/socket.h>

#include <memory>

namespace korvo::visca {
namespace {

// Keeps the control commands (in practice the sequence reset) and drops the camera commands.
void keepOnlyControlCommands(std::deque<Bytes>& datagrams)
{
    std::erase_if(datagrams, [](const Bytes& d) { return d.size() < 2 || d[0] != 0x02 || d[1] != 0x00; });
}

} // namespace

// The I/O thread's side: the camera's name resolved off the thread, an unconnected UDP socket
// that sends to the camera's address and takes replies from that address and port only, and the
// pacing of attempts to reach the camera.
//
// The socket stays unconnected on purpose: on a connected UDP socket Linux hands an ICMP
// port-unreachable (a camera that was off a moment ago) to the next send, which then fails, and
// that send may be the stop that keeps the camera from moving on.
class Client::Link {
public:
    static constexpr int64_t kRetryTicks = 2 * MonotonicClock::ticksPerSecond();
    static constexpr int kErrorLinesPerSecond = 3;

    Link(const std::string& host, uint16_t port)
        : host_(host), port_(port)
    {
    }
    ~Link() { closeSocket(socket_); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int socket() const { return socket_; }
    bool connected() const { return socket_ >= 0; }
    int resolutionFd() const { return resolution_ ? resolution_->fd() : -1; }
    bool resolving() const { return resolution_ != nullptr; }
    bool resolutionDone() const { return resolution_ && resolution_->done(); }
    bool mayAttempt() const { return MonotonicClock::ticks() >= nextAttempt_; }

    // Starts resolving the camera's name; the datagrams wait here until the outcome is known.
    void startConnecting(std::deque<Bytes> datagrams)
    {
        held_ = std::move(datagrams);
        attemptStart_ = MonotonicClock::ticks();
        resolution_ = std::make_unique<NameResolution>(host_, port_, SOCK_DGRAM);
    }

    // After the resolution: opens the socket and sends what was held. When the camera can't be
    // reached, answers the held control commands (the sequence reset), which wait for the next
    // attempt; the camera commands are dropped.
    std::deque<Bytes> finishConnecting()
    {
        const std::vector<NameResolution::Address> addresses = resolution_->addresses();
        resolution_.reset();
        if (addresses.empty())
            log("PTZ", "VISCA: cannot resolve {}", host_);
        for (const NameResolution::Address& candidate : addresses) {
            if (open(candidate))
                break;
        }
        std::deque<Bytes> held = std::move(held_);
        held_.clear();
        if (connected()) {
            send(held);
            return {};
        }
        nextAttempt_ = attemptStart_ + kRetryTicks;
        keepOnlyControlCommands(held);
        return held;
    }

    void send(const std::deque<Bytes>& datagrams) const
    {
        // A short or failed send is not retried: the next command supersedes it.
        for (const Bytes& datagram : datagrams)
            (void)::sendto(socket_, datagram.data(), datagram.size(), MSG_NOSIGNAL, peer_.get(), peer_.length);
    }

    void readReplies()
    {
        if (!connected())
            return;
        uint8_t buffer[256];
        for (;;) {
            SocketAddress from;
            from.length = sizeof from.storage;
            const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT, from.get(), &from.length);
            if (n < 0)
                return;
            if (!sameEndpoint(from, peer_))
                continue;
            if (const auto error = errorOfReply(std::span<const uint8_t>(buffer, static_cast<size_t>(n))))
                logCameraError(*error);
        }
    }

private:
    // The first address whose route is known wins. connect() checks the route and is then
    // dissolved again (AF_UNSPEC), so that the socket stays unconnected.
    bool open(const NameResolution::Address& candidate)
    {
        int s = ::socket(candidate.family, candidate.type | SOCK_CLOEXEC, candidate.protocol);
        if (s < 0)
            return false;
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        if (::connect(s, candidate.address.get(), candidate.address.length) != 0 ||
            ::connect(s, &unspecified, sizeof unspecified) != 0) {
            closeSocket(s);
            return false;
        }
        socket_ = s;
        peer_ = candidate.address;
        return true;
    }

    // A camera that answers every command with an error would otherwise flood the log.
    void logCameraError(const CameraError& error)
    {
        const int64_t now = MonotonicClock::ticks();
        if (now - errorWindowStart_ >= MonotonicClock::ticksPerSecond()) {
            errorWindowStart_ = now;
            errorLinesInWindow_ = 0;
        }
        if (errorLinesInWindow_ >= kErrorLinesPerSecond) {
            ++errorsNotLogged_;
            return;
        }
        ++errorLinesInWindow_;
        if (errorsNotLogged_ > 0) {
            log("PTZ", "VISCA {}: {} more camera errors not logged", host_, errorsNotLogged_);
            errorsNotLogged_ = 0;
        }
        log("PTZ", "VISCA {}: camera error 0x{:02X} (seq {})", host_, error.code, error.sequence);
    }

    const std::string& host_;
    const uint16_t port_;
    int socket_ = -1;
    SocketAddress peer_;
    std::unique_ptr<NameResolution> resolution_;
    std::deque<Bytes> held_;
    int64_t attemptStart_ = 0;
    int64_t nextAttempt_ = 0;
    int64_t errorWindowStart_ = 0;
    int errorLinesInWindow_ = 0;
    int errorsNotLogged_ = 0;
};

Client::Client(std::string host, uint16_t port)
    : host_(std::move(host)), port_(port)
{
    enqueue(frame(kControlCommand, sequenceReset(), 0));
    thread_ = std::thread([this] { run(); });
}

Client::~Client()
{
    stop_ = true;
    wake_.set();
    thread_.join();
}

void Client::panTilt(Pan pan, Tilt tilt, int speed)
{
    command(packPanTilt(pan, tilt, speed));
}

void Client::zoom(Zoom zoom, int speed)
{
    command(packZoom(zoom, speed));
}

void Client::focus(Focus focus, int speed)
{
    command(packFocus(focus, speed));
}

void Client::setAutoFocus(bool on)
{
    command(packAutoFocus(on));
}

void Client::command(const Bytes& payload)
{
    enqueue(frame(kViscaCommand, payload, sequence_));
    ++sequence_;
}

void Client::enqueue(Bytes datagram)
{
    if (stop_)
        return;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() > kQueueLimit)
            queue_.pop_front();
        queue_.push_back(std::move(datagram));
    }
    wake_.set();
}

std::deque<Bytes> Client::takeQueue()
{
    std::deque<Bytes> taken;
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
    return taken;
}

void Client::requeueFront(std::deque<Bytes> datagrams)
{
    if (datagrams.empty())
        return;
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.begin(), std::make_move_iterator(datagrams.begin()), std::make_move_iterator(datagrams.end()));
}

void Client::run()
{
    setCurrentThreadName("VISCA " + host_);
    Link link(host_, port_);
    while (!stop_) {
        pollfd fds[3] = {{wake_.fd(), POLLIN, 0}, {link.socket(), POLLIN, 0}, {link.resolutionFd(), POLLIN, 0}};
        // Negative descriptors are skipped; a failed wait (a signal) just goes round again.
        (void)::poll(fds, 3, -1);
        if (stop_)
            break;
        wake_.clear();
        link.readReplies();
        if (link.resolving()) {
            // Until the camera's address is known, queued commands wait for the outcome.
            if (!link.resolutionDone())
                continue;
            requeueFront(link.finishConnecting());
        }
        std::deque<Bytes> taken = takeQueue();
        if (taken.empty())
            continue;
        if (link.connected()) {
            link.send(taken);
        } else if (link.mayAttempt()) {
            link.startConnecting(std::move(taken));
        } else {
            // Less than 2 seconds after a failed attempt: camera commands are lost, the sequence
            // reset waits for the first successful connection.
            keepOnlyControlCommands(taken);
            requeueFront(std::move(taken));
        }
    }
    // What the owner sent last (the stops before it let go of the camera) still goes out.
    if (link.connected())
        link.send(takeQueue());
}

} // namespace korvo::visca
