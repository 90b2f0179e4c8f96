#pragma once
// Makes the output manager's NDI and OMT senders over the runtimes the inputs loaded. No state:
// any thread.

#include "render/outputs/output_sender.h"

namespace korvo {

class NetworkSenderFactory final : public ISenderFactory {
public:
    // NDI: the runtime is loaded; OMT: the library is loaded and can make senders.
    bool available(SenderKind kind) override;
    // The Advanced NDI runtime and an H.264 encoder are both present.
    bool compressedAvailable() override;
    // Null when the runtime refused the sender.
    std::shared_ptr<IOutputSender> create(SenderKind kind, int output, const std::string& name,
                                          OutputProbe& probe) override;
};

} // namespace korvo
