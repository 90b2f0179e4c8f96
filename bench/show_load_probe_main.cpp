// Loads one show file in a fresh process and prints what that cost, so that no earlier benchmark's
// memory hides or inflates the figure:
//   "peak_mb=<peak resident memory over the process's own before the load> longest_pass_ms=<...>"
// "korvo_show_load_probe korvo <file>": Korvo's loader on its UI thread over the real mixer and
// input factory on the GPU; the longest pass is the load itself or any UI-thread pass after it.
// "korvo_show_load_probe json <file>": the anchor, the JSON library reading the same text into its
// tree (the least any reader of the file does), timed as one pass.

#include "resident_memory.h"

#include "core/gpu.h"
#include "core/ui_thread.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The peak counts from here on; the resident memory now.
double startCounting()
{
    korvo::bench::resetResidentPeak();
    return korvo::bench::residentMegabytes();
}

int report(double residentBefore, double longestPass)
{
    std::printf("peak_mb=%.1f longest_pass_ms=%.1f\n", korvo::bench::statusMegabytes("VmHWM") - residentBefore, longestPass);
    return 0;
}

int loadWithKorvo(const std::string& file)
{
    using namespace korvo;
    UiThread::attach();
    Gpu gpu;
    if (!gpu.initialize()) {
        std::fprintf(stderr, "no OpenGL\n");
        return 1;
    }
    VideoInputFactory factory(gpu, nullptr);
    MixerState mixer(nullptr);
    ProjectManager manager(mixer, &factory);
    UiThread::runPending();

    const double before = startCounting();
    auto start = Clock::now();
    const ProjectResult result = manager.load(file);
    double longest = millisecondsSince(start);
    if (!result.ok) {
        std::fprintf(stderr, "the load failed: %s\n", result.error.c_str());
        return 1;
    }
    // What the load left for later passes, until a second passes with nothing to do.
    for (auto idle = Clock::now(); millisecondsSince(idle) < 1000;) {
        start = Clock::now();
        UiThread::runPending();
        const double pass = millisecondsSince(start);
        longest = std::max(longest, pass);
        if (pass > 1)
            idle = Clock::now();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int status = report(before, longest);
    mixer.stopAllInputs();
    UiThread::shutdown();
    return status;
}

int loadWithTheJsonLibrary(const std::string& file)
{
    const double before = startCounting();
    const auto start = Clock::now();
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
    const double pass = millisecondsSince(start);
    if (tree.is_discarded()) {
        std::fprintf(stderr, "no JSON\n");
        return 1;
    }
    return report(before, pass);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s korvo|json <show file>\n", argv[0]);
        return 2;
    }
    const std::string side = argv[1];
    return side == "korvo" ? loadWithKorvo(argv[2]) : loadWithTheJsonLibrary(argv[2]);
}
