#pragma once
// A Dear ImGui context with no window and no renderer, for tests of what the interface lays out
// and draws: the fonts are built, frames run on a fixed clock and the mouse is whatever the test
// sets. One per test; frames produce draw data that nobody renders.

#include "ui/imgui_compat.h"
#include "ui/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace korvo::test {

class ImGuiFrame {
public:
    explicit ImGuiFrame(ImVec2 display = ImVec2(1280, 720), float scale = 1.0f)
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60;
        ui::buildFonts(scale);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    }
    ~ImGuiFrame() { ImGui::DestroyContext(); }
    ImGuiFrame(const ImGuiFrame&) = delete;
    ImGuiFrame& operator=(const ImGuiFrame&) = delete;

    // One frame with the body drawn inside a plain window over the whole display.
    void run(const std::function<void()>& body)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::Render();
    }

    // One frame of the body alone, for code that makes its own windows.
    void runBare(const std::function<void()>& body)
    {
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }

    static void mouse(ImVec2 at, bool down)
    {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[0] = down;
    }

    // The key (with Ctrl and Shift as asked) held for one frame of `frame`, released for the next.
    static void pressKey(ui::compat::Key key, const std::function<void()>& frame, bool ctrl = false,
                         bool shift = false)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        io.KeysDown[static_cast<int>(key)] = true;
        frame();
        io.KeysDown[static_cast<int>(key)] = false;
        io.KeyCtrl = io.KeyShift = false;
        frame();
    }

    // Whether the draw list holds this text, read back from its glyphs through the font atlas: a
    // glyph is a quad whose corners take the atlas coordinates of one glyph of a built font.
    // Spaces draw nothing, so they are left out of both sides.
    static bool drewText(const ImDrawList& list, std::string_view text)
    {
        std::map<std::array<float, 4>, unsigned> glyphs;
        for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
            for (const ImFontGlyph& glyph : font->Glyphs) {
                if (glyph.Visible)
                    glyphs[{glyph.U0, glyph.V0, glyph.U1, glyph.V1}] = glyph.Codepoint;
            }
        }
        std::string drawn;
        const ImVector<ImDrawVert>& v = list.VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto glyph = glyphs.find({v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
            if (glyph == glyphs.end() || v[i + 1].uv.x != v[i + 2].uv.x || v[i + 3].uv.y != v[i + 2].uv.y) {
                if (!drawn.empty() && drawn.back() != '\n')
                    drawn += '\n';
                continue;
            }
            char utf8[5];
            drawn += ImTextCharToUtf8(utf8, glyph->second);
            i += 3;
        }
        std::string wanted;
        for (const char c : text) {
            if (c != ' ')
                wanted += c;
        }
        return drawn.find(wanted) != std::string::npos;
    }

    // Moves there, presses and releases over three frames; answers whether any frame of the
    // body answered true.
    bool click(ImVec2 at, const std::function<bool()>& body)
    {
        bool acted = false;
        for (const bool down : {false, true, false}) {
            mouse(at, down);
            run([&] { acted = body() || acted; });
        }
        return acted;
    }
};

} // namespace korvo::test
