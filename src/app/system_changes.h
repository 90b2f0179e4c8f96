#pragma once
// The kernel's notes that the power source changed or a device came or went, as a descriptor the
// main loop polls beside its others. udev's own channel is used where its daemon runs, the
// kernel's otherwise. UI thread only.

#include <string>
#include <string_view>

struct udev;
struct udev_monitor;

namespace korvo {

enum class SystemChange { none, power, devices };

// What a device event of that subsystem means to Korvo: a power supply is a power change; sound
// cards (MIDI ports among them), USB devices and video capture devices are device changes.
SystemChange systemChangeOf(std::string_view subsystem);

class SystemChanges {
public:
    SystemChanges();
    ~SystemChanges();
    SystemChanges(const SystemChanges&) = delete;
    SystemChanges& operator=(const SystemChanges&) = delete;

    // -1 when no monitor could be opened (error() says why): then nothing is ever reported.
    int fd() const;
    const std::string& error() const { return error_; }

    struct Taken {
        bool power = false;
        bool devices = false;
    };
    // Reads every event waiting, without blocking.
    Taken take();

private:
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
    std::string error_;
};

} // namespace korvo
