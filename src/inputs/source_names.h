#pragma once
// Display text for source names. No state: any thread.

#include <string>
#include <string_view>

namespace korvo {

// A network source is named "MACHINE (Source)": the text between the first "(" and the last
// ")" when both exist in that order, else the whole name.
std::string networkSourceDisplayName(std::string_view sourceName);

} // namespace korvo
