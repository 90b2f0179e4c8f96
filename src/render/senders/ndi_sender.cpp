#include "render/senders/ndi_sender.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "inputs/ndi/ndi_runtime.h"
#include "render/output_probe.h"
#include "render/senders/h264_encoder.h"
#include "render/senders/ndi_hx_packet.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace korvo {
namespace {

constexpr const char* kOpenFailedText = "Could not start the HX (H.264) encoder \u2014 sending full-bandwidth NDI";
constexpr const char* kRepeatedFailuresText = "HX encoding failed repeatedly \u2014 sending full-bandwidth NDI";
// Consecutive encode failures that are still tolerated.
constexpr int kToleratedFailures = 4;
constexpr int32_t kProgressive = 1;

// The Advanced runtime's sender extras, fetched from the loaded library once per process.
struct AdvancedEntries {
    NDIlib_send_send_video_scatter_fn scatter = nullptr;
    NDIlib_send_is_keyframe_required_fn keyframeRequired = nullptr;
};

const AdvancedEntries& advancedEntries()
{
    static const AdvancedEntries entries = [] {
        AdvancedEntries found;
        if (NdiRuntime::isAdvanced()) {
            found.scatter =
                reinterpret_cast<NDIlib_send_send_video_scatter_fn>(NdiRuntime::advancedExport("NDIlib_send_send_video_scatter"));
            found.keyframeRequired = reinterpret_cast<NDIlib_send_is_keyframe_required_fn>(
                NdiRuntime::advancedExport("NDIlib_send_is_keyframe_required"));
        }
        return found;
    }();
    return entries;
}

void addSentSample(OutputProbe* probe, ProbeSample sample, bool repeat)
{
    sample.sent = MonotonicClock::ticks();
    if (probe && !repeat)
        probe->addSample(sample);
}

float aspectOf(int width, int height)
{
    return static_cast<float>(width) / static_cast<float>(std::max(height, 1));
}

} // namespace

NdiSender::NdiSender(std::string name, OutputProbe* probe)
    : name_(std::move(name))
    , probe_(probe)
    , runtime_(NdiRuntime::hold())
    , hxMailbox_("Korvo NDI HX", probe, [this](FrameMailbox::Letter letter) { hxFrame(std::move(letter)); })
{
    if (!runtime_)
        return;
    ndi::SendCreate create;
    create.name = name_.c_str();
    // The render and output-audio threads pace the sender, not the runtime.
    create.clockVideo = false;
    create.clockAudio = false;
    instance_ = runtime_->send_create(&create);
}

NdiSender::~NdiSender()
{
    stop();
}

void NdiSender::stop()
{
    hxMailbox_.close();
    encoder_.reset();
    flush();
    if (instance_) {
        runtime_->send_destroy(instance_);
        instance_ = nullptr;
    }
}

bool NdiSender::hxAvailable()
{
    return NdiRuntime::api() && advancedEntries().scatter && H264Encoder::available();
}

std::string NdiSender::statusText() const
{
    std::lock_guard guard(statusLock_);
    return status_;
}

void NdiSender::clearHxFallback()
{
    std::lock_guard guard(statusLock_);
    status_.clear();
    hxFallback_.store(false);
}

bool NdiSender::sendVideo(ReadbackHold slot, int fpsNum, int fpsDen)
{
    if (!instance_ || !slot)
        return false;
    if (slot->format == ReadbackFormat::nv12)
        postHxFrame(std::move(slot), fpsNum, fpsDen);
    else
        sendFullBandwidth(std::move(slot), fpsNum, fpsDen);
    return true;
}

void NdiSender::wantCompressed(bool wanted)
{
    hxWanted_.store(wanted);
    if (!wanted && hxFallback_.load())
        clearHxFallback();
}

bool NdiSender::wantsNv12() const
{
    return hxWanted_.load() && !hxFallback_.load() && hxAvailable();
}

void NdiSender::sendFullBandwidth(ReadbackHold slot, int fpsNum, int fpsDen)
{
    if (!instance_ || !slot)
        return;
    ndi::VideoFrameV2 frame;
    frame.width = slot->width;
    frame.height = slot->height;
    frame.fourCc = slot->format == ReadbackFormat::uyvy ? ndi::kFourCcUyvy : ndi::kFourCcBgra;
    frame.frameRateN = fpsNum;
    frame.frameRateD = fpsDen;
    frame.pictureAspectRatio = aspectOf(slot->width, slot->height);
    frame.frameFormatType = kProgressive;
    frame.timecode = ndi::kTimecodeSynthesize;
    frame.data = const_cast<uint8_t*>(slot->data);
    frame.lineStrideBytes = static_cast<int32_t>(slot->rowPitch);
    const ProbeSample sample = slot->sample;
    const bool repeat = slot->repeat;
    ReadbackHold previous;
    {
        std::lock_guard guard(sendLock_);
        runtime_->send_send_video_async_v2(instance_, &frame);
        previous = std::exchange(held_, std::move(slot));
    }
    addSentSample(probe_, sample, repeat);
    // The runtime has let go of the previous picture now that this send returned.
    previous.release();
}

void NdiSender::flush()
{
    ReadbackHold released;
    {
        std::lock_guard guard(sendLock_);
        if (!instance_ || !held_)
            return;
        runtime_->send_send_video_async_v2(instance_, nullptr);
        released = std::move(held_);
    }
}

void NdiSender::postHxFrame(ReadbackHold slot, int fpsNum, int fpsDen)
{
    if (instance_ && slot)
        hxMailbox_.post(std::move(slot), fpsNum, fpsDen, true);
}

void NdiSender::hxFrame(FrameMailbox::Letter letter)
{
    // A full-bandwidth frame sent before HX was switched on is let go here, off the render
    // thread: the flush waits until the runtime no longer reads it.
    flush();
    if (hxFallback_.load())
        countDrop(); // HX was given up: the picture never reaches the network
    else
        encodeAndSend(std::move(letter.picture), letter.rateNum, letter.rateDen);
}

void NdiSender::countDrop()
{
    if (probe_)
        probe_->countDrop();
}

void NdiSender::encodeAndSend(ReadbackHold slot, int fpsNum, int fpsDen)
{
    const int width = slot->width & ~1;
    const int height = slot->height & ~1;
    if (!encoder_ || encoder_->settings().width != width || encoder_->settings().height != height ||
        encoder_->settings().fpsNum != fpsNum || encoder_->settings().fpsDen != std::max(fpsDen, 1)) {
        encoder_ = std::make_unique<H264Encoder>();
        failures_ = 0;
        framesSubmitted_ = 0;
        if (!encoder_->open(slot->width, slot->height, fpsNum, fpsDen)) {
            encoder_.reset();
            countDrop();
            fallBack(kOpenFailedText);
            return;
        }
    }
    const AdvancedEntries& advanced = advancedEntries();
    const bool keyframe =
        framesSubmitted_ == 0 || (advanced.keyframeRequired && advanced.keyframeRequired(instance_, nullptr));
    const int64_t time = int64_t{std::max(fpsDen, 1)} * framesSubmitted_ * 10'000'000 / std::max(fpsNum, 1);
    ++framesSubmitted_;

    H264Output out;
    const uint8_t* luma = slot->data;
    const uint8_t* chroma = luma + static_cast<size_t>(slot->rowPitch) * static_cast<size_t>(slot->height);
    const int stride = static_cast<int>(slot->rowPitch);
    const bool encoded = encoder_->encode(luma, stride, chroma, stride, time, keyframe, out);
    const ProbeSample sample = slot->sample;
    const bool repeat = slot->repeat;
    const int pictureWidth = slot->width;
    const int pictureHeight = slot->height;
    slot.release();

    if (!encoded) {
        countDrop();
        if (++failures_ > kToleratedFailures) {
            encoder_.reset();
            fallBack(kRepeatedFailuresText);
        }
        return;
    }
    failures_ = 0;
    if (out.data.empty())
        return;
    if (!advanced.scatter) {
        countDrop();
        return;
    }
    const bool withExtra = out.keyframe && !out.extra.empty();
    ndi::CompressedHeader header;
    header.presentationTime = out.time != 0 ? out.time : time;
    header.decodeTime = header.presentationTime;
    header.flags = out.keyframe ? ndi::kCompressedKeyframe : 0;
    header.dataSize = static_cast<uint32_t>(out.data.size());
    header.extraSize = withExtra ? static_cast<uint32_t>(out.extra.size()) : 0;
    const auto headerBytes = ndi::encodeCompressedHeader(header);
    const uint8_t* blocks[4] = {};
    int sizes[4] = {};
    int count = 0;
    blocks[count] = headerBytes.data();
    sizes[count++] = ndi::kCompressedHeaderBytes;
    blocks[count] = out.data.data();
    sizes[count++] = static_cast<int>(out.data.size());
    if (withExtra) {
        blocks[count] = out.extra.data();
        sizes[count++] = static_cast<int>(out.extra.size());
    }
    const ndi::FrameScatter scatter{blocks, sizes};

    ndi::VideoFrameV2 frame;
    frame.width = pictureWidth & ~1;
    frame.height = pictureHeight & ~1;
    frame.fourCc = ndi::kFourCcH264;
    frame.frameRateN = fpsNum;
    frame.frameRateD = fpsDen;
    frame.pictureAspectRatio = aspectOf(pictureWidth, pictureHeight);
    frame.frameFormatType = kProgressive;
    frame.timecode = header.presentationTime;
    {
        std::lock_guard guard(sendLock_);
        advanced.scatter(instance_, &frame, &scatter);
    }
    addSentSample(probe_, sample, repeat);
}

void NdiSender::fallBack(const std::string& message)
{
    log("hx", "{}: {}", name_, message);
    std::lock_guard guard(statusLock_);
    status_ = message;
    hxFallback_.store(true);
}

void NdiSender::sendAudio(const float* samples, int samplesPerChannel, int channels, int sampleRate)
{
    if (!instance_ || samplesPerChannel <= 0)
        return;
    ndi::AudioFrameV2 frame;
    frame.sampleRate = sampleRate;
    frame.channels = channels;
    frame.samples = samplesPerChannel;
    frame.timecode = ndi::kTimecodeSynthesize;
    frame.data = const_cast<float*>(samples);
    frame.channelStrideBytes = samplesPerChannel * 4;
    runtime_->send_send_audio_v2(instance_, &frame);
}

} // namespace korvo
