#include "control/net/sockets.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstring>

namespace korvo {

void closeSocket(int& socket)
{
    if (socket < 0)
        return;
    ::close(socket);
    socket = -1;
}

uint16_t boundPort(int socket)
{
    SocketAddress local;
    local.length = sizeof local.storage;
    if (::getsockname(socket, local.get(), &local.length) != 0)
        return 0;
    switch (local.storage.ss_family) {
    case AF_INET:
        return ntohs(reinterpret_cast<const sockaddr_in*>(&local.storage)->sin_port);
    case AF_INET6:
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&local.storage)->sin6_port);
    default:
        return 0;
    }
}

bool keepAlive(int socket, int idleSeconds, int intervalSeconds, int probes)
{
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
           ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) == 0 &&
           ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

std::string computerName()
{
    char name[256] = {};
    // gethostname may leave a cut name without its terminator; the last byte stays 0.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "Korvo";
    return name;
}

bool sameEndpoint(const SocketAddress& a, const SocketAddress& b)
{
    if (a.storage.ss_family != b.storage.ss_family)
        return false;
    if (a.storage.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a.storage);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b.storage);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.storage.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a.storage);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b.storage);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

std::string endpointText(const SocketAddress& address)
{
    char host[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address.storage.ss_family == AF_INET && address.length >= sizeof(sockaddr_in)) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.storage);
        ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
    } else if (address.storage.ss_family == AF_INET6 && address.length >= sizeof(sockaddr_in6)) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
    }
    return fmt::format("{}:{}", host, port);
}

} // namespace korvo
