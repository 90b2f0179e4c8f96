#include "inputs/omt/omt_runtime.h"

#include "core/log.h"
#include "inputs/runtime_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <system_error>

namespace korvo {

namespace {

constexpr const char* kMissingText = "OMT isn't available: libomt.so and libvmx.so aren't in Korvo's folder.";
constexpr const char* kIncompleteText = "OMT isn't available: libomt.so is missing functions (wrong version?).";

struct OmtState {
    std::once_flag once;
    OmtApi table{};                         // written only inside the search
    std::atomic<const OmtApi*> api{nullptr}; // &table while loaded
    std::mutex lock;                        // guards lastError
    std::string lastError;
};

// Never destroyed: at exit the library stays as it is.
OmtState& omtState()
{
    static auto* instance = new OmtState;
    return *instance;
}

template <typename Entry>
bool resolve(void* module, const char* name, Entry& entry)
{
    void* symbol = ::dlsym(module, name);
    entry = reinterpret_cast<Entry>(symbol);
    return symbol != nullptr;
}

// Every export, also those Korvo never calls: a library that lacks one is another version.
bool resolveAll(void* module, OmtApi& t)
{
    return resolve(module, "omt_discovery_getaddresses", t.omt_discovery_getaddresses) &&
           resolve(module, "omt_receive_create", t.omt_receive_create) &&
           resolve(module, "omt_receive_destroy", t.omt_receive_destroy) &&
           resolve(module, "omt_receive", t.omt_receive) &&
           resolve(module, "omt_receive_settally", t.omt_receive_settally) &&
           resolve(module, "omt_receive_setflags", t.omt_receive_setflags) &&
           resolve(module, "omt_receive_setsuggestedquality", t.omt_receive_setsuggestedquality) &&
           resolve(module, "omt_receive_getvideostatistics", t.omt_receive_getvideostatistics) &&
           resolve(module, "omt_send_create", t.omt_send_create) &&
           resolve(module, "omt_send_destroy", t.omt_send_destroy) &&
           resolve(module, "omt_send", t.omt_send) &&
           resolve(module, "omt_send_connections", t.omt_send_connections) &&
           resolve(module, "omt_send_getaddress", t.omt_send_getaddress) &&
           resolve(module, "omt_send_setsenderinformation", t.omt_send_setsenderinformation) &&
           resolve(module, "omt_send_gettally", t.omt_send_gettally) &&
           resolve(module, "omt_setloggingfilename", t.omt_setloggingfilename) &&
           resolve(module, "omt_settings_get_integer", t.omt_settings_get_integer) &&
           resolve(module, "omt_settings_set_integer", t.omt_settings_set_integer) &&
           resolve(module, "omt_shutdown", t.omt_shutdown);
}

// The library finds its companion beside it: loaded first from the same folder, it answers the
// library's own dependency on it (the dynamic linker reuses a library already loaded under that
// name). The library, once loaded, keeps its own reference to the companion.
void* openWithCompanion(const std::filesystem::path& candidate)
{
    void* companion = nullptr;
    if (candidate.has_parent_path()) {
        const auto companionPath = candidate.parent_path() / OmtRuntime::kCompanionFileName;
        std::error_code error;
        if (std::filesystem::is_regular_file(companionPath, error))
            companion = ::dlopen(companionPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* module = openRuntimeLibrary(candidate);
    if (companion)
        ::dlclose(companion);
    return module;
}

void searchOmt(OmtState& s)
{
    void* module = nullptr;
    for (const auto& candidate : runtimeCandidates("KORVO_OMT_DIR", {OmtRuntime::kFileName}, "omt")) {
        module = openWithCompanion(candidate);
        if (module) {
            log("omt", "Loaded {}", loadedLibraryPath(module, candidate));
            break;
        }
    }
    const char* failure = nullptr;
    if (!module) {
        failure = kMissingText;
    } else if (!resolveAll(module, s.table)) {
        // Never kept half-usable.
        failure = kIncompleteText;
        ::dlclose(module);
        s.table = OmtApi{};
    }
    if (failure) {
        log("omt", "{}", failure);
        std::lock_guard guard(s.lock);
        s.lastError = failure;
        return;
    }
    s.api.store(&s.table);
}

} // namespace

bool OmtRuntime::ensureLoaded()
{
    OmtState& s = omtState();
    std::call_once(s.once, [&s] { searchOmt(s); });
    return s.api.load() != nullptr;
}

const OmtApi* OmtRuntime::api()
{
    return omtState().api.load();
}

std::string OmtRuntime::lastError()
{
    OmtState& s = omtState();
    std::lock_guard guard(s.lock);
    return s.lastError;
}

void OmtRuntime::unload()
{
    if (const OmtApi* table = omtState().api.exchange(nullptr))
        table->omt_shutdown();
}

} // namespace korvo
