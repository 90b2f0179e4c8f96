#include "inputs/ndi/ndi_input.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/ui_release.h"
#include "inputs/io/received_frames.h"
#include "inputs/ndi/ndi_runtime.h"
#include "inputs/source_thread.h"
#include "platform/stop_event.h"

#include <optional>
#include <utility>

namespace korvo {

namespace {

constexpr uint32_t kNdiCaptureTimeoutMs = 100;
constexpr int kNdiRetryPauseMs = 1000;
constexpr int kNdiErrorPauseMs = 10;

// Keeps one received picture, and through it its receiver, alive while a VideoFrame points into
// it; the last holder hands the picture back to the receiver it came from.
struct HeldNdiVideo {
    HeldNdiVideo(std::shared_ptr<NdiInput::Receiver> from, const ndi::VideoFrameV2& picture)
        : receiver(std::move(from))
        , frame(picture)
    {
    }
    ~HeldNdiVideo() { receiver->runtime->recv_free_video_v2(receiver->instance, &frame); }
    HeldNdiVideo(const HeldNdiVideo&) = delete;
    HeldNdiVideo& operator=(const HeldNdiVideo&) = delete;

    std::shared_ptr<NdiInput::Receiver> receiver;
    const ndi::VideoFrameV2 frame;
};

struct NdiPictureKind {
    PixelFormat format;
    bool hasAlpha;
};

std::optional<NdiPictureKind> pictureKindOf(uint32_t fourCc)
{
    switch (fourCc) {
    case ndi::kFourCcUyvy:
        return NdiPictureKind{PixelFormat::uyvy, false};
    case ndi::kFourCcBgra:
        return NdiPictureKind{PixelFormat::bgra, true};
    case ndi::kFourCcBgrx:
        return NdiPictureKind{PixelFormat::bgra, false};
    default:
        return std::nullopt;
    }
}

} // namespace

NdiInput::Receiver::Receiver(std::shared_ptr<const NDIlib_v6> runtimeHold, ndi::RecvInstance receiver)
    : runtime(std::move(runtimeHold))
    , instance(receiver)
{
}

NdiInput::Receiver::~Receiver()
{
    runtime->recv_destroy(instance);
}

NdiInput::NdiInput(std::string sourceName)
    : NetworkInput(std::move(sourceName), "ndi", "NDI ")
{
}

NdiInput::~NdiInput()
{
    stop();
}

void NdiInput::stop()
{
    NetworkInput::stop();
    if (connected_.exchange(false))
        changed.emit();
}

void NdiInput::setTally(bool program, bool preview)
{
    tallyProgram_ = program;
    tallyPreview_ = preview;
    std::lock_guard guard(receiverLock_);
    if (receiver_) {
        const ndi::Tally tally{.onProgram = program, .onPreview = preview};
        receiver_->runtime->recv_set_tally(receiver_->instance, &tally);
    }
}

bool NdiInput::runtimeAvailable() const
{
    return NdiRuntime::api() != nullptr;
}

std::string NdiInput::unavailableReason() const
{
    return NdiRuntime::lastError();
}

SourceDescriptor NdiInput::descriptor() const
{
    SourceDescriptor descriptor;
    descriptor.kind = InputKind::ndi;
    descriptor.name = name;
    descriptor.ndiSourceName = sourceId_;
    return descriptor;
}

void NdiInput::receive(const std::stop_token& stop, const std::weak_ptr<Input>& self)
{
    const StopEvent stopEvent(stop);
    const auto runtime = NdiRuntime::hold();
    if (!runtime)
        return;
    const std::shared_ptr<Receiver> receiver = connect(runtime, stopEvent);
    if (!receiver)
        return;
    {
        std::lock_guard guard(receiverLock_);
        receiver_ = receiver;
        // A tally given before the connection takes effect now.
        const ndi::Tally tally{.onProgram = tallyProgram_, .onPreview = tallyPreview_};
        runtime->recv_set_tally(receiver->instance, &tally);
    }
    log("ndi", "Receiving '{}'", logSafe(sourceId_));

    DropNotes notes;
    int64_t lastCheck = 0;
    while (!stop.stop_requested()) {
        ndi::VideoFrameV2 video;
        ndi::AudioFrameV2 sound;
        const ndi::FrameType type =
            runtime->recv_capture_v2(receiver->instance, &video, &sound, nullptr, kNdiCaptureTimeoutMs);
        const int64_t now = MonotonicClock::ticks();
        if (type == ndi::frameVideo) {
            publishVideo(receiver, video, now, self, notes);
        } else if (type == ndi::frameAudio) {
            feedAudio(*receiver, sound, now, notes);
        } else if (type == ndi::frameError) {
            stopEvent.waitFor(kNdiErrorPauseMs);
        }
        if (now - lastCheck > MonotonicClock::ticksPerSecond()) {
            lastCheck = now;
            checkConnection(*receiver, self);
        }
    }

    std::lock_guard guard(receiverLock_);
    // The receiver is destroyed when its last picture is released, which may be now.
    receiver_.reset();
}

std::shared_ptr<NdiInput::Receiver> NdiInput::connect(const std::shared_ptr<const NDIlib_v6>& runtime,
                                                      const StopEvent& stop)
{
    ndi::RecvCreateV3 settings;
    settings.source.name = sourceId_.c_str();
    while (!stop.requested()) {
        if (ndi::RecvInstance instance = runtime->recv_create_v3(&settings)) {
            // The renderer may hold the last picture of an input that has gone: whichever thread
            // lets go of the receiver last, it ends on the UI thread, never inside the GPU lock.
            return std::shared_ptr<Receiver>(new Receiver(runtime, instance), [](Receiver* ended) {
                releaseOnUiThread(std::shared_ptr<Receiver>(ended));
            });
        }
        log("ndi", "recv_create_v3 failed for '{}', retrying", logSafe(sourceId_));
        stop.waitFor(kNdiRetryPauseMs);
    }
    return nullptr;
}

void NdiInput::publishVideo(const std::shared_ptr<Receiver>& receiver, const ndi::VideoFrameV2& video,
                            int64_t timestamp, const std::weak_ptr<Input>& self, DropNotes& notes)
{
    const auto kind = pictureKindOf(video.fourCc);
    if (!kind || !video.data || video.width < 1 || video.height < 1) {
        noteDropped(notes.unexpectedFormat, fmt::format("unexpected video FourCC 0x{:08X}", video.fourCc));
        receiver->runtime->recv_free_video_v2(receiver->instance, &video);
        return;
    }
    const int stride = io::readableStride({kind->format, video.width, video.height, video.lineStrideBytes, -1});
    if (stride == 0) {
        noteDropped(notes.malformedVideo, "malformed video frame");
        receiver->runtime->recv_free_video_v2(receiver->instance, &video);
        return;
    }

    auto held = std::make_shared<HeldNdiVideo>(receiver, video);
    auto frame = std::make_shared<VideoFrame>();
    frame->width = video.width;
    frame->height = video.height;
    frame->format = kind->format;
    frame->hasAlpha = kind->hasAlpha;
    frame->matrix = video.height >= 720 ? ColorMatrix::bt709 : ColorMatrix::bt601;
    frame->timestamp = timestamp;
    frame->fpsNum = video.frameRateN;
    frame->fpsDen = sanitizedFpsDen(video.frameRateD);
    frame->planes[0] = {held->frame.data, stride};
    frame->owner = std::move(held);
    newest_.publish(std::move(frame), self);
}

void NdiInput::feedAudio(const Receiver& receiver, const ndi::AudioFrameV2& sound, int64_t timestamp,
                         DropNotes& notes)
{
    if (sound.data && sound.samples >= 1 && sound.channels >= 1 && sound.sampleRate >= 1) {
        const io::ReceivedSound block{sound.data, sound.channels, sound.samples, sound.channelStrideBytes, -1};
        if (!io::feedReceivedSound(audio_, block, sound.sampleRate, timestamp))
            noteDropped(notes.malformedAudio, "malformed audio frame");
    }
    receiver.runtime->recv_free_audio_v2(receiver.instance, &sound);
}

void NdiInput::checkConnection(const Receiver& receiver, const std::weak_ptr<Input>& self)
{
    const bool now = receiver.runtime->recv_get_no_connections(receiver.instance) > 0;
    if (now == connected_)
        return;
    connected_ = now;
    log("ndi", "'{}' {}", logSafe(sourceId_), now ? "connected" : "disconnected");
    io::postChanged(self);
}

} // namespace korvo
