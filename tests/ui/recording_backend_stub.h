#pragma once
// A recording backend that only remembers what the window set, with a recording that starts
// when asked unless told to refuse. UI thread.

#include "ui/recording_backend.h"

#include <algorithm>
#include <set>
#include <vector>

namespace korvo::test {

class RecordingBackendStub final : public ui::IRecordingBackend {
public:
    bool isRecording() override { return recording; }
    double elapsedSeconds() override { return recording ? elapsed : 0; }
    bool start(const std::filesystem::path& folder) override
    {
        folderPath = folder;
        starts.push_back(folder);
        recording = !refuse;
        return recording;
    }
    void stop() override { recording = false; }
    int format() override { return formatValue; }
    void setFormat(int value) override { formatValue = value; }
    bool isFormatAvailable(int value) override { return value != unavailableFormat; }
    int bitrateTier() override { return tier; }
    void setBitrateTier(int value) override { tier = value; }
    int64_t bitrateForTier(int value) override { return 10'000'000 * (value + 1); }
    bool recordProgramEnabled() override { return program; }
    void setRecordProgramEnabled(bool enabled) override { program = enabled; }
    bool splitEnabled() override { return split; }
    void setSplitEnabled(bool enabled) override { split = enabled; }
    int splitMinutes() override { return minutes; }
    void setSplitMinutes(int value) override { minutes = std::clamp(value, 5, 180); }
    std::optional<std::filesystem::path> recordingFolder() override { return folderPath; }
    void setRecordingFolder(const std::filesystem::path& folder) override { folderPath = folder; }
    bool isIsoArmed(const Uuid& input) override { return armed.count(input) > 0; }
    void toggleIsoArmed(const Uuid& input) override
    {
        if (!armed.erase(input) && capable.count(input))
            armed.insert(input);
    }
    bool isIsoCapable(const Uuid& input) override { return capable.count(input) > 0; }

    bool recording = false;
    bool refuse = false;
    double elapsed = 0;
    int formatValue = 5;
    int unavailableFormat = -1;
    int tier = 1;
    bool program = true;
    bool split = false;
    int minutes = 30;
    std::optional<std::filesystem::path> folderPath;
    std::vector<std::filesystem::path> starts;
    std::set<Uuid> armed;
    std::set<Uuid> capable;
};

} // namespace korvo::test
