#include "ui/recording_backend.h"

#include <gtest/gtest.h>

namespace korvo::ui {
namespace {

TEST(RecordingNames, EveryFormatAndTierHasItsNameAndOthersNone)
{
    const char* formats[] = {"ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422", "ProRes 422 HQ",
                             "ProRes 4444",      "H.264 (MP4)",   "H.265 (MP4)"};
    for (int format = 0; format < 7; ++format)
        EXPECT_EQ(recordingFormatName(format), formats[format]);
    const char* tiers[] = {"Low (smaller files)", "Standard", "High (larger files)"};
    for (int tier = 0; tier < 3; ++tier)
        EXPECT_EQ(recordingQualityName(tier), tiers[tier]);
    for (int outside : {-1, 7, 1000})
        EXPECT_EQ(recordingFormatName(outside), "") << outside;
    for (int outside : {-1, 3})
        EXPECT_EQ(recordingQualityName(outside), "") << outside;
}

} // namespace
} // namespace korvo::ui
