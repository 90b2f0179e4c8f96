#pragma once
// Drives one PTZ camera with VISCA over IP. A fire-and-forget sender: a command method builds
// its datagram, appends it to a bounded queue and wakes the client's I/O thread, which resolves
// the camera's name, sends whatever is queued and reads the camera's replies. Nothing waits for
// an answer; only error replies have an effect (a log line, a few per second at most).
//
// Threads: the owner's thread (the UI thread) constructs and destroys it and calls the command
// methods; the I/O thread only sends and reads. Destruction sends what is still queued when the
// camera is reachable and never waits on a name server.

#include "control/ptz/visca.h"
#include "platform/event_fd.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace korvo::visca {

class Client {
public:
    // At most this many datagrams wait, plus the one appended after the oldest was dropped.
    static constexpr size_t kQueueLimit = 256;

    // Queues the sequence reset and starts the I/O thread, which at once tries to reach the camera.
    Client(std::string host, uint16_t port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

    void panTilt(Pan pan, Tilt tilt, int speed);
    void zoom(Zoom zoom, int speed);
    void focus(Focus focus, int speed);
    void setAutoFocus(bool on);

private:
    class Link;

    // Frames the payload with the next sequence number and queues it.
    void command(const Bytes& payload);
    void enqueue(Bytes datagram);
    std::deque<Bytes> takeQueue();
    // Puts datagrams back at the front, ahead of anything queued meanwhile, in their order.
    void requeueFront(std::deque<Bytes> datagrams);
    void run();

    const std::string host_;
    const uint16_t port_;
    uint32_t sequence_ = 0; // owner's thread only
    std::mutex mutex_;
    std::deque<Bytes> queue_;
    EventFd wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace korvo::visca
