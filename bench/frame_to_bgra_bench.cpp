// Converting a 1080p frame in memory to BGRA (the still snapshot of an input), and libswscale
// converting the very same UYVY, NV12 and P010 frames to BGRA (BT.709, limited range) in the same
// run as the anchor. Korvo's conversion uses several threads on a picture this size; the anchor
// runs as libswscale does by default, on one. Both report wall-clock time.

#include "inputs/io/frame_to_bgra.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace korvo;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A frame of the format filled with noise, with its memory.
struct NoiseFrame {
    std::vector<uint8_t> bytes;
    VideoFrame frame;
};

NoiseFrame noiseFrame(PixelFormat format)
{
    NoiseFrame made;
    int stride = kWidth * 2; // uyvy, p010
    if (format == PixelFormat::bgra)
        stride = kWidth * 4;
    else if (format == PixelFormat::nv12)
        stride = kWidth;
    const bool semiPlanar = format == PixelFormat::nv12 || format == PixelFormat::p010;
    const size_t rows = semiPlanar ? kHeight + kHeight / 2 : kHeight;
    made.bytes.resize(static_cast<size_t>(stride) * rows);
    std::mt19937 random(7);
    for (auto& byte : made.bytes)
        byte = static_cast<uint8_t>(random());
    VideoFrame& frame = made.frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.format = format;
    frame.matrix = ColorMatrix::bt709;
    frame.hasAlpha = true;
    frame.planes[0] = {made.bytes.data(), stride};
    if (semiPlanar)
        frame.planes[1] = {made.bytes.data() + static_cast<size_t>(stride) * kHeight, stride};
    return made;
}

const char* formatLabel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::bgra: return "1080p BGRA with alpha";
    case PixelFormat::uyvy: return "1080p UYVY";
    case PixelFormat::nv12: return "1080p NV12";
    case PixelFormat::p010: return "1080p P010";
    default: return "";
    }
}

void BM_FrameToBgra(benchmark::State& state)
{
    const auto format = static_cast<PixelFormat>(state.range(0));
    const NoiseFrame source = noiseFrame(format);
    io::BgraImage out;
    for (auto _ : state)
        benchmark::DoNotOptimize(io::frameToBgra(nullptr, source.frame, out, true));
    state.SetLabel(formatLabel(format));
}
BENCHMARK(BM_FrameToBgra)
    ->Arg(static_cast<int>(PixelFormat::bgra))
    ->Arg(static_cast<int>(PixelFormat::uyvy))
    ->Arg(static_cast<int>(PixelFormat::nv12))
    ->Arg(static_cast<int>(PixelFormat::p010))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

AVPixelFormat ffmpegFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::uyvy: return AV_PIX_FMT_UYVY422;
    case PixelFormat::nv12: return AV_PIX_FMT_NV12;
    default: return AV_PIX_FMT_P010LE;
    }
}

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

void BM_SwscaleToBgra(benchmark::State& state)
{
    const auto format = static_cast<PixelFormat>(state.range(0));
    const NoiseFrame source = noiseFrame(format);
    std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(kWidth, kHeight, ffmpegFormat(format), kWidth, kHeight,
                                                            AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) {
        state.SkipWithError("libswscale cannot convert this format");
        return;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    const uint8_t* planes[2] = {source.frame.planes[0].data, source.frame.planes[1].data};
    const int strides[2] = {source.frame.planes[0].stride, source.frame.planes[1].stride};
    uint8_t* outPlanes[1] = {out.data()};
    const int outStrides[1] = {kWidth * 4};
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(sws.get(), planes, strides, 0, kHeight, outPlanes, outStrides));
    state.SetLabel(formatLabel(format));
}
BENCHMARK(BM_SwscaleToBgra)
    ->Arg(static_cast<int>(PixelFormat::uyvy))
    ->Arg(static_cast<int>(PixelFormat::nv12))
    ->Arg(static_cast<int>(PixelFormat::p010))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
