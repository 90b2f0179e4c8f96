#pragma once
// Adds every discovered NDI and OMT source whose label matches a pattern to the switcher, once
// per source for the life of the process: the first becomes Program, the next Preview. Started by
// the KORVO_AUTO_ADD_SOURCES variable. UI thread only.

#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace korvo {

class InputFactory;
class MixerState;

// "*" and the empty pattern match every label; otherwise the pattern must occur in the label
// byte for byte (letter case counts).
bool autoAddPatternMatches(std::string_view pattern, std::string_view label);

class SourceAutoAdder {
public:
    explicit SourceAutoAdder(std::string pattern);

    // Adds the matching sources of the factory's list that were not handled before. A source that
    // cannot be opened is not tried again.
    void addNewSources(InputFactory& factory, MixerState& mixer);

private:
    std::string pattern_;
    std::set<std::string> handled_; // candidate ids already tried
};

// The KORVO_AUTO_ADD_SOURCES switch: null when the variable is unset or empty. Otherwise an adder
// that has added what the factory lists now and adds again whenever the list changes, so the
// factory must stop changing its list before the adder goes.
std::unique_ptr<SourceAutoAdder> startAutoAddFromEnvironment(InputFactory& factory, MixerState& mixer);

} // namespace korvo
