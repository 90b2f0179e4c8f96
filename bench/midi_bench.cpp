// How late the Program light reaches a surface. Korvo's controller, with the panel profile applied
// on a real mixer, sends each light three times through UI-thread timers (at the change and 50 and
// 100 ms after); over 100 Program changes each arrival at a JACK peer is measured against change
// + 0, 50 and 100 ms. The anchor, in the same run and through the same JACK server (dummy driver,
// real time, 256 frames at 48 kHz): a second client's own three sends on a plain timer (a thread
// sleeping until each due time) to the same peer. Counters: median and worst lateness in ms.
// Goal: Korvo's median within 1.5x of the anchor's, none later than 20 ms.

#include "app/loop_wait.h"
#include "control/midi/midi_controller.h"
#include "core/ui_thread.h"
#include "jack_midi_peer.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "support/jack_server.h"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int changes = 100;

korvo::test::JackServer& jackServer()
{
    static korvo::test::JackServer server; // one per process: libjack keeps to the first
    return server;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(benchmark::State& state, std::vector<double> lateness)
{
    if (lateness.empty())
        return;
    std::sort(lateness.begin(), lateness.end());
    state.counters["median_ms"] = lateness[lateness.size() / 2];
    state.counters["worst_ms"] = lateness.back();
    state.counters["lights"] = static_cast<double>(lateness.size());
}

// The arrivals of `bytes` after `from`, in order.
std::vector<Clock::time_point> arrivals(korvo::test::JackMidiPeer& peer, const Bytes& bytes, Clock::time_point from)
{
    std::vector<Clock::time_point> times;
    for (const auto& r : peer.received()) {
        if (r.bytes == bytes && r.at >= from)
            times.push_back(r.at);
    }
    return times;
}

// One turn of the main loop as the program runs it: sleep until work or the next timer, run it.
void loopTurn()
{
    pollfd wake{korvo::UiThread::wakeFd(), POLLIN, 0};
    korvo::waitForAny({&wake, 1}, korvo::loopTimeoutMs(korvo::UiThread::secondsUntilNextTimer()));
    korvo::UiThread::runPending();
}

void BM_MidiProgramLightKorvo(benchmark::State& state)
{
    if (!jackServer().running()) {
        state.SkipWithError(jackServer().error().c_str());
        return;
    }
    korvo::UiThread::shutdown();
    korvo::UiThread::attach();
    korvo::MixerState mixer(nullptr);
    std::vector<korvo::Uuid> ids;
    for (const char* name : {"1", "2"}) {
        auto camera = korvo::test::makeCamera(name);
        ids.push_back(camera->id);
        mixer.addInput(camera);
    }
    korvo::test::JackMidiPeer peer;
    auto midi = std::make_unique<korvo::MidiController>(mixer, nullptr, nullptr,
                                                        korvo::makeRtMidiDevices(korvo::MidiSystem::jack));
    midi->applyHardwareProfile();
    midi->start();
    const auto openUntil = Clock::now() + 20s;
    while (Clock::now() < openUntil && midi->listDevices().size() < 2)
        loopTurn();
    std::vector<double> lateness;
    for (auto _ : state) {
        for (int change = 0; change < changes; ++change) {
            const int position = change % 2; // 0-based: Direct 1 or Direct 2
            const Bytes light{0x90, static_cast<uint8_t>(67 + position), 0x7F};
            const Clock::time_point at = Clock::now();
            mixer.setProgram(ids[static_cast<size_t>(position)]);
            const auto deadline = at + 2s;
            while (arrivals(peer, light, at).size() < 3 && Clock::now() < deadline)
                loopTurn();
            const auto times = arrivals(peer, light, at);
            for (size_t i = 0; i < times.size() && i < 3; ++i)
                lateness.push_back(ms(times[i] - (at + std::chrono::milliseconds(50 * i))));
            // The light going out on the other button lands meanwhile; start the next change clean.
            const auto quiet = Clock::now() + 150ms;
            while (Clock::now() < quiet)
                loopTurn();
            peer.clear();
        }
    }
    midi.reset();
    korvo::UiThread::shutdown();
    report(state, std::move(lateness));
}
BENCHMARK(BM_MidiProgramLightKorvo)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MidiProgramLightPeerTimer(benchmark::State& state)
{
    if (!jackServer().running()) {
        state.SkipWithError(jackServer().error().c_str());
        return;
    }
    korvo::test::JackMidiPeer peer;
    RtMidiOut sender(RtMidi::UNIX_JACK, "anchor");
    for (unsigned i = 0; i < sender.getPortCount(); ++i) {
        if (sender.getPortName(i) == "peer lights:Peer In")
            sender.openPort(i, "Anchor Out");
    }
    if (!sender.isPortOpen()) {
        state.SkipWithError("the peer's input was not found");
        return;
    }
    std::vector<double> lateness;
    for (auto _ : state) {
        for (int change = 0; change < changes; ++change) {
            const Bytes light{0x90, static_cast<uint8_t>(67 + change % 2), 0x7F};
            const Clock::time_point at = Clock::now();
            for (int i = 0; i < 3; ++i) {
                std::this_thread::sleep_until(at + std::chrono::milliseconds(50 * i));
                sender.sendMessage(&light);
            }
            const auto deadline = at + 2s;
            while (arrivals(peer, light, at).size() < 3 && Clock::now() < deadline)
                std::this_thread::sleep_for(200us);
            const auto times = arrivals(peer, light, at);
            for (size_t i = 0; i < times.size() && i < 3; ++i)
                lateness.push_back(ms(times[i] - (at + std::chrono::milliseconds(50 * i))));
            std::this_thread::sleep_for(150ms);
            peer.clear();
        }
    }
    report(state, std::move(lateness));
}
BENCHMARK(BM_MidiProgramLightPeerTimer)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
