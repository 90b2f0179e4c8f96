#include "render/input_texture_cache.h"

#include "inputs/frame_textures.h"
#include "render/pass_resources.h"
#include "render/shader_library.h"
#include "render/yuv_coefficients.h"

#include <algorithm>

namespace korvo {
namespace {

constexpr size_t ringSize = 3;

// Without alpha a BGRA picture is opaque; with it, premultiplied or straight as the frame says.
LayerSlotKind kindOf(const VideoFrame& frame)
{
    if (!frame.hasAlpha)
        return LayerSlotKind::opaque;
    return frame.premultiplied ? LayerSlotKind::premultiplied : LayerSlotKind::straight;
}

bool isSemiPlanar(PixelFormat format)
{
    return format == PixelFormat::nv12 || format == PixelFormat::p010;
}

bool fits(const FrameTextures& textures, const VideoFrame& frame)
{
    return textures.width() == frame.width && textures.height() == frame.height && textures.format() == frame.format;
}

} // namespace

InputTextureCache::Record::Record(Gpu& gpu)
    : pool(&gpu, ringSize)
    , conversion(std::make_unique<RenderTarget>(gpu))
{
}

InputTextureCache::InputTextureCache(Gpu& gpu, const ShaderLibrary& shaders, PassResources& passes)
    : gpu_(gpu)
    , shaders_(shaders)
    , passes_(passes)
    , records_(8)
{
    records_.max_load_factor(1.0f);
}

InputTextureCache::~InputTextureCache() = default;

const InputTexture* InputTextureCache::get(IVideoSource* source)
{
    if (!source)
        return nullptr;
    auto& slot = records_[source];
    if (!slot)
        slot = std::make_unique<Record>(gpu_);
    Record& record = *slot;
    record.idleFrames = 0;
    if (record.lookedUpThisFrame)
        return record.valid ? &record.answer : nullptr;
    record.lookedUpThisFrame = true;

    const std::shared_ptr<const VideoFrame> frame = source->latestFrame();
    if (!frame || frame->width < 1 || frame->height < 1) {
        record.valid = false;
        record.heldFrame.reset();
        return nullptr;
    }
    if (record.valid && record.lastSequence == frame->sequence && record.answer.timestamp == frame->timestamp)
        return &record.answer;

    const bool uploaded = frame->texture ? uploadGpuFrame(record, *frame) : uploadCpuFrame(record, *frame);
    if (!uploaded)
        return record.valid ? &record.answer : nullptr;

    // A frame drawn from its own texture stays alive, and its texture with it, while it is shown;
    // until the new picture is ready the previous one keeps whatever it holds.
    record.heldFrame = frame->texture ? frame : nullptr;
    record.valid = true;
    record.lastSequence = frame->sequence;
    InputTexture& answer = record.answer;
    answer.quarterTurns = (frame->rotation % 360 + 360) % 360 / 90;
    const bool turned = answer.quarterTurns % 2 == 1;
    answer.width = turned ? answer.pixelHeight : answer.pixelWidth;
    answer.height = turned ? answer.pixelWidth : answer.pixelHeight;
    answer.source = source;
    answer.sequence = frame->sequence;
    answer.timestamp = frame->timestamp;
    return &answer;
}

bool InputTextureCache::uploadCpuFrame(Record& record, const VideoFrame& frame)
{
    if (!frame.planes[0].data || frame.planes[0].stride <= 0)
        return false;
    // The ring moves on only when an upload succeeds, so the slot written next never holds the
    // picture still shown, and a failed upload leaves that picture's texture alone.
    const size_t next = (record.ringIndex + 1) % ringSize;
    RingSlot written = record.ring[next];
    if (!written.textures || !fits(*written.textures, frame)) {
        // A changed size or format empties the pool: the ring's older textures are deleted as
        // their slots come round.
        written = {};
        if (!record.pool.acquire(frame.width, frame.height, frame.format, written.textures, written.token))
            return false;
    }
    if (!written.textures->upload(frame.planes) ||
        !useTextures(record, frame, *written.textures, frame.width, frame.height))
        return false;
    record.ring[next] = std::move(written);
    record.ringIndex = next;
    return true;
}

bool InputTextureCache::uploadGpuFrame(Record& record, const VideoFrame& frame)
{
    const FrameTextures& textures = *frame.texture;
    return useTextures(record, frame, textures, std::min(frame.width, textures.width()),
                       std::min(frame.height, textures.height()));
}

bool InputTextureCache::useTextures(Record& record, const VideoFrame& frame, const FrameTextures& textures, int width,
                                    int height)
{
    if (textures.format() == PixelFormat::bgra) {
        record.answer.texture = textures.texture(0);
        record.answer.kind = kindOf(frame);
        record.answer.hasAlpha = frame.hasAlpha;
    } else if (!convertToRgb(record, frame, textures, width, height)) {
        return false;
    }
    record.answer.pixelWidth = width;
    record.answer.pixelHeight = height;
    return true;
}

bool InputTextureCache::convertToRgb(Record& record, const VideoFrame& frame, const FrameTextures& textures, int width,
                                     int height)
{
    if (record.conversion->width() != width || record.conversion->height() != height) {
        // A new size is made beside the old target, which may hold the picture still shown.
        auto resized = std::make_unique<RenderTarget>(gpu_);
        if (!createRenderTarget(width, height, GL_RGBA8, *resized))
            return false;
        record.conversion = std::move(resized);
    }
    RenderTarget& target = *record.conversion;
    const bool semiPlanar = isSemiPlanar(textures.format());
    PassCB constants{};
    setYuvDecode(constants, frame.matrix, frame.fullRange, textures.format() == PixelFormat::p010 ? 10 : 8);
    const FrameTextures::PlaneShape chroma = textures.planeShape(semiPlanar ? 1 : 0);
    constants.srcSize[0] = static_cast<float>(width);
    constants.srcSize[1] = static_cast<float>(height);
    constants.srcSize[2] = static_cast<float>(chroma.width);
    constants.srcSize[3] = static_cast<float>(chroma.height);
    constants.layout = textures.format() == PixelFormat::yuy2 ? 1 : 0;
    passes_.runPass(shaders_, target.framebuffer(), width, height,
                    semiPlanar ? PassShader::planar420 : PassShader::packed422, textures.texture(0),
                    semiPlanar ? textures.texture(1) : 0, constants);
    record.answer.texture = target.texture();
    record.answer.kind = LayerSlotKind::premultiplied;
    record.answer.hasAlpha = false;
    return true;
}

const InputTexture* InputTextureCache::chromaKeyed(const InputTexture& picture, const ChromaKeyParams& key)
{
    const auto found = records_.find(picture.source);
    if (found == records_.end())
        return nullptr;
    auto& variants = found->second->variants;
    auto variant = std::find_if(variants.begin(), variants.end(), [&](const auto& v) { return v->key == key; });
    if (variant == variants.end())
        variant = variants.insert(variants.end(), std::make_unique<Variant>(gpu_, key));
    Variant& keyed = **variant;
    keyed.idleFrames = 0;
    const bool sameSize = keyed.target.width() == picture.pixelWidth && keyed.target.height() == picture.pixelHeight;
    if (sameSize && keyed.keyedSequence == picture.sequence && keyed.answer.timestamp == picture.timestamp)
        return &keyed.answer;
    if (!sameSize && !createRenderTarget(picture.pixelWidth, picture.pixelHeight, GL_RGBA8, keyed.target))
        return nullptr;

    PassCB constants{};
    constants.keyColor[0] = static_cast<float>(key.red);
    constants.keyColor[1] = static_cast<float>(key.green);
    constants.keyColor[2] = static_cast<float>(key.blue);
    constants.keyColor[3] = static_cast<float>(key.tolerance);
    constants.keyParams[0] = static_cast<float>(key.edgeSoftness);
    constants.keyParams[1] = static_cast<float>(key.spillSuppression);
    constants.keyParams[2] = picture.kind == LayerSlotKind::opaque ? 1.0f
                             : picture.kind == LayerSlotKind::straight ? 2.0f
                                                                      : 0.0f;
    constants.srcSize[0] = static_cast<float>(picture.pixelWidth);
    constants.srcSize[1] = static_cast<float>(picture.pixelHeight);
    passes_.runPass(shaders_, keyed.target.framebuffer(), picture.pixelWidth, picture.pixelHeight,
                    PassShader::chromaKey, picture.texture, 0, constants);

    keyed.keyedSequence = picture.sequence;
    keyed.answer = picture;
    keyed.answer.texture = keyed.target.texture();
    keyed.answer.kind = LayerSlotKind::premultiplied;
    keyed.answer.hasAlpha = true;
    return &keyed.answer;
}

void InputTextureCache::beginFrame()
{
    for (auto& entry : records_)
        entry.second->lookedUpThisFrame = false;
}

void InputTextureCache::endFrame()
{
    for (auto& entry : records_) {
        Record& record = *entry.second;
        if (!record.lookedUpThisFrame)
            ++record.idleFrames;
        for (auto& variant : record.variants)
            ++variant->idleFrames;
        std::erase_if(record.variants, [](const auto& variant) { return variant->idleFrames > maxIdleFrames; });
    }
    std::erase_if(records_, [](const auto& entry) { return entry.second->idleFrames > maxIdleFrames; });
}

} // namespace korvo
