#pragma once
// A camera or capture card as an input: while started, a capture thread opens the device, picks a
// native mode, reads its pictures into pooled buffers and publishes them, and records the
// device's own sound when the scan paired it with a sound source. An unplugged device ends its
// thread by itself and answers not available; the factory's rescan tells the input when the
// device is listed again, and a wanted input then starts capturing again in the same object. A
// device another program holds answers not available, and its thread tries it again every second
// until it is freed.
//
// Threads: the UI thread constructs, starts, stops, calls deviceAppeared, markUnavailable,
// descriptor and the show's settings, and destroys; the capture thread opens, reads, publishes,
// starts the sound and tears down; latestFrame, videoSize and isAvailable may be called from any
// thread. The device record that deviceAppeared refreshes is copied under its lock whenever the
// capture thread needs it.

#include "audio/audio_channel.h"
#include "inputs/capture/capture_audio_reader.h"
#include "inputs/capture/capture_device_info.h"
#include "inputs/input.h"
#include "inputs/io/cpu_buffer_pool.h"
#include "inputs/newest_frame.h"
#include "inputs/video_source.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>

namespace korvo {

class CaptureInput final : public Input, public IVideoSource {
public:
    static constexpr size_t kPooledBuffers = 6;

    explicit CaptureInput(CaptureDeviceInfo device);
    ~CaptureInput() override;

    InputKind kind() const override { return InputKind::captureDevice; }
    // Listed at the last scan and not lost while capturing.
    bool isAvailable() override;
    // Not connected, stopped delivering, or why it could not be opened or started (busy, no
    // permission, no usable format).
    std::string whyUnavailable() const override;
    // Starts capturing unless it runs or the device is absent; a capture that ended is replaced.
    void start() override;
    // Ends the capture, forgets the picture and the queued sound.
    void stop() override;
    IVideoSource* videoSource() override { return this; }
    AudioChannel* audioChannel() override { return audio_.get(); }
    void videoSize(int& width, int& height) const override { newest_.size(width, height); }
    SourceDescriptor descriptor() const override;
    // A camera's microphone is often listed after its video node: until then, the show's sound
    // settings wait with the input, and its channel takes them when it is made.
    void applyStoredSound(const StoredSound& stored) override;
    StoredSound storedSound() override;
    void forgetShowSettings() override;

    std::shared_ptr<const VideoFrame> latestFrame() override { return newest_.latest(); }

    // The rescan listed the device: its record is refreshed (its id too, which changes while a
    // twin that reports the same serial number is plugged in) and a wanted input captures again;
    // a capture still reading a node the device no longer has (at another path, or at the same
    // one after a scan missed the device) starts again on the new one.
    void deviceAppeared(const CaptureDeviceInfo& device);
    // The rescan missed the device; a running capture ends by itself when the device stops.
    void markUnavailable();
    // Listed at the last scan (or made since).
    bool isListed() const { return present_.load(); }
    // Started and not stopped since.
    bool isStarted() const { return wantRunning_; }
    // Its last capture ended because the device stopped delivering (unplugged, most likely), and
    // none has started since.
    bool stoppedDelivering() const { return stoppedDelivering_.load(); }

    // A copy of the current device record.
    CaptureDeviceInfo device() const;

private:
    void launch();
    void endCapture(); // stops a running capture thread and waits for it
    void joinIfEnded();
    void run(const std::stop_token& stop, const std::weak_ptr<Input>& self);

    mutable std::mutex deviceLock_; // guards device_
    CaptureDeviceInfo device_;
    std::unique_ptr<AudioChannel> audio_; // made once, when the device is first paired with sound
    std::atomic<AudioChannel*> soundChannel_{nullptr}; // audio_, for the capture thread
    StoredSound waitingSound_; // the show's sound settings while audio_ is not made yet
    NewestFrame newest_;
    std::shared_ptr<io::CpuBufferPool> pool_ = std::make_shared<io::CpuBufferPool>(kPooledBuffers);
    CaptureAudioReader audioReader_;
    std::atomic<bool> captureEnded_{false};
    std::atomic<bool> lost_{false}; // the device stopped delivering while capturing
    mutable std::mutex lostLock_;   // guards lostReason_
    std::string lostReason_;        // why lost_ was set
    // The last capture ended because the device stopped delivering, not for a failure to open.
    std::atomic<bool> stoppedDelivering_{false};
    std::atomic<bool> present_{true};
    bool wantRunning_ = false;
    std::jthread thread_; // last: it ends before what it uses goes
};

} // namespace korvo
