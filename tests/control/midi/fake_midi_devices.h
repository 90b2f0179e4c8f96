#pragma once
// A device layer the test scripts: which ports exist, which refuse to open, and what the
// controller sent; the test plays an input's device thread by calling deliver(), or has every
// output echo what it is sent. The controller's worker calls it, the test reads it: every member
// is under one lock.

#include "control/midi/midi_devices.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvo::test {

struct FakeMidiSystem {
    std::mutex lock;
    std::vector<std::string> inputs;   // system names, in order
    std::vector<std::string> outputs;
    std::vector<std::string> refused;  // names that fail to open
    std::map<std::string, std::pair<MidiBytesReceiver, void*>> openInputs;
    std::vector<std::string> openOutputs;
    std::vector<std::array<uint8_t, 3>> sent; // one entry per message per open output
    int listings = 0;
    int opens = 0;
    bool echo = false; // every message sent to an output comes back at once from the input of its name

    // Plays the named input's device thread; false when it is not open.
    bool deliver(const std::string& input, std::vector<uint8_t> bytes)
    {
        std::pair<MidiBytesReceiver, void*> target;
        {
            std::lock_guard guard(lock);
            const auto it = openInputs.find(input);
            if (it == openInputs.end())
                return false;
            target = it->second;
        }
        target.first(target.second, bytes.data(), bytes.size());
        return true;
    }
    std::vector<std::array<uint8_t, 3>> sentMessages()
    {
        std::lock_guard guard(lock);
        return sent;
    }
    void clearSent()
    {
        std::lock_guard guard(lock);
        sent.clear();
    }
    int openCount()
    {
        std::lock_guard guard(lock);
        return opens;
    }
    int listingCount()
    {
        std::lock_guard guard(lock);
        return listings;
    }
    void setEcho(bool on)
    {
        std::lock_guard guard(lock);
        echo = on;
    }
    void setPorts(std::vector<std::string> in, std::vector<std::string> out)
    {
        std::lock_guard guard(lock);
        inputs = std::move(in);
        outputs = std::move(out);
    }
};

class FakeMidiDevices final : public IMidiDevices {
public:
    explicit FakeMidiDevices(std::shared_ptr<FakeMidiSystem> system) : system_(std::move(system)) {}

    std::string_view systemName() const override { return "test"; }

    std::vector<MidiPortInfo> inputs(std::string&) override { return list(true); }
    std::vector<MidiPortInfo> outputs(std::string&) override { return list(false); }

    std::unique_ptr<IMidiInput> openInput(const MidiPortInfo& port, MidiBytesReceiver receiver, void* context,
                                          std::string& error) override
    {
        std::lock_guard guard(system_->lock);
        const std::string name = port.name;
        if (refuses(name, error))
            return nullptr;
        system_->openInputs[name] = {receiver, context};
        ++system_->opens;
        return std::make_unique<Input>(system_, name);
    }

    std::unique_ptr<IMidiOutput> openOutput(const MidiPortInfo& port, std::string& error) override
    {
        std::lock_guard guard(system_->lock);
        const std::string name = port.name;
        if (refuses(name, error))
            return nullptr;
        system_->openOutputs.push_back(name);
        ++system_->opens;
        return std::make_unique<Output>(system_, name);
    }

private:
    struct Input final : IMidiInput {
        Input(std::shared_ptr<FakeMidiSystem> s, std::string n) : system(std::move(s)), name(std::move(n)) {}
        ~Input() override
        {
            std::lock_guard guard(system->lock);
            system->openInputs.erase(name);
        }
        std::shared_ptr<FakeMidiSystem> system;
        std::string name;
    };
    struct Output final : IMidiOutput {
        Output(std::shared_ptr<FakeMidiSystem> s, std::string n) : system(std::move(s)), name(std::move(n)) {}
        ~Output() override
        {
            std::lock_guard guard(system->lock);
            std::erase(system->openOutputs, name);
        }
        void send(const uint8_t* bytes, size_t size) override
        {
            bool echo = false;
            {
                std::lock_guard guard(system->lock);
                echo = system->echo;
            }
            // Echoed before it is counted as sent: a test that sees it sent finds the echo queued.
            if (echo)
                system->deliver(name, std::vector<uint8_t>(bytes, bytes + size));
            std::lock_guard guard(system->lock);
            if (size == 3)
                system->sent.push_back({bytes[0], bytes[1], bytes[2]});
        }
        std::shared_ptr<FakeMidiSystem> system;
        std::string name;
    };

    bool refuses(const std::string& name, std::string& error)
    {
        for (const std::string& refused : system_->refused) {
            if (refused == name) {
                error = "refused by the test";
                return true;
            }
        }
        return false;
    }

    std::vector<MidiPortInfo> list(bool inputs)
    {
        std::lock_guard guard(system_->lock);
        ++system_->listings;
        return midiPortsFromSystemNames(inputs ? system_->inputs : system_->outputs);
    }

    std::shared_ptr<FakeMidiSystem> system_;
};

} // namespace korvo::test
