#pragma once
// The GPU compositor: draws what every numbered output, frame tap and pane shows, from the
// tick's MixerSnapshot and the newest frame of every input — the program composition with its
// fades, picture-in-picture windows, chroma key and light wrap, single inputs with a downstream
// key's overlay, the multiviewer and the sync-test card — and converts finished pictures for
// read-back (NV12, UYVY, straight alpha).
//
// Owned by AppCore. The render thread drives it once per tick with the Gpu's lock held:
// beginFrame, any number of renderContent calls and read-back passes, endFrame. Three calls come
// from other threads and take a lock of their own, which the render thread holds only for the
// moment it reads what they guard: setInputNames (UI thread), setFlashLevelSource (start-up) and
// inputBrightness (the sync-test worker). The destructor takes the Gpu's lock itself.

#include "core/uuid.h"
#include "mixer/mixer_snapshot.h"
#include "render/geometry.h"
#include "render/layer_slot.h"
#include "render/output_content.h"
#include "render/shader_library.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvo {

class Gpu;
class Input;
class InputTextureCache;
class IVideoSource;
class PassResources;
class ReadbackFence;
class ReadbackRing;
class RenderTarget;
class RenderTargetPool;
class ShaderLibrary;
class TextRenderer;
struct InputTexture;

// A source drawn into a picture, with the sequence of the frame drawn (0: it had no picture yet).
struct SourceUse {
    IVideoSource* source = nullptr;
    int64_t sequence = 0;
};

// One rendered picture and what the caller needs for frame pacing and latency measurement.
struct RenderedContent {
    // Pooled, or an input's own picture handed over undrawn: only read it, and before endFrame.
    // Null when nothing was drawn.
    RenderTarget* renderTarget = nullptr;
    bool opaque = true;                   // the picture has no transparent parts
    bool animating = false;               // it changes with time even when no input does
    int64_t newestTimestamp = 0;          // the newest frame drawn, MonotonicClock ticks
    int64_t renderTicks = 0;              // when rendering began, or a source was first noted
    std::vector<SourceUse> sources;       // every source at most once
};

class OutputCompositor {
public:
    using NameTable = std::unordered_map<Uuid, std::string>;

    explicit OutputCompositor(Gpu* gpu);
    ~OutputCompositor();
    OutputCompositor(const OutputCompositor&) = delete;
    OutputCompositor& operator=(const OutputCompositor&) = delete;

    // Compiles the shaders and makes the pipeline, the pools and the text renderer; true at once
    // when done before. On failure the reason is logged and given in error.
    bool initialize(std::string& error);

    // Fixes the snapshot and the frame's time for everything drawn until endFrame.
    void beginFrame(std::shared_ptr<const MixerSnapshot> snapshot, int64_t frameTime);

    // Draws the content into a pooled width x height target. `scale` sizes text and lines
    // (height / 1080 when not positive). No target before initialize and beginFrame, for an empty
    // size, or when the pool cannot make one.
    RenderedContent renderContent(const OutputContent& content, int width, int height, double scale);

    // Ends the frame: the pooled targets, the uploaded pictures and the text age.
    void endFrame();

    // Read-back conversions into targets the caller made: R8 of width x height * 3 / 2 for NV12,
    // RGBA8 of width / 2 x height for UYVY (both limited range, BT.709 from 720 lines up, else
    // BT.601), RGBA8 of the source's size for straight alpha.
    void encodeNv12(const RenderTarget& source, RenderTarget& destination);
    void encodeUyvy(const RenderTarget& source, RenderTarget& destination);
    void unpremultiply(const RenderTarget& source, RenderTarget& destination);

    // Copies the target into the texture at (x, y), cut at the texture's edges; with clearFirst
    // and a framebuffer of that texture, the texture is first cleared to opaque black. Nothing
    // when (x, y) lies outside the texture.
    void copyToTexture(const RenderTarget& target, GLuint texture, GLuint framebuffer, int x, int y, bool clearFirst);

    // The display names of the inputs (UTF-8) that the multiviewer labels its tiles with.
    void setInputNames(NameTable names);
    // The sync test's flash level (0..1) for a frame time; called with a lock held, so it must
    // not call back into the compositor.
    void setFlashLevelSource(std::function<float(int64_t)> level);

    // The mean luma (0..1) of the input's newest frame: measured at once for a frame in memory;
    // for a frame only on the graphics card of an input in the show, the render thread measures
    // it every frame while asked at least every probeLifetime seconds, and the answer lags by
    // about two frames (nothing until the first measurement). Any thread.
    std::optional<double> inputBrightness(Input& input);
    bool hasBrightnessProbes() const;
    static constexpr double probeLifetime = 2.0;

private:
    struct Layer {
        LayerSlot slot;
        bool valid = false;
        bool opaque = false; // every pixel of the picture has full alpha
        const InputTexture* picture = nullptr; // what the slot shows, when it may still be in its planes
    };
    struct LightWrap {
        GLuint texture = 0;
        LayerUv mapping;
    };
    // The measurement of one input whose frames are only on the graphics card.
    struct BrightnessProbe {
        double lastRequest = 0; // MonotonicClock seconds of the latest question
        std::optional<double> lastValue;
        std::unique_ptr<ReadbackRing> ring; // two buffers, made at the first measurement
    };

    // Program composition.
    void composeProgram(const LayerTarget& target, double canvasWidth, double canvasHeight,
                        const std::optional<Uuid>& main, bool routed, RenderedContent& result);
    void composeProgramLayers(const LayerTarget& target, double canvasWidth, double canvasHeight,
                              const std::optional<Uuid>& main, bool routed, const PipSlots& pips,
                              RenderedContent& result);
    void drawBackgroundLoop(const LayerTarget& target, double canvasWidth, double canvasHeight, RenderedContent& result);
    // drawnOver: the target already holds what lies under Program; otherwise it is cleared to
    // black first unless opaque sources replace it whole.
    void drawMainSources(const LayerTarget& target, double canvasWidth, double canvasHeight,
                         const std::optional<Uuid>& main, bool routed, bool drawnOver, RenderedContent& result);
    void drawPip(const LayerTarget& target, double canvasWidth, double canvasHeight,
                 const PictureInPictureConfig& pip, RenderedContent& result);
    Layer inputLayer(const Uuid& id, const Rect& region, bool applyKeying, const std::optional<ChromaKeyConfig>& keying,
                     RenderedContent& result, std::optional<FitMode> fitOverride = std::nullopt);
    std::optional<LightWrap> applyLightWrap(const LayerTarget& target, const Rect& box, double radius);
    // The source's picture, noted in the result; with asRgb false a 4:2:0 picture may come in its
    // planes (drawn through readyToDraw or keyed).
    const InputTexture* picture(IVideoSource* source, RenderedContent& result, bool asRgb = true);
    // Whether the layer can be drawn into the target: a picture still in its planes is drawn from
    // them where it is shown one to one and converted to RGB for any other draw.
    bool readyToDraw(const LayerTarget& target, Layer& layer);
    static LayerSlot pictureLayer(const InputTexture& picture, const Rect& place, const Rect& clip);
    void noteSourceUsed(RenderedContent& result, const InputTexture& picture);
    void noteSourceMissing(RenderedContent& result, IVideoSource* source);

    // Single inputs and the downstream key's overlay.
    void drawDskOverlay(const LayerTarget& target, int slot, RenderedContent& result);
    bool timerShownOn(int dskSlot) const;
    // A single input on transparent whose picture is the whole target as it is: the picture
    // itself becomes the result's target, with neither a clear nor a draw. False otherwise.
    bool handOver(Layer& layer, int width, int height, RenderedContent& result);

    // The multiviewer and the sync-test card.
    void drawMultiviewer(const LayerTarget& target, int output, double scale, RenderedContent& result);
    void drawProgramTile(const LayerTarget& target, int output, const Rect& picture, RenderedContent& result);
    void drawSyncTestCard(const LayerTarget& target, double scale, RenderedContent& result);
    void drawTileLabel(const LayerTarget& target, const std::string& text, const Rect& rect, double scale);
    void drawTileBorder(const LayerTarget& target, const Rect& picture, double scale, const LayerColor& color);
    bool drawInputInRect(const LayerTarget& target, const std::optional<Uuid>& id, const Rect& rect,
                         RenderedContent& result);
    void drawTextCentred(const LayerTarget& target, const std::string& text, float size, int kind,
                         float letterSpacing, double centreX, double centreY, float opacity);
    std::shared_ptr<const NameTable> inputNames() const;

    // Drawing helpers.
    void draw(const LayerTarget& target, const LayerSlot& slot, float weight = 1);
    // The target cleared to `background` with the layer (if valid) laid over it.
    void drawOnBackground(const LayerTarget& target, Layer layer, const LayerColor& background);
    void drawStroke(const LayerTarget& target, const LayerSlot& stroke);
    void fill(const LayerTarget& target, const Rect& rect, const LayerColor& color);
    void clear(const LayerTarget& target, const LayerColor& color);
    void encode(PassShader shader, const RenderTarget& source, RenderTarget& destination, bool encodeLuma);

    // The brightness probes of inputs whose frames are only on the graphics card.
    void runBrightnessProbes();
    void measureProbe(IVideoSource* source, BrightnessProbe& probe);

    Gpu* gpu_;
    bool initialised_ = false;
    std::unique_ptr<ShaderLibrary> shaders_;
    std::unique_ptr<PassResources> passes_;
    std::unique_ptr<RenderTargetPool> pool_;
    std::unique_ptr<InputTextureCache> cache_;
    std::unique_ptr<TextRenderer> text_;
    GLuint copyFramebuffer_ = 0; // wraps copyToTexture's destination

    std::shared_ptr<const MixerSnapshot> snapshot_;
    int64_t frameTime_ = 0;
    double now_ = 0;

    mutable std::mutex namesLock_;
    std::shared_ptr<const NameTable> names_;

    std::mutex hookLock_;
    std::function<float(int64_t)> flashLevel_;

    mutable std::mutex probeLock_;
    std::unique_ptr<ReadbackFence> probeFence_;
    // By input rather than by source: a new input may be given a freed one's address.
    std::unordered_map<Uuid, std::unique_ptr<BrightnessProbe>> probes_;
};

} // namespace korvo
