// The input upload: one upload per source and frame, the ring of textures, frames drawn in place,
// the last good picture kept, rotation, keyed variants and ageing by frame count.

#include "inputs/frame_textures.h"
#include "pass_reference.h"
#include "render/input_texture_cache.h"
#include "render/yuv_coefficients.h"
#include "render_fixture.h"
#include "support/three_plane_frames.h"

namespace korvo::test {
namespace {

// A frame in memory that owns its bytes.
std::shared_ptr<VideoFrame> memoryFrame(int width, int height, PixelFormat format, std::vector<uint8_t> bytes,
                                        int stride, int64_t sequence)
{
    auto frame = std::make_shared<VideoFrame>();
    // Moved into a shared vector first, so that the plane pointer taken below refers to storage
    // that outlives this function.
    auto owned = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->sequence = sequence;
    frame->timestamp = sequence * 1000;
    // Only plane 0 is set. A caller whose chroma has its own stride fills plane 1 itself;
    // otherwise the chroma rows are taken to follow the luma.
    frame->planes[0] = {owned->data(), stride};
    // Whoever holds the frame thereby holds the pixels too, so a test may drop its own reference
    // while the cache still reads them.
    frame->owner = owned;
    return frame;
}

// The seed fixes the pixels, so a test can call randomPremultiplied with the same seed to get the
// picture it expects back.
std::shared_ptr<VideoFrame> bgraFrame(int width, int height, int64_t sequence, unsigned seed)
{
    return memoryFrame(width, height, PixelFormat::bgra, randomPremultiplied(width, height, seed), width * 4, sequence);
}

// A frame that lives only on the graphics card, as decoders hand them over.
std::shared_ptr<VideoFrame> cardFrame(Gpu& gpu, int width, int height, unsigned seed)
{
    const auto textures = FrameTextures::create(gpu, width, height, PixelFormat::bgra);
    const auto pixels = randomPremultiplied(width, height, seed);
    const FramePlane planes[2] = {{pixels.data(), width * 4}, {}};
    // Null tells the caller that the card refused the texture or the upload; the tests assert on
    // it before using the frame.
    if (!textures || !textures->upload(planes))
        return nullptr;
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->sequence = 1;
    // The planes stay empty, so the texture is the one place the picture can come from.
    frame->texture = textures;
    return frame;
}

// Adds a cache to the render fixture, renewed for each test so that rings, kept pictures and ages
// never carry over.
class InputTextureCacheTest : public RenderTest {
protected:
    void SetUp() override
    {
        // The base goes first, because the cache is built on the shaders and passes that it
        // prepares.
        RenderTest::SetUp();
        cache = std::make_unique<InputTextureCache>(gpu, *shaders, *passes);
    }
    void TearDown() override
    {
        // Reverse order: the cache goes before the base takes down what the cache was built on.
        cache.reset();
        RenderTest::TearDown();
    }

    // One rendered frame that asks for the source once.
    const InputTexture* frameWith(TestSource& source)
    {
        // Callers read the returned picture after endFrame, so it has to stay valid between
        // frames. It is null when the source has nothing to show.
        cache->beginFrame();
        const InputTexture* picture = cache->get(&source);
        cache->endFrame();
        return picture;
    }

    // Ages the cache without asking for any source. Age is counted in frames, not time, so no
    // waiting is needed.
    void idleFrames(int count)
    {
        for (int i = 0; i < count; ++i) {
            cache->beginFrame();
            cache->endFrame();
        }
    }

    // GL reports a name as a texture only while it exists, which shows whether the cache has
    // deleted it. A deleted name can be given out again, so the answer means less once new
    // textures have been made.
    bool isTexture(GLuint texture) { return glIsTexture(texture) == GL_TRUE; }

    std::unique_ptr<InputTextureCache> cache;
};

TEST_F(InputTextureCacheTest, ASourceIsUploadedOncePerFrameHoweverOftenItIsDrawn)
{
    TestSource source;
    source.frame = bgraFrame(8, 4, 1, 1);
    cache->beginFrame();
    const InputTexture* first = cache->get(&source);
    ASSERT_TRUE(first);
    source.frame = bgraFrame(8, 4, 2, 2); // arrives while the frame is being composed
    const InputTexture* second = cache->get(&source);
    // The second get returns the first picture and does not ask the source again, so all draws
    // within one rendered frame show the same input frame.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->sequence, 1);
    EXPECT_EQ(source.calls, 1);
    cache->endFrame();

    cache->beginFrame();
    // A new beginFrame makes the cache ask again, and now the frame that arrived in between
    // appears.
    EXPECT_EQ(cache->get(&source)->sequence, 2);
    EXPECT_EQ(source.calls, 2);
    cache->endFrame();
    EXPECT_EQ(cache->get(nullptr), nullptr);
}

TEST_F(InputTextureCacheTest, NewFramesGoRoundARingOfThreeTexturesAndRepeatsUploadNothing)
{
    TestSource source;
    std::vector<GLuint> textures;
    // Four frames for three textures: the fourth must land in the texture of the first, which the
    // last check confirms.
    for (int64_t sequence = 1; sequence <= 4; ++sequence) {
        source.frame = bgraFrame(8, 4, sequence, static_cast<unsigned>(sequence));
        const InputTexture* picture = frameWith(source);
        ASSERT_TRUE(picture);
        EXPECT_EQ(readTexture(picture->texture, 8, 4), randomPremultiplied(8, 4, static_cast<unsigned>(sequence)));
        // The sequence number is unchanged, so the cache must not move on to the next texture of
        // the ring. If it did, the comparisons after the loop would fail as well.
        textures.push_back(picture->texture);
        // The same frame again in the next frame: nothing is written.
        EXPECT_EQ(frameWith(source)->texture, textures.back());
    }
    EXPECT_NE(textures[0], textures[1]);
    EXPECT_NE(textures[1], textures[2]);
    EXPECT_NE(textures[0], textures[2]);
    EXPECT_EQ(textures[3], textures[0]);
}

TEST_F(InputTextureCacheTest, KindAndAlphaOfBgraFrames)
{
    struct Case {
        bool hasAlpha, premultiplied;
        LayerSlotKind kind;
    };
    TestSource source;
    int64_t sequence = 0;
    for (const Case c : {Case{false, false, LayerSlotKind::opaque}, Case{true, true, LayerSlotKind::premultiplied},
                         Case{true, false, LayerSlotKind::straight}}) {
        // The number rises with each case; a repeated one would count as the same frame and the
        // changed alpha flags would go unnoticed.
        auto frame = bgraFrame(4, 4, ++sequence, 3);
        frame->hasAlpha = c.hasAlpha;
        frame->premultiplied = c.premultiplied;
        source.frame = frame;
        const InputTexture* picture = frameWith(source);
        ASSERT_TRUE(picture);
        // Without alpha the picture is opaque whatever premultiplied says; with alpha that flag
        // chooses between premultiplied and straight.
        EXPECT_EQ(picture->kind, c.kind) << sequence;
        EXPECT_EQ(picture->hasAlpha, c.hasAlpha) << sequence;
    }
}

TEST_F(InputTextureCacheTest, RotationBecomesClockwiseQuarterTurns)
{
    struct Case {
        int rotation, quarterTurns;
    };
    TestSource source;
    int64_t sequence = 0;
    // Whole turns are removed first: -90 and -450 both equal 270 degrees, or 3 quarter turns, and
    // 450 equals 90, or 1. An angle of 45 degrees counts as no rotation.
    for (const Case c : {Case{0, 0}, Case{-90, 3}, Case{450, 1}, Case{45, 0}, Case{180, 2}, Case{-450, 3}}) {
        auto frame = bgraFrame(8, 4, ++sequence, 4);
        frame->rotation = c.rotation;
        source.frame = frame;
        const InputTexture* picture = frameWith(source);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->quarterTurns, c.quarterTurns) << c.rotation;
        // pixelWidth is the stored width and ignores rotation, while width and height are those of
        // the turned picture and swap for odd quarter turns: 8 x 4 becomes 4 x 8.
        EXPECT_EQ(picture->pixelWidth, 8);
        EXPECT_EQ(picture->width, c.quarterTurns % 2 ? 4 : 8) << c.rotation;
        EXPECT_EQ(picture->height, c.quarterTurns % 2 ? 8 : 4) << c.rotation;
    }
}

TEST_F(InputTextureCacheTest, TheLastGoodPictureStaysUntilTheSourceHasNoFrame)
{
    TestSource source;
    source.frame = bgraFrame(8, 4, 1, 5);
    const GLuint good = frameWith(source)->texture;

    auto broken = memoryFrame(8, 4, PixelFormat::bgra, {}, 0, 2); // no pixels at all
    // Clearing the plane makes its pointer null; data() of an empty vector need not be.
    broken->planes[0] = {};
    source.frame = broken;
    const InputTexture* kept = frameWith(source);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->texture, good);
    // The sequence number stays with the picture that is shown, not with the frame that failed.
    EXPECT_EQ(kept->sequence, 1);

    source.frame.reset();
    // A source without a frame differs from a broken frame: the kept picture is given up at once.
    EXPECT_EQ(frameWith(source), nullptr);
    // Nothing is kept by now, so a frame without width has no earlier picture to fall back on and
    // gives null.
    source.frame = bgraFrame(0, 4, 3, 5);
    EXPECT_EQ(frameWith(source), nullptr);
}

// Frames wider than the graphics card takes fail to upload, one after another, round the whole
// ring: the kept picture's texture (a ring texture for BGRA, the conversion target for NV12)
// stays alive and unchanged, and the next good frame is shown again.
TEST_F(InputTextureCacheTest, FailedUploadsInARowLeaveTheKeptPictureIntact)
{
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    // Past the limit by two rather than one, so that an even limit gives an even width and the
    // NV12 chroma pairs stay whole.
    const int tooWide = maxSide + 2;
    struct Case {
        const char* name;
        PixelFormat format;
        int bytesPerPixel; // of plane 0
    };
    for (const Case& c : {Case{"BGRA", PixelFormat::bgra, 4}, Case{"NV12", PixelFormat::nv12, 1}}) {
        SCOPED_TRACE(c.name);
        TestSource source;
        // NV12 of 8 x 4: luma rows, then two chroma rows of the same stride.
        const auto frame = [&](int width, int64_t sequence, uint8_t value) {
            const int rows = c.format == PixelFormat::nv12 ? 6 : 4;
            return memoryFrame(width, 4, c.format,
                               std::vector<uint8_t>(static_cast<size_t>(width) * c.bytesPerPixel * rows, value),
                               width * c.bytesPerPixel, sequence);
        };
        source.frame = frame(8, 1, 200);
        const InputTexture* good = frameWith(source);
        ASSERT_TRUE(good);
        const GLuint kept = good->texture;
        // Read before the failures, as the pixels to compare with afterwards; an intact texture
        // name alone would not show that the content survived.
        const auto keptPixels = readTexture(kept, 8, 4);

        // Four failures in a row are more than the ring's three textures, so a cache that moved on
        // at each attempt would come round to the kept one.
        for (int64_t sequence = 2; sequence <= 5; ++sequence) {
            // The value 50 differs from the 200 of the good frame, so any write into the kept
            // texture would show.
            source.frame = frame(tooWide, sequence, 50);
            const InputTexture* shown = frameWith(source);
            ASSERT_TRUE(shown) << "upload " << sequence - 1;
            EXPECT_EQ(shown->texture, kept);
            EXPECT_EQ(shown->sequence, 1);
            EXPECT_TRUE(isTexture(kept)) << "after " << sequence - 1 << " failed uploads";
        }
        EXPECT_EQ(readTexture(kept, 8, 4), keptPixels) << "the kept picture was not drawn over";

        source.frame = frame(8, 6, 90);
        const InputTexture* next = frameWith(source);
        ASSERT_TRUE(next);
        // The failures must not leave the source stuck: the next frame of a usable size replaces
        // the kept picture.
        EXPECT_EQ(next->sequence, 6);
    }
}

TEST_F(InputTextureCacheTest, AFrameOnTheGraphicsCardIsDrawnInPlaceAndHeldWhileShown)
{
    auto frame = cardFrame(gpu, 8, 4, 6);
    ASSERT_TRUE(frame);
    // A reference of the test's own to the textures, so that their names can still be compared
    // once the frame itself is gone.
    const auto textures = frame->texture;
    std::weak_ptr<const VideoFrame> watched = frame;

    TestSource source;
    source.frame = frame;
    // Leaves the source and, after the next call, the cache as the frame's holders; the weak
    // pointer then shows when both have let go.
    frame.reset();
    // The picture's texture is the frame's own, so nothing was copied. That is why the cache must
    // hold the frame for as long as it shows it.
    EXPECT_EQ(frameWith(source)->texture, textures->texture(0));
    source.frame = bgraFrame(8, 4, 2, 7); // the source moves on to a frame in memory
    EXPECT_FALSE(watched.expired());      // the cache still shows it until the next frame
    EXPECT_NE(frameWith(source)->texture, textures->texture(0));
    // Showing the new frame releases the old one, which gives its textures back to whoever
    // produced them.
    EXPECT_TRUE(watched.expired());
}

// Frames in memory of every YUV format, converted by the cache as the decode pass must.
struct YuvFrameCase {
    const char* name;
    PixelFormat format;
    int width, height;
    // When true, plane 1 stays null and the cache has to find the chroma behind the last luma row,
    // at the luma stride. A chroma row must then fit in that stride, as the 8 bytes do in 12 for
    // the nv12 case.
    bool chromaFollowsLuma;
};

std::string yuvFrameCaseName(const ::testing::TestParamInfo<YuvFrameCase>& info)
{
    return info.param.name;
}

class YuvUploadTest : public InputTextureCacheTest, public ::testing::WithParamInterface<YuvFrameCase> {};

TEST_P(YuvUploadTest, ConvertsLikeTheDecodePass)
{
    const YuvFrameCase& c = GetParam();
    const bool packed = c.format == PixelFormat::uyvy || c.format == PixelFormat::yuy2;
    // Rounded up, so that an odd last column or row still has chroma: 9 x 5 pixels have 5 x 3
    // chroma samples.
    const int chromaWidth = (c.width + 1) / 2, chromaHeight = (c.height + 1) / 2;
    const int sampleBytes = c.format == PixelFormat::p010 ? 2 : 1;
    // Each row ends in padding of random bytes, and luma and chroma use different amounts. For
    // nv12 at 9 x 5 the strides are 13 and 16, so mixing them up or ignoring them changes the
    // picture.
    const int lumaStride = packed ? chromaWidth * 4 + 8 : c.width * sampleBytes + 4;
    const int chromaStride = chromaWidth * 2 * sampleBytes + 6;
    const int lumaRows = c.height;
    auto bytes = randomBytes(static_cast<size_t>(lumaStride) * lumaRows + static_cast<size_t>(chromaStride) * chromaHeight, 81);
    // P010 keeps its ten bits at the top of little-endian words, so the low six bits of each low
    // byte are cleared. Both strides are even, so an even index is always a low byte.
    if (sampleBytes == 2) {
        for (size_t i = 0; i < bytes.size(); i += 2)
            bytes[i] &= 0xC0;
    }
    // An I420 frame is the NV12 picture with its chroma split into two planes: it must draw the same.
    const bool threePlane = c.format == PixelFormat::i420;
    auto frame = memoryFrame(c.width, c.height, threePlane ? PixelFormat::nv12 : c.format, bytes, lumaStride, 1);
    frame->matrix = ColorMatrix::bt601;
    // memoryFrame received a copy of the bytes, so the chroma pointer is taken from the frame's
    // copy. The local vector stays for the reference calculation.
    const uint8_t* chroma = frame->planes[0].data + static_cast<size_t>(lumaStride) * lumaRows;
    if (!packed && !c.chromaFollowsLuma)
        frame->planes[1] = {chroma, chromaStride}; // else plane 1 stays null: the chroma rows follow

    TestSource source;
    source.frame = threePlane ? i420CopyOf(*frame) : frame;
    const InputTexture* picture = frameWith(source);
    ASSERT_TRUE(picture);
    // The converted picture is opaque, yet its kind is premultiplied; hasAlpha is what says that
    // there is no transparency.
    EXPECT_EQ(picture->kind, LayerSlotKind::premultiplied);
    EXPECT_FALSE(picture->hasAlpha);
    const auto actual = readTexture(picture->texture, c.width, c.height);

    // The same planes, tightly packed, through the reference.
    const auto tight = [&](const uint8_t* from, int stride, int rowBytes, int rows) {
        std::vector<uint8_t> out;
        for (int row = 0; row < rows; ++row)
            out.insert(out.end(), from + row * stride, from + row * stride + rowBytes);
        return out;
    };
    PassCB constants{};
    // Matrix, range and depth must match the frame above: BT.601, limited range, and ten bits for
    // the two-byte samples.
    setYuvDecode(constants, ColorMatrix::bt601, false, sampleBytes == 2 ? 10 : 8);
    constants.layout = c.format == PixelFormat::yuy2 ? 1 : 0;
    std::vector<Rgba> expected;
    if (packed) {
        // A packed row is read as texels of four bytes that each cover two pixels, so a width of 9
        // needs 5 texels and the reference must ignore the tenth pixel.
        constants.srcSize[2] = static_cast<float>(chromaWidth);
        expected = referencePacked422(
            constants, planeFromSamples(tight(bytes.data(), lumaStride, chromaWidth * 4, c.height), chromaWidth, c.height, 4, 8),
            c.width, c.height);
    } else {
        // Follows the choice made for plane 1: chroma placed behind the luma was read at the luma
        // stride, so the reference has to step the same way.
        const int chromaRowStride = c.chromaFollowsLuma ? lumaStride : chromaStride;
        constants.srcSize[2] = static_cast<float>(chromaWidth);
        constants.srcSize[3] = static_cast<float>(chromaHeight);
        expected = referencePlanar420(
            constants,
            planeFromSamples(tight(bytes.data(), lumaStride, c.width * sampleBytes, c.height), c.width, c.height, 1,
                             sampleBytes * 8),
            planeFromSamples(tight(chroma, chromaRowStride, chromaWidth * 2 * sampleBytes, chromaHeight), chromaWidth,
                             chromaHeight, 2, sampleBytes * 8));
    }
    // One code of difference is allowed for rounding between the shader's arithmetic and the
    // reference's.
    EXPECT_EQ(firstDifference(actual, toBytes(expected, true), 1, 4, c.width), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, YuvUploadTest,
                         ::testing::Values(YuvFrameCase{"uyvy_odd_width", PixelFormat::uyvy, 9, 3, false},
                                           YuvFrameCase{"yuy2", PixelFormat::yuy2, 8, 4, false},
                                           YuvFrameCase{"nv12_odd_size_two_planes", PixelFormat::nv12, 9, 5, false},
                                           YuvFrameCase{"nv12_chroma_after_luma", PixelFormat::nv12, 8, 6, true},
                                           YuvFrameCase{"i420_odd_size", PixelFormat::i420, 9, 5, false},
                                           YuvFrameCase{"p010_two_planes", PixelFormat::p010, 7, 4, false},
                                           YuvFrameCase{"p010_chroma_after_luma", PixelFormat::p010, 6, 4, true}),
                         yuvFrameCaseName);

// An 8 x 6 NV12 frame (BT.709, limited range): its left half green, its right half grey.
std::shared_ptr<VideoFrame> greenAndGreyNv12(int64_t sequence)
{
    // 48 bytes of luma, then three chroma rows of four Cb and Cr pairs, 24 bytes.
    std::vector<uint8_t> bytes(8 * 6 + 8 * 3);
    // In limited range 126 decodes to (126 - 16) * 255 / 219, about 128, the grey expected below.
    // Pure green has a BT.709 luma of 16 + 219 * 0.7152, about 173.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            bytes[static_cast<size_t>(y * 8 + x)] = x < 4 ? 173 : 126;
    for (int y = 0; y < 3; ++y)
        for (int pair = 0; pair < 4; ++pair) {
            // Each pair covers two columns and two rows, so pairs 0 and 1 colour the same left
            // half as x < 4 does in the luma.
            uint8_t* cbcr = bytes.data() + 48 + y * 8 + pair * 2;
            cbcr[0] = pair < 2 ? 42 : 128;
            cbcr[1] = pair < 2 ? 26 : 128;
        }
    return memoryFrame(8, 6, PixelFormat::nv12, std::move(bytes), 8, sequence);
}

TEST_F(InputTextureCacheTest, FourTwoZeroPicturesWaitInTheirPlanesUntilAskedForAsRgb)
{
    TestSource source;
    source.frame = greenAndGreyNv12(1);
    cache->beginFrame();
    // Unlike get, getPlanes uploads without converting, so a caller that can draw from the planes
    // avoids the extra pass.
    const InputTexture* planes = cache->getPlanes(&source);
    ASSERT_TRUE(planes);
    EXPECT_EQ(planes->texture, 0u) << "not converted before a draw needs it";
    EXPECT_NE(planes->planes.luma, 0u);
    EXPECT_NE(planes->planes.chroma, 0u);
    EXPECT_EQ(planes->planes.chromaWidth, 4);
    EXPECT_EQ(planes->planes.chromaHeight, 3);
    // The conversion is stored in the cache's own picture, so the pointer handed out earlier now
    // has a texture too, and the get below finds it done.
    const InputTexture* converted = cache->rgb(*planes);
    ASSERT_EQ(converted, planes) << "the same picture, now with its RGB";
    ASSERT_NE(converted->texture, 0u);
    EXPECT_EQ(cache->get(&source), converted);
    const GLuint texture = converted->texture;
    const auto pixels = readTexture(texture, 8, 6);
    // Index 1 is the green channel of the first pixel; 7 * 4 + 1 is the same channel of the last
    // pixel in the row.
    EXPECT_NEAR(pixels[1], 255, 2) << "green";
    EXPECT_NEAR(pixels[7 * 4 + 1], 128, 2) << "grey";
    cache->endFrame();

    // An unchanged frame keeps its RGB picture; a new one waits in its planes again.
    cache->beginFrame();
    // Asking for the planes does not discard a conversion already made for the same sequence
    // number.
    EXPECT_EQ(cache->getPlanes(&source)->texture, texture);
    cache->endFrame();
    source.frame = greenAndGreyNv12(2);
    cache->beginFrame();
    EXPECT_EQ(cache->getPlanes(&source)->texture, 0u);

    // Keyed from its planes, the picture is what keying its RGB picture gives.
    TestSource twin;
    // A second source with the same frame has its own entry in the cache. Calling get on the first
    // would convert its picture and spoil the comparison between the two routes.
    twin.frame = source.frame;
    const ChromaKeyParams key{0, 1, 0, 0.3, 0.1, 0.5};
    const InputTexture* fromPlanes = cache->chromaKeyed(*cache->getPlanes(&source), key);
    const InputTexture* fromRgb = cache->chromaKeyed(*cache->get(&twin), key);
    ASSERT_TRUE(fromPlanes && fromRgb);
    EXPECT_EQ(fromPlanes->planes.luma, 0u) << "a keyed picture is drawn as RGB";
    const auto keyed = readTexture(fromPlanes->texture, 8, 6);
    // Both routes must agree within one code, so a caller may key whichever form of the picture it
    // has.
    EXPECT_EQ(firstDifference(keyed, readTexture(fromRgb->texture, 8, 6), 1, 4, 8), "");
    EXPECT_EQ(keyed[3], 0) << "green keyed out";
    EXPECT_EQ(keyed[7 * 4 + 3], 255) << "grey kept";
    cache->endFrame();
}

TEST_F(InputTextureCacheTest, ASourceNotAskedForIsFreedAfterSixHundredFrames)
{
    TestSource source;
    auto frame = cardFrame(gpu, 4, 4, 8);
    ASSERT_TRUE(frame);
    std::weak_ptr<const VideoFrame> watched = frame;
    // Moved, so that the test keeps no reference that would hold the frame alive.
    source.frame = std::move(frame);
    ASSERT_TRUE(frameWith(source));
    // With the source's reference gone too, only the cache holds the frame, and the weak pointer
    // expires when the entry is freed.
    source.frame.reset();

    // Exactly the limit is still allowed; one more frame frees the entry. Changing the comparison
    // by one in either direction breaks one of the two checks.
    idleFrames(InputTextureCache::maxIdleFrames);
    EXPECT_FALSE(watched.expired());
    idleFrames(1);
    EXPECT_TRUE(watched.expired());
}

TEST_F(InputTextureCacheTest, KeyedVariantsPerParametersAndTheirAgeing)
{
    // Left half pure green, right half grey.
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 8 * 4; ++i) {
        // The index runs along rows of 8, so the remainder is the column: 0 to 3 green, 4 to 7
        // grey.
        if (i % 8 < 4)
            pixels.insert(pixels.end(), {0, 255, 0, 255});
        else
            pixels.insert(pixels.end(), {128, 128, 128, 255});
    }
    TestSource source;
    source.frame = memoryFrame(8, 4, PixelFormat::bgra, pixels, 32, 1);
    cache->beginFrame();
    const InputTexture* picture = cache->get(&source);
    ASSERT_TRUE(picture);
    const ChromaKeyParams tight{0, 1, 0, 0.2, 0.05, 0.5};
    ChromaKeyParams loose = tight;
    loose.tolerance = 0.95; // wider than grey's distance from green: everything goes
    const InputTexture* keyedTight = cache->chromaKeyed(*picture, tight);
    // Keying the same picture with other parameters must add a variant, not replace the first,
    // since both may be drawn in one frame.
    const InputTexture* keyedLoose = cache->chromaKeyed(*picture, loose);
    ASSERT_TRUE(keyedTight && keyedLoose);
    EXPECT_NE(keyedTight->texture, keyedLoose->texture);
    // Equal parameters find the existing variant, so a repeated draw costs no further pass.
    EXPECT_EQ(cache->chromaKeyed(*picture, tight), keyedTight);
    EXPECT_EQ(keyedTight->kind, LayerSlotKind::premultiplied);
    EXPECT_TRUE(keyedTight->hasAlpha);
    EXPECT_EQ(keyedTight->sequence, 1);
    const auto tightPixels = readTexture(keyedTight->texture, 8, 4);
    const auto loosePixels = readTexture(keyedLoose->texture, 8, 4);
    // Index 3 is the alpha of the first pixel and 7 * 4 + 3 that of the last in the row, one from
    // each half.
    EXPECT_EQ(tightPixels[3], 0);      // green keyed out
    EXPECT_EQ(tightPixels[7 * 4 + 3], 255); // grey kept
    EXPECT_EQ(loosePixels[7 * 4 + 3], 0);
    cache->endFrame();

    // Only the tight key stays in use: the loose one, used in none of the next 600 frames, goes
    // at the end of the 600th.
    const GLuint looseTexture = keyedLoose->texture;
    // The check stands before each frame, so the last one, at i = 599, still finds the texture
    // after 599 unused frames. Only the name was saved, because the variant that keyedLoose points
    // to does not outlive the loop.
    for (int i = 0; i < InputTextureCache::maxIdleFrames; ++i) {
        EXPECT_TRUE(isTexture(looseTexture)) << i;
        cache->beginFrame();
        picture = cache->get(&source);
        // Asking for the tight key in each frame resets its age and must return the texture
        // already made.
        EXPECT_EQ(cache->chromaKeyed(*picture, tight)->texture, keyedTight->texture);
        cache->endFrame();
    }
    EXPECT_FALSE(isTexture(looseTexture));
    EXPECT_TRUE(isTexture(keyedTight->texture));

    cache->beginFrame();
    TestSource unknown;
    InputTexture stray = *cache->get(&source);
    // Variants belong to the cache's entry for the picture's source. The copy still names a valid
    // texture, but its source was never asked for, so there is no entry to attach a variant to and
    // the result is null.
    stray.source = &unknown;
    EXPECT_EQ(cache->chromaKeyed(stray, tight), nullptr);
    cache->endFrame();
}

} // namespace
} // namespace korvo::test
