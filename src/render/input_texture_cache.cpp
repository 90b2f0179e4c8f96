/*
 * Keeps a record per video source with the picture last made from it. Between beginFrame and
 * endFrame the first lookup of a source fetches its newest frame, uploads it or takes the textures
 * it brings, and fills the record's answer; later lookups in that frame return the same answer.
 * Callers can take a 4:2:0 picture in its planes and then ask rgb or chromaKeyed for what a draw
 * needs; both find the record again through the picture's source pointer. An upload that fails
 * leaves the previous answer in place. endFrame ages records and keyed variants and frees those
 * left unused.
 */
#include "render/input_texture_cache.h"

#include "inputs/frame_textures.h"
#include "render/pass_resources.h"
#include "render/shader_library.h"
#include "render/yuv_coefficients.h"

#include <algorithm>
#include <iterator>

namespace korvo {
namespace {

// Must equal the length of Record::ring, which is indexed modulo this number.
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

// I420's chroma planes are drawn as NV12's one plane, interleaved on upload, so that every pass
// that decodes 4:2:0 reads one layout.
PixelFormat textureFormatOf(PixelFormat format)
{
    return format == PixelFormat::i420 ? PixelFormat::nv12 : format;
}

// Compares with the format the textures are made in, not the frame's own: an I420 frame fits NV12
// textures. Comparing the raw formats would acquire new textures for each I420 frame.
bool fits(const FrameTextures& textures, const VideoFrame& frame)
{
    return textures.width() == frame.width && textures.height() == frame.height &&
           textures.format() == textureFormatOf(frame.format);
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
    const InputTexture* picture = getPlanes(source);
    return picture ? rgb(*picture) : nullptr;
}

// Writes the texture into the record's own answer, so everyone holding that pointer sees the
// converted picture and the next call returns at the first test.
const InputTexture* InputTextureCache::rgb(const InputTexture& picture)
{
    if (picture.texture)
        return &picture;
    const auto found = records_.find(picture.source);
    // Compared by address, because the waiting conversion belongs to the record's answer alone; a
    // copy of a picture still in its planes gets null.
    if (found == records_.end() || &found->second->answer != &picture)
        return nullptr;
    Record& record = *found->second;
    // A failed conversion stays pending, so a later call tries again.
    return record.waiting.pending && runConversion(record, record.waiting) ? &record.answer : nullptr;
}

const InputTexture* InputTextureCache::getPlanes(IVideoSource* source)
{
    if (!source)
        return nullptr;
    auto& slot = records_[source];
    if (!slot)
        slot = std::make_unique<Record>(gpu_);
    Record& record = *slot;
    record.idleFrames = 0;
    // Answers without asking the source again, so that draws within one rendered frame show the
    // same picture even when a newer frame arrives meanwhile. A failed first attempt is not
    // repeated until the next beginFrame.
    if (record.lookedUpThisFrame)
        return record.valid ? &record.answer : nullptr;
    record.lookedUpThisFrame = true;

    const std::shared_ptr<const VideoFrame> frame = source->latestFrame();
    // A source that stops delivering loses its picture at once, unlike one whose upload fails.
    // Clearing valid also makes the next frame upload even if its sequence number equals the last
    // one.
    if (!frame || frame->width < 1 || frame->height < 1) {
        record.valid = false;
        record.heldFrame.reset();
        return nullptr;
    }
    // Both numbers must match; a repeated sequence number with another timestamp counts as a new
    // picture.
    if (record.valid && record.lastSequence == frame->sequence && record.answer.timestamp == frame->timestamp)
        return &record.answer;

    const bool uploaded = frame->texture ? uploadGpuFrame(record, *frame) : uploadCpuFrame(record, *frame);
    // lastSequence is still the old one here, so the same frame is tried again in the next
    // rendered frame.
    if (!uploaded)
        return record.valid ? &record.answer : nullptr;

    // A frame drawn from its own texture stays alive, and its texture with it, while it is shown;
    // until the new picture is ready the previous one keeps whatever it holds.
    record.heldFrame = frame->texture ? frame : nullptr;
    record.valid = true;
    record.lastSequence = frame->sequence;
    InputTexture& answer = record.answer;
    // The double remainder brings negative angles into 0..359: -90 becomes 270 and so 3 turns, 450
    // becomes 90 and so 1.
    answer.quarterTurns = (frame->rotation % 360 + 360) % 360 / 90;
    // A stored 1920 x 1080 picture with one turn is displayed as 1080 x 1920; pixelWidth and
    // pixelHeight keep the stored size.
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
    // A copy of the slot, put back only after everything below has succeeded; on failure the ring
    // keeps its entry and its index.
    RingSlot written = record.ring[next];
    if (!written.textures || !fits(*written.textures, frame)) {
        // A changed size or format empties the pool: the ring's older textures are deleted as
        // their slots come round.
        written = {};
        if (!record.pool.acquire(frame.width, frame.height, textureFormatOf(frame.format), written.textures,
                                 written.token))
            return false;
    }
    // The upload comes first because useTextures converts packed 4:2:2 at once and reads these
    // textures while doing so.
    if (!upload(*written.textures, frame) ||
        !useTextures(record, frame, *written.textures, frame.width, frame.height))
        return false;
    record.ring[next] = std::move(written);
    record.ringIndex = next;
    return true;
}

bool InputTextureCache::upload(FrameTextures& textures, const VideoFrame& frame)
{
    if (frame.format != PixelFormat::i420)
        return textures.upload(frame.planes);
    if (!frame.planes[1].data || !frame.planes[2].data)
        return false;
    // Sizes the buffer from the texture's chroma plane: 960 x 540 texels of 2 bytes need a stride
    // of 1920 and 1,036,800 bytes. One buffer serves all sources and keeps its capacity between
    // frames.
    const FrameTextures::PlaneShape chroma = textures.planeShape(1);
    const int stride = chroma.width * chroma.bytesPerTexel;
    interleavedChroma_.resize(static_cast<size_t>(stride) * static_cast<size_t>(chroma.height));
    interleaveI420Chroma(frame, chroma.height, interleavedChroma_.data(), stride);
    const FramePlane planes[2] = {frame.planes[0], {interleavedChroma_.data(), stride}};
    return textures.upload(planes);
}

bool InputTextureCache::uploadGpuFrame(Record& record, const VideoFrame& frame)
{
    // Neither the ring nor the pool is used, as the frame brings its own textures. The smaller of
    // the two sizes is taken, so the picture never claims more pixels than the texture has.
    const FrameTextures& textures = *frame.texture;
    return useTextures(record, frame, textures, std::min(frame.width, textures.width()),
                       std::min(frame.height, textures.height()));
}

bool InputTextureCache::useTextures(Record& record, const VideoFrame& frame, const FrameTextures& textures, int width,
                                    int height)
{
    if (textures.format() == PixelFormat::bgra) {
        // Drops a conversion left over from an earlier 4:2:0 picture; it names that picture's
        // planes, not these textures.
        record.waiting.pending = false;
        record.answer.texture = textures.texture(0);
        record.answer.planes = {};
        record.answer.kind = kindOf(frame);
        record.answer.hasAlpha = frame.hasAlpha;
    } else if (!prepareConversion(record, frame, textures, width, height)) {
        return false;
    }
    record.answer.pixelWidth = width;
    record.answer.pixelHeight = height;
    return true;
}

bool InputTextureCache::prepareConversion(Record& record, const VideoFrame& frame, const FrameTextures& textures,
                                          int width, int height)
{
    const bool semiPlanar = isSemiPlanar(textures.format());
    // Built in a local and stored in the record only once nothing can fail any more, so an error
    // leaves the earlier answer and its waiting conversion as they were.
    Conversion conversion;
    setYuvDecode(conversion.constants, frame.matrix, frame.fullRange, textures.format() == PixelFormat::p010 ? 10 : 8);
    // srcSize holds the picture's size, then the shape of the plane that carries chroma: the
    // second plane for 4:2:0, the only one for packed 4:2:2.
    const FrameTextures::PlaneShape chroma = textures.planeShape(semiPlanar ? 1 : 0);
    conversion.constants.srcSize[0] = static_cast<float>(width);
    conversion.constants.srcSize[1] = static_cast<float>(height);
    conversion.constants.srcSize[2] = static_cast<float>(chroma.width);
    conversion.constants.srcSize[3] = static_cast<float>(chroma.height);
    conversion.constants.layout = textures.format() == PixelFormat::yuy2 ? 1 : 0;
    conversion.shader = semiPlanar ? PassShader::planar420 : PassShader::packed422;
    conversion.planeA = textures.texture(0);
    conversion.planeB = semiPlanar ? textures.texture(1) : 0;
    conversion.width = width;
    conversion.height = height;
    conversion.pending = true;
    // Packed 4:2:2 is converted at once; a failure leaves the last good picture as it was.
    if (!semiPlanar && !runConversion(record, conversion))
        return false;

    // For packed 4:2:2 runConversion has already cleared pending, so this stores a finished
    // conversion that rgb will not run again.
    record.waiting = conversion;
    InputTexture& answer = record.answer;
    answer.kind = LayerSlotKind::premultiplied;
    answer.hasAlpha = false;
    answer.planes = {};
    if (!semiPlanar)
        return true;
    // Zero marks the picture as not converted, which rgb and chromaKeyed test. Without the reset
    // rgb would hand out the previous frame's texture.
    answer.texture = 0;
    answer.planes.luma = conversion.planeA;
    answer.planes.chroma = conversion.planeB;
    std::copy(std::begin(conversion.constants.yuvCoef), std::end(conversion.constants.yuvCoef), answer.planes.coef);
    std::copy(std::begin(conversion.constants.yuvRange), std::end(conversion.constants.yuvRange), answer.planes.range);
    answer.planes.chromaWidth = chroma.width;
    answer.planes.chromaHeight = chroma.height;
    answer.planes.codeScale = conversion.constants.codeScale;
    return true;
}

bool InputTextureCache::runConversion(Record& record, Conversion& conversion)
{
    // The target is reused while the size stays the same, each conversion drawing over the one
    // before.
    if (record.conversion->width() != conversion.width || record.conversion->height() != conversion.height) {
        // A new size is made beside the old target, which may hold the picture still shown.
        auto resized = std::make_unique<RenderTarget>(gpu_);
        if (!createRenderTarget(conversion.width, conversion.height, GL_RGBA8, *resized))
            return false;
        record.conversion = std::move(resized);
    }
    RenderTarget& target = *record.conversion;
    passes_.runPass(shaders_, target.framebuffer(), conversion.width, conversion.height, conversion.shader,
                    conversion.planeA, conversion.planeB, conversion.constants);
    conversion.pending = false;
    // Set on each run, since a resized target brings another texture.
    record.answer.texture = target.texture();
    return true;
}

const InputTexture* InputTextureCache::chromaKeyed(const InputTexture& picture, const ChromaKeyParams& key)
{
    const auto found = records_.find(picture.source);
    if (found == records_.end())
        return nullptr;
    auto& variants = found->second->variants;
    auto variant = std::find_if(variants.begin(), variants.end(), [&](const auto& v) { return v->key == key; });
    // Variants sit behind unique_ptr, so pointers to their answers stay valid when the vector
    // grows. Each distinct set of parameters gets its own target; a key whose values keep changing
    // adds a variant for each set.
    if (variant == variants.end())
        variant = variants.insert(variants.end(), std::make_unique<Variant>(gpu_, key));
    Variant& keyed = **variant;
    keyed.idleFrames = 0;
    const bool sameSize = keyed.target.width() == picture.pixelWidth && keyed.target.height() == picture.pixelHeight;
    // The parameters already match, so the stored result holds as long as the size, sequence
    // number and timestamp do too.
    if (sameSize && keyed.keyedSequence == picture.sequence && keyed.answer.timestamp == picture.timestamp)
        return &keyed.answer;
    if (!sameSize && !createRenderTarget(picture.pixelWidth, picture.pixelHeight, GL_RGBA8, keyed.target))
        return nullptr;

    // A picture still in its planes is decoded by the keying pass as it reads it.
    const bool fromPlanes = !picture.texture;
    if (fromPlanes && !picture.planes.luma)
        return nullptr;
    PassCB constants{};
    // The decode values prepareConversion put into the picture, handed to the keying pass so that
    // it needs no RGB texture first.
    if (fromPlanes) {
        std::copy(std::begin(picture.planes.coef), std::end(picture.planes.coef), constants.yuvCoef);
        std::copy(std::begin(picture.planes.range), std::end(picture.planes.range), constants.yuvRange);
        constants.codeScale = picture.planes.codeScale;
        constants.srcSize[2] = static_cast<float>(picture.planes.chromaWidth);
        constants.srcSize[3] = static_cast<float>(picture.planes.chromaHeight);
    }
    constants.keyColor[0] = static_cast<float>(key.red);
    constants.keyColor[1] = static_cast<float>(key.green);
    constants.keyColor[2] = static_cast<float>(key.blue);
    constants.keyColor[3] = static_cast<float>(key.tolerance);
    constants.keyParams[0] = static_cast<float>(key.edgeSoftness);
    constants.keyParams[1] = static_cast<float>(key.spillSuppression);
    // Passes on how the source's alpha is stored: 1 for opaque, 2 for straight, 0 for
    // premultiplied.
    constants.keyParams[2] = picture.kind == LayerSlotKind::opaque ? 1.0f
                             : picture.kind == LayerSlotKind::straight ? 2.0f
                                                                      : 0.0f;
    constants.srcSize[0] = static_cast<float>(picture.pixelWidth);
    constants.srcSize[1] = static_cast<float>(picture.pixelHeight);
    passes_.runPass(shaders_, keyed.target.framebuffer(), picture.pixelWidth, picture.pixelHeight,
                    fromPlanes ? PassShader::chromaKeyPlanes : PassShader::chromaKey,
                    fromPlanes ? picture.planes.luma : picture.texture, fromPlanes ? picture.planes.chroma : 0,
                    constants);

    keyed.keyedSequence = picture.sequence;
    // Copies size, turns, source and timestamp first; the lines after it replace what keying
    // changed and would be lost if they came earlier. With its texture set and planes cleared, the
    // result passes through rgb unchanged.
    keyed.answer = picture;
    keyed.answer.texture = keyed.target.texture();
    keyed.answer.planes = {};
    keyed.answer.kind = LayerSlotKind::premultiplied;
    keyed.answer.hasAlpha = true;
    return &keyed.answer;
}

// Must run before the first lookup of each rendered frame; otherwise records looked up earlier go
// on returning their old picture.
void InputTextureCache::beginFrame()
{
    for (auto& entry : records_)
        entry.second->lookedUpThisFrame = false;
}

void InputTextureCache::endFrame()
{
    for (auto& entry : records_) {
        Record& record = *entry.second;
        // Only a frame without a lookup counts, so a record goes at the end of the 601st such
        // frame in a row.
        if (!record.lookedUpThisFrame)
            ++record.idleFrames;
        // Variants age even in a frame that used them: chromaKeyed sets the count to 0 and this
        // makes it 1, so a variant goes after 600 further frames without use.
        for (auto& variant : record.variants)
            ++variant->idleFrames;
        std::erase_if(record.variants, [](const auto& variant) { return variant->idleFrames > maxIdleFrames; });
    }
    // Freeing a record also releases its ring textures, conversion target, held frame and
    // remaining variants, so pointers from earlier lookups must not be used after this.
    std::erase_if(records_, [](const auto& entry) { return entry.second->idleFrames > maxIdleFrames; });
}

} // namespace korvo
