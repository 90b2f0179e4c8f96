#include "source_checks.h"

#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "support/poll_until.h"
#include "support/tone_analysis.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sched.h>

namespace korvo::test {

Pitches renderedPitches(AudioChannel& channel)
{
    constexpr size_t kBlock = 480;
    constexpr size_t kFadeIn = 2 * kBlock;
    std::vector<float> left(10 * kBlock);
    std::vector<float> right(left.size());
    for (size_t at = 0; at < left.size(); at += kBlock)
        channel.render(left.data() + at, right.data() + at, static_cast<int>(kBlock), nullptr);
    left.erase(left.begin(), left.begin() + kFadeIn);
    right.erase(right.begin(), right.begin() + kFadeIn);
    return {toneFrequency(left, AudioChannel::kSampleRate), toneFrequency(right, AudioChannel::kSampleRate)};
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return pollUntil(
        [&] {
            UiThread::runPending();
            return condition();
        },
        limit);
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // Read whole: the kernel keeps a name as it was given, line breaks and all, and ends it
        // with one of its own.
        std::ifstream comm(task.path() / "comm");
        std::string name{std::istreambuf_iterator<char>(comm), std::istreambuf_iterator<char>()};
        if (!name.empty() && name.back() == '\n') {
            name.pop_back();
            names.push_back(name);
        }
    }
    return names;
}

int schedulingPolicyOf(const std::string& threadName)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == threadName)
            return ::sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return -1;
}

} // namespace korvo::test
