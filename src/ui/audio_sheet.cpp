// The Audio sheet: the sound card of the main output and of the headphones (cue) bus, and the cue
// volume.

#include "audio/audio_engine.h"
#include "ui/device_picker.h"
#include "ui/icon_glyphs.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"


namespace korvo::ui {

void MainWindow::Impl::drawAudioSheet()
{
    if (!beginSheet("##sheetAudio", 420, 420))
        return;
    displayTitle("AUDIO SETTINGS", 13);
    if (AudioEngine* engine = deps.audioEngine) {
        const std::vector<AudioDeviceInfo> devices = engine->outputDevices();
        const auto noteAs = [this](const char* prefix) {
            return [this, prefix](const std::string& name) {
                noteControl(name.empty() ? std::string(prefix) : std::string(prefix) + " " + name);
            };
        };
        devicePicker(devices, "Output device", "##mainDevice", engine->mainDevice(), false,
                     [engine](const std::string& id) { engine->setMainDevice(id); }, noteAs("main"));
        wrappedText(font(regular, 10), colour(palette::mutedText, 0.7f),
                    "Audio follows Program: whichever input is live drives the output. A hard cut away from "
                    "playing media fades out instead of stopping abruptly.",
                    ImGui::GetContentRegionAvail().x);
        ImGui::Separator();
        trackedText(font(bold, 11), colour(palette::mutedText, 0.6f), "HEADPHONES / CUE", 1);
        devicePicker(devices, "Listen on", "##cueDevice", engine->cueDevice(), true,
                     [engine](const std::string& id) { engine->setCueDevice(id); }, noteAs("cue"));

        const ImVec2 row = ImGui::GetCursorScreenPos();
        drawIcon(ImGui::GetWindowDrawList(), icon::headphones, 13, ImVec2(row.x + pts(7), row.y + pts(8)),
                 colour(palette::mutedText, 0.7f));
        ImGui::SetCursorScreenPos(ImVec2(row.x + pts(22), row.y));
        double volume = engine->cueVolume();
        if (slider("##cueVolume", volume, 0, 1, ImGui::GetContentRegionAvail().x - pts(44)))
            engine->setCueVolume(static_cast<float>(volume));
        ImGui::SameLine(0, pts(8));
        text(font(regular, 10), colour(palette::mutedText), logic::volumePercentText(volume));

        const float width = ImGui::GetContentRegionAvail().x;
        if (engine->cueSharesMainDevice())
            wrappedText(font(regular, 9), colour(palette::orange),
                        "Same device as the Main output \u2014 the cue bus stays silent so audio isn't doubled.", width);
        wrappedText(font(regular, 10), colour(palette::mutedText, 0.7f),
                    "An independent listen bus fed straight from Program, separate from the Main output above "
                    "\u2014 for cueing without affecting what's live.",
                    width);
    } else {
        text(font(regular, 11), colour(palette::mutedText, 0.6f), "Audio engine unavailable.");
    }
    const float doneTop = ImGui::GetWindowHeight() - pts(16) - pts(35);
    if (ImGui::GetCursorPosY() < doneTop)
        ImGui::SetCursorPosY(doneTop);
    doneButton();
    endSheet();
}

} // namespace korvo::ui
