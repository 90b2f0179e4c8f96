#pragma once
// Where Korvo keeps its files, path and UTF-8 conversion, whole-file reads and atomic file
// replacement.
// No shared state: callable from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvo {

// $XDG_CONFIG_HOME/Korvo (default ~/.config/Korvo), created if missing; "Korvo" (relative)
// when no home can be found. Holds "Preferences.json", "Korvo.log" and "imgui.ini".
std::filesystem::path appDataDir();

// The base of default recording locations: $XDG_VIDEOS_DIR (environment or user-dirs.dirs),
// else ~/Videos.
std::filesystem::path videosDir();

// The folder of the running executable.
std::filesystem::path exeDir();

std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

// The whole file as bytes, unchanged; empty optional when it cannot be opened or is a folder.
std::optional<std::string> readFileText(const std::filesystem::path& path);

// Writes every byte to the descriptor, retrying short writes and interruptions; false on an error.
bool writeAll(int fd, std::string_view bytes);

enum class FileAccess { everyone, ownerOnly };

// Replaces the file so that a reader sees the old or the new content, never a mix; the data
// reaches the disk before the rename and the rename before returning true. The new content is
// written under a fresh hidden name of its own beside the file; a file that is a link has the
// file it names replaced, and an existing file keeps its permissions. On failure, when error is
// given, it receives "Couldn't write <target>" (the target is unchanged) or
// "Couldn't save <target> (error N)": the rename failed and the target is unchanged, or the
// folder could not be synced after it, so the new content is in place but may not survive a
// power loss.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view contents, std::string* error,
                     FileAccess access = FileAccess::everyone);

} // namespace korvo
