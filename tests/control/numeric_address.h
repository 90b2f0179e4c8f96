#pragma once
// A socket address from an address in numeric form, IPv4 or IPv6, and a port.

#include "control/net/sockets.h"

#include <netdb.h>

#include <cstring>
#include <string>

namespace korvo::test {

inline SocketAddress numericAddress(const char* text, uint16_t port)
{
    SocketAddress address;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(text, std::to_string(port).c_str(), &hints, &list) != 0)
        return address;
    std::memcpy(&address.storage, list->ai_addr, list->ai_addrlen);
    address.length = list->ai_addrlen;
    ::freeaddrinfo(list);
    return address;
}

} // namespace korvo::test
