// How soon a cut reaches a tally-feed client: from the cut on the UI thread to its JSON line read
// by a loopback client, against the least the same path can cost: a task posted to the UI thread
// that wakes a thread by eventfd to write the same line to a loopback client.
//
// Both run in the same process and alternate in 15 rounds of 200 lines each (after one unmeasured
// round of each), so that a change in the machine's load reaches both alike. This thread waits in poll() on the UI thread's wake and the
// client's socket as the main loop does, so the process's CPU is the work of the path and not of a
// spinning reader. Per round: the median latency and the whole-process CPU per line of each, and
// their ratios; reported are the medians over the rounds and the spread of the latency ratio.

#include "cpu_seconds.h"
#include "control/tally/tally_coordinator.h"
#include "control/tally/tally_message.h"
#include "core/ui_thread.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "platform/event_fd.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo::tally_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
constexpr int kLinesPerRound = 200;

class Camera final : public Input {
public:
    explicit Camera(std::string displayName) : Input(std::move(displayName)) {}
    InputKind kind() const override { return InputKind::ndi; }
    void start() override {}
    void stop() override {}
    SourceDescriptor descriptor() const override { return {}; }
};

int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// Waits in poll() on the UI thread's wake and the client, running the UI thread's work, until a
// whole line has arrived; false when the connection ended.
bool awaitLine(int fd, std::string& buffer)
{
    for (;;) {
        const size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            buffer.erase(0, end + 1);
            return true;
        }
        pollfd fds[2] = {{UiThread::wakeFd(), POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(fds, 2, 100);
        UiThread::runPending();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[4096];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            buffer.append(chunk, static_cast<size_t>(got));
        }
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The tally feed on the real mixer: each call cuts and waits for the client to read the line.
class FeedPath {
public:
    FeedPath()
    {
        mixer_.addInput(a_);
        mixer_.addInput(b_);
        mixer_.setProgram(a_->id);
        mixer_.setPreview(b_->id);
        client_ = connectTo(coordinator_.feedPort());
        awaitLine(client_, buffer_); // the current state, sent on connecting
    }
    ~FeedPath() { ::close(client_); }
    FeedPath(const FeedPath&) = delete;
    FeedPath& operator=(const FeedPath&) = delete;

    bool line()
    {
        mixer_.cut();
        return awaitLine(client_, buffer_);
    }

private:
    MixerState mixer_{nullptr};
    std::shared_ptr<Camera> a_ = std::make_shared<Camera>("Cam A");
    std::shared_ptr<Camera> b_ = std::make_shared<Camera>("Cam B");
    TallyCoordinator coordinator_{mixer_, nullptr, {false, true}};
    int client_ = -1;
    std::string buffer_;
};

// The anchor: a posted UI-thread task wakes a writer thread, which sends the same line.
class AnchorPath {
public:
    AnchorPath()
    {
        listening_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listening_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length);
        client_ = connectTo(ntohs(address.sin_port));
        served_ = ::accept(listening_, nullptr, nullptr);
        writer_ = std::thread([this] {
            pollfd p{wake_.fd(), POLLIN, 0};
            while (::poll(&p, 1, -1) >= 0 && !stop_) {
                wake_.clear();
                ::send(served_, line_.data(), line_.size(), MSG_NOSIGNAL);
            }
        });
    }
    ~AnchorPath()
    {
        stop_ = true;
        wake_.set();
        writer_.join();
        ::close(served_);
        ::close(client_);
        ::close(listening_);
    }
    AnchorPath(const AnchorPath&) = delete;
    AnchorPath& operator=(const AnchorPath&) = delete;

    bool line()
    {
        UiThread::post([this] { wake_.set(); });
        return awaitLine(client_, buffer_);
    }

private:
    const std::string line_ = tallyMessage({{"Cam B"}, {"Cam A"}, {"Cam A", "Cam B"}});
    int listening_ = -1;
    int client_ = -1;
    int served_ = -1;
    EventFd wake_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
    std::string buffer_;
};

struct Round {
    double medianSeconds = 0;
    double cpuSecondsPerLine = 0;
};

// One round of lines on a path: its median latency and the process's CPU per line.
std::optional<Round> measureRound(const std::function<bool()>& line)
{
    std::vector<double> latencies;
    latencies.reserve(kLinesPerRound);
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < kLinesPerRound; ++i) {
        const auto start = Clock::now();
        if (!line())
            return std::nullopt;
        latencies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    return Round{median(std::move(latencies)), cpu / kLinesPerRound};
}

// Keeps this thread, and the threads it starts from now on, on the processor it runs on until the
// object goes.
class OneProcessor {
public:
    OneProcessor()
    {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { ::sched_setaffinity(0, sizeof before_, &before_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t before_{};
};

void BM_TallyCutToFeedLineAgainstPostedWake(benchmark::State& state)
{
    UiThread::shutdown();
    UiThread::attach();
    // Every thread of both paths on one processor: on a busy machine a thread woken on another
    // processor waits there for as long as that processor's other work takes, which differed by
    // several times from run to run and left the comparison to chance.
    OneProcessor oneProcessor;
    for (auto _ : state) {
        FeedPath feed;
        AnchorPath anchor;
        std::vector<double> feedMedian, anchorMedian, feedCpu, anchorCpu, latencyRatio, cpuRatio;
        const auto feedLine = [&] { return feed.line(); };
        const auto anchorLine = [&] { return anchor.line(); };
        // Unmeasured: the first lines pay for caches, pages and the threads' first wake.
        if (!measureRound(feedLine) || !measureRound(anchorLine)) {
            state.SkipWithError("a loopback connection ended");
            return;
        }
        for (int round = 0; round < kRounds; ++round) {
            // Neither path always runs first in its round.
            std::optional<Round> f, a;
            if (round % 2 == 0) {
                f = measureRound(feedLine);
                a = measureRound(anchorLine);
            } else {
                a = measureRound(anchorLine);
                f = measureRound(feedLine);
            }
            if (!f || !a) {
                state.SkipWithError("a loopback connection ended");
                return;
            }
            feedMedian.push_back(f->medianSeconds);
            anchorMedian.push_back(a->medianSeconds);
            feedCpu.push_back(f->cpuSecondsPerLine);
            anchorCpu.push_back(a->cpuSecondsPerLine);
            latencyRatio.push_back(f->medianSeconds / a->medianSeconds);
            cpuRatio.push_back(a->cpuSecondsPerLine > 0 ? f->cpuSecondsPerLine / a->cpuSecondsPerLine : 0);
        }
        state.counters["feed_median_us"] = median(feedMedian) * 1e6;
        state.counters["anchor_median_us"] = median(anchorMedian) * 1e6;
        state.counters["latency_ratio"] = median(latencyRatio);
        state.counters["latency_ratio_min"] = *std::min_element(latencyRatio.begin(), latencyRatio.end());
        state.counters["latency_ratio_max"] = *std::max_element(latencyRatio.begin(), latencyRatio.end());
        state.counters["feed_cpu_us_per_line"] = median(feedCpu) * 1e6;
        state.counters["anchor_cpu_us_per_line"] = median(anchorCpu) * 1e6;
        state.counters["cpu_ratio"] = median(cpuRatio);
    }
    UiThread::shutdown();
}
BENCHMARK(BM_TallyCutToFeedLineAgainstPostedWake)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvo::tally_bench
