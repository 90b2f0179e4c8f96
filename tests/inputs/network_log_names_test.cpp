// A source's name on the network is whatever its sender chose: every log line that names an NDI
// or OMT source shows the name made safe, so that no name can forge a line of the log or drive the
// terminal that shows it; so does the name of the thread that receives it.
#include "core/log.h"
#include "core/utf8.h"
#include "inputs/four_char_code.h"
#include "inputs/ndi/ndi_input.h"
#include "inputs/omt/omt_input.h"
#include "network_sources.h"
#include "support/hostile_names.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::test {
namespace {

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

// What Linux keeps of a thread name, fit to be printed as it is: at most 15 bytes of well-formed
// UTF-8 without a control character (C0, DEL or C1).
bool fitForDisplay(const std::string& threadName)
{
    if (threadName.size() > 15 || !isValidUtf8(threadName))
        return false;
    for (size_t i = 0; i < threadName.size(); ++i) {
        const auto byte = static_cast<unsigned char>(threadName[i]);
        const bool c1 =
            byte == 0xC2 && i + 1 < threadName.size() && static_cast<unsigned char>(threadName[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1)
            return false;
    }
    return true;
}

// Each receive thread is named for its source as Korvo shows it, and debuggers, top and crash
// reports print a thread's name as they find it.
TEST_P(HostileSourceName, NamesTheReceiveThreadsMadeSafe)
{
    const std::string& raw = GetParam().raw;
    setSources(ndiStandin(), {raw});
    setSources(omtStandin(), {raw});
    const auto ndi = startedInput<NdiInput>(ndiStandin(), raw);
    const auto omt = startedInput<OmtInput>(omtStandin(), raw);
    int receivers = 0;
    for (const std::string& name : threadNames()) {
        if (!name.starts_with("ndi:") && !name.starts_with("omt:"))
            continue;
        ++receivers;
        EXPECT_TRUE(fitForDisplay(name)) << logSafe(name);
    }
    EXPECT_GE(receivers, 2);
    ndi->stop();
    omt->stop();
}

INSTANTIATE_TEST_SUITE_P(Names, HostileSourceName, testing::ValuesIn(hostileNames), hostileNameLabel);

} // namespace
} // namespace korvo::test
