// The paragraphs of the Help sheet and the Sync Test sheet in a Dear ImGui context without a
// window, read back from the glyphs they drew: each word in the face and at the size asked for,
// at more than one UI scale.

#include "imgui_frame.h"
#include "item_probe.h"
#include "main_window_peer.h"

#include "mixer/mixer_state.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::ui {
namespace {

using test::childWindow;
using test::idOf;
using test::ImGuiFrame;
using test::windowNamed;

struct DrawnGlyph {
    const ImFont* font;
    unsigned codepoint;
    float height; // of the quad as drawn
};

// The glyph quads of the list in drawing order, each told by its atlas coordinates.
std::vector<DrawnGlyph> drawnGlyphs(const ImDrawList& list)
{
    std::map<std::array<float, 4>, std::pair<const ImFont*, unsigned>> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Visible)
                glyphs[{glyph.U0, glyph.V0, glyph.U1, glyph.V1}] = {font, glyph.Codepoint};
        }
    }
    std::vector<DrawnGlyph> drawn;
    const ImVector<ImDrawVert>& v = list.VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i) {
        const auto glyph = glyphs.find({v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
        if (glyph == glyphs.end())
            continue;
        drawn.push_back({glyph->second.first, glyph->second.second, v[i + 2].pos.y - v[i].pos.y});
        i += 3;
    }
    return drawn;
}

// The glyphs of the first place the word was drawn, empty when it was not.
std::vector<DrawnGlyph> drawnWord(const std::vector<DrawnGlyph>& glyphs, std::string_view word)
{
    for (size_t start = 0; start + word.size() <= glyphs.size(); ++start) {
        size_t i = 0;
        while (i < word.size() && glyphs[start + i].codepoint == static_cast<unsigned char>(word[i]))
            ++i;
        if (i == word.size())
            return {glyphs.begin() + static_cast<std::ptrdiff_t>(start),
                    glyphs.begin() + static_cast<std::ptrdiff_t>(start + word.size())};
    }
    return {};
}

struct WordCase {
    const char* sheet;
    const char* before; // the words drawn just before it, which tell it from the same word elsewhere
    const char* word;
    int face;
    float points;
};

TEST(RichTextSizesTest, HelpAndSyncTestParagraphsDrawEachFaceAtTheirOwnSize)
{
    const WordCase cases[] = {
        {"help", "", "Korvo", regular, 12},    {"help", "the", "OUTPUTS", bold, 12},
        {"help", "display;", "Esc", mono, 12}, {"sync", "", "Put", regular, 11},
        {"sync", "camera", "and", italic, 11},
    };
    for (const float scale : {1.0f, 2.0f}) {
        ImGuiFrame ui(ImVec2(3000, 2200), scale);
        MixerState mixer(nullptr);
        MainWindow::Deps deps;
        deps.mixer = &mixer;
        MainWindow window(deps);
        MainWindowTestPeer::impl(window).helpTopic = 4; // "Outputs": regular, bold and code spans
        for (const WordCase& c : cases) {
            window.openSheet(c.sheet);
            for (int i = 0; i < 3; ++i)
                ui.runBare([&] { window.draw(); });
            const bool help = std::string_view(c.sheet) == "help";
            ImGuiWindow* sheet = windowNamed(help ? "##sheetHelp" : "##sheetSyncTest");
            ImGuiWindow* body = help ? childWindow(sheet, idOf(sheet ? sheet->ID : 0, "##helpDetail")) : sheet;
            ASSERT_NE(body, nullptr) << c.sheet;
            const std::string before = c.before;
            std::vector<DrawnGlyph> word = drawnWord(drawnGlyphs(*body->DrawList), before + c.word);
            word.erase(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), word.size())));
            ASSERT_FALSE(word.empty()) << c.word << " at scale " << scale;
            const ImFont* wanted = font(c.face, c.points);
            for (const DrawnGlyph& glyph : word) {
                const ImFontGlyph* own = wanted->FindGlyph(static_cast<ImWchar>(glyph.codepoint));
                EXPECT_EQ(glyph.font, wanted) << c.word << " at scale " << scale << " drawn from a "
                                              << glyph.font->FontSize << " px font, not " << wanted->FontSize;
                EXPECT_FLOAT_EQ(glyph.height, own->Y1 - own->Y0) << c.word << " at scale " << scale;
            }
        }
    }
}

} // namespace
} // namespace korvo::ui
