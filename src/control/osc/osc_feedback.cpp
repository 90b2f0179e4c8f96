// The state, timer preset and music track messages sent back to the controllers.
#include "control/osc/osc_receiver.h"

#include "mixer/mixer_state.h"

#include <fmt/format.h>
#include <sys/socket.h>

namespace korvo {
namespace {

int flag(bool on)
{
    return on ? 1 : 0;
}

} // namespace

std::vector<OscIntMessage> OscReceiver::stateMessages() const
{
    const MixerSnapshot& state = mixer_.state();
    const auto position = [&](const std::optional<Uuid>& id) { return id ? mixer_.indexOfInput(*id) + 1 : 0; };
    // A key whose input is gone reports 0, as one holding an input that has no tile does.
    const auto dskPosition = [&](size_t slot) {
        const auto& key = state.dskInputKeys[slot];
        return state.findEntry(key) ? position(key) : 0;
    };
    int streamStatus = 0;
    if (backends_.stream) {
        const auto kind = backends_.stream->state();
        if (kind != StreamStatusKind::reconnecting)
            streamStatus = static_cast<int>(kind);
    }
    auto* recording = backends_.recording;
    std::vector<OscIntMessage> messages = {
        {"/korvo/state/program", position(state.program)},
        {"/korvo/state/preview", position(state.preview)},
        {"/korvo/state/dsk1", dskPosition(0)},
        {"/korvo/state/dsk2", dskPosition(1)},
        {"/korvo/state/pipmixarmed", state.pipMixCamera.value_or(0)},
        {"/korvo/state/pipmixenabled", flag(state.pipMixEnabled)},
        {"/korvo/state/recording", flag(recording && recording->isRecording())},
        {"/korvo/state/recordprogram", flag(recording && recording->recordProgramEnabled())},
        {"/korvo/state/timerrunning", flag(backends_.timer && backends_.timer->isRunning())},
        {"/korvo/state/musicplaying", flag(backends_.music && backends_.music->isPlaying())},
        {"/korvo/state/streamstatus", streamStatus},
    };
    for (size_t slot = 0; slot < state.pictureInPictures.size(); ++slot)
        messages.push_back({fmt::format("/korvo/state/pip/{}", slot + 1), flag(state.pictureInPictures[slot].isEnabled)});
    return messages;
}

std::vector<OscIntMessage> OscReceiver::timerPresetMessages() const
{
    std::vector<OscIntMessage> messages;
    if (!backends_.timer)
        return messages;
    const int count = backends_.timer->presetCount();
    for (int i = 0; i < count; ++i)
        messages.push_back({fmt::format("/korvo/timerpresetminutes/{}", i + 1), backends_.timer->presetMinutes(i)});
    return messages;
}

std::vector<OscIntMessage> OscReceiver::musicTrackCountMessages() const
{
    if (!backends_.music)
        return {};
    return {{"/korvo/musictrackcount", backends_.music->trackCount()}};
}

std::vector<OscStringMessage> OscReceiver::musicTrackNameMessages() const
{
    std::vector<OscStringMessage> messages;
    if (!backends_.music)
        return messages;
    const int count = backends_.music->trackCount();
    for (int i = 1; i <= count; ++i)
        messages.push_back({fmt::format("/korvo/musictrackname/{}", i), backends_.music->trackName(i)});
    return messages;
}

void OscReceiver::flushState()
{
    statePending_ = false;
    if (!subscribers_.empty())
        sendInts(stateMessages(), nullptr);
}

void OscReceiver::flushTimerPresets()
{
    timerPresetsPending_ = false;
    if (!subscribers_.empty())
        sendInts(timerPresetMessages(), nullptr);
}

void OscReceiver::flushMusicTracks()
{
    musicTracksPending_ = false;
    if (subscribers_.empty())
        return;
    sendInts(musicTrackCountMessages(), nullptr);
    sendStrings(musicTrackNameMessages(), nullptr);
}

void OscReceiver::sendFullState(const OscSubscriber& subscriber)
{
    ++fullStatesSent_;
    sendInts(timerPresetMessages(), &subscriber);
    sendInts(stateMessages(), &subscriber);
    sendInts(musicTrackCountMessages(), &subscriber);
    sendStrings(musicTrackNameMessages(), &subscriber);
}

void OscReceiver::sendInts(const std::vector<OscIntMessage>& messages, const OscSubscriber* target)
{
    for (const auto& message : messages)
        sendDatagram(encodeOscInt(message.address, message.value), target);
}

void OscReceiver::sendStrings(const std::vector<OscStringMessage>& messages, const OscSubscriber* target)
{
    for (const auto& message : messages)
        sendDatagram(encodeOscString(message.address, message.value), target);
}

void OscReceiver::sendDatagram(const std::vector<uint8_t>& bytes, const OscSubscriber* target)
{
    if (socket_ < 0)
        return;
    // Never waits: a full send buffer loses the datagram, and the next flush repeats the values.
    const auto send = [&](const OscSubscriber& to) {
        if (to.address.length > 0)
            ::sendto(socket_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to.address.get(), to.address.length);
    };
    if (target) {
        send(*target);
        return;
    }
    for (const OscSubscriber& subscriber : subscribers_)
        send(subscriber);
}

} // namespace korvo
