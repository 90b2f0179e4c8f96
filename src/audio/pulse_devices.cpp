/*
 * Asks the sound server for its default device, for one device by name or for the whole list, and
 * turns the asynchronous answers into plain return values. Each question puts a Query on the
 * stack, starts an operation whose callback fills it on the loop's thread, and waits in
 * PulseLoop::finish, which the callback's signal wakes. Since finish cancels an operation that is
 * still running, no callback can reach a Query after its function has returned. Listing takes two
 * such questions, first the default's name and then the devices.
 */
#include "audio/pulse_devices.h"

#include "platform/utf8.h"

namespace korvo {

namespace {

// The state of one question, shared between the waiting caller and the callbacks. The loop's lock
// guards it: callbacks run with it held, and the waiter gives it up only while it sleeps.
struct Query {
    Query(const PulseLoop* owner, AudioDirection asked) : loop(owner), direction(asked) {}

    const PulseLoop* loop;
    AudioDirection direction;
    std::string defaultName;
    std::vector<PulseDevice> devices;
    // Lets onSource keep the monitor sources, which it otherwise skips.
    bool monitorsIncluded = false;
};

// Copies everything out of the server's answer, whose strings are valid only during the callback.
// Null strings become empty ones.
PulseDevice deviceFrom(const char* name, const char* description, const pa_sample_spec& spec,
                       const pa_channel_map& channels, pa_usec_t configured, pa_usec_t current,
                       const pa_proplist* properties)
{
    PulseDevice device;
    device.name = name ? name : "";
    // Descriptions come from drivers and users; keep them valid text for the log and the settings.
    device.description = sanitizeUtf8(description ? description : "");
    device.spec = spec;
    device.channels = channels;
    // The configured latency wins when it is set: 20000 and 18000 give 20000, while 0 and 18000
    // give 18000 microseconds.
    device.latency = configured ? configured : current;
    const char* sysfsPath = properties ? pa_proplist_gets(properties, "sysfs.path") : nullptr;
    device.sysfsPath = sysfsPath ? sysfsPath : "";
    return device;
}

// Called once per sink with eol 0, then a last time with eol positive at the end or negative on an
// error. Only that last call wakes the waiter, so it finds the list complete.
void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (eol == 0 && info)
        query->devices.push_back(deviceFrom(info->name, info->description, info->sample_spec,
                                            info->channel_map, info->configured_latency, info->latency,
                                            info->proplist));
    if (eol != 0)
        query->loop->signal();
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    // A source that is no sink's monitor carries the invalid index here.
    if (eol == 0 && info && (query->monitorsIncluded || info->monitor_of_sink == PA_INVALID_INDEX))
        query->devices.push_back(deviceFrom(info->name, info->description, info->sample_spec,
                                            info->channel_map, info->configured_latency, info->latency,
                                            info->proplist));
    if (eol != 0)
        query->loop->signal();
}

// Answers come in a single call, so this one signals every time, also when info is null.
void onServer(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (info) {
        const char* name = query->direction == AudioDirection::playback ? info->default_sink_name
                                                                        : info->default_source_name;
        query->defaultName = name ? name : "";
    }
    query->loop->signal();
}

// The default's name, empty when the server has none; none when it did not answer.
std::optional<std::string> askDefaultDevice(const PulseLoop& loop, pa_context* context, AudioDirection direction)
{
    Query query(&loop, direction);
    if (!loop.finish(pa_context_get_server_info(context, onServer, &query)))
        return std::nullopt;
    return query.defaultName;
}

} // namespace

// Folds "no default" and "no answer" into an empty name; listPulseDevices needs the difference and
// asks the helper directly.
std::string pulseDefaultDevice(const PulseLoop& loop, pa_context* context, AudioDirection direction)
{
    return askDefaultDevice(loop, context, direction).value_or(std::string());
}

std::optional<PulseDevice> findPulseDevice(const PulseLoop& loop, pa_context* context,
                                           AudioDirection direction, const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    Query query(&loop, direction);
    query.monitorsIncluded = true; // a monitor can be recorded by name even though it is not listed
    // A null operation, when the request could not even be sent, is handled by finish as a
    // failure.
    pa_operation* operation = direction == AudioDirection::playback
                                  ? pa_context_get_sink_info_by_name(context, name.c_str(), onSink, &query)
                                  : pa_context_get_source_info_by_name(context, name.c_str(), onSource, &query);
    // An unknown name still completes the operation, through an error call without an entry, so
    // the empty list has to be checked as well.
    if (!loop.finish(operation) || query.devices.empty())
        return std::nullopt;
    return query.devices.front();
}

std::optional<std::vector<AudioDeviceInfo>> listPulseDevices(const PulseLoop& loop, pa_context* context,
                                                             AudioDirection direction)
{
    // Without the default's answer the list would mark none: half an answer is none.
    const std::optional<std::string> defaultName = askDefaultDevice(loop, context, direction);
    if (!defaultName)
        return std::nullopt;
    Query query(&loop, direction);
    pa_operation* operation = direction == AudioDirection::playback
                                  ? pa_context_get_sink_info_list(context, onSink, &query)
                                  : pa_context_get_source_info_list(context, onSource, &query);
    if (!loop.finish(operation))
        return std::nullopt;
    std::vector<AudioDeviceInfo> endpoints;
    for (const PulseDevice& device : query.devices) {
        // A device without a name could not be chosen or opened later.
        if (device.name.empty())
            continue;
        endpoints.push_back({device.name, device.description, !defaultName->empty() && device.name == *defaultName,
                             device.sysfsPath});
    }
    return endpoints;
}

} // namespace korvo
