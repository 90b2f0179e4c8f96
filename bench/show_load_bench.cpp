// Loading large and hostile show files: a 32 MB show of empty input records, the largest the
// loader accepts; 32,000 NDI records that name no source (each becomes a placeholder tile); and
// shows of 1,000 and 32,000 colour cards. Then changing the running show: 32,000 such NDI records
// with a scene naming each, loaded, loaded again over itself and cleared (Ctrl+N); and a show of
// 100 clips with sound, cleared, each clip's channel registered with the audio engine. Each load
// or change runs in a fresh process (korvo_show_load_probe) and reports its peak resident memory
// over the process's before it and the UI thread's longest pass, in turn with the anchor: the
// JSON library reading the same text into its tree. Medians of five runs of each side with their
// spreads (bench::reportSpread), and the load.
#include "cpu_seconds.h"
#include "project/project_manager.h"
#include "support/child_process.h"
#include "support/ffmpeg_command.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace korvo::bench {
namespace {

struct LoadCost {
    double peakMb = 0;
    double longestPassMs = 0;
};

std::string emptyRecordsShow()
{
    const std::string head = R"({"version":1,"inputs":[{})";
    const std::string tail = "]}";
    std::string text = head;
    while (text.size() + 3 + tail.size() <= ProjectManager::maxShowFileBytes)
        text += ",{}";
    return text + tail;
}

// Records of the least an NDI input holds, so that each one is a tile waiting for its source;
// keyed by ids, as saving keys them.
std::string ndiRecordsShow(int records)
{
    std::string inputs;
    for (int i = 0; i < records; ++i)
        inputs += fmt::format(R"({}{{"key":"{:08X}-0000-4000-8000-{:012X}","kind":"ndi","name":"Camera {}"}})",
                              i == 0 ? "" : ",", i, i, i);
    return R"({"version":1,"inputs":[)" + inputs + "]}";
}

// As ndiRecordsShow, with a scene for each record whose source it is.
std::string ndiRecordsAndScenesShow(int records)
{
    std::string inputs;
    std::string scenes;
    for (int i = 0; i < records; ++i) {
        const char* comma = i == 0 ? "" : ",";
        const std::string key = fmt::format("{:08X}-0000-4000-8000-{:012X}", i, i);
        inputs += fmt::format(R"({}{{"key":"{}","kind":"ndi","name":"Camera {}"}})", comma, key, i);
        scenes += fmt::format(R"({}{{"id":"{:08X}-0000-4000-9000-{:012X}","name":"Scene {}","inputKey":"{}"}})",
                              comma, i, i, i, key);
    }
    return R"({"version":1,"inputs":[)" + inputs + R"(],"scenes":[)" + scenes + "]}";
}

// Clips of the same file, each its own input with its own sound channel.
std::string clipsShow(int clips, const std::filesystem::path& clip)
{
    std::string inputs;
    for (int i = 0; i < clips; ++i)
        inputs += fmt::format(R"({}{{"key":"clip{}","kind":"mediaFile","name":"Clip {}","mediaAbsolutePath":"{}"}})",
                              i == 0 ? "" : ",", i, i, clip.string());
    return R"({"version":1,"inputs":[)" + inputs + "]}";
}

std::string colourCardsShow(int cards)
{
    std::string inputs;
    std::string settings;
    for (int i = 0; i < cards; ++i) {
        const char* comma = i == 0 ? "" : ",";
        inputs += fmt::format(R"({}{{"key":"card{}","kind":"stillImage","name":"Card {}"}})", comma, i, i);
        settings += fmt::format(R"({}"card{}":{{"colorCard":"#{:06X}"}})", comma, i, (i * 2654435761u) & 0xFFFFFFu);
    }
    return R"({"version":1,"inputs":[)" + inputs + R"(],"windows":{"inputs":{)" + settings + "}}}";
}

// One load or show change (side: the probe's first argument) in a fresh process; nothing when it
// failed.
std::optional<LoadCost> loadInProbe(const std::string& side, const std::filesystem::path& show)
{
    test::TempDir dir;
    test::ChildProcess::Options options;
    options.outputFile = dir / "probe.txt";
    test::ChildProcess probe({KORVO_SHOW_LOAD_PROBE, side, show.string()}, options);
    if (probe.waitForExit(std::chrono::minutes(5)) != 0) {
        std::fprintf(stderr, "%s", probe.output().c_str());
        return std::nullopt;
    }
    // The figures' line, among the log's.
    const std::string output = probe.output();
    const size_t line = output.find("peak_mb=");
    LoadCost cost;
    if (line == std::string::npos ||
        std::sscanf(output.c_str() + line, "peak_mb=%lf longest_pass_ms=%lf", &cost.peakMb, &cost.longestPassMs) != 2 ||
        cost.peakMb < 0 || cost.longestPassMs <= 0)
        return std::nullopt;
    return cost;
}

// Counters, medians with spreads: "korvo_peak_mb", "korvo_longest_pass_ms", "json_peak_mb",
// "json_pass_ms"; then "load_1min". korvoSide: the probe's side that Korvo's figures come from.
void compareLoads(benchmark::State& state, const std::string& text, const std::string& korvoSide = "korvo")
{
    test::TempDir dir;
    const auto show = dir / "Show.json";
    test::writeFile(show, text);
    std::vector<double> korvoPeak, korvoPass, jsonPeak, jsonPass;
    for (auto _ : state) {
        for (int run = 0; run < comparisonRuns; ++run) {
            const auto ours = loadInProbe(korvoSide, show);
            const auto theirs = ours ? loadInProbe("json", show) : std::nullopt;
            if (!ours || !theirs) {
                state.SkipWithError(!ours ? "Korvo's load failed" : "the JSON library's read failed");
                return;
            }
            korvoPeak.push_back(ours->peakMb);
            korvoPass.push_back(ours->longestPassMs);
            jsonPeak.push_back(theirs->peakMb);
            jsonPass.push_back(theirs->longestPassMs);
        }
    }
    reportSpread(state, "korvo_peak_mb", korvoPeak);
    reportSpread(state, "korvo_longest_pass_ms", korvoPass);
    reportSpread(state, "json_peak_mb", jsonPeak);
    reportSpread(state, "json_pass_ms", jsonPass);
    state.counters["show_mb"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["load_1min"] = loadAverage();
}

void BM_LoadShowOfEmptyRecordsAgainstJsonRead(benchmark::State& state)
{
    compareLoads(state, emptyRecordsShow());
}
BENCHMARK(BM_LoadShowOfEmptyRecordsAgainstJsonRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// Goal: the longest UI pass under 1 s and the peak under 600 MB at 32,000 records.
void BM_LoadShowOfNdiRecordsAgainstJsonRead(benchmark::State& state)
{
    compareLoads(state, ndiRecordsShow(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LoadShowOfNdiRecordsAgainstJsonRead)->Arg(32000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadShowOfColourCardsAgainstJsonRead(benchmark::State& state)
{
    compareLoads(state, colourCardsShow(static_cast<int>(state.range(0))));
}
// The same goal at 32,000 cards.
BENCHMARK(BM_LoadShowOfColourCardsAgainstJsonRead)->Arg(1000)->Arg(32000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The running program's show changes, each on a fresh core: "app-load" the first load, "app-again"
// the show loaded over itself, "app-new" Ctrl+N after loading it.
// Goal: the longest UI pass under 1 s for each, at 32,000 records and scenes.
void BM_ChangeShowOfNdiRecordsAndScenesAgainstJsonRead(benchmark::State& state, const char* side)
{
    compareLoads(state, ndiRecordsAndScenesShow(static_cast<int>(state.range(0))), side);
}
BENCHMARK_CAPTURE(BM_ChangeShowOfNdiRecordsAndScenesAgainstJsonRead, load, "app-load")
    ->Arg(32000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChangeShowOfNdiRecordsAndScenesAgainstJsonRead, again, "app-again")
    ->Arg(32000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChangeShowOfNdiRecordsAndScenesAgainstJsonRead, new, "app-new")
    ->Arg(32000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same goal for Ctrl+N of 100 clips whose sound the engine mixes.
void BM_NewShowAfterClipsWithSoundAgainstJsonRead(benchmark::State& state)
{
    test::TempDir dir;
    const auto clip = dir / "Clip.mp4";
    if (!test::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                          "libx264", "-c:a", "aac", "-shortest", clip.string()})) {
        state.SkipWithError("the ffmpeg command could not make the clip");
        return;
    }
    compareLoads(state, clipsShow(static_cast<int>(state.range(0)), clip), "app-new");
}
BENCHMARK(BM_NewShowAfterClipsWithSoundAgainstJsonRead)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvo::bench
