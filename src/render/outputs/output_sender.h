#pragma once
// What a numbered output delivers its pictures and sound to on the network: one sender per kind
// (NDI, OMT) and output. The output manager asks an ISenderFactory for a sender while the
// snapshot switches the kind on for the output, and lets go of it when the switch goes off
// (releasing the last reference stops the sender); both on its sender thread.
//
// Threads: made and destroyed on the output manager's sender thread; sendVideo (never with the
// Gpu's lock held), wantCompressed and wantsNv12 come from the render thread; sendAudio from
// the output-audio thread; statusText from any thread. A sender must never block its caller for
// longer than it takes to hand the work on.

#include "render/readback_ring.h"

#include <memory>
#include <string>

namespace korvo {

class OutputProbe;

enum class SenderKind : int { ndi = 0, omt = 1 };

class IOutputSender {
public:
    virtual ~IOutputSender() = default;

    // One mapped picture of the output: UYVY, BGRA with straight alpha (hasAlpha), or NV12 when
    // wantsNv12 asked for it, at the show's frame rate rateNum / rateDen. The sender reads the
    // pixels in place for as long as it needs and then releases its claim (letting the hold go
    // does); holding more than a few frames makes the output drop frames. False when the
    // picture could not be sent: it then counts as dropped, not delivered.
    virtual bool sendVideo(ReadbackHold picture, int rateNum, int rateDen) = 0;

    // One video frame period of sound: `frames` samples per channel, planar (all of channel 0,
    // then all of channel 1), float.
    virtual void sendAudio(const float* planar, int frames, int channels, int sampleRate) = 0;

    // Every tick, before the picture format is chosen: whether the show asks for compressed
    // pictures (NDI|HX). A sender that gave compression up after failures tries again once this
    // has been false.
    virtual void wantCompressed(bool wanted) { (void)wanted; }
    // Whether the next pictures should be NV12 for the sender's own encoder.
    virtual bool wantsNv12() const { return false; }

    // What the sender last had to say ("" when all is well), for the window and the log.
    virtual std::string statusText() const { return {}; }
};

// Makes the senders. Installed in the output manager before it starts; any thread.
class ISenderFactory {
public:
    virtual ~ISenderFactory() = default;

    // Whether senders of this kind can be made at all (their runtime is loaded).
    virtual bool available(SenderKind kind) = 0;
    // Whether an NDI sender can send compressed pictures (NDI|HX).
    virtual bool compressedAvailable() = 0;

    // A sender for the output named `name` ("Korvo Output 2"), counting into `probe` (the
    // output manager's, which outlives the sender). Null when it could not be made; the output
    // manager logs it and asks again about a second later.
    virtual std::shared_ptr<IOutputSender> create(SenderKind kind, int output, const std::string& name,
                                                  OutputProbe& probe) = 0;
};

} // namespace korvo
