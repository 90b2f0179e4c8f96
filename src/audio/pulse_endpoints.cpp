// AudioEndpoints and listAudioEndpoints over PulseAudio.

#include "audio/audio_endpoints.h"
#include "audio/pulse_devices.h"
#include "audio/pulse_loop.h"
#include "audio/thread_guard.h"

#include <sys/time.h>

#include <utility>

namespace korvo {

std::vector<AudioDeviceInfo> listAudioEndpoints(AudioDirection direction, std::stop_token stop)
{
    PulseLoop loop(std::move(stop));
    PulseLoop::Lock lock(loop);
    std::string error;
    pa_context* context = connectPulseContext(loop, "Korvo", error);
    if (!context)
        return {};
    std::optional<std::vector<AudioDeviceInfo>> endpoints = listPulseDevices(loop, context, direction);
    releasePulseContext(context);
    return endpoints.value_or(std::vector<AudioDeviceInfo>());
}

namespace {

// Keeps one context subscribed to sink, source and server events. When the server goes away the
// context is replaced by a new one every second until one connects; all of that happens on the
// loop's thread, so list() only ever looks at the current context.
class PulseEndpoints final : public AudioEndpoints {
public:
    PulseEndpoints(std::function<void()> onChanged, std::stop_token stop)
        : loop_(std::move(stop))
        , onChanged_(std::move(onChanged))
    {
        PulseLoop::Lock lock(loop_);
        connect();
        // The first list should already see the devices when the server is there. A server that
        // answers only later (a slow start, a stop request) is announced when it does.
        loop_.waitUntil([this] { return context_ == nullptr || ready_ || failed_; });
        announceReady_ = true;
    }

    ~PulseEndpoints() override
    {
        PulseLoop::Lock lock(loop_);
        if (retry_)
            loop_.api()->time_free(retry_);
        releasePulseContext(context_);
    }

    std::optional<std::vector<AudioDeviceInfo>> list(AudioDirection direction) override
    {
        PulseLoop::Lock lock(loop_);
        if (!ready_)
            return std::vector<AudioDeviceInfo>(); // failure() says why
        return listPulseDevices(loop_, context_, direction);
    }

    std::string failure() override
    {
        PulseLoop::Lock lock(loop_);
        return ready_ ? std::string() : failure_;
    }

private:
    static constexpr int kRetryMilliseconds = 1000;

    void connect()
    {
        ready_ = false;
        failed_ = false;
        context_ = pa_context_new(loop_.api(), "Korvo devices");
        if (!context_) {
            failure_ = "Connect failed";
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context_, onState, this);
        pa_context_set_subscribe_callback(context_, onEvent, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost();
    }

    // The owner's code, called from inside the library: what it throws must stay here.
    void notifyChanged()
    {
        if (onChanged_)
            runGuarded("device notification", onChanged_);
    }

    // A context cannot be released from inside its own callback, so the old one goes with the
    // retry a second later.
    void lost()
    {
        failed_ = true;
        failure_ = pulseConnectFailure(context_);
        const bool wasReady = ready_;
        ready_ = false;
        scheduleRetry();
        loop_.signal();
        if (wasReady)
            notifyChanged();
    }

    void scheduleRetry()
    {
        if (retry_)
            return;
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(kRetryMilliseconds) * PA_USEC_PER_MSEC);
        retry_ = loop_.api()->time_new(loop_.api(), &when, onRetry, this);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
    {
        auto* self = static_cast<PulseEndpoints*>(userdata);
        api->time_free(event);
        self->retry_ = nullptr;
        releasePulseContext(self->context_);
        self->context_ = nullptr;
        self->connect();
    }

    static void onState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<PulseEndpoints*>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            self->ready_ = true;
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                                  | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            self->loop_.signal();
            if (self->announceReady_)
                self->notifyChanged();
        } else if (!PA_CONTEXT_IS_GOOD(state) && !self->failed_) {
            self->lost();
        }
    }

    // Sinks and sources change state whenever a stream starts or stops; only their coming and
    // going and a change of the server's defaults alter the lists.
    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata)
    {
        auto* self = static_cast<PulseEndpoints*>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool endpoint = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
        const bool relevant = (endpoint && kind != PA_SUBSCRIPTION_EVENT_CHANGE) || facility == PA_SUBSCRIPTION_EVENT_SERVER;
        if (relevant)
            self->notifyChanged();
    }

    PulseLoop loop_;
    std::function<void()> onChanged_;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    bool ready_ = false;
    bool failed_ = false;
    std::string failure_ = "Connect timed out"; // until the first answer
    bool announceReady_ = false; // the owner has the object: readiness from now on is news
};

} // namespace

std::unique_ptr<AudioEndpoints> AudioEndpoints::connect(std::function<void()> onChanged, std::stop_token stop)
{
    return std::make_unique<PulseEndpoints>(std::move(onChanged), std::move(stop));
}

} // namespace korvo
