#pragma once
// One numbered output sent to the network as an NDI source. Full-bandwidth pictures (UYVY or
// BGRA read-back slots) go to the runtime's asynchronous send straight from the mapped memory,
// which stays held until the next send has returned. NDI HX pictures (NV12 slots) go through a
// one-slot mailbox to the sender's own HX thread, which encodes them with H264Encoder and sends
// them with the Advanced runtime's scatter send; if the encoder cannot open or keeps failing, the
// sender gives HX up by itself (hxFallback) and says why in statusText.
//
// Threads: the render thread calls sendVideo, postHxFrame, wantCompressed and wantsNv12 (none
// waits on the encoder, and a held full-bandwidth frame is flushed by the HX thread), the
// output-audio thread sendAudio, any thread statusText. The last reference goes outside the
// Gpu's lock and off the render thread (the output manager drops senders on a thread of their
// own), because destruction joins the HX thread and waits for the runtime to let go of the held
// frame.

#include "inputs/ndi/ndi_api.h"
#include "render/outputs/output_sender.h"
#include "render/readback_ring.h"
#include "render/senders/frame_mailbox.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace korvo {

class H264Encoder;
class OutputProbe;

class NdiSender final : public IOutputSender {
public:
    // Creates the runtime's send instance when NDI is loaded; without one the sender is inert
    // (valid() false) and the owner drops it (and logs it).
    NdiSender(std::string name, OutputProbe* probe);
    ~NdiSender() override;
    NdiSender(const NdiSender&) = delete;
    NdiSender& operator=(const NdiSender&) = delete;

    bool valid() const { return instance_ != nullptr; }
    const std::string& name() const { return name_; }

    // An NV12 slot goes to the HX thread (postHxFrame), any other is sent now (sendFullBandwidth).
    // False without a send instance.
    bool sendVideo(ReadbackHold slot, int fpsNum, int fpsDen) override;
    // A mapped UYVY or BGRA slot, sent now at this frame rate.
    void sendFullBandwidth(ReadbackHold slot, int fpsNum, int fpsDen);
    // A mapped NV12 slot for the HX thread; a slot still waiting there is dropped for it.
    void postHxFrame(ReadbackHold slot, int fpsNum, int fpsDen);
    // Planar float sound, channel after channel.
    void sendAudio(const float* samples, int samplesPerChannel, int channels, int sampleRate) override;

    // The show's HX switch, every tick; switched off, it forgets a fallback so that HX switched
    // on again tries the encoder anew.
    void wantCompressed(bool wanted) override;
    // HX is wanted, available and not given up.
    bool wantsNv12() const override;

    // The last HX fallback message; empty while HX has not been given up.
    std::string statusText() const override;
    bool hxFallback() const { return hxFallback_.load(); }
    void clearHxFallback();
    // The Advanced runtime's scatter send and an H.264 encoder are both present.
    static bool hxAvailable();

private:
    // Ends the HX thread, flushes the held frame and closes the send instance.
    void stop();
    void hxFrame(FrameMailbox::Letter letter);
    void encodeAndSend(ReadbackHold slot, int fpsNum, int fpsDen);
    void fallBack(const std::string& message);
    void flush();
    // A picture that will not reach the network, counted in the output's probe.
    void countDrop();

    const std::string name_;
    OutputProbe* const probe_;
    std::shared_ptr<const NDIlib_v6> runtime_;
    ndi::SendInstance instance_ = nullptr;

    std::mutex sendLock_; // serialises video sends, the flush and the scatter send
    ReadbackHold held_;   // the slot the last asynchronous send still reads

    // The HX thread's own.
    std::unique_ptr<H264Encoder> encoder_;
    int failures_ = 0;
    int64_t framesSubmitted_ = 0;

    std::atomic<bool> hxWanted_{false};
    std::atomic<bool> hxFallback_{false};
    mutable std::mutex statusLock_;
    std::string status_;

    // The NV12 pictures for the HX thread, which it starts with the first one; last, so that
    // its thread ends before anything it uses.
    FrameMailbox hxMailbox_;
};

} // namespace korvo
