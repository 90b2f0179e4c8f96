#include "inputs/ndi/ndi_runtime.h"

#include "core/log.h"
#include "inputs/runtime_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace korvo {

namespace {

constexpr const char* kNotInstalledText =
    "The NDI Runtime isn't installed. Install NDI Tools or the NDI Runtime from https://ndi.video/tools/.";
constexpr const char* kCpuText = "NDI couldn't start: this CPU isn't supported by NDI.";

struct NdiState {
    std::once_flag once;
    std::atomic<const NDIlib_v6*> table{nullptr};
    std::mutex lock; // guards what follows
    void* module = nullptr;
    bool advanced = false;
    std::string lastError;
    // Ends the runtime when the last hold (this one, a receiver, a finder) goes.
    std::shared_ptr<const NDIlib_v6> running;
};

// Never destroyed: at exit the runtime stays as it is, like the mapped library.
NdiState& ndiState()
{
    static auto* instance = new NdiState;
    return *instance;
}

void searchNdi(NdiState& s)
{
    const auto candidates =
        runtimeCandidates("NDI_RUNTIME_DIR_V6", {NdiRuntime::kAdvancedFileName, NdiRuntime::kStandardFileName}, "ndi");
    for (const auto& candidate : candidates) {
        void* module = openRuntimeLibrary(candidate);
        if (!module)
            continue;
        const auto load = reinterpret_cast<NDIlib_v6_load_fn>(::dlsym(module, "NDIlib_v6_load"));
        const NDIlib_v6* table = load ? load() : nullptr;
        if (!table) {
            ::dlclose(module);
            continue;
        }
        const bool advanced = candidate.filename() == NdiRuntime::kAdvancedFileName;
        log("ndi", "Loaded {}", loadedLibraryPath(module, candidate));

        std::lock_guard guard(s.lock);
        s.module = module;
        s.advanced = advanced;
        // A runtime that refuses this processor is not replaced by another candidate.
        if (!table->initialize()) {
            s.lastError = kCpuText;
            return;
        }
        const char* version = table->version ? table->version() : nullptr;
        log("ndi", "NDI {} ({})", version ? version : "", advanced ? "Advanced" : "standard");
        s.running = std::shared_ptr<const NDIlib_v6>(table, [](const NDIlib_v6* ended) { ended->destroy(); });
        s.table.store(table);
        return;
    }
    log("ndi", "{}", kNotInstalledText);
    std::lock_guard guard(s.lock);
    s.lastError = kNotInstalledText;
}

} // namespace

bool NdiRuntime::ensureLoaded()
{
    NdiState& s = ndiState();
    std::call_once(s.once, [&s] { searchNdi(s); });
    return s.table.load() != nullptr;
}

const NDIlib_v6* NdiRuntime::api()
{
    return ndiState().table.load();
}

std::shared_ptr<const NDIlib_v6> NdiRuntime::hold()
{
    NdiState& s = ndiState();
    std::lock_guard guard(s.lock);
    return s.running;
}

bool NdiRuntime::isAdvanced()
{
    NdiState& s = ndiState();
    std::lock_guard guard(s.lock);
    return s.running && s.advanced;
}

std::string NdiRuntime::lastError()
{
    NdiState& s = ndiState();
    std::lock_guard guard(s.lock);
    return s.lastError;
}

void NdiRuntime::unload()
{
    NdiState& s = ndiState();
    std::shared_ptr<const NDIlib_v6> ending;
    {
        std::lock_guard guard(s.lock);
        s.table.store(nullptr);
        ending = std::move(s.running);
    }
    // destroy runs here, outside the lock, unless something still holds the runtime.
}

void* NdiRuntime::advancedExport(const char* name)
{
    NdiState& s = ndiState();
    std::lock_guard guard(s.lock);
    return s.running && s.advanced ? ::dlsym(s.module, name) : nullptr;
}

} // namespace korvo
