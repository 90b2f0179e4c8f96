#include "render/senders/network_sender_factory.h"

#include "inputs/ndi/ndi_runtime.h"
#include "render/senders/ndi_sender.h"
#include "render/senders/omt_sender.h"

namespace korvo {

bool NetworkSenderFactory::available(SenderKind kind)
{
    return kind == SenderKind::ndi ? NdiRuntime::api() != nullptr : OmtSender::available();
}

bool NetworkSenderFactory::compressedAvailable()
{
    return NdiSender::hxAvailable();
}

std::shared_ptr<IOutputSender> NetworkSenderFactory::create(SenderKind kind, int, const std::string& name,
                                                            OutputProbe& probe)
{
    if (kind == SenderKind::ndi) {
        auto sender = std::make_shared<NdiSender>(name, &probe);
        return sender->valid() ? sender : nullptr;
    }
    auto sender = std::make_shared<OmtSender>(name, &probe);
    return sender->valid() ? sender : nullptr;
}

} // namespace korvo
