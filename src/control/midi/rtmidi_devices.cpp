// The MIDI device layer on RtMidi. Every RtMidi object is one client of the system's MIDI (an
// ALSA sequencer client, or a JACK client), named after Korvo. RtMidi reports errors through a
// callback that we set on every object; its constructor can only throw.

#include "control/midi/midi_devices.h"
#include "platform/sanitizer_unseen.h"

#include <fcntl.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

namespace korvo {
namespace {

// RtMidi calls it on the calling thread, and on ALSA's input thread for a bad event.
struct ErrorText {
    std::mutex lock;
    std::string text;

    static void callback(RtMidiError::Type type, const std::string& message, void* context)
    {
        if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING)
            return;
        auto* self = static_cast<ErrorText*>(context);
        std::lock_guard guard(self->lock);
        self->text = message;
    }
    std::string take()
    {
        std::lock_guard guard(lock);
        return std::move(text);
    }
};

RtMidi::Api apiOf(MidiSystem system)
{
    return system == MidiSystem::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

template <typename Port>
std::unique_ptr<Port> makePort(MidiSystem system, ErrorText& errors, std::string& error)
{
    try {
        auto port = std::make_unique<Port>(apiOf(system), std::string(midiClientName));
        port->setErrorCallback(&ErrorText::callback, &errors);
        return port;
    } catch (const RtMidiError& failure) {
        error = failure.getMessage();
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return nullptr;
}

// The system's names in its order, Korvo's own included, so that positions are RtMidi's numbers.
template <typename Port>
std::vector<std::string> systemNames(Port& port, ErrorText& errors, std::string& error)
{
    std::vector<std::string> names;
    try {
        const unsigned count = port.getPortCount();
        for (unsigned i = 0; i < count; ++i)
            names.push_back(port.getPortName(i));
    } catch (const RtMidiError& failure) {
        error = failure.getMessage();
    }
    if (std::string text = errors.take(); !text.empty() && error.empty())
        error = std::move(text);
    return names;
}

// RtMidi's number of the port now, asked of the object that will open it.
template <typename Port>
std::optional<unsigned> findPort(Port& port, ErrorText& errors, const MidiPortInfo& wanted, std::string& error)
{
    const std::vector<std::string> names = systemNames(port, errors, error);
    unsigned seen = 0;
    for (unsigned i = 0; i < names.size(); ++i) {
        if (isKorvoMidiPort(names[i]) || midiDeviceName(names[i]) != wanted.name)
            continue;
        if (seen++ == wanted.sameName)
            return i;
    }
    if (error.empty())
        error = "the port is gone";
    return std::nullopt;
}

// Finds the port again and opens it under Korvo's port name; false with the reason.
template <typename Port>
bool openFound(Port& port, ErrorText& errors, const MidiPortInfo& wanted, const char* ourName, std::string& error)
{
    const std::optional<unsigned> index = findPort(port, errors, wanted, error);
    if (!index)
        return false;
    try {
        port.openPort(*index, ourName);
    } catch (const RtMidiError& failure) {
        error = failure.getMessage();
    }
    if (port.isPortOpen())
        return true;
    if (std::string text = errors.take(); !text.empty() && error.empty())
        error = std::move(text);
    if (error.empty())
        error = "the port did not open";
    return false;
}

class RtMidiInputPort final : public IMidiInput {
public:
    RtMidiInputPort(MidiBytesReceiver receiver, void* context) : receiver_(receiver), context_(context) {}
    // RtMidi stops its input thread (or leaves the JACK graph) before the port goes.
    ~RtMidiInputPort() override { port_.reset(); }

    bool open(MidiSystem system, const MidiPortInfo& wanted, std::string& error)
    {
        // Made only now: under JACK its client's process thread starts here, after the members
        // that deliver() reads were written.
        port_ = makePort<RtMidiIn>(system, errors_, error);
        if (!port_)
            return false;
        // System-exclusive, clock and active sensing never reach the receiver.
        port_->ignoreTypes(true, true, true);
        port_->setCallback(&RtMidiInputPort::deliver, this);
        return openFound(*port_, errors_, wanted, "Korvo In", error);
    }

private:
    static void deliver(double, std::vector<unsigned char>* message, void* self)
    {
        auto* port = static_cast<RtMidiInputPort*>(self);
        if (message && !message->empty())
            port->receiver_(port->context_, message->data(), message->size());
    }

    const MidiBytesReceiver receiver_;
    void* const context_;
    ErrorText errors_;
    std::unique_ptr<RtMidiIn> port_; // last: it goes first
};

class RtMidiOutputPort final : public IMidiOutput {
public:
    RtMidiOutputPort(std::unique_ptr<RtMidiOut> port, std::unique_ptr<ErrorText> errors)
        : errors_(std::move(errors)), port_(std::move(port))
    {
    }
    ~RtMidiOutputPort() override { port_.reset(); }

    bool open(const MidiPortInfo& wanted, std::string& error)
    {
        return openFound(*port_, *errors_, wanted, "Korvo Out", error);
    }

    void send(const uint8_t* bytes, size_t size) override
    {
        try {
            const UnseenBySanitizer queueCopies; // JACK's ring buffer, read on its real-time thread
            port_->sendMessage(bytes, size);
        } catch (const RtMidiError&) {
            // A light that does not go out is not worth more than the error callback's text.
        }
        (void)errors_->take();
    }

private:
    std::unique_ptr<ErrorText> errors_;
    std::unique_ptr<RtMidiOut> port_;
};

class RtMidiDevices final : public IMidiDevices {
public:
    RtMidiDevices(MidiSystem system, std::filesystem::path alsaSequencer)
        : system_(system), alsaSequencer_(std::move(alsaSequencer))
    {
    }

    std::string_view systemName() const override { return system_ == MidiSystem::jack ? "JACK" : "ALSA"; }

    std::vector<MidiPortInfo> inputs(std::string& error) override
    {
        if (!listerIn_) {
            if (!reachable(error))
                return {};
            listerIn_ = makePort<RtMidiIn>(system_, listerErrors_, error);
        }
        return listerIn_ ? midiPortsFromSystemNames(systemNames(*listerIn_, listerErrors_, error))
                         : std::vector<MidiPortInfo>{};
    }

    std::vector<MidiPortInfo> outputs(std::string& error) override
    {
        if (!listerOut_) {
            if (!reachable(error))
                return {};
            listerOut_ = makePort<RtMidiOut>(system_, listerErrors_, error);
        }
        return listerOut_ ? midiPortsFromSystemNames(systemNames(*listerOut_, listerErrors_, error))
                          : std::vector<MidiPortInfo>{};
    }

    std::unique_ptr<IMidiInput> openInput(const MidiPortInfo& wanted, MidiBytesReceiver receiver, void* context,
                                          std::string& error) override
    {
        auto input = std::make_unique<RtMidiInputPort>(receiver, context);
        if (!input->open(system_, wanted, error))
            return nullptr;
        return input;
    }

    std::unique_ptr<IMidiOutput> openOutput(const MidiPortInfo& wanted, std::string& error) override
    {
        auto errors = std::make_unique<ErrorText>();
        auto port = makePort<RtMidiOut>(system_, *errors, error);
        if (!port)
            return nullptr;
        auto output = std::make_unique<RtMidiOutputPort>(std::move(port), std::move(errors));
        if (!output->open(wanted, error))
            return nullptr;
        return output;
    }

private:
    // alsa-lib and RtMidi write to standard error each time they fail to open the sequencer, which
    // is missing in many virtual machines and containers: it is not asked for while its device
    // cannot be opened. It is opened, not looked at: a container's device rules leave a node that
    // exists but refuses to open, whatever its permissions say. Tried at every listing until RtMidi
    // holds a client of its own, so that the poll finds it once it opens; not after, as each open
    // announces a client coming and going to every MIDI program.
    bool reachable(std::string& error) const
    {
        if (system_ != MidiSystem::alsa)
            return true;
        if (const int fd = ::open(alsaSequencer_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
            ::close(fd);
            return true;
        }
        const std::error_code why(errno, std::generic_category());
        if (error.empty())
            error = alsaSequencer_.string() + ": " + why.message();
        return false;
    }

    MidiSystem system_;
    std::filesystem::path alsaSequencer_;
    ErrorText listerErrors_;
    std::unique_ptr<RtMidiIn> listerIn_;
    std::unique_ptr<RtMidiOut> listerOut_;
};

} // namespace

std::unique_ptr<IMidiDevices> makeRtMidiDevices(MidiSystem system, std::filesystem::path alsaSequencer)
{
    return std::make_unique<RtMidiDevices>(system, std::move(alsaSequencer));
}

} // namespace korvo
