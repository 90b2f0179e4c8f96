#include "core/preferences.h"

#include "core/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace korvo {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

struct PreferencesTest : ::testing::Test {
    test::TempDir dir;
    fs::path file = dir / "Korvo" / "Preferences.json";
    std::vector<std::string> announced;

    std::unique_ptr<Preferences> open()
    {
        auto prefs = std::make_unique<Preferences>(file);
        prefs->changed.subscribe([this](std::string key) { announced.push_back(key); });
        return prefs;
    }
};

TEST_F(PreferencesTest, FirstChangeCreatesFolderAndFileOwnerOnly)
{
    auto prefs = open();
    EXPECT_FALSE(fs::exists(file));
    prefs->set("korvo.tally.publish", false);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(announced, std::vector<std::string>{"korvo.tally.publish"});
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PreferencesTest, FileIsSortedTwoSpaceJsonWithoutFinalNewline)
{
    auto prefs = open();
    prefs->setString("korvo.rtmp.url", "rtmp://example/live");
    prefs->set("com.talvern.korvo.ndiUseHX", true);
    prefs->setString("korvo.audio.mainDevice", "Lautsprecher \xC3\xBC");
    EXPECT_EQ(readFileText(file), "{\n"
                                  "  \"com.talvern.korvo.ndiUseHX\": true,\n"
                                  "  \"korvo.audio.mainDevice\": \"Lautsprecher \xC3\xBC\",\n"
                                  "  \"korvo.rtmp.url\": \"rtmp://example/live\"\n"
                                  "}");
}

TEST_F(PreferencesTest, SettingAnEqualValueWritesAndAnnouncesNothing)
{
    auto prefs = open();
    prefs->set("korvo.audio.cueVolume", 1);
    fs::remove(file);
    prefs->set("korvo.audio.cueVolume", 1.0); // 1 and 1.0 are the same number
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(announced.size(), 1u);
    prefs->set("korvo.audio.cueVolume", 0.25);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(announced.size(), 2u);
}

TEST_F(PreferencesTest, ValuesSurviveReopening)
{
    {
        auto prefs = open();
        prefs->set("korvo.recording.splitMinutes", 45);
        prefs->setStringList("korvo.midi.disabledInputs", {"Pad A", "Pad B"});
    }
    Preferences reopened(file);
    EXPECT_EQ(reopened.getInt("korvo.recording.splitMinutes", 30), 45);
    EXPECT_EQ(reopened.getStringList("korvo.midi.disabledInputs"), (std::vector<std::string>{"Pad A", "Pad B"}));
}

TEST_F(PreferencesTest, UnreadableFileIsKeptAsBadAndDefaultsAreUsed)
{
    for (const std::string& broken : {std::string("[1, 2, 3]"), std::string("{\"korvo.rtmp.url\": \"rtmp://cut off")}) {
        fs::create_directories(file.parent_path());
        test::writeFile(file, broken);
        ::testing::internal::CaptureStderr();
        auto prefs = open();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find("[prefs] Ignoring unreadable preferences file " + file.string()), std::string::npos);
        EXPECT_EQ(readFileText(fs::path(file.string() + ".bad")), broken);
        EXPECT_EQ(prefs->getString("korvo.rtmp.url", "none"), "none");
        EXPECT_EQ(readFileText(file), broken) << "untouched until the first change";

        prefs->set("korvo.tally.publish", true);
        EXPECT_EQ(json::parse(*readFileText(file)), json({{"korvo.tally.publish", true}}));
        EXPECT_EQ(readFileText(fs::path(file.string() + ".bad")), broken);
    }
}

TEST_F(PreferencesTest, GettersOnlyAcceptTheirOwnKind)
{
    auto prefs = open();
    prefs->set("one", 1);
    prefs->set("yes", true);
    prefs->set("text", "true");
    prefs->set("positive", 2.9);
    prefs->set("negative", -2.9);
    prefs->set("huge", 1e300);
    prefs->set("tiny", -1e300);
    prefs->set("unsigned", std::numeric_limits<uint64_t>::max());
    prefs->set("infinite", std::numeric_limits<double>::infinity());
    prefs->set("nan", std::nan(""));

    EXPECT_TRUE(prefs->getBool("one", true));
    EXPECT_FALSE(prefs->getBool("one", false));
    EXPECT_FALSE(prefs->getBool("text", false));
    EXPECT_TRUE(prefs->getBool("yes", false));
    EXPECT_EQ(prefs->getDouble("yes", 4.5), 4.5);
    EXPECT_EQ(prefs->getDouble("one", 4.5), 1.0);
    EXPECT_EQ(prefs->getString("one", "d"), "d");
    EXPECT_EQ(prefs->getString("text", "d"), "true");

    const std::pair<const char*, int64_t> ints[] = {
        {"one", 1},
        {"positive", 2},
        {"negative", -2},
        {"huge", std::numeric_limits<int64_t>::max()},
        {"tiny", std::numeric_limits<int64_t>::min()},
        {"unsigned", std::numeric_limits<int64_t>::max()},
        {"infinite", std::numeric_limits<int64_t>::max()},
        {"nan", 7},
        {"yes", 7},
        {"absent", 7},
    };
    for (const auto& [key, expected] : ints)
        EXPECT_EQ(prefs->getInt(key, 7), expected) << key;
}

TEST_F(PreferencesTest, StringListKeepsOnlyStrings)
{
    auto prefs = open();
    prefs->set("list", json::array({"a", 3, "b"}));
    prefs->set("scalar", "a");
    EXPECT_EQ(prefs->getStringList("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(prefs->getStringList("scalar").empty());
    EXPECT_TRUE(prefs->getStringList("absent").empty());
}

TEST_F(PreferencesTest, PtzAddressesAreAlwaysEight)
{
    auto prefs = open();
    prefs->setStringList("com.talvern.korvo.ptzCameraIPs", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
    EXPECT_EQ(prefs->ptzCameraAddresses(), (std::array<std::string, 8>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    prefs->setStringList("com.talvern.korvo.ptzCameraIPs", {"10.0.0.5", "", "cam3"});
    EXPECT_EQ(prefs->ptzCameraAddresses(), (std::array<std::string, 8>{"10.0.0.5", "", "cam3", "", "", "", "", ""}));
    prefs->setPtzCameraAddresses({"a", "", "", "", "", "", "", "h"});
    EXPECT_EQ(prefs->getStringList("com.talvern.korvo.ptzCameraIPs").size(), 8u);
}

TEST_F(PreferencesTest, InMemoryStoreNeverTouchesTheDisk)
{
    Preferences prefs{fs::path()};
    int calls = 0;
    prefs.changed.subscribe([&](const std::string&) { ++calls; });
    prefs.set("korvo.audio.cueVolume", 0.7);
    EXPECT_TRUE(prefs.save());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(prefs.getDouble("korvo.audio.cueVolume", 0.5), 0.7);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PreferencesTest, FailedSaveStillAnnouncesAndKeepsTheValue)
{
    // A regular file where the folder should be: no save can succeed, not even as root.
    test::writeFile(dir / "Korvo", "not a folder");
    auto prefs = open();
    ::testing::internal::CaptureStderr();
    prefs->set("korvo.rtmp.settingsID", "720-2500");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("[prefs] Couldn't write " + file.string()), std::string::npos) << logged;
    EXPECT_EQ(announced, std::vector<std::string>{"korvo.rtmp.settingsID"});
    EXPECT_EQ(prefs->getString("korvo.rtmp.settingsID", ""), "720-2500");
    EXPECT_FALSE(prefs->save());
}

TEST_F(PreferencesTest, InvalidUtf8NeverStopsASave)
{
    auto prefs = open();
    prefs->setString("korvo.audio.mainDevice", "USB \xFF\xFE Audio");
    auto saved = readFileText(file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(json::parse(*saved)["korvo.audio.mainDevice"], "USB \xEF\xBF\xBD\xEF\xBF\xBD Audio");
}

} // namespace
} // namespace korvo
