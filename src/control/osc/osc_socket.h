#pragma once
// The OSC port's socket. Any thread; no shared state.

#include "control/net/sockets.h"

#include <cstdint>

namespace korvo {

// A UDP socket bound to the port: 127.0.0.1 when loopbackOnly, otherwise the IPv6 any-address
// with IPv4 mapped in (dual stack), or the IPv4 any-address where IPv6 is missing. -1 when the
// port cannot be bound.
int openOscSocket(uint16_t port, bool loopbackOnly);

} // namespace korvo
