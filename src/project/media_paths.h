#pragma once
// Finding a show's media again and naming files in its media folder. No state of their own;
// callable from any thread (the project code calls them on the UI thread).
//
// A show file may come from another machine. A POSIX path ("/…", not "//…") is native here: it
// is tried as it is, then rebased into this user's Dropbox folder at "/Dropbox/". Any other text
// is foreign (a Windows path, or a relative one): it is found by its file name in the media
// folder or rebased at "\Dropbox\", and never opened as it stands, since it would name a file
// relative to whatever folder Korvo was started in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::project {

// The longest name sanitizeFileName gives, in bytes: room for " 9999.extension" within the 255
// bytes a Linux file name may hold.
inline constexpr size_t maxSafeNameBytes = 200;

// "<folder>/<stem> Media" beside the show file.
std::filesystem::path mediaFolderFor(const std::filesystem::path& projectFile);

// A usable file name: control bytes and \ / : * ? " < > | become "_", malformed UTF-8 becomes
// U+FFFD, the name is cut to maxSafeNameBytes on a character boundary, trailing dots and blanks
// go, and a name of blanks alone (or nothing) becomes "file".
std::string sanitizeFileName(std::string_view name);

// "/…" but not "//…": a path written on Linux or macOS.
bool isPosixPath(std::string_view text);

// An existing regular file in the folder, by the name as it is or sanitised. Only a bare file
// name is looked up, and a link only when it leads to a file of the folder itself; anything else
// is logged and finds nothing.
std::optional<std::filesystem::path> findInMediaFolder(const std::filesystem::path& folder, std::string_view name);

// The media folder by the relative name, then by the absolute path's file name, then the absolute
// path itself (native) or rebased into the Dropbox folder.
std::optional<std::filesystem::path> resolveMediaPath(const std::optional<std::string>& relative,
                                                      const std::optional<std::string>& absolute,
                                                      const std::filesystem::path& mediaFolder);

// The Dropbox folder: "path" of "personal", then "business", in ~/.dropbox/info.json, else
// ~/Dropbox; empty without a home folder. Read afresh on every call.
std::filesystem::path cloudFolderRoot();

// The text after the first "/Dropbox/" (POSIX) or "\Dropbox\" (any other path), joined piece by
// piece onto root; nothing when there is no such part or root is empty. Whether the file exists
// is for the caller to find out.
std::optional<std::filesystem::path> rebaseOntoCloudFolder(std::string_view absolute,
                                                           const std::filesystem::path& root);

// A whole base-10 number in the 32-bit range ("3", " +3"); nothing for "3a", "" or 99999999999.
std::optional<int> parseOutputNumber(std::string_view text);

// "#RRGGBB" or "RRGGBB", either case, as 0xRRGGBB.
std::optional<int> parseHexColor(std::string_view text);

// "<safe name>.<extension>" or, while that exists, "<safe name> 2.<extension>", " 3" and on;
// only a name whose absence is certain counts as free. Nothing when a name cannot be tested (an
// unreadable folder, a path too long), or after 10,000 taken names.
std::optional<std::string> uniqueFileName(std::string_view name, std::string_view extension,
                                          const std::filesystem::path& folder);

} // namespace korvo::project
