#pragma once
// Finding and opening the network runtimes, which Korvo binds at run time instead of linking:
// where they are looked for and how a candidate file is opened. No shared state: any thread.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace korvo {

// The files to try, in order: each file name in the program's own folder, then in the folder
// that the environment variable names, then each bare file name for the system's standard
// library search. The variable counts only when it holds an absolute path: a relative one would
// depend on the working folder (it is ignored, with a line under logTag).
std::vector<std::filesystem::path> runtimeCandidates(const char* variable, std::initializer_list<const char*> fileNames,
                                                     const char* logTag);

// dlopen of a candidate, resolving every symbol now and keeping them out of the global scope. A
// path with a folder must name an existing file (a file that cannot be checked counts as absent);
// a bare name goes through the standard search. Null when it cannot be loaded.
void* openRuntimeLibrary(const std::filesystem::path& candidate);

// Where the loaded library's file is (a bare candidate's search result), for the log.
std::string loadedLibraryPath(void* handle, const std::filesystem::path& candidate);

} // namespace korvo
