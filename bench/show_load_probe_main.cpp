// Loads one show file in a fresh process and prints what that cost, so that no earlier benchmark's
// memory hides or inflates the figure:
//   "peak_mb=<peak resident memory over the process's own before the work> longest_pass_ms=<...>"
// "korvo_show_load_probe korvo <file>": Korvo's loader on its UI thread over the real mixer and
// input factory on the GPU; the longest pass is the load itself or any UI-thread pass after it.
// "korvo_show_load_probe app-load|app-again|app-new <file>": the running program's core (the
// mixer with everything that follows it, the audio engine's render thread included, without
// sound devices): the show's first load; the show loaded again over itself; a new show (Ctrl+N)
// after loading it. Only that last step counts, with the UI-thread passes after it.
// "korvo_show_load_probe json <file>": the anchor, the JSON library reading the same text into its
// tree (the least any reader of the file does), timed as one pass.

#include "resident_memory.h"

#include "app/app_core.h"
#include "core/gpu.h"
#include "core/ui_thread.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "ui/logic/clear_show.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

// Work that frees more than it takes (a show cleared) peaks at what the process held before it;
// the kernel's counts lag a little, so that its peak can read a fraction below that: 0.
int report(double residentBefore, double longestPass)
{
    const double peak = std::max(0.0, korvo::bench::statusMegabytes("VmHWM") - residentBefore);
    std::printf("peak_mb=%.1f longest_pass_ms=%.1f\n", peak, longestPass);
    return 0;
}

// The longest of the work's own pass and the UI-thread passes it left for later, until a second
// passes with nothing to do.
double longestPassOf(const std::function<bool()>& work)
{
    auto start = Clock::now();
    if (!work())
        return -1;
    double longest = millisecondsSince(start);
    for (auto idle = Clock::now(); millisecondsSince(idle) < 1000;) {
        start = Clock::now();
        korvo::UiThread::runPending();
        const double pass = millisecondsSince(start);
        longest = std::max(longest, pass);
        if (pass > 1)
            idle = Clock::now();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return longest;
}

bool loaded(korvo::ProjectManager& manager, const std::string& file)
{
    const korvo::ProjectResult result = manager.load(file);
    if (!result.ok)
        std::fprintf(stderr, "the load failed: %s\n", result.error.c_str());
    return result.ok;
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
    const double longest = longestPassOf([&] { return loaded(manager, file); });
    const int status = longest < 0 ? 1 : report(before, longest);
    mixer.stopAllInputs();
    UiThread::shutdown();
    return status;
}

// step: "load", "again" or "new".
int changeShowInTheCore(const std::string& file, const std::string& step)
{
    using namespace korvo;
    UiThread::attach();
    Gpu gpu;
    if (!gpu.initialize()) {
        std::fprintf(stderr, "no OpenGL\n");
        return 1;
    }
    int status = 1;
    {
        AppCore core(&gpu, {.inMemoryPreferences = true, .audioDevices = false, .loopbackOnly = true,
                            .advertiseTally = false});
        std::string error;
        if (!core.start(nullptr, &error)) {
            std::fprintf(stderr, "the core did not start: %s\n", error.c_str());
            return 1;
        }
        ProjectManager& manager = *core.projects();
        if (step != "load" && longestPassOf([&] { return loaded(manager, file); }) < 0)
            return 1;
        const double before = startCounting();
        const double longest = longestPassOf([&] {
            if (step != "new")
                return loaded(manager, file);
            ui::logic::clearShow(*core.mixer());
            return true;
        });
        if (longest >= 0)
            status = report(before, longest);
        core.shutdown();
    }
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
    const std::string side = argc == 3 ? argv[1] : "";
    if (side == "korvo")
        return loadWithKorvo(argv[2]);
    if (side == "json")
        return loadWithTheJsonLibrary(argv[2]);
    for (const char* step : {"load", "again", "new"}) {
        if (side == std::string("app-") + step)
            return changeShowInTheCore(argv[2], step);
    }
    std::fprintf(stderr, "usage: %s korvo|app-load|app-again|app-new|json <show file>\n", argv[0]);
    return 2;
}
