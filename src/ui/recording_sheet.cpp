// The Recording sheet: the next recording's format, bitrate tier, Program file, splitting and
// folder, read from the recording backend every frame and written back only on a change.

#include "core/paths.h"
#include "ui/main_window_impl.h"
#include "ui/recording_backend.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <cstdio>
#include <string>

namespace korvo::ui {
namespace {

std::string megabits(int64_t bitsPerSecond)
{
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f Mbps", static_cast<double>(bitsPerSecond) / 1'000'000.0);
    return shown;
}

} // namespace

void MainWindow::Impl::drawRecordingSheet()
{
    if (!beginSheet("##sheetRecording", 440, 0))
        return;
    displayTitle("RECORDING", 13);
    IRecordingBackend* recorder = deps.recording;
    if (!recorder) {
        wrappedText(font(regular, 11), colour(palette::mutedText), "Recording isn't available on this machine.", 0);
    } else {
        const bool recording = recorder->isRecording();
        if (recording)
            wrappedText(font(regular, 10), colour(palette::recordRed, 0.9f),
                        "A recording is running \u2014 these settings apply to the next one, so they are locked until it "
                        "stops. The folder can still be changed.",
                        0);

        sectionLabel("FORMAT");
        const int format = recorder->format();
        ImGui::BeginDisabled(recording);
        if (beginCombo("##recFormat", std::string(recordingFormatName(format)).c_str())) {
            for (int i = 0; i <= 6; ++i) {
                ImGui::BeginDisabled(!recorder->isFormatAvailable(i));
                if (ImGui::Selectable(std::string(recordingFormatName(i)).c_str(), i == format))
                    recorder->setFormat(i);
                ImGui::EndDisabled();
            }
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();
        tooltip("The format the next recording uses \u2014 five ProRes qualities (.mov) or H.264/H.265 (.mp4) for a "
                "smaller delivery render");

        bool program = recorder->recordProgramEnabled();
        if (toggleSwitch("Record Program", program, 11, recording))
            recorder->setRecordProgramEnabled(program);
        tooltip("Independent of each input's own ISO toggle \u2014 off records ISO files only, with no separate Program "
                "file");

        sectionLabel("BITRATE (H.264/H.265 ONLY)");
        const int tier = recorder->bitrateTier();
        ImGui::BeginDisabled(recording);
        if (beginCombo("##recBitrate", std::string(recordingQualityName(tier)).c_str())) {
            for (int i = 0; i <= 2; ++i) {
                const std::string label =
                    std::string(recordingQualityName(i)) + " \u2014 " + megabits(recorder->bitrateForTier(i));
                if (ImGui::Selectable(label.c_str(), i == tier))
                    recorder->setBitrateTier(i);
            }
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();
        tooltip("One bitrate for the whole recording, worked out from Program's canvas \u2014 Program and every ISO file "
                "get the same one, whatever each input's own resolution is");
        wrappedText(font(regular, 10), colour(palette::mutedText, 0.5f),
                    "Ignored for ProRes formats, which don't use a bitrate hint. " + megabits(recorder->bitrateForTier(tier)) +
                        " at this canvas and frame rate, for Program and every ISO file alike.",
                    0);
        ImGui::Separator();

        bool split = recorder->splitEnabled();
        if (toggleSwitch("Split into a new file every", split, 11, recording))
            recorder->setSplitEnabled(split);
        ImGui::SameLine(0, pts(8));
        int minutes = recorder->splitMinutes();
        if (minutesStepper("##splitMinutes", minutes, recording || !split))
            recorder->setSplitMinutes(minutes);
        wrappedText(font(regular, 10), colour(palette::mutedText, split ? 0.5f : 0.3f),
                    "Program and every ISO file roll over to their next part together, at the same frame, so parts still "
                    "line up across files. Every file of a split recording is named \"\u2026 part1\", \"\u2026 part2\" and "
                    "so on, part 1 included.",
                    0);
        ImGui::Separator();

        sectionLabel("FOLDER");
        const std::optional<std::filesystem::path> folder = recorder->recordingFolder();
        if (folder)
            wrappedText(font(regular, 11), colour(palette::mutedText, 0.75f), pathToUtf8(*folder), 0);
        else
            wrappedText(font(regular, 11), colour(palette::mutedText, 0.5f),
                        "Not chosen yet \u2014 asked the first time you press Record", 0);
        // Never disabled: the folder only matters to the next recording.
        const bool choose = button("CHOOSE RECORDING FOLDER\u2026", 240, false, false, 35);
        noteControl("choose folder");
        if (choose) {
            const auto store = [this](std::optional<std::filesystem::path> chosen) {
                if (chosen && deps.recording)
                    deps.recording->setRecordingFolder(*chosen);
            };
            chooseRecordingFolder(folder.value_or(std::filesystem::path()), store);
        }
        tooltip("Where the next recording's files go \u2014 safe to change while recording, it only affects the next one");
    }
    doneButton();
    endSheet();
}

} // namespace korvo::ui
