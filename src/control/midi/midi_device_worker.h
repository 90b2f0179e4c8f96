#pragma once
// The thread that does the MIDI controller's device work: listing ports, opening and closing
// them (which waits on the system's MIDI, and under ALSA joins RtMidi's input thread) and sending
// the light messages. It owns the device layer and every open port; the UI thread only asks, and
// hears back through the callbacks.
//
// Threads: created, asked and destroyed on the UI thread; the callbacks run on the worker, which
// ends (after the work already asked for, with every port closed) before the destructor returns.

#include "control/midi/midi_devices.h"
#include "control/midi/midi_types.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

class MidiEchoMemory;
class MidiInputQueue;
class UiDoorbell;

// Device names match exactly, case and all.
inline bool isNameListed(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

struct MidiPortNames {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    friend bool operator==(const MidiPortNames&, const MidiPortNames&) = default;
};

// What a refresh opened.
struct MidiOpenPorts {
    MidiPortNames names;                                  // every port found
    std::vector<std::shared_ptr<MidiInputQueue>> inputs;  // one per open input
    std::vector<std::string> outputs;                     // the open outputs' names
};

class MidiDeviceWorker {
public:
    struct Callbacks {
        std::function<void(MidiOpenPorts)> reopened; // after a refresh closed and opened ports
        std::function<void(MidiPortNames)> listed;   // after list()
    };

    // `bell` is rung by the open inputs' queues; `echoes` notes every light sent and outlives the
    // worker.
    MidiDeviceWorker(std::unique_ptr<IMidiDevices> devices, UiDoorbell* bell, MidiEchoMemory& echoes,
                     Callbacks callbacks);
    ~MidiDeviceWorker();
    MidiDeviceWorker(const MidiDeviceWorker&) = delete;
    MidiDeviceWorker& operator=(const MidiDeviceWorker&) = delete;

    std::string_view systemName() const { return systemName_; }

    // Lists the ports; unless forced, stops there when the names are those of the last refresh.
    // Otherwise closes every port and opens every one whose name is in neither disabled list.
    void refresh(bool force, std::vector<std::string> disabledInputs, std::vector<std::string> disabledOutputs);
    // Lists the ports without opening any.
    void list();
    void closeAll();
    // A light to every open output, in the order they were opened; noted in the echo memory under
    // `echo`, the trigger its echo would decode as, when it goes.
    void send(std::array<uint8_t, 3> message, MidiTrigger echo);

private:
    struct OpenInput;
    void post(std::function<void()> job);
    void run();
    MidiPortNames listNames(std::vector<MidiPortInfo>* inputs, std::vector<MidiPortInfo>* outputs);
    void reopen(const std::vector<std::string>& disabledInputs, const std::vector<std::string>& disabledOutputs);
    void closePorts();

    // Worker thread only.
    std::unique_ptr<IMidiDevices> devices_;
    UiDoorbell* bell_;
    MidiEchoMemory& echoes_;
    Callbacks callbacks_;
    std::string systemName_;
    std::vector<OpenInput> inputs_;
    std::vector<std::pair<std::string, std::unique_ptr<IMidiOutput>>> outputs_;
    MidiPortNames lastNames_;
    bool refreshedOnce_ = false;
    std::string lastError_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace korvo
