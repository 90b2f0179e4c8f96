// The compositor's first frame of text: a 16-tile multiviewer at 1080p drawn by a compositor whose
// fonts are not yet open, against the same frame drawn by one that has drawn text before, in the
// same run. Both frames draw labels never drawn before (new names every time), so both shape and
// rasterise every label; the first one also opens the fonts. Wall time and the whole process's
// CPU (llvmpipe's threads included) of that frame alone, five repetitions.

#include "core/gpu.h"
#include "inputs/still_image_input.h"
#include "render/output_compositor.h"
#include "render/output_content.h"

#include "cpu_seconds.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace korvo::text_bench {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int tiles = 16;
constexpr int multiviewerOutput = 1;

// Sixteen small stills on a 16-tile multiviewer, Program and Preview among them.
MixerSnapshot multiviewerShow(Gpu& gpu)
{
    MixerSnapshot show;
    MultiviewerConfig config;
    config.tileCount = tiles;
    config.tileInputKeys.clear();
    for (int i = 0; i < tiles; ++i) {
        io::BgraImage image;
        image.width = 64;
        image.height = 36;
        image.pixels.assign(static_cast<size_t>(image.width) * image.height * 4, static_cast<uint8_t>(16 * i));
        const auto input = StillImageInput::create(&gpu, "Still", std::move(image), std::nullopt, std::nullopt);
        show.inputs.push_back({input, input->id, input->kind()});
        config.tileInputKeys.push_back(input->id);
    }
    show.program = show.inputs[0].id;
    show.preview = show.inputs[1].id;
    show.multiviewerConfigs[multiviewerOutput] = config;
    return show;
}

OutputCompositor::NameTable names(const MixerSnapshot& show, const std::string& prefix)
{
    OutputCompositor::NameTable table;
    for (size_t i = 0; i < show.inputs.size(); ++i)
        table[show.inputs[i].id] = fmt::format("{} camera {}", prefix, i + 1);
    return table;
}

bool render(OutputCompositor& compositor, const std::shared_ptr<const MixerSnapshot>& show, const OutputContent& content)
{
    compositor.beginFrame(show, 0);
    const bool drawn = compositor.renderContent(content, width, height, 1).renderTarget != nullptr;
    compositor.endFrame();
    glFinish();
    return drawn;
}

// Each iteration makes a compositor, readies it untimed (`warm`), names the tiles anew and times
// one multiviewer frame.
template <typename Warm>
void timeFirstMultiviewerFrames(benchmark::State& state, Warm warm)
{
    Gpu gpu;
    if (!gpu.initialize()) {
        state.SkipWithError("no OpenGL");
        return;
    }
    std::lock_guard lock(gpu.contextLock);
    const auto show = std::make_shared<const MixerSnapshot>(multiviewerShow(gpu));
    OutputContent multiviewer;
    multiviewer.kind = ContentKind::multiviewer;
    multiviewer.outputNumber = multiviewerOutput;
    double cpu = 0;
    int frame = 0;
    for (auto _ : state) {
        OutputCompositor compositor(&gpu);
        std::string error;
        if (!compositor.initialize(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        // Pictures uploaded and the passes' shader variants made, as in any running show.
        render(compositor, show, programContent(*show));
        warm(compositor, show, multiviewer, frame);
        compositor.setInputNames(names(*show, fmt::format("Timed {}", ++frame)));
        const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        const auto before = std::chrono::steady_clock::now();
        if (!render(compositor, show, multiviewer)) {
            state.SkipWithError("no multiviewer");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
        cpu += bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_TextFirstFrameOpeningFonts(benchmark::State& state)
{
    timeFirstMultiviewerFrames(state, [](OutputCompositor&, const auto&, const OutputContent&, int) {});
}
BENCHMARK(BM_TextFirstFrameOpeningFonts)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TextFrameFontsOpen(benchmark::State& state)
{
    timeFirstMultiviewerFrames(state, [](OutputCompositor& compositor, const auto& show,
                                          const OutputContent& multiviewer, int frame) {
        compositor.setInputNames(names(*show, fmt::format("Warm {}", frame)));
        render(compositor, show, multiviewer);
    });
}
BENCHMARK(BM_TextFrameFontsOpen)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace korvo::text_bench
