#pragma once
// The OSC server: listens on one UDP port, receives datagrams on a thread of its own and hands
// each to the UI thread, keeps the controllers it has heard from (at most 32), runs the
// "/korvo/..." commands and sends the program's state back to every controller, batched into one
// flush per burst of changes.
//
// Threads: the UI thread owns it and makes every call. The receive thread only waits on the
// socket, copies each datagram and posts it; it never touches a member. Feedback is sent from the
// UI thread without waiting (a full send buffer drops the datagram).
//
// OSC is unauthenticated UDP, so what a stranger's datagrams can cost is bounded: the datagrams
// waiting for the UI thread, the full states sent to new controllers, the spacing of flushes and
// the log lines senders cause.

#include "core/signal.h"
#include "control/control_backends.h"
#include "control/net/sockets.h"
#include "control/osc/osc_codec.h"
#include "control/osc/rate_limit.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvo {

class MixerState;

struct OscSubscriber {
    SocketAddress address; // as received
    std::string label;     // "host:port", the subscriber's identity
    double lastSeen = 0;   // MonotonicClock seconds of its last datagram
};

class OscReceiver {
public:
    static constexpr size_t kMaxSubscribers = 32;
    static constexpr size_t kMaxDatagramSize = 65536;
    // Datagrams received and not yet handled on the UI thread; more are dropped and counted.
    static constexpr size_t kMaxQueuedDatagrams = 1024;
    static constexpr size_t kMaxQueuedBytes = 4 << 20;
    // Messages one UI pass runs: datagrams are taken until this many have run (a datagram holds at
    // most kOscMaxMessagesPerPacket); the rest wait for the next pass.
    static constexpr size_t kMaxMessagesPerPass = 1024;
    // Full states to new controllers: a burst of this many, then this many a second.
    static constexpr double kFullStateBurst = 8;
    static constexpr double kFullStatesPerSecond = 4;
    // The shortest time between two flushes; changes meanwhile join the next.
    static constexpr double kMinFlushInterval = 0.020;

    // What the flood bounds have done so far.
    struct Stats {
        size_t datagramsQueued = 0;   // waiting for the UI thread now
        uint64_t datagramsDropped = 0; // dropped because too many were waiting
        uint64_t fullStatesSent = 0;
        size_t fullStatesHeldBack = 0; // new controllers waiting for their full state
    };

    // Opens no socket yet; follows the mixer's changes from now on.
    OscReceiver(MixerState& mixer, uint16_t port);
    ~OscReceiver();
    OscReceiver(const OscReceiver&) = delete;
    OscReceiver& operator=(const OscReceiver&) = delete;

    // The control backends from now on (all null: every backend command does nothing). Queues one
    // flush of every group.
    void setBackends(const ControlBackends& backends);

    // Binds the configured port (loopback only: 127.0.0.1; otherwise dual-stack, or IPv4 where
    // IPv6 is missing) and starts receiving; stops first. False, logged, when the port is taken.
    bool start(bool loopbackOnly);
    // Ends the receive thread, closes the socket and forgets every controller.
    void stop();

    bool isListening() const { return listening_; }
    uint16_t boundPort() const { return boundPort_; } // 0 while not listening
    uint16_t port() const { return port_; }           // the configured port
    const std::vector<OscSubscriber>& subscribers() const { return subscribers_; }
    Stats stats() const;

    // Runs one decoded message; true when its address names a command, whether or not anything
    // happened.
    bool dispatch(const OscMessage& message);
    // The non-empty parts of an address between its slashes.
    static std::vector<std::string_view> splitAddress(std::string_view address);

    // The feedback groups as they stand now.
    std::vector<OscIntMessage> stateMessages() const;
    std::vector<OscIntMessage> timerPresetMessages() const;
    std::vector<OscIntMessage> musicTrackCountMessages() const;
    std::vector<OscStringMessage> musicTrackNameMessages() const;

    // Emitted when the listening state may have changed.
    Signal<> changed;

private:
    struct Inbox;
    struct Datagram;

    // Posts the task that runs waiting datagrams on the UI thread.
    static void postInboxDrain(const std::shared_ptr<Inbox>& inbox, const std::weak_ptr<bool>& alive,
                               OscReceiver* self);
    // Returns how many messages it held.
    size_t onDatagram(const Datagram& datagram);
    // Finds or adds the sender; true when it is new.
    bool registerSender(const SocketAddress& address);
    void removeSubscriber(size_t index);

    void markState();
    void schedulePending();
    void runQueuedFlush();
    void connectBackendSignals();
    void disconnectBackendSignals();

    void queueFullState(const std::string& label);
    void serveHeldBackFullStates();
    void sendFullState(const OscSubscriber& subscriber);

    void flushState();
    void flushTimerPresets();
    void flushMusicTracks();
    void sendInts(const std::vector<OscIntMessage>& messages, const OscSubscriber* target);
    void sendStrings(const std::vector<OscStringMessage>& messages, const OscSubscriber* target);
    void sendDatagram(const std::vector<uint8_t>& bytes, const OscSubscriber* target);

    MixerState& mixer_;
    ControlBackends backends_;
    uint16_t port_;
    uint16_t boundPort_ = 0;
    bool listening_ = false;
    int socket_ = -1;
    std::jthread thread_;
    // Counts the starts, so that datagrams of an earlier socket still queued are dropped.
    uint64_t session_ = 0;
    std::shared_ptr<Inbox> inbox_;
    std::vector<OscSubscriber> subscribers_;

    bool flushQueued_ = false;
    bool statePending_ = false;
    bool timerPresetsPending_ = false;
    bool musicTracksPending_ = false;
    double lastFlush_ = -1.0;

    std::deque<std::string> heldBackFullStates_; // labels, oldest first
    uint64_t fullStateTimer_ = 0;
    uint64_t fullStatesSent_ = 0;
    TokenBucket fullStateBudget_{kFullStateBurst, kFullStatesPerSecond};
    LimitedLog senderLog_{"OSC", 10, 1};

    uint64_t mixerSubscription_ = 0;
    uint64_t recordingSubscription_ = 0;
    uint64_t recordProgramSubscription_ = 0;
    uint64_t streamSubscription_ = 0;
    uint64_t timerRunningSubscription_ = 0;
    uint64_t timerPresetsSubscription_ = 0;
    uint64_t musicPlayingSubscription_ = 0;
    uint64_t musicTracksSubscription_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
