#pragma once
// The one process-wide binding of the Open Media Transport library "libomt.so" (with its
// companion "libvmx.so" beside it), loaded at run time. The first ensureLoaded() looks for it
// once per process and resolves its nineteen exports; when it is missing or incomplete, OMT is
// unavailable, lastError() says why, and the rest of Korvo runs on.
//
// Places, in order: the program's folder, the folder named by KORVO_OMT_DIR (an absolute path),
// the standard library search.
//
// Threads: every function may be called from any thread; ensureLoaded callers wait for the one
// search. unload() runs at shut-down after every OMT user has stopped.

#include "inputs/omt/omt_api.h"

#include <string>

namespace korvo {

class OmtRuntime {
public:
    static constexpr const char* kFileName = "libomt.so";
    static constexpr const char* kCompanionFileName = "libvmx.so";

    // Runs the search the first time; true while the library is loaded and complete.
    static bool ensureLoaded();
    // The table, null when OMT is unavailable or shut down. Does not load.
    static const OmtApi* api();
    // Why OMT is unavailable; empty while it is available.
    static std::string lastError();
    // Shuts the library down; it stays mapped and is not searched again.
    static void unload();
};

} // namespace korvo
