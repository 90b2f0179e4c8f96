#include "platform/thread_name.h"

#include <pthread.h>

namespace korvo {
namespace {

constexpr size_t kMaxThreadNameBytes = 15;

} // namespace

std::string shortenedThreadName(std::string_view name)
{
    if (name.size() <= kMaxThreadNameBytes)
        return std::string(name);
    size_t end = kMaxThreadNameBytes;
    // Step back over continuation bytes so no character is cut in half.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return std::string(name.substr(0, end));
}

void setCurrentThreadName(std::string_view name)
{
    ::pthread_setname_np(::pthread_self(), shortenedThreadName(name).c_str());
}

} // namespace korvo
