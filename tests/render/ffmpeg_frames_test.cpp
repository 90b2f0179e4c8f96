// Frames made by the ffmpeg command (its testsrc2 picture) in every pixel format, uploaded,
// drawn and read back, against ffmpeg's own conversion of the same frame to BGRA (zscale with
// bilinear chroma sited left, as the decode passes site it), within two codes.

#include "inputs/frame_textures.h"
#include "render/input_texture_cache.h"
#include "render/readback_ring.h"
#include "render_fixture.h"
#include "support/ffmpeg_command.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace korvo::test {
namespace {

// Runs ffmpeg twice per case, once to write a raw frame and once to turn that same file into BGRA,
// so that both sides of the comparison start from identical bytes. The raw bytes become a
// VideoFrame, either as plane pointers into a local vector or as textures. That frame passes
// through the input cache, one layer draw and the readback ring before it is compared. The cache's
// beginFrame and endFrame enclose the get, the draw and the readback.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// One row of the table at the end. pixelFormat goes to the ffmpeg command and format to the
// VideoFrame, so the two must describe the same byte layout, as yuyv422 and PixelFormat::yuy2 do.
struct FfmpegCase {
    // Used as the gtest parameter name, so it must be unique and hold nothing but letters, digits
    // and underscores.
    const char* name;
    const char* pixelFormat; // ffmpeg's name
    PixelFormat format;
    ColorMatrix matrix;
    bool fullRange;
    bool onCard; // the frame arrives as textures instead of memory
};

std::string ffmpegCaseName(const ::testing::TestParamInfo<FfmpegCase>& info)
{
    return info.param.name;
}

// Names as the scale filter takes them; a matrix that is neither bt601 nor bt2020 becomes bt709.
const char* ffmpegMatrix(ColorMatrix matrix)
{
    return matrix == ColorMatrix::bt601 ? "bt601" : matrix == ColorMatrix::bt2020 ? "bt2020" : "bt709";
}

// zscale spells the same matrices differently, so a matrix added here has to be added to
// ffmpegMatrix too, or the two runs disagree.
const char* zscaleMatrix(ColorMatrix matrix)
{
    return matrix == ColorMatrix::bt601 ? "470bg" : matrix == ColorMatrix::bt2020 ? "2020_ncl" : "709";
}

class FfmpegFramesTest : public RenderTest, public ::testing::WithParamInterface<FfmpegCase> {
protected:
    // Both sides are even, so the 4:2:0 sizes divide exactly: 57600 bytes of luma, then 160 * 90 =
    // 14400 bytes for each chroma plane of i420.
    static constexpr int width = 320;
    static constexpr int height = 180;

    // The frame as ffmpeg writes it and ffmpeg's BGRA conversion of that very frame.
    void makeFrames(const FfmpegCase& c, std::vector<uint8_t>& frame, std::vector<uint8_t>& reference)
    {
        const std::string size = fmt::format("{}x{}", width, height);
        const auto raw = dir / "frame.raw";
        const auto bgra = dir / "reference.bgra";
        const std::string scale = fmt::format("scale=out_color_matrix={}:out_range={}", ffmpegMatrix(c.matrix),
                                              c.fullRange ? "pc" : "tv");
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "1", "-vf",
                               scale, "-pix_fmt", c.pixelFormat, "-f", "rawvideo", raw.string()}));
        // Dithering is off because its noise would count as a difference from the drawn picture.
        const std::string back = fmt::format(
            "zscale=matrixin={}:rangein={}:chromalin=left:filter=bilinear:dither=none,format=gbrp",
            zscaleMatrix(c.matrix), c.fullRange ? "full" : "limited");
        // A raw file has no header, so its pixel format and size are given again. A BGRA frame
        // needs no conversion and passes through the null filter.
        ASSERT_TRUE(runFfmpeg({"-f", "rawvideo", "-pix_fmt", c.pixelFormat, "-s", size, "-i", raw.string(), "-vf",
                               c.format == PixelFormat::bgra ? "null" : back, "-pix_fmt", "bgra", "-f", "rawvideo",
                               bgra.string()}));
        frame = fileBytes(raw);
        reference = fileBytes(bgra);
        // fileBytes returns an empty vector for a file it cannot open, which this catches. The
        // test later reads reference.size() bytes of the readback, so the size must be right: 320
        // * 180 * 4 = 230400.
        ASSERT_EQ(reference.size(), static_cast<size_t>(width) * height * 4);
    }

    TempDir dir;
};

TEST_P(FfmpegFramesTest, UploadedAndDrawnLikeFfmpegConvertsThem)
{
    const FfmpegCase& c = GetParam();
    std::vector<uint8_t> bytes, reference;
    makeFrames(c, bytes, reference);
    // A failed ASSERT inside makeFrames returns from that function alone, so the test has to stop
    // itself here.
    if (HasFatalFailure())
        return;

    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->format = c.format;
    frame->matrix = c.matrix;
    frame->fullRange = c.fullRange;
    frame->sequence = 1;
    const int bytesPerSample = c.format == PixelFormat::p010 ? 2 : 1;
    // Bytes per row: 1280 for bgra, 640 for the packed 4:2:2 formats and for p010, 320 for nv12
    // and i420.
    const int stride = c.format == PixelFormat::bgra                                    ? width * 4
                       : c.format == PixelFormat::uyvy || c.format == PixelFormat::yuy2 ? width * 2
                                                                                         : width * bytesPerSample;
    frame->planes[0] = {bytes.data(), stride}; // the chroma of nv12 and p010 follows the luma rows
    if (c.format == PixelFormat::i420) {
        const uint8_t* cb = bytes.data() + width * height;
        frame->planes[1] = {cb, width / 2};
        frame->planes[2] = {cb + width / 2 * height / 2, width / 2};
    }
    if (c.onCard) {
        const auto textures = FrameTextures::create(gpu, width, height, c.format);
        ASSERT_TRUE(textures);
        ASSERT_TRUE(textures->upload(frame->planes));
        // The planes are cleared after the upload has read them, leaving the textures as the
        // frame's one source of pixels.
        frame->planes[0] = {};
        frame->texture = textures;
    }
    TestSource source;
    source.frame = frame;

    InputTextureCache cache(gpu, *shaders, *passes);
    cache.beginFrame();
    const InputTexture* picture = cache.get(&source);
    ASSERT_TRUE(picture);
    const auto target = makeTarget(width, height);
    LayerSlot slot;
    slot.kind = picture->kind;
    slot.texture = picture->texture;
    // Place and clip are both the whole picture on a target of the same size, so no scaling blurs
    // the comparison.
    slot.place = slot.clip = {0, 0, picture->width, picture->height};
    passes->drawLayer(*shaders, {target->framebuffer(), width, height, 0, 0}, slot, nullptr, 1, 0, true);

    ReadbackFence fence(gpu);
    ReadbackRing ring(gpu);
    ASSERT_TRUE(ring.ensure(width, height, ReadbackFormat::bgra, 2));
    ASSERT_TRUE(ring.submit(*ring.freeSlot(), *target, fence));
    // Hands the queued commands to the GPU, so that they can finish while the loop below merely
    // polls.
    glFlush();
    std::vector<ReadbackHold> holds;
    ASSERT_TRUE(pollUntil([&] {
        ring.collectCompleted(fence, holds);
        return !holds.empty();
    }));
    // The pixels belong to the hold, so they are copied before the holds are cleared.
    const std::vector<uint8_t> drawn(holds[0]->data, holds[0]->data + reference.size());
    holds.clear();
    cache.endFrame();

    // Both pictures are kept before the comparison, so they exist when it fails.
    keepPicture(std::string("ffmpeg_") + c.name, drawn, width, height);
    keepPicture(std::string("ffmpeg_") + c.name + "_reference", reference, width, height);
    EXPECT_EQ(firstDifference(drawn, reference, 2, 4, width), "");
}

INSTANTIATE_TEST_SUITE_P(
    Testsrc2, FfmpegFramesTest,
    ::testing::Values(FfmpegCase{"uyvy422_bt709", "uyvy422", PixelFormat::uyvy, ColorMatrix::bt709, false, false},
                      FfmpegCase{"yuyv422_bt601_full", "yuyv422", PixelFormat::yuy2, ColorMatrix::bt601, true, false},
                      FfmpegCase{"nv12_bt709", "nv12", PixelFormat::nv12, ColorMatrix::bt709, false, false},
                      FfmpegCase{"yuv420p_bt601_full", "yuv420p", PixelFormat::i420, ColorMatrix::bt601, true, false},
                      FfmpegCase{"p010le_bt2020", "p010le", PixelFormat::p010, ColorMatrix::bt2020, false, false},
                      FfmpegCase{"bgra", "bgra", PixelFormat::bgra, ColorMatrix::bt709, false, false},
                      FfmpegCase{"nv12_bt601_on_card", "nv12", PixelFormat::nv12, ColorMatrix::bt601, false, true},
                      FfmpegCase{"uyvy422_bt709_on_card", "uyvy422", PixelFormat::uyvy, ColorMatrix::bt709, false,
                                 true}),
    ffmpegCaseName);

} // namespace
} // namespace korvo::test
