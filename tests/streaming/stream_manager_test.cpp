#include "streaming/rtmp_sink.h"
#include "streaming/rtmp_stream_manager.h"

#include "core/monotonic_clock.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "recording/media_probe.h"
#include "stream_rig.h"
#include "streaming_test_helpers.h"
#include "support/loopback_listener.h"
#include "support/nginx_rtmp_server.h"
#include "support/scripted_rtmp_server.h"
#include "support/secret_service_session.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;

class StreamManagerTest : public test::SecretServiceTest {
protected:
    // A manager over the stand-in sources, its URL and key stored and read back.
    std::unique_ptr<RtmpStreamManager> makeManager(const std::string& url, const std::string& key,
                                                   RtmpStreamManager::SinkFactory sinkFactory = {},
                                                   StreamAudioSource* sound = nullptr)
    {
        auto manager = std::make_unique<RtmpStreamManager>(RtmpStreamManager::Deps{
            .feed = &feed, .audio = sound ? sound : &audio, .prefs = &prefs, .sinkFactory = std::move(sinkFactory), .keyTarget = test::kTestKeyTarget});
        feed.countDropsWith([stream = manager.get()] {
            const RtmpStreamManager::Stats stats = stream->stats();
            return test::DropCounts{stats.framesDropped, stats.slotTakenDrops};
        });
        manager->setUrl(url);
        manager->setSettingsId("720-3000");
        bool stored = false;
        manager->storeStreamKey(key, [&](const StreamKeyWrite& result) { stored = result.stored; });
        EXPECT_TRUE(pumpUntil([&] { return stored && manager->hasStreamKey(); }));
        return manager;
    }

    bool waitForState(RtmpStreamManager& manager, StreamStatusKind kind, std::chrono::milliseconds limit = 120s)
    {
        return pumpUntil([&] { return manager.state() == kind; }, limit);
    }

    // Sinks that count what they push into `watch`.
    RtmpStreamManager::SinkFactory watchedSinks()
    {
        return [watch = watch] { return std::make_unique<test::WatchedSink>(watch); };
    }

    // A flash and a beep made together at the feed's first frame from that MonotonicClock time
    // (or later, if the test comes to cue them late), waited for until the stream has pushed both
    // whole. How the stream dropped the flash's first frames is kept in `flashDrops`.
    void flashAndBeepAt(int64_t ticks, test::BeepAudio& sound)
    {
        ASSERT_TRUE(pumpUntil([&] { return feed.running(); }));
        const int flashes = watch->flashesSent.load();
        const int beeps = watch->beepsSent.load();
        const int64_t at = test::cueFlashAndBeep(feed, sound, ticks);
        ASSERT_TRUE(
            pumpUntil([&] { return watch->flashesSent.load() > flashes && watch->beepsSent.load() > beeps; }, 120s))
            << watch->flashesSent.load() << " flashes and " << watch->beepsSent.load() << " beeps sent, cued "
            << MonotonicClock::ticksToSeconds(at - ticks) << " s after asked, " << feed.flashDrops().queueFull
            << " first pictures of the flash dropped for a full queue";
        flashDrops.push_back(feed.flashDrops());
    }

    test::TempDir config;
    Preferences prefs{config / "Preferences.json"};
    test::FlashFeed feed;
    test::BeepAudio audio;
    std::shared_ptr<test::SinkWatch> watch = std::make_shared<test::SinkWatch>();
    std::vector<test::FlashDrops> flashDrops;
};

// A listening socket that never answers: the kernel completes the connection, nobody speaks.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = test::listenOnLoopback(port_);
    }
    ~SilentListener()
    {
        if (peer_ >= 0)
            close(peer_);
        close(fd_);
    }
    uint16_t port() const { return port_; }

    // Takes the connection and waits until the client has said something (its handshake); false
    // when nothing comes within the limit.
    bool heardFromClient(std::chrono::milliseconds limit)
    {
        pollfd listening{fd_, POLLIN, 0};
        if (::poll(&listening, 1, static_cast<int>(limit.count())) != 1)
            return false;
        peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        pollfd said{peer_, POLLIN, 0};
        return peer_ >= 0 && ::poll(&said, 1, static_cast<int>(limit.count())) == 1;
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

// Each flash of the recording in step with its beep: within a frame (and one 10 ms window of the
// measure) of it, one frame later for each of its first pictures the stream dropped, whatever the
// reason. A picture dropped for a full queue leaves its slot empty in the recording, and one whose
// slot the picture before it took leaves none: the empty slots before each flash are the pictures
// dropped for a full queue in a row before it, and one more where a fast clock skipped a slot.
void expectInStep(const test::RecordedTimeline& timeline, const std::vector<test::FlashDrops>& drops)
{
    constexpr double fps = 30;
    const double slack = 1.0 / fps + 0.010;
    const std::vector<test::RecordedFlash> flashes = test::recordedFlashes(timeline, fps);
    const std::vector<double> beeps = test::beepOnsets(timeline);
    ASSERT_EQ(flashes.size(), drops.size());
    ASSERT_EQ(beeps.size(), drops.size());
    for (size_t i = 0; i < drops.size(); ++i) {
        const test::FlashDrops& dropped = drops[i];
        const double late = (dropped.queueFull + dropped.slotTaken) / fps;
        std::printf("pair %zu: flash at %.3f s after %d empty slots, beep at %.3f s; first pictures dropped: %d for a "
                    "full queue, %d on a taken slot, %d in a row\n",
                    i, flashes[i].onset, flashes[i].emptySlotsBefore, beeps[i], dropped.queueFull, dropped.slotTaken,
                    dropped.emptySlotsBefore);
        EXPECT_NEAR(flashes[i].onset - late, beeps[i], slack)
            << "pair " << i << ": flash at " << flashes[i].onset << " s, beep at " << beeps[i] << " s, "
            << dropped.queueFull + dropped.slotTaken << " of its first pictures dropped";
        EXPECT_GE(flashes[i].emptySlotsBefore, dropped.emptySlotsBefore) << "pair " << i;
        EXPECT_LE(flashes[i].emptySlotsBefore, dropped.emptySlotsBefore + 1) << "pair " << i;
    }
}

TEST_F(StreamManagerTest, ProgramReachesNginxInStepAlsoAfterATapSkip)
{
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    const std::string key = "korvo-live-7a1b2c3d";
    auto manager = makeManager(nginx.url(), key, watchedSinks());
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::live)) << manager->statusText();
    EXPECT_EQ(manager->stats().encoderName, "libx264");

    const auto fromNow = [](double seconds) {
        return MonotonicClock::ticks() + MonotonicClock::secondsToTicks(seconds);
    };
    flashAndBeepAt(fromNow(1.5), audio);
    // The stream thread stands still for longer than its tap holds: the tap skips ahead, and the
    // pictures meanwhile find the queue full.
    watch->stallMilliseconds = 4500;
    ASSERT_TRUE(pumpUntil([&] { return watch->stallMilliseconds.load() == 0; }));
    const uint64_t droppedBefore = manager->stats().framesDropped;
    ASSERT_TRUE(pumpUntil([&] { return watch->stallsEnded.load() == 1; }, 120s));
    EXPECT_GT(manager->stats().framesDropped, droppedBefore);
    flashAndBeepAt(fromNow(1.0), audio);
    // Well past a third key frame however slowly a loaded machine encodes.
    const uint64_t sentBefore = manager->stats().framesSent;
    ASSERT_TRUE(pumpUntil([&] { return manager->stats().framesSent >= sentBefore + 200; }, 120s));
    manager->stop();
    EXPECT_EQ(manager->state(), StreamStatusKind::idle);
    EXPECT_EQ(manager->onAirTime(), "00:00");

    const auto probe = test::probeMedia(nginx.settledRecording(key));
    const auto* video = test::streamOf(probe, "video");
    const auto* sound = test::streamOf(probe, "audio");
    ASSERT_TRUE(video && sound) << probe.dump();
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(video->value("profile", ""), "High");
    EXPECT_EQ(video->value("width", 0), 1280);
    EXPECT_EQ(video->value("height", 0), 720);
    EXPECT_EQ(sound->value("codec_name", ""), "aac");
    EXPECT_EQ(sound->value("profile", ""), "LC");
    EXPECT_EQ(sound->value("sample_rate", ""), "48000");

    // A key frame every 60 frames (2 s at 30 per second; frames dropped while the stream thread
    // stood still leave gaps in time, not in the count), time stamps rising.
    const auto packets = test::probePackets(nginx.recording(key));
    ASSERT_GT(packets.size(), 120u);
    double last = -1;
    std::vector<size_t> keyFrames;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_GT(packets[i].first, last);
        last = packets[i].first;
        if (packets[i].second)
            keyFrames.push_back(i);
    }
    ASSERT_GE(keyFrames.size(), 3u);
    EXPECT_EQ(keyFrames.front(), 0u);
    for (size_t i = 1; i < keyFrames.size(); ++i)
        EXPECT_EQ(keyFrames[i] - keyFrames[i - 1], 60u) << "key frame " << i;

    expectInStep(test::readRecordedTimeline(nginx.recording(key)), flashDrops);

    EXPECT_EQ(logged.text().find(key), std::string::npos);
    EXPECT_TRUE(test::filesContaining(config.path(), key).empty());
    EXPECT_TRUE(test::filesContaining(session.folder(), key).empty());
}

// The stream thread held up for longer than a flash, as a loaded machine may hold it: the flash's
// pictures find the queue full, and the first one the stream takes after the hold is still in
// step with the beep, as late as the pictures dropped before it.
TEST_F(StreamManagerTest, ProgramStaysInStepWhenTheStreamIsHeldThroughAFlash)
{
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    const std::string key = "held-through-a-flash";
    auto manager = makeManager(nginx.url(), key, watchedSinks());
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::live)) << manager->statusText();

    // The flash begins once the queue has filled, and ends long before the hold does; the hold
    // stays well within the 4 s the sound tap keeps.
    watch->stallMilliseconds = 2000;
    ASSERT_TRUE(pumpUntil([&] { return watch->stallMilliseconds.load() == 0; }));
    flashAndBeepAt(MonotonicClock::ticks() + MonotonicClock::secondsToTicks(0.3), audio);
    manager->stop();
    ASSERT_TRUE(pumpUntil([&] { return manager->canStart(); }));

    expectInStep(test::readRecordedTimeline(nginx.settledRecording(key)), flashDrops);
}

// The sound device's clock against the computer's: 1% fast or slow (far beyond a real one's 50 ppm,
// so that a short stream shows what an hour would), or the engine standing still for 300 ms
// mid-stream, or 60 or 90 ms (short of its clock's re-anchoring jump). Pictures follow the sound's
// clock, and a flash and a beep made together before and after (10 s into the stream, or half a
// second after a stall) still arrive together. A clock that runs slow, or one pulled back by a
// stall, brings pictures to slots already taken, which are dropped; one that runs fast never does.
struct SoundClockCase {
    const char* name;
    double rate;
    int64_t stallMilliseconds;
    // Pictures before the second flash that find their slot taken.
    int slotsTakenAtLeast;
    int slotsTakenAtMost;
};

class SoundClockTest : public StreamManagerTest, public testing::WithParamInterface<SoundClockCase> {};

TEST_P(SoundClockTest, PicturesFollowTheSoundClock)
{
    const SoundClockCase& c = GetParam();
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    test::BeepAudio sound(c.rate);
    const std::string key = std::string("sound-clock-") + c.name;
    auto manager = makeManager(nginx.url(), key, watchedSinks(), &sound);
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::live)) << manager->statusText();
    const int64_t live = MonotonicClock::ticks();
    flashAndBeepAt(live + MonotonicClock::secondsToTicks(1.0), sound);
    int64_t secondPair = live + MonotonicClock::secondsToTicks(10.0);
    if (c.stallMilliseconds > 0) {
        sound.stall(c.stallMilliseconds);
        ASSERT_TRUE(pumpUntil([&] { return sound.stallsEnded() == 1; }));
        secondPair = MonotonicClock::ticks() + MonotonicClock::secondsToTicks(0.5);
    }
    flashAndBeepAt(secondPair, sound);
    manager->stop();
    ASSERT_TRUE(pumpUntil([&] { return manager->canStart(); }));
    const int slotsTaken = feed.slotTakenDropsBetween(live, secondPair);
    std::printf("%s sound clock: %d pictures before the second flash found their slot taken\n", c.name, slotsTaken);
    EXPECT_GE(slotsTaken, c.slotsTakenAtLeast);
    EXPECT_LE(slotsTaken, c.slotsTakenAtMost);

    expectInStep(test::readRecordedTimeline(nginx.settledRecording(key)), flashDrops);
}

INSTANTIATE_TEST_SUITE_P(Clocks, SoundClockTest,
                         // Slow: one picture in a hundred; stalled: the 300 ms taken back, nine
                         // pictures, give or take the one the stall's edges fall in; briefly
                         // stalled: once every look for 0.1 s has found the engine behind, the
                         // estimate steps back that far and the next pictures find their slots (30 a
                         // second) taken: 60 ms, 1.8 slots, one picture or two as the pictures' grid
                         // falls; 90 ms, 2.7 slots, two or three.
                         testing::Values(SoundClockCase{"fast", 1.01, 0, 0, 0}, SoundClockCase{"slow", 0.99, 0, 2, 4},
                                         SoundClockCase{"stalled", 1.0, 300, 8, 10},
                                         SoundClockCase{"brieflyStalled", 1.0, 60, 1, 2},
                                         SoundClockCase{"brieflyStalled90ms", 1.0, 90, 2, 3}),
                         [](const testing::TestParamInfo<SoundClockCase>& c) { return std::string(c.param.name); });

// The AVC packet types of the H.264 video tags of an FLV file, in file order (2: end of sequence,
// which the muxer's trailer writes).
std::vector<int> flvVideoPacketTypes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> types;
    for (size_t at = 13; at + 11 <= bytes.size();) {
        const size_t size = size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (at + 11 + size > bytes.size())
            break;
        if (bytes[at] == 9 && size >= 2 && (bytes[at + 11] & 0x0f) == 7)
            types.push_back(bytes[at + 12]);
        at += 11 + size + 4;
    }
    return types;
}

// STOP drains the encoders, writes the trailer and unpublishes before it hangs up, within the
// stream's own drain limit: nginx's recording ends with the end-of-sequence tag and holds the
// stream's last second.
TEST_F(StreamManagerTest, StopEndsTheStreamCleanly)
{
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    const std::string key = "clean-stop-key";
    auto manager = makeManager(nginx.url(), key);
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::live)) << manager->statusText();
    ASSERT_TRUE(pumpUntil([&] { return manager->stats().framesSent >= 90; }, 120s));
    manager->stop();
    ASSERT_TRUE(pumpUntil([&] { return manager->canStart(); }));
    const double lastSent = static_cast<double>(manager->stats().lastVideoPts) / 30.0;
    EXPECT_EQ(logged.count("RTMP push failed"), 0);

    const auto recording = nginx.settledRecording(key);
    const std::vector<int> types = flvVideoPacketTypes(recording);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), 2) << "the trailer's end of sequence";
    const auto packets = test::probePackets(recording);
    ASSERT_FALSE(packets.empty());
    EXPECT_GE(packets.back().first, lastSent - 1.0 / 30.0 - 1e-3) << "every frame sent was recorded";
}

// Thaws the keyring however the test ends.
struct Frozen {
    explicit Frozen(const test::SecretServiceSession& keyring) : session(keyring) { session.freeze(); }
    ~Frozen() { session.thaw(); }
    const test::SecretServiceSession& session;
};

// The keyring stops answering mid-show (locked, an unlock prompt up): the stream comes back after
// nginx restarts with the key it already holds.
TEST_F(StreamManagerTest, AReconnectionUsesTheHeldKeyWhileTheKeyringDoesNotAnswer)
{
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    auto manager = makeManager(nginx.url(), "held-through-a-locked-keyring");
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::live)) << manager->statusText();
    Frozen frozen(session);
    nginx.kill();
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::reconnecting));
    nginx.start();
    ASSERT_TRUE(nginx.running()) << nginx.error();
    EXPECT_TRUE(pumpUntil([&] { return manager->stats().connections == 2; }, 120s)) << manager->statusText();
    manager->stop();
}

// While the stored key's first read waits on the keyring, that is what the sheet is told, not
// that the encoders are still being checked.
TEST_F(StreamManagerTest, AKeyReadThatWaitsIsReportedAsSuch)
{
    std::optional<Frozen> frozen(std::in_place, session);
    RtmpStreamManager manager({.prefs = &prefs, .keyTarget = test::kTestKeyTarget});
    EXPECT_TRUE(pumpUntil([&] {
        return manager.unavailableReason() == "Korvo is still reading the stream key from the system keyring.";
    })) << manager.unavailableReason();
    EXPECT_FALSE(manager.canStart());
    frozen.reset();
    EXPECT_TRUE(pumpUntil([&] { return manager.unavailableReason().empty(); })) << manager.unavailableReason();
}

TEST_F(StreamManagerTest, RefusedKeyTwiceEndsInFailedWithItsReason)
{
    test::ScriptedRtmpServer refusing(test::ScriptedRtmpServer::Answer::refuseKey);
    auto manager = makeManager(refusing.url(), "a-key-of-ours");
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::failed));
    EXPECT_NE(manager->statusText().find("refused the stream key"), std::string::npos) << manager->statusText();
    EXPECT_EQ(manager->stats().connections, 0u);
    EXPECT_EQ(logged.count("stream stopped: the server refused the stream key"), 1);
    EXPECT_FALSE(manager->start());
    manager->stop();
    EXPECT_EQ(manager->state(), StreamStatusKind::idle);
}

// nginx still holds the key's session (here a second publisher; after a drop, the session it has
// not yet noticed is gone): the manager retries at its back-off and goes live once it is let go.
TEST_F(StreamManagerTest, AKeyTheServerStillHoldsIsRetriedUntilItIsLetGo)
{
    test::NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    StreamSink::Config held;
    held.url = nginx.url();
    held.key = "held-key";
    held.width = 640;
    held.height = 360;
    auto holder = createRtmpSink();
    ASSERT_TRUE(holder->open(held)) << holder->lastError();
    auto manager = makeManager(nginx.url(), "held-key");
    bool failed = false;
    manager->statusChanged.subscribe([&] { failed = failed || manager->state() == StreamStatusKind::failed; });
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(pumpUntil([&] { return manager->stats().attempt >= 3 || failed; }, 120s));
    EXPECT_FALSE(failed) << manager->statusText();
    EXPECT_EQ(manager->state(), StreamStatusKind::reconnecting);
    EXPECT_TRUE(holder->close()) << holder->lastError();
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::live)) << manager->statusText();
    EXPECT_FALSE(failed);
    EXPECT_EQ(logged.count("stream stopped"), 0);
    // The live line still tells why it took a while.
    EXPECT_NE(manager->stats().lastError.find("connecting to " + nginx.url().substr(0, nginx.url().rfind('/'))),
              std::string::npos)
        << manager->stats().lastError;
    manager->stop();
    ASSERT_TRUE(pumpUntil([&] { return manager->canStart(); }));
    ASSERT_TRUE(manager->start());
    EXPECT_EQ(manager->stats().lastError, "") << "a new stream starts without one";
    manager->stop();
}

TEST_F(StreamManagerTest, AServerThatHangsUpAfterTheHandshakeIsRetried)
{
    test::ScriptedRtmpServer hangUp(test::ScriptedRtmpServer::Answer::hangUp);
    auto manager = makeManager(hangUp.url(), "a-key-of-ours");
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(
        pumpUntil([&] { return manager->stats().attempt >= 3 || manager->state() == StreamStatusKind::failed; }, 120s));
    EXPECT_EQ(manager->state(), StreamStatusKind::reconnecting) << manager->statusText();
    EXPECT_GE(hangUp.handshakes(), 2);
    EXPECT_EQ(logged.count("stream stopped"), 0);
    manager->stop();
}

// When each connection attempt of a stream began: each makes a sink of its own.
class AttemptTimes {
public:
    RtmpStreamManager::SinkFactory sinks()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            ticks_.push_back(MonotonicClock::ticks());
            return createRtmpSink();
        };
    }
    std::vector<int64_t> ticks() const
    {
        std::lock_guard lock(mutex_);
        return ticks_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int64_t> ticks_;
};

// The stream's own waits between attempts, not a stand-in's: an ingest server is not asked again
// and again within a second, and a stop ends the wait at once.
TEST_F(StreamManagerTest, RefusedConnectionIsRetriedAndSaysWhy)
{
    const uint16_t nobody = test::freeLoopbackPort();
    AttemptTimes attempts;
    auto manager = makeManager("rtmp://127.0.0.1:" + std::to_string(nobody) + "/live", "a-key-of-ours",
                               attempts.sinks());
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(pumpUntil([&] { return manager->stats().attempt >= 3; }, 120s));
    EXPECT_EQ(manager->state(), StreamStatusKind::reconnecting);
    EXPECT_NE(manager->statusText().find("Connection refused"), std::string::npos) << manager->statusText();
    EXPECT_EQ(logged.count("stream stopped"), 0);
    manager->stop();
    EXPECT_EQ(manager->state(), StreamStatusKind::idle);
    ASSERT_TRUE(pumpUntil([&] { return manager->canStart(); }));
    const int64_t ended = MonotonicClock::ticks();

    const std::vector<int64_t> began = attempts.ticks();
    ASSERT_GE(began.size(), 3u);
    EXPECT_GE(MonotonicClock::ticksToSeconds(began[1] - began[0]), 1.0);
    EXPECT_GE(MonotonicClock::ticksToSeconds(began[2] - began[0]), 3.0) << "waits of 1 and 2 s";
    // Every wait from the third attempt on lasts 4 s or more: the stop cut it short.
    EXPECT_LT(MonotonicClock::ticksToSeconds(ended - began.back()), 4.0);
}

TEST_F(StreamManagerTest, StopWhileConnectingToASilentServerDoesNotWaitOutTheTimeOut)
{
    SilentListener silent;
    auto manager = makeManager("rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live", "a-key-of-ours");
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(silent.heardFromClient(120s)) << "the stream thread waits in the handshake";
    ASSERT_EQ(manager->state(), StreamStatusKind::connecting);
    manager->stop();
    EXPECT_EQ(manager->state(), StreamStatusKind::idle);
    ASSERT_TRUE(pumpUntil([&] { return manager->canStart(); }, 120s));
    // The wait for the server ended on the stop, not on the server's 10 s time-out.
    EXPECT_EQ(logged.count("connecting to rtmp://127.0.0.1:" + std::to_string(silent.port()) + ": stopped"), 1)
        << logged.text();
    EXPECT_EQ(logged.count("no answer within"), 0) << logged.text();
}

// A sink that needs no server and holds the stream thread in open() and close() until the test
// lets it go (or 10 s pass), as a slow network would, without heeding the stop request.
struct SinkGates {
    std::mutex mutex;
    std::condition_variable changed;
    bool holdOpen = false;
    bool holdClose = false;
    bool inOpen = false;
    bool inClose = false;
    bool closeWaitedOut = false;

    void release()
    {
        {
            std::lock_guard lock(mutex);
            holdOpen = holdClose = false;
        }
        changed.notify_all();
    }
    bool reached(bool SinkGates::*place)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return this->*place; });
    }
};

class GatedSink final : public StreamSink {
public:
    explicit GatedSink(std::shared_ptr<SinkGates> gates) : gates_(std::move(gates)) {}
    bool open(const Config&) override { return hold(&SinkGates::holdOpen, &SinkGates::inOpen); }
    bool pushVideo(const VideoFrame&, int64_t) override { return true; }
    bool pushAudio(const float*, int, int64_t) override { return true; }
    bool close() override
    {
        if (!hold(&SinkGates::holdClose, &SinkGates::inClose)) {
            std::lock_guard lock(gates_->mutex);
            gates_->closeWaitedOut = true;
        }
        return true;
    }
    std::string lastError() const override { return {}; }
    bool closedByServer() const override { return false; }
    bool keyRejected() const override { return false; }
    std::string encoderName() const override { return "gated"; }
    int64_t bytesSent() const override { return 0; }

private:
    // False when the hold was waited out.
    bool hold(bool SinkGates::*held, bool SinkGates::*inside)
    {
        SinkGates& gates = *gates_;
        std::unique_lock lock(gates.mutex);
        gates.*inside = true;
        gates.changed.notify_all();
        const bool released = gates.changed.wait_for(lock, 10s, [&] { return !(gates.*held); });
        gates.*inside = false;
        return released;
    }

    std::shared_ptr<SinkGates> gates_;
};

TEST_F(StreamManagerTest, StopReturnsWhileTheStreamThreadEndsAndStartWaitsUntilItHas)
{
    auto gates = std::make_shared<SinkGates>();
    gates->holdClose = true;
    auto manager = makeManager("rtmp://127.0.0.1:1/live", "a-key-of-ours",
                               [gates] { return std::make_unique<GatedSink>(gates); });
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::live));

    manager->stop();
    EXPECT_EQ(manager->state(), StreamStatusKind::idle);
    ASSERT_TRUE(gates->reached(&SinkGates::inClose));
    EXPECT_FALSE(manager->canStart());
    EXPECT_FALSE(manager->start());

    gates->release();
    ASSERT_TRUE(pumpUntil([&] { return manager->canStart(); }));
    EXPECT_FALSE(gates->closeWaitedOut); // stop() did not wait for the sink
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitForState(*manager, StreamStatusKind::live));
    EXPECT_EQ(manager->stats().connections, 1u);
    manager->stop();
}

TEST_F(StreamManagerTest, AConnectionMadeAfterStopDoesNotBringTheStreamBack)
{
    auto gates = std::make_shared<SinkGates>();
    gates->holdOpen = true;
    auto manager = makeManager("rtmp://127.0.0.1:1/live", "a-key-of-ours",
                               [gates] { return std::make_unique<GatedSink>(gates); });
    int live = 0;
    manager->statusChanged.subscribe([&] { live += manager->state() == StreamStatusKind::live; });
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(gates->reached(&SinkGates::inOpen));
    manager->stop();

    gates->release(); // the connection succeeds after all
    ASSERT_TRUE(pumpUntil([&] { return manager->canStart(); }));
    EXPECT_EQ(manager->state(), StreamStatusKind::idle);
    EXPECT_EQ(manager->onAirTime(), "00:00");
    EXPECT_EQ(live, 0);
}

TEST_F(StreamManagerTest, StartNeedsAUrlAndAKey)
{
    RtmpStreamManager manager({.prefs = &prefs, .keyTarget = test::kTestKeyTarget});
    ASSERT_TRUE(pumpUntil([&] { return !manager.unavailableReason().starts_with("Korvo is still"); }));
    EXPECT_EQ(manager.unavailableReason(), "");
    EXPECT_FALSE(manager.start()); // no URL, no key
    manager.setUrl("rtmp://127.0.0.1:1935/live");
    EXPECT_FALSE(manager.start()); // no key
    EXPECT_FALSE(manager.canStart());
    EXPECT_EQ(manager.state(), StreamStatusKind::idle);
    int emitted = 0;
    manager.statusChanged.subscribe([&] { ++emitted; });
    manager.stop();
    EXPECT_EQ(emitted, 0);
}

} // namespace
} // namespace korvo
