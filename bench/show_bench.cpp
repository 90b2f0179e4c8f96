// The countdown clock's picture, drawn in memory on the UI thread once a second per output size:
// 1080p and 2160p, full screen and PIP. The anchor in the same run does the least any picture of
// that size costs: clearing its bytes and copying them once (memset plus memcpy). The goal is
// within four times the anchor. Both run on one thread and report wall-clock time.

#include "show/text_rasterizer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace korvo;

int widthFor(int height)
{
    return height * 16 / 9;
}

void BM_ClockPicture(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const bool fullScreen = state.range(1) != 0;
    TextRasterizer rasterizer;
    TextRasterizer::Request request;
    request.width = widthFor(height);
    request.height = height;
    request.fullScreen = fullScreen;
    request.x = 0.82;
    request.y = 0.82;
    io::BgraImage picture;
    int second = 0;
    for (auto _ : state) {
        // Every picture a new second, as the clock draws them.
        request.text = "04:" + std::to_string(10 + second++ % 50);
        if (!rasterizer.render(request, picture)) {
            state.SkipWithError("no font");
            break;
        }
        benchmark::DoNotOptimize(picture.pixels.data());
    }
    state.SetLabel(std::to_string(height) + "p " + (fullScreen ? "full screen" : "PIP"));
}
BENCHMARK(BM_ClockPicture)
    ->Args({1080, 1})
    ->Args({1080, 0})
    ->Args({2160, 1})
    ->Args({2160, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

void BM_ClockPictureAnchor(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const size_t bytes = static_cast<size_t>(widthFor(height)) * static_cast<size_t>(height) * 4;
    for (auto _ : state) {
        std::vector<uint8_t> cleared(bytes);
        std::memset(cleared.data(), 0, bytes);
        std::vector<uint8_t> copy(bytes);
        std::memcpy(copy.data(), cleared.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetLabel(std::to_string(height) + "p memset + memcpy");
}
BENCHMARK(BM_ClockPictureAnchor)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

} // namespace
