#include "ui/rich_text.h"

#include "ui/theme.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvo::ui {
namespace {

struct Run {
    ImFont* face;
    const char* begin;
    const char* end;
};

struct Style {
    bool bold = false;
    bool italic = false;
    bool code = false;

    // Code wins over bold, bold over italic.
    ImFont* face(float size) const
    {
        if (code)
            return font(mono, size);
        if (bold)
            return font(ui::bold, size);
        if (italic)
            return font(ui::italic, size);
        return font(regular, size);
    }
};

float runWidth(const Run& run)
{
    return run.face->CalcTextSizeA(run.face->FontSize, FLT_MAX, 0, run.begin, run.end).x;
}

class Paragraph {
public:
    Paragraph(float size, ImU32 colour, float wrapWidth)
        : regularFace_(font(regular, size))
        , colour_(colour)
        , wrapWidth_(wrapWidth)
        , start_(ImGui::GetCursorScreenPos())
        , list_(ImGui::GetWindowDrawList())
    {
        const ImFontGlyph* space = regularFace_->FindGlyphNoFallback(' ');
        spaceWidth_ = space ? space->AdvanceX : regularFace_->FallbackAdvanceX;
        lineHeight_ = std::round(regularFace_->FontSize * 1.2f);
        runs_.reserve(8);
    }

    void addRun(ImFont* face, const char* begin, const char* end)
    {
        if (begin < end)
            runs_.push_back({face, begin, end});
    }

    void space()
    {
        placeWord();
        x_ += spaceWidth_;
    }

    void newline()
    {
        placeWord();
        x_ = 0;
        y_ += lineHeight_;
    }

    void finish()
    {
        placeWord();
        ImGui::Dummy(ImVec2(std::max(1.0f, widest_), y_ + lineHeight_));
    }

private:
    void placeWord()
    {
        if (runs_.empty())
            return;
        float width = 0;
        for (const Run& run : runs_)
            width += runWidth(run);
        if (x_ > 0 && x_ + width > wrapWidth_) {
            x_ = 0;
            y_ += lineHeight_;
        }
        for (const Run& run : runs_) {
            // Keeps baselines level when a face falls back to a font of another size.
            const float offset = std::round((regularFace_->FontSize - run.face->FontSize) * 0.8f);
            list_->AddText(run.face, run.face->FontSize, ImVec2(start_.x + x_, start_.y + y_ + offset), colour_,
                           run.begin, run.end);
            x_ += runWidth(run);
        }
        widest_ = std::max(widest_, x_);
        runs_.clear();
    }

    ImFont* regularFace_;
    ImU32 colour_;
    float wrapWidth_;
    ImVec2 start_;
    ImDrawList* list_;
    float spaceWidth_ = 0;
    float lineHeight_ = 0;
    float x_ = 0;
    float y_ = 0;
    float widest_ = 0;
    std::vector<Run> runs_;
};

} // namespace

void drawRichText(const char* text, float size, ImU32 colour, float wrapWidth)
{
    Paragraph paragraph(size, colour, wrapWidth);
    Style style;
    const char* segment = text;
    const char* at = text;
    const auto closeSegment = [&](const char* end) { paragraph.addRun(style.face(size), segment, end); };
    while (*at) {
        if (!style.code && at[0] == '*' && at[1] == '*') {
            closeSegment(at);
            style.bold = !style.bold;
            at += 2;
            segment = at;
        } else if (!style.code && at[0] == '*') {
            closeSegment(at);
            style.italic = !style.italic;
            segment = ++at;
        } else if (at[0] == '`') {
            closeSegment(at);
            style.code = !style.code;
            segment = ++at;
        } else if (at[0] == ' ') {
            closeSegment(at);
            paragraph.space();
            segment = ++at;
        } else if (at[0] == '\n') {
            closeSegment(at);
            paragraph.newline();
            segment = ++at;
        } else {
            ++at;
        }
    }
    closeSegment(at);
    paragraph.finish();
}

} // namespace korvo::ui
