// The "/korvo/<command>[/<n>]" commands that controllers send.
#include "control/osc/osc_receiver.h"

#include "control/ptz/ptz_camera_manager.h"
#include "mixer/mixer_state.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace korvo {
namespace {

enum class Command {
    play, preview, dsk1, dsk2, cut, fade, fader, scene, pipmix, pipmixtoggle, piptoggle,
    record, recordprogramtoggle, streamstart, streamstop, lowerthirdplay, lowerthirdstop,
    startmusic, musicstop, musicplaysingle, timerstart, timerstop, timerpreset, timerdsk1, timerdsk2,
    timerfullscreen, timerpip, ptzfocusnearstart, ptzfocusfarstart, ptzfocusnearstop, ptzfocusfarstop,
    ptzfocusauto, ptzfocusmanual, querytimerpresets, querystate, querymusictracks,
};

struct CommandName {
    std::string_view name;
    Command command;
};

constexpr std::array<CommandName, 36> kCommands = {{
    {"play", Command::play},
    {"preview", Command::preview},
    {"dsk1", Command::dsk1},
    {"dsk2", Command::dsk2},
    {"cut", Command::cut},
    {"fade", Command::fade},
    {"fader", Command::fader},
    {"scene", Command::scene},
    {"pipmix", Command::pipmix},
    {"pipmixtoggle", Command::pipmixtoggle},
    {"piptoggle", Command::piptoggle},
    {"record", Command::record},
    {"recordprogramtoggle", Command::recordprogramtoggle},
    {"streamstart", Command::streamstart},
    {"streamstop", Command::streamstop},
    {"lowerthirdplay", Command::lowerthirdplay},
    {"lowerthirdstop", Command::lowerthirdstop},
    {"startmusic", Command::startmusic},
    {"musicstop", Command::musicstop},
    {"musicplaysingle", Command::musicplaysingle},
    {"timerstart", Command::timerstart},
    {"timerstop", Command::timerstop},
    {"timerpreset", Command::timerpreset},
    {"timerdsk1", Command::timerdsk1},
    {"timerdsk2", Command::timerdsk2},
    {"timerfullscreen", Command::timerfullscreen},
    {"timerpip", Command::timerpip},
    {"ptzfocusnearstart", Command::ptzfocusnearstart},
    {"ptzfocusfarstart", Command::ptzfocusfarstart},
    {"ptzfocusnearstop", Command::ptzfocusnearstop},
    {"ptzfocusfarstop", Command::ptzfocusfarstop},
    {"ptzfocusauto", Command::ptzfocusauto},
    {"ptzfocusmanual", Command::ptzfocusmanual},
    {"querytimerpresets", Command::querytimerpresets},
    {"querystate", Command::querystate},
    {"querymusictracks", Command::querymusictracks},
}};

constexpr double kMusicStopFadeSeconds = 3.0;

// A third address part: an optional sign, then decimal digits only, within 32 bits.
std::optional<int> indexFromPart(std::string_view part)
{
    // from_chars takes a "-" but no "+", and neither may follow a "+".
    if (!part.empty() && part.front() == '+') {
        part.remove_prefix(1);
        if (!part.empty() && (part.front() == '+' || part.front() == '-'))
            return std::nullopt;
    }
    const char* first = part.data();
    const char* last = part.data() + part.size();
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end != last)
        return std::nullopt;
    return value;
}

// The first argument as a number, to the nearest integer (halves away from zero), within 32 bits.
std::optional<int> indexFromArgument(const OscMessage& message)
{
    const auto number = message.number();
    if (!number)
        return std::nullopt;
    const double rounded = std::clamp(std::round(*number), -9e18, 9e18);
    if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(rounded);
}

bool inRange(const std::optional<int>& n, int count)
{
    return n && *n >= 1 && *n <= count;
}

} // namespace

std::vector<std::string_view> OscReceiver::splitAddress(std::string_view address)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= address.size()) {
        size_t slash = address.find('/', start);
        if (slash == std::string_view::npos)
            slash = address.size();
        if (slash > start)
            parts.push_back(address.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool OscReceiver::dispatch(const OscMessage& message)
{
    const auto parts = splitAddress(message.address);
    if (parts.size() < 2 || parts[0] != "korvo")
        return false;
    const auto known = std::find_if(kCommands.begin(), kCommands.end(),
                                    [&](const CommandName& c) { return c.name == parts[1]; });
    if (known == kCommands.end())
        return false;
    const std::optional<int> n = parts.size() >= 3 ? indexFromPart(parts[2]) : indexFromArgument(message);

    auto* recording = backends_.recording;
    auto* timer = backends_.timer;
    auto* music = backends_.music;
    auto* ptz = backends_.ptz;
    auto* stream = backends_.stream;
    auto* lowerThirds = backends_.lowerThirds;
    switch (known->command) {
    case Command::play:
        if (n)
            mixer_.takeDirectAt(*n);
        break;
    case Command::preview:
        if (n)
            mixer_.setPreviewByIndex(*n);
        break;
    case Command::dsk1:
    case Command::dsk2:
        if (n)
            mixer_.toggleDskAt(known->command == Command::dsk1 ? 1 : 2, *n);
        break;
    case Command::cut:
        mixer_.cut();
        break;
    case Command::fade:
        mixer_.fade();
        break;
    case Command::fader:
        if (const auto x = message.number())
            mixer_.setTBar(*x);
        break;
    case Command::scene:
        if (inRange(n, static_cast<int>(mixer_.state().scenes.size())))
            mixer_.recallScene(mixer_.state().scenes[static_cast<size_t>(*n - 1)].id);
        break;
    case Command::pipmix:
        if (n)
            mixer_.selectPipMixCamera(*n);
        break;
    case Command::pipmixtoggle:
        mixer_.setPipMixEnabled(!mixer_.state().pipMixEnabled);
        break;
    case Command::piptoggle:
        if (n)
            mixer_.togglePIP(*n);
        break;
    case Command::record:
        if (recording)
            recording->toggleRecording();
        break;
    case Command::recordprogramtoggle:
        if (recording)
            recording->toggleRecordProgram();
        break;
    case Command::streamstart:
        if (stream)
            stream->start();
        break;
    case Command::streamstop:
        if (stream)
            stream->stop();
        break;
    case Command::lowerthirdplay:
        if (lowerThirds && inRange(n, lowerThirds->clipCount()))
            lowerThirds->show(*n);
        break;
    case Command::lowerthirdstop:
        if (lowerThirds && inRange(n, lowerThirds->clipCount()))
            lowerThirds->hide(*n);
        break;
    case Command::startmusic:
        if (music)
            music->play();
        break;
    case Command::musicstop:
        if (music)
            music->fadeOut(kMusicStopFadeSeconds);
        break;
    case Command::musicplaysingle:
        if (music && inRange(n, music->trackCount()))
            music->playIndex(*n);
        break;
    case Command::timerstart:
        if (timer)
            timer->start();
        break;
    case Command::timerstop:
        if (timer)
            timer->stop();
        break;
    case Command::timerpreset:
        if (timer && inRange(n, timer->presetCount()))
            timer->startPreset(*n - 1);
        break;
    case Command::timerdsk1:
    case Command::timerdsk2:
        if (timer)
            timer->toggleOnDsk(known->command == Command::timerdsk1 ? 1 : 2);
        break;
    case Command::timerfullscreen:
    case Command::timerpip:
        if (timer)
            timer->setDisplayMode(known->command == Command::timerfullscreen ? 0 : 1);
        break;
    case Command::ptzfocusnearstart:
        if (ptz)
            ptz->focusNear();
        break;
    case Command::ptzfocusfarstart:
        if (ptz)
            ptz->focusFar();
        break;
    case Command::ptzfocusnearstop:
    case Command::ptzfocusfarstop:
        if (ptz)
            ptz->focusStop();
        break;
    case Command::ptzfocusauto:
    case Command::ptzfocusmanual:
        if (ptz)
            ptz->setAutoFocus(known->command == Command::ptzfocusauto);
        break;
    // A query only marks its group: the flush follows once per burst, however many queries a
    // datagram holds.
    case Command::querytimerpresets:
        timerPresetsPending_ = true;
        schedulePending();
        break;
    case Command::querystate:
        markState();
        break;
    case Command::querymusictracks:
        musicTracksPending_ = true;
        schedulePending();
        break;
    }
    return true;
}

} // namespace korvo
