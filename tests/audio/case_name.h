#pragma once
// Names for the cases of parameterised suites, so that a failing case can be told apart. A suite
// gives its parameter type a PrintTo (beside the type, where GoogleTest finds it) and instantiates
// with NameByPrintTo: the case is named by how its parameter prints, so the name and the printed
// value agree and neither shows raw bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace korvo::test {

// Letters and digits are kept, everything else becomes an underscore.
inline std::string caseName(std::string_view text)
{
    std::string name;
    for (const char c : text)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

struct NameByPrintTo {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const
    {
        return caseName(testing::PrintToString(info.param));
    }
};

} // namespace korvo::test
