#include "platform/thread_name.h"

#include "platform/utf8.h"

#include <pthread.h>

namespace korvo {
namespace {

constexpr size_t kMaxThreadNameBytes = 15;

unsigned char byteAt(const std::string& text, size_t at)
{
    return static_cast<unsigned char>(text[at]);
}

} // namespace

std::string shortenedThreadName(std::string_view name)
{
    // A name may come from outside (a source's or a device's), and debuggers, top and crash
    // reports print a thread's name as they find it.
    std::string safe = sanitizeUtf8(name);
    for (size_t i = 0; i < safe.size(); ++i) {
        if (byteAt(safe, i) < 0x20 || byteAt(safe, i) == 0x7F)
            safe[i] = '?';
        else if (byteAt(safe, i) == 0xC2 && byteAt(safe, i + 1) <= 0x9F) // C1, U+0080-U+009F
            safe.replace(i, 2, "?");
    }
    if (safe.size() <= kMaxThreadNameBytes)
        return safe;
    size_t end = kMaxThreadNameBytes;
    // Step back over continuation bytes so no character is cut in half.
    while (end > 0 && (byteAt(safe, end) & 0xC0) == 0x80)
        --end;
    return safe.substr(0, end);
}

void setCurrentThreadName(std::string_view name)
{
    ::pthread_setname_np(::pthread_self(), shortenedThreadName(name).c_str());
}

} // namespace korvo
