// A stand-in for the NDI 6 runtime, built for tests only: the runtime's loader export and function
// table over the scripted network of standin_network.h. Built three ways: the standard edition,
// the Advanced edition (which also exports a sender extra) and one whose initialise refuses the
// processor.

#include "inputs/ndi/ndi_api.h"
#include "render/senders/ndi_hx_packet.h"
#include "standin/standin_network.h"

namespace {

namespace ndi = korvo::ndi;

struct Finder {
    uint64_t seen = 0; // the network's generation at the last listing
    std::vector<std::string> names;
    std::vector<ndi::Source> records;
};

// The picture of the last asynchronous send, which the sender must leave untouched until its
// next call: its bytes are summed when it arrives and again at that next call.
struct HeldPicture {
    const uint8_t* data = nullptr;
    size_t bytes = 0;
    uint64_t sum = 0;
};

struct Sender {
    std::string name;
    std::string createdAs;
    std::mutex lock; // guards held
    HeldPicture held;
};

// Every 61st byte, and the last: enough to see a reused picture, cheap enough at 1080p.
uint64_t sumOf(const uint8_t* data, size_t bytes)
{
    uint64_t sum = 1469598103934665603ull;
    for (size_t i = 0; i < bytes; i += 61)
        sum = (sum ^ data[i]) * 1099511628211ull;
    return bytes > 0 ? (sum ^ data[bytes - 1]) * 1099511628211ull : sum;
}

// Every call on a sender ends the hold of its previous asynchronous picture; a picture changed
// while held is a misuse.
void endHold(Sender& sender)
{
    std::lock_guard guard(sender.lock);
    if (sender.held.data && sumOf(sender.held.data, sender.held.bytes) != sender.held.sum)
        standin::countMisuse();
    sender.held = {};
}

StandinSent pictureRecord(const ndi::VideoFrameV2& video)
{
    StandinSent record;
    record.fourCc = video.fourCc;
    record.width = video.width;
    record.height = video.height;
    record.stride = video.lineStrideBytes;
    record.frameRateN = video.frameRateN;
    record.frameRateD = video.frameRateD;
    record.aspectRatio = video.pictureAspectRatio;
    record.timecode = video.timecode;
    return record;
}

bool initialize()
{
#ifdef STANDIN_INITIALIZE_FAILS
    return false;
#else
    return true;
#endif
}

void destroy()
{
    standin::endRuntime();
}

const char* version()
{
    return "6.0 stand-in";
}

ndi::FindInstance findCreate(const ndi::FindCreate*)
{
    return new Finder;
}

void findDestroy(ndi::FindInstance finder)
{
    delete static_cast<Finder*>(finder);
}

bool findWaitForSources(ndi::FindInstance instance, uint32_t timeoutMs)
{
    auto* finder = static_cast<Finder*>(instance);
    auto& net = standin::network();
    std::unique_lock guard(net.lock);
    return net.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [&] { return net.generation != finder->seen; });
}

const ndi::Source* findGetCurrentSources(ndi::FindInstance instance, uint32_t* count)
{
    auto* finder = static_cast<Finder*>(instance);
    auto& net = standin::network();
    std::lock_guard guard(net.lock);
    finder->seen = net.generation;
    finder->names = net.sources;
    finder->records.clear();
    for (const std::string& name : finder->names)
        finder->records.push_back({name.c_str(), nullptr});
    *count = static_cast<uint32_t>(finder->records.size());
    return finder->records.data();
}

ndi::RecvInstance recvCreate(const ndi::RecvCreateV3* settings)
{
    // A receiver exists before its source appears, and connects when it does.
    return standin::createReceiver(settings->source.name, false);
}

void recvDestroy(ndi::RecvInstance receiver)
{
    standin::destroyReceiver(receiver);
}

ndi::FrameType recvCapture(ndi::RecvInstance receiver, ndi::VideoFrameV2* video, ndi::AudioFrameV2* audio,
                           ndi::MetadataFrame*, uint32_t timeoutMs)
{
    standin::Payload payload;
    if (!standin::takePayload(receiver, timeoutMs, payload))
        return ndi::frameNone;
    switch (payload.kind) {
    case standin::Payload::Kind::video:
        *video = ndi::VideoFrameV2{};
        video->width = payload.video.width;
        video->height = payload.video.height;
        video->fourCc = payload.video.fourCc;
        video->frameRateN = payload.video.frameRateN;
        video->frameRateD = payload.video.frameRateD;
        video->lineStrideBytes = payload.video.stride;
        video->data = static_cast<uint8_t*>(payload.data);
        standin::holdData(receiver, payload.data, true);
        return ndi::frameVideo;
    case standin::Payload::Kind::audio:
        *audio = ndi::AudioFrameV2{};
        audio->sampleRate = payload.audio.sampleRate;
        audio->channels = payload.audio.channels;
        audio->samples = payload.audio.samples;
        audio->channelStrideBytes = payload.audio.channelStride;
        audio->data = static_cast<float*>(payload.data);
        standin::holdData(receiver, payload.data, false);
        return ndi::frameAudio;
    case standin::Payload::Kind::error:
        break;
    }
    std::free(payload.data);
    return ndi::frameError;
}

void recvFreeVideo(ndi::RecvInstance receiver, const ndi::VideoFrameV2* video)
{
    standin::releaseData(receiver, video->data);
}

void recvFreeAudio(ndi::RecvInstance receiver, const ndi::AudioFrameV2* audio)
{
    standin::releaseData(receiver, audio->data);
}

bool recvSetTally(ndi::RecvInstance receiver, const ndi::Tally* tally)
{
    standin::setTally(receiver, tally->onProgram, tally->onPreview);
    return true;
}

int recvGetNoConnections(ndi::RecvInstance receiver)
{
    return standin::sourceOnline(receiver) ? 1 : 0;
}

// A sender is a source of the network under this machine's name.
ndi::SendInstance sendCreate(const ndi::SendCreate* settings)
{
    auto* sender = new Sender;
    sender->name = std::string("STANDIN (") + settings->name + ")";
    sender->createdAs = settings->name;
    standin::addSource(sender->name);
    return sender;
}

void sendDestroy(ndi::SendInstance instance)
{
    auto* sender = static_cast<Sender*>(instance);
    standin::removeSource(sender->name);
    delete sender;
}

void sendVideo(ndi::SendInstance instance, const ndi::VideoFrameV2* video)
{
    auto* sender = static_cast<Sender*>(instance);
    endHold(*sender);
    if (!video)
        return;
    StandinSent record = pictureRecord(*video);
    record.kind = StandinSent::video;
    const int bytesPerPixel = video->fourCc == ndi::kFourCcUyvy ? 2 : 4;
    const int stride = video->lineStrideBytes > 0 ? video->lineStrideBytes : video->width * bytesPerPixel;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(video->height);
    record.bytes = static_cast<int64_t>(bytes);
    if (!standin::recordSent(record, sender->createdAs, {video->data, video->data + bytes}, true))
        return;
    std::lock_guard guard(sender->lock);
    sender->held = {video->data, bytes, sumOf(video->data, bytes)};
}

void sendAudio(ndi::SendInstance instance, const ndi::AudioFrameV2* audio)
{
    auto* sender = static_cast<Sender*>(instance);
    StandinSent record;
    record.kind = StandinSent::audio;
    record.sampleRate = audio->sampleRate;
    record.channels = audio->channels;
    record.samples = audio->samples;
    record.channelStride = audio->channelStrideBytes;
    record.timecode = audio->timecode;
    const int stride = audio->channelStrideBytes > 0 ? audio->channelStrideBytes : audio->samples * 4;
    std::vector<uint8_t> planes;
    for (int channel = 0; channel < audio->channels; ++channel) {
        const auto* plane = reinterpret_cast<const uint8_t*>(audio->data) + static_cast<ptrdiff_t>(channel) * stride;
        planes.insert(planes.end(), plane, plane + static_cast<ptrdiff_t>(audio->samples) * 4);
    }
    record.bytes = static_cast<int64_t>(planes.size());
    standin::recordSent(record, sender->createdAs, std::move(planes), true);
}

// Filled by name over the declaration in the runtime's order; entries Korvo never calls stay null,
// so calling one crashes the test.
NDIlib_v6 makeTable()
{
    NDIlib_v6 table{};
    table.initialize = initialize;
    table.destroy = destroy;
    table.version = version;
    table.find_create_v2 = findCreate;
    table.find_destroy = findDestroy;
    table.send_create = sendCreate;
    table.send_destroy = sendDestroy;
    table.recv_destroy = recvDestroy;
    table.recv_set_tally = recvSetTally;
    table.recv_get_no_connections = recvGetNoConnections;
    table.find_wait_for_sources = findWaitForSources;
    table.find_get_current_sources = findGetCurrentSources;
    table.recv_free_video_v2 = recvFreeVideo;
    table.recv_free_audio_v2 = recvFreeAudio;
    table.recv_capture_v2 = recvCapture;
    table.send_send_video_async_v2 = sendVideo;
    table.send_send_audio_v2 = sendAudio;
    table.recv_create_v3 = recvCreate;
    return table;
}

const NDIlib_v6 kTable = makeTable();

} // namespace

extern "C" __attribute__((visibility("default"))) const NDIlib_v6* NDIlib_v6_load()
{
    return &kTable;
}

#ifdef STANDIN_ADVANCED
// The extras the Advanced edition adds for senders, looked up by name.
extern "C" __attribute__((visibility("default"))) bool NDIlib_send_is_keyframe_required(ndi::SendInstance,
                                                                                      const ndi::VideoFrameV2*)
{
    return standin::takeKeyframeRequest();
}

// A compressed picture: the packet header, then its blocks up to the null address.
extern "C" __attribute__((visibility("default"))) void
NDIlib_send_send_video_scatter(ndi::SendInstance instance, const ndi::VideoFrameV2* video, const ndi::FrameScatter* scatter)
{
    auto* sender = static_cast<Sender*>(instance);
    endHold(*sender);
    if (!video || !scatter || !scatter->dataBlocks || !scatter->dataBlockSizes || !scatter->dataBlocks[0] ||
        scatter->dataBlockSizes[0] != ndi::kCompressedHeaderBytes) {
        standin::countMisuse();
        return;
    }
    const ndi::CompressedHeader header = ndi::decodeCompressedHeader(scatter->dataBlocks[0]);
    StandinSent record = pictureRecord(*video);
    record.kind = StandinSent::compressed;
    record.fourCc = header.fourCc;
    record.headerVersion = static_cast<int32_t>(header.version);
    record.presentationTime = header.presentationTime;
    record.flags = static_cast<int32_t>(header.flags);
    record.dataSize = static_cast<int32_t>(header.dataSize);
    record.extraSize = static_cast<int32_t>(header.extraSize);
    std::vector<uint8_t> joined;
    for (size_t i = 1; scatter->dataBlocks[i]; ++i)
        joined.insert(joined.end(), scatter->dataBlocks[i], scatter->dataBlocks[i] + scatter->dataBlockSizes[i]);
    record.bytes = static_cast<int64_t>(joined.size());
    standin::recordSent(record, sender->createdAs, std::move(joined), true);
}
#endif
