#pragma once
// One Open Media Transport source, received by its address. Every picture is copied into a
// pooled buffer before the library is asked for the next frame, so no picture refers to the
// library. A source that cannot be opened is retried about once a second, silently.
//
// Threads: as NetworkInput.

#include "inputs/io/cpu_buffer_pool.h"
#include "inputs/network_input.h"
#include "inputs/omt/omt_api.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace korvo {

class OmtInput final : public NetworkInput {
public:
    explicit OmtInput(std::string address);
    ~OmtInput() override;

    InputKind kind() const override { return InputKind::omt; }
    void setTally(bool program, bool preview) override;
    SourceDescriptor descriptor() const override;

    const std::string& address() const { return sourceId_; }

protected:
    bool runtimeAvailable() const override;
    std::string unavailableReason() const override;
    void receive(const std::stop_token& stop, const std::weak_ptr<Input>& self) override;

private:
    void copyVideo(const omt::MediaFrame& frame, int64_t timestamp, const std::weak_ptr<Input>& self,
                   DropNotes& notes);
    void feedAudio(const omt::MediaFrame& frame, int64_t timestamp, DropNotes& notes);

    io::CpuBufferPool pool_{6};
    std::mutex receiverLock_; // guards receiver_
    void* receiver_ = nullptr;
};

} // namespace korvo
