// A source's name on the network is whatever its sender chose: every log line that names an NDI
// or OMT source shows the name made safe, so that no name can forge a line of the log or drive the
// terminal that shows it.
#include "core/log.h"
#include "inputs/four_char_code.h"
#include "inputs/ndi/ndi_input.h"
#include "inputs/omt/omt_input.h"
#include "network_sources.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

struct HostileName {
    std::string label;
    std::string raw;
    std::string shown; // as the log writes it
};

void PrintTo(const HostileName& name, std::ostream* out)
{
    *out << name.label;
}

const std::vector<HostileName> hostileNames = {
    {"terminal_escape", "CAM\x1B[2J (One)", "CAM\\x1B[2J (One)"},
    {"forged_line", "CAM (One)\n00:00:00.000 [ndi] forged", "CAM (One)\\n00:00:00.000 [ndi] forged"},
    {"control_bytes", "CAM\x07\x7F (One)", "CAM\\x07\\x7F (One)"},
    {"c1_control", "CAM (\xC2\x9B" "2J)", "CAM (\\u009B2J)"},
    {"invalid_utf8", "CAM \xFF\xC0\xAF (One)", "CAM \\xFF\\xC0\\xAF (One)"},
};

std::string nameOf(const testing::TestParamInfo<HostileName>& info)
{
    return info.param.label;
}

class HostileSourceName : public NetworkSourceTest, public testing::WithParamInterface<HostileName> {
protected:
    // Each line once, and the raw name in none.
    void expectLines(const std::vector<std::string>& lines) const
    {
        for (const std::string& line : lines)
            EXPECT_EQ(log.count(line), 1) << line << " in:\n" << logSafe(log.text());
        EXPECT_EQ(log.count(GetParam().raw), 0);
        EXPECT_EQ(log.count("\x1B"), 0);
    }

    // A picture whose codec neither kind of source takes.
    TestPicture nv12 = makePicture(fourCharCode('N', 'V', '1', '2'), 8, 8, 0, 8);
    StderrCapture log;
};

TEST_P(HostileSourceName, ReachesEveryNdiLineMadeSafe)
{
    const StandinControl& ndi = ndiStandin();
    const std::string& raw = GetParam().raw;
    const std::string& shown = GetParam().shown;
    setSources(ndi, {raw});
    ndi.failReceiverCreation(1);
    auto input = std::make_shared<NdiInput>(raw);
    input->start();
    ASSERT_TRUE(pumpUntil([&] { return log.count("' connected") == 1; })) << logSafe(log.text());
    ndi.sendVideo(raw.c_str(), &nv12.video);
    ASSERT_TRUE(pumpUntil([&] { return log.count("unexpected video FourCC") == 1; })) << logSafe(log.text());
    setSources(ndi, {});
    ASSERT_TRUE(pumpUntil([&] { return log.count("' disconnected") == 1; })) << logSafe(log.text());
    input->stop();

    expectLines({"[ndi] recv_create_v3 failed for '" + shown + "', retrying\n", "[ndi] Receiving '" + shown + "'\n",
                 "[ndi] '" + shown + "' connected\n",
                 "[ndi] '" + shown + "': unexpected video FourCC 0x3231564E, dropped\n",
                 "[ndi] '" + shown + "' disconnected\n"});
}

TEST_P(HostileSourceName, ReachesEveryOmtLineMadeSafe)
{
    const StandinControl& omt = omtStandin();
    const std::string& raw = GetParam().raw;
    const std::string& shown = GetParam().shown;
    setSources(omt, {raw});
    auto input = std::make_shared<OmtInput>(raw);
    input->start();
    ASSERT_TRUE(pumpUntil([&] { return log.count("Receiving '") == 1; })) << logSafe(log.text());
    omt.sendVideo(raw.c_str(), &nv12.video);
    ASSERT_TRUE(pumpUntil([&] { return log.count("unexpected codec") == 1; })) << logSafe(log.text());
    input->stop();

    expectLines({"[omt] Receiving '" + shown + "'\n", "[omt] '" + shown + "': unexpected codec 0x3231564E, dropped\n"});
}

INSTANTIATE_TEST_SUITE_P(Names, HostileSourceName, testing::ValuesIn(hostileNames), nameOf);

} // namespace
} // namespace korvo::test
