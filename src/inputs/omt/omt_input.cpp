#include "inputs/omt/omt_input.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "inputs/io/received_frames.h"
#include "inputs/omt/omt_runtime.h"
#include "platform/stop_event.h"

#include <cstring>
#include <optional>
#include <utility>

namespace korvo {

namespace {

constexpr int32_t kOmtFrameTypes = omt::kFrameVideo | omt::kFrameAudio;
constexpr int32_t kOmtReceiveTimeoutMs = 100;
constexpr int kOmtRetryPauseMs = 1000;

std::optional<PixelFormat> pixelFormatOf(int32_t codec)
{
    if (codec == omt::kCodecUyvy)
        return PixelFormat::uyvy;
    if (codec == omt::kCodecBgra)
        return PixelFormat::bgra;
    return std::nullopt;
}

ColorMatrix matrixOf(int32_t colorSpace, int height)
{
    if (colorSpace == 601)
        return ColorMatrix::bt601;
    if (colorSpace == 709)
        return ColorMatrix::bt709;
    return height >= 720 ? ColorMatrix::bt709 : ColorMatrix::bt601;
}

} // namespace

OmtInput::OmtInput(std::string address)
    : NetworkInput(std::move(address), "omt", "OMT ")
{
}

OmtInput::~OmtInput()
{
    stop();
}

bool OmtInput::runtimeAvailable() const
{
    return OmtRuntime::api() != nullptr;
}

std::string OmtInput::unavailableReason() const
{
    return OmtRuntime::lastError();
}

void OmtInput::setTally(bool program, bool preview)
{
    tallyProgram_ = program;
    tallyPreview_ = preview;
    std::lock_guard guard(receiverLock_);
    const OmtApi* api = OmtRuntime::api();
    if (receiver_ && api) {
        const omt::Tally tally{.preview = preview, .program = program};
        api->omt_receive_settally(receiver_, &tally);
    }
}

SourceDescriptor OmtInput::descriptor() const
{
    SourceDescriptor descriptor;
    descriptor.kind = InputKind::omt;
    descriptor.name = name;
    descriptor.omtAddress = sourceId_;
    return descriptor;
}

void OmtInput::receive(const std::stop_token& stop, const std::weak_ptr<Input>& self)
{
    const OmtApi* api = OmtRuntime::api();
    if (!api)
        return;
    const StopEvent stopEvent(stop);
    void* receiver = nullptr;
    while (!stop.stop_requested()) {
        receiver = api->omt_receive_create(sourceId_.c_str(), kOmtFrameTypes, omt::kPreferUyvyOrBgra, 0);
        if (receiver)
            break;
        stopEvent.waitFor(kOmtRetryPauseMs);
    }
    if (!receiver)
        return;
    {
        std::lock_guard guard(receiverLock_);
        receiver_ = receiver;
        // A tally given before the connection takes effect now.
        const omt::Tally tally{.preview = tallyPreview_, .program = tallyProgram_};
        api->omt_receive_settally(receiver, &tally);
    }
    log("omt", "Receiving '{}'", logSafe(sourceId_));

    DropNotes notes;
    while (!stop.stop_requested()) {
        const omt::MediaFrame* frame = api->omt_receive(receiver, kOmtFrameTypes, kOmtReceiveTimeoutMs);
        if (!frame)
            continue;
        const int64_t now = MonotonicClock::ticks();
        if (frame->type == omt::kFrameVideo)
            copyVideo(*frame, now, self, notes);
        else if (frame->type == omt::kFrameAudio)
            feedAudio(*frame, now, notes);
    }

    {
        // A tally from the UI thread never reaches a receiver being destroyed.
        std::lock_guard guard(receiverLock_);
        receiver_ = nullptr;
    }
    api->omt_receive_destroy(receiver);
}

void OmtInput::copyVideo(const omt::MediaFrame& frame, int64_t timestamp, const std::weak_ptr<Input>& self,
                         DropNotes& notes)
{
    const auto format = pixelFormatOf(frame.codec);
    if (!format || !frame.data || frame.width < 1 || frame.height < 1) {
        noteDropped(notes.unexpectedFormat, fmt::format("unexpected codec 0x{:08X}", static_cast<uint32_t>(frame.codec)));
        return;
    }
    const int stride = io::readableStride({*format, frame.width, frame.height, frame.stride, frame.dataLength});
    if (stride == 0) {
        noteDropped(notes.malformedVideo, "malformed video frame");
        return;
    }
    const auto rowBytes = static_cast<size_t>(io::packedRowBytes(*format, frame.width));
    const auto rows = static_cast<size_t>(frame.height);
    auto buffer = pool_.acquire(rowBytes * rows);
    if (!buffer)
        return;
    const auto* source = static_cast<const uint8_t*>(frame.data);
    if (static_cast<size_t>(stride) == rowBytes) {
        std::memcpy(buffer.get(), source, rowBytes * rows);
    } else {
        for (size_t row = 0; row < rows; ++row)
            std::memcpy(buffer.get() + row * rowBytes, source + row * static_cast<size_t>(stride), rowBytes);
    }

    auto picture = std::make_shared<VideoFrame>();
    picture->width = frame.width;
    picture->height = frame.height;
    picture->format = *format;
    picture->matrix = matrixOf(frame.colorSpace, frame.height);
    picture->hasAlpha = *format == PixelFormat::bgra && (frame.flags & omt::kFlagAlpha) != 0;
    picture->premultiplied = (frame.flags & omt::kFlagPremultiplied) != 0;
    picture->timestamp = timestamp;
    picture->fpsNum = frame.frameRateN;
    picture->fpsDen = sanitizedFpsDen(frame.frameRateD);
    picture->planes[0] = {buffer.get(), static_cast<int>(rowBytes)};
    picture->owner = std::move(buffer);
    newest_.publish(std::move(picture), self);
}

void OmtInput::feedAudio(const omt::MediaFrame& frame, int64_t timestamp, DropNotes& notes)
{
    if (!frame.data || frame.samplesPerChannel < 1 || frame.channels < 1 || frame.sampleRate < 1)
        return;
    const io::ReceivedSound block{frame.data, frame.channels, frame.samplesPerChannel, 0, frame.dataLength};
    if (!io::feedReceivedSound(audio_, block, frame.sampleRate, timestamp))
        noteDropped(notes.malformedAudio, "malformed audio frame");
}

} // namespace korvo
