#pragma once
// The small device layer under the MIDI controller: lists the system's MIDI ports, opens them,
// hands over the bytes of each incoming message and sends bytes out. rtmidi_devices.cpp puts it on
// RtMidi (the ALSA sequencer in Korvo, JACK in the tests).
//
// Threads: one thread at a time makes every call (the controller's device worker). An open input
// calls its receiver on the device's own thread (under JACK the real-time process thread); the
// input's destructor returns only once no call can still be running.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// One incoming message; must neither lock nor allocate.
using MidiBytesReceiver = void (*)(void* context, const uint8_t* bytes, size_t size) noexcept;

struct MidiPortInfo {
    std::string name;      // as the operator sees it: midiDeviceName of the system's name
    unsigned sameName = 0; // how many listed ports before it have that name (identical devices)
};

// Open while it exists.
class IMidiInput {
public:
    virtual ~IMidiInput() = default;
};

class IMidiOutput {
public:
    virtual ~IMidiOutput() = default;
    virtual void send(const uint8_t* bytes, size_t size) = 0;
};

class IMidiDevices {
public:
    virtual ~IMidiDevices() = default;
    // "ALSA", "JACK": for the log.
    virtual std::string_view systemName() const = 0;
    // The ports of other programs and devices, in the system's order; Korvo's own are left out.
    // Empty with the reason in `error` when the system's MIDI cannot be reached.
    virtual std::vector<MidiPortInfo> inputs(std::string& error) = 0;
    virtual std::vector<MidiPortInfo> outputs(std::string& error) = 0;
    // Null with the reason in `error` when the port cannot be opened. Ports are found again by
    // name when they are opened: the system's numbering shifts as Korvo's own ports come and go.
    virtual std::unique_ptr<IMidiInput> openInput(const MidiPortInfo& port, MidiBytesReceiver receiver,
                                                  void* context, std::string& error) = 0;
    virtual std::unique_ptr<IMidiOutput> openOutput(const MidiPortInfo& port, std::string& error) = 0;
};

enum class MidiSystem { alsa, jack };
// The ports Korvo opens are named after this client.
inline constexpr std::string_view midiClientName = "Korvo";
// Under ALSA the system's MIDI is reached only while the sequencer's device can be opened.
std::unique_ptr<IMidiDevices> makeRtMidiDevices(MidiSystem system,
                                                std::filesystem::path alsaSequencer = "/dev/snd/seq");

// The system's port name without the " 20:0" client and port numbers that ALSA names end in:
// they change when a device is plugged in again, and the disabled lists must keep their meaning.
std::string midiDeviceName(std::string_view systemName);
// A port of Korvo's own client ("Korvo:..." or, under JACK, a renamed "Korvo-01:...").
bool isKorvoMidiPort(std::string_view systemName);
// The ports of a listing in the system's order (Korvo's own left out), named and counted.
std::vector<MidiPortInfo> midiPortsFromSystemNames(const std::vector<std::string>& systemNames);

} // namespace korvo
