// One tile of the input strip: its picture (a click sets Preview, a drag reorders), the media,
// remove and ISO buttons over it, its right-click menu, and the rows of send buttons and its name
// under it.

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/mixer_state.h"
#include "ui/icons.h"
#include "ui/imgui_compat.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/recording_backend.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace korvo::ui {
namespace {

constexpr std::array<AspectMode, 5> aspectModes = {AspectMode::original, AspectMode::sixteenByNine, AspectMode::crop,
                                                    AspectMode::fill, AspectMode::stretch};

// A source that cannot deliver, said where its picture would be: a faint icon over a word.
void drawTileNotice(ImDrawList* list, ImVec2 centre, const char* glyph, const char* word)
{
    const ImU32 faint = colour(palette::mutedText, 0.4f);
    drawIcon(list, glyph, 17, ImVec2(centre.x, centre.y - pts(7)), faint);
    ImFont* face = font(semibold, 9);
    const float width = face->CalcTextSizeA(face->FontSize, FLT_MAX, 0, word).x;
    list->AddText(face, face->FontSize, ImVec2(std::floor(centre.x - width / 2), centre.y + pts(5)), faint, word);
}

// A source the strip shows as unavailable: a camera that is unplugged or cannot be opened.
// Placeholders and sound devices have their own looks.
bool showsUnavailable(Input& input)
{
    const InputKind kind = input.kind();
    return kind != InputKind::missing && kind != InputKind::audioDevice && !input.isAvailable();
}

} // namespace

void MainWindow::Impl::drawTile(const std::shared_ptr<Input>& input, ImVec2 position, const logic::StripLayout& layout)
{
    // By id, not address: an input made where a removed one lived must not inherit its open menu
    // or held press.
    pushUuidId(input->id);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int firstVertex = list->VtxBuffer.Size;
    const bool dragged = stripDragging && stripDragId == input->id;

    ImGui::SetCursorPos(ImVec2(position.x + (layout.slotWidth - layout.tileWidth) / 2, position.y));
    const bool clicked = compat::invisibleButtonUnderOthers("##thumb", ImVec2(layout.tileWidth, layout.tileHeight));
    const ImRect picture(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    tileRects[input->id] = picture;
    if (ImGui::IsItemActivated()) {
        stripPressId = input->id;
        stripPressPending = true;
    }
    if (ImGui::IsItemActive() && !stripDragging && stripPressPending && stripPressId == input->id &&
        ImGui::IsMouseDragging(ImGuiMouseButton_Left, pts(4))) {
        stripDragId = input->id;
        stripDragging = true;
    }
    if (clicked && !stripDragging)
        deps.mixer->setPreview(input->id);
    if (ImGui::IsItemDeactivated()) {
        stripPressPending = false;
        if (dragged)
            stripDragging = false;
    }
    if (showsUnavailable(*input))
        tooltip(input->whyUnavailable().c_str());
    drawTileContextMenu(input);
    drawTileThumbnail(*input, picture);

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool pointerInside = picture.Contains(mouse) && ImGui::GetCurrentWindow()->ClipRect.Contains(mouse);
    const bool hovered = pointerInside && !stripDragging &&
                         ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    drawTileMedia(*input, picture, hovered);
    if (pointerInside && !stripDragging)
        drawTileRemove(input, picture);
    drawTileIso(*input, picture);
    drawTileControls(*input, position.x + (layout.slotWidth - pts(140)) / 2, picture.Max.y - ImGui::GetWindowPos().y +
                                                                                  ImGui::GetScrollY() + pts(4));
    if (dragged)
        fadeVertices(list, firstVertex, 0.4f);
    ImGui::PopID();
}

void MainWindow::Impl::drawTileMedia(Input& input, const ImRect& picture, bool hovered)
{
    IMediaTransport* media = input.mediaTransport();
    if (!media)
        return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const bool playing = media->isPlaying();
    if (hovered || playing) {
        if (roundIconButton("##play", playing ? icon::pause : icon::play, 11, picture.GetCenter(), 11,
                            colour(palette::white))) {
            if (playing)
                media->pause();
            else if (deps.mixer->state().program == input.id)
                media->play();
            else
                media->preroll();
        }
        tooltip(((playing ? "Pause " : "Preview-play ") + input.name).c_str());
    }
    const bool looping = media->isLooping();
    if (hovered || looping) {
        const ImVec2 at(picture.Min.x + pts(4), picture.Min.y + pts(4));
        ImGui::SetCursorScreenPos(at);
        if (ImGui::InvisibleButton("##loop", ImVec2(pts(19), pts(19))))
            media->setLooping(!looping);
        const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        list->AddRectFilled(r.Min, r.Max, IM_COL32(0, 0, 0, 140), pts(4));
        drawIcon(list, icon::repeat, 11, r.GetCenter(), colour(looping ? palette::accentGreen : palette::white));
        tooltip(((looping ? "Looping \u2014 click to stop looping " : "Click to loop ") + input.name).c_str());
    }
}

void MainWindow::Impl::drawTileRemove(const std::shared_ptr<Input>& input, const ImRect& picture)
{
    const ImVec2 centre(picture.Max.x - pts(12), picture.Min.y + pts(12));
    ImGui::SetCursorScreenPos(ImVec2(centre.x - pts(8), centre.y - pts(8)));
    const bool clicked = ImGui::InvisibleButton("##remove", ImVec2(pts(16), pts(16)));
    drawCrossBadge(ImGui::GetWindowDrawList(), centre, pts(8), IM_COL32(0, 0, 0, ImGui::IsItemHovered() ? 191 : 140),
                   IM_COL32_WHITE);
    tooltip(("Remove " + input->name).c_str());
    if (clicked) {
        // The strip is still iterating its inputs: the removal waits until it has drawn them all.
        deferredActions.push_back([this, id = input->id] { deps.mixer->removeInput(id); });
    }
}

void MainWindow::Impl::drawTileControls(Input& input, float left, float top)
{
    const MixerSnapshot& state = deps.mixer->state();
    const float rowHeight = pts(18), space = pts(3);
    const float narrow = (pts(140) - pts(15)) / 6;
    ImGui::SetCursorPos(ImVec2(left, top));
    if (tileToggle("M", input.audioMuted, palette::onAirRed, narrow, rowHeight))
        deps.mixer->setInputMuted(!input.audioMuted, input.id);
    tooltip(("Mute " + input.name + "'s audio").c_str());
    for (int output = 1; output <= 5; ++output) {
        ImGui::SetCursorPos(ImVec2(left + static_cast<float>(output) * (narrow + space), top));
        const auto routed = state.outputInputs.find(output);
        const bool on = routed != state.outputInputs.end() && routed->second == input.id;
        const std::string label = std::to_string(output);
        if (tileToggle(label.c_str(), on, palette::accentGreen, narrow, rowHeight))
            deps.mixer->toggleOutputInput(output, input.id);
        tooltip(("Send " + input.name + " directly to Output " + label).c_str());
    }
    const float wide = (pts(140) - space) / 2;
    const float secondRow = top + rowHeight + space;
    for (int slot = 1; slot <= 2; ++slot) {
        ImGui::SetCursorPos(ImVec2(left + static_cast<float>(slot - 1) * (wide + space), secondRow));
        const bool on = deps.mixer->isDskInput(slot, input.id);
        if (tileToggle(slot == 1 ? "D1" : "D2", on, palette::titleViolet, wide, rowHeight))
            deps.mixer->toggleDsk(slot, input.id);
        tooltip(("Send " + input.name + " to DSK " + std::to_string(slot)).c_str());
    }
    ImFont* nameFont = font(regular, 10);
    const ImVec2 origin = ImGui::GetWindowPos();
    const float nameY = origin.y - ImGui::GetScrollY() + secondRow + rowHeight + pts(4);
    const float nameLeft = origin.x - ImGui::GetScrollX() + left;
    drawFittedText(ImGui::GetWindowDrawList(), nameFont, ImVec2(nameLeft, nameY), nameLeft + pts(140),
                   colour(palette::mutedText), input.name, 0.5f);
}

// The dot that arms a live source for its own ISO file, in the picture's bottom-right corner.
void MainWindow::Impl::drawTileIso(const Input& input, const ImRect& picture)
{
    if (!deps.recording || !deps.recording->isIsoCapable(input.id))
        return;
    const bool armed = deps.recording->isIsoArmed(input.id);
    const ImVec2 centre(picture.Max.x - pts(10), picture.Max.y - pts(10));
    ImGui::SetCursorScreenPos(ImVec2(centre.x - pts(8), centre.y - pts(8)));
    if (ImGui::InvisibleButton("##iso", ImVec2(pts(16), pts(16))))
        deps.recording->toggleIsoArmed(input.id);
    tooltip(armed ? "Armed for ISO recording \u2014 click to disarm"
                  : "Arm this input for ISO recording (its own separate file when Record starts)");
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddCircleFilled(centre, pts(5), colour(palette::recordRed, armed ? 1.0f : 0.28f), 16);
    list->AddCircle(centre, pts(5), IM_COL32(0, 0, 0, 115), 16, pixel());
}

void MainWindow::Impl::drawTileThumbnail(Input& input, const ImRect& picture)
{
    const MixerSnapshot& state = deps.mixer->state();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(picture.Min, picture.Max, colour(palette::card), pts(4));
    list->PushClipRect(picture.Min, picture.Max, true);
    const ImVec2 centre = picture.GetCenter();
    const InputKind kind = input.kind();
    if (kind == InputKind::audioDevice) {
        drawIcon(list, icon::waveform, 17, ImVec2(centre.x, centre.y - pts(8)), colour(palette::mutedText, 0.7f));
        AudioChannel* channel = input.audioChannel();
        const float level = channel ? std::min(1.0f, 4 * channel->level.load()) : 0.0f;
        drawMeter(list, ImRect(picture.Min.x + pts(10), centre.y + pts(8), picture.Max.x - pts(10), centre.y + pts(12)),
                  level, 8, false);
    } else if (kind == InputKind::missing) {
        drawTileNotice(list, centre, icon::missingFile, "Missing");
    } else if (showsUnavailable(input)) {
        drawTileNotice(list, centre, logic::inputKindIcon(kind), "Unavailable");
    } else {
        drawIcon(list, logic::inputKindIcon(kind), 17, centre, colour(palette::mutedText, 0.5f));
        drawImage(list, paneTexture(PaneKind::input, picture, input.id), picture, 1);
    }
    list->PopClipRect();
    if (kind == InputKind::missing)
        dashedRect(list, picture, colour(palette::mutedText, 0.25f), 4, pts(3), pixel());
    if (state.program == input.id)
        strokeRect(list, picture, colour(palette::onAirRed), pts(4), pts(3));
    else if (state.preview == input.id)
        strokeRect(list, picture, colour(palette::accentGreen), pts(4), pts(3));
    else if (kind != InputKind::missing)
        strokeRect(list, picture, colour(palette::outline), pts(4), pixel());
}

void MainWindow::Impl::drawTileContextMenu(const std::shared_ptr<Input>& input)
{
    if (!ImGui::BeginPopupContextItem("##tileMenu", ImGuiPopupFlags_MouseButtonRight))
        return;
    const MixerSnapshot& state = deps.mixer->state();
    const AspectMode current = state.aspectModeFor(input->id);
    for (const AspectMode mode : aspectModes) {
        const std::string label(aspectModeLabel(mode));
        if (menuItem(label.c_str(), mode == current, true))
            deps.mixer->setAspectMode(mode, input->id);
    }
    ImGui::Separator();
    const auto rect = tileRects.find(input->id);
    const ImVec2 anchor = rect != tileRects.end() ? ImVec2(rect->second.Min.x, rect->second.Max.y) : ImVec2(0, 0);
    if (menuItem(logic::cropMenuLabel(state.cropFor(input->id)).c_str(), false, true)) {
        cropTarget = input->id;
        cropOpening = true;
        cropAnchor = anchor;
    }
    if (logic::canRefreshSource(input->kind()) && menuItem("Refresh Source", false, true))
        input->restart();
    if (input->hasAudio()) {
        ImGui::Separator();
        if (menuItem("Audio Settings\u2026", false, true)) {
            audioTarget = input->id;
            audioOpening = true;
            audioAnchor = anchor;
        }
    }
    ImGui::Separator();
    if (menuItem("Replace Source: Camera\u2026", false, true)) {
        replaceTarget = input->id;
        requestedSheet = Sheet::AddInput;
    }
    if (menuItem("Replace Source: Other (Images/Videos)\u2026", false, true))
        deferredActions.push_back([this, id = input->id] { replaceSourceFromFile(id); });
    ImGui::EndPopup();
}

} // namespace korvo::ui
