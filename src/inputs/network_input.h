#pragma once
// What the NDI and OMT inputs share: one source on the network, received on a thread of its own
// while the input runs; its newest picture; its sound, fed to the input's audio channel; the
// tally the switcher gave; and the count of frames dropped as unusable.
//
// Threads: the UI thread constructs, starts, stops, sets tally, reads the descriptor and
// destroys; the receive thread runs receive(); latestFrame, videoSize and droppedFrames may be
// called from any thread. A subclass stops the input in its own destructor, before its receive
// state goes.

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/newest_frame.h"
#include "inputs/video_source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace korvo {

class NetworkInput : public Input, public IVideoSource {
public:
    // Without the runtime the input logs why and stays stopped.
    void start() override;
    // Ends the thread, forgets the newest picture and the queued sound.
    void stop() override;
    IVideoSource* videoSource() override { return this; }
    AudioChannel* audioChannel() override { return &audio_; }
    void videoSize(int& width, int& height) const override { newest_.size(width, height); }

    std::shared_ptr<const VideoFrame> latestFrame() override { return newest_.latest(); }

    // Pictures and blocks of sound dropped as unusable since the input was made.
    uint64_t droppedFrames() const { return dropped_; }

protected:
    // sourceId: the source's full name or address; logTag: "ndi" or "omt"; channelPrefix: what
    // the audio channel's name begins with.
    NetworkInput(std::string sourceId, const char* logTag, std::string_view channelPrefix);

    virtual bool runtimeAvailable() const = 0;
    virtual std::string unavailableReason() const = 0;
    // The receive thread's work, until stop is requested.
    virtual void receive(const std::stop_token& stop, const std::weak_ptr<Input>& self) = 0;

    // What the receive thread has logged once for its current receiver.
    struct DropNotes {
        bool unexpectedFormat = false;
        bool malformedVideo = false;
        bool malformedAudio = false;
    };

    // On the receive thread: counts a dropped frame and logs "'<source>': <fault>, dropped" the
    // first time `noted` is false.
    void noteDropped(bool& noted, std::string_view fault);

    const std::string sourceId_;
    const char* const logTag_;
    AudioChannel audio_;
    NewestFrame newest_;
    std::atomic<bool> tallyProgram_{false};
    std::atomic<bool> tallyPreview_{false};

private:
    std::atomic<uint64_t> dropped_{0};
    std::jthread thread_;
};

} // namespace korvo
