#pragma once
// The address of a PTZ camera as the operator types it: a host alone (a DNS name or an IPv4
// literal), or a host, a colon and a port of 1 to 5 decimal digits with a value of 1 to 65535;
// spaces, tabs, CR and LF around it are ignored. Anything else after a colon is kept as part of
// the host, so that an IPv6 literal or a mistyped port reaches the name resolution and fails there
// with its own log line. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvo {

struct CameraAddress {
    std::string host;
    uint16_t port = 0;

    bool operator==(const CameraAddress&) const = default;
};

// Nothing for a text that is empty once trimmed: no camera.
std::optional<CameraAddress> parseCameraAddress(std::string_view text);

} // namespace korvo
