#pragma once
// Names each case of a parameterised suite after the `name` of its table entry.

#include <gtest/gtest.h>

#include <string>

namespace korvo::test {

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& param) const
    {
        return param.param.name;
    }
};

} // namespace korvo::test
