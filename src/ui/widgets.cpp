#include "ui/widgets.h"

#include "ui/icons.h"
#include "ui/imgui_compat.h"
#include "ui/open_link.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvo::ui {
namespace {

ImDrawList* windowList()
{
    return ImGui::GetWindowDrawList();
}

// The part of a label before its "##" id suffix.
std::string_view visibleLabel(const char* label)
{
    return {label, static_cast<size_t>(ImGui::FindRenderedTextEnd(label) - label)};
}

ImVec2 textSize(ImFont* font, std::string_view text)
{
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size());
}

void addText(ImDrawList* list, ImFont* font, ImVec2 at, ImU32 colour, std::string_view text)
{
    list->AddText(font, font->FontSize, at, colour, text.data(), text.data() + text.size());
}

ImVec4 blend(const ImVec4& a, const ImVec4& b, float t)
{
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

ImU32 labelColour(bool disabled, bool highlighted)
{
    if (disabled)
        return colour(palette::mutedText, 0.35f);
    return highlighted ? colour(palette::white) : colour(palette::mutedText);
}

void outlineItem(const ImRect& rect, float roundingPoints)
{
    strokeRect(windowList(), rect, colour(palette::outline), pts(roundingPoints), pixel());
}

// A centred label, or one cut with an ellipsis when it is wider than the rectangle less 6 points.
void drawButtonLabel(ImFont* font, const ImRect& rect, ImU32 colour, std::string_view label)
{
    if (textSize(font, label).x > rect.GetWidth() - pts(6)) {
        const float y = std::floor(rect.Min.y + (rect.GetHeight() - font->FontSize) / 2);
        drawFittedText(windowList(), font, ImVec2(rect.Min.x + pts(3), y), rect.Max.x - pts(3), colour, label, 0.5f);
        return;
    }
    drawCentredText(windowList(), font, rect, colour, label);
}

// Calls fn with each code point of the UTF-8 text, up to a zero code point.
template <typename Fn>
void forEachCodePoint(std::string_view text, Fn&& fn)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        unsigned c = 0;
        p += ImTextCharFromUtf8(&c, p, end);
        if (c == 0)
            break;
        fn(static_cast<ImWchar>(c));
    }
}

ImRect lastItemRect()
{
    return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

} // namespace

void pushUuidId(const Uuid& id)
{
    const uint64_t halves[2] = {id.hi, id.lo};
    const auto* bytes = reinterpret_cast<const char*>(halves);
    ImGui::PushID(bytes, bytes + sizeof(halves));
}

bool beginRegion(const char* id, const ImRect& rect, ImGuiWindowFlags extraFlags, std::optional<ImVec4> background)
{
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, background.value_or(ImVec4(0, 0, 0, 0)));
    const bool visible =
        ImGui::BeginChild(id, ImVec2(std::max(1.0f, rect.GetWidth()), std::max(1.0f, rect.GetHeight())), false,
                          extraFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return visible;
}

void endRegion()
{
    ImGui::EndChild();
}

void text(ImFont* font, ImU32 colour, std::string_view text)
{
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void wrappedText(ImFont* font, ImU32 colour, std::string_view content, float wrapWidth)
{
    ImGui::PushTextWrapPos(wrapWidth > 0 ? ImGui::GetCursorPosX() + wrapWidth : 0.0f);
    text(font, colour, content);
    ImGui::PopTextWrapPos();
}

float trackedTextWidth(ImFont* font, std::string_view text, float spacingPoints)
{
    float width = 0;
    int glyphs = 0;
    forEachCodePoint(text, [&](ImWchar c) {
        width += font->GetCharAdvance(c);
        ++glyphs;
    });
    if (glyphs >= 2)
        width += pts(spacingPoints) * static_cast<float>(glyphs - 1);
    return width;
}

void drawTrackedText(ImDrawList* list, ImFont* font, ImVec2 position, ImU32 colour, std::string_view text,
                     float spacingPoints)
{
    float x = std::floor(position.x);
    const float y = std::floor(position.y);
    forEachCodePoint(text, [&](ImWchar c) {
        font->RenderChar(list, font->FontSize, ImVec2(x, y), colour, c);
        x += font->GetCharAdvance(c) + pts(spacingPoints);
    });
}

void trackedText(ImFont* font, ImU32 colour, std::string_view text, float spacingPoints)
{
    drawTrackedText(windowList(), font, ImGui::GetCursorScreenPos(), colour, text, spacingPoints);
    ImGui::Dummy(ImVec2(trackedTextWidth(font, text, spacingPoints), font->FontSize));
}

void sectionLabel(std::string_view label)
{
    ImFont* f = font(bold, 11);
    const ImU32 c = colour(palette::mutedText, 0.6f);
    const float available = ImGui::GetContentRegionAvail().x;
    if (trackedTextWidth(f, label, 1) <= available) {
        trackedText(f, c, label, 1);
        return;
    }
    wrappedText(f, c, label, available);
}

void drawGradientTitle(ImDrawList* list, ImVec2 position, std::string_view label, float points)
{
    ImFont* f = font(title, points);
    const ImVec2 at(std::floor(position.x), std::floor(position.y));
    const int first = list->VtxBuffer.Size;
    addText(list, f, at, colour(palette::white), label);
    const float width = textSize(f, label).x;
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, first, list->VtxBuffer.Size, at,
                                                  ImVec2(at.x + std::max(width, 1.0f), at.y),
                                                  colour(palette::titleViolet), colour(palette::accentGreen));
}

void displayTitle(std::string_view label, float points)
{
    drawGradientTitle(windowList(), ImGui::GetCursorScreenPos(), label, points);
    ImGui::Dummy(textSize(font(title, points), label));
}

float titleTextWidth(std::string_view label, float points)
{
    return textSize(font(title, points), label).x;
}

void tooltip(const char* content)
{
    if (!content || !*content || !compat::itemHoveredForTooltip())
        return;
    ImGui::PushStyleColor(ImGuiCol_PopupBg, palette::card);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pts(8), pts(6)));
    ImGui::BeginTooltip();
    ImGui::PushFont(font(regular, 11));
    ImGui::PushTextWrapPos(pts(320));
    ImGui::TextUnformatted(content);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void textLink(const char* label, const char* address, float points)
{
    ImFont* f = font(regular, points);
    const ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, label);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton(label, ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y))))
        openLink(address);
    const bool hovered = ImGui::IsItemHovered();
    const ImU32 c = colour(palette::accentGreen, hovered ? 1.0f : 0.8f);
    windowList()->AddText(f, f->FontSize, at, c, label);
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        windowList()->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), c, pixel());
    }
}

bool button(const char* label, float widthPoints, bool primary, bool disabled, float heightPoints)
{
    const float width = widthPoints > 0 ? pts(widthPoints) : ImGui::GetContentRegionAvail().x;
    ImGui::BeginDisabled(disabled);
    const bool pressed = ImGui::InvisibleButton(label, ImVec2(std::max(1.0f, width), std::max(1.0f, pts(heightPoints))));
    ImGui::EndDisabled();
    const ImRect rect = lastItemRect();
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();

    ImVec4 fill = primary ? palette::raised : palette::well;
    if (!disabled) {
        if (primary && held)
            fill = blend(fill, palette::outline, 0.3f);
        else if (!primary && hovered)
            fill = blend(fill, palette::raised, held ? 0.6f : 0.3f);
    }
    windowList()->AddRectFilled(rect.Min, rect.Max, ImGui::ColorConvertFloat4ToU32(fill), pts(4));
    outlineItem(rect, 4);
    drawButtonLabel(font(semibold, 12), rect, labelColour(disabled, primary), visibleLabel(label));
    return pressed && !disabled;
}

bool chipButton(const char* label, ImVec2 size, ImFont* chipFont, bool selected, ImU32 selectedFill,
                float radiusPoints, bool disabled)
{
    ImGui::BeginDisabled(disabled);
    const bool pressed = ImGui::InvisibleButton(label, size);
    ImGui::EndDisabled();
    const ImRect rect = lastItemRect();
    ImU32 fill = colour(palette::well);
    if (selected)
        fill = selectedFill != 0 ? selectedFill : colour(palette::raised);
    else if (ImGui::IsItemHovered() && !disabled)
        fill = colour(palette::chipHovered);
    windowList()->AddRectFilled(rect.Min, rect.Max, fill, pts(radiusPoints));
    strokeRect(windowList(), rect, colour(palette::outline), pts(radiusPoints), pixel());
    drawCentredText(windowList(), chipFont, rect, labelColour(disabled, selected), visibleLabel(label));
    return pressed && !disabled;
}

bool tileToggle(const char* label, bool on, const ImVec4& onColour, float width, float height)
{
    const bool pressed = ImGui::InvisibleButton(label, ImVec2(std::max(1.0f, width), std::max(1.0f, height)));
    const ImRect rect = lastItemRect();
    ImVec4 fill = on ? onColour : palette::well;
    if (!on && ImGui::IsItemHovered())
        fill = blend(palette::well, palette::raised, 0.5f);
    windowList()->AddRectFilled(rect.Min, rect.Max, ImGui::ColorConvertFloat4ToU32(fill), pts(3));
    outlineItem(rect, 3);
    drawCentredText(windowList(), font(bold, 10), rect, on ? colour(palette::white) : colour(palette::mutedText),
                    visibleLabel(label));
    return pressed;
}

bool roundIconButton(const char* id, const char* glyph, float iconPoints, ImVec2 centre, float radiusPoints,
                     ImU32 iconColour)
{
    const float r = pts(radiusPoints);
    ImGui::SetCursorScreenPos(ImVec2(centre.x - r, centre.y - r));
    const bool pressed = ImGui::InvisibleButton(id, ImVec2(2 * r, 2 * r));
    windowList()->AddCircleFilled(centre, r, IM_COL32(0, 0, 0, ImGui::IsItemHovered() ? 178 : 140), 24);
    drawIcon(windowList(), glyph, iconPoints, centre, iconColour);
    return pressed;
}

bool dropdownButton(const char* id, const char* glyph, std::string_view label, float sizePoints, bool framed)
{
    ImFont* f = font(semibold, sizePoints);
    const float across = pts(framed ? 10 : 2);
    const float down = pts(framed ? 6 : 2);
    const float iconWidth = glyph ? pts(5) + pts(sizePoints) : 0;
    const float chevron = 0.8f * sizePoints;
    const float labelWidth = textSize(f, label).x;
    const ImVec2 size(2 * across + iconWidth + labelWidth + pts(4) + pts(chevron), 2 * down + f->FontSize);
    const bool pressed = ImGui::InvisibleButton(id, size);
    const ImRect rect = lastItemRect();
    const bool hovered = ImGui::IsItemHovered();
    if (framed) {
        windowList()->AddRectFilled(rect.Min, rect.Max, colour(hovered ? palette::buttonHovered : palette::well), pts(4));
        outlineItem(rect, 4);
    } else if (hovered) {
        windowList()->AddRectFilled(rect.Min, rect.Max, colour(palette::raised, 0.6f), pts(4));
    }
    const float middle = (rect.Min.y + rect.Max.y) / 2;
    float x = rect.Min.x + across;
    if (glyph) {
        drawIcon(windowList(), glyph, sizePoints, ImVec2(x + (iconWidth - pts(5)) / 2, middle), colour(palette::mutedText));
        x += iconWidth;
    }
    addText(windowList(), f, ImVec2(x, std::floor(middle - f->FontSize / 2)), colour(palette::mutedText), label);
    drawIcon(windowList(), icon::chevronDown, chevron, ImVec2(x + labelWidth + pts(4) + 0.4f * pts(sizePoints), middle),
             colour(palette::mutedText, 0.7f));
    return pressed;
}

bool beginCombo(const char* label, const char* preview)
{
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::CalcItemWidth();
    const float height = ImGui::GetFrameHeight();
    ImDrawList* list = windowList(); // the field's window: an open combo's popup is current afterwards
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pts(8), ImGui::GetStyle().FramePadding.y));
    const bool open = ImGui::BeginCombo(label, preview, ImGuiComboFlags_HeightLarge | ImGuiComboFlags_NoArrowButton);
    ImGui::PopStyleVar();
    drawIcon(list, icon::chevronDown, 11, ImVec2(at.x + width - pts(12), at.y + height / 2),
             colour(palette::mutedText, 0.7f));
    return open;
}

bool menuItem(const char* label, bool selected, bool enabled)
{
    // The tick sits where Dear ImGui puts its own check mark; the item never shows as selected.
    return ImGui::MenuItem(label, nullptr, selected, enabled);
}

bool colorWell(const char* id, double& red, double& green, double& blue, float widthPoints)
{
    ImGui::PushID(id);
    const ImVec4 swatch(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), 1);
    if (ImGui::ColorButton("##well", swatch, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip,
                           ImVec2(pts(widthPoints), pts(18))))
        ImGui::OpenPopup("##picker");
    bool changed = false;
    if (ImGui::BeginPopup("##picker")) {
        float rgb[3] = {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)};
        if (ImGui::ColorPicker3("##p", rgb, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoSidePreview |
                                                ImGuiColorEditFlags_PickerHueBar)) {
            // The picker's number fields take any typed value; the mixer and the show file
            // expect 0..1.
            red = std::clamp(static_cast<double>(rgb[0]), 0.0, 1.0);
            green = std::clamp(static_cast<double>(rgb[1]), 0.0, 1.0);
            blue = std::clamp(static_cast<double>(rgb[2]), 0.0, 1.0);
            changed = true;
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
    return changed;
}

bool segmented(const char* id, const char* const* labels, int count, int& selected, float width,
               const unsigned char* disabled)
{
    ImGui::PushID(id);
    ImFont* f = font(regular, 11);
    const float height = pts(22);
    const float total = width > 0 ? width : ImGui::GetContentRegionAvail().x;
    const float segment = total / static_cast<float>(std::max(1, count));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float radius = pts(4);
    ImDrawList* list = windowList();
    list->AddRectFilled(origin, ImVec2(origin.x + total, origin.y + height), colour(palette::well), radius);
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        const ImRect rect(origin.x + static_cast<float>(i) * segment, origin.y,
                          origin.x + static_cast<float>(i + 1) * segment, origin.y + height);
        ImGui::SetCursorScreenPos(rect.Min);
        ImGui::PushID(i);
        const bool off = disabled && disabled[i] != 0;
        ImGui::BeginDisabled(off);
        if (ImGui::InvisibleButton("##seg", ImVec2(std::max(1.0f, segment), height)) && i != selected) {
            selected = i;
            changed = true;
        }
        ImGui::EndDisabled();
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        if (i == selected || hovered) {
            ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
            if (count == 1)
                corners = ImDrawFlags_RoundCornersAll;
            else if (i == 0)
                corners = ImDrawFlags_RoundCornersLeft;
            else if (i == count - 1)
                corners = ImDrawFlags_RoundCornersRight;
            list->AddRectFilled(rect.Min, rect.Max, colour(palette::raised, i == selected ? 1.0f : 0.5f), radius, corners);
        }
        if (i > 0)
            list->AddLine(ImVec2(rect.Min.x, rect.Min.y + pts(4)), ImVec2(rect.Min.x, rect.Max.y - pts(4)),
                          colour(palette::outline), pixel());
        drawCentredText(list, f, rect, labelColour(off, i == selected), labels[i]);
    }
    strokeRect(list, ImRect(origin, ImVec2(origin.x + total, origin.y + height)), colour(palette::outline), radius, pixel());
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(total, height));
    ImGui::PopID();
    return changed;
}

bool slider(const char* id, double& value, double minimum, double maximum, float width)
{
    ImGui::InvisibleButton(id, ImVec2(std::max(pts(20), width), pts(16)));
    const ImRect rect = lastItemRect();
    const float r = pts(6.5f);
    const float x0 = rect.Min.x + r;
    const float x1 = rect.Max.x - r;
    const float middle = (rect.Min.y + rect.Max.y) / 2;
    bool changed = false;
    if (ImGui::IsItemActive() && x1 > x0) {
        const double t = std::clamp((ImGui::GetIO().MousePos.x - x0) / (x1 - x0), 0.0f, 1.0f);
        const double next = minimum + (maximum - minimum) * t;
        if (next != value) {
            value = next;
            changed = true;
        }
    }
    const float f = maximum > minimum ? static_cast<float>(std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0)) : 0;
    const bool lit = ImGui::IsItemHovered() || ImGui::IsItemActive();
    drawSliderTrack(windowList(), x0, x1, middle, f, colour(lit ? palette::white : palette::knob), 1);
    return changed;
}

std::string sliderValueText(double value, const char* format)
{
    char shown[32];
    if (format && std::strcmp(format, "fade") == 0) {
        if (value <= 0)
            return "Cut";
        std::snprintf(shown, sizeof shown, "%.1fs", value);
    } else {
        // The caller's printf-style format for one double.
        std::snprintf(shown, sizeof shown, format ? format : "%.2f", value);
    }
    return shown;
}

bool labeledSlider(const char* label, double& value, double minimum, double maximum, const char* format,
                   float labelWidthPoints, float valueWidthPoints)
{
    ImGui::PushID(label);
    ImFont* f = font(regular, 10);
    const float rowHeight = pts(16);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float available = ImGui::GetContentRegionAvail().x;
    const float textY = origin.y + (rowHeight - f->FontSize) / 2;
    ImDrawList* list = windowList();
    drawFittedText(list, f, ImVec2(origin.x, textY), origin.x + pts(labelWidthPoints), colour(palette::mutedText, 0.7f),
                   visibleLabel(label), 0);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + pts(labelWidthPoints) + pts(8), origin.y));
    const bool changed = slider("##slider", value, minimum, maximum,
                                available - pts(labelWidthPoints) - pts(valueWidthPoints) - pts(16));
    const std::string shown = sliderValueText(value, format);
    const float shownWidth = textSize(f, shown).x;
    addText(list, f, ImVec2(origin.x + available - shownWidth, textY), colour(palette::mutedText, 0.6f), shown);
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + rowHeight));
    ImGui::Dummy(ImVec2(available, 0));
    ImGui::PopID();
    return changed;
}

bool switchButton(const char* id, bool& on, bool disabled)
{
    const ImVec2 size(pts(26), pts(15));
    ImGui::BeginDisabled(disabled);
    const bool pressed = ImGui::InvisibleButton(id, size);
    ImGui::EndDisabled();
    if (pressed && !disabled)
        on = !on;
    const ImRect rect = lastItemRect();
    const float a = disabled ? 0.4f : 1.0f;
    const float half = size.y / 2;
    ImDrawList* list = windowList();
    list->AddRectFilled(rect.Min, rect.Max, colour(on ? palette::accentGreen : palette::outline, a), half);
    const float knobX = on ? rect.Max.x - half : rect.Min.x + half;
    list->AddCircleFilled(ImVec2(knobX, rect.Min.y + half), half - pts(1.5f),
                          IM_COL32(255, 255, 255, static_cast<int>(a * 235)), 20);
    return pressed && !disabled;
}

bool toggleSwitch(const char* label, bool& on, float labelPoints, bool disabled)
{
    ImGui::PushID(label);
    ImFont* f = font(regular, labelPoints);
    const float rowHeight = std::max(f->FontSize, pts(15));
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (rowHeight - pts(15)) / 2);
    const bool toggled = switchButton("##sw", on, disabled);
    ImGui::SameLine(0, pts(6));
    ImGui::SetCursorPosY(y + (rowHeight - f->FontSize) / 2);
    text(f, colour(palette::mutedText, disabled ? 0.4f : 1.0f), visibleLabel(label));
    ImGui::PopID();
    return toggled;
}

bool minutesStepper(const char* id, int& minutes, bool disabled)
{
    ImGui::PushID(id);
    const int before = minutes;
    ImFont* sign = font(semibold, 12);
    if (chipButton("-", ImVec2(pts(26), pts(22)), sign, false, 0, 4, disabled || minutes <= 5))
        minutes = std::max(5, minutes - 5);
    ImGui::SameLine(0, pts(4));
    if (chipButton("+", ImVec2(pts(26), pts(22)), sign, false, 0, 4, disabled || minutes >= 180))
        minutes = std::min(180, minutes + 5);
    ImGui::SameLine(0, pts(8));
    ImFont* f = font(regular, 11);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (pts(22) - f->FontSize) / 2);
    text(f, colour(palette::mutedText, disabled ? 0.4f : 1.0f), std::to_string(minutes) + " minutes");
    ImGui::PopID();
    return minutes != before;
}

void strokeRect(ImDrawList* list, const ImRect& rect, ImU32 colour, float rounding, float width)
{
    const float inset = width / 2;
    list->AddRect(ImVec2(rect.Min.x + inset, rect.Min.y + inset), ImVec2(rect.Max.x - inset, rect.Max.y - inset),
                  colour, rounding, 0, width);
}

void dashedRect(ImDrawList* list, const ImRect& rect, ImU32 colour, float dashPoints, float rounding, float width)
{
    for (const float v : {rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y}) {
        if (!std::isfinite(v))
            return;
    }
    if (rect.GetWidth() > 100000 || rect.GetHeight() > 100000)
        return;
    const float dash = std::max(2.0f, pts(dashPoints));
    const float radius = std::min(std::min(rect.GetWidth(), rect.GetHeight()) / 2, rounding);
    list->PathClear();
    list->PathRect(ImVec2(rect.Min.x + 0.5f, rect.Min.y + 0.5f), ImVec2(rect.Max.x - 0.5f, rect.Max.y - 0.5f),
                   std::max(0.0f, radius));
    ImVector<ImVec2> path;
    path.swap(list->_Path);
    if (path.Size < 2)
        return;
    const ImVec2 first = path[0]; // push_back may move the storage the reference points into
    path.push_back(first);

    ImVector<ImVec2> run;
    bool drawing = true;
    float left = dash; // what remains of the current run
    run.push_back(path[0]);
    for (int i = 1; i < path.Size; ++i) {
        ImVec2 from = path[i - 1];
        const ImVec2 to = path[i];
        float segment = std::sqrt(ImLengthSqr(ImVec2(to.x - from.x, to.y - from.y)));
        while (segment > left) {
            const float t = left / segment;
            const ImVec2 cut(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            if (drawing) {
                run.push_back(cut);
                list->AddPolyline(run.Data, run.Size, colour, ImDrawFlags_None, width);
            }
            run.resize(0);
            drawing = !drawing;
            if (drawing)
                run.push_back(cut);
            segment -= left;
            from = cut;
            left = dash;
        }
        left -= segment;
        if (drawing)
            run.push_back(to);
    }
    if (drawing && run.Size >= 2)
        list->AddPolyline(run.Data, run.Size, colour, ImDrawFlags_None, width);
}

void divider(ImDrawList* list, float x0, float x1, float y)
{
    list->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + pixel()), colour(palette::outline));
}

void drawIcon(ImDrawList* list, const char* glyph, float points, ImVec2 centre, ImU32 colour)
{
    drawIconShape(list, glyph, std::round(pts(points)), ImVec2(std::floor(centre.x), std::floor(centre.y)), colour);
}

void drawCentredText(ImDrawList* list, ImFont* font, const ImRect& rect, ImU32 colour, std::string_view text)
{
    const ImVec2 size = textSize(font, text);
    addText(list, font,
            ImVec2(std::floor(rect.Min.x + (rect.GetWidth() - size.x) / 2),
                   std::floor(rect.Min.y + (rect.GetHeight() - size.y) / 2)),
            colour, text);
}

void drawFittedText(ImDrawList* list, ImFont* font, ImVec2 position, float rightLimit, ImU32 colour,
                    std::string_view text, float alignment)
{
    const float room = rightLimit - position.x;
    const float width = textSize(font, text).x;
    if (width <= room) {
        addText(list, font, ImVec2(std::floor(position.x + (room - width) * alignment), position.y), colour, text);
        return;
    }
    static constexpr std::string_view ellipsis = "\u2026";
    const float ellipsisWidth = textSize(font, ellipsis).x;
    // The longest prefix of whole code points that leaves room for the ellipsis.
    size_t fits = 0;
    float fitsWidth = 0;
    for (size_t at = 0; at < text.size();) {
        unsigned c = 0;
        const int length = ImTextCharFromUtf8(&c, text.data() + at, text.data() + text.size());
        const size_t next = at + static_cast<size_t>(std::max(1, length));
        const float prefixWidth = textSize(font, text.substr(0, next)).x;
        if (prefixWidth + ellipsisWidth > room)
            break;
        fits = next;
        fitsWidth = prefixWidth;
        at = next;
    }
    const std::string shown = std::string(text.substr(0, fits)) + std::string(ellipsis);
    const float x = std::floor(position.x + std::max(0.0f, room - (fitsWidth + ellipsisWidth)) * alignment);
    addText(list, font, ImVec2(x, position.y), colour, shown);
}

void drawImage(ImDrawList* list, ImTextureID texture, const ImRect& rect, float opacity)
{
    if (!texture || rect.GetWidth() <= 0 || rect.GetHeight() <= 0)
        return;
    const auto alpha = static_cast<int>(std::clamp(opacity, 0.0f, 1.0f) * 255);
    list->AddImage(texture, rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32(255, 255, 255, alpha));
}

void drawMeter(ImDrawList* list, const ImRect& rect, float level, int segments, bool vertical)
{
    if (segments <= 0)
        return;
    const float gap = pts(2);
    const float extent = vertical ? rect.GetHeight() : rect.GetWidth();
    const float length = (extent - static_cast<float>(segments - 1) * gap) / static_cast<float>(segments);
    if (length <= 0.5f)
        return;
    for (int i = 0; i < segments; ++i) {
        const float fraction = segments < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(segments - 1);
        const ImVec4& c = fraction > 0.85f ? palette::recordRed : fraction > 0.65f ? palette::amber : palette::accentGreen;
        const bool lit = level >= static_cast<float>(i + 1) / static_cast<float>(segments);
        const float offset = static_cast<float>(i) * (length + gap);
        ImRect segment = rect;
        if (vertical) {
            segment.Max.y = rect.Max.y - offset;
            segment.Min.y = segment.Max.y - length;
        } else {
            segment.Min.x = rect.Min.x + offset;
            segment.Max.x = segment.Min.x + length;
        }
        list->AddRectFilled(segment.Min, segment.Max, colour(c, lit ? 1.0f : 0.15f), pts(1));
    }
}

void drawSliderTrack(ImDrawList* list, float x0, float x1, float middle, float fraction, ImU32 knobColour, float alpha)
{
    const ImVec2 trackMin(x0 - pts(2), middle - pts(2));
    const ImVec2 trackMax(x1 + pts(2), middle + pts(2));
    const float knob = x0 + (x1 - x0) * fraction;
    list->AddRectFilled(trackMin, trackMax, colour(palette::well, alpha), pts(4));
    list->AddRect(trackMin, trackMax, colour(palette::outline, 0.7f * alpha), pts(4), 0, 1);
    list->AddRectFilled(trackMin, ImVec2(knob, trackMax.y), colour(palette::accentGreen, alpha), pts(4));
    list->AddCircleFilled(ImVec2(knob, middle), pts(6.5f), knobColour, 20);
}

void drawCrossBadge(ImDrawList* list, ImVec2 centre, float radius, ImU32 fill, ImU32 crossColour)
{
    list->AddCircleFilled(centre, radius, fill, 24);
    const float e = 0.38f * radius;
    const float width = std::max(1.0f, 0.16f * radius);
    list->AddLine(ImVec2(centre.x - e, centre.y - e), ImVec2(centre.x + e, centre.y + e), crossColour, width);
    list->AddLine(ImVec2(centre.x - e, centre.y + e), ImVec2(centre.x + e, centre.y - e), crossColour, width);
}

void fadeVertices(ImDrawList* list, int firstVertex, float factor)
{
    for (int i = std::max(0, firstVertex); i < list->VtxBuffer.Size; ++i) {
        ImU32& c = list->VtxBuffer[i].col;
        const auto alpha = static_cast<ImU32>(static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) * factor);
        c = (c & ~IM_COL32_A_MASK) | (std::min<ImU32>(alpha, 255) << IM_COL32_A_SHIFT);
    }
}

ImU32 withAlpha(const ImVec4& c, float factor)
{
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w * factor));
}

bool beginCard(const char* id, float paddingPoints, float backgroundAlpha)
{
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(palette::card.x, palette::card.y, palette::card.z, backgroundAlpha));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, pts(6));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pts(paddingPoints), pts(paddingPoints)));
    const bool visible = compat::beginChildFittingContent(
        id, FLT_MAX, ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    return visible;
}

bool beginScrollList(const char* id, float maximumPoints)
{
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, pts(6));
    const bool visible = compat::beginChildFittingContent(id, pts(maximumPoints), ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    return visible;
}

bool beginPopover(const char* id, bool* openRequest, ImVec2 anchor, float widthPoints, ImVec2 pivot,
                  float paddingPoints)
{
    if (openRequest && *openRequest) {
        ImGui::OpenPopup(id);
        *openRequest = false;
    }
    if (!ImGui::IsPopupOpen(id))
        return false;
    ImGui::SetNextWindowPos(anchor, ImGuiCond_Appearing, pivot);
    ImGui::SetNextWindowSizeConstraints(ImVec2(pts(widthPoints), 0), ImVec2(pts(widthPoints), FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pts(paddingPoints), pts(paddingPoints)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(8)));
    const bool open = ImGui::BeginPopup(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    return open;
}

void popoverHeading(std::string_view heading)
{
    trackedText(font(bold, 9), colour(palette::mutedText, 0.5f), heading, 1);
}

ImRect fitAspect(const ImRect& rect, float aspect)
{
    const float w = rect.GetWidth();
    const float h = rect.GetHeight();
    if (w <= 0 || h <= 0 || aspect <= 0)
        return rect;
    float fitW = w;
    float fitH = w / aspect;
    if (fitH > h) {
        fitH = h;
        fitW = h * aspect;
    }
    const float x = std::floor(rect.Min.x + (w - fitW) / 2);
    const float y = std::floor(rect.Min.y + (h - fitH) / 2);
    return ImRect(x, y, x + std::floor(fitW), y + std::floor(fitH));
}

} // namespace korvo::ui
