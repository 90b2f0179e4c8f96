#pragma once
// How the window drives recording: an interface of the window's own, which the application
// implements over its recorder, so that the window never reaches the recorder itself. Formats
// are the recorder's format numbers (0 to 4 the five ProRes qualities, 5 H.264, 6 H.265), tiers
// its quality numbers (0 low, 1 standard, 2 high); inputs are named by their Uuid.
// UI thread only.

#include "core/uuid.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace korvo::ui {

class IRecordingBackend {
public:
    virtual ~IRecordingBackend() = default;
    virtual bool isRecording() = 0;
    // Seconds the running recording holds, never negative; 0 when none runs.
    virtual double elapsedSeconds() = 0;
    // Makes the folder the recording folder, then starts recording into it; false when it
    // doesn't start (the recorder says why).
    virtual bool start(const std::filesystem::path& folder) = 0;
    virtual void stop() = 0;
    virtual int format() = 0;
    virtual void setFormat(int format) = 0;
    // Its encoder or library is present on this computer.
    virtual bool isFormatAvailable(int format) = 0;
    virtual int bitrateTier() = 0;
    virtual void setBitrateTier(int tier) = 0;
    // Video bit/s the tier gives at the current Program canvas.
    virtual int64_t bitrateForTier(int tier) = 0;
    virtual bool recordProgramEnabled() = 0;
    virtual void setRecordProgramEnabled(bool enabled) = 0;
    virtual bool splitEnabled() = 0;
    virtual void setSplitEnabled(bool enabled) = 0;
    virtual int splitMinutes() = 0;
    // The recorder keeps it within 5..180.
    virtual void setSplitMinutes(int minutes) = 0;
    // Empty when no folder was ever chosen.
    virtual std::optional<std::filesystem::path> recordingFolder() = 0;
    virtual void setRecordingFolder(const std::filesystem::path& folder) = 0;
    virtual bool isIsoArmed(const Uuid& input) = 0;
    // Arms a disarmed input, disarms an armed one; an input that is not ISO-capable stays off.
    virtual void toggleIsoArmed(const Uuid& input) = 0;
    // A live source (NDI, OMT, capture or audio device) in the mixer.
    virtual bool isIsoCapable(const Uuid& input) = 0;
};

// What the record button and the recording sheet call a format and a tier; empty text for a
// number in no row.
std::string_view recordingFormatName(int format);
std::string_view recordingQualityName(int tier);

} // namespace korvo::ui
