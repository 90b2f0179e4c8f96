// Decoding received OSC datagrams: Korvo's decodeOscPacket against liblo's lo_message_deserialise
// on the same four datagrams (no argument, int, float, string), as liblo writes them, in the same
// run. Each iteration decodes all four; five repetitions, compare the medians.

#include "control/osc/osc_codec.h"

#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <cstdlib>
#include <vector>

namespace {

using Datagram = std::vector<uint8_t>;

Datagram serialise(lo_message message, const char* path)
{
    size_t size = 0;
    void* data = lo_message_serialise(message, path, nullptr, &size);
    Datagram out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    lo_message_free(message);
    return out;
}

std::vector<Datagram> datagrams()
{
    std::vector<Datagram> out;
    out.push_back(serialise(lo_message_new(), "/korvo/cut"));
    lo_message play = lo_message_new();
    lo_message_add_int32(play, 3);
    out.push_back(serialise(play, "/korvo/play"));
    lo_message fader = lo_message_new();
    lo_message_add_float(fader, 0.5f);
    out.push_back(serialise(fader, "/korvo/fader"));
    lo_message name = lo_message_new();
    lo_message_add_string(name, "Walk-in music");
    out.push_back(serialise(name, "/korvo/musictrackname/1"));
    return out;
}

void BM_OscDecodeKorvo(benchmark::State& state)
{
    const auto input = datagrams();
    for (auto _ : state) {
        for (const Datagram& d : input) {
            auto messages = korvo::decodeOscPacket(d.data(), d.size());
            benchmark::DoNotOptimize(messages.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_OscDecodeKorvo)->Repetitions(5);

void BM_OscDecodeLiblo(benchmark::State& state)
{
    auto input = datagrams();
    for (auto _ : state) {
        for (Datagram& d : input) {
            int result = 0;
            lo_message message = lo_message_deserialise(d.data(), d.size(), &result);
            benchmark::DoNotOptimize(message);
            lo_message_free(message);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_OscDecodeLiblo)->Repetitions(5);

} // namespace
