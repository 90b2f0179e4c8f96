#include "project/media_copy.h"

#include "core/paths.h"
#include "project/media_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace korvo::project {
namespace fs = std::filesystem;
namespace {

// A name taken by someone else between choosing it and linking the copy is tried again with the
// next free one, a few times.
constexpr int maxLinkTries = 8;

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string systemMessage(int code)
{
    return std::generic_category().message(code);
}

// Every byte of `from` into `to`: in the kernel where the file systems allow it, else through a
// buffer. 0 or the error number.
int copyBytes(int from, int to)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
        if (copied == 0)
            return 0;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return errno;
        break;
    }
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (!writeAll(to, std::string_view(buffer.data(), static_cast<size_t>(got))))
            return errno;
    }
}

int syncFolder(const fs::path& folder)
{
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

// The unnamed copy in `folder`: an O_TMPFILE file where the file system has them, else a hidden
// temporary name (kept in `temporary`) that a later rename gives its real name.
int openUnnamed(const fs::path& folder, fs::path& temporary)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string pattern = pathToUtf8(folder / ".korvo-copy-XXXXXX");
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0)
        temporary = pathFromUtf8(pattern);
    return named;
}

// Gives the finished copy `name` in the folder without replacing anything; EEXIST when taken.
int nameCopy(int fd, const fs::path& temporary, const fs::path& target)
{
    if (temporary.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    return ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

} // namespace

std::optional<std::string> copyIntoFolder(const fs::path& source, const fs::path& folder, std::string_view nameHint,
                                          std::string_view extension, std::string& error)
{
    // O_NONBLOCK: a FIFO put where a clip was must not hold the save up before it is refused.
    Descriptor from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (from.get() < 0) {
        error = systemMessage(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) {
        error = systemMessage(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    ::fcntl(from.get(), F_SETFL, 0);

    fs::path temporary;
    Descriptor to(openUnnamed(folder, temporary));
    if (to.get() < 0) {
        error = systemMessage(errno);
        return std::nullopt;
    }
    auto fail = [&](std::string reason) -> std::optional<std::string> {
        error = std::move(reason);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        return std::nullopt;
    };
    if (const int code = copyBytes(from.get(), to.get()); code != 0)
        return fail(systemMessage(code));
    // The show file that names the copy is made durable next; the copy must be so before it.
    if (::fsync(to.get()) != 0)
        return fail(systemMessage(errno));

    for (int attempt = 0; attempt < maxLinkTries; ++attempt) {
        const std::optional<std::string> name = uniqueFileName(nameHint, extension, folder);
        if (!name)
            return fail("no free file name in " + pathToUtf8(folder));
        const int code = nameCopy(to.get(), temporary, folder / *name);
        if (code == EEXIST)
            continue;
        if (code != 0)
            return fail(systemMessage(code));
        if (const int synced = syncFolder(folder); synced != 0) {
            error = systemMessage(synced);
            return std::nullopt;
        }
        return name;
    }
    return fail(systemMessage(EEXIST));
}

} // namespace korvo::project
