#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system picks, for the tests' own servers.

#include <cstdint>

namespace korvo::test {

// The listening socket's descriptor (the caller closes it), its port in `port`.
int listenOnLoopback(uint16_t& port);

} // namespace korvo::test
