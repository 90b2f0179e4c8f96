#include "inputs/capture/capture_audio_reader.h"

#include "core/log.h"
#include "audio/audio_channel.h"
#include "audio/audio_endpoints.h"
#include "platform/thread_priority.h"
#include "platform/stop_event.h"
#include "platform/thread_name.h"

#include <poll.h>

#include <algorithm>
#include <memory>
#include <stop_token>
#include <vector>

namespace korvo {

namespace {

// Feeds the packets waiting now to the channel; false once the source has gone.
bool drain(AudioRecordStream& stream, AudioChannel& channel, std::vector<std::vector<float>>& planes,
           std::vector<float*>& pointers)
{
    const AudioFormat& format = stream.format();
    while (true) {
        AudioRecordStream::Packet packet;
        if (!stream.nextPacket(packet))
            return false;
        if (packet.frames == 0)
            return true;
        for (size_t c = 0; c < planes.size(); ++c) {
            planes[c].resize(static_cast<size_t>(packet.frames));
            pointers[c] = planes[c].data();
        }
        // A gap in the stream is silence of its real length.
        if (packet.data)
            deinterleaveSamples(packet.data, format, packet.frames, pointers.data());
        else
            for (std::vector<float>& plane : planes)
                std::fill(plane.begin(), plane.end(), 0.0f);
        channel.push(pointers.data(), std::min(format.channels, 2), packet.frames, format.sampleRate, packet.time);
        if (!stream.releasePacket())
            return false;
    }
}

void record(const std::stop_token& stop, const std::string& endpointId, AudioChannel& channel)
{
    setCurrentThreadName("Capture audio");
    raiseCurrentThreadPriority(ThreadRole::soundCapture);
    std::string error;
    const std::unique_ptr<AudioRecordStream> stream = AudioRecordStream::open(endpointId, error, stop);
    if (!stream) {
        if (!stop.stop_requested())
            log("capture", "Audio capture {} failed: {}", "setup", error);
        return;
    }
    const AudioFormat& format = stream->format();
    log("capture", "Audio capture started: {} Hz, {} ch, {}-bit {}", format.sampleRate, format.channels,
        format.bytesPerSample * 8, format.isFloat ? "float" : "PCM");
    std::vector<std::vector<float>> planes(static_cast<size_t>(format.channels));
    std::vector<float*> pointers(planes.size(), nullptr);
    const StopEvent stopEvent(stop);
    while (!stop.stop_requested()) {
        pollfd waits[2] = {{stopEvent.fd(), POLLIN, 0}, {stream->waitFd(), POLLIN, 0}};
        ::poll(waits, 2, CaptureAudioReader::kWaitMilliseconds);
        if (stop.stop_requested())
            return;
        if (!drain(*stream, channel, planes, pointers)) {
            log("capture", "Audio capture device went away");
            return;
        }
    }
}

} // namespace

void CaptureAudioReader::start(const std::string& endpointId, AudioChannel* channel)
{
    if (thread_.joinable() || endpointId.empty() || !channel)
        return;
    thread_ = std::jthread([endpointId, channel](std::stop_token stop) { record(stop, endpointId, *channel); });
}

void CaptureAudioReader::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
}

} // namespace korvo
