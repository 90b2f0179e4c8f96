#include "recording/frame_converter.h"

#include "core/gpu.h"
#include "inputs/frame_textures.h"
#include "support/three_plane_frames.h"
#include "test_pictures.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace korvo {
namespace {

using test::RgbColour;
using test::YcbcrCodes;

struct FitCase {
    const char* name;
    int sourceWidth, sourceHeight, outputWidth, outputHeight;
    PictureRect expected;
};

TEST(FitPicture, CentresThePictureWithEvenBars)
{
    const FitCase cases[] = {
        {"SameAspectFillsTheOutput", 1280, 720, 1920, 1080, {0, 0, 1920, 1080}},
        {"FourByThreeIsPillarboxed", 1440, 1080, 1920, 1080, {240, 0, 1440, 1080}},
        {"WideIsLetterboxed", 1920, 800, 1920, 1080, {0, 140, 1920, 800}},
        // 1080 x 1919 / 1080 = 1919 columns, rounded down to even.
        {"OddSourceRoundsToEven", 1919, 1080, 1920, 1080, {0, 0, 1918, 1080}},
        // 1080 x 333 / 201 = 1789.25 -> 1788 wide, left (1920 - 1788) / 2 = 66.
        {"OddBothWays", 333, 201, 1920, 1080, {66, 0, 1788, 1080}},
        // Left (1280 - 1078) / 2 = 101, rounded down to even.
        {"OffsetRoundsDownToEven", 1078, 720, 1280, 720, {100, 0, 1078, 720}},
        {"PortraitInLandscape", 1080, 1920, 1920, 1080, {656, 0, 606, 1080}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitPicture(c.sourceWidth, c.sourceHeight, c.outputWidth, c.outputHeight), c.expected);
    }
}

struct SliceCase {
    const char* name;
    int height, threads, slices;
};

TEST(ConversionSlices, OnePer128RowsAtMostHalfTheThreads)
{
    const SliceCase cases[] = {
        {"HdOnSixteenThreads", 1080, 16, 8},        {"HdOnFourThreads", 1080, 4, 2},
        {"SevenTwentyOnThirtyTwoThreads", 720, 32, 5}, {"UhdIsCappedAtEight", 2160, 64, 8},
        {"SmallPictureOneSlice", 100, 16, 1},       {"OneThread", 1080, 1, 1},
        {"UnknownThreadCount", 1080, 0, 1},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conversionSliceCount(c.height, c.threads), c.slices);
    }
}

// Colours inside both BT.709's and BT.2020's gamut, so no matrix change clips them.
const std::vector<RgbColour> patchColours{
    {0.75, 0.2, 0.2}, {0.2, 0.7, 0.25}, {0.2, 0.25, 0.75}, {0.3, 0.7, 0.7},
    {0.7, 0.3, 0.7},  {0.75, 0.7, 0.2}, {0.5, 0.5, 0.5},   {0.85, 0.6, 0.45},
};
constexpr int patchColumns = 4;
constexpr int patchRows = 2;
constexpr AVPixelFormat encoderFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV422P10LE,
                                            AV_PIX_FMT_YUV444P10LE};

int bitsOf(AVPixelFormat format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_NV12 ? 8 : 10; }

// What each patch must become: its source codes read exactly, re-coded as BT.709 limited range.
YcbcrCodes expectedCodes(const VideoFrame& frame, const YcbcrCodes& source, int outputBits)
{
    if (frame.format == PixelFormat::bgra)
        return test::encodeYcbcr({source.y / 255.0, source.cb / 255.0, source.cr / 255.0}, ColorMatrix::bt709,
                                 false, outputBits);
    const int sourceBits = frame.format == PixelFormat::p010 ? 10 : 8;
    return test::encodeYcbcr(test::decodeYcbcr(source, frame.matrix, frame.fullRange, sourceBits),
                             ColorMatrix::bt709, false, outputBits);
}

// Converts frame into every encoder format at outputWidth x outputHeight and checks the centre
// of every patch, which lies in rect of the output.
void expectPatchesLand(const VideoFrame& frame, const std::vector<YcbcrCodes>& sourceCodes, int outputWidth,
                       int outputHeight, const PictureRect& rect)
{
    for (const AVPixelFormat format : encoderFormats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        FrameConverter converter(outputWidth, outputHeight, format, 2);
        const AvFramePtr picture = converter.convert(&frame);
        ASSERT_TRUE(picture) << converter.lastError();
        EXPECT_EQ(picture->color_range, AVCOL_RANGE_MPEG);
        EXPECT_EQ(picture->colorspace, AVCOL_SPC_BT709);
        const int bits = bitsOf(format);
        for (int i = 0; i < patchColumns * patchRows; ++i) {
            const int x = rect.left + (2 * (i % patchColumns) + 1) * rect.width / (2 * patchColumns);
            const int y = rect.top + (2 * (i / patchColumns) + 1) * rect.height / (2 * patchRows);
            const YcbcrCodes expected = expectedCodes(frame, sourceCodes[static_cast<size_t>(i)], bits);
            const YcbcrCodes actual = test::sampleAt(*picture, x, y);
            EXPECT_NEAR(actual.y, expected.y, 2) << "patch " << i;
            EXPECT_NEAR(actual.cb, expected.cb, 2) << "patch " << i;
            EXPECT_NEAR(actual.cr, expected.cr, 2) << "patch " << i;
        }
    }
}

struct SourceFormat {
    const char* name;
    PixelFormat format;
    friend void PrintTo(const SourceFormat& f, std::ostream* out) { *out << f.name; }
};

const SourceFormat sourceFormats[] = {{"bgra", PixelFormat::bgra},
                                      {"uyvy", PixelFormat::uyvy},
                                      {"yuy2", PixelFormat::yuy2},
                                      {"nv12", PixelFormat::nv12},
                                      {"p010", PixelFormat::p010}};

// The matrices and ranges a frame of the format can carry (BGRA has R'G'B' only).
std::vector<std::pair<ColorMatrix, bool>> codingsOf(PixelFormat format)
{
    if (format == PixelFormat::bgra)
        return {{ColorMatrix::bt709, true}};
    std::vector<std::pair<ColorMatrix, bool>> codings;
    for (const ColorMatrix matrix : {ColorMatrix::bt601, ColorMatrix::bt709, ColorMatrix::bt2020})
        for (const bool fullRange : {false, true})
            codings.emplace_back(matrix, fullRange);
    return codings;
}

std::string codingName(ColorMatrix matrix, bool fullRange)
{
    const char* names[] = {"bt601", "bt709", "bt2020"};
    return fmt::format("{} {}", names[static_cast<int>(matrix)], fullRange ? "full" : "limited");
}

class ColourPatches : public testing::TestWithParam<SourceFormat> {};

// Every matrix and range of the format, into every encoder format: at 640 x 512, which the scaler
// works in several slices on any machine with four threads or more, and scaled from 333 x 201
// into 640 x 360 with bars.
TEST_P(ColourPatches, LandAtTheirBt709Codes)
{
    for (const auto& [matrix, fullRange] : codingsOf(GetParam().format)) {
        SCOPED_TRACE(codingName(matrix, fullRange));
        auto frame = test::makeFrame(GetParam().format, 640, 512);
        frame->matrix = matrix;
        frame->fullRange = fullRange;
        const auto codes = test::paintPatches(*frame, patchColumns, patchRows, patchColours);
        expectPatchesLand(*frame, codes, 640, 512, {0, 0, 640, 512});

        auto small = test::makeFrame(GetParam().format, 333, 201);
        small->matrix = matrix;
        small->fullRange = fullRange;
        const auto smallCodes = test::paintPatches(*small, patchColumns, patchRows, patchColours);
        expectPatchesLand(*small, smallCodes, 640, 360, fitPicture(333, 201, 640, 360));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormatMatrixAndRange, ColourPatches, testing::ValuesIn(sourceFormats),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The scaler and the matrix change each work the picture in parallel bands: every row of every
// band must come out scaled and re-coded, not only the rows at the patches' centres. 17 bands of
// colour, whose edges fall across the bands' first rows; each is checked on every row away from
// its edges, at both sides and in the middle.
TEST(FrameConverter, EveryRowIsScaledAndRecoded)
{
    constexpr int bands = 17;
    std::vector<RgbColour> colours;
    for (int i = 0; i < bands; ++i)
        colours.push_back(patchColours[static_cast<size_t>(i * 3) % patchColours.size()]);
    struct RowCase {
        PixelFormat source;
        ColorMatrix matrix;
        int outputWidth, outputHeight;
    };
    const RowCase cases[] = {
        {PixelFormat::nv12, ColorMatrix::bt601, 640, 480},    // NV12 into NV12 is copied, then re-coded
        {PixelFormat::nv12, ColorMatrix::bt601, 1280, 720},   // scaled up, pillarboxed
        {PixelFormat::uyvy, ColorMatrix::bt2020, 640, 480},
        {PixelFormat::p010, ColorMatrix::bt2020, 480, 360},   // scaled down
    };
    for (const RowCase& c : cases) {
        auto frame = test::makeFrame(c.source, 640, 480);
        frame->matrix = c.matrix;
        const auto codes = test::paintPatches(*frame, 1, bands, colours);
        const PictureRect rect = fitPicture(640, 480, c.outputWidth, c.outputHeight);
        const double scale = rect.height / 480.0;
        // The scaler's taps and the chroma's subsampling reach about four source rows.
        const int margin = static_cast<int>(std::ceil(4 * std::max(scale, 1.0))) + 1;
        for (const AVPixelFormat format : encoderFormats) {
            SCOPED_TRACE(fmt::format("{} {}x{} into {}", codingName(c.matrix, false), c.outputWidth,
                                     c.outputHeight, av_get_pix_fmt_name(format)));
            FrameConverter converter(c.outputWidth, c.outputHeight, format, 2);
            const AvFramePtr picture = converter.convert(frame.get());
            ASSERT_TRUE(picture) << converter.lastError();
            int wrong = 0;
            for (int band = 0; band < bands; ++band) {
                const YcbcrCodes expected = expectedCodes(*frame, codes[static_cast<size_t>(band)], bitsOf(format));
                // The band's source rows, as paintPatches lays them, in the picture.
                const int first = rect.top + static_cast<int>(std::ceil((band * 480 + bands - 1) / bands * scale));
                const int end = rect.top + static_cast<int>(((band + 1) * 480 + bands - 1) / bands * scale);
                for (int y = first + margin; y < end - margin; ++y) {
                    for (const int x : {rect.left + 2, rect.left + rect.width / 2, rect.left + rect.width - 3}) {
                        const YcbcrCodes actual = test::sampleAt(*picture, x, y);
                        if (std::abs(actual.y - expected.y) > 2 || std::abs(actual.cb - expected.cb) > 2 ||
                            std::abs(actual.cr - expected.cr) > 2) {
                            if (++wrong <= 5)
                                ADD_FAILURE() << "row " << y << " column " << x << ": " << actual.y << "/"
                                              << actual.cb << "/" << actual.cr << ", expected " << expected.y
                                              << "/" << expected.cb << "/" << expected.cr;
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(FrameConverter, BarsAreBlackAndANullFrameIsBlackEverywhere)
{
    auto frame = test::makeFrame(PixelFormat::bgra, 1440, 1080);
    test::paintPatches(*frame, 1, 1, {{1.0, 1.0, 1.0}});
    for (const AVPixelFormat format : encoderFormats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        const int unit = bitsOf(format) == 10 ? 4 : 1;
        FrameConverter converter(1920, 1080, format, 2);
        const AvFramePtr picture = converter.convert(frame.get());
        ASSERT_TRUE(picture) << converter.lastError();
        for (const int x : {0, 238, 1682, 1919}) {
            const YcbcrCodes bar = test::sampleAt(*picture, x, 540);
            EXPECT_EQ(bar.y, 16 * unit) << x;
            EXPECT_EQ(bar.cb, 128 * unit) << x;
            EXPECT_EQ(bar.cr, 128 * unit) << x;
        }
        EXPECT_NEAR(test::sampleAt(*picture, 960, 540).y, 235 * unit, 2 * unit);
        EXPECT_NEAR(test::sampleAt(*picture, 242, 540).y, 235 * unit, 2 * unit);

        const AvFramePtr black = converter.convert(nullptr);
        ASSERT_TRUE(black);
        for (const int x : {0, 960, 1919}) {
            const YcbcrCodes codes = test::sampleAt(*black, x, 1079);
            EXPECT_EQ(codes.y, 16 * unit);
            EXPECT_EQ(codes.cb, 128 * unit);
        }
    }
}

TEST(FrameConverter, AFrameWithoutAPictureIsRefused)
{
    FrameConverter converter(64, 64, AV_PIX_FMT_YUV420P, 2);
    VideoFrame empty;
    empty.width = 64;
    empty.height = 64;
    EXPECT_FALSE(converter.convert(&empty));
    EXPECT_EQ(converter.lastError(), "the frame holds no picture");

    auto zeroSized = test::makeFrame(PixelFormat::nv12, 64, 64);
    zeroSized->width = 0;
    EXPECT_FALSE(converter.convert(zeroSized.get()));
    EXPECT_NE(converter.lastError().find("0x64"), std::string::npos) << converter.lastError();
}

// A decoder's three-plane picture records exactly as its NV12 copy does, into every encoder
// format: one to one (a plain copy into yuv420p) and scaled from an odd size.
TEST(FrameConverter, AThreePlanePictureRecordsAsItsNv12Copy)
{
    const auto planeBytes = [](const AVFrame& picture, int plane) {
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
        const int shift = plane == 0 ? 0 : format->log2_chroma_h;
        const int rows = (picture.height + (1 << shift) - 1) >> shift;
        const int rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(picture.format), picture.width, plane);
        std::vector<uint8_t> bytes;
        for (int row = 0; row < rows; ++row)
            bytes.insert(bytes.end(), picture.data[plane] + row * picture.linesize[plane],
                         picture.data[plane] + row * picture.linesize[plane] + rowBytes);
        return bytes;
    };
    for (const auto& [width, height] : {std::pair{640, 360}, std::pair{333, 201}}) {
        auto nv12 = test::makeFrame(PixelFormat::nv12, width, height);
        nv12->matrix = ColorMatrix::bt601;
        test::paintPatches(*nv12, patchColumns, patchRows, patchColours);
        const auto i420 = test::i420CopyOf(*nv12);
        for (const AVPixelFormat format : encoderFormats) {
            SCOPED_TRACE(fmt::format("{}x{} into {}", width, height, av_get_pix_fmt_name(format)));
            FrameConverter fromNv12(640, 360, format, 2);
            FrameConverter fromI420(640, 360, format, 2);
            const AvFramePtr expected = fromNv12.convert(nv12.get());
            const AvFramePtr actual = fromI420.convert(i420.get());
            ASSERT_TRUE(expected) << fromNv12.lastError();
            ASSERT_TRUE(actual) << fromI420.lastError();
            for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane)
                EXPECT_TRUE(planeBytes(*actual, plane) == planeBytes(*expected, plane)) << "plane " << plane;
        }
    }
}

// A frame that is only on the graphics card is read back once and converted like one in memory.
TEST(TextureFrames, LandAtTheirBt709Codes)
{
    Gpu gpu;
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    const std::tuple<SourceFormat, ColorMatrix, bool> cases[] = {
        {sourceFormats[0], ColorMatrix::bt709, true},  {sourceFormats[1], ColorMatrix::bt601, false},
        {sourceFormats[2], ColorMatrix::bt709, true},  {sourceFormats[3], ColorMatrix::bt2020, false},
        {sourceFormats[4], ColorMatrix::bt601, true},
    };
    for (const auto& [source, matrix, fullRange] : cases) {
        SCOPED_TRACE(fmt::format("{} {}", source.name, codingName(matrix, fullRange)));
        auto memory = test::makeFrame(source.format, 320, 256);
        memory->matrix = matrix;
        memory->fullRange = fullRange;
        const auto codes = test::paintPatches(*memory, patchColumns, patchRows, patchColours);
        auto textures = FrameTextures::create(gpu, memory->width, memory->height, memory->format);
        ASSERT_TRUE(textures);
        ASSERT_TRUE(textures->upload(memory->planes));
        VideoFrame onGpu = *memory;
        onGpu.planes[0] = {};
        onGpu.planes[1] = {};
        onGpu.owner.reset();
        onGpu.texture = textures;
        expectPatchesLand(onGpu, codes, 320, 256, {0, 0, 320, 256});
    }
}

} // namespace
} // namespace korvo
