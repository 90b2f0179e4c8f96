#include "core/paths.h"

#include "core/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvo {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> envPath(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> homeDir()
{
    return envPath("HOME");
}

std::optional<fs::path> configHome()
{
    if (auto dir = envPath("XDG_CONFIG_HOME"))
        return dir;
    if (auto home = homeDir())
        return *home / ".config";
    return std::nullopt;
}

// Reads XDG_VIDEOS_DIR="$HOME/Videos" from user-dirs.dirs, expanding $HOME.
std::optional<fs::path> userDirsVideos()
{
    auto config = configHome();
    if (!config)
        return std::nullopt;
    auto text = readFileText(*config / "user-dirs.dirs");
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    const std::string key = "XDG_VIDEOS_DIR=\"";
    while (std::getline(lines, line)) {
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            auto home = homeDir();
            if (!home)
                return std::nullopt;
            value = pathToUtf8(*home) + value.substr(5);
        }
        return fs::path(value);
    }
    return std::nullopt;
}

// Makes a rename in the folder durable; the error number, or 0. A file system that can't sync
// folders at all (EINVAL) offers nothing more to wait for, so that is no failure.
int syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int code = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return code;
}

// The file a save replaces: a link is followed to the file it names (even one not there yet),
// so that the link stays a link.
fs::path fileBehindLinks(const fs::path& path)
{
    constexpr int maxLinkHops = 40; // as the kernel allows
    fs::path file = path;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        std::error_code error;
        const fs::path next = fs::read_symlink(file, error);
        if (error)
            break;
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    return file;
}

// A new file in the folder under a name no one else holds: created exclusively, never through a
// link, so a file of the user's that happens to bear a similar name is never touched. The
// descriptor, or -1.
int createTemporary(const fs::path& folder, FileAccess access, fs::path& temporary)
{
    constexpr int maxTries = 16;
    const mode_t mode = access == FileAccess::ownerOnly ? 0600 : 0666;
    for (int attempt = 0; attempt < maxTries; ++attempt) {
        // Short, so that a file whose path nears the longest allowed can still be saved.
        temporary = folder / ("." + Uuid::toString(Uuid::generate()).substr(0, 6) + ".tmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

fs::path appDataDir()
{
    auto config = configHome();
    fs::path dir = config ? *config / "Korvo" : fs::path("Korvo");
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir;
}

fs::path videosDir()
{
    if (auto dir = envPath("XDG_VIDEOS_DIR"))
        return *dir;
    if (auto dir = userDirsVideos())
        return *dir;
    auto home = homeDir();
    return home ? *home / "Videos" : fs::path("Videos");
}

fs::path exeDir()
{
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return exe.parent_path();
}

fs::path pathFromUtf8(std::string_view text)
{
    return fs::path(std::string(text));
}

std::string pathToUtf8(const fs::path& path)
{
    return path.string();
}

std::optional<std::string> readFileText(const fs::path& path)
{
    // A folder opens as a stream that reads nothing, which would pass for an empty file.
    std::error_code ignored;
    if (fs::is_directory(path, ignored))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return std::move(contents).str();
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool writeFileAtomic(const fs::path& path, std::string_view contents, std::string* error, FileAccess access)
{
    auto fail = [&](std::string text) {
        if (error)
            *error = std::move(text);
        return false;
    };
    const std::string writeFailure = "Couldn't write " + pathToUtf8(path);

    const fs::path target = fileBehindLinks(path);
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    fs::path temporary;
    const int fd = createTemporary(folder, access, temporary);
    if (fd < 0)
        return fail(writeFailure);
    // The file keeps the permissions it had; an owner-only file never opens up to others.
    struct stat existing {};
    bool ok = true;
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        const mode_t kept = existing.st_mode & (access == FileAccess::ownerOnly ? 0700 : 07777);
        ok = ::fchmod(fd, kept) == 0;
    }
    ok = ok && writeAll(fd, contents);
    // A power loss after the rename must find the new data, not an empty file.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(writeFailure);
    }

    auto saveFailure = [&](int code) {
        return fail("Couldn't save " + pathToUtf8(path) + " (error " + std::to_string(code) + ")");
    };
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return saveFailure(code);
    }
    if (const int code = syncFolder(folder); code != 0)
        return saveFailure(code);
    return true;
}

} // namespace korvo
