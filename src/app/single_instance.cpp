#include "app/single_instance.h"

#include "core/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace korvo {
namespace {

constexpr size_t headerSize = 8;
constexpr uint32_t longestText = 64 * 1024;
constexpr size_t mostConnections = 8;
constexpr const char* socketName = "korvo.sock";
constexpr const char* lockName = "korvo.lock";

using Clock = std::chrono::steady_clock;

bool makeAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0)
            return (entry.revents & events) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void putBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t readBigEndian(const std::string& in, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(in[at + i]);
    return value;
}

bool sendByte(int fd, bool yes)
{
    const char byte = yes ? 1 : 0;
    return ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
}

} // namespace

std::filesystem::path handoffFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return runtime;
    const std::filesystem::path folder = "/tmp/korvo-" + std::to_string(::geteuid());
    ::mkdir(folder.c_str(), 0700);
    // /tmp is shared: use the folder only when it is a real folder of ours that nobody else can enter.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return folder;
}

bool sendToRunningInstance(std::string_view text, uint32_t code, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::filesystem::path folder = handoffFolder();
    sockaddr_un address{};
    if (folder.empty() || !makeAddress(folder / socketName, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    bool taken = false;
    std::string request;
    putBigEndian(request, code);
    putBigEndian(request, static_cast<uint32_t>(text.size()));
    request.append(text);
    // No socket file or nobody listening fails here at once: no instance runs.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::string_view unsent = request;
        while (!unsent.empty() && waitFor(fd, POLLOUT, deadline)) {
            const ssize_t sent = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EINTR && errno != EAGAIN)
                break;
            if (sent > 0)
                unsent.remove_prefix(static_cast<size_t>(sent));
        }
        // An answer after the deadline is not taken up: the running instance then hears no
        // confirmation and leaves the text to this process.
        char reply = 0;
        if (unsent.empty() && waitFor(fd, POLLIN, deadline) && ::recv(fd, &reply, 1, 0) == 1 && reply == 1)
            taken = sendByte(fd, true);
    }
    ::close(fd);
    return taken;
}

HandoffReceiver::~HandoffReceiver()
{
    closeAll();
}

void HandoffReceiver::closeAll()
{
    while (!connections_.empty())
        close(connections_.begin()->first);
    if (epollFd_ >= 0)
        ::close(epollFd_);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    // The lock goes last: the next owner replaces the socket only once it holds it.
    if (lockFd_ >= 0)
        ::close(lockFd_);
    epollFd_ = listenFd_ = lockFd_ = -1;
}

bool HandoffReceiver::listen(std::string* error)
{
    auto failWith = [&](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    const std::filesystem::path folder = handoffFolder();
    if (folder.empty())
        return failWith("no private folder for the hand-off socket");
    sockaddr_un address{};
    socketPath_ = folder / socketName;
    if (!makeAddress(socketPath_, address))
        return failWith("the hand-off socket path is too long: " + socketPath_.string());

    // Whoever holds this lock owns the socket; a killed owner's lock goes with its process, so
    // the socket file it left behind can be replaced safely.
    lockFd_ = ::open((folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0)
        return failWith("can't open " + (folder / lockName).string() + ": " + std::strerror(errno));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return failWith("another Korvo receives hand-offs");
    }
    ::unlink(socketPath_.c_str());

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = listenFd_;
    const bool bound = listenFd_ >= 0 && epollFd_ >= 0 &&
                       ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!bound || ::listen(listenFd_, 16) != 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &watch) != 0) {
        const std::string reason = "can't listen on " + socketPath_.string() + ": " + std::strerror(errno);
        // Keeping the lock without listening would tell every later instance that this one
        // receives its shows. The socket file is removed only when this instance made it.
        if (!bound && listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        closeAll();
        return failWith(reason);
    }
    return true;
}

void HandoffReceiver::service(const Take& take)
{
    if (epollFd_ < 0)
        return;
    epoll_event events[16];
    const int count = ::epoll_wait(epollFd_, events, 16, 0);
    for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == listenFd_)
            acceptWaiting();
        else if (connections_.count(events[i].data.fd))
            readFrom(events[i].data.fd, take);
    }
}

void HandoffReceiver::acceptWaiting()
{
    for (;;) {
        const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            log("app", "Refused a hand-off from user {}", peer.uid);
            sendByte(connection, false);
            ::close(connection);
            continue;
        }
        // A peer that connects and never sends must not pin descriptors: the oldest one goes.
        if (connections_.size() >= mostConnections) {
            auto oldest = connections_.begin();
            for (auto it = connections_.begin(); it != connections_.end(); ++it) {
                if (it->second.order < oldest->second.order)
                    oldest = it;
            }
            close(oldest->first);
        }
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = connection;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, connection, &watch) != 0) {
            ::close(connection);
            continue;
        }
        connections_[connection] = Connection{{}, ++accepted_};
    }
}

void HandoffReceiver::readFrom(int connection, const Take& take)
{
    Connection& state = connections_[connection];
    std::string& received = state.received;
    bool ended = false;
    char chunk[4096];
    // Reading stops past the longest request, so a peer can't make the buffer grow without end.
    while (received.size() <= headerSize + longestText) {
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got > 0) {
            received.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        ended = !(got < 0 && errno == EAGAIN);
        break;
    }
    if (received.size() >= headerSize) {
        const uint32_t code = readBigEndian(received, 0);
        const uint32_t length = readBigEndian(received, 4);
        const bool known = code == handoffProjectPath || code == handoffUrl;
        if (length > longestText || (!known && received.size() >= headerSize + length)) {
            sendByte(connection, false);
            close(connection);
            return;
        }
        if (!state.answered && received.size() >= headerSize + length)
            state.answered = sendByte(connection, true);
        // The confirmation is the byte after the request.
        if (state.answered && received.size() > headerSize + length) {
            const bool confirmed = received[headerSize + length] == 1;
            std::string text = received.substr(headerSize, length);
            text.resize(std::strlen(text.c_str())); // the text ends early at a zero
            close(connection);
            if (confirmed)
                take(code, std::move(text));
            return;
        }
    }
    if (ended) {
        if (state.answered)
            log("app", "A hand-off's sender gave up waiting and opens it itself");
        close(connection);
    }
}

void HandoffReceiver::close(int connection)
{
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, connection, nullptr);
    ::close(connection);
    connections_.erase(connection);
}

} // namespace korvo
