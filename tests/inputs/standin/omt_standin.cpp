// A stand-in for the OMT library, built for tests only: the library's nineteen exports over the
// scripted network of standin_network.h. Built three ways: complete, without
// omt_settings_set_integer, and depending on the libvmx stand-in without knowing where it is.

#include "inputs/omt/omt_api.h"
#include "standin/standin_network.h"

#ifdef STANDIN_NEEDS_VMX
// Puts C exports in front of the network state kept in the standin namespace. On the receiving
// side, a queued or streamed payload is taken from the network, recorded as held by its receiver
// and described in an OMT frame; the next receive or the destroy gives the memory back. On the
// sending side, creating a sender lists a source, and each frame sent is copied into a record that
// a test can read.
extern "C" int vmx_standin_version();
#endif

namespace {

namespace omt = korvo::omt;

// What omt_receive handed out last on each receiver; valid until the next call on it.
struct Current {
    omt::MediaFrame frame;
    void* data = nullptr;
};

// Guards currentFrames only; the two address lists are written under the network's lock.
// forgetCurrent takes the network's lock while holding this one, so taking them in the opposite
// order could deadlock.
std::mutex currentLock;
std::map<void*, Current> currentFrames;
std::vector<std::string> listedAddresses;
std::vector<char*> listedPointers;

// A receiver with no current frame is left alone, so a first receive or a repeated one after a
// time-out counts no misuse.
void forgetCurrent(void* receiver)
{
    std::lock_guard guard(currentLock);
    const auto found = currentFrames.find(receiver);
    if (found == currentFrames.end())
        return;
    standin::releaseData(receiver, found->second.data);
    currentFrames.erase(found);
}

} // namespace

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

STANDIN_EXPORT char** omt_discovery_getaddresses(int32_t* count)
{
    auto& net = standin::network();
    std::lock_guard guard(net.lock);
    // The names are copied so that the returned pointers outlive the lock and later changes to the
    // source list. They hold until the next discovery call, which rewrites both lists.
    listedAddresses = net.sources;
    listedPointers.clear();
    for (std::string& address : listedAddresses)
        listedPointers.push_back(address.data());
    *count = static_cast<int32_t>(listedPointers.size());
    return listedPointers.data();
}

STANDIN_EXPORT void* omt_receive_create(const char* address, int32_t, int32_t, int32_t)
{
#ifdef STANDIN_NEEDS_VMX
    if (vmx_standin_version() < 1)
        return nullptr;
#endif
    // Only a source on the network can be opened.
    return standin::createReceiver(address, true);
}

STANDIN_EXPORT void omt_receive_destroy(void* receiver)
{
    // Must come before the destroy: a receiver that still holds data counts as a misuse, and
    // releaseData refuses one already marked destroyed.
    forgetCurrent(receiver);
    standin::destroyReceiver(receiver);
}

STANDIN_EXPORT omt::MediaFrame* omt_receive(void* receiver, int32_t, int32_t timeoutMs)
{
    // The previous frame's data is freed now: a reader that kept it reads freed memory.
    forgetCurrent(receiver);
    standin::Payload payload;
    // A negative time-out turns into a very long wait: -1 becomes 4294967295 ms, about 49 days.
    if (!standin::takePayload(receiver, static_cast<uint32_t>(timeoutMs), payload))
        return nullptr;
    // An error reaches the caller as null, just like a time-out. Its data is still an allocation,
    // since copyOf allocates one byte even for an empty payload, and it was never held, so it is
    // freed directly.
    if (payload.kind == standin::Payload::Kind::error) {
        std::free(payload.data);
        return nullptr;
    }
    standin::holdData(receiver, payload.data, payload.kind == standin::Payload::Kind::video);
    std::lock_guard guard(currentLock);
    // Map entries stay where they are when others are added or erased, so the returned frame
    // pointer survives calls on other receivers.
    Current& current = currentFrames[receiver];
    current.data = payload.data;
    current.frame = omt::MediaFrame{};
    omt::MediaFrame& frame = current.frame;
    frame.data = payload.data;
    frame.dataLength = static_cast<int32_t>(payload.bytes);
    if (payload.kind == standin::Payload::Kind::video) {
        frame.type = omt::kFrameVideo;
        frame.codec = static_cast<int32_t>(payload.video.fourCc);
        frame.width = payload.video.width;
        frame.height = payload.video.height;
        frame.stride = payload.video.stride;
        frame.flags = payload.video.flags;
        frame.frameRateN = payload.video.frameRateN;
        frame.frameRateD = payload.video.frameRateD;
        frame.colorSpace = payload.video.colorSpace;
    } else {
        frame.type = omt::kFrameAudio;
        frame.codec = omt::kCodecFloatPlanar;
        frame.sampleRate = payload.audio.sampleRate;
        frame.channels = payload.audio.channels;
        frame.samplesPerChannel = payload.audio.samples;
    }
    return &frame;
}

STANDIN_EXPORT void omt_receive_settally(void* receiver, const omt::Tally* tally)
{
    // The tally is stored per source, so the last receiver to set it speaks for all receivers of
    // that source.
    standin::setTally(receiver, tally->program != 0, tally->preview != 0);
}

STANDIN_EXPORT void omt_receive_setflags(void*, int32_t) {}
STANDIN_EXPORT void omt_receive_setsuggestedquality(void*, int32_t) {}
STANDIN_EXPORT int32_t omt_receive_getvideostatistics(void*, void*) { return 0; }

namespace {

struct OmtSender {
    std::string address;
    std::string createdAs;
};

} // namespace

// A sender is a source of the network under its own address.
STANDIN_EXPORT void* omt_send_create(const char* name, int32_t)
{
    auto* sender = new OmtSender{std::string("standin://") + name, name};
    standin::addSource(sender->address);
    return sender;
}

STANDIN_EXPORT void omt_send_destroy(void* instance)
{
    auto* sender = static_cast<OmtSender*>(instance);
    standin::removeSource(sender->address);
    delete sender;
}

// Keeps what the frame says and the bytes it points at; -1 when the send is scripted to fail.
STANDIN_EXPORT int32_t omt_send(void* instance, const omt::MediaFrame* frame)
{
    if (!instance || !frame)
        return -1;
    StandinSent record;
    // Every type other than audio is recorded as video, so its bytes fall under the limit on kept
    // pictures.
    record.kind = frame->type == omt::kFrameAudio ? StandinSent::audio : StandinSent::video;
    record.fourCc = static_cast<uint32_t>(frame->codec);
    record.width = frame->width;
    record.height = frame->height;
    record.stride = frame->stride;
    record.frameRateN = frame->frameRateN;
    record.frameRateD = frame->frameRateD;
    record.aspectRatio = frame->aspectRatio;
    record.colorSpace = frame->colorSpace;
    record.flags = frame->flags;
    record.sampleRate = frame->sampleRate;
    record.channels = frame->channels;
    record.samples = frame->samplesPerChannel;
    record.timecode = frame->timestamp;
    record.bytes = frame->dataLength;
    const auto* data = static_cast<const uint8_t*>(frame->data);
    // A negative length copies nothing, though the record keeps the number as given.
    std::vector<uint8_t> bytes(data, data + std::max(frame->dataLength, 0));
    // Waits here while sends are paused. The record's sender field holds at most 63 characters of
    // the name.
    const bool sent = standin::recordSent(record, static_cast<OmtSender*>(instance)->createdAs, std::move(bytes), true);
    return sent ? frame->dataLength : -1;
}

STANDIN_EXPORT int32_t omt_send_connections(void*) { return 0; }
STANDIN_EXPORT int32_t omt_send_getaddress(void*, char*, int32_t) { return 0; }
STANDIN_EXPORT void omt_send_setsenderinformation(void*, void*) {}
STANDIN_EXPORT int32_t omt_send_gettally(void*, int32_t, omt::Tally*) { return 0; }
STANDIN_EXPORT void omt_setloggingfilename(const char*) {}
STANDIN_EXPORT int32_t omt_settings_get_integer(const char*) { return 0; }
#ifndef STANDIN_WITHOUT_SETTINGS_SET
STANDIN_EXPORT void omt_settings_set_integer(const char*, int32_t) {}
#endif

STANDIN_EXPORT void omt_shutdown()
{
    // Receivers still alive now each count as a misuse, and so does any later call that looks one
    // up.
    standin::endRuntime();
}
