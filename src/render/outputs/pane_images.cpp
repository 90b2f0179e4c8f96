// The UI's pane images: double-buffered textures the render thread draws while the UI asks for
// them, each with a fence after its drawing that the UI's context waits on. An image handed to a
// UI frame is not drawn over until that frame has presented, and then only after the fence the UI
// put after it, which the render thread waits on (on the graphics card).

#include "core/gpu.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "render/output_compositor.h"
#include "render/output_geometry.h"
#include "render/outputs/output_manager_impl.h"

#include <epoxy/egl.h>

#include <algorithm>
#include <utility>

namespace korvo {
namespace {

constexpr double kPaneIdleSeconds = 0.5;   // not asked for this long: no longer rendered
constexpr double kPaneForgetSeconds = 1.0; // not asked for this long: its images retire
constexpr double kRetiredImageSeconds = 1.0;
// A window that stops presenting (hidden, stalled) keeps its last frame's panes this long at most.
constexpr double kPaneUnpresentedSeconds = 10.0;

// Whether the UI has stopped asking for the pane `seconds` ago. A pane the latest presented frame
// (or the frame being built) asked for is still wanted however long ago that was: on a loaded
// machine UI frames can come further apart than the pane's idle time, and such a pane would
// otherwise never be drawn.
bool paneUnasked(const Pane& pane, double now, uint64_t presentedUiFrames, double seconds)
{
    const double since = now - pane.requestTime;
    if (since <= seconds)
        return false;
    const bool askedByLatestFrame = pane.requestFrame + 1 >= presentedUiFrames;
    return !askedByLatestFrame || since > kPaneUnpresentedSeconds;
}

bool hasCurrentContext()
{
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

PaneKey paneKey(const PaneRequest& request)
{
    PaneKey key;
    key.kind = request.kind;
    if (request.kind == PaneKind::input)
        key.input = request.input;
    if (request.kind == PaneKind::multiviewer || request.kind == PaneKind::output)
        key.output = request.output;
    return key;
}

OutputContent paneContent(const MixerSnapshot& snapshot, const PaneRequest& request)
{
    switch (request.kind) {
    case PaneKind::preview:
        return inputContent(snapshot.findEntry(snapshot.preview) ? snapshot.preview : std::nullopt, 0);
    case PaneKind::program: return programContent(snapshot);
    case PaneKind::dsk1: return inputContent(snapshot.dskInput(1), 1);
    case PaneKind::dsk2: return inputContent(snapshot.dskInput(2), 2);
    case PaneKind::input: return inputContent(request.input, 0);
    case PaneKind::multiviewer: {
        OutputContent content;
        content.kind = ContentKind::multiviewer;
        content.outputNumber = request.output;
        return content;
    }
    case PaneKind::output: return resolveOutputContent(snapshot, request.output);
    }
    return {};
}

// With the Gpu lock held: the image's fences go (its texture goes with the image).
void deleteImage(PaneTexture& image)
{
    if (image.drawn)
        glDeleteSync(image.drawn);
    image.drawn = nullptr;
    image.shown.reset();
}

template <typename Visit>
void forEachImage(std::map<PaneKey, Pane>& panes, std::vector<RetiredPaneImage>& retired, Visit&& visit)
{
    for (auto& [key, pane] : panes) {
        for (auto& image : pane.images) {
            if (image)
                visit(*image);
        }
    }
    for (RetiredPaneImage& image : retired)
        visit(*image.image);
}

} // namespace

PaneImage OutputManager::requestPane(const PaneRequest& request)
{
    Impl& d = *impl_;
    bool renderNeeded = false;
    PaneImage answer;
    {
        std::lock_guard lock(d.paneMutex);
        Pane& pane = d.panes[paneKey(request)];
        const double now = MonotonicClock::now();
        if (pane.renderedSince == 0)
            pane.renderedSince = MonotonicClock::ticks();
        renderNeeded = pane.current < 0 || pane.request.width != request.width ||
                       pane.request.height != request.height ||
                       paneUnasked(pane, now, d.presentedUiFrames, kPaneIdleSeconds);
        pane.request = request;
        pane.requestTime = now;
        pane.requestFrame = d.presentedUiFrames;
        if (pane.current >= 0) {
            const size_t current = static_cast<size_t>(pane.current);
            PaneTexture& image = *pane.images[current];
            answer = {image.target.texture(), image.target.width(), image.target.height()};
            image.inUiFrame = true;
            if (image.drawn && hasCurrentContext())
                glWaitSync(image.drawn, 0, GL_TIMEOUT_IGNORED);
            if (request.kind == PaneKind::preview || request.kind == PaneKind::program)
                d.newestPaneArrival = std::max(d.newestPaneArrival, pane.imageArrival[current]);
        }
    }
    if (renderNeeded)
        d.wake.set();
    return answer;
}

int OutputManager::paneReadyEvent()
{
    return impl_->paneReady.fd();
}

void OutputManager::notePanesPresented()
{
    Impl& d = *impl_;
    const int64_t now = MonotonicClock::ticks();
    if (d.newestPaneArrival > d.lastCountedArrival) {
        d.paneLatencies.push_back(MonotonicClock::ticksToSeconds(now - d.newestPaneArrival) * 1000.0);
        d.lastCountedArrival = d.newestPaneArrival;
    }
    bool wakeRenderer = false;
    {
        std::lock_guard lock(d.paneMutex);
        // One fence after this frame for every image it showed; each image keeps only the newest,
        // so no more fences live than images.
        std::shared_ptr<std::remove_pointer_t<GLsync>> done;
        forEachImage(d.panes, d.retiredPaneImages, [&](PaneTexture& image) {
            if (!image.inUiFrame)
                return;
            image.inUiFrame = false;
            if (!hasCurrentContext())
                return; // nothing was drawn from it
            if (!done) {
                done.reset(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), [](GLsync sync) { glDeleteSync(sync); });
                glFlush(); // so that the fence can signal while the render thread waits on it
            }
            image.shown = done;
        });
        wakeRenderer = std::exchange(d.paneWaitsForUi, false);
        ++d.presentedUiFrames;
    }
    if (wakeRenderer)
        d.wake.set();
    const double t = MonotonicClock::ticksToSeconds(now);
    if (d.paneWindowStart == 0)
        d.paneWindowStart = t;
    if (t - d.paneWindowStart < 1.0)
        return;
    if (!d.paneLatencies.empty()) {
        auto& list = d.paneLatencies;
        std::sort(list.begin(), list.end());
        const size_t n = list.size();
        const auto at = [&](double fraction) {
            return list[std::min(static_cast<size_t>(static_cast<double>(n) * fraction), n - 1)];
        };
        log("outputs", "UI panes: arrival -> present p50 {:.2f} p95 {:.2f} p99 {:.2f} ms ({:.0f} fps)", at(0.5),
            at(0.95), at(0.99), static_cast<double>(n) / (t - d.paneWindowStart));
    }
    d.paneLatencies.clear();
    d.paneWindowStart = t;
}

bool OutputManager::Impl::panesNeedRender(const MixerSnapshot& snap, double now, bool& anyAnimating, bool& active)
{
    bool needed = false;
    std::lock_guard lock(paneMutex);
    for (auto& [key, pane] : panes) {
        const PaneRequest& request = pane.request;
        if (paneUnasked(pane, now, presentedUiFrames, kPaneIdleSeconds) || request.width <= 0 || request.height <= 0)
            continue;
        active = true;
        if (pane.current < 0 || pane.stamp.animating) {
            needed = true;
            anyAnimating = anyAnimating || pane.stamp.animating;
        } else if (!pane.stamp.matches(snap, paneContent(snap, request), request.width, request.height)) {
            needed = true;
        }
    }
    return needed;
}

void OutputManager::Impl::renderPanes(const MixerSnapshot& snap)
{
    const double t = MonotonicClock::now();
    std::vector<Pane*> listed;
    {
        std::lock_guard lock(paneMutex);
        for (auto it = panes.begin(); it != panes.end();) {
            Pane& pane = it->second;
            if (paneUnasked(pane, t, presentedUiFrames, kPaneForgetSeconds)) {
                for (auto& image : pane.images) {
                    if (image)
                        retiredPaneImages.push_back({t, std::move(image)});
                }
                it = panes.erase(it);
                continue;
            }
            if (!paneUnasked(pane, t, presentedUiFrames, kPaneIdleSeconds) && pane.request.width > 0 &&
                pane.request.height > 0)
                listed.push_back(&pane);
            ++it;
        }
        std::erase_if(retiredPaneImages, [&](RetiredPaneImage& retired) {
            if (t - retired.since <= kRetiredImageSeconds || retired.image->inUiFrame)
                return false;
            deleteImage(*retired.image);
            return true;
        });
    }

    bool anyRendered = false;
    for (Pane* pane : listed) {
        PaneRequest request;
        int current = -1;
        {
            std::lock_guard lock(paneMutex);
            request = pane->request;
            current = pane->current;
        }
        const OutputContent content = paneContent(snap, request);
        if (current >= 0 && !pane->stamp.animating &&
            pane->stamp.matches(snap, content, request.width, request.height))
            continue;
        const size_t back = current == 0 ? 1 : 0;
        PaneTexture* image = pane->images[back].get();
        const bool sameSize =
            image && image->target.width() == request.width && image->target.height() == request.height;
        if (sameSize) {
            std::lock_guard lock(paneMutex);
            if (image->inUiFrame) {
                // A UI frame still being built shows it: drawn once that frame has presented.
                paneWaitsForUi = true;
                continue;
            }
            // The card finishes the UI frames that showed it before drawing over it.
            if (image->shown)
                glWaitSync(image->shown.get(), 0, GL_TIMEOUT_IGNORED);
        } else {
            auto made = std::make_unique<PaneTexture>(*gpu);
            if (!createRenderTarget(request.width, request.height, GL_RGBA8, made->target))
                continue;
            image = made.get();
            std::lock_guard lock(paneMutex);
            if (pane->images[back])
                retiredPaneImages.push_back({t, std::move(pane->images[back])});
            pane->images[back] = std::move(made);
        }

        RenderedContent rendered;
        if (request.kind == PaneKind::output) {
            const WholeRect place = wholePixels(outputPictureRect(snap, request.output, request.width, request.height));
            if (place.width >= 1 && place.height >= 1) {
                rendered = compositor->renderContent(content, place.width, place.height, 0.0);
                if (rendered.renderTarget)
                    compositor->copyToTexture(*rendered.renderTarget, image->target.texture(),
                                              image->target.framebuffer(), place.x, place.y, true);
            }
        } else {
            rendered = compositor->renderContent(content, request.width, request.height, 0.0);
            if (rendered.renderTarget)
                compositor->copyToTexture(*rendered.renderTarget, image->target.texture(), image->target.framebuffer(),
                                          0, 0, false);
        }
        pane->stamp.record(snap, content, request.width, request.height, rendered);
        GLsync drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        std::lock_guard lock(paneMutex);
        deleteImage(*image);
        image->drawn = drawn;
        // A picture the pane has shown before (a still, a card cut to) is new to the operator
        // only from this render on.
        const int64_t renderTicks = rendered.renderTicks != 0 ? rendered.renderTicks : MonotonicClock::ticks();
        pane->imageArrival[back] = rendered.newestTimestamp > pane->renderedSince ? rendered.newestTimestamp
                                   : rendered.newestTimestamp != 0                 ? renderTicks
                                                                                    : 0;
        pane->renderedSince = renderTicks;
        pane->current = static_cast<int>(back);
        anyRendered = true;
    }
    if (anyRendered) {
        glFlush();
        paneReady.set();
    }
}

void OutputManager::Impl::releasePanes()
{
    std::lock_guard gpuLock(gpu->contextLock);
    std::lock_guard lock(paneMutex);
    forEachImage(panes, retiredPaneImages, deleteImage);
    panes.clear();
    retiredPaneImages.clear();
    paneWaitsForUi = false;
}

} // namespace korvo
