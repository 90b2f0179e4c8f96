#pragma once
// The one process-wide binding of the NDI 6 runtime, which is installed separately and loaded at
// run time. The first ensureLoaded() looks for the library once per process; when none can be
// used, NDI is unavailable, lastError() says why, and the rest of Korvo runs on.
//
// Files, Advanced edition first: "libndi_advanced.so.6", then "libndi.so.6", in the program's
// folder, then in the folder named by NDI_RUNTIME_DIR_V6 (an absolute path), then through the
// standard library search.
//
// Threads: every function may be called from any thread; ensureLoaded callers wait for the one
// search. unload() runs at shut-down after the users have stopped; a runtime still held (a
// received picture the renderer keeps) ends when its last hold goes.

#include "inputs/ndi/ndi_api.h"

#include <memory>
#include <string>

namespace korvo {

class NdiRuntime {
public:
    static constexpr const char* kAdvancedFileName = "libndi_advanced.so.6";
    static constexpr const char* kStandardFileName = "libndi.so.6";

    // Runs the search the first time; true while the runtime is available.
    static bool ensureLoaded();
    // The function table, null when NDI is unavailable or unloaded. Does not load.
    static const NDIlib_v6* api();
    // The table, kept running for as long as the hold lives, even past unload(). Null when NDI is
    // unavailable or unloaded.
    static std::shared_ptr<const NDIlib_v6> hold();
    static bool isAdvanced();
    // Why NDI is unavailable; empty while it is available (and after unload()).
    static std::string lastError();
    // Ends Korvo's use of the runtime (at once, or when the last hold goes); the library stays
    // mapped and is not searched again.
    static void unload();
    // An export of the Advanced edition by name (the sender's extras); null with the standard one.
    static void* advancedExport(const char* name);
};

} // namespace korvo
