#pragma once
// A UDP endpoint on a loopback address that stands in for a camera (or a stranger next to one):
// it collects what arrives, remembers who sent it and sends datagrams of its own.
//
// A fixed port that another test process holds is waited for, so that tests of the default
// VISCA port may run side by side. One thread uses an object.

#include "control/net/sockets.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::test {

using Datagram = std::vector<uint8_t>;

class UdpPeer {
public:
    // Port 0 takes any free port.
    UdpPeer(std::string address, uint16_t port);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool bound() const { return socket_ >= 0; }
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }
    // "address:port", as an operator types a camera's address.
    std::string endpoint() const;

    // Everything received so far, oldest first.
    const std::vector<Datagram>& received();
    // Waits until at least that many datagrams arrived.
    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The sender of the last datagram received.
    const SocketAddress& lastSender() const { return lastSender_; }

    void sendTo(const SocketAddress& to, const Datagram& bytes) const;

    // Closes the socket (the port now refuses datagrams) and binds the same port again.
    void close();
    bool reopen();

private:
    bool bindPort(uint16_t port);
    void drain();

    std::string address_;
    uint16_t port_ = 0;
    int socket_ = -1;
    std::vector<Datagram> received_;
    SocketAddress lastSender_;
};

// The count of UDP datagrams this network namespace refused for want of a socket on their port
// (each answered with an ICMP port-unreachable).
uint64_t udpNoPortsCount();

} // namespace korvo::test
