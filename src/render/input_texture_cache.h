#pragma once
// Turns the newest frame of every video source into a texture the layer pass can draw, at most
// once per rendered frame however many outputs, taps and panes draw the source, and keeps
// chroma-keyed versions of those pictures. Frames in memory are uploaded into a ring of three
// frame textures per source (so a texture the GPU may still read is not written), frames on the
// graphics card are drawn in place, and YUV pictures are converted to RGB in a per-source target.
// A 4:2:0 picture is converted only when a draw needs it as RGB: the keying pass and one-to-one
// layer draws decode its two planes where they read them. An I420 picture's two chroma planes
// are interleaved on upload into NV12's one, so those passes read a single 4:2:0 layout.
// Records and keyed variants not asked for during maxIdleFrames frames are freed.
//
// Owned by the compositor and used on the render thread only, with the Gpu's lock held; it
// keeps no lock of its own. latestFrame() of a source is called under that lock, which sources
// allow (they only copy a pointer under their own lock).

#include "inputs/io/texture_pool.h"
#include "inputs/video_source.h"
#include "render/layer_slot.h"
#include "render/pass_constants.h"
#include "render/render_target.h"
#include "render/shader_library.h"

#include <epoxy/gl.h>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace korvo {

class Gpu;
class PassResources;

// A source's picture as the compositor draws it. Pointers to it stay valid until endFrame.
struct InputTexture {
    GLuint texture = 0; // RGB; 0 for a picture handed out in its planes and not converted yet
    YuvPlanes planes;   // a 4:2:0 picture's planes (luma 0 for other formats)
    LayerSlotKind kind = LayerSlotKind::premultiplied; // premultiplied, opaque or straight
    int quarterTurns = 0;                              // clockwise, 0..3
    double width = 0;                                  // displayed size: swapped for odd turns
    double height = 0;
    int pixelWidth = 0; // the texture as stored, not turned
    int pixelHeight = 0;
    IVideoSource* source = nullptr;
    int64_t sequence = 0;
    int64_t timestamp = 0;
    bool hasAlpha = false;
};

// What the keying pass needs of a chroma key: colour 0..1, tolerance and edge softness as
// chroma distances, spill suppression 0..1.
struct ChromaKeyParams {
    double red = 0;
    double green = 1;
    double blue = 0;
    double tolerance = 0.28;
    double edgeSoftness = 0.12;
    double spillSuppression = 0.5;
    friend bool operator==(const ChromaKeyParams&, const ChromaKeyParams&) = default;
};

class InputTextureCache {
public:
    static constexpr int maxIdleFrames = 600;

    InputTextureCache(Gpu& gpu, const ShaderLibrary& shaders, PassResources& passes);
    ~InputTextureCache();
    InputTextureCache(const InputTextureCache&) = delete;
    InputTextureCache& operator=(const InputTextureCache&) = delete;

    // The source's newest picture as RGB; null without a source, without a frame or when nothing
    // could be uploaded yet. A failed upload keeps the last good picture.
    const InputTexture* get(IVideoSource* source);

    // The same, but a 4:2:0 picture comes in its planes, without an RGB texture unless a draw has
    // asked for one already (rgb()).
    const InputTexture* getPlanes(IVideoSource* source);

    // The picture given by getPlanes as RGB, converted at most once per source frame; null when
    // the conversion target cannot be made.
    const InputTexture* rgb(const InputTexture& picture);

    // The picture keyed with these parameters, computed once per source frame and parameters (a
    // picture in its planes is decoded by the keying pass itself); null when the picture's source
    // has no record or the keyed target cannot be made.
    const InputTexture* chromaKeyed(const InputTexture& picture, const ChromaKeyParams& key);

    void beginFrame();
    void endFrame();

private:
    struct RingSlot {
        std::shared_ptr<FrameTextures> textures;
        std::shared_ptr<const void> token;
    };

    struct Variant {
        explicit Variant(Gpu& gpu, const ChromaKeyParams& params) : key(params), target(gpu) {}
        ChromaKeyParams key;
        int64_t keyedSequence = 0;
        RenderTarget target;
        InputTexture answer;
        int idleFrames = 0;
    };

    // The YUV-to-RGB pass a picture waits for until something draws it as RGB.
    struct Conversion {
        bool pending = false;
        PassShader shader = PassShader::planar420;
        GLuint planeA = 0;
        GLuint planeB = 0;
        int width = 0;
        int height = 0;
        PassCB constants{};
    };

    struct Record {
        explicit Record(Gpu& gpu);
        int64_t lastSequence = 0;
        bool valid = false;
        InputTexture answer;
        Conversion waiting;
        io::TexturePool pool;
        std::array<RingSlot, 3> ring;
        size_t ringIndex = 0;
        std::unique_ptr<RenderTarget> conversion;
        std::shared_ptr<const VideoFrame> heldFrame;
        std::vector<std::unique_ptr<Variant>> variants;
        int idleFrames = 0;
        bool lookedUpThisFrame = false;
    };

    bool uploadCpuFrame(Record& record, const VideoFrame& frame);
    bool upload(FrameTextures& textures, const VideoFrame& frame);
    bool uploadGpuFrame(Record& record, const VideoFrame& frame);
    // Draws the textures of a frame as a picture: BGRA as it is, YUV through the conversion.
    bool useTextures(Record& record, const VideoFrame& frame, const FrameTextures& textures, int width, int height);
    // Readies the conversion of a YUV picture: run at once for packed 4:2:2, left waiting for a
    // 4:2:0 picture, which is handed out in its planes.
    bool prepareConversion(Record& record, const VideoFrame& frame, const FrameTextures& textures, int width,
                           int height);
    // Runs the conversion into the record's target, which the answer then shows.
    bool runConversion(Record& record, Conversion& conversion);

    Gpu& gpu_;
    const ShaderLibrary& shaders_;
    PassResources& passes_;
    std::unordered_map<IVideoSource*, std::unique_ptr<Record>> records_;
    std::vector<uint8_t> interleavedChroma_; // an I420 picture's chroma on its way to a texture
};

} // namespace korvo
