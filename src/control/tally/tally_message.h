#pragma once
// The tally feed's state and its wire line. Pure; any thread.

#include <string>
#include <vector>

namespace korvo {

// Input names in strip order: the inputs on air, the one on Preview (at most one) and all of them.
struct TallySnapshot {
    std::vector<std::string> program;
    std::vector<std::string> preview;
    std::vector<std::string> inputs;

    bool operator==(const TallySnapshot&) const = default;
};

// One compact JSON object {"v":1,"program":[…],"preview":[…],"inputs":[…]} and a line feed.
// Names are written as UTF-8, invalid bytes as U+FFFD; quotes, backslashes and control
// characters are escaped.
std::string tallyMessage(const TallySnapshot& snapshot);

} // namespace korvo
