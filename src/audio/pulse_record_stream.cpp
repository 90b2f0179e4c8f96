// AudioRecordStream over PulseAudio: a record stream in the source's own sample format, or in
// float where Korvo does not read that format.

#include "core/monotonic_clock.h"
#include "audio/audio_endpoints.h"
#include "audio/pulse_devices.h"
#include "audio/pulse_loop.h"
#include "audio/pulse_sample_format.h"
#include "audio/pulse_stream_watch.h"

#include <utility>

namespace korvo {

namespace {

constexpr pa_usec_t kFragmentMicroseconds = 20'000;

class PulseRecordStream final : public AudioRecordStream {
public:
    explicit PulseRecordStream(std::stop_token stop) : loop_(std::move(stop)) {}

    ~PulseRecordStream() override
    {
        PulseLoop::Lock lock(loop_);
        if (stream_) {
            PulseStreamWatch::unwatchStream(stream_);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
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
        watch_.watchContext(context_);
        const std::string name = id.empty() ? pulseDefaultDevice(loop_, context_, AudioDirection::capture) : id;
        const std::optional<PulseDevice> source = findPulseDevice(loop_, context_, AudioDirection::capture, name);
        if (!source) {
            error = "device not found";
            return false;
        }
        PulseDevice recorded = *source;
        format_ = audioFormatFromPulse(&recorded.spec);
        if (!format_.isSupported()) {
            // Encodings read nowhere else (8-bit, big-endian, A-law, mu-law) come converted to
            // float by the server, at the source's own rate and channels.
            recorded.spec.format = PA_SAMPLE_FLOAT32LE;
            format_ = audioFormatFromPulse(&recorded.spec);
        }
        if (!format_.isSupported()) {
            error = "unsupported mix format";
            return false;
        }
        frameBytes_ = pa_frame_size(&recorded.spec);
        return connect(recorded, error);
    }

    const AudioFormat& format() const override { return format_; }
    int waitFd() const override { return watch_.wake.fd(); }
    const std::string& failureText() const override { return failure_; }

    bool nextPacket(Packet& packet) override
    {
        watch_.wake.clear();
        packet = {};
        PulseLoop::Lock lock(loop_);
        if (watch_.failed.load(std::memory_order_acquire) || pa_stream_get_state(stream_) != PA_STREAM_READY)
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
        watch_.watchStream(stream_);
        pa_stream_set_read_callback(stream_, onRead, this);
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
        return watch_.waitUntilReady(context_, stream_, "Start", error);
    }

    // Lock held.
    bool fail()
    {
        watch_.failed.store(true, std::memory_order_release);
        failure_ = pa_stream_is_suspended(stream_) == 1 ? "device suspended" : pulseErrorText(context_);
        return false;
    }

    static void onRead(pa_stream*, size_t, void* userdata) { static_cast<PulseRecordStream*>(userdata)->watch_.wake.set(); }

    PulseLoop loop_;
    PulseStreamWatch watch_{loop_};
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    AudioFormat format_;
    size_t frameBytes_ = 1;
    bool holding_ = false;
    std::string failure_;
};

} // namespace

std::unique_ptr<AudioRecordStream> AudioRecordStream::open(const std::string& id, std::string& error, std::stop_token stop)
{
    auto stream = std::make_unique<PulseRecordStream>(std::move(stop));
    if (!stream->open(id, error))
        return nullptr;
    return stream;
}

} // namespace korvo
