#pragma once
// One Open Media Transport source, received by its address on a thread of its own. Every
// picture is copied into a pooled buffer before the library is asked for the next frame, so no
// picture refers to the library. Sound feeds the input's audio channel; tally follows the
// switcher. A source that cannot be opened is retried about once a second, silently.
//
// Threads: the UI thread constructs, starts, stops, sets tally, reads the descriptor and
// destroys; the receive thread does the receiving; latestFrame, videoSize and droppedFrames may
// be called from any thread.

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/io/cpu_buffer_pool.h"
#include "inputs/newest_frame.h"
#include "inputs/omt/omt_api.h"
#include "inputs/video_source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace korvo {

class OmtInput final : public Input, public IVideoSource {
public:
    explicit OmtInput(std::string address);
    ~OmtInput() override;

    InputKind kind() const override { return InputKind::omt; }
    // Without the library the input logs why and stays stopped.
    void start() override;
    // Ends the thread, forgets the newest picture and the queued sound.
    void stop() override;
    IVideoSource* videoSource() override { return this; }
    AudioChannel* audioChannel() override { return &audio_; }
    void setTally(bool program, bool preview) override;
    void videoSize(int& width, int& height) const override { newest_.size(width, height); }
    SourceDescriptor descriptor() const override;

    std::shared_ptr<const VideoFrame> latestFrame() override { return newest_.latest(); }

    const std::string& address() const { return address_; }
    // Pictures and blocks of sound dropped as unusable since the input was made.
    uint64_t droppedFrames() const { return dropped_; }

private:
    struct ReceiveNotes;

    void receive(const std::stop_token& stop, const std::string& threadName, const std::weak_ptr<Input>& self);
    void copyVideo(const omt::MediaFrame& frame, int64_t timestamp, const std::weak_ptr<Input>& self,
                   ReceiveNotes& notes);
    void feedAudio(const omt::MediaFrame& frame, int64_t timestamp, ReceiveNotes& notes);
    void noteMalformed(const char* what, ReceiveNotes& notes);

    const std::string address_;
    AudioChannel audio_;
    NewestFrame newest_;
    io::CpuBufferPool pool_{6};
    std::mutex receiverLock_; // guards receiver_
    void* receiver_ = nullptr;
    std::atomic<bool> tallyProgram_{false};
    std::atomic<bool> tallyPreview_{false};
    std::atomic<uint64_t> dropped_{0};
    std::jthread thread_;
};

} // namespace korvo
