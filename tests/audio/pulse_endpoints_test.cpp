#include "audio/audio_endpoints.h"
#include "long_server_waits.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace korvo {
namespace {

using namespace std::chrono_literals;

std::optional<AudioDeviceInfo> findById(const std::vector<AudioDeviceInfo>& list, const std::string& id)
{
    for (const AudioDeviceInfo& info : list)
        if (info.id == id)
            return info;
    return std::nullopt;
}

// What the server answered; a list it did not answer reads as none here, which the checks that
// use it tell apart from what they wait for.
std::vector<AudioDeviceInfo> answered(AudioEndpoints& endpoints, AudioDirection direction)
{
    return endpoints.list(direction).value_or(std::vector<AudioDeviceInfo>());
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
    const test::LongServerWaits longWaits; // each list is read once, however slowly the server answers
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
    ASSERT_EQ(answered(*endpoints, AudioDirection::playback).size(), 1u);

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
        EXPECT_TRUE(test::pollUntil([&] { return changes.load() > before; }));
        EXPECT_TRUE(test::pollUntil([&] { return step.listed(answered(*endpoints, step.direction)); }));
    }
}

TEST(PulseEndpoints, AVolumeChangeIsNoDeviceChange)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    std::atomic<int> changes{0};
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect([&] { ++changes; });
    ASSERT_EQ(answered(*endpoints, AudioDirection::playback).size(), 1u);
    // A sink added before and after the volume change: the second brings as many notifications
    // as the first (its sink and its monitor), and the volume change none. The server sends its
    // change events before it answers a later question on the same connection, so once a list
    // has come back, every notification of what was done before it has been delivered.
    ASSERT_GE(server.loadNullSink("first"), 0);
    ASSERT_EQ(answered(*endpoints, AudioDirection::playback).size(), 2u);
    const int perSink = changes.load();
    ASSERT_GT(perSink, 0);
    bool ok = false;
    server.pactl({"set-sink-volume", "studio", "50%"}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(server.loadNullSink("second"), 0);
    ASSERT_EQ(answered(*endpoints, AudioDirection::playback).size(), 3u);
    EXPECT_EQ(changes.load(), 2 * perSink);
}

TEST(PulseEndpoints, FindsTheServerAgainAfterItWasGone)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    std::atomic<int> changes{0};
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect([&] { ++changes; });
    ASSERT_EQ(answered(*endpoints, AudioDirection::playback).size(), 1u);

    server.stop();
    EXPECT_TRUE(test::pollUntil([&] { return changes.load() >= 1; })) << "the loss is a change";
    const std::optional<std::vector<AudioDeviceInfo>> whileGone = endpoints->list(AudioDirection::playback);
    ASSERT_TRUE(whileGone.has_value()) << "no server is an answer";
    EXPECT_TRUE(whileGone->empty());
    const int afterLoss = changes.load();

    server.start();
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("returned"), 0);
    EXPECT_TRUE(test::pollUntil([&] { return changes.load() > afterLoss; }));
    EXPECT_TRUE(test::pollUntil([&] { return findById(answered(*endpoints, AudioDirection::playback), "returned").has_value(); }));
}

TEST(PulseEndpoints, AServerThatAnswersOnlyAfterTheFirstWaitIsAnnouncedWhenItDoes)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    server.freeze();
    std::atomic<int> changes{0};
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect([&] { ++changes; }); // gives up waiting
    const std::optional<std::vector<AudioDeviceInfo>> unconnected = endpoints->list(AudioDirection::playback);
    ASSERT_TRUE(unconnected.has_value()) << "not connected is an answer";
    EXPECT_TRUE(unconnected->empty());
    server.thaw();
    EXPECT_TRUE(test::pollUntil([&] { return changes.load() > 0; })) << "the owner would never list again";
    EXPECT_EQ(answered(*endpoints, AudioDirection::playback).size(), 1u);
}

// A connected server that does not answer in time has said nothing of its endpoints: that is no
// list, not an empty one (nor one without the default marked), and the connection stands. Once
// the server answers again, so does the list.
TEST(PulseEndpoints, AServerThatDoesNotAnswerGivesNoList)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    ASSERT_TRUE(server.setDefaultSink("studio"));
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect(nullptr);
    {
        const test::LongServerWaits longWaits;
        ASSERT_EQ(answered(*endpoints, AudioDirection::playback).size(), 1u);
    }
    {
        const test::ServerWaitLimit soon(500);
        // Frozen throughout: nothing is answered.
        server.freeze();
        for (AudioDirection direction : {AudioDirection::playback, AudioDirection::capture})
            EXPECT_FALSE(endpoints->list(direction).has_value()) << (direction == AudioDirection::playback);
        server.thaw();
        // Frozen past the default's question only, so that a question asked after it would be
        // answered: half an answer is none, never a list without its default. (On a loaded
        // machine the first question may be answered too, and the list with it.)
        server.freeze();
        std::thread thawer([&] {
            std::this_thread::sleep_for(750ms);
            server.thaw();
        });
        const std::optional<std::vector<AudioDeviceInfo>> half = endpoints->list(AudioDirection::playback);
        thawer.join();
        if (half) {
            ASSERT_EQ(half->size(), 1u);
            EXPECT_TRUE((*half)[0].isDefault) << "a list answered in part";
        }
    }
    EXPECT_EQ(endpoints->failure(), "");
    const test::LongServerWaits longWaits;
    const std::vector<AudioDeviceInfo> after = answered(*endpoints, AudioDirection::playback);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].isDefault);
}

// Every wait for a server that does not answer ends when the waiting thread's owner asks it to
// stop (each used to run out its time-out, which here lies beyond the test's patience).
TEST(PulseEndpoints, AStopEndsEveryWaitForAServerThatDoesNotAnswer)
{
    const test::LongServerWaits longWaits;
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_GE(server.loadNullSink("studio"), 0);
    ASSERT_GE(server.loadSineSource("mic", 48000, 440), 0);

    struct Wait {
        const char* what;
        // Freezes the server and then waits for it; true when it got what it asked for.
        std::function<bool(std::stop_token)> frozenWait;
    };
    const Wait waits[] = {
        {"connecting to follow the endpoints",
         [&](std::stop_token stop) {
             server.freeze();
             return !answered(*AudioEndpoints::connect(nullptr, std::move(stop)), AudioDirection::playback).empty();
         }},
        {"listing over a connection made before",
         [&](std::stop_token stop) {
             std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect(nullptr, std::move(stop));
             server.freeze();
             return !answered(*endpoints, AudioDirection::playback).empty();
         }},
        {"opening a playback stream",
         [&](std::stop_token stop) {
             server.freeze();
             std::string error;
             return AudioPlaybackStream::open("studio", error, std::move(stop)) != nullptr;
         }},
        {"opening a record stream",
         [&](std::stop_token stop) {
             server.freeze();
             std::string error;
             return AudioRecordStream::open("mic", error, std::move(stop)) != nullptr;
         }},
    };
    for (const Wait& wait : waits) {
        SCOPED_TRACE(wait.what);
        std::stop_source stop;
        std::atomic<bool> ended{false};
        std::atomic<bool> endedByStop{false};
        std::thread asker([&] {
            std::this_thread::sleep_for(300ms); // a head start, so that the stop comes during the wait
            stop.request_stop();
            // A wait the stop did not end is released by the server, so that the test goes on.
            endedByStop = test::pollUntil([&] { return ended.load(); }, 20s);
            server.thaw();
        });
        const bool succeeded = wait.frozenWait(stop.get_token());
        ended = true;
        asker.join();
        EXPECT_TRUE(endedByStop.load());
        EXPECT_FALSE(succeeded);
    }
}

TEST(PulseEndpoints, ANotificationThatThrowsIsLoggedAndTheNextOneStillComes)
{
    test::PulseServer server;
    ASSERT_TRUE(server.running()) << server.error();
    test::StderrCapture logged;
    std::atomic<int> changes{0};
    std::unique_ptr<AudioEndpoints> endpoints = AudioEndpoints::connect([&] {
        ++changes;
        throw std::runtime_error("listener gave up");
    });
    // A list comes back after every notification of what was done before it (see above).
    ASSERT_GE(server.loadNullSink("first"), 0);
    ASSERT_EQ(answered(*endpoints, AudioDirection::playback).size(), 1u);
    const int before = changes.load();
    ASSERT_GT(before, 0);
    ASSERT_GE(server.loadNullSink("second"), 0);
    ASSERT_EQ(answered(*endpoints, AudioDirection::playback).size(), 2u);
    EXPECT_GT(changes.load(), before);
    EXPECT_EQ(logged.count("[audio] device notification failed: listener gave up"), changes.load()) << logged.text();
}

} // namespace
} // namespace korvo
