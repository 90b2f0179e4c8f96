#pragma once
// Rectangles compared edge by edge within a rounding error.

#include "render/geometry.h"

#include <gtest/gtest.h>

namespace korvo::test {

inline void expectRect(const Rect& actual, const Rect& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-9) << what;
}

} // namespace korvo::test
