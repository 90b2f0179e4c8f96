#pragma once
// One short line of text (the countdown clock) drawn in memory into a premultiplied BGRA
// picture: either a full-screen card (digits as large as fit, centred on opaque black) or a
// transparent picture with a small clock centred at a chosen point; bold monospace with a black
// outline. Software only, so the UI thread's timer ticks never touch the graphics card.
//
// An object is used by one thread at a time (the countdown timer's, the UI thread); its font is
// opened on the first render.

#include "inputs/io/bgra_image.h"
#include "platform/line_rasterizer.h"

#include <memory>
#include <string>

namespace korvo {

class TextRasterizer {
public:
    struct Request {
        int width = 0;  // picture size in pixels
        int height = 0;
        std::string text; // UTF-8
        float r = 1, g = 1, b = 1; // text colour, 0..1
        bool fullScreen = true;
        // Without fullScreen: where the text's centre goes, as fractions of width and height.
        double x = 0.5;
        double y = 0.5;
    };

    // Where the text was placed, in pixels.
    struct TextRect {
        double left = 0;
        double top = 0;
        double width = 0;
        double height = 0;
    };

    // Tried in this order, each only when installed under exactly that name; otherwise bold
    // DejaVu Sans Mono or the system's nearest choice.
    static constexpr const char* preferredFamilies[] = {"Cascadia Mono", "Consolas", "Courier New", "Segoe UI"};
    static constexpr const char* fallbackFamily = "DejaVu Sans Mono";

    TextRasterizer();
    ~TextRasterizer();
    TextRasterizer(const TextRasterizer&) = delete;
    TextRasterizer& operator=(const TextRasterizer&) = delete;

    // The text on one line at an em size of `size` pixels; width and height 0 without a font.
    TextLine measure(const std::string& text, float size);

    // Draws the request into picture (and, when asked, where the text went into rect). False for
    // a size below 1 x 1 or when no font can be opened; the picture is then left untouched.
    bool render(const Request& request, io::BgraImage& picture, TextRect* rect = nullptr);

    // The family drawn with; empty until a font was opened.
    std::string family() const;

private:
    LineRasterizer* font();

    bool fontTried_ = false;
    std::unique_ptr<LineRasterizer> font_;
};

} // namespace korvo
