// A stand-in for the NDI 6 runtime, built for tests only: the runtime's loader export and function
// table over the scripted network of standin_network.h. Built three ways: the standard edition,
// the Advanced edition (which also exports a sender extra) and one whose initialise refuses the
// processor.

#include "inputs/ndi/ndi_api.h"
#include "standin/standin_network.h"

namespace {

namespace ndi = korvo::ndi;

struct Finder {
    uint64_t seen = 0; // the network's generation at the last listing
    std::vector<std::string> names;
    std::vector<ndi::Source> records;
};

struct Sender {
    std::string name;
};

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
    auto* sender = new Sender{std::string("STANDIN (") + settings->name + ")"};
    standin::addSource(sender->name);
    return sender;
}

void sendDestroy(ndi::SendInstance instance)
{
    auto* sender = static_cast<Sender*>(instance);
    standin::removeSource(sender->name);
    delete sender;
}

void sendVideo(ndi::SendInstance, const ndi::VideoFrameV2* video)
{
    if (video)
        standin::countSent();
}

void sendAudio(ndi::SendInstance, const ndi::AudioFrameV2*)
{
    standin::countSent();
}

const NDIlib_v6 kTable{
    initialize,     destroy,      version,     findCreate,    findDestroy,        findGetCurrentSources,
    findWaitForSources, recvCreate, recvDestroy, recvCapture, recvFreeVideo,      recvFreeAudio,
    recvSetTally,   recvGetNoConnections, sendCreate, sendDestroy, sendVideo,     sendAudio,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const NDIlib_v6* NDIlib_v6_load()
{
    return &kTable;
}

#ifdef STANDIN_ADVANCED
// One of the extras the Advanced edition adds for senders, looked up by name.
extern "C" __attribute__((visibility("default"))) bool NDIlib_send_is_keyframe_required(ndi::SendInstance)
{
    return false;
}
#endif
