#include "ui/icons.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace korvo::ui {
namespace {

// Line drawing in a unit square centred on the icon, -0.5 to 0.5 both ways, y down.
struct Pen {
    ImDrawList* list;
    ImVec2 centre;
    float size;
    ImU32 colour;
    float width;

    ImVec2 at(float x, float y) const { return ImVec2(centre.x + x * size, centre.y + y * size); }
    void line(float x0, float y0, float x1, float y1) const { list->AddLine(at(x0, y0), at(x1, y1), colour, width); }
    void rect(float x0, float y0, float x1, float y1, float rounding = 0.08f) const
    {
        list->AddRect(at(x0, y0), at(x1, y1), colour, rounding * size, 0, width);
    }
    void fillRect(float x0, float y0, float x1, float y1) const { list->AddRectFilled(at(x0, y0), at(x1, y1), colour); }
    void circle(float x, float y, float r) const { list->AddCircle(at(x, y), r * size, colour, 20, width); }
    void disc(float x, float y, float r) const { list->AddCircleFilled(at(x, y), r * size, colour, 16); }
    void polyline(std::initializer_list<ImVec2> points, bool closed = false) const
    {
        ImVec2 scaled[12];
        int n = 0;
        for (const ImVec2& p : points)
            scaled[n++] = at(p.x, p.y);
        list->AddPolyline(scaled, n, colour, closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
    }
    void arc(float x, float y, float r, float from, float to) const
    {
        list->PathArcTo(at(x, y), r * size, from, to, 12);
        list->PathStroke(colour, ImDrawFlags_None, width);
    }
};

unsigned decode(const char* text)
{
    unsigned c = 0;
    ImTextCharFromUtf8(&c, text, nullptr);
    return c;
}

} // namespace

void drawIconShape(ImDrawList* drawList, const char* glyph, float size, ImVec2 centre, ImU32 colour)
{
    if (!glyph || size <= 0)
        return;
    const Pen pen{drawList, centre, size, colour, std::max(1.0f, size / 11.0f)};
    constexpr float pi = 3.14159265f;
    switch (decode(glyph)) {
    case 0xE040: // aperture
        pen.circle(0, 0, 0.42f);
        pen.line(-0.12f, -0.4f, 0.3f, 0.05f);
        pen.line(0.38f, -0.15f, -0.05f, 0.3f);
        pen.line(0.12f, 0.4f, -0.3f, -0.05f);
        pen.line(-0.38f, 0.15f, 0.05f, -0.3f);
        break;
    case 0xE060: // scenes: stacked frames
        pen.rect(-0.42f, -0.2f, 0.28f, 0.4f);
        pen.polyline({{-0.28f, -0.32f}, {0.4f, -0.32f}, {0.4f, 0.28f}});
        break;
    case 0xE064: // still camera
        pen.rect(-0.45f, -0.25f, 0.45f, 0.35f);
        pen.polyline({{-0.18f, -0.25f}, {-0.1f, -0.38f}, {0.1f, -0.38f}, {0.18f, -0.25f}});
        pen.circle(0, 0.05f, 0.16f);
        break;
    case 0xE06C: // tick
        pen.polyline({{-0.35f, 0.02f}, {-0.1f, 0.27f}, {0.38f, -0.25f}});
        break;
    case 0xE06D: // chevron down
        pen.polyline({{-0.3f, -0.12f}, {0, 0.18f}, {0.3f, -0.12f}});
        break;
    case 0xE070: // chevron up
        pen.polyline({{-0.3f, 0.12f}, {0, -0.18f}, {0.3f, 0.12f}});
        break;
    case 0xE07A: // right arrow in a circle
        pen.circle(0, 0, 0.42f);
        pen.line(-0.2f, 0, 0.2f, 0);
        pen.polyline({{0.04f, -0.16f}, {0.2f, 0}, {0.04f, 0.16f}});
        break;
    case 0xE081: // plus in a circle
        pen.circle(0, 0, 0.42f);
        pen.line(-0.2f, 0, 0.2f, 0);
        pen.line(0, -0.2f, 0, 0.2f);
        break;
    case 0xE082: // about: an i in a circle
        pen.circle(0, 0, 0.42f);
        pen.disc(0, -0.2f, 0.045f);
        pen.line(0, -0.05f, 0, 0.24f);
        break;
    case 0xE09E: // overview: a book
        pen.polyline({{0, -0.3f}, {-0.45f, -0.38f}, {-0.45f, 0.32f}, {0, 0.4f}, {0.45f, 0.32f}, {0.45f, -0.38f}, {0, -0.3f}});
        pen.line(0, -0.3f, 0, 0.4f);
        break;
    case 0xE0B6: // more: three dots
        for (const float x : {-0.3f, 0.0f, 0.3f})
            pen.disc(x, 0, 0.07f);
        break;
    case 0xE0D0: // film strip
        pen.rect(-0.35f, -0.42f, 0.35f, 0.42f);
        pen.line(-0.18f, -0.42f, -0.18f, 0.42f);
        pen.line(0.18f, -0.42f, 0.18f, 0.42f);
        for (const float y : {-0.2f, 0.0f, 0.2f}) {
            pen.line(-0.35f, y, -0.18f, y);
            pen.line(0.18f, y, 0.35f, y);
        }
        break;
    case 0xE0D7: // save: a floppy disc
        pen.polyline({{-0.4f, -0.4f}, {0.25f, -0.4f}, {0.4f, -0.25f}, {0.4f, 0.4f}, {-0.4f, 0.4f}}, true);
        pen.rect(-0.22f, -0.4f, 0.18f, -0.15f, 0);
        pen.rect(-0.25f, 0.08f, 0.25f, 0.4f, 0);
        break;
    case 0xE0F1: // headphones
        pen.arc(0, 0.05f, 0.36f, pi, 2 * pi);
        pen.rect(-0.42f, 0.05f, -0.22f, 0.38f);
        pen.rect(0.22f, 0.05f, 0.42f, 0.38f);
        break;
    case 0xE0F6: // picture
        pen.rect(-0.42f, -0.36f, 0.42f, 0.36f);
        pen.circle(-0.14f, -0.12f, 0.08f);
        pen.polyline({{-0.42f, 0.3f}, {0.05f, -0.05f}, {0.42f, 0.25f}});
        break;
    case 0xE0FF: // input strip: a row of tiles
        pen.rect(-0.45f, -0.2f, -0.17f, 0.2f);
        pen.rect(-0.13f, -0.2f, 0.13f, 0.2f);
        pen.rect(0.17f, -0.2f, 0.45f, 0.2f);
        break;
    case 0xE125: // network: three linked boxes
        pen.rect(-0.12f, -0.45f, 0.12f, -0.2f);
        pen.rect(-0.45f, 0.2f, -0.2f, 0.45f);
        pen.rect(0.2f, 0.2f, 0.45f, 0.45f);
        pen.polyline({{-0.32f, 0.2f}, {-0.32f, 0.0f}, {0.32f, 0.0f}, {0.32f, 0.2f}});
        pen.line(0, -0.2f, 0, 0);
        break;
    case 0xE12E: // pause
        pen.fillRect(-0.28f, -0.35f, -0.08f, 0.35f);
        pen.fillRect(0.08f, -0.35f, 0.28f, 0.35f);
        break;
    case 0xE13C: // play
        drawList->AddTriangleFilled(pen.at(-0.25f, -0.38f), pen.at(0.38f, 0), pen.at(-0.25f, 0.38f), colour);
        break;
    case 0xE13D: // plus
        pen.line(-0.35f, 0, 0.35f, 0);
        pen.line(0, -0.35f, 0, 0.35f);
        break;
    case 0xE142: // broadcast: a mast sending waves
        pen.disc(0, 0, 0.06f);
        pen.arc(0, 0, 0.22f, -0.25f * pi, 0.25f * pi);
        pen.arc(0, 0, 0.22f, 0.75f * pi, 1.25f * pi);
        pen.arc(0, 0, 0.4f, -0.25f * pi, 0.25f * pi);
        pen.arc(0, 0, 0.4f, 0.75f * pi, 1.25f * pi);
        break;
    case 0xE145: // loop: a circling arrow
        pen.arc(0, 0, 0.34f, -0.35f * pi, 1.35f * pi);
        pen.polyline({{0.1f, -0.42f}, {0.26f, -0.24f}, {0.04f, -0.16f}});
        break;
    case 0xE146: // repeat
        pen.polyline({{-0.38f, 0.05f}, {-0.38f, -0.15f}, {0.35f, -0.15f}});
        pen.polyline({{0.22f, -0.28f}, {0.35f, -0.15f}, {0.22f, -0.02f}});
        pen.polyline({{0.38f, -0.05f}, {0.38f, 0.15f}, {-0.35f, 0.15f}});
        pen.polyline({{-0.22f, 0.02f}, {-0.35f, 0.15f}, {-0.22f, 0.28f}});
        break;
    case 0xE154: // gear: a ring with six teeth
        pen.circle(0, 0, 0.14f);
        pen.circle(0, 0, 0.3f);
        for (int tooth = 0; tooth < 6; ++tooth) {
            const float a = static_cast<float>(tooth) * pi / 3;
            pen.line(0.3f * std::cos(a), 0.3f * std::sin(a), 0.44f * std::cos(a), 0.44f * std::sin(a));
        }
        break;
    case 0xE18E: // waste bin
        pen.line(-0.4f, -0.3f, 0.4f, -0.3f);
        pen.polyline({{-0.14f, -0.3f}, {-0.14f, -0.42f}, {0.14f, -0.42f}, {0.14f, -0.3f}});
        pen.polyline({{-0.3f, -0.3f}, {-0.24f, 0.42f}, {0.24f, 0.42f}, {0.3f, -0.3f}});
        pen.line(-0.08f, -0.14f, -0.08f, 0.28f);
        pen.line(0.08f, -0.14f, 0.08f, 0.28f);
        break;
    case 0xE193: // warning triangle
        pen.polyline({{0, -0.42f}, {0.45f, 0.38f}, {-0.45f, 0.38f}}, true);
        pen.line(0, -0.12f, 0, 0.12f);
        pen.disc(0, 0.25f, 0.035f);
        break;
    case 0xE195: // television with an antenna
        pen.rect(-0.45f, -0.15f, 0.45f, 0.42f);
        pen.polyline({{-0.2f, -0.42f}, {0, -0.15f}, {0.2f, -0.42f}});
        break;
    case 0xE1AB: // audio: a speaker
        pen.polyline({{-0.42f, -0.14f}, {-0.2f, -0.14f}, {0.05f, -0.38f}, {0.05f, 0.38f}, {-0.2f, 0.14f}, {-0.42f, 0.14f}}, true);
        pen.arc(0.05f, 0, 0.2f, -0.3f * pi, 0.3f * pi);
        pen.arc(0.05f, 0, 0.36f, -0.3f * pi, 0.3f * pi);
        break;
    case 0xE1B2: // cross
        pen.line(-0.3f, -0.3f, 0.3f, 0.3f);
        pen.line(-0.3f, 0.3f, 0.3f, -0.3f);
        break;
    case 0xE1CB: // dashed square
        for (int side = 0; side < 4; ++side) {
            for (const float t : {-0.38f, -0.08f, 0.22f}) {
                const float u = t + 0.16f;
                if (side == 0)
                    pen.line(t, -0.4f, u, -0.4f);
                else if (side == 1)
                    pen.line(t, 0.4f, u, 0.4f);
                else if (side == 2)
                    pen.line(-0.4f, t, -0.4f, u);
                else
                    pen.line(0.4f, t, 0.4f, u);
            }
        }
        break;
    case 0xE1E0: // frame rate: a stopwatch
        pen.circle(0, 0.06f, 0.36f);
        pen.line(0, 0.06f, 0.14f, -0.1f);
        pen.line(-0.1f, -0.42f, 0.1f, -0.42f);
        pen.line(0, -0.42f, 0, -0.3f);
        break;
    case 0xE1F7: // picture with a plus
        pen.polyline({{0.1f, -0.36f}, {-0.42f, -0.36f}, {-0.42f, 0.36f}, {0.42f, 0.36f}, {0.42f, -0.05f}});
        pen.polyline({{-0.42f, 0.3f}, {-0.05f, 0.0f}, {0.3f, 0.3f}});
        pen.line(0.3f, -0.45f, 0.3f, -0.15f);
        pen.line(0.15f, -0.3f, 0.45f, -0.3f);
        break;
    case 0xE203: // screen above a bar
        pen.rect(-0.45f, -0.4f, 0.45f, 0.2f);
        pen.line(-0.3f, 0.4f, 0.3f, 0.4f);
        break;
    case 0xE322: // document with a question mark
        pen.polyline({{0.1f, -0.45f}, {-0.32f, -0.45f}, {-0.32f, 0.45f}, {0.32f, 0.45f}, {0.32f, -0.25f}, {0.1f, -0.45f}});
        pen.arc(0, -0.05f, 0.1f, pi, 2.3f * pi);
        pen.line(0, 0.08f, 0, 0.16f);
        pen.disc(0, 0.28f, 0.035f);
        break;
    case 0xE345: // a dot in a frame: record what is live
        pen.rect(-0.44f, -0.34f, 0.44f, 0.34f);
        pen.disc(0, 0, 0.14f);
        break;
    case 0xE465: // key
        pen.circle(-0.22f, 0, 0.18f);
        pen.line(-0.04f, 0, 0.44f, 0);
        pen.line(0.3f, 0, 0.3f, 0.16f);
        pen.line(0.42f, 0, 0.42f, 0.12f);
        break;
    case 0xE376: // canvas: a frame with corner marks
        pen.polyline({{-0.45f, -0.15f}, {-0.45f, -0.35f}, {-0.25f, -0.35f}});
        pen.polyline({{0.25f, -0.35f}, {0.45f, -0.35f}, {0.45f, -0.15f}});
        pen.polyline({{0.45f, 0.15f}, {0.45f, 0.35f}, {0.25f, 0.35f}});
        pen.polyline({{-0.25f, 0.35f}, {-0.45f, 0.35f}, {-0.45f, 0.15f}});
        pen.rect(-0.25f, -0.17f, 0.25f, 0.17f);
        break;
    case 0xE3AF: // picture in picture
        pen.rect(-0.45f, -0.36f, 0.45f, 0.36f);
        pen.fillRect(0.05f, 0.02f, 0.35f, 0.26f);
        break;
    case 0xE4E3: // cable with plugs
        pen.rect(-0.42f, -0.45f, -0.18f, -0.22f);
        pen.rect(0.18f, 0.22f, 0.42f, 0.45f);
        pen.polyline({{-0.3f, -0.22f}, {-0.3f, 0.1f}, {0.3f, -0.1f}, {0.3f, 0.22f}});
        break;
    case 0xE529: // downstream keys: two layers
        pen.polyline({{0, -0.4f}, {0.45f, -0.18f}, {0, 0.04f}, {-0.45f, -0.18f}}, true);
        pen.polyline({{-0.45f, 0.08f}, {0, 0.3f}, {0.45f, 0.08f}});
        break;
    case 0xE55B: // waveform
        pen.polyline({{-0.45f, 0}, {-0.3f, 0}, {-0.2f, -0.3f}, {-0.05f, 0.35f}, {0.1f, -0.4f}, {0.22f, 0.2f},
                      {0.32f, 0}, {0.45f, 0}});
        break;
    case 0xE561: // MIDI socket: a ring, five pins on an arc and the key notch
        pen.circle(0, 0, 0.45f);
        for (int pin = 0; pin < 5; ++pin) {
            const float angle = pi * (1 + static_cast<float>(pin) / 4);
            const float x = 0.27f * std::cos(angle), y = 0.05f + 0.27f * std::sin(angle);
            pen.fillRect(x - 0.05f, y - 0.05f, x + 0.05f, y + 0.05f); // a pin is a pixel or two: a square will do
        }
        pen.fillRect(-0.07f, 0.32f, 0.07f, 0.45f);
        break;
    default:
        pen.circle(0, 0, 0.3f);
        break;
    }
}

} // namespace korvo::ui
