#include "audio/audio_endpoints.h"
#include "support/pulse_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace korvo {
namespace {

using namespace std::chrono_literals;

// Polls until check() holds or a generous time has passed.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::optional<AudioDeviceInfo> findById(const std::vector<AudioDeviceInfo>& list, const std::string& id)
{
    for (const AudioDeviceInfo& info : list)
        if (info.id == id)
            return info;
    return std::nullopt;
}

int defaultCount(const std::vector<AudioDeviceInfo>& list)
{
    int count = 0;
    for (const AudioDeviceInfo& info : list)
        count += info.isDefault ? 1 : 0;
    return count;
}

TEST(PulseEndpoints, ListsSinksAndSourcesWithNamesAndTheDefault)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    ASSERT_GE(server.loadNullSink("phones"), 0);
    ASSERT_GE(server.loadSineSource("mic", 48000, 440), 0);
    ASSERT_TRUE(server.setDefaultSink("phones"));

    const std::vector<AudioDeviceInfo> sinks = listAudioEndpoints(AudioDirection::playback);
    ASSERT_EQ(sinks.size(), 2u);
    EXPECT_EQ(sinks[0].id, "studio");
    EXPECT_EQ(sinks[0].name, "studio-output");
    EXPECT_FALSE(sinks[0].isDefault);
    EXPECT_EQ(sinks[1].id, "phones");
    EXPECT_TRUE(sinks[1].isDefault);

    // The sinks' monitors are not capture devices.
    const std::vector<AudioDeviceInfo> sources = listAudioEndpoints(AudioDirection::capture);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].id, "mic");
    EXPECT_FALSE(sources[0].name.empty());
    EXPECT_LE(defaultCount(sources), 1);
}

TEST(PulseEndpoints, WithoutDevicesOrServerTheListsAreEmpty)
{
    {
        test::PulseServer server;
        ASSERT_TRUE(server.running()) << server.error();
        EXPECT_TRUE(listAudioEndpoints(AudioDirection::playback).empty());
        EXPECT_TRUE(listAudioEndpoints(AudioDirection::capture).empty());
    }
    setenv("PULSE_SERVER", "unix:/nonexistent/korvo-test/native", 1);
    EXPECT_TRUE(listAudioEndpoints(AudioDirection::playback).empty());
    unsetenv("PULSE_SERVER");
}

TEST(PulseEndpoints, NotifiesWhenDevicesComeGoAndTheDefaultChanges)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    std::atomic<int> changes{0};
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect([&] { ++changes; });
    ASSERT_EQ(endpoints->list(AudioDirection::playback).size(), 1u);

    struct Step {
        const char* what;
        AudioDirection direction;
        std::function<bool()> act;
        std::function<bool(const std::vector<AudioDeviceInfo>&)> listed;
    };
    int phones = -1;
    int mic = -1;
    const AudioDirection playback = AudioDirection::playback;
    const AudioDirection capture = AudioDirection::capture;
    const Step steps[] = {
        {"sink added", playback, [&] { return (phones = server.loadNullSink("phones")) >= 0; },
         [](const auto& list) { return findById(list, "phones").has_value(); }},
        {"default sink changed", playback, [&] { return server.setDefaultSink("phones"); },
         [](const auto& list) { auto phonesInfo = findById(list, "phones"); return phonesInfo && phonesInfo->isDefault; }},
        {"sink removed", playback, [&] { return server.unloadModule(phones); },
         [](const auto& list) { return !findById(list, "phones") && list.size() == 1; }},
        {"source added", capture, [&] { return (mic = server.loadSineSource("mic", 48000, 440)) >= 0; },
         [](const auto& list) { return findById(list, "mic").has_value(); }},
        {"default source changed", capture, [&] { return server.setDefaultSource("mic"); },
         [](const auto& list) { auto micInfo = findById(list, "mic"); return micInfo && micInfo->isDefault; }},
        {"source removed", capture, [&] { return server.unloadModule(mic); },
         [](const auto& list) { return list.empty(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = changes.load();
        ASSERT_TRUE(step.act());
        EXPECT_TRUE(eventually([&] { return changes.load() > before; }));
        EXPECT_TRUE(eventually([&] { return step.listed(endpoints->list(step.direction)); }));
    }
}

TEST(PulseEndpoints, AVolumeChangeIsNoDeviceChange)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    std::atomic<int> changes{0};
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect([&] { ++changes; });
    ASSERT_EQ(endpoints->list(AudioDirection::playback).size(), 1u);
    // A sink added before and after the volume change: the second brings as many notifications
    // as the first (its sink and its monitor), and the volume change none.
    ASSERT_GE(server.loadNullSink("first"), 0);
    ASSERT_TRUE(eventually([&] { return endpoints->list(AudioDirection::playback).size() == 2; }));
    std::this_thread::sleep_for(200ms);
    const int perSink = changes.load();
    ASSERT_GT(perSink, 0);
    bool ok = false;
    server.pactl({"set-sink-volume", "studio", "50%"}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(server.loadNullSink("second"), 0);
    ASSERT_TRUE(eventually([&] { return changes.load() >= 2 * perSink; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(changes.load(), 2 * perSink);
}

TEST(PulseEndpoints, FindsTheServerAgainAfterItWasGone)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    std::atomic<int> changes{0};
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect([&] { ++changes; });
    ASSERT_EQ(endpoints->list(AudioDirection::playback).size(), 1u);

    server.stop();
    EXPECT_TRUE(eventually([&] { return changes.load() >= 1; })) << "the loss is a change";
    EXPECT_TRUE(endpoints->list(AudioDirection::playback).empty());
    const int afterLoss = changes.load();

    server.start();
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("returned"), 0);
    EXPECT_TRUE(eventually([&] { return changes.load() > afterLoss; }));
    EXPECT_TRUE(eventually([&] { return findById(endpoints->list(AudioDirection::playback), "returned").has_value(); }));
}

} // namespace
} // namespace korvo
