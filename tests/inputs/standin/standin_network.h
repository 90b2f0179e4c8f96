#pragma once
// The network both stand-in runtimes play: the sources on it, the receivers that listen to them
// and the frames waiting for each receiver. What a source sends is copied into memory of exactly
// its size, so that AddressSanitizer catches a read past its end. Included once by each stand-in
// library; one lock guards everything.

#include "standin/standin_control.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace standin {
namespace {

struct Payload {
    enum class Kind { video, audio, error };
    Kind kind = Kind::error;
    StandinVideo video{};
    StandinAudio audio{};
    void* data = nullptr; // owned: freed by whoever takes the payload
    size_t bytes = 0;
};

struct Held {
    void* data = nullptr;
    bool video = false;
};

struct Receiver {
    std::string source;
    std::deque<Payload> queue;
    bool destroyed = false;
    std::vector<Held> held; // data handed out and not given back
};

struct Network {
    std::mutex lock;
    std::condition_variable changed; // a payload was queued or the source list changed
    std::vector<std::string> sources;
    uint64_t generation = 1;
    // Destroyed receivers stay, so that a call on one is caught instead of reading freed memory.
    std::vector<std::unique_ptr<Receiver>> receivers;
    int failCreations = 0;
    int misuses = 0;
    int runtimeEnds = 0;
    int sentFrames = 0;
    std::map<std::string, std::pair<bool, bool>> tallies; // program, preview
    std::map<std::string, Payload> streams;               // owns each payload's data
    std::vector<StandinSent> sent;                        // what senders handed the runtime
    std::map<int, std::vector<uint8_t>> sentBytes;        // kept payloads by record index
    std::deque<int> keptPictures;                         // records of pictures whose bytes are kept
    int failSends = 0;
    bool keyframeRequired = false;
    bool sendsPaused = false;
    int waitingSends = 0;

    bool online(const std::string& source) const
    {
        return std::find(sources.begin(), sources.end(), source) != sources.end();
    }

    // The picture the source streams now, or null.
    const Payload* stream(const std::string& source) const
    {
        const auto found = streams.find(source);
        return found != streams.end() && online(source) ? &found->second : nullptr;
    }
};

// Never destroyed: receive threads of a test may still ask while the process exits.
Network& network()
{
    static auto* instance = new Network;
    return *instance;
}

void* copyOf(const void* data, size_t bytes)
{
    void* copy = std::malloc(bytes > 0 ? bytes : 1);
    if (data && bytes > 0)
        std::memcpy(copy, data, bytes);
    return copy;
}

// The receiver behind a handle, or null (and a misuse) when it was destroyed. Lock held.
Receiver* liveReceiver(Network& net, void* handle)
{
    auto* receiver = static_cast<Receiver*>(handle);
    if (!receiver || receiver->destroyed || net.runtimeEnds > 0) {
        ++net.misuses;
        return nullptr;
    }
    return receiver;
}

// Null when creation is scripted to fail, or when the source must be on the network and is not.
Receiver* createReceiver(const char* source, bool needsOnline)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    if (net.failCreations > 0) {
        --net.failCreations;
        return nullptr;
    }
    if (!source || (needsOnline && !net.online(source)))
        return nullptr;
    net.receivers.push_back(std::make_unique<Receiver>());
    net.receivers.back()->source = source;
    return net.receivers.back().get();
}

void destroyReceiver(void* handle)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    Receiver* receiver = liveReceiver(net, handle);
    if (!receiver)
        return;
    if (!receiver->held.empty())
        ++net.misuses;
    receiver->destroyed = true;
    for (Payload& payload : receiver->queue)
        std::free(payload.data);
    receiver->queue.clear();
    // A tally is the receivers' word: with the last of them gone the source no longer has one.
    const bool sourceStillReceived = std::any_of(net.receivers.begin(), net.receivers.end(), [&](const auto& other) {
        return !other->destroyed && other->source == receiver->source;
    });
    if (!sourceStillReceived)
        net.tallies.erase(receiver->source);
}

// Waits up to the time-out for the next payload of the receiver.
bool takePayload(void* handle, uint32_t timeoutMs, Payload& out)
{
    Network& net = network();
    std::unique_lock guard(net.lock);
    Receiver* receiver = liveReceiver(net, handle);
    if (!receiver)
        return false;
    net.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&net, receiver] {
        return !receiver->queue.empty() || receiver->destroyed || net.stream(receiver->source);
    });
    if (receiver->destroyed)
        return false;
    if (!receiver->queue.empty()) {
        out = receiver->queue.front();
        receiver->queue.pop_front();
        return true;
    }
    const Payload* streamed = net.stream(receiver->source);
    if (!streamed)
        return false;
    out = *streamed;
    out.data = copyOf(streamed->data, streamed->bytes);
    return true;
}

void holdData(void* handle, void* data, bool video)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    if (Receiver* receiver = liveReceiver(net, handle))
        receiver->held.push_back({data, video});
}

// Gives handed-out data back; freeing it twice, or on a destroyed receiver, is a misuse.
void releaseData(void* handle, const void* data)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    Receiver* receiver = liveReceiver(net, handle);
    if (!receiver)
        return;
    const auto found = std::find_if(receiver->held.begin(), receiver->held.end(),
                                    [data](const Held& held) { return held.data == data; });
    if (found == receiver->held.end()) {
        ++net.misuses;
        return;
    }
    std::free(found->data);
    receiver->held.erase(found);
}

void setTally(void* handle, bool program, bool preview)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    if (Receiver* receiver = liveReceiver(net, handle))
        net.tallies[receiver->source] = {program, preview};
}

[[maybe_unused]] bool sourceOnline(void* handle)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    Receiver* receiver = liveReceiver(net, handle);
    return receiver && net.online(receiver->source);
}

void endRuntime()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    ++net.runtimeEnds;
    for (const auto& receiver : net.receivers)
        if (!receiver->destroyed)
            ++net.misuses;
}

void addSource(const std::string& name)
{
    Network& net = network();
    {
        std::lock_guard guard(net.lock);
        net.sources.push_back(name);
        ++net.generation;
    }
    net.changed.notify_all();
}

void removeSource(const std::string& name)
{
    Network& net = network();
    {
        std::lock_guard guard(net.lock);
        std::erase(net.sources, name);
        ++net.generation;
    }
    net.changed.notify_all();
}

void deliver(const char* source, const Payload& payload)
{
    Network& net = network();
    {
        std::lock_guard guard(net.lock);
        if (!source || !net.online(source))
            return;
        for (const auto& receiver : net.receivers) {
            if (receiver->destroyed || receiver->source != source)
                continue;
            Payload copy = payload;
            copy.data = copyOf(payload.data, payload.bytes);
            receiver->queue.push_back(copy);
        }
    }
    net.changed.notify_all();
}

// Pictures whose bytes stay kept; older ones are let go so that long runs stay small.
constexpr int kKeptPictures = 4;

// Stamps and stores a record of what a sender handed the runtime, with its bytes when given.
// False when the send is scripted to fail.
bool recordSent(StandinSent record, const std::string& sender, std::vector<uint8_t> bytes, bool keep)
{
    Network& net = network();
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    record.receivedNs = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    std::strncpy(record.sender, sender.c_str(), sizeof(record.sender) - 1);
    std::unique_lock guard(net.lock);
    ++net.waitingSends;
    net.changed.wait(guard, [&net] { return !net.sendsPaused; });
    --net.waitingSends;
    if (net.failSends > 0) {
        --net.failSends;
        return false;
    }
    ++net.sentFrames;
    const int index = static_cast<int>(net.sent.size());
    net.sent.push_back(record);
    if (!keep)
        return true;
    net.sentBytes[index] = std::move(bytes);
    if (record.kind == StandinSent::video) {
        net.keptPictures.push_back(index);
        if (net.keptPictures.size() > kKeptPictures) {
            net.sentBytes.erase(net.keptPictures.front());
            net.keptPictures.pop_front();
        }
    }
    return true;
}

[[maybe_unused]] void countMisuse()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    ++net.misuses;
}

int controlSentRecords(int first, StandinSent* out, int capacity)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    for (int i = 0; i < capacity && first + i < static_cast<int>(net.sent.size()); ++i)
        out[i] = net.sent[static_cast<size_t>(first + i)];
    return static_cast<int>(net.sent.size());
}

int64_t controlSentPayload(int index, uint8_t* out, int64_t capacity)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    const auto found = net.sentBytes.find(index);
    if (found == net.sentBytes.end())
        return -1;
    const auto size = static_cast<int64_t>(found->second.size());
    if (out && capacity > 0)
        std::memcpy(out, found->second.data(), static_cast<size_t>(std::min(size, capacity)));
    return size;
}

void controlClearSent()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    net.sent.clear();
    net.sentBytes.clear();
    net.keptPictures.clear();
}

void controlFailSends(int times)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    net.failSends = times;
}

void controlRequireKeyframe()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    net.keyframeRequired = true;
}

[[maybe_unused]] bool takeKeyframeRequest()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    return std::exchange(net.keyframeRequired, false);
}

void controlPauseSends(bool paused)
{
    Network& net = network();
    {
        std::lock_guard guard(net.lock);
        net.sendsPaused = paused;
    }
    net.changed.notify_all();
}

int controlWaitingSends()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    return net.waitingSends;
}

void controlSetSources(const char* const* names, int count)
{
    Network& net = network();
    {
        std::lock_guard guard(net.lock);
        net.sources.assign(names, names + count);
        ++net.generation;
    }
    net.changed.notify_all();
}

void controlSendVideo(const char* source, const StandinVideo* video)
{
    Payload payload;
    payload.kind = Payload::Kind::video;
    payload.video = *video;
    payload.data = const_cast<uint8_t*>(video->data);
    payload.bytes = video->bytes;
    deliver(source, payload);
}

void controlSendAudio(const char* source, const StandinAudio* audio)
{
    Payload payload;
    payload.kind = Payload::Kind::audio;
    payload.audio = *audio;
    payload.data = const_cast<float*>(audio->data);
    payload.bytes = audio->bytes;
    deliver(source, payload);
}

void controlStreamVideo(const char* source, const StandinVideo* video)
{
    Network& net = network();
    {
        std::lock_guard guard(net.lock);
        if (const auto found = net.streams.find(source); found != net.streams.end()) {
            std::free(found->second.data);
            net.streams.erase(found);
        }
        if (video) {
            Payload payload;
            payload.kind = Payload::Kind::video;
            payload.video = *video;
            payload.data = copyOf(video->data, video->bytes);
            payload.bytes = video->bytes;
            net.streams[source] = payload;
        }
    }
    net.changed.notify_all();
}

void controlSendError(const char* source)
{
    deliver(source, Payload{});
}

void controlFailReceiverCreation(int times)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    net.failCreations = times;
}

int controlReceivers(const char* source)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    return static_cast<int>(std::count_if(net.receivers.begin(), net.receivers.end(), [source](const auto& receiver) {
        return !receiver->destroyed && receiver->source == source;
    }));
}

int controlHeldVideoFrames()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    int held = 0;
    for (const auto& receiver : net.receivers)
        held += static_cast<int>(std::count_if(receiver->held.begin(), receiver->held.end(),
                                               [](const Held& entry) { return entry.video; }));
    return held;
}

int controlMisuses()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    return net.misuses;
}

bool controlLastTally(const char* source, bool* program, bool* preview)
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    const auto found = net.tallies.find(source);
    if (found == net.tallies.end())
        return false;
    *program = found->second.first;
    *preview = found->second.second;
    return true;
}

int controlRuntimeEnds()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    return net.runtimeEnds;
}

int controlSentFrames()
{
    Network& net = network();
    std::lock_guard guard(net.lock);
    return net.sentFrames;
}

const StandinControl kControl{
    controlSetSources,     controlSendVideo, controlSendAudio,    controlSendError,   controlFailReceiverCreation,
    controlReceivers,      controlHeldVideoFrames, controlMisuses, controlLastTally, controlRuntimeEnds,
    controlSentFrames,     controlStreamVideo,     controlSentRecords, controlSentPayload, controlClearSent,
    controlFailSends,      controlRequireKeyframe, controlPauseSends,  controlWaitingSends,
};

} // namespace
} // namespace standin

extern "C" __attribute__((visibility("default"))) const StandinControl* standin_control()
{
    return &standin::kControl;
}
