#pragma once
// The question before a save replaces an existing file: "Replace “name”?" with CANCEL and
// REPLACE, a modal drawn with Dear ImGui. The window's own browser asks it for the name chosen in
// it, the window for a name the desktop's chooser could not ask about. UI thread only.

#include <filesystem>
#include <functional>

namespace korvo::ui {

class ReplaceQuestion {
public:
    // done runs once: true to replace, false to keep the file (also when the question is closed
    // from outside).
    void ask(std::filesystem::path target, std::function<void(bool replace)> done);
    bool asking() const { return static_cast<bool>(done_); }
    // The operator's answer, from the buttons or from a test.
    void answer(bool replace);
    // Once per frame, in the popup scope of whatever asked.
    void draw();

private:
    std::filesystem::path target_;
    std::function<void(bool)> done_;
    bool opening_ = false; // the popup opens at the next draw
    bool shown_ = false;   // the popup is open
};

} // namespace korvo::ui
