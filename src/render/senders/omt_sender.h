#pragma once
// One numbered output sent to the network as an OMT source. The render thread only swaps the
// newest read-back slot into a one-slot mailbox; the sender's own thread hands it to the library
// straight from the mapped memory. A picture replaced in the mailbox before it was sent, and a
// send the library refuses, count as dropped in the output's probe.
//
// Threads: the render thread calls sendVideo, the output-audio thread sendAudio; sends of one
// sender never overlap. The last reference goes outside the Gpu's lock: destruction joins the
// send thread.

#include "inputs/omt/omt_api.h"
#include "render/outputs/output_sender.h"
#include "render/readback_ring.h"
#include "render/senders/frame_mailbox.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace korvo {

class OutputProbe;

class OmtSender final : public IOutputSender {
public:
    // Creates the library's send handle and starts the send thread when OMT is available;
    // otherwise the sender is inert (valid() false) and the owner drops it (and logs it).
    OmtSender(std::string name, OutputProbe* probe);
    ~OmtSender() override;
    OmtSender(const OmtSender&) = delete;
    OmtSender& operator=(const OmtSender&) = delete;

    bool valid() const { return instance_ != nullptr; }
    const std::string& name() const { return name_; }

    // Into the mailbox for the send thread; false without a send handle.
    bool sendVideo(ReadbackHold slot, int fpsNum, int fpsDen) override;
    // Planar float sound, channel after channel.
    void sendAudio(const float* samples, int samplesPerChannel, int channels, int sampleRate) override;

    // The library is loaded and can make senders.
    static bool available();

private:
    // Ends the send thread and closes the handle.
    void stop();
    void sendPicture(FrameMailbox::Letter letter);
    // Under sendLock_; false when the library refused the frame.
    bool send(const omt::MediaFrame& frame);

    const std::string name_;
    OutputProbe* const probe_;
    const OmtApi* api_ = nullptr;
    void* instance_ = nullptr;

    std::mutex sendLock_;

    // Last, so that its send thread ends before anything it uses.
    FrameMailbox mailbox_;
};

// The media frame a read-back slot is sent as, stamped with this wall-clock time (100 ns units
// since 1970).
omt::MediaFrame omtVideoFrame(const ReadbackSlot& slot, int fpsNum, int fpsDen, int64_t timestamp);
// 100 ns units since 1970-01-01 UTC, now.
int64_t omtTimestampNow();

} // namespace korvo
