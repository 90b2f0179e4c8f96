#pragma once
// A Dear ImGui context with no window and no renderer, for tests of what the interface lays out
// and draws: the fonts are built, frames run on a fixed clock and the mouse is whatever the test
// sets. One per test; frames produce draw data that nobody renders.

#include "ui/imgui_compat.h"
#include "ui/theme.h"

#include <imgui.h>

#include <functional>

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
