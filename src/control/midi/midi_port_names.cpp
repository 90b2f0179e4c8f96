#include "control/midi/midi_devices.h"

#include <algorithm>
#include <cctype>

namespace korvo {
namespace {

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string midiDeviceName(std::string_view systemName)
{
    const size_t space = systemName.rfind(' ');
    if (space == std::string_view::npos)
        return std::string(systemName);
    const std::string_view numbers = systemName.substr(space + 1);
    const size_t colon = numbers.find(':');
    if (colon == std::string_view::npos || !allDigits(numbers.substr(0, colon)) || !allDigits(numbers.substr(colon + 1)))
        return std::string(systemName);
    return std::string(systemName.substr(0, space));
}

bool isKorvoMidiPort(std::string_view systemName)
{
    const size_t colon = systemName.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view client = systemName.substr(0, colon);
    if (client == midiClientName)
        return true;
    // JACK gives a second client of the same name a "-01" suffix.
    return client.size() > midiClientName.size() + 1 && client.substr(0, midiClientName.size()) == midiClientName &&
           client[midiClientName.size()] == '-' && allDigits(client.substr(midiClientName.size() + 1));
}

std::vector<MidiPortInfo> midiPortsFromSystemNames(const std::vector<std::string>& systemNames)
{
    std::vector<MidiPortInfo> ports;
    for (const std::string& systemName : systemNames) {
        if (isKorvoMidiPort(systemName))
            continue;
        MidiPortInfo port{midiDeviceName(systemName), 0};
        port.sameName = static_cast<unsigned>(
            std::count_if(ports.begin(), ports.end(), [&](const MidiPortInfo& before) { return before.name == port.name; }));
        ports.push_back(std::move(port));
    }
    return ports;
}

} // namespace korvo
