#pragma once
// The interfaces of the window's own that AppCore implements over its engines. Recording: each
// operation is one call of the RecordingManager. Broadcast: the NDI senders' notices of the
// output manager. UI thread only.

#include "app/app_core.h"
#include "recording/recording_manager.h"
#include "render/outputs/output_manager.h"
#include "ui/broadcast_status_backend.h"
#include "ui/recording_backend.h"

namespace korvo {

struct AppCore::UiAdapters {
    class Recording final : public ui::IRecordingBackend {
    public:
        explicit Recording(RecordingManager& recorder) : recorder_(recorder) {}

        bool isRecording() override { return recorder_.isRecording(); }
        double elapsedSeconds() override { return recorder_.elapsedSeconds(); }
        bool start(const std::filesystem::path& folder) override
        {
            recorder_.setFolderPath(folder);
            return recorder_.start(folder);
        }
        void stop() override { recorder_.stop(); }
        int format() override { return static_cast<int>(recorder_.format()); }
        void setFormat(int format) override { recorder_.setFormat(static_cast<RecordingFormat>(format)); }
        bool isFormatAvailable(int format) override
        {
            return recorder_.isFormatAvailable(static_cast<RecordingFormat>(format));
        }
        int bitrateTier() override { return static_cast<int>(recorder_.bitrateTier()); }
        void setBitrateTier(int tier) override { recorder_.setBitrateTier(static_cast<RecordingQuality>(tier)); }
        int64_t bitrateForTier(int tier) override { return recorder_.bitrateForTier(static_cast<RecordingQuality>(tier)); }
        bool recordProgramEnabled() override { return recorder_.recordProgramEnabled(); }
        void setRecordProgramEnabled(bool enabled) override { recorder_.setRecordProgramEnabled(enabled); }
        bool splitEnabled() override { return recorder_.splitEnabled(); }
        void setSplitEnabled(bool enabled) override { recorder_.setSplitEnabled(enabled); }
        int splitMinutes() override { return recorder_.splitMinutes(); }
        void setSplitMinutes(int minutes) override { recorder_.setSplitMinutes(minutes); }
        std::optional<std::filesystem::path> recordingFolder() override { return recorder_.folderPath(); }
        void setRecordingFolder(const std::filesystem::path& folder) override { recorder_.setFolderPath(folder); }
        bool isIsoArmed(const Uuid& input) override { return recorder_.isIsoArmed(input); }
        void toggleIsoArmed(const Uuid& input) override { recorder_.setIsoArmed(input, !recorder_.isIsoArmed(input)); }
        bool isIsoCapable(const Uuid& input) override { return recorder_.isIsoCapable(input); }

    private:
        RecordingManager& recorder_;
    };

    class Broadcast final : public ui::IBroadcastStatusBackend {
    public:
        explicit Broadcast(OutputManager& outputs) : outputs_(outputs) {}

        std::optional<std::string> status() override
        {
            for (int output = 1; output <= 5; ++output) {
                if (std::string text = outputs_.senderStatus(output, SenderKind::ndi); !text.empty())
                    return text;
            }
            return std::nullopt;
        }

    private:
        OutputManager& outputs_;
    };

    UiAdapters(RecordingManager& recorder, OutputManager& outputs) : recording(recorder), broadcast(outputs) {}
    Recording recording;
    Broadcast broadcast;
};

} // namespace korvo
