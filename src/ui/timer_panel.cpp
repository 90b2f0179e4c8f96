// The countdown timer's panel at the right end of the PIP MIX row: the clock, eight presets, start
// and stop, full screen or floating, and which DSK shows it; the preset editor; and the handle on
// a DSK pane that moves the floating clock.

#include "mixer/mixer_state.h"
#include "show/countdown_timer.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace korvo::ui {
namespace {

const ImVec4 chipOn{0.165f, 0.14f, 0.22f, 1};

// A chip's label over it, white when on.
void chipLabel(ImFont* f, bool on, const char* label)
{
    drawCentredText(ImGui::GetWindowDrawList(), f, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                    on ? colour(palette::white) : colour(palette::mutedText), label);
}

} // namespace

void MainWindow::Impl::drawTimerPanel(const ImRect& rect)
{
    CountdownTimer& timer = *deps.timer;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float w = rect.GetWidth();
    ImFont* titleFont = font(bold, 9);
    ImFont* clockFont = font(monoBold, 18);
    ImFont* chipFont = font(semibold, 10);
    ImFont* dskFont = font(semibold, 9);
    // A short panel closes up its gaps (102 points of them at full size), never its text.
    const float textHeight = titleFont->FontSize + clockFont->FontSize + 5 * chipFont->FontSize + dskFont->FontSize + pts(22);
    const float k = std::clamp((rect.GetHeight() - textHeight) / pts(102), 0.0f, 1.0f);
    const float half = (w - pts(4)) / 2;
    float y = rect.Min.y;

    const float titleWidth = trackedTextWidth(titleFont, "TIMER", 1);
    drawTrackedText(list, titleFont, ImVec2(std::floor(rect.GetCenter().x - titleWidth / 2), y),
                    colour(palette::mutedText, 0.6f), "TIMER", 1);
    y += titleFont->FontSize + pts(6) * k;

    const ImRect clock(rect.Min.x, y, rect.Max.x, y + pts(8) * k + clockFont->FontSize);
    list->AddRectFilled(clock.Min, clock.Max, colour(palette::well), pts(4));
    const std::string shown = timer.text();
    float size = clockFont->FontSize;
    const float natural = clockFont->CalcTextSizeA(size, FLT_MAX, 0, shown.c_str()).x;
    if (natural > w - pts(8))
        size = std::max(size * (w - pts(8)) / natural, clockFont->FontSize / 2);
    const ImVec2 textSize = clockFont->CalcTextSizeA(size, FLT_MAX, 0, shown.c_str());
    const CountdownTimer::Colour tint = CountdownTimer::urgencyColour(timer.urgency());
    list->AddText(clockFont, size, ImVec2(std::floor(clock.GetCenter().x - textSize.x / 2), std::floor(clock.GetCenter().y - size / 2)),
                  ImGui::ColorConvertFloat4ToU32(ImVec4(tint.r, tint.g, tint.b, 1)), shown.c_str());
    y = clock.Max.y + pts(6) * k;

    const float cellHeight = pts(8) * k + chipFont->FontSize;
    for (int i = 0; i < CountdownTimer::kPresetCount; ++i) {
        const bool armed = i == timer.armedPreset();
        ImGui::PushID(i);
        ImGui::SetCursorScreenPos(ImVec2(rect.Min.x + static_cast<float>(i % 2) * (half + pts(4)),
                                         y + static_cast<float>(i / 2) * (cellHeight + pts(4) * k)));
        if (chipButton("##preset", ImVec2(half, cellHeight), chipFont, armed, colour(chipOn), 4, false))
            timer.selectPreset(i);
        noteRowButton("preset", i);
        const ImVec2 chipMin = ImGui::GetItemRectMin(), chipMax = ImGui::GetItemRectMax();
        char label[16];
        std::snprintf(label, sizeof label, "%dm", timer.presetMinutes(i));
        chipLabel(chipFont, armed, label);
        tooltip("Click to arm this duration, right-click to change it");
        if (ImGui::BeginPopupContextItem("##presetMenu")) {
            if (ImGui::MenuItem("Set Duration\u2026")) {
                presetEditorOpening = true;
                presetEditorIndex = i;
                presetEditorMinutes = timer.presetMinutes(i);
                presetEditorAnchor = ImVec2(chipMin.x, chipMax.y + pts(4));
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    y += 4 * cellHeight + pts(12) * k + pts(6) * k;

    const float startHeight = pts(12) * k + chipFont->FontSize;
    ImGui::SetCursorScreenPos(ImVec2(rect.Min.x, y));
    if (chipButton("##timerStart", ImVec2(half, startHeight), chipFont, timer.running(), colour(palette::onAirRed), 4, false))
        timer.start();
    noteControl("timer start");
    chipLabel(chipFont, timer.running(), "START");
    tooltip("Start the countdown at the armed duration");
    ImGui::SetCursorScreenPos(ImVec2(rect.Min.x + half + pts(4), y));
    if (chipButton("##timerStop", ImVec2(half, startHeight), chipFont, false, 0, 4, false))
        timer.stop();
    chipLabel(chipFont, false, "STOP");
    tooltip("Reset the countdown and take it off both DSK buses");
    y += startHeight + pts(6) * k;

    ImGui::SetCursorScreenPos(ImVec2(rect.Min.x, y));
    static const char* const modes[] = {"Full Screen", "PIP"};
    int mode = timer.displayMode() == 1 ? 1 : 0;
    if (segmented("##timerMode", modes, 2, mode, w, nullptr))
        timer.setDisplayMode(mode == 1 ? 1 : 0);
    noteControl("timer mode");
    tooltip("Full Screen takes the whole DSK bus; PIP floats the clock over it (drag it in the pane)");
    y += pts(22) + pts(6) * k;

    for (int dsk = 1; dsk <= 2; ++dsk) {
        const bool on = deps.mixer->isTimerOnDsk(dsk);
        ImGui::PushID(dsk);
        ImGui::SetCursorScreenPos(ImVec2(rect.Min.x + static_cast<float>(dsk - 1) * (half + pts(4)), y));
        if (chipButton("##timerDsk", ImVec2(half, pts(8) * k + dskFont->FontSize), dskFont, on, colour(chipOn), 4, false))
            deps.mixer->toggleTimerOnDsk(dsk);
        noteRowButton("timer dsk", dsk);
        chipLabel(dskFont, on, dsk == 1 ? "DSK 1" : "DSK 2");
        tooltip(dsk == 1 ? "Show the countdown on DSK 1" : "Show the countdown on DSK 2");
        ImGui::PopID();
    }
}

void MainWindow::Impl::drawTimerPresetEditor()
{
    if (presetEditorOpening) {
        ImGui::OpenPopup("##presetEditor");
        presetEditorOpening = false;
    }
    if (!ImGui::IsPopupOpen("##presetEditor"))
        return;
    const float s = uiScale();
    ImGui::SetNextWindowPos(presetEditorAnchor, ImGuiCond_Appearing, ImVec2(0, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(180 * s, 0), ImVec2(180 * s, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * s, 12 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 10 * s));
    const bool open =
        ImGui::BeginPopup("##presetEditor", ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    if (!open)
        return;
    if (!deps.timer) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    text(font(semibold, 11), colour(palette::mutedText), "Preset Duration");
    double minutes = presetEditorMinutes;
    char format[24];
    std::snprintf(format, sizeof format, "%d min", presetEditorMinutes);
    if (labeledSlider("Length", minutes, CountdownTimer::kMinMinutes, CountdownTimer::kMaxMinutes, format, 48, 52))
        presetEditorMinutes = std::clamp(static_cast<int>(std::floor(minutes + 0.5)), CountdownTimer::kMinMinutes,
                                         CountdownTimer::kMaxMinutes);
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 56 * s);
    if (chipButton("##presetDone", ImVec2(56 * s, 24 * s), font(semibold, 11), true, colour(palette::accentGreen), 4, false)) {
        deps.timer->setPresetMinutes(presetEditorIndex, presetEditorMinutes);
        ImGui::CloseCurrentPopup();
    }
    chipLabel(font(semibold, 11), true, "Done");
    ImGui::EndPopup();
}

void MainWindow::Impl::drawTimerDragHandle(const ImRect& picture)
{
    CountdownTimer* timer = deps.timer;
    const float w = picture.GetWidth(), h = picture.GetHeight();
    double x = 0, y = 0, width = 0, height = 0;
    if (!timer || w < 8 || h < 8 || timer->displayMode() != 1 || !timer->lastPipRect(x, y, width, height))
        return;
    ImGui::PushID(static_cast<int>(picture.Min.x) * 31 + static_cast<int>(picture.Min.y));
    ImGui::SetCursorScreenPos(ImVec2(static_cast<float>(x) * w + picture.Min.x - pts(6),
                                     static_cast<float>(y) * h + picture.Min.y - pts(6)));
    ImGui::InvisibleButton("##timerDrag", ImVec2(std::max(1.0f, static_cast<float>(width) * w + pts(12)),
                                                 std::max(1.0f, static_cast<float>(height) * h + pts(12))));
    noteControl("timer drag");
    if (ImGui::IsItemActive()) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        timer->setPipPosition((mouse.x - picture.Min.x) / w, (mouse.y - picture.Min.y) / h);
    }
    tooltip("Drag to move the countdown \u2014 this is where it lands on the DSK output too");
    ImGui::PopID();
}

bool MainWindow::Impl::timerShownOnDsk(int dsk)
{
    return deps.timer && deps.mixer->isTimerOnDsk(dsk);
}

} // namespace korvo::ui
