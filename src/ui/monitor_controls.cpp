// The T-bar in the centre column, and the row under the panes: the PIP MIX camera buttons
// between the two downstream-key panes, and the countdown timer's panel at its right end.

#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "mixer/snapshot_views.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvo::ui {
void MainWindow::Impl::drawTBar(const ImRect& rect)
{
    const MixerSnapshot& state = deps.mixer->state();
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::InvisibleButton("##tbar", ImVec2(std::max(1.0f, rect.GetWidth()), std::max(1.0f, rect.GetHeight())));
    const float c = rect.Min.x + pts(6);
    const float b = rect.Max.x - pts(6);
    if (ImGui::IsItemActive() && b > c) {
        const double fraction = std::clamp((ImGui::GetIO().MousePos.x - c) / (b - c), 0.0f, 1.0f);
        if (const std::optional<double> send = tbar.drag(fraction))
            deps.mixer->setTBar(*send);
    } else {
        if (ImGui::IsItemDeactivated())
            tbar.dragging = false;
        tbar.follow(tBarActive(state), state.tBarPosition.value_or(0.0));
    }
    const bool lit = ImGui::IsItemHovered() || ImGui::IsItemActive();
    tooltip("T-bar: drag to crossfade Preview into Program by hand (like a hardware T-bar or a MIDI fader)");

    ImDrawList* list = ImGui::GetWindowDrawList();
    const float middle = rect.GetCenter().y;
    const ImRect track(rect.Min.x, middle - pts(3), rect.Max.x, middle + pts(3));
    list->AddRectFilled(track.Min, track.Max, colour(palette::well), pts(3));
    strokeRect(list, track, colour(palette::outline), pts(3), pixel());
    const float u = static_cast<float>(tbar.position) * (b - c) + c;
    if (tBarActive(state)) {
        const float from = tbar.flipped ? b : c;
        list->AddRectFilled(ImVec2(std::min(from, u), track.Min.y), ImVec2(std::max(from, u), track.Max.y),
                            colour(palette::onAirRed, 0.85f), pts(3));
    }
    const ImRect handle(u - pts(6), rect.Min.y + pts(2), u + pts(6), rect.Max.y - pts(2));
    list->AddRectFilled(handle.Min, handle.Max, colour(lit ? palette::white : palette::mutedText), pts(3));
    list->AddLine(ImVec2(u, handle.Min.y + pts(4)), ImVec2(u, handle.Max.y - pts(4)), colour(palette::well), pixel());
}

void MainWindow::Impl::drawPipMixRow(const ImRect& rect)
{
    if (rect.GetHeight() < pts(20))
        return;
    const float column = pts(64), gap = pts(12), timerWidth = pts(140);
    const bool timer = deps.timer != nullptr;
    const float paneWidth =
        std::max(0.0f, (rect.GetWidth() - column - (timer ? 2 * timerWidth + 4 * gap : 2 * gap)) / 2);
    // The timer panel at the right end is balanced by as much empty room at the left.
    const float left = rect.Min.x + (timer ? timerWidth + gap : 0);
    const float columnLeft = left + paneWidth + gap;
    const float dsk2Left = columnLeft + column + gap;
    drawDskPane(ImRect(left, rect.Min.y, left + paneWidth, rect.Max.y), 1);
    drawDskPane(ImRect(dsk2Left, rect.Min.y, dsk2Left + paneWidth, rect.Max.y), 2);
    if (timer) {
        const float timerLeft = dsk2Left + paneWidth + gap;
        drawTimerPanel(ImRect(timerLeft, rect.Min.y, timerLeft + timerWidth, rect.Max.y));
    }

    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* titleFont = font(bold, 10);
    const float titleWidth = trackedTextWidth(titleFont, "PIP MIX", 1);
    drawTrackedText(list, titleFont, ImVec2(columnLeft + (column - titleWidth) / 2, rect.Min.y),
                    colour(palette::mutedText, 0.6f), "PIP MIX", 1);

    const MixerSnapshot& state = deps.mixer->state();
    ImFont* labelFont = font(semibold, 10);
    const float start = rect.Min.y + titleFont->FontSize + pts(4);
    const float available = rect.Max.y - start;
    const float height = logic::pipMixButtonHeight(available, labelFont->FontSize, uiScale());
    const float stack = 8 * height + 7 * pts(4);
    float top = start + std::max(0.0f, (available - stack) / 2);
    for (int i = 1; i <= 8 && top <= rect.Max.y; ++i) {
        const std::shared_ptr<Input> input = deps.mixer->inputAt(i);
        const int firstVertex = list->VtxBuffer.Size;
        ImGui::PushID(i);
        ImGui::SetCursorScreenPos(ImVec2(columnLeft, top));
        ImGui::BeginDisabled(!input);
        const bool clicked = ImGui::InvisibleButton("##pipmix", ImVec2(column, height));
        ImGui::EndDisabled();
        const bool hovered = input && ImGui::IsItemHovered();
        ImGui::PopID();
        const ImRect button(columnLeft, top, columnLeft + column, top + height);
        const bool armed = state.pipMixCamera == i;
        const ImVec4& fill = armed ? palette::onAirRed : hovered ? palette::buttonHovered : palette::well;
        list->AddRectFilled(button.Min, button.Max, colour(fill), pts(4));
        strokeRect(list, button, colour(palette::outline), pts(4), pixel());
        char number[8];
        std::snprintf(number, sizeof number, "%d", i);
        drawFittedText(list, labelFont, ImVec2(button.Min.x + pts(4), std::floor(button.GetCenter().y - labelFont->FontSize / 2)),
                       button.Max.x - pts(4), armed ? colour(palette::white) : colour(palette::mutedText),
                       input ? std::string_view(input->name) : std::string_view(number), 0.5f);
        if (!input)
            fadeVertices(list, firstVertex, 0.35f);
        if (clicked && input)
            deps.mixer->selectPipMixCamera(i);
        top = button.Max.y + pts(4);
    }
}

void MainWindow::Impl::drawDskPane(const ImRect& rect, int dsk)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* titleFont = font(bold, 10);
    drawTrackedText(list, titleFont, rect.Min, colour(palette::mutedText, 0.6f), dsk == 1 ? "DSK 1" : "DSK 2", 1);
    const ImRect picture =
        fitAspect(ImRect(rect.Min.x, rect.Min.y + titleFont->FontSize + pts(4), rect.Max.x, rect.Max.y), 16.0f / 9.0f);
    if (picture.GetWidth() < 4)
        return;
    list->AddRectFilled(picture.Min, picture.Max, colour(palette::card), pts(4));
    const MixerSnapshot& state = deps.mixer->state();
    drawCentredText(list, font(regular, 10), picture, colour(palette::mutedText, 0.5f),
                    sourceName(state, state.dskInput(dsk)));
    list->PushClipRect(picture.Min, picture.Max, true);
    drawImage(list, paneTexture(dsk == 1 ? PaneKind::dsk1 : PaneKind::dsk2, picture), picture, 1);
    if (timerShownOnDsk(dsk))
        drawTimerDragHandle(picture);
    list->PopClipRect();
    strokeRect(list, picture, colour(palette::outline), pts(4), pixel());
}

} // namespace korvo::ui
