// The Lumbra feed's lines: which are taken, and how their speeds are held to the cameras' ranges.

#include "control/ptz/lumbra_ptz_client.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

TEST(LumbraLimits, LinesAreTakenOnlyWhenWhole)
{
    struct Case {
        const char* line;
        std::optional<PtzSpeedLimits> limits;
    };
    const Case cases[] = {
        {R"({"v":1,"panSpeed":12,"tiltSpeed":30,"zoomSpeed":0})", PtzSpeedLimits{12, 23, 1}},
        {R"({"v":1,"panSpeed":24,"tiltSpeed":23,"zoomSpeed":7,"extra":"kept out"})", PtzSpeedLimits{24, 23, 7}},
        {"{\"v\":1,\"panSpeed\":-5,\"tiltSpeed\":18446744073709551615,\"zoomSpeed\":3}\r", PtzSpeedLimits{1, 23, 3}},
        {R"({"v":1,"panSpeed":12.5,"tiltSpeed":10,"zoomSpeed":3})", std::nullopt}, // not an integer
        {R"({"panSpeed":12,"tiltSpeed":10,"zoomSpeed":3})", std::nullopt},         // no version
        {R"({"v":"1","panSpeed":12,"tiltSpeed":10,"zoomSpeed":3})", std::nullopt},
        {R"([1,2,3])", std::nullopt},
        {"", std::nullopt},
        {R"({"v":1,"panSpeed":12,"tiltSpeed":10,"zoomSpeed":3} trailing)", std::nullopt},
        {R"({"v":1,"panSpeed":12,"tiltSpeed":10)", std::nullopt}, // cut short
        {"\xFF\xFE", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LumbraPtzClient::parseLimits(c.line), c.limits) << c.line;
}

} // namespace
} // namespace korvo
