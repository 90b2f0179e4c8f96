#pragma once
// The question before a save replaces an existing file: "Replace “name”?" with CANCEL and
// REPLACE, a modal drawn with Dear ImGui. The window's own browser asks it for the name chosen in
// it, the window for a name the desktop's chooser could not ask about. UI thread only.

#include <filesystem>
#include <functional>

namespace korvo::ui {

class ReplaceQuestion {
public:
    // done runs once, with the operator's answer: true to replace, false to keep the file.
    void ask(std::filesystem::path target, std::function<void(bool replace)> done);
    bool asking() const { return static_cast<bool>(done_); }
    // The operator's answer, from the buttons or from a test.
    void answer(bool replace);
    // Once per frame, in the popup scope of whatever asked. Only the operator closes the question:
    // closed from outside (a modal opened beside it) it opens again. While it shows, `above` is
    // drawn inside it and the answer is true.
    bool draw(const std::function<void()>& above);

private:
    std::filesystem::path target_;
    std::function<void(bool)> done_;
};

} // namespace korvo::ui
