// What OSC datagrams of cuts cost the UI thread with the MIDI panel profile applied (each cut
// moves the Program and Preview lights, which are sent through UI-thread timers), against the
// same datagrams without the profile in the same run. The receiver listens on 127.0.0.1; the UI
// thread waits and runs its passes the way the main loop does.
// - Datagram: one datagram of 4,090 "/korvo/cut" messages (about 64 KiB), then the light timers it
//   started. Counters: the UI thread's busy ms for it, its longest pass.
// - Flood: a sender blasting such datagrams for a second as fast as the socket takes them.
//   Counters: the longest pass, the passes, the mixer changes made and the datagrams dropped.
// Goal: with the profile, a datagram under 100 ms of UI time, no pass over 100 ms in the flood.

#include "control/midi/midi_controller.h"
#include "control/osc/osc_receiver.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvo::MonotonicClock;
using korvo::UiThread;

constexpr int kCuts = 4090;

// No MIDI ports at all: the lights still go through their timers.
class NoMidiDevices final : public korvo::IMidiDevices {
public:
    std::string_view systemName() const override { return "none"; }
    std::vector<korvo::MidiPortInfo> inputs(std::string&) override { return {}; }
    std::vector<korvo::MidiPortInfo> outputs(std::string&) override { return {}; }
    std::unique_ptr<korvo::IMidiInput> openInput(const korvo::MidiPortInfo&, korvo::MidiBytesReceiver, void*,
                                                 std::string& error) override
    {
        error = "none";
        return nullptr;
    }
    std::unique_ptr<korvo::IMidiOutput> openOutput(const korvo::MidiPortInfo&, std::string& error) override
    {
        error = "none";
        return nullptr;
    }
};

std::vector<uint8_t> datagramOfCuts()
{
    std::vector<uint8_t> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<uint8_t> cut = {'/', 'k', 'o', 'r', 'v', 'o', '/', 'c', 'u', 't', 0, 0};
    for (int i = 0; i < kCuts; ++i) {
        bundle.insert(bundle.end(), {0, 0, 0, static_cast<uint8_t>(cut.size())});
        bundle.insert(bundle.end(), cut.begin(), cut.end());
    }
    return bundle;
}

class Sender {
public:
    explicit Sender(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Sender() { ::close(fd_); }
    void send(const std::vector<uint8_t>& bytes)
    {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }

private:
    int fd_;
    sockaddr_in to_{};
};

// The switcher with the OSC receiver listening and, when asked, the panel profile applied.
struct Switcher {
    explicit Switcher(bool profile)
    {
        UiThread::shutdown();
        UiThread::attach();
        for (int i = 1; i <= 9; ++i)
            mixer.addInput(korvo::test::makeSilentStill("Camera " + std::to_string(i)));
        mixer.setProgram(mixer.inputs()[0]->id);
        mixer.setPreview(mixer.inputs()[1]->id);
        if (profile)
            midi.applyHardwareProfile();
        mixer.changed.subscribe([this](unsigned) { ++changes; });
        receiver.start(true);
    }
    ~Switcher()
    {
        receiver.stop();
        UiThread::shutdown();
    }

    // One pass as the main loop makes it, after waiting for work; returns its seconds.
    double pass()
    {
        pollfd fd{UiThread::wakeFd(), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min(16.0, UiThread::secondsUntilNextTimer() * 1000)));
        const double start = MonotonicClock::now();
        UiThread::runPending();
        return MonotonicClock::now() - start;
    }

    korvo::MixerState mixer{nullptr};
    korvo::MidiController midi{mixer, nullptr, nullptr, std::make_unique<NoMidiDevices>()};
    korvo::OscReceiver receiver{mixer, 0};
    int changes = 0;
};

void BM_OscDatagramOfCuts(benchmark::State& state)
{
    Switcher switcher(state.range(0) != 0);
    Sender sender(switcher.receiver.boundPort());
    const std::vector<uint8_t> datagram = datagramOfCuts();
    double busy = 0;
    double longest = 0;
    for (auto _ : state) {
        sender.send(datagram);
        while (switcher.receiver.stats().datagramsQueued == 0)
            std::this_thread::yield();
        double spent = 0;
        // Until it has run, then while the lights it set are being sent.
        double quietFrom = 0;
        while (quietFrom == 0 || MonotonicClock::now() - quietFrom < 0.15) {
            const double seconds = switcher.pass();
            spent += seconds;
            longest = std::max(longest, seconds);
            if (quietFrom == 0 && switcher.receiver.stats().datagramsQueued == 0)
                quietFrom = MonotonicClock::now();
        }
        busy += spent;
        state.SetIterationTime(spent);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ui_ms_per_datagram"] = busy * 1000 / n;
    state.counters["longest_pass_ms"] = longest * 1000;
}
BENCHMARK(BM_OscDatagramOfCuts)->ArgName("profile")->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_OscFloodOfCuts(benchmark::State& state)
{
    Switcher switcher(state.range(0) != 0);
    const std::vector<uint8_t> datagram = datagramOfCuts();
    double longest = 0;
    int passes = 0;
    for (auto _ : state) {
        std::atomic<bool> flooding{true};
        std::thread flood([&, port = switcher.receiver.boundPort()] {
            Sender sender(port);
            while (flooding)
                sender.send(datagram);
        });
        const double end = MonotonicClock::now() + 1.0;
        while (MonotonicClock::now() < end) {
            longest = std::max(longest, switcher.pass());
            ++passes;
        }
        flooding = false;
        flood.join();
    }
    const korvo::OscReceiver::Stats stats = switcher.receiver.stats();
    state.counters["longest_pass_ms"] = longest * 1000;
    state.counters["passes"] = passes;
    state.counters["datagrams_dropped"] = static_cast<double>(stats.datagramsDropped);
    state.counters["mixer_changes"] = switcher.changes;
}
BENCHMARK(BM_OscFloodOfCuts)->ArgName("profile")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
