// The Lower 3rds sheet: one-shot clips, each played into its own PIP slot. Changes made from a
// row wait until the whole list has been drawn, as in the Music sheet.

#include "core/paths.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "show/lower_thirds_manager.h"
#include "ui/icons.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <string>

namespace korvo::ui {

void MainWindow::Impl::drawLowerThirdsSheet()
{
    if (!beginSheet("##sheetLowerThirds", 460, 0))
        return;
    LowerThirdsManager* manager = deps.lowerThirds;
    if (!manager) {
        text(font(regular, 11), colour(palette::mutedText), "Lower thirds aren't available.");
        doneButton();
        endSheet();
        return;
    }
    displayTitle("LOWER 3RDS", 13);
    wrappedText(font(regular, 10), colour(palette::mutedText, 0.6f),
                "One-shot video clips, each played into its own PIP slot with the usual fade. Separate from the input "
                "strip and the Music playlist \u2014 a clip never becomes a numbered input, so adding one can't move the "
                "numbers your MIDI and OSC buttons use. Not saved with the show.",
                0);
    sectionLabel("CLIPS");
    // Every change a row makes waits until the list has been drawn, so the list holds still.
    const std::vector<LowerThirdsManager::Clip>& clips = manager->clips();
    if (clips.empty()) {
        wrappedText(font(regular, 11), colour(palette::mutedText, 0.6f), "No clips yet \u2014 add a video file below.", 0);
    } else {
        const MixerSnapshot& state = deps.mixer->state();
        if (beginScrollList("##lowerThirdsClips", 320)) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(clips.size()), pts(28 + 2));
            while (clipper.Step()) {
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    const LowerThirdsManager::Clip& clip = clips[static_cast<size_t>(i)];
                    LowerThirdRow row;
                    row.index = i;
                    row.id = clip.id;
                    row.name = clip.input ? clip.input->name : std::string();
                    row.pip = clip.pip;
                    row.onAir = logic::clipOnAir(state, clip.id, clip.pip);
                    drawLowerThirdRow(row);
                }
            }
            ImGui::PopStyleVar();
        }
        ImGui::EndChild();
    }
    runDeferredActions();

    const bool add = button("ADD CLIP\u2026", 140, false, !deps.inputFactory, 28);
    noteControl("add clip");
    tooltip("Adds video files to the end of the playlist, each on PIP 1 to start with");
    if (add)
        addLowerThirdClips();
    doneButton();
    endSheet();
}

void MainWindow::Impl::drawLowerThirdRow(const LowerThirdRow& row)
{
    ImGui::PushID(row.index);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float height = pts(28);
    const float middle = origin.y + height / 2;
    if (row.onAir)
        list->AddRectFilled(origin, ImVec2(origin.x + w, origin.y + height), colour(palette::raised), pts(4));
    ImFont* nameFont = font(regular, 11);
    drawFittedText(list, nameFont, ImVec2(origin.x + pts(4), std::floor(middle - nameFont->FontSize / 2)),
                   origin.x + w - pts(150), row.onAir ? colour(palette::white) : colour(palette::mutedText), row.name, 0);

    const float step = pts(18 + 4);
    float x = origin.x + w - pts(4) - pts(18);
    const bool remove = rowButton("remove", row.index, nullptr, x, middle, false);
    tooltip("Remove this clip");
    x -= step;
    const bool stop = rowButton("stop", row.index, icon::pause, x, middle, false);
    tooltip("Fade it out now, before the clip's own end");
    x -= step;
    const bool play = rowButton("play", row.index, icon::play, x, middle, false);
    tooltip("Fade it into its PIP slot, from the start");

    int chosenPip = 0;
    ImGui::SetCursorScreenPos(ImVec2(x - pts(62), middle - pts(10)));
    ImGui::PushItemWidth(pts(58));
    const std::string preview = "PIP " + std::to_string(row.pip);
    const bool choosing = beginCombo("##pipSlot", preview.c_str());
    noteRowButton("pip", row.index);
    if (choosing) {
        for (int slot = 1; slot <= 5; ++slot) {
            if (ImGui::Selectable(("PIP " + std::to_string(slot)).c_str(), slot == row.pip))
                chosenPip = slot;
        }
        ImGui::EndCombo();
    }
    ImGui::PopItemWidth();
    tooltip("Which PIP slot this clip always plays into");
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(w, pts(28 + 2)));
    ImGui::PopID();

    LowerThirdsManager* manager = deps.lowerThirds;
    const Uuid id = row.id;
    const int number = row.index + 1;
    if (remove)
        deferredActions.emplace_back([manager, id] { manager->removeClip(id); });
    else if (play)
        deferredActions.emplace_back([manager, number] { manager->show(number); });
    else if (stop)
        deferredActions.emplace_back([manager, number] { manager->hide(number); });
    else if (chosenPip != 0)
        deferredActions.emplace_back([manager, id, chosenPip] { manager->setClipPip(id, chosenPip); });
}

void MainWindow::Impl::addLowerThirdClips()
{
    if (!deps.inputFactory)
        return;
    chooseFiles(IFileDialogs::Kind::video, [this](std::vector<std::filesystem::path> chosen) {
        if (!deps.lowerThirds || !deps.inputFactory)
            return;
        for (const std::filesystem::path& path : chosen) {
            std::shared_ptr<Input> input = deps.inputFactory->openMediaFile(path);
            if (input && deps.lowerThirds->addClip(input, 1))
                continue;
            pushAlert("Can't open that video", pathToUtf8(path));
        }
    });
}

} // namespace korvo::ui
