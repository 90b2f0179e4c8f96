#include "control/osc/osc_socket.h"

#include <netinet/in.h>

namespace korvo {
namespace {

int openIpv6DualStack(uint16_t port)
{
    int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    const int off = 0;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    local.sin6_port = htons(port);
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0
        || ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        closeSocket(s);
    return s;
}

int openIpv4(uint16_t port, bool loopbackOnly)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        closeSocket(s);
    return s;
}

} // namespace

int openOscSocket(uint16_t port, bool loopbackOnly)
{
    if (!loopbackOnly) {
        if (const int s = openIpv6DualStack(port); s >= 0)
            return s;
    }
    return openIpv4(port, loopbackOnly);
}

} // namespace korvo
