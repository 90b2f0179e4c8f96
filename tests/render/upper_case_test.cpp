// Tile labels in upper case, whatever the script, and never broken by bad bytes.

#include "render/upper_case.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

TEST(UpperCase, LabelsOfEveryScript)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Cam 2", "CAM 2"},
        {"caf\xC3\xA9 wide", "CAF\xC3\x89 WIDE"},                 // é
        {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92"},                 // Greek alpha beta
        {"\xD0\xBA\xD0\xB0\xD0\xBC", "\xD0\x9A\xD0\x90\xD0\x9C"}, // Cyrillic
        {"\xE2\x80\x94", "\xE2\x80\x94"},                         // an em dash has no case
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},                 // simple mapping keeps sharp s
        {"\xF0\x9F\x8E\xA5 live", "\xF0\x9F\x8E\xA5 LIVE"},       // four-byte characters pass
        {"bad \xFF byte", "BAD \xEF\xBF\xBD BYTE"},               // invalid bytes become U+FFFD
        {"", ""},
    };
    for (const auto& [text, upper] : cases)
        EXPECT_EQ(upperCase(text), upper) << text;
}

} // namespace
} // namespace korvo
