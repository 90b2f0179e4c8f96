#pragma once
// The interface's icons, named by the code points the rest of the interface passes around as
// UTF-8 text, and drawn as simple line shapes (round-capped strokes) rather than from a font.
// UI thread only.

#include "ui/icon_glyphs.h"

#include <imgui.h>

namespace korvo::ui {

// Draws the glyph (UTF-8, one code point) in a square of size pixels centred on the point. An
// unknown code point draws a small ring.
void drawIconShape(ImDrawList* drawList, const char* glyph, float size, ImVec2 centre, ImU32 colour);

} // namespace korvo::ui
