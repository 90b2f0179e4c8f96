// How soon a cut reaches a tally-feed client: from the cut on the UI thread to its JSON line read
// by a loopback client, against the least the same path can cost: a task posted to the UI thread
// that wakes a thread by eventfd to write the same line to a loopback client. 200 of each in the
// same run; the median latency is reported.

#include "control/tally/tally_coordinator.h"
#include "control/tally/tally_message.h"
#include "core/ui_thread.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "platform/event_fd.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvo::tally_bench {
namespace {

using Clock = std::chrono::steady_clock;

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

// Reads until a whole line has arrived, running the UI thread's tasks meanwhile.
void awaitLine(int fd, std::string& buffer)
{
    for (;;) {
        UiThread::runPending();
        const size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            buffer.erase(0, end + 1);
            return;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            char chunk[4096];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            buffer.append(chunk, static_cast<size_t>(got));
        }
    }
}

void report(benchmark::State& state, std::vector<double>& latencies)
{
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        state.counters["median_us"] = latencies[latencies.size() / 2] * 1e6;
}

void BM_TallyCutToFeedLine(benchmark::State& state)
{
    UiThread::attach();
    MixerState mixer(nullptr);
    auto a = std::make_shared<Camera>("Cam A");
    auto b = std::make_shared<Camera>("Cam B");
    mixer.addInput(a);
    mixer.addInput(b);
    mixer.setProgram(a->id);
    mixer.setPreview(b->id);
    TallyCoordinator coordinator(mixer, nullptr, {false, true});
    const int client = connectTo(coordinator.feedPort());
    std::string buffer;
    awaitLine(client, buffer);
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        mixer.cut();
        awaitLine(client, buffer);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds);
    }
    ::close(client);
    report(state, latencies);
}
BENCHMARK(BM_TallyCutToFeedLine)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_TallyAnchorPostedWakeToLine(benchmark::State& state)
{
    UiThread::attach();
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listening, 1);
    socklen_t length = sizeof address;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = connectTo(ntohs(address.sin_port));
    const int served = ::accept(listening, nullptr, nullptr);
    const std::string line = tallyMessage({{"Cam B"}, {"Cam A"}, {"Cam A", "Cam B"}});
    EventFd wake;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        pollfd p{wake.fd(), POLLIN, 0};
        while (::poll(&p, 1, -1) >= 0 && !stop) {
            wake.clear();
            ::send(served, line.data(), line.size(), MSG_NOSIGNAL);
        }
    });
    std::string buffer;
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        UiThread::post([&] { wake.set(); });
        awaitLine(client, buffer);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds);
    }
    stop = true;
    wake.set();
    writer.join();
    ::close(served);
    ::close(client);
    ::close(listening);
    report(state, latencies);
}
BENCHMARK(BM_TallyAnchorPostedWakeToLine)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace korvo::tally_bench
