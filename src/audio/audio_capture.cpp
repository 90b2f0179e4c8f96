#include "audio/audio_capture.h"

#include "core/log.h"
#include "audio/thread_guard.h"
#include "platform/thread_priority.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <poll.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace korvo {

namespace {

constexpr int kRetryMilliseconds = 1000;
constexpr int kPacketWaitMilliseconds = 200;
constexpr int kInitialPlaneFrames = 4096;

} // namespace

AudioCapture::~AudioCapture()
{
    stop();
}

bool AudioCapture::start(const std::string& endpointId, AudioCallback onAudio, StateCallback onState)
{
    if (thread_.joinable())
        return false;
    onAudio_ = std::move(onAudio);
    onState_ = std::move(onState);
    thread_ = std::jthread([this, id = endpointId](std::stop_token stop) { run(id, stop); });
    return true;
}

void AudioCapture::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
}

void AudioCapture::run(const std::string& endpointId, const std::stop_token& stop)
{
    setCurrentThreadName("Audio capture");
    raiseCurrentThreadPriority(ThreadRole::soundCapture);
    if (runGuarded("capture", [&] { capture(endpointId, stop); }))
        return;
    // The owner hears of it as of any capture that does not run.
    runGuarded("capture state report", [&] {
        if (onState_)
            onState_(false, "capture failed");
    });
}

void AudioCapture::capture(const std::string& endpointId, const std::stop_token& stop)
{
    const StopEvent stopEvent(stop);
    bool reported = false;
    std::vector<std::vector<float>> planes;
    std::vector<float*> pointers;

    while (!stop.stop_requested()) {
        std::string error;
        std::unique_ptr<AudioRecordStream> stream = AudioRecordStream::open(endpointId, error, stop);
        if (!stream) {
            if (stop.stop_requested())
                break; // cut short: no failure of the device's
            if (!reported) {
                log("audio", "capture open failed ({}): {}", endpointId.empty() ? "default" : endpointId, error);
                if (onState_)
                    onState_(false, error);
                reported = true;
            }
            if (stopEvent.waitFor(kRetryMilliseconds))
                break;
            continue;
        }

        const AudioFormat format = stream->format();
        log("audio", "capture started: {} Hz, {} ch, {}-byte {}", format.sampleRate, format.channels,
            format.bytesPerSample, format.isFloat ? "float" : "PCM");
        planes.assign(static_cast<size_t>(format.channels), std::vector<float>(kInitialPlaneFrames, 0.0f));
        pointers.assign(static_cast<size_t>(format.channels), nullptr);
        if (onState_)
            onState_(true, "");

        bool lost = false;
        while (!lost) {
            pollfd waits[2] = {{stopEvent.fd(), POLLIN, 0}, {stream->waitFd(), POLLIN, 0}};
            poll(waits, 2, kPacketWaitMilliseconds);
            if (stop.stop_requested())
                return;
            // Drain everything that is waiting.
            while (true) {
                AudioRecordStream::Packet packet;
                if (!stream->nextPacket(packet)) {
                    lost = true;
                    break;
                }
                if (packet.frames == 0)
                    break;
                if (planes.front().size() < static_cast<size_t>(packet.frames)) {
                    for (std::vector<float>& plane : planes)
                        plane.resize(static_cast<size_t>(packet.frames), 0.0f);
                }
                for (size_t c = 0; c < planes.size(); ++c)
                    pointers[c] = planes[c].data();
                if (packet.data)
                    deinterleaveSamples(packet.data, format, packet.frames, pointers.data());
                else
                    for (std::vector<float>& plane : planes)
                        std::fill_n(plane.begin(), packet.frames, 0.0f);
                if (onAudio_)
                    onAudio_(pointers.data(), format.channels, packet.frames, format.sampleRate, packet.time);
                if (!stream->releasePacket()) {
                    lost = true;
                    break;
                }
            }
        }

        log("audio", "capture device lost ({}), retrying", stream->failureText());
        if (onState_)
            onState_(false, "device lost");
        reported = true;
        stream.reset();
        if (stopEvent.waitFor(kRetryMilliseconds))
            break;
    }
}

std::vector<AudioDeviceInfo> listCaptureDevices(std::stop_token stop)
{
    return listAudioEndpoints(AudioDirection::capture, std::move(stop));
}

} // namespace korvo
