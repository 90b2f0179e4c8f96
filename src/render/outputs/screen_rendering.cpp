// Screen outputs on the render thread: windows added and removed as the UI thread asks, and each
// one's picture drawn into its back buffer.

#include "core/gpu.h"
#include "core/ui_thread.h"
#include "render/output_compositor.h"
#include "render/output_geometry.h"
#include "render/outputs/output_manager_impl.h"

#include <algorithm>

namespace korvo {

void OutputManager::Impl::processScreenCommands()
{
    std::vector<std::shared_ptr<IScreenOutput>> adds;
    std::vector<IScreenOutput*> removes;
    {
        std::lock_guard lock(commandMutex);
        adds.swap(pendingAdds);
        removes.swap(pendingRemoves);
    }
    if (!removes.empty()) {
        const auto removed = [&](const IScreenOutput* window) {
            return std::find(removes.begin(), removes.end(), window) != removes.end();
        };
        std::lock_guard lock(gpu->contextLock);
        std::erase_if(renderScreens, [&](RenderScreen& screen) {
            if (!removed(screen.window.get()))
                return false;
            screen.window->releaseBackBuffer();
            return true;
        });
        std::erase_if(adds, [&](const auto& window) { return removed(window.get()); });
        // The windows go on the UI thread, which made them.
        UiThread::post([this, removes, token = std::weak_ptr<bool>(alive)] {
            if (const auto live = token.lock(); live && *live)
                std::erase_if(retiredScreens, [&](const auto& retired) {
                    return std::find(removes.begin(), removes.end(), retired.get()) != removes.end();
                });
        });
    }
    for (auto& window : adds)
        renderScreens.push_back(RenderScreen{std::move(window), true, false, {}, 0});
}

ProbeSample OutputManager::Impl::renderScreen(RenderScreen& screen, RenderTarget& backBuffer, const MixerSnapshot& snap)
{
    ProbeSample sample;
    const int output = screen.window->outputNumber();
    const OutputContent content = resolveOutputContent(snap, output);
    const WholeRect rect = wholePixels(outputPictureRect(snap, output, backBuffer.width(), backBuffer.height()));
    if (rect.width < 1 || rect.height < 1)
        return sample;
    const RenderedContent rendered =
        compositor->renderContent(content, rect.width, rect.height, screen.window->scale());
    if (!rendered.renderTarget)
        return sample;
    compositor->copyToTexture(*rendered.renderTarget, backBuffer.texture(), backBuffer.framebuffer(), rect.x, rect.y,
                              true);
    screen.stamp.record(snap, content, backBuffer.width(), backBuffer.height(), rendered);
    if (rendered.newestTimestamp > screen.newestSampled) {
        sample.arrival = rendered.newestTimestamp;
        sample.upload = rendered.renderTicks;
        screen.newestSampled = rendered.newestTimestamp;
    }
    return sample;
}

} // namespace korvo
