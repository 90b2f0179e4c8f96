#include "audio/audio_capture.h"

#include "app/log.h"
#include "audio/thread_priority.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>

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
    // Never read: once written it stays readable, a manual-reset stop event.
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0)
        return false; // without it the thread could never be stopped
    onAudio_ = std::move(onAudio);
    onState_ = std::move(onState);
    thread_ = std::thread([this, id = endpointId] { run(id); });
    return true;
}

void AudioCapture::stop()
{
    if (!thread_.joinable())
        return;
    const uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
    close(stopFd_);
    stopFd_ = -1;
}

bool AudioCapture::stopRequested() const
{
    return waitForStop(0);
}

bool AudioCapture::waitForStop(int milliseconds) const
{
    pollfd entry{stopFd_, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

void AudioCapture::run(const std::string& endpointId)
{
    pthread_setname_np(pthread_self(), "Audio capture");
    raiseCurrentThreadPriority(ThreadRole::audio);
    bool reported = false;
    std::vector<std::vector<float>> planes;
    std::vector<float*> pointers;

    while (!stopRequested()) {
        std::string error;
        std::unique_ptr<AudioRecordStream> stream = AudioRecordStream::open(endpointId, error);
        if (!stream) {
            if (!reported) {
                log("audio", "capture open failed ({}): {}", endpointId.empty() ? "default" : endpointId, error);
                if (onState_)
                    onState_(false, error);
                reported = true;
            }
            if (waitForStop(kRetryMilliseconds))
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
        bool stopping = false;
        while (!lost && !stopping) {
            pollfd waits[2] = {{stopFd_, POLLIN, 0}, {stream->waitFd(), POLLIN, 0}};
            poll(waits, 2, kPacketWaitMilliseconds);
            if (waits[0].revents & POLLIN) {
                stopping = true;
                break;
            }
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
        if (stopping)
            break;

        log("audio", "capture device lost ({}), retrying", stream->failureText());
        if (onState_)
            onState_(false, "device lost");
        reported = true;
        stream.reset();
        if (waitForStop(kRetryMilliseconds))
            break;
    }
}

std::vector<AudioDeviceInfo> listCaptureDevices()
{
    return listAudioEndpoints(AudioDirection::capture);
}

} // namespace korvo
