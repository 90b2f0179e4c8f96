#pragma once
// What the core's tests share: one headless GPU for every core of a test process (the compositor
// needs a context), and the UI thread attached for the length of a test.

#include "core/gpu.h"
#include "core/ui_thread.h"

#include <gtest/gtest.h>

namespace korvo::test {

inline Gpu& sharedGpu()
{
    static Gpu gpu;
    static const bool ready = gpu.initialize();
    EXPECT_TRUE(ready) << gpu.error();
    return gpu;
}

struct UiThreadForTest {
    UiThreadForTest() { UiThread::attach(); }
    ~UiThreadForTest() { UiThread::shutdown(); } // the engines' notes to the UI thread
};

} // namespace korvo::test
