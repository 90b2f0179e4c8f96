#include "platform/xft_dpi.h"

#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace korvo {
namespace {

// The desktop's setting as the X server's resource database holds it after log-in.
TEST(XftDpi, IsReadFromTheServersResources)
{
    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"Xft.dpi: 144", 144},
        {"Xft.antialias: 1\nXft.dpi:\t192\nXft.hinting: 1", 192},
        {"Xft.dpi: 120.4", 120},     // fractional settings round
        {"*dpi: 110", 110},          // a loose binding matches too
        {"", std::nullopt},          // a desktop that sets nothing
        {"Xft.dpi: large", std::nullopt},
        {"Xft.dpi: 0", std::nullopt},
        {"Xft.dpi: 100000", std::nullopt},
    };
    for (const auto& [resources, expected] : cases) {
        ASSERT_TRUE(xvfb.loadResources(resources)) << resources;
        EXPECT_EQ(xftDpi(), expected) << resources;
    }
}

TEST(XftDpi, WithoutAServerThereIsNone)
{
    ::setenv("DISPLAY", ":999999", 1);
    EXPECT_EQ(xftDpi(), std::nullopt);
}

} // namespace
} // namespace korvo
