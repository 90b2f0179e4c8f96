#pragma once
// An OSC controller built on liblo, the independent implementation the tests hold Korvo's codec
// and receiver to: liblo serialises what the controller sends and deserialises what it receives,
// over a UDP socket of the test's on 127.0.0.1. One thread uses an object.

#include "control/net/sockets.h"
#include "udp_peer.h"

#include <lo/lo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

using Bytes = std::vector<uint8_t>;

// One message as liblo reads it: its path, its type tags and its first argument.
struct LibloMessage {
    std::string path;
    std::string types;
    std::optional<int32_t> i;
    std::optional<float> f;
    std::optional<std::string> s;
};

// The bytes liblo writes for the message at that path; the message is freed.
Bytes libloSerialise(lo_message message, const std::string& path);
// liblo's reading of one message datagram; nothing when liblo refuses it.
std::optional<LibloMessage> libloDeserialise(const Bytes& datagram);

// 127.0.0.1 at that port.
SocketAddress loopbackAddress(uint16_t port);

class LibloController {
public:
    LibloController();

    uint16_t port() const { return peer_.port(); }
    std::string label() const; // as the receiver names this controller

    void send(uint16_t to, const Bytes& datagram) const;
    // "/korvo/..." with one int argument, or with none.
    void sendInt(uint16_t to, const std::string& path, int32_t value) const;
    void sendEmpty(uint16_t to, const std::string& path) const;

    // Everything received so far, decoded by liblo, oldest first.
    std::vector<LibloMessage> received();
    std::vector<std::string> paths();

private:
    UdpPeer peer_{"127.0.0.1", 0};
};

} // namespace korvo::test
