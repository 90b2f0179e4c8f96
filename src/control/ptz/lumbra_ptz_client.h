#pragma once
// The link to Lumbra, the PTZ control program that publishes the operator's top pan, tilt and
// zoom speeds: found by DNS-SD ("_lumbraptz._tcp"), read as JSON lines over TCP, never written
// to. The newest limits scale the joystick; without Lumbra they stay at their defaults.
//
// Threads: made, used and destroyed on the UI thread. A worker thread does all network work and
// posts its results to the UI thread; DNS-SD runs on a thread of its own (dns_sd.h).

#include "control/net/dns_sd.h"
#include "control/ptz/ptz_speed_limits.h"
#include "core/signal.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvo {

// A fixed place to reach Lumbra at, instead of finding it by DNS-SD.
struct LumbraEndpoint {
    std::string host; // a name or an address
    uint16_t port = 0;
};

class LumbraPtzClient {
public:
    LumbraPtzClient();
    ~LumbraPtzClient();
    LumbraPtzClient(const LumbraPtzClient&) = delete;
    LumbraPtzClient& operator=(const LumbraPtzClient&) = delete;

    // Starts looking for Lumbra unless the worker runs.
    void start();
    // As start, but connects to the endpoint when one is given, without DNS-SD; a connection that
    // ends or fails is tried again there.
    void launch(std::optional<LumbraEndpoint> endpoint);
    // Ends the worker in every state (looking, connecting, connected) within a fraction of a
    // second; a later start looks again.
    void stop();

    PtzSpeedLimits limits() const { return limits_; }
    const std::string& statusText() const { return status_; }

    // One line of the feed: a JSON object with integer "v", "panSpeed", "tiltSpeed" and
    // "zoomSpeed" (others ignored), clamped to the cameras' ranges; nothing for anything else.
    static std::optional<PtzSpeedLimits> parseLimits(std::string_view line);

    // The services found: one entry for each interface and protocol an instance was seen on, in
    // the order they were resolved. A resolution replaces the entry of the place it was seen or is
    // added; a withdrawal takes out that entry alone, so an instance is forgotten only once every
    // place has withdrawn it.
    static void noteResolved(std::vector<DnsSdService>& found, const DnsSdService& service);
    static void noteRemoved(std::vector<DnsSdService>& found, const DnsSdInstance& gone);
    // The entries of the instance found first, its IPv4 addresses before its IPv6 ones whichever
    // came last (a Lumbra listening on IPv4 alone is still reached); empty when nothing is found.
    static std::vector<DnsSdService> firstInstance(const std::vector<DnsSdService>& found);
    // Whether the instance is now seen only at addresses other than the one connected to: its
    // host's address changed while it stayed announced. An instance no longer seen has not moved.
    static bool movedAway(const std::vector<DnsSdService>& found, const std::string& instance,
                          const SocketAddress& connected);

    // The status text or the limits changed.
    Signal<> changed;

    struct Worker;

private:
    void setStatus(std::string text);
    void setLimits(PtzSpeedLimits limits);

    PtzSpeedLimits limits_;
    std::string status_;
    std::shared_ptr<Worker> worker_;
    std::jthread thread_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
