#pragma once
// The interface's own widget layer over Dear ImGui: flat buttons, chips, pills, a segmented
// control, a slider, a switch, regions, tooltips, letter-spaced and gradient text, and drawing
// helpers (outlines, dashed outlines, meters, icons, fitted text, images). Immediate mode like
// Dear ImGui: each control lays itself out at the cursor, draws into the current window's draw
// list and answers whether the operator acted this frame. Lengths named points are multiplied by
// the UI scale; pixels are used as they are. A label may carry an id suffix after "##", which is
// not drawn. UI thread only, inside a frame.

#include "core/uuid.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvo::ui {

// Pushes the id's 128 bits onto Dear ImGui's id stack; pop with ImGui::PopID.
void pushUuidId(const Uuid& id);

// Regions and text.
bool beginRegion(const char* id, const ImRect& rect, ImGuiWindowFlags extraFlags, std::optional<ImVec4> background);
void endRegion();
void text(ImFont* font, ImU32 colour, std::string_view text);
void wrappedText(ImFont* font, ImU32 colour, std::string_view text, float wrapWidth);
void trackedText(ImFont* font, ImU32 colour, std::string_view text, float spacingPoints);
float trackedTextWidth(ImFont* font, std::string_view text, float spacingPoints);
void sectionLabel(std::string_view text);
// A title in the title face, shaded from title violet at its left to accent green at its right.
void displayTitle(std::string_view text, float points);
float titleTextWidth(std::string_view text, float points);
void tooltip(const char* text);
// Link text in accent green that opens the web address in the desktop's browser when clicked.
void textLink(const char* label, const char* address, float points);

// Controls.
bool button(const char* label, float widthPoints, bool primary, bool disabled, float heightPoints);
bool chipButton(const char* label, ImVec2 size, ImFont* font, bool selected, ImU32 selectedFill, float radiusPoints,
                bool disabled);
bool tileToggle(const char* label, bool on, const ImVec4& onColour, float width, float height);
bool roundIconButton(const char* id, const char* glyph, float iconPoints, ImVec2 centre, float radiusPoints,
                     ImU32 iconColour);
bool dropdownButton(const char* id, const char* glyph, std::string_view text, float sizePoints, bool framed);
// A combo box without Dear ImGui's arrow, with the interface's chevron; end it with
// ImGui::EndCombo when it answers true.
bool beginCombo(const char* label, const char* preview);
bool menuItem(const char* label, bool selected, bool enabled);
// A colour swatch that opens a picker; the colour written back is always within 0..1, whatever
// was typed into the picker's number fields.
bool colorWell(const char* id, double& red, double& green, double& blue, float widthPoints);
bool segmented(const char* id, const char* const* labels, int count, int& selected, float width,
               const unsigned char* disabled);
bool slider(const char* id, double& value, double minimum, double maximum, float width);
// The value beside a labelled slider: the format "fade" shows "Cut" at 0 and below, else seconds
// with one decimal; any other format is a printf format for the value; none gives two decimals.
std::string sliderValueText(double value, const char* format);
bool labeledSlider(const char* label, double& value, double minimum, double maximum, const char* format,
                   float labelWidthPoints, float valueWidthPoints);
bool switchButton(const char* id, bool& on, bool disabled);
bool toggleSwitch(const char* label, bool& on, float labelPoints, bool disabled);
// "-" and "+" in steps of 5 within 5..180, then "%d minutes"; answers whether the value changed.
bool minutesStepper(const char* id, int& minutes, bool disabled);

// Drawing, no layout.
void strokeRect(ImDrawList* list, const ImRect& rect, ImU32 colour, float rounding, float width);
void dashedRect(ImDrawList* list, const ImRect& rect, ImU32 colour, float dashPoints, float rounding, float width);
void divider(ImDrawList* list, float x0, float x1, float y);
void drawIcon(ImDrawList* list, const char* glyph, float points, ImVec2 centre, ImU32 colour);
void drawCentredText(ImDrawList* list, ImFont* font, const ImRect& rect, ImU32 colour, std::string_view text);
void drawFittedText(ImDrawList* list, ImFont* font, ImVec2 position, float rightLimit, ImU32 colour,
                    std::string_view text, float alignment);
void drawTrackedText(ImDrawList* list, ImFont* font, ImVec2 position, ImU32 colour, std::string_view text,
                     float spacingPoints);
void drawGradientTitle(ImDrawList* list, ImVec2 position, std::string_view text, float points);
void drawImage(ImDrawList* list, ImTextureID texture, const ImRect& rect, float opacity);
void drawMeter(ImDrawList* list, const ImRect& rect, float level, int segments, bool vertical);
// A horizontal slider's track, its knob travelling from x0 to x1: green up to the knob at fraction
// (0..1); alpha dims the track and the green.
void drawSliderTrack(ImDrawList* list, float x0, float x1, float middle, float fraction, ImU32 knobColour, float alpha);
void drawCrossBadge(ImDrawList* list, ImVec2 centre, float radius, ImU32 fill, ImU32 crossColour);
// Every vertex added since firstVertex gets its alpha multiplied by factor.
void fadeVertices(ImDrawList* list, int firstVertex, float factor);
// The colour with its alpha multiplied by the factor, packed.
ImU32 withAlpha(const ImVec4& colour, float factor);
// A sheet's card: a rounded child window in the card colour at that alpha, padded, as tall as its
// content. A list that grows with its content up to the maximum height, then scrolls. Both are
// ended with ImGui::EndChild whatever they answer.
bool beginCard(const char* id, float paddingPoints, float backgroundAlpha);
bool beginScrollList(const char* id, float maximumPoints);
// A popover: a small popup opened when *openRequest is set (which it clears), placed at the anchor
// with the pivot when it appears, of a fixed width and as tall as its content. When it answers
// true the caller draws the content and ends it with ImGui::EndPopup.
bool beginPopover(const char* id, bool* openRequest, ImVec2 anchor, float widthPoints, ImVec2 pivot,
                  float paddingPoints);
// A popover's small letter-spaced heading.
void popoverHeading(std::string_view text);
// The largest rectangle of that aspect centred in rect, on whole pixels.
ImRect fitAspect(const ImRect& rect, float aspect);

} // namespace korvo::ui
