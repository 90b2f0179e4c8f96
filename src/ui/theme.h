#pragma once
// The interface's look: one UI scale, the font faces built at the point sizes the interface uses,
// and a dark violet Dear ImGui style with its named palette. Every region takes its fonts from
// font(), its lengths from uiScale() and pixel(), and its colours from the palette.
// UI thread only; buildFonts runs between Dear ImGui frames.

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvo::ui {

enum Face : int { regular = 0, semibold, bold, italic, mono, monoBold, title, icons };
constexpr int faceCount = 8;
constexpr int largestPoints = 72;

// The point sizes built for a face, smallest first.
std::span<const int> faceSizes(int face);

namespace palette {
inline const ImVec4 window{0.055f, 0.043f, 0.086f, 1};
inline const ImVec4 card{0.086f, 0.07f, 0.125f, 1};
inline const ImVec4 well{0.045f, 0.035f, 0.065f, 1};
inline const ImVec4 raised{0.165f, 0.14f, 0.22f, 1};
inline const ImVec4 buttonHovered{0.093f, 0.077f, 0.127f, 1};
inline const ImVec4 chipHovered{0.105f, 0.0875f, 0.1425f, 1};
inline const ImVec4 wellHovered{0.087f, 0.07175f, 0.11925f, 1};
inline const ImVec4 outline{0.3f, 0.26f, 0.38f, 1};
inline const ImVec4 mutedText{0.67f, 0.64f, 0.73f, 1};
inline const ImVec4 accentGreen{0.11f, 0.776f, 0.541f, 1};
inline const ImVec4 titleViolet{0.525f, 0.373f, 0.847f, 1};
inline const ImVec4 amber{1, 0.839f, 0.039f, 1};
inline const ImVec4 recordRed{1, 0.271f, 0.227f, 1};
inline const ImVec4 onAirRed{0.86f, 0.2f, 0.24f, 1};
inline const ImVec4 liveGreen{0.188f, 0.82f, 0.345f, 1};
inline const ImVec4 orange{1, 0.624f, 0.039f, 1};
inline const ImVec4 knob{225 / 255.0f, 222 / 255.0f, 232 / 255.0f, 1};
inline const ImVec4 white{1, 1, 1, 1};
} // namespace palette

// A palette colour at another alpha, packed for a draw list.
ImU32 colour(const ImVec4& c, float alpha = 1.0f);

// Sets the UI scale (values not above 0.1 give 1), rebuilds the font atlas and the font table and
// applies the theme. False when a face's font family is not installed; its sizes then come from
// the regular face (or Dear ImGui's own font when the regular face is missing too).
bool buildFonts(float scale);
// Resets Dear ImGui's style to the interface's for a scale.
void applyTheme(float scale);
float uiScale();
// A length in points in pixels.
inline float pts(float points)
{
    return points * uiScale();
}
// The width of hairlines, outlines and dividers: the scale rounded, at least 1.
float pixel();
// The face's font at the nearest built size to the points (0..72); Dear ImGui's current font
// before the first build.
ImFont* font(int face, float points);

// The factor that turns an em size into Dear ImGui's SizePixels, from the TrueType tables
// (1 when they can't be read).
float fontEmRatio(const std::vector<uint8_t>& data);
// The bytes of the installed font file that fontconfig finds for the face; empty when its family
// is missing. Read once per face and kept for the life of the process.
const std::vector<uint8_t>& systemFontData(int face);

} // namespace korvo::ui
