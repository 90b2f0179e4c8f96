#pragma once
// What the streaming tests share: running the UI thread's posted work while waiting, and looking
// for a secret in every file under a folder.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::test {

// Runs the UI thread's posted work (the calling thread is the UI thread) until condition holds.
template <typename Condition>
bool pumpUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The files under `folder` (searched to any depth) whose bytes contain `text`.
std::vector<std::filesystem::path> filesContaining(const std::filesystem::path& folder, const std::string& text);

// The Secret Service target the tests store their keys under.
inline const std::string kTestKeyTarget = "Korvo/RTMP-test";

} // namespace korvo::test

#include "core/ui_thread.h"
#include "support/poll_until.h"
#include "support/secret_service_session.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

namespace korvo::test {

// Tests with a Secret Service of their own, the calling thread as the UI thread, and what they log.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.running()) << session.error();
        UiThread::shutdown();
        UiThread::attach();
    }
    void TearDown() override { UiThread::shutdown(); }

    StderrCapture logged;
    SecretServiceSession session;
};

template <typename Condition>
bool pumpUntil(Condition&& condition, std::chrono::milliseconds limit)
{
    return pollUntil(
        [&] {
            UiThread::runPending();
            return condition();
        },
        limit);
}

} // namespace korvo::test
