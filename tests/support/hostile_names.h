#pragma once
// Names chosen by someone outside (a sender on the network, a device's maker) that would forge a
// log line or drive the terminal that shows it, each with the text the log writes for it (logSafe).
// Every test of a log line that names such a source runs over this table.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvo::test {

struct HostileName {
    std::string label;
    std::string raw;
    std::string shown;     // as the log writes it
    std::string shownPart; // the part in parentheses, which a network source is shown by, as the log writes it
};

inline void PrintTo(const HostileName& name, std::ostream* out)
{
    *out << name.label;
}

// Network sources are named "MACHINE (Source)", and the part in parentheses is what Korvo shows:
// the last rows are hostile there too.
inline const std::vector<HostileName> hostileNames = {
    {"terminal_escape", "CAM\x1B[2J (One)", "CAM\\x1B[2J (One)", "One"},
    {"forged_line", "CAM (One)\n00:00:00.000 [ndi] forged", "CAM (One)\\n00:00:00.000 [ndi] forged", "One"},
    {"control_bytes", "CAM\x07\x7F (One)", "CAM\\x07\\x7F (One)", "One"},
    {"c1_control", "CAM (\xC2\x9B" "2J)", "CAM (\\u009B2J)", "\\u009B2J"},
    {"invalid_utf8", "CAM \xFF\xC0\xAF (One)", "CAM \\xFF\\xC0\\xAF (One)", "One"},
    {"shown_part_escape", "CAM (\x1B[2J\nOne)", "CAM (\\x1B[2J\\nOne)", "\\x1B[2J\\nOne"},
    {"shown_part_invalid_utf8", "CAM (\xFF\xE2\x82)", "CAM (\\xFF\\xE2\\x82)", "\\xFF\\xE2\\x82"},
};

inline std::string hostileNameLabel(const testing::TestParamInfo<HostileName>& info)
{
    return info.param.label;
}

} // namespace korvo::test
