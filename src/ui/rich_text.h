#pragma once
// A paragraph of help-style text in one colour and size, with inline markers that are never drawn:
// "**" toggles bold, a lone "*" italic (both outside code), the backquote toggles code. Words wrap
// at the width and are never broken. UI thread, inside a window.

#include <imgui.h>

namespace korvo::ui {

// Draws at the cursor (size in points, as ui::font takes it; wrap width in pixels from the cursor)
// and reserves the area it used, so the cursor ends below the paragraph. The text is not copied.
void drawRichText(const char* text, float size, ImU32 colour, float wrapWidth);

} // namespace korvo::ui
