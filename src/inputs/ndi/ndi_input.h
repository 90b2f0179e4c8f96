#pragma once
// One NDI source on the network, received by its full name ("MACHINE (Source)"). Pictures are
// published without a copy: a frame points into the runtime's buffer and holds it, and with it
// the receiver, until the last holder lets go, so a receiver is destroyed only after its last
// picture was released. The connection state is checked about once a second.
//
// Threads: as NetworkInput; connected may be read from any thread.

#include "inputs/ndi/ndi_api.h"
#include "inputs/network_input.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace korvo {

class StopEvent;

class NdiInput final : public NetworkInput {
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
    // A connected input also tells the UI that it is no longer.
    void stop() override;
    void setTally(bool program, bool preview) override;
    SourceDescriptor descriptor() const override;

    const std::string& sourceName() const { return sourceId_; }
    // The source had a connection at the last check.
    bool connected() const { return connected_; }

protected:
    bool runtimeAvailable() const override;
    std::string unavailableReason() const override;
    void receive(const std::stop_token& stop, const std::weak_ptr<Input>& self) override;

private:
    std::shared_ptr<Receiver> connect(const std::shared_ptr<const NDIlib_v6>& runtime, const StopEvent& stop);
    void publishVideo(const std::shared_ptr<Receiver>& receiver, const ndi::VideoFrameV2& video, int64_t timestamp,
                      const std::weak_ptr<Input>& self, DropNotes& notes);
    void feedAudio(const Receiver& receiver, const ndi::AudioFrameV2& sound, int64_t timestamp, DropNotes& notes);
    void checkConnection(const Receiver& receiver, const std::weak_ptr<Input>& self);

    std::mutex receiverLock_; // guards receiver_
    std::shared_ptr<Receiver> receiver_;
    std::atomic<bool> connected_{false};
};

} // namespace korvo
