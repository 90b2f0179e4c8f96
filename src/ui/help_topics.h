#pragma once
// The built-in help: topics with their icon and sections of lines, compiled into the program.
// A line "@version" stands for the version text; a line "@link:<address>" is a link; every other
// line is rich text (rich_text.h). Built once on first use, kept for the process's life; any thread.

#include <optional>
#include <string>
#include <vector>

namespace korvo::ui {

struct HelpSection {
    std::optional<const char*> heading;
    std::vector<const char*> lines;
};

struct HelpTopic {
    const char* title;
    const char* icon; // UTF-8 of one code point of the icon face
    std::vector<HelpSection> sections;
};

const std::vector<HelpTopic>& helpTopics();
// "Version 1.0.0 (build Mmm dd yyyy)".
const std::string& aboutText();

} // namespace korvo::ui
