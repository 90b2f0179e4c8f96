#include "inputs/runtime_library.h"

#include "core/log.h"
#include "core/paths.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <system_error>

namespace korvo {

namespace fs = std::filesystem;

std::vector<fs::path> runtimeCandidates(const char* variable, std::initializer_list<const char*> fileNames,
                                        const char* logTag)
{
    std::vector<fs::path> folders;
    if (const fs::path own = exeDir(); !own.empty())
        folders.push_back(own);
    if (const char* value = std::getenv(variable); value && *value) {
        const fs::path named = pathFromUtf8(value);
        if (named.is_absolute())
            folders.push_back(named);
        else
            log(logTag, "Ignoring {}: '{}' is not an absolute path", variable, value);
    }

    std::vector<fs::path> candidates;
    for (const fs::path& folder : folders)
        for (const char* name : fileNames)
            candidates.push_back(folder / name);
    for (const char* name : fileNames)
        candidates.emplace_back(name);
    return candidates;
}

void* openRuntimeLibrary(const fs::path& candidate)
{
    if (candidate.has_parent_path()) {
        std::error_code error;
        if (!fs::is_regular_file(candidate, error))
            return nullptr;
    }
    return ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string loadedLibraryPath(void* handle, const fs::path& candidate)
{
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return map->l_name;
    return pathToUtf8(candidate);
}

} // namespace korvo
