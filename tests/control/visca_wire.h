#pragma once
// VISCA-over-IP datagrams as a camera must receive them, written out byte by byte.

#include "udp_peer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvo::test {

inline const Datagram kSequenceReset{0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
inline const Datagram kPanTiltStop{0x81, 0x01, 0x06, 0x01, 0x00, 0x00, 0x03, 0x03, 0xFF};
inline const Datagram kZoomStop{0x81, 0x01, 0x04, 0x07, 0x00, 0xFF};
inline const Datagram kFocusStop{0x81, 0x01, 0x04, 0x08, 0x00, 0xFF};

// A VISCA command: payload type 01 00, the payload's length, the sequence number, the payload.
inline Datagram viscaCommand(uint32_t sequence, const Datagram& payload)
{
    Datagram datagram(8 + payload.size());
    datagram[0] = 0x01;
    datagram[3] = static_cast<uint8_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        datagram[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), datagram.begin() + 8);
    return datagram;
}

} // namespace korvo::test
