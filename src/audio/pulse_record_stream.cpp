// AudioRecordStream over PulseAudio: a record stream in the source's own sample format.

#include "app/monotonic_clock.h"
#include "audio/audio_endpoints.h"
#include "audio/event_fd.h"
#include "audio/pulse_devices.h"
#include "audio/pulse_loop.h"
#include "audio/pulse_sample_format.h"
#include "audio/thread_priority.h"

#include <atomic>

namespace korvo {

namespace {

constexpr pa_usec_t kFragmentMicroseconds = 20'000;

class PulseRecordStream final : public AudioRecordStream {
public:
    ~PulseRecordStream() override
    {
        PulseLoop::Lock lock(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        releasePulseContext(context_);
    }

    bool open(const std::string& id, std::string& error)
    {
        PulseLoop::Lock lock(loop_);
        context_ = connectPulseContext(loop_, "Korvo capture", error);
        if (!context_)
            return false;
        pa_context_set_state_callback(context_, onContextState, this);
        const std::string name = id.empty() ? pulseDefaultDevice(loop_, context_, AudioDirection::capture) : id;
        const std::optional<PulseDevice> source = findPulseDevice(loop_, context_, AudioDirection::capture, name);
        if (!source) {
            error = "device not found";
            return false;
        }
        format_ = audioFormatFromPulse(&source->spec);
        if (!format_.isSupported()) {
            error = "unsupported mix format";
            return false;
        }
        frameBytes_ = pa_frame_size(&source->spec);
        return connect(*source, error);
    }

    const AudioFormat& format() const override { return format_; }
    int waitFd() const override { return wake_.fd(); }
    const std::string& failureText() const override { return failure_; }

    bool nextPacket(Packet& packet) override
    {
        wake_.clear();
        packet = {};
        PulseLoop::Lock lock(loop_);
        if (failed_.load(std::memory_order_acquire) || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return fail();
        const size_t readable = pa_stream_readable_size(stream_);
        if (readable == static_cast<size_t>(-1))
            return fail();
        if (readable == 0)
            return true;
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0)
            return fail();
        if (bytes == 0)
            return true;
        holding_ = true;
        packet.data = data;
        packet.frames = static_cast<int32_t>(bytes / frameBytes_);
        // Everything still waiting, this packet included, was captured before now.
        const double waitingSeconds = static_cast<double>(readable / frameBytes_) / format_.sampleRate;
        packet.time = MonotonicClock::ticks() - MonotonicClock::secondsToTicks(waitingSeconds);
        return true;
    }

    bool releasePacket() override
    {
        if (!holding_)
            return true;
        holding_ = false;
        PulseLoop::Lock lock(loop_);
        if (pa_stream_drop(stream_) < 0)
            return fail();
        return true;
    }

private:
    bool connect(const PulseDevice& source, std::string& error)
    {
        stream_ = pa_stream_new(context_, "Korvo capture", &source.spec, &source.channels);
        if (!stream_) {
            error = "Initialize " + pulseErrorText(context_);
            return false;
        }
        pa_stream_set_state_callback(stream_, onStreamState, this);
        pa_stream_set_read_callback(stream_, onRead, this);
        pa_stream_set_suspended_callback(stream_, onSuspended, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMicroseconds, &source.spec));
        // A device the operator picked is never swapped for another: its loss is reported instead.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source.name.c_str(), &attributes, flags) < 0) {
            error = "Initialize " + pulseErrorText(context_);
            return false;
        }
        const bool settled = loop_.waitUntil([this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) {
            error = "Start timed out";
            return false;
        }
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            error = "Start " + pulseErrorText(context_);
            return false;
        }
        // A source asleep for being idle wakes up for a new stream; one that stays asleep was
        // suspended on purpose and delivers nothing.
        if (pa_stream_is_suspended(stream_) == 1) {
            error = "device suspended";
            return false;
        }
        return true;
    }

    // Lock held.
    bool fail()
    {
        failed_.store(true, std::memory_order_release);
        failure_ = pa_stream_is_suspended(stream_) == 1 ? "device suspended" : pulseErrorText(context_);
        return false;
    }

    static void onStreamState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        // The loop's thread wakes the audio thread whenever the server asks or delivers, so it
        // runs at the same priority (best effort).
        if (pa_stream_get_state(stream) == PA_STREAM_READY)
            raiseCurrentThreadPriority(ThreadRole::proAudio);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            self->failed_.store(true, std::memory_order_release);
            self->wake_.set();
        }
        self->loop_.signal();
    }

    static void onContextState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            self->failed_.store(true, std::memory_order_release);
            self->wake_.set();
        }
        self->loop_.signal();
    }

    static void onSuspended(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<PulseRecordStream*>(userdata);
        if (pa_stream_is_suspended(stream) == 1) {
            self->failed_.store(true, std::memory_order_release);
            self->wake_.set();
        }
    }

    static void onRead(pa_stream*, size_t, void* userdata) { static_cast<PulseRecordStream*>(userdata)->wake_.set(); }

    PulseLoop loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    AudioFormat format_;
    size_t frameBytes_ = 1;
    EventFd wake_;
    std::atomic<bool> failed_{false};
    bool holding_ = false;
    std::string failure_;
};

} // namespace

std::unique_ptr<AudioRecordStream> AudioRecordStream::open(const std::string& id, std::string& error)
{
    auto stream = std::make_unique<PulseRecordStream>();
    if (!stream->open(id, error))
        return nullptr;
    return stream;
}

} // namespace korvo
