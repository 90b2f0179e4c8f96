#include "udp_peer.h"

#include "support/poll_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace korvo::test {

UdpPeer::UdpPeer(std::string address, uint16_t port)
    : address_(std::move(address))
{
    if (port == 0) {
        bindPort(0);
        return;
    }
    pollUntil([&] { return bindPort(port); }, std::chrono::seconds(20), std::chrono::milliseconds(20));
}

UdpPeer::~UdpPeer()
{
    closeSocket(socket_);
}

std::string UdpPeer::endpoint() const
{
    return address_ + ":" + std::to_string(port_);
}

bool UdpPeer::bindPort(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Room for a burst of a few hundred datagrams (a client's whole queue) between two reads.
    const int room = 4 << 20;
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        closeSocket(s);
        return false;
    }
    socket_ = s;
    port_ = boundPort(s);
    return true;
}

void UdpPeer::drain()
{
    if (socket_ < 0)
        return;
    uint8_t buffer[2048];
    for (;;) {
        SocketAddress from;
        from.length = sizeof from.storage;
        const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0, from.get(), &from.length);
        if (n < 0)
            return;
        received_.emplace_back(buffer, buffer + n);
        lastSender_ = from;
    }
}

const std::vector<Datagram>& UdpPeer::received()
{
    drain();
    return received_;
}

bool UdpPeer::waitFor(size_t count, std::chrono::milliseconds limit)
{
    return pollUntil(
        [&] {
            pollfd entry{socket_, POLLIN, 0};
            ::poll(&entry, 1, 5);
            return received().size() >= count;
        },
        limit, std::chrono::milliseconds(0));
}

void UdpPeer::sendTo(const SocketAddress& to, const Datagram& bytes) const
{
    (void)::sendto(socket_, bytes.data(), bytes.size(), 0, to.get(), to.length);
}

void UdpPeer::close()
{
    drain();
    closeSocket(socket_);
}

bool UdpPeer::reopen()
{
    return bindPort(port_);
}

uint64_t udpNoPortsCount()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(snmp, names)) {
        if (names.rfind("Udp:", 0) == 0 && std::getline(snmp, values))
            break;
    }
    std::istringstream nameWords(names);
    std::istringstream valueWords(values);
    std::string name;
    std::string value;
    while (nameWords >> name && valueWords >> value) {
        if (name == "NoPorts")
            return std::stoull(value);
    }
    return 0;
}

} // namespace korvo::test
