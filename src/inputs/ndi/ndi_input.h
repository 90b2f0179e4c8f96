#pragma once
// One NDI source on the network, received by its full name ("MACHINE (Source)") on a thread of
// its own. Pictures are published without a copy: a frame points into the runtime's buffer and
// holds it, and with it the receiver, until the last holder lets go, so a receiver is destroyed
// only after its last picture was released. Sound feeds the input's audio channel; tally follows
// the switcher; the connection state is checked about once a second.
//
// Threads: the UI thread constructs, starts, stops, sets tally, reads the descriptor and
// destroys; the receive thread does the receiving; latestFrame, videoSize, connected and
// droppedFrames may be called from any thread.

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/ndi/ndi_api.h"
#include "inputs/newest_frame.h"
#include "inputs/video_source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace korvo {

class StopEvent;

class NdiInput final : public Input, public IVideoSource {
public:
    // A receiver of the runtime, shared by the input and every picture still in use; the last
    // holder destroys it.
    struct Receiver {
        Receiver(std::shared_ptr<const NDIlib_v6> runtime, ndi::RecvInstance instance);
        ~Receiver();
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;

        const std::shared_ptr<const NDIlib_v6> runtime;
        const ndi::RecvInstance instance;
    };

    explicit NdiInput(std::string sourceName);
    ~NdiInput() override;

    InputKind kind() const override { return InputKind::ndi; }
    // Without the runtime the input logs why and stays stopped.
    void start() override;
    // Ends the thread, forgets the newest picture and the queued sound; a connected input emits
    // changed.
    void stop() override;
    IVideoSource* videoSource() override { return this; }
    AudioChannel* audioChannel() override { return &audio_; }
    void setTally(bool program, bool preview) override;
    void videoSize(int& width, int& height) const override { newest_.size(width, height); }
    SourceDescriptor descriptor() const override;

    std::shared_ptr<const VideoFrame> latestFrame() override { return newest_.latest(); }

    const std::string& sourceName() const { return sourceName_; }
    // The source had a connection at the last check.
    bool connected() const { return connected_; }
    // Pictures and blocks of sound dropped as unusable since the input was made.
    uint64_t droppedFrames() const { return dropped_; }

private:
    struct ReceiveNotes;

    void receive(const std::stop_token& stop, const std::string& threadName, const std::weak_ptr<Input>& self);
    std::shared_ptr<Receiver> connect(const std::shared_ptr<const NDIlib_v6>& runtime, const StopEvent& stop);
    bool publishVideo(const std::shared_ptr<Receiver>& receiver, const ndi::VideoFrameV2& video, int64_t timestamp,
                      const std::weak_ptr<Input>& self, ReceiveNotes& notes);
    void feedAudio(const Receiver& receiver, const ndi::AudioFrameV2& sound, int64_t timestamp, ReceiveNotes& notes);
    void checkConnection(const Receiver& receiver, const std::weak_ptr<Input>& self);
    void noteMalformed(const char* what, ReceiveNotes& notes);

    const std::string sourceName_;
    AudioChannel audio_;
    NewestFrame newest_;
    std::mutex receiverLock_; // guards receiver_
    std::shared_ptr<Receiver> receiver_;
    std::atomic<bool> tallyProgram_{false};
    std::atomic<bool> tallyPreview_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> dropped_{0};
    std::jthread thread_;
};

} // namespace korvo
