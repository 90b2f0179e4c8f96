#include "control/midi/midi_device_worker.h"

#include "control/midi/midi_echo_memory.h"
#include "control/midi/midi_input_queue.h"
#include "core/log.h"
#include "platform/thread_name.h"

#include <algorithm>

namespace korvo {

struct MidiDeviceWorker::OpenInput {
    std::shared_ptr<MidiInputQueue> queue;
    std::unique_ptr<IMidiInput> port; // closed before the queue it writes to can go
};

MidiDeviceWorker::MidiDeviceWorker(std::unique_ptr<IMidiDevices> devices, UiDoorbell* bell, MidiEchoMemory& echoes,
                                   Callbacks callbacks)
    : devices_(std::move(devices)), bell_(bell), echoes_(echoes), callbacks_(std::move(callbacks)),
      systemName_(devices_->systemName()), thread_([this] { run(); })
{
}

MidiDeviceWorker::~MidiDeviceWorker()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void MidiDeviceWorker::post(std::function<void()> job)
{
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void MidiDeviceWorker::run()
{
    setCurrentThreadName("korvo-midi");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                break; // stopping, and everything asked for is done
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
    closePorts();
    devices_.reset();
}

void MidiDeviceWorker::refresh(bool force, std::vector<std::string> disabledInputs,
                               std::vector<std::string> disabledOutputs)
{
    post([this, force, disabledInputs = std::move(disabledInputs), disabledOutputs = std::move(disabledOutputs)] {
        if (!force && refreshedOnce_ && listNames(nullptr, nullptr) == lastNames_)
            return;
        reopen(disabledInputs, disabledOutputs);
    });
}

void MidiDeviceWorker::list()
{
    post([this] {
        MidiPortNames names = listNames(nullptr, nullptr);
        if (callbacks_.listed)
            callbacks_.listed(std::move(names));
    });
}

void MidiDeviceWorker::closeAll()
{
    post([this] {
        closePorts();
        refreshedOnce_ = false;
        lastNames_ = {};
    });
}

void MidiDeviceWorker::send(std::array<uint8_t, 3> message, MidiTrigger echo)
{
    post([this, message, echo] {
        // Noted before it goes, so that its echo can never be looked at first.
        echoes_.sent(echo, echoes_.clock()());
        for (auto& [name, output] : outputs_)
            output->send(message.data(), message.size());
    });
}

MidiPortNames MidiDeviceWorker::listNames(std::vector<MidiPortInfo>* inputs, std::vector<MidiPortInfo>* outputs)
{
    std::string error;
    std::vector<MidiPortInfo> foundInputs = devices_->inputs(error);
    std::vector<MidiPortInfo> foundOutputs = devices_->outputs(error);
    // Said once per reason, not every poll.
    if (error != lastError_ && !error.empty())
        log("MIDI", "{} MIDI is not available: {}", systemName_, error);
    lastError_ = error;
    MidiPortNames names;
    for (const MidiPortInfo& port : foundInputs)
        names.inputs.push_back(port.name);
    for (const MidiPortInfo& port : foundOutputs)
        names.outputs.push_back(port.name);
    if (inputs)
        *inputs = std::move(foundInputs);
    if (outputs)
        *outputs = std::move(foundOutputs);
    return names;
}

void MidiDeviceWorker::reopen(const std::vector<std::string>& disabledInputs,
                              const std::vector<std::string>& disabledOutputs)
{
    // Any change closes and reopens every device, including those that stayed.
    closePorts();
    std::vector<MidiPortInfo> inputs;
    std::vector<MidiPortInfo> outputs;
    lastNames_ = listNames(&inputs, &outputs);
    refreshedOnce_ = true;

    MidiOpenPorts opened;
    opened.names = lastNames_;
    for (const MidiPortInfo& info : inputs) {
        if (isNameListed(disabledInputs, info.name))
            continue;
        auto queue = std::make_shared<MidiInputQueue>(info.name, bell_, echoes_.clock());
        std::string error;
        std::unique_ptr<IMidiInput> port = devices_->openInput(info, &MidiInputQueue::receive, queue.get(), error);
        if (!port) {
            log("MIDI", "input \"{}\" could not be opened ({})", logSafe(info.name), error);
            continue;
        }
        log("MIDI", "input \"{}\" open", logSafe(info.name));
        opened.inputs.push_back(queue);
        inputs_.push_back(OpenInput{std::move(queue), std::move(port)});
    }
    for (const MidiPortInfo& info : outputs) {
        if (isNameListed(disabledOutputs, info.name))
            continue;
        std::string error;
        std::unique_ptr<IMidiOutput> port = devices_->openOutput(info, error);
        if (!port) {
            log("MIDI", "output \"{}\" could not be opened ({})", logSafe(info.name), error);
            continue;
        }
        log("MIDI", "output \"{}\" open", logSafe(info.name));
        opened.outputs.push_back(info.name);
        outputs_.emplace_back(info.name, std::move(port));
    }
    if (callbacks_.reopened)
        callbacks_.reopened(std::move(opened));
}

void MidiDeviceWorker::closePorts()
{
    // Each port's destructor returns once its deliveries have stopped; its queue may live on in
    // the UI thread's hands until that lets go.
    inputs_.clear();
    outputs_.clear();
}

} // namespace korvo
