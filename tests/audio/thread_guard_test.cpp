/*
 * Runs a table of callables that throw or return through runGuarded, and checks its result and
 * what reaches stderr for each.
 */
#include "audio/thread_guard.h"

#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace korvo {
namespace {

TEST(ThreadGuard, WhatTheWorkThrowsIsLoggedAndReportedAsAFailure)
{
    struct Case {
        const char* what;
        std::function<void()> work;
        bool returns;
        const char* line; // logged once; null: nothing is logged
    };
    // The thrown int has no what() to quote, so its line ends in "unknown exception".
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("no memory left"); }, false,
         "[audio] mixing failed: no memory left"},
        {"anything else thrown", [] { throw 42; }, false, "[audio] mixing failed: unknown exception"},
        {"work that returns", [] {}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case and before the call, so an earlier case's line can't count
        // towards this one.
        test::StderrCapture logged;
        EXPECT_EQ(runGuarded("mixing", c.work), c.returns);
        // A throwing case tolerates other output beside its line; the returning one must leave
        // stderr empty.
        if (c.line)
            EXPECT_EQ(logged.count(c.line), 1) << logged.text();
        else
            EXPECT_EQ(logged.text(), "");
    }
}

} // namespace
} // namespace korvo
