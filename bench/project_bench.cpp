// Saving a show with its media copied: a 500 MB clip copied into the media folder by a copyMedia
// save, against its anchor, the cp command copying the same file and syncing it to disk as the
// save does (cp alone is measured too). Wall time per copy; CPU of the whole process (the save)
// or of the waited-for children (cp, sync) as a counter.
#include "core/ui_thread.h"
#include "cpu_seconds.h"
#include "mixer/mixer_state.h"
#include "project/file_input.h"
#include "project/project_manager.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <vector>

namespace korvo::bench {
namespace {
namespace fs = std::filesystem;

constexpr size_t clipBytes = size_t{500} << 20;

// One clip for the whole run, written once.
const fs::path& clip()
{
    static test::TempDir dir;
    static const fs::path path = [] {
        const fs::path file = dir / "Clip.mov";
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(size_t{1} << 20);
        for (size_t i = 0; i < clipBytes / block.size(); ++i) {
            for (size_t k = 0; k < block.size(); k += 4096)
                block[k] = static_cast<char>(i + k);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return file;
    }();
    return path;
}

bool run(const std::vector<std::string>& argv)
{
    test::ChildProcess child(argv);
    return child.waitForExit(std::chrono::minutes(5)) == 0;
}

template <typename Copy>
void measure(benchmark::State& state, int cpuWho, Copy&& copy)
{
    double cpu = 0;
    for (auto _ : state) {
        test::TempDir target;
        const double cpuBefore = cpuSeconds(cpuWho);
        const auto start = std::chrono::steady_clock::now();
        if (!copy(target.path()))
            state.SkipWithError("the copy failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += cpuSeconds(cpuWho) - cpuBefore;
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(clipBytes));
}

void BM_CopyMediaSaveOf500MBClip(benchmark::State& state)
{
    clip();
    UiThread::attach();
    MixerState mixer(nullptr);
    ProjectManager manager(mixer, nullptr);
    mixer.addInput(std::make_shared<test::FileInput>(InputKind::mediaFile, clip()));
    measure(state, RUSAGE_SELF, [&](const fs::path& folder) { return manager.save(folder / "Show.json", true).ok; });
    mixer.stopAllInputs();
    UiThread::shutdown();
}
BENCHMARK(BM_CopyMediaSaveOf500MBClip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CpAndSyncOf500MBClip(benchmark::State& state)
{
    measure(state, RUSAGE_CHILDREN, [](const fs::path& folder) {
        const std::string copy = (folder / "Clip.mov").string();
        return run({"cp", clip().string(), copy}) && run({"sync", copy});
    });
}
BENCHMARK(BM_CpAndSyncOf500MBClip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CpOf500MBClip(benchmark::State& state)
{
    measure(state, RUSAGE_CHILDREN,
            [](const fs::path& folder) { return run({"cp", clip().string(), (folder / "Clip.mov").string()}); });
}
BENCHMARK(BM_CpOf500MBClip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace korvo::bench
