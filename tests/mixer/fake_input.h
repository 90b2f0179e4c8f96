#pragma once
// Small stand-ins for the inputs the mixer switches: a transport that only records what it is
// told, and an input with the real AudioChannel of its audio class. Header only, so that the
// benchmarks can build shows from them too.

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::test {

class FakeTransport final : public IMediaTransport {
public:
    explicit FakeTransport(std::vector<std::string>* events = nullptr, std::string owner = {})
        : events_(events), owner_(std::move(owner))
    {
    }

    void play() override
    {
        playing = true;
        ++plays;
    }
    void pause() override
    {
        playing = false;
        ++pauses;
        note("pause");
    }
    void preroll() override
    {
        playing = true;
        ++prerolls;
    }
    void fadeOutAndMute(double) override {}
    void seek(double seconds) override { seeks.push_back(seconds); }
    bool isPlaying() override { return playing; }
    double position() override { return seeks.empty() ? 0.0 : seeks.back(); }
    double duration() override { return 60.0; }
    std::optional<double> inPoint() override { return in; }
    std::optional<double> outPoint() override { return out; }
    void setInPoint(std::optional<double> seconds) override { in = seconds; }
    void setOutPoint(std::optional<double> seconds) override { out = seconds; }
    void markInHere() override { in = position(); }
    void markOutHere() override { out = position(); }
    bool isLooping() override { return looping; }
    void setLooping(bool on) override { looping = on; }
    bool isPrerolled() override { return prerolled; }

    bool playing = false;
    bool looping = false;
    int plays = 0;
    int pauses = 0;
    int prerolls = 0;
    bool prerolled = true; // what isPrerolled answers
    std::vector<double> seeks;
    std::optional<double> in;
    std::optional<double> out;

private:
    void note(const char* what)
    {
        if (events_)
            events_->push_back(owner_ + " " + what);
    }

    std::vector<std::string>* events_;
    std::string owner_;
};

// Which audio channel an input carries, if any.
enum class Sound { none, live, followsProgram };

class FakeInput final : public Input {
public:
    FakeInput(std::string displayName, InputKind inputKind, Sound sound, bool media,
              std::vector<std::string>* events = nullptr)
        : Input(displayName), kind_(inputKind), events_(events)
    {
        if (sound != Sound::none)
            channel = std::make_unique<AudioChannel>(displayName, sound == Sound::followsProgram, false);
        if (media)
            transport = std::make_unique<FakeTransport>(events, displayName);
    }

    InputKind kind() const override { return kind_; }
    void start() override
    {
        ++starts;
        note("start");
    }
    void stop() override
    {
        ++stops;
        note("stop");
    }
    AudioChannel* audioChannel() override { return channel.get(); }
    IMediaTransport* mediaTransport() override { return transport.get(); }
    void setTally(bool program, bool preview) override { tally = {program, preview}; }
    SourceDescriptor descriptor() const override
    {
        SourceDescriptor d;
        d.kind = kind_;
        d.name = name;
        if (kind_ == InputKind::ndi)
            d.ndiSourceName = sourceId;
        else if (kind_ == InputKind::omt)
            d.omtAddress = sourceId;
        else
            d.deviceUniqueID = sourceId;
        return d;
    }

    std::unique_ptr<AudioChannel> channel;
    std::unique_ptr<FakeTransport> transport;
    std::string sourceId; // what the descriptor names the source by (NDI name, OMT address, device)
    std::pair<bool, bool> tally{false, false}; // the last tally given: Program, Preview
    int starts = 0;
    int stops = 0;

private:
    void note(const char* what)
    {
        if (events_)
            events_->push_back(name + " " + what);
    }

    InputKind kind_;
    std::vector<std::string>* events_;
};

// One input of each audio class, as the real kinds carry them.
inline std::shared_ptr<FakeInput> makeCamera(std::string name, std::vector<std::string>* events = nullptr)
{
    return std::make_shared<FakeInput>(std::move(name), InputKind::captureDevice, Sound::followsProgram, false, events);
}

inline std::shared_ptr<FakeInput> makeMicrophone(std::string name, std::vector<std::string>* events = nullptr)
{
    return std::make_shared<FakeInput>(std::move(name), InputKind::audioDevice, Sound::live, false, events);
}

inline std::shared_ptr<FakeInput> makeFakeClip(std::string name, std::vector<std::string>* events = nullptr)
{
    return std::make_shared<FakeInput>(std::move(name), InputKind::mediaFile, Sound::live, true, events);
}

inline std::shared_ptr<FakeInput> makeSilentStill(std::string name, std::vector<std::string>* events = nullptr)
{
    return std::make_shared<FakeInput>(std::move(name), InputKind::stillImage, Sound::none, false, events);
}

} // namespace korvo::test
