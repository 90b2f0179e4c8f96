#pragma once
// Copies a media file into a show's media folder under a name of its own. No state; any thread
// (the project code calls it on the UI thread).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::project {

// Copies the regular file `source` into `folder` as uniqueFileName(nameHint, extension) and
// answers that name, or nothing with the reason in `error`. The copy gets its name only once it
// is complete and on disk, and it never replaces a file: a save cut short leaves no partial file
// under any name, and a name taken meanwhile moves the copy on to the next free one.
std::optional<std::string> copyIntoFolder(const std::filesystem::path& source, const std::filesystem::path& folder,
                                          std::string_view nameHint, std::string_view extension, std::string& error);

} // namespace korvo::project
