#include "control/osc/osc_receiver.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "control/osc/osc_socket.h"
#include "mixer/mixer_state.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

namespace korvo {

// What the receive thread hands to the UI thread, with its count; shared with the drain task, which
// may outlive the receiver.
struct OscReceiver::Inbox {
    std::atomic<size_t> datagrams{0};
    std::atomic<size_t> bytes{0};
    std::atomic<uint64_t> dropped{0};

    std::mutex lock;
    std::deque<std::pair<uint64_t, std::unique_ptr<const Datagram>>> waiting; // with their session
    bool drainPosted = false; // a drain task is on its way to the UI thread
};

// One received datagram on its way to the UI thread; leaving the queue, run or dropped, it gives
// its place back. It lives in its inbox, or with whoever took it out and holds the inbox.
struct OscReceiver::Datagram {
    Datagram(Inbox& owner, const uint8_t* data, size_t size, const SocketAddress& from)
        : inbox(owner)
        , bytes(data, data + size)
        , sender(from)
    {
    }
    ~Datagram()
    {
        inbox.datagrams.fetch_sub(1);
        inbox.bytes.fetch_sub(bytes.size());
    }
    Datagram(const Datagram&) = delete;
    Datagram& operator=(const Datagram&) = delete;

    Inbox& inbox;
    std::vector<uint8_t> bytes;
    SocketAddress sender;
};

namespace {

constexpr unsigned kStateChangeMask =
    MixerChange::Inputs | MixerChange::Buses | MixerChange::Pips | MixerChange::PipMix | MixerChange::Dsk;

// Adds `amount` unless the count would pass `limit`. The count is never seen above its limit, not
// even for a moment: the UI thread reports it.
bool addWithin(std::atomic<size_t>& count, size_t amount, size_t limit)
{
    size_t now = count.load();
    do {
        if (now + amount > limit)
            return false;
    } while (!count.compare_exchange_weak(now, now + amount));
    return true;
}

// Claims a place in the inbox for a datagram of that size; false when the inbox is full.
bool claimPlace(std::atomic<size_t>& datagrams, std::atomic<size_t>& bytes, size_t size)
{
    if (!addWithin(datagrams, 1, OscReceiver::kMaxQueuedDatagrams))
        return false;
    if (!addWithin(bytes, size, OscReceiver::kMaxQueuedBytes)) {
        datagrams.fetch_sub(1);
        return false;
    }
    return true;
}

} // namespace

OscReceiver::OscReceiver(MixerState& mixer, uint16_t port)
    : mixer_(mixer)
    , port_(port)
    , inbox_(std::make_shared<Inbox>())
{
    mixerSubscription_ = mixer_.changed.subscribe([this](unsigned mask) {
        if (mask & kStateChangeMask)
            markState();
    });
}

OscReceiver::~OscReceiver()
{
    *alive_ = false;
    mixer_.changed.unsubscribe(mixerSubscription_);
    disconnectBackendSignals();
    stop();
}

void OscReceiver::setBackends(const ControlBackends& backends)
{
    disconnectBackendSignals();
    backends_ = backends;
    connectBackendSignals();
    statePending_ = timerPresetsPending_ = musicTracksPending_ = true;
    schedulePending();
}

void OscReceiver::connectBackendSignals()
{
    const auto state = [this] { markState(); };
    if (auto* recording = backends_.recording) {
        recordingSubscription_ = recording->recordingChanged.subscribe(state);
        recordProgramSubscription_ = recording->recordProgramChanged.subscribe(state);
    }
    if (auto* stream = backends_.stream)
        streamSubscription_ = stream->statusChanged.subscribe(state);
    if (auto* timer = backends_.timer) {
        timerRunningSubscription_ = timer->runningChanged.subscribe(state);
        timerPresetsSubscription_ = timer->presetsChanged.subscribe([this] {
            timerPresetsPending_ = true;
            schedulePending();
        });
    }
    if (auto* music = backends_.music) {
        musicPlayingSubscription_ = music->playingChanged.subscribe(state);
        musicTracksSubscription_ = music->tracksChanged.subscribe([this] {
            musicTracksPending_ = true;
            schedulePending();
        });
    }
}

void OscReceiver::disconnectBackendSignals()
{
    if (auto* recording = backends_.recording) {
        recording->recordingChanged.unsubscribe(recordingSubscription_);
        recording->recordProgramChanged.unsubscribe(recordProgramSubscription_);
    }
    if (auto* stream = backends_.stream)
        stream->statusChanged.unsubscribe(streamSubscription_);
    if (auto* timer = backends_.timer) {
        timer->runningChanged.unsubscribe(timerRunningSubscription_);
        timer->presetsChanged.unsubscribe(timerPresetsSubscription_);
    }
    if (auto* music = backends_.music) {
        music->playingChanged.unsubscribe(musicPlayingSubscription_);
        music->tracksChanged.unsubscribe(musicTracksSubscription_);
    }
    recordingSubscription_ = recordProgramSubscription_ = streamSubscription_ = 0;
    timerRunningSubscription_ = timerPresetsSubscription_ = 0;
    musicPlayingSubscription_ = musicTracksSubscription_ = 0;
}

bool OscReceiver::start(bool loopbackOnly)
{
    stop();
    const int s = openOscSocket(port_, loopbackOnly);
    if (s < 0) {
        log("OSC", "cannot listen on UDP {} (port in use?)", port_);
        changed.emit();
        return false;
    }
    socket_ = s;
    boundPort_ = korvo::boundPort(s);
    listening_ = true;
    ++session_;
    log("OSC", "listening on UDP {}", boundPort_);

    thread_ = std::jthread([s, session = session_, inbox = inbox_, alive = std::weak_ptr<bool>(alive_),
                            self = this](std::stop_token token) {
        setCurrentThreadName("OSC receive");
        const StopEvent stopEvent(token);
        std::vector<uint8_t> buffer(kMaxDatagramSize);
        pollfd fds[2] = {{s, POLLIN, 0}, {stopEvent.fd(), POLLIN, 0}};
        while (!stopEvent.requested()) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0)
                return;
            // Drains what is waiting; a flood that never lets up still lets stop() through.
            while (!stopEvent.requested()) {
                SocketAddress from;
                from.length = sizeof from.storage;
                // 64 KiB holds any UDP datagram whole.
                const ssize_t n = ::recvfrom(s, buffer.data(), buffer.size(), MSG_DONTWAIT, from.get(), &from.length);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                        break;
                    // An ICMP error that a feedback send earned is no reason to stop listening.
                    if (errno == ECONNREFUSED)
                        continue;
                    return;
                }
                const auto size = static_cast<size_t>(n);
                if (!claimPlace(inbox->datagrams, inbox->bytes, size)) {
                    inbox->dropped.fetch_add(1);
                    continue;
                }
                auto datagram = std::make_unique<const Datagram>(*inbox, buffer.data(), size, from);
                bool postDrain = false;
                {
                    std::lock_guard guard(inbox->lock);
                    inbox->waiting.emplace_back(session, std::move(datagram));
                    postDrain = !std::exchange(inbox->drainPosted, true);
                }
                if (postDrain)
                    postInboxDrain(inbox, alive, self);
            }
        }
    });
    changed.emit();
    return true;
}

void OscReceiver::stop()
{
    // The thread waits on the socket and its stop event, so it ends at once; only then does the
    // socket close, so that its number cannot be reused under a receive still running.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    closeSocket(socket_);
    subscribers_.clear();
    heldBackFullStates_.clear();
    UiThread::cancel(fullStateTimer_);
    fullStateTimer_ = 0;
    if (listening_) {
        listening_ = false;
        boundPort_ = 0;
        changed.emit();
    }
}

OscReceiver::Stats OscReceiver::stats() const
{
    return {inbox_->datagrams.load(), inbox_->dropped.load(), fullStatesSent_, heldBackFullStates_.size()};
}

void OscReceiver::postInboxDrain(const std::shared_ptr<Inbox>& inbox, const std::weak_ptr<bool>& alive,
                                 OscReceiver* self)
{
    UiThread::post([inbox, alive, self] {
        // A receiver that is gone leaves its datagrams to go with the inbox.
        if (!alive.lock())
            return;
        // Datagrams in order until a pass's worth of messages has run; the rest wait for the next
        // pass, so that a flood leaves the window, MIDI and tally their turn between.
        size_t ran = 0;
        while (ran < kMaxMessagesPerPass) {
            std::pair<uint64_t, std::unique_ptr<const Datagram>> next;
            {
                std::lock_guard guard(inbox->lock);
                if (inbox->waiting.empty()) {
                    inbox->drainPosted = false;
                    return;
                }
                next = std::move(inbox->waiting.front());
                inbox->waiting.pop_front();
            }
            // Those of an earlier socket are dropped.
            if (self->session_ == next.first)
                ran += 1 + self->onDatagram(*next.second);
        }
        postInboxDrain(inbox, alive, self);
    });
}

size_t OscReceiver::onDatagram(const Datagram& datagram)
{
    if (datagram.sender.length > 0 && registerSender(datagram.sender))
        queueFullState(subscribers_.back().label);
    const std::vector<OscMessage> messages = decodeOscPacket(datagram.bytes.data(), datagram.bytes.size());
    for (const OscMessage& message : messages)
        dispatch(message);
    return messages.size();
}

bool OscReceiver::registerSender(const SocketAddress& address)
{
    const double now = MonotonicClock::now();
    // An IPv4 sender on the dual-stack socket shows as ::ffff:a.b.c.d.
    std::string label = endpointText(address);
    for (OscSubscriber& subscriber : subscribers_) {
        if (subscriber.label == label) {
            subscriber.lastSeen = now;
            return false;
        }
    }
    if (subscribers_.size() >= kMaxSubscribers) {
        // The first of those heard from least recently goes.
        const auto oldest = std::min_element(subscribers_.begin(), subscribers_.end(),
                                             [](const auto& a, const auto& b) { return a.lastSeen < b.lastSeen; });
        senderLog_.write(now, fmt::format("subscriber list full, dropping {}", oldest->label));
        removeSubscriber(static_cast<size_t>(oldest - subscribers_.begin()));
    }
    subscribers_.push_back({address, std::move(label), now});
    senderLog_.write(now, fmt::format("controller {} connected ({} total)", subscribers_.back().label,
                                      subscribers_.size()));
    return true;
}

void OscReceiver::removeSubscriber(size_t index)
{
    const std::string& label = subscribers_[index].label;
    std::erase(heldBackFullStates_, label);
    subscribers_.erase(subscribers_.begin() + static_cast<std::ptrdiff_t>(index));
}

void OscReceiver::queueFullState(const std::string& label)
{
    if (heldBackFullStates_.empty() && fullStateBudget_.take(MonotonicClock::now())) {
        sendFullState(subscribers_.back());
        return;
    }
    heldBackFullStates_.push_back(label);
    if (fullStateTimer_ == 0)
        serveHeldBackFullStates();
}

void OscReceiver::serveHeldBackFullStates()
{
    fullStateTimer_ = 0;
    const double now = MonotonicClock::now();
    while (!heldBackFullStates_.empty() && fullStateBudget_.take(now)) {
        const std::string label = std::move(heldBackFullStates_.front());
        heldBackFullStates_.pop_front();
        const auto found = std::find_if(subscribers_.begin(), subscribers_.end(),
                                        [&](const OscSubscriber& s) { return s.label == label; });
        if (found != subscribers_.end())
            sendFullState(*found);
    }
    if (heldBackFullStates_.empty())
        return;
    fullStateTimer_ = UiThread::after(fullStateBudget_.secondsUntilNext(now),
                                      [this, alive = std::weak_ptr<bool>(alive_)] {
                                          if (alive.lock())
                                              serveHeldBackFullStates();
                                      });
}

void OscReceiver::markState()
{
    statePending_ = true;
    schedulePending();
}

void OscReceiver::schedulePending()
{
    if (flushQueued_)
        return;
    flushQueued_ = true;
    auto task = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            runQueuedFlush();
    };
    const double wait = lastFlush_ < 0 ? 0.0 : lastFlush_ + kMinFlushInterval - MonotonicClock::now();
    if (wait > 0)
        UiThread::after(wait, std::move(task));
    else
        UiThread::post(std::move(task));
}

void OscReceiver::runQueuedFlush()
{
    flushQueued_ = false;
    lastFlush_ = MonotonicClock::now();
    if (statePending_)
        flushState();
    if (timerPresetsPending_)
        flushTimerPresets();
    if (musicTracksPending_)
        flushMusicTracks();
}

} // namespace korvo
