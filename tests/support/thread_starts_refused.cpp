#include "support/thread_starts_refused.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace korvo::test {

ThreadStartsRefused::ThreadStartsRefused()
{
    EXPECT_EQ(::pthread_getattr_default_np(&before_), 0);
    pthread_attr_t refused;
    ::pthread_attr_init(&refused);
    // 128 TiB: the whole of a process's address space on x86-64, with no room for anything else.
    EXPECT_EQ(::pthread_attr_setstacksize(&refused, std::size_t{1} << 47), 0);
    EXPECT_EQ(::pthread_setattr_default_np(&refused), 0);
    ::pthread_attr_destroy(&refused);
    pthread_t tried;
    holds_ = ::pthread_create(&tried, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0;
    if (!holds_)
        ::pthread_join(tried, nullptr);
}

ThreadStartsRefused::~ThreadStartsRefused()
{
    EXPECT_EQ(::pthread_setattr_default_np(&before_), 0);
    ::pthread_attr_destroy(&before_);
}

} // namespace korvo::test
