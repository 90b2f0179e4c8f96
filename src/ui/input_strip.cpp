// The input strip: the tile-size handle, one tile per input in strip order with five add tiles
// after them, dragging tiles to reorder, and the scroll bar under the strip.

#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "ui/icons.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

namespace korvo::ui {
namespace {

struct AddTile {
    const char* id;
    const char* glyph;
    const char* label;
    bool badge;
};

constexpr AddTile addTiles[5] = {
    {"##addCamera", icon::stillCamera, "Add camera / NDI", false},
    {"##addVideo", icon::plus, "Add video", false},
    {"##addImage", icon::picturePlus, "Add image", false},
    {"##addColorCard", icon::dashedSquare, "Color Card", false},
    {"##addAudio", icon::waveform, "Add audio", true},
};

} // namespace

void MainWindow::Impl::drawInputStrip(const ImRect& rect)
{
    if (!beginRegion("##stripRegion", rect, 0, std::nullopt)) {
        endRegion();
        return;
    }
    const float s = uiScale();
    const float bottom = std::max(rect.Min.y, rect.Max.y - pts(22));
    drawTileScaleHandle(ImRect(rect.Min.x + pts(10), rect.Min.y, rect.Min.x + pts(30), bottom));

    const logic::StripLayout layout = logic::StripLayout::make(deps.mixer->state().thumbnailScale, s);
    const std::vector<std::shared_ptr<Input>> inputs = deps.mixer->inputs();
    const int count = static_cast<int>(inputs.size());
    const ImRect strip(rect.Min.x + pts(30), rect.Min.y, rect.Max.x, bottom);
    ImGui::SetCursorScreenPos(strip.Min);
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    if (stripScrollPending) {
        ImGui::SetNextWindowScroll(ImVec2(stripScrollTarget, -1));
        stripScrollPending = false;
    }
    ImGui::BeginChild("##strip", ImVec2(std::max(1.0f, strip.GetWidth()), std::max(1.0f, strip.GetHeight())), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar(2);

    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsWindowHovered() && (io.MouseWheel != 0 || io.MouseWheelH != 0))
        ImGui::SetScrollX(ImGui::GetScrollX() - (io.MouseWheel + io.MouseWheelH) * 60 * s);

    const float contentWidth = layout.contentWidth(count, 140 * s, 5);
    const float top = std::max(pts(4), std::floor((strip.GetHeight() - (layout.tileHeight + pts(60))) / 2));
    stripScrollX = ImGui::GetScrollX();
    stripViewWidth = strip.GetWidth();
    tileRects.clear();
    placeTiles(layout, io.DeltaTime);

    std::shared_ptr<Input> dragged;
    for (const std::shared_ptr<Input>& input : inputs) {
        const float x = tileX[input->id];
        if (stripDragging && input->id == stripDragId) {
            dragged = input;
            continue;
        }
        if (x < stripScrollX - layout.slotWidth || x > stripScrollX + stripViewWidth)
            continue;
        drawTile(input, ImVec2(x, top), layout);
    }
    if (dragged)
        drawTile(dragged, ImVec2(tileX[dragged->id], top), layout);
    drawAddTiles(ImVec2(layout.margin + static_cast<float>(count) * (layout.slotWidth + layout.gap), top), layout);
    runDeferredActions();
    dragToReorder(layout);

    ImGui::SetCursorPos(ImVec2(contentWidth - 1, 0));
    ImGui::Dummy(ImVec2(1, 1));
    ImGui::EndChild();
    stripContentWidth = contentWidth;

    drawStripScrollBar(ImRect(rect.Min.x + pts(10), bottom + pts(3), rect.Max.x - pts(10), bottom + pts(19)));
    endRegion();
}

// Each tile glides towards its slot; new tiles stand in theirs at once.
void MainWindow::Impl::placeTiles(const logic::StripLayout& layout, float frameSeconds)
{
    const std::vector<std::shared_ptr<Input>>& inputs = deps.mixer->inputs();
    const size_t count = inputs.size();
    if (tileX.size() > 2 * count + 16)
        tileX.clear();
    const float factor = std::min(1.0f, frameSeconds * 12);
    for (size_t i = 0; i < count; ++i) {
        const float target = layout.margin + static_cast<float>(i) * (layout.slotWidth + layout.gap);
        const auto [at, added] = tileX.try_emplace(inputs[i]->id, target);
        if (added)
            continue;
        float& x = at->second;
        x = std::abs(target - x) < 0.5f ? target : x + (target - x) * factor;
    }
}

void MainWindow::Impl::dragToReorder(const logic::StripLayout& layout)
{
    if (!stripDragging)
        return;
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        stripDragging = false;
        return;
    }
    const float pointer = ImGui::GetIO().MousePos.x;
    const float windowLeft = ImGui::GetWindowPos().x;
    const float contentX = pointer - windowLeft + ImGui::GetScrollX();
    const int from = deps.mixer->indexOfInput(stripDragId);
    const int to = layout.indexAt(contentX, static_cast<int>(deps.mixer->inputs().size()));
    if (const logic::ReorderMove move = logic::reorderIndices(from, to, static_cast<int>(deps.mixer->inputs().size())))
        deps.mixer->moveInput(move->first, move->second);
    if (pointer < windowLeft + pts(40))
        ImGui::SetScrollX(ImGui::GetScrollX() - pts(8));
    else if (pointer > windowLeft + ImGui::GetWindowWidth() - pts(40))
        ImGui::SetScrollX(ImGui::GetScrollX() + pts(8));
}

void MainWindow::Impl::drawAddTiles(ImVec2 origin, const logic::StripLayout& layout)
{
    const float s = uiScale();
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int k = 0; k < 5; ++k) {
        const AddTile& tile = addTiles[k];
        const ImVec2 at(origin.x + static_cast<float>(k) * (140 * s + layout.gap), origin.y);
        ImGui::SetCursorPos(at);
        const bool clicked = ImGui::InvisibleButton(tile.id, ImVec2(140 * s, 90 * s));
        const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        list->AddRectFilled(r.Min, r.Max, colour(ImGui::IsItemHovered() ? palette::wellHovered : palette::well), pts(4));
        dashedRect(list, r, colour(palette::outline), 4, pts(4), pixel());
        const ImVec2 centre = r.GetCenter();
        drawIcon(list, tile.glyph, 22, ImVec2(centre.x, centre.y - pts(9)), colour(palette::mutedText));
        if (tile.badge) {
            const ImVec2 badge(centre.x + pts(12), centre.y - pts(2));
            list->AddCircleFilled(badge, pts(6), colour(palette::well), 16);
            drawIcon(list, icon::plus, 10, badge, colour(palette::mutedText));
        }
        ImFont* labelFont = font(regular, 10);
        const float labelWidth = labelFont->CalcTextSizeA(labelFont->FontSize, FLT_MAX, 0, tile.label).x;
        list->AddText(labelFont, labelFont->FontSize, ImVec2(std::floor(centre.x - labelWidth / 2), centre.y + pts(12)),
                      colour(palette::mutedText), tile.label);
        if (!clicked)
            continue;
        replaceTarget.reset();
        if (k == 0 || k == 4) {
            requestedSheet = Sheet::AddInput;
        } else if (k == 1) {
            addVideoFromDialog();
        } else if (k == 2) {
            addImageFromDialog();
        } else if (k == 3) {
            colorCardOpen = true;
            colorCardAnchor = r.Min;
        }
    }
}

void MainWindow::Impl::drawStripScrollBar(const ImRect& rect)
{
    const logic::StripScroll metrics = logic::stripScrollMetrics(stripContentWidth, stripViewWidth, stripScrollX);
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::InvisibleButton("##stripScroll", ImVec2(std::max(pts(20), rect.GetWidth()), std::max(pts(8), rect.GetHeight())));
    tooltip(metrics.canScroll ? "Drag to scroll the input strip \u2014 for when two-finger/trackpad scrolling isn't available"
                              : "Every input tile already fits \u2014 nothing to scroll");
    const float start = rect.Min.x + pts(6.5f);
    const float end = rect.Max.x - pts(6.5f);
    float fraction = metrics.fraction;
    if (ImGui::IsItemActive() && metrics.canScroll && end > start) {
        fraction = std::clamp((ImGui::GetIO().MousePos.x - start) / (end - start), 0.0f, 1.0f);
        stripScrollTarget = logic::stripScrollOffset(fraction, stripContentWidth, stripViewWidth);
        stripScrollPending = true;
    }
    const float alpha = metrics.canScroll ? 1.0f : 0.35f;
    drawSliderTrack(ImGui::GetWindowDrawList(), start, end, rect.GetCenter().y, fraction,
                    colour(palette::accentGreen, alpha), alpha);
}

void MainWindow::Impl::drawTileScaleHandle(const ImRect& rect)
{
    const float top = rect.Min.y + std::max(0.0f, (rect.GetHeight() - pts(134)) / 2);
    const float x = rect.GetCenter().x;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 glyphColour = colour(palette::mutedText, 0.5f);
    drawIcon(list, icon::picture, 14, ImVec2(x, top + pts(7)), glyphColour);
    const float trackTop = top + pts(14) + pts(6);
    const float trackBottom = trackTop + pts(100);
    drawIcon(list, icon::picture, 8, ImVec2(x, trackBottom + pts(6) + pts(10) - pts(6)), glyphColour);

    ImGui::SetCursorScreenPos(ImVec2(rect.Min.x, trackTop));
    ImGui::InvisibleButton("##thumbScale", ImVec2(std::max(1.0f, rect.GetWidth()), pts(100)));
    tooltip("Drag up to make input tiles bigger, down to make them smaller");
    const float travelTop = trackTop + pts(7), travelBottom = trackBottom - pts(7);
    const double scale = deps.mixer->state().thumbnailScale;
    if (ImGui::IsItemActive() && travelBottom > travelTop) {
        const float fraction = std::clamp((travelBottom - ImGui::GetIO().MousePos.y) / (travelBottom - travelTop), 0.0f, 1.0f);
        const double wanted = 0.7 + 0.9 * fraction;
        if (std::abs(wanted - scale) > 0.0001)
            deps.mixer->setThumbnailScale(wanted);
    }
    const float knobY = travelBottom - (travelBottom - travelTop) * static_cast<float>((scale - 0.7) / 0.9);
    list->AddRectFilled(ImVec2(x - pts(2), trackTop), ImVec2(x + pts(2), trackBottom), colour(palette::well), pts(4));
    list->AddRectFilled(ImVec2(x - pts(2), knobY), ImVec2(x + pts(2), trackBottom), colour(palette::accentGreen), pts(4));
    list->AddCircleFilled(ImVec2(x, knobY), pts(7), colour(palette::accentGreen), 20);
}

} // namespace korvo::ui
