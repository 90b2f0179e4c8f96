#pragma once
// The process-wide diagnostic log: one line per call, to stderr and to "Korvo.log".
// Any thread may log at any time; the log lock is innermost, so logging under another lock is fine.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace korvo {

// Opens "Korvo.log" in appDataDir(), truncated, once per process. The file is truncated only
// after this process holds an exclusive advisory lock on it, so a second Korvo never empties the
// log of a running one; a process that cannot take the lock logs to stderr only.
void openLogFile();

void log(std::string_view tag, std::string_view message);

template <typename... Args>
void log(std::string_view tag, fmt::format_string<Args...> pattern, Args&&... args)
{
    log(tag, std::string_view(fmt::format(pattern, std::forward<Args>(args)...)));
}

// Text that a peer chose (a name found on the network), fit for one log line: control characters
// are escaped (\n, \r, \t, \xNN for the rest of C0 and DEL, \uNNNN for C1 as UTF-8 writes it), and
// so is each byte that is not part of well-formed UTF-8 (\xNN), so it can neither begin a forged
// line nor drive a terminal.
std::string logSafe(std::string_view text);

// "HH:MM:SS.mmm" of a wall-clock time in milliseconds since the epoch, in UTC.
std::string formatLogTime(long long epochMilliseconds);

} // namespace korvo
