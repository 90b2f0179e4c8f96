/*
 * Checks how still pictures, colour cards, frame textures and the texture pool hold their pixels
 * in memory and on the graphics card. Most tests make a picture or bytes from a fixed seed, upload
 * them with FrameTextures or StillImageInput, read them back with frameToBgra or download, and
 * compare byte for byte. The pool tests follow the pair that acquire hands out, a texture and a
 * token, and watch where the texture goes once both are dropped. Tests that call GL themselves
 * hold gpu.contextLock while they do so.
 */
#include "core/gpu.h"
#include "inputs/frame_textures.h"
#include "inputs/io/frame_to_bgra.h"
#include "inputs/io/texture_pool.h"
#include "inputs/still_image_input.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

namespace korvo {
namespace {

class GpuInputsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a Gpu that
    // did not initialize.
    void SetUp() override { ASSERT_TRUE(gpu.initialize()) << gpu.error(); }

    // Asks GL whether the name still stands for a texture, which is how the tests tell a deleted
    // texture from one that is merely pooled or held.
    bool isTexture(GLuint name)
    {
        std::lock_guard lock(gpu.contextLock);
        return glIsTexture(name) == GL_TRUE;
    }

    // Belongs to the fixture, so it is destroyed after the locals of the test body: inputs,
    // textures and pools made in a test are gone before their Gpu.
    Gpu gpu;
};

// A picture of odd size (rows that are no multiple of any alignment) with premultiplied noise.
io::BgraImage noisePicture(int width, int height, bool withAlpha)
{
    // The fixed seed makes two calls with the same arguments return the same bytes. Tests rely on
    // it when they call again for the expected pixels instead of keeping a copy.
    std::mt19937 random(1234);
    io::BgraImage image;
    image.width = width;
    image.height = height;
    image.hasAlpha = withAlpha;
    for (int i = 0; i < width * height; ++i) {
        const auto alpha = static_cast<uint8_t>(withAlpha ? random() % 256 : 255);
        // Colour never exceeds alpha, as premultiplied pixels require: alpha 100 draws from 0 to
        // 100 through the remainder by 101, and alpha 0 gives zeros.
        for (int c = 0; c < 3; ++c)
            image.pixels.push_back(static_cast<uint8_t>(alpha == 0 ? 0 : random() % (alpha + 1)));
        // Alpha goes last, so a pixel is four bytes and rows follow each other without padding;
        // callers pass width * 4 as the stride.
        image.pixels.push_back(alpha);
    }
    return image;
}

// A card costs what its colour needs: a few pixels of it in memory, whatever size it states,
// and nothing on the graphics card until it is drawn (a show of thousands of cards loads
// without a call to the GPU).
TEST_F(GpuInputsTest, ColourCardHoldsAFewPixelsOfItsColourInMemoryOnly)
{
    const auto card = makeColorCard("Red", 0xFF0000);
    ASSERT_TRUE(card);
    const auto frame = card->latestFrame();
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->texture);
    EXPECT_EQ(frame->sequence, 1);
    EXPECT_FALSE(frame->hasAlpha);
    EXPECT_TRUE(frame->premultiplied);
    // Stride times height counts row padding too. The limit is 576 bytes, the size of a 16 x 9
    // picture at four bytes a pixel.
    EXPECT_LE(static_cast<size_t>(frame->planes[0].stride) * static_cast<size_t>(frame->height), 16u * 9u * 4u);
    // Cross-multiplied to stay in integers: 16 x 9 gives 144 on both sides. A 32 x 18 frame would
    // pass here too, but its 2304 bytes break the limit above.
    EXPECT_EQ(frame->width * 9, frame->height * 16) << "the card's shape";
    int width = 0, height = 0;
    // The stated size is separate from the frame's own: the card reports full HD while the frame
    // holds a few pixels.
    card->videoSize(width, height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);

    io::BgraImage out;
    ASSERT_TRUE(io::frameToBgra(&gpu, *frame, out, true));
    ASSERT_EQ(out.width, frame->width);
    ASSERT_EQ(out.height, frame->height);
    EXPECT_FALSE(out.hasAlpha);
    // Steps pixel by pixel through B, G, R, A, so the red of 0xFF0000 has to turn up at offset 2
    // with offsets 0 and 1 at zero.
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        ASSERT_EQ(out.pixels[i], 0) << i;
        ASSERT_EQ(out.pixels[i + 1], 0) << i;
        ASSERT_EQ(out.pixels[i + 2], 255) << i;
        ASSERT_EQ(out.pixels[i + 3], 255) << i;
    }
}

TEST_F(GpuInputsTest, ColourCardIsAStillWithItsColourInTheDescriptor)
{
    const auto card = makeColorCard("Blue card", 0x123456);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->kind(), InputKind::stillImage);
    EXPECT_FALSE(card->hasAudio());
    EXPECT_TRUE(card->isAvailable());
    EXPECT_EQ(card->audioChannel(), nullptr);
    EXPECT_EQ(card->mediaTransport(), nullptr);
    int width = 0, height = 0;
    card->videoSize(width, height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    // Nothing here holds on to the frame, so the reads below count on the card keeping these
    // pixels alive.
    const uint8_t* pixel = card->latestFrame()->planes[0].data;
    // The colour is 0xRRGGBB and memory is B, G, R, A: 0x123456 is stored as 56 34 12 FF.
    EXPECT_EQ(pixel[0], 0x56);
    EXPECT_EQ(pixel[1], 0x34);
    EXPECT_EQ(pixel[2], 0x12);
    EXPECT_EQ(pixel[3], 0xFF);

    const SourceDescriptor descriptor = card->descriptor();
    EXPECT_EQ(descriptor.kind, InputKind::stillImage);
    EXPECT_EQ(descriptor.name, "Blue card");
    // The descriptor carries the colour itself. The card has no file, hence the empty path and the
    // unsaved flag checked next.
    EXPECT_EQ(descriptor.colorCard, 0x123456);
    EXPECT_TRUE(descriptor.unsavedImage);
    EXPECT_TRUE(descriptor.mediaAbsolutePath.empty());
}

TEST_F(GpuInputsTest, StillKeepsMemoryPixelsAndTextureInStep)
{
    const io::BgraImage picture = noisePicture(37, 23, true);
    const auto still = StillImageInput::create(&gpu, "Logo", picture, std::filesystem::path("/shows/logo.png"),
                                               std::nullopt);
    ASSERT_TRUE(still);
    const auto frame = still->latestFrame();
    ASSERT_TRUE(frame->texture);
    EXPECT_TRUE(frame->hasAlpha);
    EXPECT_EQ(frame->planes[0].stride, 37 * 4);
    // The stride was just found to be 37 * 4 = 148 bytes, without padding, so the plane can be
    // compared as one run of bytes.
    EXPECT_EQ(std::vector<uint8_t>(frame->planes[0].data, frame->planes[0].data + picture.pixels.size()),
              picture.pixels);

    io::BgraImage fromTexture;
    ASSERT_TRUE(io::frameToBgra(&gpu, *frame, fromTexture, false));
    EXPECT_EQ(fromTexture.pixels, picture.pixels);
    EXPECT_TRUE(fromTexture.hasAlpha);

    const SourceDescriptor descriptor = still->descriptor();
    // A picture created with a path counts as saved and carries that path; the snapshot in the
    // next test has none and counts as unsaved.
    EXPECT_EQ(descriptor.mediaAbsolutePath, "/shows/logo.png");
    EXPECT_FALSE(descriptor.unsavedImage);
    EXPECT_FALSE(descriptor.colorCard);
}

TEST_F(GpuInputsTest, StillFrameAndTextureOutliveTheInput)
{
    auto still = StillImageInput::create(&gpu, "Snapshot", noisePicture(8, 8, false), std::nullopt, std::nullopt);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->descriptor().unsavedImage);
    const auto frame = still->latestFrame();
    // Drops the input while the frame is still held. The frame must share ownership of both its
    // pixels and its texture, or the reads below would touch freed memory or a deleted name.
    still.reset();
    EXPECT_TRUE(isTexture(frame->texture->texture(0)));
    io::BgraImage out;
    EXPECT_TRUE(io::frameToBgra(&gpu, *frame, out, false));
    EXPECT_EQ(out.pixels, noisePicture(8, 8, false).pixels);
}

TEST_F(GpuInputsTest, AStillTooWideForATextureShowsFromMemory)
{
    // Wider than any texture the graphics card takes (a snapshot of a very wide source).
    test::StderrCapture logged;
    // One row keeps the picture small, 160000 bytes, while its width alone makes texture creation
    // fail. The input must still be created, with a frame that has pixels but no texture.
    const auto still = StillImageInput::create(&gpu, "Banner", noisePicture(40000, 1, false), std::nullopt, std::nullopt);
    ASSERT_TRUE(still);
    const auto frame = still->latestFrame();
    EXPECT_FALSE(frame->texture);
    EXPECT_TRUE(frame->planes[0].data);
    EXPECT_EQ(logged.count("[still] Texture creation failed for 'Banner' (40000x1)"), 1);
}

// A plain TEST without the fixture: no Gpu is initialized, so this one needs no graphics card.
TEST(StillImageInput, WithoutAGpuTheFrameLivesInMemoryOnly)
{
    test::StderrCapture logged;
    const auto still = StillImageInput::create(nullptr, "Memory", noisePicture(4, 4, false), std::nullopt, std::nullopt);
    ASSERT_TRUE(still);
    const auto frame = still->latestFrame();
    EXPECT_FALSE(frame->texture);
    EXPECT_TRUE(frame->planes[0].data);
    // An empty picture gives no input at all. It comes before the log check, so this refusal has
    // to be silent as well.
    EXPECT_FALSE(StillImageInput::create(nullptr, "Empty", io::BgraImage{}, std::nullopt, std::nullopt));
    EXPECT_EQ(logged.text(), ""); // no texture was asked for, so none failed
}

// The same picture in memory and as a texture-only frame.
struct FormatCase {
    PixelFormat format;
    int width, height;
};

std::vector<uint8_t> randomBytes(size_t count)
{
    // Each call restarts the same sequence, so a longer buffer begins with the bytes of a shorter
    // one.
    std::mt19937 random(99);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

TEST_F(GpuInputsTest, TextureFramesReadBackLikeTheirMemoryFrames)
{
    // Odd sizes make the formats that share chroma between neighbouring pixels round up: 13 pixels
    // need seven pairs, the last one half used.
    const FormatCase cases[] = {
        {PixelFormat::bgra, 13, 7}, {PixelFormat::uyvy, 13, 7}, {PixelFormat::yuy2, 14, 6},
        {PixelFormat::nv12, 13, 7}, {PixelFormat::p010, 16, 8},
    };
    for (const auto& c : cases) {
        const auto textures = FrameTextures::create(gpu, c.width, c.height, c.format);
        ASSERT_TRUE(textures) << int(c.format);
        // Owns the bytes that the planes of the memory frame point into, so it has to live until
        // the upload and the conversion in memory are done.
        std::vector<uint8_t> planeBytes[2];
        VideoFrame memory;
        memory.width = c.width;
        memory.height = c.height;
        memory.format = c.format;
        memory.matrix = ColorMatrix::bt601;
        memory.hasAlpha = true;
        for (int plane = 0; plane < textures->planeCount(); ++plane) {
            const auto shape = textures->planeShape(plane);
            // Rows padded by one texel: uploads honour the stride.
            const int stride = (shape.width + 1) * shape.bytesPerTexel;
            planeBytes[plane] = randomBytes(static_cast<size_t>(stride) * shape.height);
            memory.planes[plane] = {planeBytes[plane].data(), stride};
        }
        ASSERT_TRUE(textures->upload(memory.planes)) << int(c.format);

        // The copy takes over size, format, matrix and alpha flag, so the two frames differ only
        // in where their pixels live. Clearing the planes leaves the texture as the one source.
        VideoFrame onGpu = memory;
        onGpu.planes[0] = {};
        onGpu.planes[1] = {};
        onGpu.texture = textures;
        io::BgraImage expected;
        io::BgraImage actual;
        // The conversion in memory serves as the reference. The read back from the texture must
        // match it to the byte, with no tolerance for rounding.
        ASSERT_TRUE(io::cpuFrameToBgra(memory, expected)) << int(c.format);
        ASSERT_TRUE(io::frameToBgra(&gpu, onGpu, actual, false)) << int(c.format);
        EXPECT_EQ(actual.width, c.width);
        EXPECT_EQ(actual.pixels, expected.pixels) << int(c.format);
    }
}

TEST_F(GpuInputsTest, ATextureNarrowerThanItsFrameIsReadAtTheTextureSize)
{
    const auto textures = FrameTextures::create(gpu, 8, 4, PixelFormat::bgra);
    ASSERT_TRUE(textures);
    const io::BgraImage picture = noisePicture(8, 4, false);
    const FramePlane planes[2] = {{picture.pixels.data(), 32}, {}};
    ASSERT_TRUE(textures->upload(planes));
    VideoFrame frame;
    // The frame states ten columns but its texture has eight. Reading must follow the texture,
    // since two columns of a ten-pixel row would have no texels behind them.
    frame.width = 10;
    frame.height = 4;
    frame.texture = textures;
    io::BgraImage out;
    ASSERT_TRUE(io::frameToBgra(&gpu, frame, out, false));
    EXPECT_EQ(out.width, 8);
    EXPECT_EQ(out.pixels, picture.pixels);

    EXPECT_FALSE(io::frameToBgra(nullptr, frame, out, false)); // a texture needs the Gpu
}

TEST_F(GpuInputsTest, CopiesIgnoreThePixelStoreOthersLeftBehind)
{
    const io::BgraImage picture = noisePicture(8, 4, false);
    const auto textures = FrameTextures::create(gpu, 8, 4, PixelFormat::bgra);
    ASSERT_TRUE(textures);
    GLuint buffers[2] = {0, 0};
    {
        // Another user of the shared context left pixel buffers bound and rows padded.
        std::lock_guard lock(gpu.contextLock);
        glGenBuffers(2, buffers);
        // While a buffer is bound here, GL takes the pointer given to a texture upload as an
        // offset into that buffer, so an upload has to unbind it before passing a memory address.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, 1 << 16, nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
        glBufferData(GL_PIXEL_PACK_BUFFER, 1 << 16, nullptr, GL_STREAM_READ);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
        // Left in force, this would write rows 64 * 4 = 256 bytes apart where the picture has 32,
        // and the three skipped rows below would start 768 bytes into a 128-byte result.
        glPixelStorei(GL_PACK_ROW_LENGTH, 64);
        glPixelStorei(GL_PACK_SKIP_ROWS, 3);
    }
    const FramePlane planes[2] = {{picture.pixels.data(), 32}, {}};
    ASSERT_TRUE(textures->upload(planes));
    VideoFrame frame;
    frame.width = 8;
    frame.height = 4;
    frame.texture = textures;
    io::BgraImage out;
    ASSERT_TRUE(io::frameToBgra(&gpu, frame, out, false));
    EXPECT_EQ(out.pixels, picture.pixels);
    // Taken last, so it is released first at the end of the test, before the frame and the texture
    // handle go out of scope.
    std::lock_guard lock(gpu.contextLock);
    glDeleteBuffers(2, buffers);
}

// How a plane in memory lands in its texture: rows of min(stride, row bytes), the rest zero.
struct PlaneUploadCase {
    const char* name;
    PixelFormat format;
    int width, height;
    int lumaStride;
    int chromaStride; // 0: no plane 1, the chroma rows follow the luma rows
};

std::vector<uint8_t> expectedTexels(const uint8_t* source, int stride, int rowBytes, int rows)
{
    // Starts at zero because a stride shorter than the row leaves its tail unwritten: with stride
    // 10 and 12 bytes a row, ten bytes are copied and two stay zero.
    std::vector<uint8_t> texels(static_cast<size_t>(rowBytes) * rows, 0);
    for (int row = 0; row < rows; ++row)
        std::copy_n(source + static_cast<size_t>(row) * stride, std::min(stride, rowBytes),
                    texels.begin() + static_cast<std::ptrdiff_t>(row) * rowBytes);
    return texels;
}

TEST_F(GpuInputsTest, UploadCopiesEachRowUpToItsStride)
{
    // Five uyvy pixels need three pairs, 12 bytes, against a stride of 10. Five nv12 pixels need
    // three chroma texels, 6 bytes, against 5. A chroma stride of 5 is no whole number of two-byte
    // texels, so it cannot be stated as a GL row length. The p010 chroma starts after two luma
    // rows of 14 bytes, at offset 28.
    const PlaneUploadCase cases[] = {
        {"uyvy of odd width, stride short of the last pixel pair", PixelFormat::uyvy, 5, 3, 10, 0},
        {"nv12 chroma after the luma", PixelFormat::nv12, 4, 4, 4, 0},
        {"nv12 of odd width with tight strides", PixelFormat::nv12, 5, 3, 5, 5},
        {"nv12 chroma with a ragged stride", PixelFormat::nv12, 4, 4, 4, 5},
        {"p010 chroma after padded luma rows", PixelFormat::p010, 6, 2, 14, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto textures = FrameTextures::create(gpu, c.width, c.height, c.format);
        ASSERT_TRUE(textures);
        // Separate chroma starts at 2048, far beyond the few luma rows of these cases, so texels
        // taken from the wrong plane show up as a mismatch.
        const std::vector<uint8_t> bytes = randomBytes(4096);
        FramePlane planes[2] = {{bytes.data(), c.lumaStride}, {}};
        if (c.chromaStride)
            planes[1] = {bytes.data() + 2048, c.chromaStride};
        ASSERT_TRUE(textures->upload(planes));
        for (int plane = 0; plane < textures->planeCount(); ++plane) {
            const auto shape = textures->planeShape(plane);
            const int rowBytes = shape.width * shape.bytesPerTexel;
            // chromaPlaneOf gives the place and stride of the chroma rows both for a separate
            // plane and for rows that follow the luma, so one comparison serves both layouts.
            const uint8_t* source = plane == 0 ? bytes.data() : chromaPlaneOf(planes, c.height).data;
            const int stride = plane == 0 ? c.lumaStride : chromaPlaneOf(planes, c.height).stride;
            std::vector<uint8_t> actual(static_cast<size_t>(rowBytes) * shape.height);
            ASSERT_TRUE(textures->download(plane, actual.data()));
            EXPECT_EQ(actual, expectedTexels(source, stride, rowBytes, shape.height)) << "plane " << plane;
        }
    }
}

TEST_F(GpuInputsTest, UploadRefusesAMissingLumaPlaneOrNoStride)
{
    const auto textures = FrameTextures::create(gpu, 4, 4, PixelFormat::nv12);
    ASSERT_TRUE(textures);
    std::vector<uint8_t> bytes(64);
    // The chroma plane is usable here, so the refusal can only come from the missing luma.
    const FramePlane noLuma[2] = {{}, {bytes.data(), 4}};
    EXPECT_FALSE(textures->upload(noLuma));
    const FramePlane noStride[2] = {{bytes.data(), 0}, {bytes.data() + 16, 4}};
    EXPECT_FALSE(textures->upload(noStride));
    // A chroma plane that is given must have a stride. That differs from leaving the plane out,
    // which the upload test above shows to be accepted.
    const FramePlane noChromaStride[2] = {{bytes.data(), 4}, {bytes.data() + 16, 0}};
    EXPECT_FALSE(textures->upload(noChromaStride));
    EXPECT_FALSE(FrameTextures::create(gpu, 0, 4, PixelFormat::bgra));
}

TEST_F(GpuInputsTest, TexturePoolHandsReturnedTexturesOutAgain)
{
    io::TexturePool pool(&gpu, 4);
    std::shared_ptr<FrameTextures> texture;
    std::shared_ptr<const void> token;
    // Gives two handles: the texture to work with and a token. The texture is not back in the pool
    // while the token is held, so both are dropped before the pool is counted.
    ASSERT_TRUE(pool.acquire(1920, 1080, PixelFormat::nv12, texture, token));
    ASSERT_EQ(texture->planeCount(), 2);
    EXPECT_EQ(texture->planeShape(1).width, 960);
    const FrameTextures* first = texture.get();
    texture.reset();
    token.reset();
    EXPECT_EQ(pool.pooledTextures(), 1u);

    ASSERT_TRUE(pool.acquire(1920, 1080, PixelFormat::nv12, texture, token));
    // Comparing addresses proves reuse because the pool kept the object alive in between; the
    // count of one just before shows that.
    EXPECT_EQ(texture.get(), first);
    EXPECT_EQ(pool.pooledTextures(), 0u);
    const GLuint oldLuma = texture->texture(0);
    texture.reset();
    token.reset();
    EXPECT_EQ(pool.pooledTextures(), 1u);

    // Another size empties the pool: the pooled textures are deleted.
    ASSERT_TRUE(pool.acquire(1280, 720, PixelFormat::nv12, texture, token));
    EXPECT_EQ(pool.pooledTextures(), 0u);
    EXPECT_EQ(texture->width(), 1280);
    EXPECT_FALSE(isTexture(oldLuma));
}

TEST_F(GpuInputsTest, TexturePoolKeepsAtMostMaxPooled)
{
    io::TexturePool pool(&gpu, 2);
    std::vector<std::shared_ptr<const void>> tokens(3);
    std::vector<GLuint> names;
    for (auto& token : tokens) {
        // This handle ends with each round, so from then on the token alone keeps the texture out.
        // With three tokens held at once, the pool has to create three textures.
        std::shared_ptr<FrameTextures> texture;
        ASSERT_TRUE(pool.acquire(64, 64, PixelFormat::bgra, texture, token));
        names.push_back(texture->texture(0));
    }
    // Returns the three textures to a pool for two. The check of names[2] counts on the tokens
    // being let go from first to last.
    tokens.clear();
    EXPECT_EQ(pool.pooledTextures(), 2u);
    EXPECT_FALSE(isTexture(names[2])); // the third came back to a full pool
}

TEST_F(GpuInputsTest, TexturePoolServesManyThreadsTogether)
{
    // Producers fill pooled textures while consumers on other threads drop the frames, as a
    // decoder and the render thread do: every texture comes back or is deleted, none is lost.
    io::TexturePool pool(&gpu, 4);
    std::vector<std::thread> threads;
    // Workers count failures here because a fatal assertion inside the lambda would leave only the
    // lambda. The count is atomic since three threads raise it.
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        // The thread number is captured by value, since the loop changes it while the threads run;
        // the pool and the counter are shared by reference.
        threads.emplace_back([&, t] {
            const io::BgraImage picture = noisePicture(16, 8, false);
            const FramePlane planes[2] = {{picture.pixels.data(), 64}, {}};
            for (int i = 0; i < 40; ++i) {
                std::shared_ptr<FrameTextures> texture;
                std::shared_ptr<const void> token;
                // One thread keeps switching size, which empties the pool under the others.
                const int width = t == 0 && i % 2 ? 8 : 16;
                // The picture is 16 pixels wide, so only textures of that width are filled; the
                // narrow ones are there to change the pool's size.
                if (!pool.acquire(width, 8, PixelFormat::bgra, texture, token) ||
                    (width == 16 && !texture->upload(planes)))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(pool.pooledTextures(), 4u);
}

TEST_F(GpuInputsTest, ATextureReleasedAfterItsPoolIsDeleted)
{
    // Declared outside the block so that both handles outlive the pool.
    std::shared_ptr<FrameTextures> texture;
    std::shared_ptr<const void> token;
    {
        io::TexturePool pool(&gpu, 4);
        ASSERT_TRUE(pool.acquire(32, 32, PixelFormat::bgra, texture, token));
    }
    const GLuint name = texture->texture(0);
    texture.reset();
    EXPECT_TRUE(isTexture(name)); // the token still holds it
    token.reset();
    EXPECT_FALSE(isTexture(name));
}

TEST_F(GpuInputsTest, FramesFromThePoolOutliveThePool)
{
    std::shared_ptr<const VideoFrame> held;
    {
        io::TexturePool pool(&gpu, 4);
        auto frame = std::make_shared<VideoFrame>();
        frame->width = 16;
        frame->height = 16;
        std::shared_ptr<FrameTextures> texture;
        std::shared_ptr<const void> token;
        ASSERT_TRUE(pool.acquire(16, 16, PixelFormat::bgra, texture, token));
        const io::BgraImage picture = noisePicture(16, 16, false);
        const FramePlane planes[2] = {{picture.pixels.data(), 64}, {}};
        ASSERT_TRUE(texture->upload(planes));
        frame->texture = texture;
        // The token travels with the frame, so whoever holds the frame keeps the texture from
        // being reused or deleted, even once the pool and the local handles are gone.
        frame->owner = token;
        held = frame;
    }
    io::BgraImage out;
    ASSERT_TRUE(io::frameToBgra(&gpu, *held, out, false));
    EXPECT_EQ(out.pixels, noisePicture(16, 16, false).pixels);
}

} // namespace
} // namespace korvo
