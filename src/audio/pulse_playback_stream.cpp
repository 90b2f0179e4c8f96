// AudioPlaybackStream over PulseAudio: a playback stream in the sink's own sample format.
//
// The render thread never takes the library's lock. It writes into a single-producer
// single-consumer ring and kicks the loop's thread through an eventfd; the loop's thread moves
// the ring into the stream and publishes, as one growing byte count, how far the render thread
// may write (what the stream took plus what it asks for now).

#include "core/monotonic_clock.h"
#include "audio/audio_endpoints.h"
#include "audio/pulse_devices.h"
#include "audio/pulse_loop.h"
#include "audio/pulse_sample_format.h"
#include "audio/pulse_stream_watch.h"
#include "platform/event_fd.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace korvo {

namespace {

constexpr pa_usec_t kBufferMicroseconds = 20'000;
constexpr int kFirstConsumptionMilliseconds = 3000;
// Ring capacity in buffers: the server may ask for somewhat more than one buffer after an underrun.
constexpr size_t kRingBuffers = 4;

std::atomic<int> stallLimitSet{AudioPlaybackStream::kStallMilliseconds};

class PulsePlaybackStream final : public AudioPlaybackStream {
public:
    explicit PulsePlaybackStream(std::stop_token stop) : loop_(std::move(stop)) {}

    ~PulsePlaybackStream() override
    {
        PulseLoop::Lock lock(loop_);
        if (kickEvent_)
            loop_.api()->io_free(kickEvent_);
        if (stream_) {
            PulseStreamWatch::unwatchStream(stream_);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        releasePulseContext(context_);
    }

    bool open(const std::string& id, std::string& error)
    {
        PulseLoop::Lock lock(loop_);
        context_ = connectPulseContext(loop_, "Korvo output", error);
        if (!context_)
            return false;
        watch_.watchContext(context_);
        const std::optional<PulseDevice> sink = findPulseDevice(loop_, context_, AudioDirection::playback, id);
        if (!sink) {
            error = "device not found";
            return false;
        }
        format_ = audioFormatFromPulse(&sink->spec);
        if (!format_.isSupported()) {
            error = "unsupported mix format";
            return false;
        }
        id_ = id;
        name_ = sink->description;
        if (!connect(*sink, error))
            return false;
        const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream_);
        const size_t frameBytes = pa_frame_size(&sink->spec);
        bufferFrames_ = static_cast<int32_t>(attributes->tlength / frameBytes);
        scratch_.assign(static_cast<size_t>(bufferFrames_) * frameBytes, 0);
        ring_.assign(kRingBuffers * scratch_.size(), 0);
        frameBytes_ = frameBytes;
        kickEvent_ = loop_.api()->io_new(loop_.api(), kick_.fd(), PA_IO_EVENT_INPUT, onKick, this);
        publishAllowance();
        // The sink's latency as configured for this stream, read again now that it is connected.
        const std::optional<PulseDevice> connected = findPulseDevice(loop_, context_, AudioDirection::playback, id);
        const pa_usec_t sinkLatency = connected ? connected->latency : 0;
        latency_ = static_cast<double>(bufferFrames_) / format_.sampleRate
                   + static_cast<double>(sinkLatency) / static_cast<double>(PA_USEC_PER_SEC);
        return true;
    }

    const std::string& id() const override { return id_; }
    const std::string& name() const override { return name_; }
    const AudioFormat& format() const override { return format_; }
    int32_t bufferFrames() const override { return bufferFrames_; }
    double latencySeconds() const override { return latency_; }
    int waitFd() const override { return watch_.wake.fd(); }

    bool queuedFrames(int32_t& queued) override
    {
        watch_.wake.clear();
        if (watch_.failed.load(std::memory_order_acquire))
            return false;
        const uint64_t written = ringWritten_.load(std::memory_order_relaxed);
        const uint64_t allowed = allowance_.load(std::memory_order_acquire);
        const uint64_t ringFree = ring_.size() - (written - ringDrained_.load(std::memory_order_acquire));
        const uint64_t writable = std::min(allowed > written ? allowed - written : 0, ringFree);
        const int32_t free = static_cast<int32_t>(std::min<uint64_t>(writable / frameBytes_, static_cast<uint64_t>(bufferFrames_)));
        const int64_t now = MonotonicClock::ticks();
        const int64_t stallLimit = MonotonicClock::ticksPerSecond() / 1000 * stallLimitMilliseconds();
        // A caller held up for longer than the limit (a loaded machine) did not watch the sink
        // meanwhile, and the loop's thread, held up as well, may not have read the server's
        // requests yet: the sink gets the whole limit again from now.
        if (now - lastLooked_ > stallLimit)
            lastConsumed_ = now;
        lastLooked_ = now;
        if (free > 0 || !started_) {
            consuming_ = started_;
            lastConsumed_ = now;
        } else if (now - lastConsumed_ > stallLimit) {
            stalled_ = true;
            return fail();
        }
        queued = bufferFrames_ - free;
        return true;
    }

    void* beginWrite(int32_t frames) override
    {
        if (frames < 1 || frames > bufferFrames_)
            return nullptr;
        return scratch_.data();
    }

    bool endWrite(int32_t frames) override
    {
        if (frames < 1 || frames > bufferFrames_ || watch_.failed.load(std::memory_order_acquire))
            return false;
        const size_t bytes = static_cast<size_t>(frames) * frameBytes_;
        const uint64_t written = ringWritten_.load(std::memory_order_relaxed);
        if (written + bytes - ringDrained_.load(std::memory_order_acquire) > ring_.size())
            return fail(); // more than queuedFrames allowed
        const size_t at = static_cast<size_t>(written % ring_.size());
        const size_t first = std::min(bytes, ring_.size() - at);
        std::copy_n(scratch_.data(), first, ring_.data() + at);
        std::copy_n(scratch_.data() + first, bytes - first, ring_.data());
        ringWritten_.store(written + bytes, std::memory_order_release);
        kick_.set();
        return true;
    }

    bool start() override
    {
        if (watch_.failed.load(std::memory_order_acquire))
            return false;
        // Playback begins by itself once the pre-fill reaches the server's start threshold; the
        // trigger starts it also after a short pre-fill.
        triggerWanted_.store(true, std::memory_order_release);
        kick_.set();
        started_ = true;
        lastConsumed_ = MonotonicClock::ticks();
        return true;
    }

    std::string failureText() const override
    {
        if (stalled_)
            return consuming_ ? "device stopped playing" : "device never started playing";
        PulseLoop::Lock lock(loop_);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            return pulseConnectFailure(context_);
        if (watch_.suspended.load() || pa_stream_is_suspended(stream_) == 1)
            return "device suspended";
        // The library says "OK" where it has no error to tell.
        if (pa_context_errno(context_) == PA_OK)
            return "device stopped taking sound";
        return pulseErrorText(context_);
    }

private:
    bool connect(const PulseDevice& sink, std::string& error)
    {
        stream_ = pa_stream_new(context_, "Korvo output", &sink.spec, &sink.channels);
        if (!stream_) {
            error = "Initialize " + pulseErrorText(context_);
            return false;
        }
        watch_.watchStream(stream_);
        pa_stream_set_write_callback(stream_, onWrite, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferMicroseconds, &sink.spec));
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(-1);
        // The stream stays on its sink: a sink that goes away fails the stream, and the engine
        // chooses where to play next. It is not corked, so that a sink the server put to sleep for
        // being idle wakes up for it (a corked stream would leave it asleep).
        const auto flags = PA_STREAM_DONT_MOVE;
        if (pa_stream_connect_playback(stream_, sink.name.c_str(), &attributes, flags, nullptr, nullptr) < 0) {
            error = "Initialize " + pulseErrorText(context_);
            return false;
        }
        return watch_.waitUntilReady(context_, stream_, "Initialize", error);
    }

    // A sink that sleeps while nothing plays may take its full idle period (up to two seconds for
    // PulseAudio's null sink) to wake for a new stream; only then does the short limit apply.
    int stallLimitMilliseconds() const { return consuming_ ? stallMilliseconds_ : kFirstConsumptionMilliseconds; }

    bool fail()
    {
        watch_.failed.store(true, std::memory_order_release);
        return false;
    }

    // Loop thread: a request for data wakes whoever waits on waitFd.
    static void onWrite(pa_stream*, size_t, void* userdata)
    {
        auto* self = static_cast<PulsePlaybackStream*>(userdata);
        self->publishAllowance();
        self->watch_.wake.set();
    }

    // Loop thread: hands what the render thread wrote to the stream, then starts it if asked.
    static void onKick(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* userdata)
    {
        auto* self = static_cast<PulsePlaybackStream*>(userdata);
        self->kick_.clear();
        self->drainRing();
        if (self->triggerWanted_.exchange(false, std::memory_order_acq_rel)) {
            if (pa_operation* operation = pa_stream_trigger(self->stream_, nullptr, nullptr))
                pa_operation_unref(operation);
        }
        self->publishAllowance();
    }

    // Loop thread (or the opening thread with the lock held).
    void drainRing()
    {
        const uint64_t available = ringWritten_.load(std::memory_order_acquire);
        uint64_t drained = ringDrained_.load(std::memory_order_relaxed);
        while (drained < available) {
            const size_t at = static_cast<size_t>(drained % ring_.size());
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(available - drained, ring_.size() - at));
            if (pa_stream_write(stream_, ring_.data() + at, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                watch_.markFailed();
                break;
            }
            drained += chunk;
            sent_ += chunk;
        }
        ringDrained_.store(drained, std::memory_order_release);
    }

    // Everything sent plus what the stream asks for now: never shrinks, because a write lowers
    // the stream's request by as much as it sends.
    void publishAllowance()
    {
        const size_t writable = pa_stream_writable_size(stream_);
        if (writable == static_cast<size_t>(-1))
            return;
        allowance_.store(sent_ + writable, std::memory_order_release);
    }

    PulseLoop loop_;
    PulseStreamWatch watch_{loop_};
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string id_;
    std::string name_;
    AudioFormat format_;
    int32_t bufferFrames_ = 0;
    size_t frameBytes_ = 1;
    double latency_ = 0;
    EventFd kick_; // render thread -> loop thread
    pa_io_event* kickEvent_ = nullptr;
    std::atomic<bool> triggerWanted_{false};
    std::vector<uint8_t> ring_;
    std::atomic<uint64_t> ringWritten_{0}; // bytes put into the ring, by the render thread
    std::atomic<uint64_t> ringDrained_{0}; // bytes taken from the ring, by the loop thread
    std::atomic<uint64_t> allowance_{0};   // see publishAllowance
    uint64_t sent_ = 0;                    // loop thread: bytes handed to the stream
    const int stallMilliseconds_ = stallLimitSet.load();
    // Render thread only (failureText reads the stall once the render side let go).
    std::vector<uint8_t> scratch_;
    bool started_ = false;
    bool consuming_ = false;
    bool stalled_ = false; // failed for taking nothing for the stall limit (or the start-up grace)
    int64_t lastConsumed_ = 0;
    int64_t lastLooked_ = 0; // the last queuedFrames
};

} // namespace

void AudioPlaybackStream::setStallLimit(int milliseconds)
{
    stallLimitSet.store(milliseconds);
}

std::unique_ptr<AudioPlaybackStream> AudioPlaybackStream::open(const std::string& id, std::string& error, std::stop_token stop)
{
    auto stream = std::make_unique<PulsePlaybackStream>(std::move(stop));
    if (!stream->open(id, error))
        return nullptr;
    return stream;
}

} // namespace korvo
