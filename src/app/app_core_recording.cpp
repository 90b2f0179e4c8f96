// AppCore's recording: the recorder over the recording feed, the window's backend, the record
// state the control surfaces see, and the record toggle they share.

#include "app/app_core.h"

#include "app/function_recording_state.h"
#include "app/ui_adapters.h"
#include "control/midi/midi_controller.h"
#include "core/log.h"
#include "core/paths.h"
#include "recording/recording_manager.h"
#include "render/outputs/output_feeds.h"

namespace korvo {

void AppCore::startRecording()
{
    RecordingManager::Deps deps;
    deps.videoFeed = recordingFeed_.get();
    deps.audioEngine = audioEngine_.get();
    deps.mixer = mixer_.get();
    deps.preferences = preferences_.get();
    deps.framesPerPartOverride = options_.recordingFramesPerPart;
    recording_ = std::make_unique<RecordingManager>(std::move(deps));
    uiAdapters_ = std::make_unique<UiAdapters>(*recording_, *outputs_);
    recordingControl_ = std::make_unique<FunctionRecordingState>([this] { return recording_->isRecording(); },
                                                                 [this] { toggleRecording(); });
    recording_->changed.subscribe([this] {
        recordingControl_->recordingChanged.emit();
        if (midi_)
            midi_->setRecording(recording_->isRecording());
    });
    // Refusals and a recording that stops on its own would otherwise reach only the log.
    recording_->errorOccurred.subscribe([this](const std::string& text) {
        if (alertHandler_)
            alertHandler_(text);
    });
}

void AppCore::shutDownRecording()
{
    if (!recording_)
        return;
    uiAdapters_.reset();
    recordingControl_.reset();
    recording_.reset();
}

IRecordingState* AppCore::recordingControl() const
{
    return recordingControl_.get();
}

void AppCore::setAlertHandler(std::function<void(const std::string&)> show)
{
    alertHandler_ = std::move(show);
}

void AppCore::setFolderPicker(FolderPicker picker)
{
    folderPicker_ = std::move(picker);
}

void AppCore::attachWindow(ui::MainWindow* window)
{
    if (!window) {
        setAlertHandler({});
        setFolderPicker({});
        return;
    }
    setAlertHandler([window](const std::string& text) { window->showAlert("Korvo", text); });
    setFolderPicker(
        [window](const auto& folder, auto answer) { return window->askRecordingFolder(folder, std::move(answer)); });
}

void AppCore::toggleRecording()
{
    if (!recording_)
        return;
    if (recording_->isRecording()) {
        recording_->stop();
        return;
    }
    if (!recording_->askForFolder()) {
        recording_->start(recording_->effectiveFolder());
        return;
    }
    if (!folderPicker_) {
        log("recording", "no folder dialog to ask where to record; the recording was not started");
        return;
    }
    // While the operator is choosing a folder, another press waits for that answer.
    const auto answer = [this, alive = std::weak_ptr<bool>(alive_)](std::optional<std::filesystem::path> choice) {
        if (!alive.lock() || !choice || !recording_ || recording_->isRecording())
            return;
        recording_->setFolderPath(*choice);
        recording_->start(*choice);
    };
    const bool asked = folderPicker_(recording_->effectiveFolder(), answer);
    if (!asked)
        log("recording", "a file dialog is already open; the recording was not started");
}

} // namespace korvo
