// A process of its own for each way of finding the network runtimes, since Korvo searches for
// them once per process. Loads the NDI runtime or the OMT library as Korvo does and prints what
// it found, one "key=value" line each; Korvo's log lines go to standard error.
//
//   korvo_runtime_probe ndi|omt [unload]   the search, a second search, and optionally unload()
//   korvo_runtime_probe ndi-receive|omt-receive <source>   start an input of that source
//   korvo_runtime_probe ndi-held-unload    unload() while the renderer still holds a picture

#include "core/ui_thread.h"
#include "inputs/ndi/ndi_input.h"
#include "inputs/ndi/ndi_runtime.h"
#include "inputs/omt/omt_input.h"
#include "inputs/omt/omt_runtime.h"
#include "standin/standin_control.h"
#include "support/poll_until.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using korvo::NdiRuntime;
using korvo::OmtRuntime;

void print(const char* key, const std::string& value)
{
    std::printf("%s=%s\n", key, value.c_str());
    std::fflush(stdout);
}

void print(const char* key, long long value)
{
    print(key, std::to_string(value));
}

// The control of the stand-in that holds this function, when a stand-in was loaded.
const StandinControl* controlBeside(const void* function)
{
    Dl_info info{};
    if (!function || ::dladdr(function, &info) == 0 || !info.dli_fname)
        return nullptr;
    void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    auto control = handle ? reinterpret_cast<StandinControlFn>(::dlsym(handle, "standin_control")) : nullptr;
    return control ? control() : nullptr;
}

int probeNdi(bool unload)
{
    print("available", NdiRuntime::ensureLoaded());
    print("advanced", NdiRuntime::isAdvanced());
    print("error", NdiRuntime::lastError());
    print("extra-export", NdiRuntime::advancedExport("NDIlib_send_is_keyframe_required") != nullptr);
    const StandinControl* control = controlBeside(NdiRuntime::api() ? reinterpret_cast<const void*>(NdiRuntime::api()->initialize) : nullptr);
    print("again", NdiRuntime::ensureLoaded());
    if (unload) {
        NdiRuntime::unload();
        print("unloaded-api", NdiRuntime::api() != nullptr);
        print("unloaded-ensure", NdiRuntime::ensureLoaded());
        if (control)
            print("runtime-ends", control->runtimeEnds());
    }
    return 0;
}

int probeOmt(bool unload)
{
    print("available", OmtRuntime::ensureLoaded());
    print("error", OmtRuntime::lastError());
    const StandinControl* control =
        controlBeside(OmtRuntime::api() ? reinterpret_cast<const void*>(OmtRuntime::api()->omt_shutdown) : nullptr);
    print("again", OmtRuntime::ensureLoaded());
    if (unload) {
        OmtRuntime::unload();
        print("unloaded-api", OmtRuntime::api() != nullptr);
        print("unloaded-ensure", OmtRuntime::ensureLoaded());
        if (control)
            print("runtime-ends", control->runtimeEnds());
    }
    return 0;
}

template <typename InputType, typename Runtime>
int probeReceive(const std::string& source)
{
    Runtime::ensureLoaded();
    auto input = std::make_shared<InputType>(source);
    input->start();
    input->stop();
    return 0;
}

// The renderer keeps the last picture of a stopped input while Korvo unloads the runtime: the
// runtime ends only once the picture, and with it the receiver, is gone.
int probeHeldUnload()
{
    using korvo::test::pollUntil;
    if (!NdiRuntime::ensureLoaded())
        return 2;
    const StandinControl* control = controlBeside(reinterpret_cast<const void*>(NdiRuntime::api()->initialize));
    if (!control)
        return 2;
    const char* source = "PROBE (Camera)";
    control->setSources(&source, 1);
    auto input = std::make_shared<korvo::NdiInput>(source);
    input->start();
    if (!pollUntil([&] { return control->receivers(source) == 1; }))
        return 3;
    const uint8_t pixels[16] = {};
    StandinVideo video;
    video.fourCc = korvo::ndi::kFourCcBgra;
    video.width = 2;
    video.height = 2;
    video.data = pixels;
    video.bytes = sizeof pixels;
    control->sendVideo(source, &video);
    if (!pollUntil([&] { return input->latestFrame() != nullptr; }))
        return 3;
    auto held = input->latestFrame();
    input->stop();
    NdiRuntime::unload();
    print("ends-while-held", control->runtimeEnds());
    print("receivers-while-held", control->receivers(source));
    held.reset();
    print("ends-after-release", control->runtimeEnds());
    print("receivers-after-release", control->receivers(source));
    print("misuses", control->misuses());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The main thread is the one that owns the inputs, as Korvo's UI thread does.
    korvo::UiThread::attach();
    const std::string what = argc > 1 ? argv[1] : "";
    const std::string argument = argc > 2 ? argv[2] : "";
    if (what == "ndi")
        return probeNdi(argument == "unload");
    if (what == "omt")
        return probeOmt(argument == "unload");
    if (what == "ndi-receive")
        return probeReceive<korvo::NdiInput, NdiRuntime>(argument);
    if (what == "omt-receive")
        return probeReceive<korvo::OmtInput, OmtRuntime>(argument);
    if (what == "ndi-held-unload")
        return probeHeldUnload();
    std::fprintf(stderr, "usage: korvo_runtime_probe ndi|omt [unload] | ndi-receive|omt-receive <source> | ndi-held-unload\n");
    return 64;
}
