/*
 * Generates a flash and a beep on real-time threads, then measures what became of them. FlashFeed
 * and BeepAudio each run a paced loop that publishes under a cue mutex how far it has decided;
 * cueFlashAndBeep holds both mutexes, so it can pick one instant that neither loop has passed.
 * WatchedSink sits in front of the RTMP sink and counts finished flashes and beeps as they go by.
 * Afterwards the probe functions run ffprobe on the recording and turn its JSON into timelines, in
 * which the onset functions find where each flash or beep starts.
 */
#include "stream_rig.h"

#include "core/monotonic_clock.h"
#include "core/paths.h"
#include "streaming/rtmp_sink.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace korvo::test {
namespace {

// One block is 480 / 48000 s, which is 10 ms, the same length as the windows readRecordedTimeline
// measures.
constexpr int blockFrames = 480;
constexpr int sampleRate = 48000;
// The thresholds in WatchedSink::pushVideo (147) and recordedFlashes (150) must stay between these
// two values.
constexpr uint8_t darkLuma = 60;
constexpr uint8_t flashLuma = 235;

int64_t secondsToTicks(double seconds)
{
    return MonotonicClock::secondsToTicks(seconds);
}

void sleepUntilTicks(int64_t ticks)
{
    // The difference is handed over as nanoseconds, so this relies on a tick being one. A time
    // already past returns at once, which lets a late loop catch up.
    const int64_t wait = ticks - MonotonicClock::ticks();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

} // namespace

std::shared_ptr<VideoFrame> makeNv12(int width, int height, uint8_t luma)
{
    // Every byte starts at 128, the neutral chroma value, and the luma plane is then overwritten.
    // The 3/2 makes room for the interleaved half-height chroma plane: 1280x720 takes 921,600 +
    // 460,800 bytes.
    auto memory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height * 3 / 2, 128);
    std::memset(memory->data(), luma, static_cast<size_t>(width) * height);
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->format = PixelFormat::nv12;
    frame->planes[0] = {memory->data(), width};
    frame->planes[1] = {memory->data() + static_cast<size_t>(width) * height, width};
    // The planes are bare pointers into this buffer, so the frame has to share its ownership for
    // as long as anyone holds the frame.
    frame->owner = memory;
    return frame;
}

namespace {

nlohmann::json probeFrames(const std::string& graph, const std::string& entries)
{
    TempDir scratch;
    const auto answer = scratch / "frames.json";
    ChildProcess ffprobe({"ffprobe", "-v", "quiet", "-f", "lavfi", "-i", graph, "-show_entries", entries, "-of", "json",
                          "-o", answer.string()});
    // A failed or timed-out run gives an empty object, which the callers read as a recording
    // without frames.
    if (ffprobe.waitForExit(std::chrono::minutes(2)) != 0)
        return nlohmann::json::object();
    return nlohmann::json::parse(readFileText(answer).value_or("{}"), nullptr, false);
}

double tagValue(const nlohmann::json& frame, const std::string& tag)
{
    // ffprobe writes tag values as JSON strings, hence the conversion; std::stod also accepts
    // "-inf", which digital silence yields.
    const auto& tags = frame.value("tags", nlohmann::json::object());
    return tags.contains(tag) ? std::stod(tags[tag].get<std::string>()) : 0.0;
}

// Where each run of values over the threshold begins.
std::vector<size_t> onsets(const std::vector<double>& values, double threshold)
{
    // Only the step from off to on is noted: {10, 200, 210, 10, 200} with threshold 150 gives {1,
    // 4}. A run already on at index 0 counts as starting there.
    std::vector<size_t> found;
    bool inside = false;
    for (size_t i = 0; i < values.size(); ++i) {
        const bool on = values[i] > threshold;
        if (on && !inside)
            found.push_back(i);
        inside = on;
    }
    return found;
}

} // namespace

FlashFeed::~FlashFeed()
{
    // Assigning an empty jthread requests stop and joins, so the loop has ended before any member
    // it uses is destroyed.
    thread_ = {};
}

uint64_t FlashFeed::subscribe(const StreamFeedRequest& request, VideoFeedCallback callback)
{
    thread_ = std::jthread([this, request, callback = std::move(callback)](std::stop_token stop) {
        // Both pictures are made once and handed out again for every frame, so the consumer must
        // not write to them.
        const auto dark = makeNv12(request.width, request.height, darkLuma);
        const auto white = makeNv12(request.width, request.height, flashLuma);
        const int64_t period = secondsToTicks(static_cast<double>(request.fpsDen) / request.fpsNum);
        int64_t next = MonotonicClock::ticks();
        period_ = period;
        firstFrame_ = next;
        int64_t counted = -1; // the flash whose first frames are being counted
        bool taken = false;   // one of its frames was
        int fullInARow = 0;   // frames dropped for a full queue since the consumer last took one
        while (!stop.stop_requested()) {
            sleepUntilTicks(next);
            int64_t flash = -1;
            {
                // Reading the cue and publishing decided_ under one lock means a cue is either
                // seen by this frame or is placed after it.
                std::lock_guard lock(cueMutex_);
                flash = flashAt_;
                decided_ = next;
            }
            const bool begun = flash >= 0 && next >= flash;
            // A new cue restarts the counts, but fullInARow carries on, because drops just before
            // the flash also leave empty slots ahead of it.
            if (begun && flash != counted) {
                counted = flash;
                taken = false;
                std::lock_guard lock(dropsMutex_);
                flashDrops_ = {};
            }
            // A flash lasts until the consumer has taken one of its frames: one held up for the
            // whole of it would otherwise drop it unseen, and the sound made with it would have
            // no picture to be in step with.
            const bool lit = begun && (next < flash + secondsToTicks(kFlashSeconds) || !taken);
            // The counters are read on both sides of the callback so that a change can be put down
            // to this very frame, which holds only if the consumer decides on a drop before
            // returning. Without a counter function, every frame passes as taken.
            const DropCounts before = dropped_ ? dropped_() : DropCounts{};
            callback(lit ? white : dark, next);
            const DropCounts after = dropped_ ? dropped_() : DropCounts{};
            const bool slotTaken = after.slotTaken > before.slotTaken;
            const bool queueFull = after.dropped > before.dropped && !slotTaken;
            const bool counting = lit && !taken;
            {
                std::lock_guard lock(dropsMutex_);
                if (slotTaken)
                    slotTakenTicks_.push_back(next);
                if (counting) {
                    flashDrops_.queueFull += queueFull ? 1 : 0;
                    flashDrops_.slotTaken += slotTaken ? 1 : 0;
                    // Overwritten for each counted frame, up to and including the one taken. With
                    // two full-queue drops before the flash and one on its first frame, this
                    // becomes 2 + 1 = 3; if the next frame is taken it stays 3 + 0, and only then
                    // is the run reset.
                    flashDrops_.emptySlotsBefore = fullInARow + (queueFull ? 1 : 0);
                }
            }
            // A frame whose slot was taken leaves no slot empty, and takes none.
            if (queueFull)
                ++fullInARow;
            else if (!slotTaken)
                fullInARow = 0;
            // Updated after the counting above, so the frame that is taken still records the empty
            // slots before it.
            taken = taken || (counting && !queueFull && !slotTaken);
            // Steps from the scheduled time, not from now, so delays don't accumulate and each
            // frame stays on the grid that frameTickFrom computes.
            next += period;
        }
    });
    return ++subscriptions_;
}

void FlashFeed::unsubscribe(uint64_t)
{
    // The join comes first, since the thread itself sets firstFrame_ and could otherwise make
    // running() true again. It also means the callback must not call this: it runs on the thread
    // being joined.
    thread_ = {};
    firstFrame_ = 0;
}

FlashDrops FlashFeed::flashDrops() const
{
    std::lock_guard lock(dropsMutex_);
    return flashDrops_;
}

int FlashFeed::slotTakenDropsBetween(int64_t from, int64_t to) const
{
    std::lock_guard lock(dropsMutex_);
    return static_cast<int>(std::count_if(slotTakenTicks_.begin(), slotTakenTicks_.end(),
                                          [&](int64_t ticks) { return ticks >= from && ticks < to; }));
}

int64_t FlashFeed::frameTickFrom(int64_t ticks) const
{
    const int64_t first = firstFrame_.load(); // stored after the period
    const int64_t period = period_.load();
    if (ticks <= first)
        return first;
    // Rounds up to the grid. With first 100 and period 10, 101 gives (1 + 9) / 10 * 10 = 10, so
    // 110, and 110 stays 110. The period must be non-zero, hence the need for a running feed.
    return first + (ticks - first + period - 1) / period * period;
}

BeepAudio::BeepAudio(double rate)
    : samplesPerSecond_(sampleRate * rate)
    , origin_(MonotonicClock::ticks())
    , thread_([this](std::stop_token stop) { run(stop); })
{
}

BeepAudio::~BeepAudio()
{
    thread_ = {};
}

void BeepAudio::run(std::stop_token stop)
{
    std::vector<float> left(blockFrames);
    std::vector<float> right(blockFrames);
    for (int64_t position = 0; !stop.stop_requested(); position += blockFrames) {
        // The exchange takes each stall once. Moving the origin delays this block and all later
        // ones by that much while sample positions continue without a gap.
        const int64_t stalled = stallMilliseconds_.exchange(0);
        origin_ += MonotonicClock::secondsToTicks(static_cast<double>(stalled) / 1000.0);
        const int64_t ticks = ticksOfSample(position);
        sleepUntilTicks(ticks);
        if (stalled > 0)
            ++stallsEnded_;
        int64_t beep = -1;
        {
            // Same handshake as in FlashFeed: the block's end is published before its samples are
            // made, so a beep cued later starts beyond it and is never cut at the front.
            std::lock_guard lock(cueMutex_);
            beep = beepFrom_;
            decidedSamples_ = position + blockFrames;
        }
        for (int i = 0; i < blockFrames; ++i) {
            const int64_t sample = position + i;
            // The length is counted in nominal samples, 0.5 * 48000 = 24,000, whatever the clock
            // rate. The sine's phase comes from the absolute position, so it runs on unbroken
            // across blocks.
            const bool on = beep >= 0 && sample >= beep && sample < beep + static_cast<int64_t>(kFlashSeconds * sampleRate);
            left[static_cast<size_t>(i)] = on ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(sample) / sampleRate)) : 0.0f;
            right[static_cast<size_t>(i)] = left[static_cast<size_t>(i)];
        }
        {
            std::lock_guard lock(mutex_);
            if (tap_)
                tap_->write(left.data(), right.data(), blockFrames, position);
        }
        // Zero marks the pair as being changed. Position is stored between the two writes of the
        // ticks, so clock() can tell a torn read by a zero or a changed value.
        clockTicks_ = 0;
        clockPosition_ = position;
        clockTicks_ = ticks;
    }
}

std::shared_ptr<AudioTapReader> BeepAudio::openTap(double seconds)
{
    std::lock_guard lock(mutex_);
    // Replaces any earlier tap, whose reader gets no further samples from here.
    tap_ = std::make_shared<AudioTapReader>(static_cast<int64_t>(seconds * sampleRate));
    return tap_;
}

void BeepAudio::closeTap(const std::shared_ptr<AudioTapReader>& reader)
{
    std::lock_guard lock(mutex_);
    // A late close of a replaced reader leaves the current tap in place.
    if (tap_ == reader)
        tap_.reset();
}

StreamAudioSource::Clock BeepAudio::clock()
{
    for (;;) {
        const int64_t ticks = clockTicks_.load();
        const int64_t position = clockPosition_.load();
        // Ticks grow with every block, so seeing the same non-zero value twice proves the position
        // read between belongs to it. Before the first block is made, this loop waits.
        if (ticks != 0 && clockTicks_.load() == ticks)
            return {position, ticks};
        std::this_thread::yield();
    }
}

int64_t BeepAudio::ticksOfSample(int64_t position) const
{
    // A faster clock reaches a position sooner: sample 480 is due 10 ms after the origin at rate
    // 1.0, and about 9.9 ms after it at 1.01.
    return origin_ + std::llround(static_cast<double>(position) *
                                  static_cast<double>(MonotonicClock::ticksPerSecond()) / samplesPerSecond_);
}

int64_t cueFlashAndBeep(FlashFeed& feed, BeepAudio& sound, int64_t ticks)
{
    // Both locks are held to the end, so neither loop can decide another frame or block between
    // the choice of time and the storing of both cues.
    std::scoped_lock lock(feed.cueMutex_, sound.cueMutex_);
    // One sample on, so that the beep's rounded position is never one already made.
    const int64_t made = std::max(feed.decided_, sound.ticksOfSample(sound.decidedSamples_ + 1));
    // The + 1 forces a frame strictly after the last one decided: rounding up a time already on
    // the grid would return that same frame.
    const int64_t at = feed.frameTickFrom(std::max(ticks, made + 1));
    feed.flashAt_ = at;
    // The inverse of ticksOfSample, using the source's own rate and stalls: one second after the
    // origin is sample 48,480 at rate 1.01.
    sound.beepFrom_ = std::llround(MonotonicClock::ticksToSeconds(at - sound.origin_) * sound.samplesPerSecond_);
    return at;
}

WatchedSink::WatchedSink(std::shared_ptr<SinkWatch> watch)
    : sink_(createRtmpSink())
    , watch_(std::move(watch))
{
}

bool WatchedSink::open(const Config& config)
{
    Config patient = config;
    patient.stopDrainSeconds = 120.0;
    return sink_->open(patient);
}

bool WatchedSink::pushVideo(const VideoFrame& frame, int64_t pts)
{
    // Taking the value with an exchange holds up one push only. The end is counted after the
    // sleep, so a test that sees it knows the delay is over.
    if (const int64_t stall = watch_->stallMilliseconds.exchange(0); stall > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        ++watch_->stallsEnded;
    }
    // The pictures are flat, so the first luma byte speaks for the whole frame.
    const bool lit = frame.planes[0].data[0] > (darkLuma + flashLuma) / 2;
    // Counted on the first dark picture after a white run, so a flash still in progress isn't
    // included. The previous state lives in the shared watch, so a run may span two sinks.
    if (watch_->lastLit && !lit)
        ++watch_->flashesSent;
    watch_->lastLit = lit;
    return sink_->pushVideo(frame, pts);
}

bool WatchedSink::pushAudio(const float* samples, int frames, int64_t samplePos)
{
    // Samples are interleaved stereo, hence frames * 2. The whole block is searched because a sine
    // passes through zero, and 0.1 lies well below the beep's 0.5 peak.
    const bool loud = std::any_of(samples, samples + static_cast<ptrdiff_t>(frames) * 2,
                                  [](float sample) { return std::abs(sample) > 0.1f; });
    if (watch_->lastLoud && !loud)
        ++watch_->beepsSent;
    watch_->lastLoud = loud;
    return sink_->pushAudio(samples, frames, samplePos);
}

RecordedTimeline readRecordedTimeline(const std::filesystem::path& flv)
{
    RecordedTimeline timeline;
    const std::string file = flv.string();
    const nlohmann::json video = probeFrames("movie=" + file + ",signalstats",
                                             "frame=pts_time:frame_tags=lavfi.signalstats.YAVG");
    for (const auto& frame : video.value("frames", nlohmann::json::array())) {
        timeline.videoTimes.push_back(std::stod(frame.value("pts_time", "0")));
        timeline.videoLuma.push_back(tagValue(frame, "lavfi.signalstats.YAVG"));
    }
    // asetnsamples cuts the sound into 480-sample windows, and reset=1 makes astats start afresh
    // for each instead of accumulating a level over the whole file.
    const nlohmann::json audio = probeFrames("amovie=" + file + ",asetnsamples=480,astats=metadata=1:reset=1",
                                             "frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level");
    for (const auto& frame : audio.value("frames", nlohmann::json::array())) {
        timeline.audioTimes.push_back(std::stod(frame.value("pts_time", "0")));
        const double db = tagValue(frame, "lavfi.astats.Overall.RMS_level");
        // Decibels to linear: the beep's level of about -9 dB becomes 0.35, and the minus infinity
        // of silence becomes 0.
        timeline.audioRms.push_back(std::isfinite(db) ? std::pow(10.0, db / 20.0) : 0.0);
    }
    return timeline;
}

std::vector<RecordedFlash> recordedFlashes(const RecordedTimeline& timeline, double fps)
{
    std::vector<RecordedFlash> flashes;
    const std::vector<double>& times = timeline.videoTimes;
    for (const size_t i : onsets(timeline.videoLuma, 150.0)) {
        // Adjacent pictures are one slot apart, so one is subtracted: at 30 fps, an onset at 1.100
        // s after a picture at 1.000 s is 3 slots on, leaving 2 empty. For a first picture the
        // distance is taken from time 0 with nothing subtracted. Rounding absorbs timestamps that
        // are not exact multiples of the frame time.
        const double slots = (times[i] - (i > 0 ? times[i - 1] : 0.0)) * fps;
        flashes.push_back({times[i], static_cast<int>(std::lround(slots)) - (i > 0 ? 1 : 0)});
    }
    return flashes;
}

std::vector<double> beepOnsets(const RecordedTimeline& timeline)
{
    std::vector<double> beeps;
    // The time is that of the window's start, so an onset can be up to one window earlier than the
    // beep itself.
    for (const size_t i : onsets(timeline.audioRms, 0.05))
        beeps.push_back(timeline.audioTimes[i]);
    return beeps;
}

} // namespace korvo::test

namespace korvo::test {

std::vector<std::pair<double, bool>> probePackets(const std::filesystem::path& file)
{
    TempDir scratch;
    const auto answer = scratch / "packets.json";
    ChildProcess ffprobe({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                          "-of", "json", "-o", answer.string(), file.string()});
    std::vector<std::pair<double, bool>> packets;
    // No packets are returned when ffprobe fails or takes over a minute, the same result as for a
    // file without video.
    if (ffprobe.waitForExit(std::chrono::minutes(1)) != 0)
        return packets;
    const auto json = nlohmann::json::parse(readFileText(answer).value_or("{}"), nullptr, false);
    // ffprobe marks a key frame with a K among the packet's flags; a packet without a time is
    // listed at 0.
    for (const auto& packet : json.value("packets", nlohmann::json::array()))
        packets.emplace_back(std::stod(packet.value("pts_time", "0")),
                             packet.value("flags", "").find('K') != std::string::npos);
    return packets;
}

} // namespace korvo::test
