// The floating "Picture in Picture" window: one card per slot with its switch, source, place,
// size, border, crop and keying. Each frame edits a fresh copy of every slot and hands a changed
// slot to the mixer whole, once, so Program shows the change at once.

#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "ui/logic/layout.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <cstdio>

namespace korvo::ui {

void MainWindow::Impl::drawPipWindow()
{
    if (!pipWindowOpen)
        return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowSize(ImVec2(pts(480), pts(700)), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(pts(420), pts(300)), ImVec2(FLT_MAX, FLT_MAX));
    if (pipWindowFocus) {
        ImGui::SetNextWindowFocus();
        ImGui::SetNextWindowCollapsed(false);
        pipWindowFocus = false;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pts(16), pts(16)));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::window);
    const bool visible = ImGui::Begin("Picture in Picture", &pipWindowOpen, ImGuiWindowFlags_NoCollapse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    if (visible) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(12)));
        displayTitle("PICTURE IN PICTURE", 13);
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, pts(6));
        ImGui::BeginChild("##pipSlots", ImVec2(0, ImGui::GetContentRegionAvail().y - pts(12) - pts(35)));
        ImGui::PopStyleVar();
        for (int slot = 1; slot <= 5; ++slot)
            drawPipSlot(slot);
        ImGui::EndChild();
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - pts(90));
        if (button("DONE", 90, true, false, 35))
            pipWindowOpen = false;
        ImGui::PopStyleVar();
    }
    ImGui::End();
}

void MainWindow::Impl::drawPipSlot(int slot)
{
    const MixerSnapshot& state = deps.mixer->state();
    PictureInPictureConfig pip = state.pictureInPictures[static_cast<size_t>(slot - 1)];
    bool changed = false;
    ImGui::PushID(slot);
    char cardId[16];
    std::snprintf(cardId, sizeof(cardId), "##pip%d", slot);
    if (beginCard(cardId, 10, 1.0f)) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(8)));
        const float rowTop = ImGui::GetCursorPosY();
        const float frame = ImGui::GetFrameHeight();
        ImGui::SetCursorPosY(rowTop + (frame - pts(15)) / 2);
        changed |= switchButton("##enabled", pip.isEnabled, false);
        ImFont* labelFont = font(bold, 12);
        ImGui::SameLine(0, pts(8));
        ImGui::SetCursorPosY(rowTop + (frame - labelFont->FontSize) / 2);
        char label[16];
        std::snprintf(label, sizeof(label), "PIP %d", slot);
        text(labelFont, colour(palette::mutedText), label);

        ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowContentRegionMax().x - pts(170), rowTop));
        ImGui::SetNextItemWidth(pts(170));
        if (drawSourceCombo("##source", pip.inputKey)) {
            changed = true;
            // A 16:9 picture at the current width on this canvas.
            if (pip.inputKey)
                pip.height = logic::pipSizeFromDrag(pip.width, state.canvasMode);
        }

        if (pip.isEnabled) {
            changed |= labeledSlider("X", pip.centerX, 0, 1, "%.2f", 42, 32);
            changed |= labeledSlider("Y", pip.centerY, 0, 1, "%.2f", 42, 32);
            changed |= labeledSlider("Width", pip.width, 0.05, 1, "%.2f", 42, 32);
            changed |= labeledSlider("Height", pip.height, 0.05, 1, "%.2f", 42, 32);
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.67f, 0.64f, 0.73f, 0.7f));
            changed |= toggleSwitch("Border", pip.showBorder, 10, false);
            ImGui::PopStyleColor();
            trackedText(font(bold, 9), colour(palette::mutedText, 0.5f), "CROP", 1);
            changed |= labeledSlider("Left", pip.cropLeft, 0, 0.49, "%.2f", 42, 32);
            changed |= labeledSlider("Right", pip.cropRight, 0, 0.49, "%.2f", 42, 32);
            changed |= labeledSlider("Top", pip.cropTop, 0, 0.49, "%.2f", 42, 32);
            changed |= labeledSlider("Bottom", pip.cropBottom, 0, 0.49, "%.2f", 42, 32);
            changed |= drawKeyingControls("##pipKey", &pip.keying);
        }
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    ImGui::PopID();
    if (changed)
        deps.mixer->editPip(slot, [&](PictureInPictureConfig& stored) { stored = pip; });
}

} // namespace korvo::ui
