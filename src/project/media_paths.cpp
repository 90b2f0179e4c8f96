#include "project/media_paths.h"

#include "core/log.h"
#include "core/paths.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace korvo::project {
namespace fs = std::filesystem;
namespace {

constexpr int maxNameTries = 10000;

bool isForbiddenNameByte(unsigned char byte)
{
    constexpr std::string_view forbidden = "\\/:*?\"<>|";
    return byte < 0x20 || forbidden.find(static_cast<char>(byte)) != std::string_view::npos;
}

bool isRegularFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Whether the file in the folder, followed through any links, still lies in the folder itself.
bool linksWithin(const fs::path& file, const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_symlink(file, error))
        return !error;
    const fs::path target = fs::canonical(file, error);
    if (error)
        return false;
    return fs::equivalent(target.parent_path(), folder, error) && !error;
}

// The text after the last slash or backslash, all of it when there is none.
std::string_view fileNameOf(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The start of the last UTF-8 character that begins at or before `limit`.
size_t characterBoundary(std::string_view text, size_t limit)
{
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        --limit;
    return limit;
}

} // namespace

fs::path mediaFolderFor(const fs::path& projectFile)
{
    fs::path folder = projectFile.parent_path();
    return folder / (pathToUtf8(projectFile.stem()) + " Media");
}

std::string sanitizeFileName(std::string_view name)
{
    std::string replaced(name);
    for (char& c : replaced) {
        if (isForbiddenNameByte(static_cast<unsigned char>(c)))
            c = '_';
    }
    std::string safe = sanitizeUtf8(replaced);
    if (safe.size() > maxSafeNameBytes)
        safe.resize(characterBoundary(safe, maxSafeNameBytes));
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
        safe.pop_back();
    if (safe.find_first_not_of(" \t\r\n") == std::string::npos)
        return "file";
    return safe;
}

bool isPosixPath(std::string_view text)
{
    return text.starts_with('/') && !text.starts_with("//");
}

std::optional<fs::path> findInMediaFolder(const fs::path& folder, std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    // The folder holds bare file names: anything else would reach a file the show's author
    // chose anywhere on this machine, which a copy-media save would then copy out.
    if (name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") {
        log("project", "Media name {} is no bare file name in {}; not followed", logSafe(name), pathToUtf8(folder));
        return std::nullopt;
    }
    for (const std::string& candidate : {std::string(name), sanitizeFileName(name)}) {
        fs::path path = folder / pathFromUtf8(candidate);
        if (!isRegularFile(path))
            continue;
        if (!linksWithin(path, folder)) {
            log("project", "Media name {} links out of {}; not followed", logSafe(candidate), pathToUtf8(folder));
            return std::nullopt;
        }
        return path;
    }
    return std::nullopt;
}

std::optional<fs::path> resolveMediaPath(const std::optional<std::string>& relative,
                                         const std::optional<std::string>& absolute, const fs::path& mediaFolder)
{
    if (relative) {
        if (auto found = findInMediaFolder(mediaFolder, *relative))
            return found;
    }
    if (!absolute)
        return std::nullopt;
    if (auto found = findInMediaFolder(mediaFolder, fileNameOf(*absolute)))
        return found;
    if (isPosixPath(*absolute) && isRegularFile(pathFromUtf8(*absolute)))
        return pathFromUtf8(*absolute);
    auto rebased = rebaseOntoCloudFolder(*absolute, cloudFolderRoot());
    if (rebased && isRegularFile(*rebased))
        return rebased;
    return std::nullopt;
}

fs::path cloudFolderRoot()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return {};
    const fs::path homeFolder = pathFromUtf8(home);
    if (auto text = readFileText(homeFolder / ".dropbox" / "info.json")) {
        const nlohmann::json info = nlohmann::json::parse(*text, nullptr, false);
        if (info.is_object()) {
            for (const char* account : {"personal", "business"}) {
                auto member = info.find(account);
                if (member == info.end() || !member->is_object())
                    continue;
                auto path = member->find("path");
                if (path != member->end() && path->is_string())
                    return pathFromUtf8(path->get<std::string>());
            }
        }
    }
    return homeFolder / "Dropbox";
}

std::optional<fs::path> rebaseOntoCloudFolder(std::string_view absolute, const fs::path& root)
{
    if (absolute.empty() || root.empty())
        return std::nullopt;
    const bool posix = isPosixPath(absolute);
    const std::string_view marker = posix ? "/Dropbox/" : "\\Dropbox\\";
    const size_t at = absolute.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view separators = posix ? "/" : "\\/";
    fs::path result = root;
    std::string_view rest = absolute.substr(at + marker.size());
    while (!rest.empty()) {
        const size_t end = rest.find_first_of(separators);
        const std::string_view piece = rest.substr(0, end);
        if (!piece.empty())
            result /= pathFromUtf8(piece);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return result;
}

std::optional<int> parseOutputNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{std::numeric_limits<int>::max()} + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<int> parseHexColor(std::string_view text)
{
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.size() != 6)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digit = (c | 0x20) - 'a' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<std::string> uniqueFileName(std::string_view name, std::string_view extension, const fs::path& folder)
{
    const std::string safe = sanitizeFileName(name);
    const std::string suffix = extension.empty() ? std::string() : "." + std::string(extension);
    for (int n = 1; n <= maxNameTries; ++n) {
        std::string candidate = n == 1 ? safe + suffix : safe + " " + std::to_string(n) + suffix;
        struct stat info {};
        if (::lstat((folder / candidate).c_str(), &info) == 0)
            continue;
        // Any other failure (an unreadable folder, a path too long) answers every name alike.
        if (errno != ENOENT)
            return std::nullopt;
        return candidate;
    }
    return std::nullopt;
}

} // namespace korvo::project
