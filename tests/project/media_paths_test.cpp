#include "project/binding_keys.h"
#include "project/media_paths.h"

#include "case_name.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <limits>

namespace korvo::project {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

bool isValidUtf8(const std::string& text);

TEST(MediaFolder, IsTheStemBesideTheFile)
{
    EXPECT_EQ(mediaFolderFor("/shows/Show.final.json"), fs::path("/shows/Show.final Media"));
    EXPECT_EQ(mediaFolderFor("/shows/Gala.json"), fs::path("/shows/Gala Media"));
}

struct NameCase {
    const char* name;
    std::string in;
    std::string out;
};

class SanitizeFileName : public testing::TestWithParam<NameCase> {};

TEST_P(SanitizeFileName, GivesAUsableName)
{
    EXPECT_EQ(sanitizeFileName(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Names, SanitizeFileName, testing::Values(
    NameCase{"Separators", "a/b:c", "a_b_c"},
    NameCase{"EveryForbiddenByte", "\\/:*?\"<>|\x01\x1f", "___________"},
    NameCase{"AccentsKeptByteForByte", "Caf\xC3\xA9 \xE2\x80\x94 cl\xC3\xADp", "Caf\xC3\xA9 \xE2\x80\x94 cl\xC3\xADp"},
    NameCase{"TrailingDotsAndBlanks", "Clip. . ..", "Clip"},
    NameCase{"BlanksOnly", "   ", "file"},
    NameCase{"ControlWhiteSpaceBecomesUnderscores", " \t\r\n", " ___"},
    NameCase{"Empty", "", "file"},
    NameCase{"DotDot", "..", "file"},
    NameCase{"MalformedUtf8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    NameCase{"CutToTheLimit", std::string(300, 'x'), std::string(maxSafeNameBytes, 'x')}),
    test::CaseName{});

TEST(SanitizeFileName, CutsLongUtf8OnACharacterBoundary)
{
    // 150 two-byte letters: the cut may not split the 101st.
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";
    const std::string safe = sanitizeFileName(name);
    EXPECT_EQ(safe.size(), maxSafeNameBytes);
    EXPECT_TRUE(isValidUtf8(safe));
    std::string odd = "x" + name; // now the limit falls inside a letter
    const std::string cut = sanitizeFileName(odd);
    EXPECT_EQ(cut.size(), maxSafeNameBytes - 1);
    EXPECT_TRUE(isValidUtf8(cut));
}

bool isValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

struct NumberCase {
    const char* name;
    std::string text;
    std::optional<int> value;
};

class OutputNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(OutputNumber, ReadsLikeStrtolOverTheWholeText)
{
    EXPECT_EQ(parseOutputNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, OutputNumber, testing::Values(
    NumberCase{"Three", "3", 3},
    NumberCase{"LeadingSpaceAndSign", " \t+3", 3},
    NumberCase{"Negative", "-2", -2},
    NumberCase{"IntMax", "2147483647", std::numeric_limits<int>::max()},
    NumberCase{"IntMin", "-2147483648", std::numeric_limits<int>::min()},
    NumberCase{"PastIntMax", "2147483648", std::nullopt},
    NumberCase{"ElevenDigits", "12345678901", std::nullopt},
    NumberCase{"TrailingLetter", "3a", std::nullopt},
    NumberCase{"TrailingSpace", "3 ", std::nullopt},
    NumberCase{"Empty", "", std::nullopt},
    NumberCase{"SignOnly", "-", std::nullopt},
    NumberCase{"EmbeddedNul", std::string("3\0", 2), std::nullopt}),
    test::CaseName{});

class HexColor : public testing::TestWithParam<NumberCase> {};

TEST_P(HexColor, ReadsSixDigitsWithOrWithoutHash)
{
    EXPECT_EQ(parseHexColor(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, HexColor, testing::Values(
    NumberCase{"Hash", "#FF8000", 0xFF8000},
    NumberCase{"NoHash", "ff8000", 0xFF8000},
    NumberCase{"MixedCase", "#aB12Cd", 0xAB12CD},
    NumberCase{"ThreeDigits", "#FFF", std::nullopt},
    NumberCase{"FiveDigits", "#12345", std::nullopt},
    NumberCase{"TwoHashes", "##123456", std::nullopt},
    NumberCase{"NotHex", "#12345G", std::nullopt}),
    test::CaseName{});

// HOME is a fresh folder for each test, so the Dropbox folder is the test's own.
class MediaPathsTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        savedHome_ = home ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("HOME", (dir / "home").c_str(), 1);
        fs::create_directories(dir / "home");
        fs::create_directories(media);
        // Relative text would be looked up here if it were ever opened as it stands.
        workingFolder_ = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override
    {
        fs::current_path(workingFolder_);
        if (savedHome_)
            ::setenv("HOME", savedHome_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    fs::path put(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        writeFile(path, "media");
        return path;
    }

    TempDir dir;
    fs::path media = dir / "Show Media";

private:
    std::optional<std::string> savedHome_;
    fs::path workingFolder_;
};

TEST_F(MediaPathsTest, FindsInTheMediaFolderByNameThenBySanitisedName)
{
    put(media / "a_b.mov");
    EXPECT_EQ(findInMediaFolder(media, "a_b.mov"), media / "a_b.mov");
    EXPECT_EQ(findInMediaFolder(media, "a:b.mov"), media / "a_b.mov");
    EXPECT_EQ(findInMediaFolder(media, ""), std::nullopt);
    EXPECT_EQ(findInMediaFolder(media, "missing.mov"), std::nullopt);
    fs::create_directories(media / "folder.mov");
    EXPECT_EQ(findInMediaFolder(media, "folder.mov"), std::nullopt);
}

TEST_F(MediaPathsTest, TakesOnlyABareNameAndNeverAWindowsPath)
{
    const fs::path elsewhere = put(dir / "elsewhere" / "x.mov");
    EXPECT_EQ(findInMediaFolder(media, elsewhere.string()), std::nullopt);
    // Taken alone, a Windows path would name a file of that name in the working folder.
    put(dir / "C:\\x.mov");
    EXPECT_EQ(findInMediaFolder(media, "C:\\x.mov"), std::nullopt);
    EXPECT_EQ(resolveMediaPath("C:\\x.mov", "C:\\x.mov", media), std::nullopt);
}

struct ResolveCase {
    const char* name;
    std::optional<std::string> relative;
    std::optional<std::string> absolute; // "$DIR" stands for the test's folder
    const char* info;                    // ~/.dropbox/info.json, or null for none
    std::optional<std::string> expected; // relative to the test's folder; nothing: not found
};

class ResolveMediaPath : public MediaPathsTest, public testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveMediaPath, FindsTheFileWhereTheShowMayHaveMovedIt)
{
    const ResolveCase& c = GetParam();
    put(media / "a.mov");
    put(media / "in_folder.mov");
    put(dir / "clips" / "b.mov");
    put(dir / "home" / "Dropbox" / "Show" / "c.mov");
    put(dir / "box" / "Show" / "c.mov");
    put(dir / "biz" / "Show" / "c.mov");
    auto expand = [&](std::optional<std::string> text) {
        if (text) {
            for (size_t at; (at = text->find("$DIR")) != std::string::npos;)
                text->replace(at, 4, dir.path().string());
        }
        return text;
    };
    if (c.info) {
        put(dir / "home" / ".dropbox" / "info.json");
        writeFile(dir / "home" / ".dropbox" / "info.json", *expand(c.info));
    }
    const auto found = resolveMediaPath(c.relative, expand(c.absolute), media);
    if (c.expected)
        EXPECT_EQ(found, dir / *c.expected);
    else
        EXPECT_EQ(found, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveMediaPath, testing::Values(
    ResolveCase{"RelativeInMediaFolder", "a.mov", std::nullopt, nullptr, "Show Media/a.mov"},
    ResolveCase{"RelativeBySanitisedName", "in:folder.mov", std::nullopt, nullptr, "Show Media/in_folder.mov"},
    ResolveCase{"WindowsPathFoundByFileNameFirst", std::nullopt, "C:\\Clips\\a.mov", nullptr, "Show Media/a.mov"},
    ResolveCase{"NativePathAsItIs", std::nullopt, "$DIR/clips/b.mov", nullptr, "clips/b.mov"},
    ResolveCase{"RelativeAbsoluteIsNeverOpenedAsItIs", std::nullopt, "clips/b.mov", nullptr, std::nullopt},
    ResolveCase{"DropboxInHomeWithoutInfo", std::nullopt, "/Users/editor/Dropbox/Show/c.mov", nullptr,
                "home/Dropbox/Show/c.mov"},
    ResolveCase{"DropboxPersonalPath", std::nullopt, "/Users/editor/Dropbox/Show/c.mov",
                R"({"personal":{"path":"$DIR/box"}})", "box/Show/c.mov"},
    ResolveCase{"WindowsDropboxPath", std::nullopt, "C:\\Users\\op\\Dropbox\\Show\\c.mov", nullptr,
                "home/Dropbox/Show/c.mov"},
    ResolveCase{"PosixWithoutDropboxOnlyThroughMediaFolder", std::nullopt, "/Users/editor/Show/c.mov", nullptr,
                std::nullopt},
    ResolveCase{"TwoSlashesIsNotPosix", std::nullopt, "//server/Dropbox/Show/c.mov", nullptr, std::nullopt},
    ResolveCase{"NothingGiven", std::nullopt, std::nullopt, nullptr, std::nullopt}),
    test::CaseName{});

struct CloudCase {
    const char* name;
    const char* info; // null: no info file
    const char* root; // relative to the test's folder
};

class CloudFolder : public MediaPathsTest, public testing::WithParamInterface<CloudCase> {};

TEST_P(CloudFolder, ComesFromTheInfoFileElseTheHomeFolder)
{
    if (GetParam().info) {
        std::string info = GetParam().info;
        for (size_t at; (at = info.find("$DIR")) != std::string::npos;)
            info.replace(at, 4, dir.path().string());
        put(dir / "home" / ".dropbox" / "info.json");
        writeFile(dir / "home" / ".dropbox" / "info.json", info);
    }
    EXPECT_EQ(cloudFolderRoot(), dir / GetParam().root);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudFolder, testing::Values(
    CloudCase{"NoInfoFile", nullptr, "home/Dropbox"},
    CloudCase{"Personal", R"({"personal":{"path":"$DIR/box"},"business":{"path":"$DIR/biz"}})", "box"},
    CloudCase{"BusinessWhenPersonalHasNoPath", R"({"personal":{"host":1},"business":{"path":"$DIR/biz"}})", "biz"},
    CloudCase{"PathNotAString", R"({"personal":{"path":7}})", "home/Dropbox"},
    CloudCase{"NotJson", "{personal", "home/Dropbox"},
    CloudCase{"RootNotAnObject", "[1]", "home/Dropbox"}),
    test::CaseName{});

TEST(RebaseOntoCloudFolder, JoinsThePiecesAfterTheMarker)
{
    EXPECT_EQ(rebaseOntoCloudFolder("/Users/e/Dropbox/Show//a.mov", "/box"), fs::path("/box/Show/a.mov"));
    EXPECT_EQ(rebaseOntoCloudFolder("D:\\x\\Dropbox\\Show\\a.mov", "/box"), fs::path("/box/Show/a.mov"));
    EXPECT_EQ(rebaseOntoCloudFolder("/Users/e/dropbox/a.mov", "/box"), std::nullopt);
    EXPECT_EQ(rebaseOntoCloudFolder("/Users/e/Dropbox/a.mov", ""), std::nullopt);
    EXPECT_EQ(rebaseOntoCloudFolder("", "/box"), std::nullopt);
}

TEST(UniqueFileName, CountsOnPastTakenNames)
{
    TempDir dir;
    EXPECT_EQ(uniqueFileName("Clip", "mov", dir.path()), "Clip.mov");
    writeFile(dir / "Clip.mov", "");
    EXPECT_EQ(uniqueFileName("Clip", "mov", dir.path()), "Clip 2.mov");
    writeFile(dir / "Clip 2.mov", "");
    EXPECT_EQ(uniqueFileName("Clip", "mov", dir.path()), "Clip 3.mov");
    EXPECT_EQ(uniqueFileName("a/b", "", dir.path()), "a_b");
    // A dangling link takes its name as well.
    fs::create_symlink(dir / "nowhere", dir / "Link.png");
    EXPECT_EQ(uniqueFileName("Link", "png", dir.path()), "Link 2.png");
}

TEST(UniqueFileName, GivesUpWhenNoNameCanBeTested)
{
    TempDir dir;
    writeFile(dir / "not a folder", "");
    EXPECT_EQ(uniqueFileName("Clip", "mov", dir / "not a folder"), std::nullopt);
    EXPECT_EQ(uniqueFileName("Clip", std::string(300, 'x'), dir.path()), std::nullopt);
}

TEST(RewriteBindingKeys, RenamesPerInputSectionsOnly)
{
    Json bindings = Json::parse(R"({
        "midiInputBindings": {"a": 1, "b": 2, "gone": 3},
        "midiDSK2Bindings": {"a": {"note": 4}},
        "midiActionBindings": {"a": 5},
        "midiPreviewBindings": [1]})");
    rewriteBindingKeys(bindings, [](const std::string& key) -> std::optional<std::string> {
        if (key == "gone")
            return std::nullopt;
        return key == "a" || key == "b" ? std::optional<std::string>("same") : key;
    });
    // Both land on one key: the later member in key order wins.
    EXPECT_EQ(bindings["midiInputBindings"], Json::parse(R"({"same": 2})"));
    EXPECT_EQ(bindings["midiDSK2Bindings"], Json::parse(R"({"same": {"note": 4}})"));
    EXPECT_EQ(bindings["midiActionBindings"], Json::parse(R"({"a": 5})"));
    EXPECT_EQ(bindings["midiPreviewBindings"], Json::parse("[1]"));
    Json notAnObject = Json::array();
    rewriteBindingKeys(notAnObject, [](const std::string&) { return std::optional<std::string>("x"); });
    EXPECT_EQ(notAnObject, Json::array());
}

} // namespace
} // namespace korvo::project
