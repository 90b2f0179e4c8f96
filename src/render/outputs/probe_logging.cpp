// Once a second the render thread rolls every sender's and screen's latency probe over and logs
// what it measured.

#include "core/log.h"
#include "render/outputs/output_manager_impl.h"

namespace korvo {

void OutputManager::Impl::logProbes(int64_t now)
{
    for (const auto& slotPointer : slots) {
        OutputSlot& slot = *slotPointer;
        std::array<bool, 2> present{};
        {
            std::lock_guard lock(sendersMutex);
            present = {slot.senders[0] != nullptr, slot.senders[1] != nullptr};
        }
        for (size_t kind = 0; kind < present.size(); ++kind) {
            if (!present[kind] || !slot.probes[kind].roll(now, 0.9, slot.reports[kind]))
                continue;
            const ProbeReport& report = slot.reports[kind];
            if (report.samples <= 0 && report.fps <= 0)
                continue;
            if (kind == senderIndex(SenderKind::ndi))
                log("probe", "out{} ndi{}: {}", slot.number, slot.lastFormat == ReadbackFormat::nv12 ? "|hx" : "",
                    formatProbeReport(report));
            else
                log("probe", "out{} omt: {}", slot.number, formatProbeReport(report));
        }
    }
    for (RenderScreen& screen : renderScreens) {
        ProbeReport report;
        if (!screen.window->probe().roll(now, 0.9, report))
            continue;
        {
            std::lock_guard lock(statsMutex);
            screenStats[screen.window->outputNumber()] = report;
        }
        if (report.samples > 0)
            log("probe", "out{} screen: {}", screen.window->outputNumber(), formatProbeReport(report));
    }
}

} // namespace korvo
