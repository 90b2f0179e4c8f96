#include "render/senders/omt_sender.h"

#include "core/monotonic_clock.h"
#include "inputs/omt/omt_runtime.h"
#include "render/output_probe.h"

#include <time.h>

#include <algorithm>
#include <utility>

namespace korvo {

int64_t omtTimestampNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 10'000'000 + now.tv_nsec / 100;
}

omt::MediaFrame omtVideoFrame(const ReadbackSlot& slot, int fpsNum, int fpsDen, int64_t timestamp)
{
    omt::MediaFrame frame;
    frame.type = omt::kFrameVideo;
    frame.timestamp = timestamp;
    frame.width = slot.width;
    frame.height = slot.height;
    frame.stride = static_cast<int32_t>(slot.rowPitch);
    frame.frameRateN = fpsNum;
    frame.frameRateD = fpsDen;
    frame.aspectRatio = static_cast<float>(slot.width) / static_cast<float>(std::max(slot.height, 1));
    frame.data = const_cast<uint8_t*>(slot.data);
    const int64_t rows = int64_t{slot.height} * slot.rowPitch;
    switch (slot.format) {
    case ReadbackFormat::bgra:
        frame.codec = omt::kCodecBgra;
        frame.flags = slot.hasAlpha ? omt::kFlagAlpha : 0;
        frame.dataLength = static_cast<int32_t>(rows);
        break;
    case ReadbackFormat::uyvy:
        frame.codec = omt::kCodecUyvy;
        frame.colorSpace = slot.height < 720 ? 601 : 709;
        frame.dataLength = static_cast<int32_t>(rows);
        break;
    case ReadbackFormat::nv12:
        frame.codec = omt::kCodecNv12;
        frame.colorSpace = slot.height < 720 ? 601 : 709;
        frame.dataLength = static_cast<int32_t>(rows * 3 / 2);
        break;
    }
    return frame;
}

OmtSender::OmtSender(std::string name, OutputProbe* probe)
    : name_(std::move(name))
    , probe_(probe)
    , mailbox_("Korvo OMT send", probe, [this](FrameMailbox::Letter letter) { sendPicture(std::move(letter)); })
{
    if (!available())
        return;
    api_ = OmtRuntime::api();
    instance_ = api_->omt_send_create(name_.c_str(), omt::kSendQuality);
    if (instance_)
        mailbox_.start();
}

OmtSender::~OmtSender()
{
    stop();
}

bool OmtSender::available()
{
    return OmtRuntime::ensureLoaded() && OmtRuntime::api() && OmtRuntime::api()->omt_send_create;
}

void OmtSender::stop()
{
    mailbox_.close();
    if (instance_) {
        api_->omt_send_destroy(instance_);
        instance_ = nullptr;
    }
}

bool OmtSender::sendVideo(ReadbackHold slot, int fpsNum, int fpsDen)
{
    return instance_ && slot && mailbox_.post(std::move(slot), fpsNum, fpsDen);
}

void OmtSender::sendPicture(FrameMailbox::Letter letter)
{
    const omt::MediaFrame frame =
        omtVideoFrame(*letter.picture.slot(), letter.rateNum, letter.rateDen, omtTimestampNow());
    const bool sent = send(frame);
    ProbeSample sample = letter.picture->sample;
    const bool repeat = letter.picture->repeat;
    sample.sent = MonotonicClock::ticks();
    letter.picture.release();
    if (!probe_)
        return;
    if (!sent)
        probe_->countDrop();
    else if (!repeat)
        probe_->addSample(sample);
}

void OmtSender::sendAudio(const float* samples, int samplesPerChannel, int channels, int sampleRate)
{
    if (!instance_ || samplesPerChannel <= 0)
        return;
    omt::MediaFrame frame;
    frame.type = omt::kFrameAudio;
    frame.timestamp = omtTimestampNow();
    frame.codec = omt::kCodecFloatPlanar;
    frame.sampleRate = sampleRate;
    frame.channels = channels;
    frame.samplesPerChannel = samplesPerChannel;
    frame.data = const_cast<float*>(samples);
    frame.dataLength = samplesPerChannel * channels * 4;
    send(frame);
}

bool OmtSender::send(const omt::MediaFrame& frame)
{
    std::lock_guard guard(sendLock_);
    return api_->omt_send(instance_, &frame) >= 0;
}

} // namespace korvo
