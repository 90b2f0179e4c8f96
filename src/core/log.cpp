#include "core/log.h"

#include "core/paths.h"
#include "core/utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

namespace korvo {
namespace {

std::mutex logLock;
int logFd = -1;
bool openAttempted = false;

} // namespace

std::string formatLogTime(long long epochMilliseconds)
{
    constexpr long long msPerDay = 86'400'000;
    long long ms = epochMilliseconds % msPerDay;
    if (ms < 0)
        ms += msPerDay;
    return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

std::string logSafe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const size_t length = utf8SequenceLength(text, i);
        if (c == '\n') {
            safe += "\\n";
        } else if (c == '\r') {
            safe += "\\r";
        } else if (c == '\t') {
            safe += "\\t";
        } else if (byte < 0x20 || byte == 0x7F || length == 0) {
            // Also a byte that is not UTF-8: a terminal reading bytes alone takes 0x9B for ESC [.
            safe += fmt::format("\\x{:02X}", byte);
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control, U+0080-U+009F, as UTF-8 writes it.
            safe += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[i + 1]));
        } else {
            safe.append(text.substr(i, length));
        }
        i += length == 0 ? 1 : length;
    }
    return safe;
}

void openLogFile()
{
    std::lock_guard lock(logLock);
    if (openAttempted)
        return;
    openAttempted = true;
    const std::string path = pathToUtf8(appDataDir() / "Korvo.log");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    // The lock stays held for the life of the process: it is what tells a second instance
    // that this file is in use.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }
    logFd = fd;
}

void log(std::string_view tag, std::string_view message)
{
    using namespace std::chrono;
    const long long now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::string line = formatLogTime(now);
    line.reserve(line.size() + tag.size() + message.size() + 5);
    line += " [";
    line += tag;
    line += "] ";
    line += message;
    line += '\n';

    std::lock_guard lock(logLock);
    // Errors while writing are ignored: logging never fails its caller.
    writeAll(STDERR_FILENO, line);
    if (logFd >= 0)
        writeAll(logFd, line);
}

} // namespace korvo
