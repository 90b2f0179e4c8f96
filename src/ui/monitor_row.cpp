// The monitor row: the Preview and Program panes, the centre column between them with the
// record and stream buttons, CUT, FADE, the T-bar and the meters, and the PIP grab on the Program picture.

#include "audio/audio_engine.h"
#include "core/monotonic_clock.h"
#include "mixer/mixer_state.h"
#include "mixer/snapshot_views.h"
#include "ui/icons.h"
#include "ui/logic/main_output_notice.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvo::ui {

void MainWindow::Impl::drawMonitorRow(const ImRect& rect)
{
    if (beginRegion("##monitor", rect, 0, std::nullopt)) {
        const float margin = pts(16);
        const float top = rect.Min.y + margin;
        const float left = rect.Min.x + margin;
        const float right = rect.Max.x - margin;
        const float paneBottom = top + std::max(0.7f * rect.GetHeight(), pts(220));
        const float column = pts(110), gap = pts(12);
        const float paneWidth = std::max(0.0f, (right - left - column - 2 * gap) / 2);

        drawBusPane(ImRect(left, top, left + paneWidth, paneBottom), false);
        const float columnLeft = left + paneWidth + gap;
        drawCentreColumn(ImRect(columnLeft, top, columnLeft + column, paneBottom));
        drawBusPane(ImRect(right - paneWidth, top, right, paneBottom), true);
        drawPipMixRow(ImRect(rect.Min.x + margin, paneBottom + margin, rect.Max.x - margin,
                             std::max(rect.Max.y - pts(8), paneBottom + margin)));
    }
    endRegion();
}

void MainWindow::Impl::drawBusPane(const ImRect& rect, bool program)
{
    const MixerSnapshot& state = deps.mixer->state();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec4& accent = program ? palette::onAirRed : palette::accentGreen;

    ImFont* headerFont = font(bold, 11);
    const float headerHeight = std::max(pts(18), headerFont->FontSize);
    const float headerMiddle = rect.Min.y + headerHeight / 2;
    const char* label = program ? "PROGRAM" : "PREVIEW";
    drawTrackedText(list, headerFont, ImVec2(rect.Min.x, headerMiddle - headerFont->FontSize / 2), colour(accent),
                    label, 1);
    if (program) {
        const float noticeLeft = rect.Min.x + trackedTextWidth(headerFont, label, 1) + pts(12);
        drawMainOutputNotice(ImRect(noticeLeft, rect.Min.y, rect.Max.x, rect.Min.y + headerHeight));
    } else {
        ImGui::PushID("snapshot");
        // The still is made later; a failure only counts, and the frame reports it.
        if (roundIconButton("##snap", icon::aperture, 11, ImVec2(rect.Max.x - pts(9), headerMiddle), 9,
                            colour(palette::white))) {
            deps.mixer->captureSnapshot([failures = snapshotFailures](bool made) {
                if (!made)
                    failures->fetch_add(1);
            });
        }
        tooltip("Capture a still image from Preview");
        ImGui::PopID();
    }

    const float aspect = program ? static_cast<float>(canvasAspect(state.canvasMode)) : 16.0f / 9.0f;
    const ImRect picture = fitAspect(ImRect(rect.Min.x, rect.Min.y + headerHeight + pts(6), rect.Max.x, rect.Max.y), aspect);
    if (picture.GetWidth() < 4 || picture.GetHeight() < 4)
        return;
    list->AddRectFilled(picture.Min, picture.Max, colour(palette::card), pts(4));
    const std::optional<Uuid>& bus = program ? state.program : state.preview;
    drawCentredText(list, font(regular, 13), picture, colour(palette::mutedText, 0.6f), sourceName(state, bus));
    list->PushClipRect(picture.Min, picture.Max, true);
    drawImage(list, paneTexture(program ? PaneKind::program : PaneKind::preview, picture), picture, 1);
    list->PopClipRect();
    if (program) {
        drawProgramGrab(picture);
        drawOutputTiming(picture);
    }
    strokeRect(list, picture, colour(accent), pts(4), pts(3));
}

// Where the operator looks during a show: drawn only, so that it never takes the mouse or a key
// from the switcher; a disabled item under it carries its tooltip.
void MainWindow::Impl::drawMainOutputNotice(const ImRect& room)
{
    if (!deps.audioEngine)
        return;
    const logic::MainOutputNotice notice =
        logic::mainOutputNotice(deps.audioEngine->mainOutputStatus(), MonotonicClock::ticks());
    if (notice.look == logic::MainOutputLook::none)
        return;
    ImFont* labelFont = font(bold, 10);
    ImFont* detailFont = font(regular, 10);
    const bool chip = notice.look != logic::MainOutputLook::hiccups;
    const float pad = chip ? pts(8) : 0;
    const float labelWidth = labelFont->CalcTextSizeA(labelFont->FontSize, FLT_MAX, 0, notice.label.c_str()).x;
    const float detailWidth = detailFont->CalcTextSizeA(detailFont->FontSize, FLT_MAX, 0, notice.detail.c_str()).x;
    const float width = std::min(room.GetWidth(), 2 * pad + labelWidth + pts(6) + detailWidth);
    if (width < 2 * pad + labelWidth)
        return;
    const ImRect box(room.Max.x - width, room.Min.y, room.Max.x, room.Max.y);
    ImGui::SetCursorScreenPos(box.Min);
    ImGui::BeginDisabled();
    ImGui::InvisibleButton("##mainOutput", box.GetSize());
    ImGui::EndDisabled();
    noteControl("main output");
    tooltip(notice.tooltip.c_str());

    ImDrawList* list = ImGui::GetWindowDrawList();
    if (chip) {
        const ImVec4& fill = notice.look == logic::MainOutputLook::silent ? palette::onAirRed : palette::liveGreen;
        list->AddRectFilled(box.Min, box.Max, colour(fill), pts(4));
    }
    const ImU32 ink = chip ? colour(palette::white) : colour(palette::mutedText, 0.7f);
    const float middle = box.GetCenter().y;
    const float labelX = box.Min.x + pad;
    list->AddText(labelFont, labelFont->FontSize, ImVec2(labelX, std::floor(middle - labelFont->FontSize / 2)), ink,
                  notice.label.c_str());
    const ImVec2 detailAt(labelX + labelWidth + pts(6), std::floor(middle - detailFont->FontSize / 2));
    drawFittedText(list, detailFont, detailAt, box.Max.x - pad, ink, notice.detail, 0);
}

// One line of delivery figures per active output over the Program picture.
void MainWindow::Impl::drawOutputTiming(const ImRect& picture)
{
    if (!showOutputTiming || !deps.outputControl)
        return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* f = font(mono, 10);
    float y = picture.Min.y + 6;
    for (int output = 1; output <= 5; ++output) {
        if (!outputActive(output))
            continue;
        const OutputStats stats = deps.outputControl->outputStats(output);
        char line[128];
        std::snprintf(line, sizeof line, "OUT %d  p50 %.1f  p95 %.1f  p99 %.1f ms  %.2f fps  drop %d", output, stats.p50,
                      stats.p95, stats.p99, stats.fps, stats.drops);
        const ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, line);
        list->AddRectFilled(ImVec2(picture.Min.x + 6, y - 2), ImVec2(picture.Min.x + 10 + size.x, y + size.y + 2),
                            IM_COL32(0, 0, 0, 153), 3);
        list->AddText(f, f->FontSize, ImVec2(picture.Min.x + 8, y), colour(palette::white), line);
        controlRects["OUT " + std::to_string(output)] =
            ImRect(picture.Min.x + 6, y - 2, picture.Min.x + 10 + size.x, y + size.y + 2);
        y += size.y + 6;
    }
}

void MainWindow::Impl::drawProgramGrab(const ImRect& picture)
{
    ImGui::SetCursorScreenPos(picture.Min);
    ImGui::InvisibleButton("##programBox", picture.GetSize());
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const double x = (mouse.x - picture.Min.x) / picture.GetWidth();
    const double y = (mouse.y - picture.Min.y) / picture.GetHeight();
    const MixerSnapshot& state = deps.mixer->state();

    if (ImGui::IsItemActivated()) {
        pipDrag = {};
        pipDrag.slot = logic::hitTestPip(state, x, y);
        if (pipDrag.slot != 0) {
            const PictureInPictureConfig& pip = state.pictureInPictures[static_cast<size_t>(pipDrag.slot - 1)];
            pipDrag.startX = pip.centerX;
            pipDrag.startY = pip.centerY;
        }
    }
    if (ImGui::IsItemActive() && pipDrag.slot != 0) {
        const ImVec2 delta = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0);
        if (std::abs(delta.x) > pts(2) || std::abs(delta.y) > pts(2))
            pipDrag.moved = true;
        if (pipDrag.moved) {
            const auto [cx, cy] = logic::dragPipCentre(pipDrag.startX, pipDrag.startY, delta.x, delta.y,
                                                       picture.GetWidth(), picture.GetHeight());
            deps.mixer->editPip(pipDrag.slot, [cx = cx, cy = cy](PictureInPictureConfig& pip) {
                pip.centerX = cx;
                pip.centerY = cy;
            });
        }
    }
    if (ImGui::IsItemDeactivated())
        pipDrag.slot = 0;
    if (pipDrag.slot != 0 || (ImGui::IsItemHovered() && logic::hitTestPip(state, x, y) != 0))
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
}

void MainWindow::Impl::drawCentreColumn(const ImRect& rect)
{
    const float gap = pts(10);
    float y = rect.Min.y;
    drawRecordButton(rect, y);
    y = drawStreamButton(rect, y);

    ImGui::SetCursorScreenPos(ImVec2(rect.Min.x, y));
    if (button("CUT", rect.GetWidth() / uiScale(), true, false, 35))
        deps.mixer->cut();
    cutRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    y += pts(35) + gap;
    ImGui::SetCursorScreenPos(ImVec2(rect.Min.x, y));
    if (button("FADE", rect.GetWidth() / uiScale(), false, false, 35))
        deps.mixer->fade();
    fadeRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    y += pts(35) + gap;
    tbarRect = ImRect(rect.Min.x, y, rect.Max.x, y + pts(24));
    drawTBar(tbarRect);
    y += pts(24) + gap;
    drawMeters(rect, y);
}

void MainWindow::Impl::drawMeters(const ImRect& column, float y)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* labels = font(bold, 8);
    const ImU32 labelColour = colour(palette::mutedText, 0.5f);
    list->AddText(labels, labels->FontSize, ImVec2(column.Min.x, y), labelColour, "MAIN");
    const float recWidth = labels->CalcTextSizeA(labels->FontSize, FLT_MAX, 0, "REC").x;
    list->AddText(labels, labels->FontSize, ImVec2(column.Max.x - recWidth, y), labelColour, "REC");
    y += labels->FontSize + pts(4);
    if (column.Max.y - y < pts(20))
        return;

    const float half = (column.GetWidth() - pts(8)) / 2;
    const float bar = std::min(half, pts(14));
    const float levels[2] = {deps.audioEngine ? deps.audioEngine->mainLevel() : 0.0f, deps.audioEngine ? deps.audioEngine->programLevel() : 0.0f};
    const char* ids[2] = {"##mainMeter", "##recMeter"};
    const char* tips[2] = {deps.audioEngine ? "Main output's audio level" : "Audio engine unavailable",
                           "Program's recorded audio level \u2014 always live, unaffected by Exclude from Main Output"};
    for (int i = 0; i < 2; ++i) {
        const float halfLeft = i == 0 ? column.Min.x : column.Max.x - half;
        const float barLeft = halfLeft + (half - bar) / 2;
        drawMeter(list, ImRect(barLeft, y, barLeft + bar, column.Max.y), levels[i], 20, true);
        ImGui::SetCursorScreenPos(ImVec2(halfLeft, y));
        ImGui::InvisibleButton(ids[i], ImVec2(std::max(1.0f, half), column.Max.y - y));
        tooltip(tips[i]);
    }
}

} // namespace korvo::ui
