// Publishing the mixer's snapshot for a large show (64 inputs, 64 scenes with PIP layouts, every
// output routed): one batch end, against the bare copy of the same snapshot that any publication
// must make, and with three threads reading snapshots all the while as the render side does.

#include "core/ui_thread.h"
#include "mixer/mixer_state.h"

#include "../tests/mixer/fake_input.h"
#include "../tests/mixer/mixer_state_peer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvo::MixerScene;
using korvo::MixerSnapshot;
using korvo::MixerState;
using korvo::Uuid;

constexpr int kInputs = 64;
constexpr int kScenes = 64;

void buildShow(MixerState& mixer)
{
    MixerState::BatchScope batch(&mixer);
    for (int i = 0; i < kInputs; ++i) {
        const std::string name = "Source " + std::to_string(i + 1);
        if (i % 8 == 7)
            mixer.addInput(korvo::test::makeFakeClip(name));
        else if (i % 8 == 6)
            mixer.addInput(korvo::test::makeMicrophone(name));
        else
            mixer.addInput(korvo::test::makeCamera(name));
    }
    korvo::MixerStateTestPeer(mixer).edit(korvo::MixerChange::Scenes | korvo::MixerChange::Outputs, [](MixerSnapshot& s) {
        auto idAt = [&](int i) { return s.inputs[static_cast<size_t>(i % kInputs)].id; };
        s.preview = idAt(1);
        s.program = idAt(0);
        for (int i = 0; i < kScenes; ++i) {
            MixerScene scene;
            scene.name = "Scene " + std::to_string(i + 1);
            scene.sourceInputKey = idAt(i);
            scene.pictureInPictures = std::vector<korvo::PictureInPictureConfig>(5);
            for (int p = 0; p < 5; ++p)
                (*scene.pictureInPictures)[static_cast<size_t>(p)].inputKey = idAt(i + p + 1);
            scene.dskInputKeys = std::vector<std::optional<Uuid>>{idAt(i + 7), std::nullopt};
            s.scenes.push_back(std::move(scene));
        }
        for (int output = 1; output <= 5; ++output) {
            s.outputInputs[output] = idAt(output);
            s.outputContentModes[output] = korvo::OutputContentMode::multiviewer;
            s.multiviewerConfigs[output].tileCount = 16;
            s.multiviewerConfigs[output].tileInputKeys.assign(16, std::nullopt);
            for (int t = 0; t < 16; ++t)
                s.multiviewerConfigs[output].tileInputKeys[static_cast<size_t>(t)] = idAt(t);
        }
        for (int i = 0; i < kInputs; i += 2) {
            s.aspectModes[idAt(i)] = korvo::AspectMode::fill;
            s.inputCrops[idAt(i)] = {0.05, 0.05, 0, 0};
        }
    });
}

// A mixer holding the large show for the length of one benchmark.
struct LargeShow {
    LargeShow()
    {
        korvo::UiThread::attach();
        buildShow(mixer);
    }
    ~LargeShow() { mixer.stopAllInputs(); }

    MixerState mixer{nullptr};
};

// One publication per iteration: the smallest change that ends a batch.
void publishLoop(benchmark::State& state, MixerState& mixer)
{
    const std::vector<Uuid> music = {Uuid::generate()};
    bool toggle = false;
    for (auto _ : state) {
        toggle = !toggle;
        mixer.setExtraAudioChannels(toggle ? music : std::vector<Uuid>{});
    }
}

void BM_MixerPublishLargeShow(benchmark::State& state)
{
    LargeShow show;
    publishLoop(state, show.mixer);
}
BENCHMARK(BM_MixerPublishLargeShow)->Unit(benchmark::kMicrosecond);

// The anchor: copying the same snapshot into a new shared record, with nothing else.
void BM_MixerSnapshotCopyLargeShow(benchmark::State& state)
{
    LargeShow show;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::make_shared<const MixerSnapshot>(show.mixer.state()));
}
BENCHMARK(BM_MixerSnapshotCopyLargeShow)->Unit(benchmark::kMicrosecond);

void BM_MixerPublishLargeShowWhileThreeThreadsRead(benchmark::State& state)
{
    LargeShow show;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed))
                benchmark::DoNotOptimize(show.mixer.snapshot()->version);
        });
    }
    publishLoop(state, show.mixer);
    stop = true;
    for (auto& reader : readers)
        reader.join();
}
BENCHMARK(BM_MixerPublishLargeShowWhileThreeThreadsRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
