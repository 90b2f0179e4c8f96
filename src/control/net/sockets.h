#pragma once
// The socket helpers every networked control component shares. None of them logs: the callers
// report failures in their own words. Any thread; no shared state.

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace korvo {

// Closes an open socket and marks it closed (-1); a closed one is left alone.
void closeSocket(int& socket);

// The local port the socket is bound to, in host order; 0 when it is not bound, not an IP socket
// or the query fails.
uint16_t boundPort(int socket);

// Has the kernel watch an idle TCP connection: after `idleSeconds` without traffic it probes the
// peer every `intervalSeconds`, and after `probes` unanswered probes the connection fails (a read
// gives ETIMEDOUT). A peer that lost the connection, as a rebooted host has, answers the first
// probe with a reset. Nothing is sent that the peer's program sees. False when an option is refused.
bool keepAlive(int socket, int idleSeconds, int intervalSeconds, int probes);

// This computer's host name as the system knows it; "Korvo" when it has none.
std::string computerName();

// A socket address of any family, as recvfrom fills it and sendto takes it.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Whether both name the same IPv4 or IPv6 address and port; other families never match.
bool sameEndpoint(const SocketAddress& a, const SocketAddress& b);

// "host:port" with the host in numeric form (an IPv4 address mapped into IPv6 shows as
// ::ffff:a.b.c.d); another family gives ":0".
std::string endpointText(const SocketAddress& address);

} // namespace korvo
