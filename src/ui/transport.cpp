// The transport under the monitor row while a media file is on Preview (first) or Program: play
// and pause, the scrub bar with the marks' ticks, the mark in and mark out buttons with their
// "Clear" menus, and the remaining time. It keeps nothing between frames.

#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/mixer_state.h"
#include "ui/icons.h"
#include "ui/logic/layout.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

namespace korvo::ui {

float MainWindow::Impl::transportHeight()
{
    return logic::transportInput(deps.mixer->state()) ? pts(44) : pixel();
}

void MainWindow::Impl::drawTransport(const ImRect& rect)
{
    const MixerSnapshot& state = deps.mixer->state();
    const InputEntry* entry = state.findEntry(logic::transportInput(state));
    IMediaTransport* media = entry && entry->input ? entry->input->mediaTransport() : nullptr;
    if (!media)
        return;
    if (!beginRegion("##transport", rect, 0, std::nullopt)) {
        endRegion();
        return;
    }
    TransportBar bar;
    bar.media = media;
    bar.x = rect.Min.x + pts(16);
    bar.top = rect.Min.y + pts(8);
    bar.buttonHeight = pts(28);
    bar.middle = bar.top + pts(14);
    bar.list = ImGui::GetWindowDrawList();
    const double duration = media->duration();
    double position = media->position();

    const bool playing = media->isPlaying();
    ImGui::SetCursorScreenPos(ImVec2(bar.x, bar.top));
    if (chipButton("##playpause", ImVec2(pts(28), pts(28)), font(regular, 12), false, 0, 4, false)) {
        if (playing)
            media->pause();
        else
            media->play();
    }
    drawIcon(bar.list, playing ? icon::pause : icon::play, 12,
             ImVec2(bar.x + pts(14), bar.top + pts(14)), colour(palette::mutedText));
    bar.x += pts(28) + pts(12);

    drawMarkControls(true, bar);

    ImFont* markFont = font(bold, 10);
    const float outWidth = pts(8) + markFont->CalcTextSizeA(markFont->FontSize, FLT_MAX, 0, "OUT").x;
    const float scrubWidth =
        std::max(pts(40), rect.Max.x - pts(16) - pts(76) - pts(12) - outWidth - pts(12) - bar.x);
    const double maximum = std::max(1.0, duration);
    ImGui::SetCursorScreenPos(ImVec2(bar.x, bar.middle - pts(8)));
    if (slider("##scrub", position, 0, maximum, scrubWidth))
        media->seek(position);

    const float trackStart = bar.x + pts(6.5f);
    const float trackLength = scrubWidth - pts(13);
    const auto tick = [&](std::optional<double> mark, const ImVec4& tint) {
        if (!mark)
            return;
        const float at = trackStart + logic::playheadX(*mark, maximum, trackLength);
        bar.list->AddRectFilled(ImVec2(at, bar.middle - pts(11) - pts(4)), ImVec2(at + pts(2), bar.middle - pts(11) + pts(4)),
                                colour(tint));
    };
    tick(media->inPoint(), palette::liveGreen);
    tick(media->outPoint(), palette::recordRed);
    bar.x += scrubWidth + pts(12);

    drawMarkControls(false, bar);

    ImFont* timeFont = font(semibold, 15);
    const std::string remaining = "-" + logic::formatTransportTime(std::max(duration - position, 0.0));
    const float timeWidth = timeFont->CalcTextSizeA(timeFont->FontSize, FLT_MAX, 0, remaining.c_str()).x;
    bar.list->AddText(timeFont, timeFont->FontSize,
                      ImVec2(rect.Max.x - pts(16) - timeWidth, std::floor(bar.middle - timeFont->FontSize / 2)),
                      colour(palette::mutedText), remaining.c_str());
    endRegion();
}

void MainWindow::Impl::drawMarkControls(bool inMark, TransportBar& bar)
{
    IMediaTransport& media = *bar.media;
    const std::optional<double> mark = inMark ? media.inPoint() : media.outPoint();
    const char* label = inMark ? "IN" : "OUT";
    ImFont* f = font(bold, 10);
    const float width = pts(8) + f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, label).x;
    ImGui::PushID(inMark ? "in" : "out");
    ImGui::SetCursorScreenPos(ImVec2(bar.x, bar.top));
    if (ImGui::InvisibleButton("##mark", ImVec2(width, bar.buttonHeight))) {
        if (inMark)
            media.markInHere();
        else
            media.markOutHere();
    }
    if (mark) {
        const std::string tip = std::string(inMark ? "Mark In: " : "Mark Out: ") + logic::formatTransportTime(*mark) +
                                " \u2014 click to move here, right-click to clear";
        tooltip(tip.c_str());
        if (ImGui::BeginPopupContextItem("##markMenu", ImGuiPopupFlags_MouseButtonRight)) {
            if (ImGui::MenuItem("Clear")) {
                if (inMark)
                    media.setInPoint(std::nullopt);
                else
                    media.setOutPoint(std::nullopt);
            }
            ImGui::EndPopup();
        }
    } else {
        tooltip(inMark ? "Set Mark In here" : "Set Mark Out here");
    }
    const ImVec4 tint = !mark ? palette::mutedText : inMark ? palette::liveGreen : palette::recordRed;
    bar.list->AddText(f, f->FontSize, ImVec2(bar.x + pts(4), std::floor(bar.middle - f->FontSize / 2)),
                      colour(tint, mark ? 1.0f : 0.6f), label);
    ImGui::PopID();
    bar.x += width + pts(12);
}

} // namespace korvo::ui
