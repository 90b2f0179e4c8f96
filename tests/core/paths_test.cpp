#include "core/paths.h"
#include "platform/utf8.h"

#include "support/temp_dir.h"

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {
// Which kind of descriptor the disk fails to sync: S_IFREG, S_IFDIR, or 0 for none.
std::atomic<unsigned> failingSyncKind{0};
} // namespace

// This executable's fsync is the one its every call reaches: it stands in a disk that fails.
extern "C" int fsync(int fd)
{
    struct stat info {};
    if (failingSyncKind != 0 && ::fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == failingSyncKind) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace korvo {
namespace {
namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ReadFileText, AnswersTheBytesOfAFileAndNothingForAFolderOrNothingThere)
{
    test::TempDir dir;
    test::writeFile(dir / "empty.json", "");
    test::writeFile(dir / "bytes", std::string("a\0b\r\n", 5));
    fs::create_directory(dir / "Preferences.json");
    EXPECT_EQ(readFileText(dir / "empty.json"), std::optional<std::string>(""));
    EXPECT_EQ(readFileText(dir / "bytes"), std::optional<std::string>(std::string("a\0b\r\n", 5)));
    EXPECT_EQ(readFileText(dir / "Preferences.json"), std::nullopt); // a folder is no empty file
    EXPECT_EQ(readFileText(dir / "missing"), std::nullopt);
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporary)
{
    test::TempDir dir;
    const fs::path target = dir / "show.json";
    test::writeFile(target, "old");
    std::string error = "untouched";
    ASSERT_TRUE(writeFileAtomic(target, "new contents", &error));
    EXPECT_EQ(readFileText(target), "new contents");
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, EmptyContentsGiveAnEmptyFile)
{
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomic(dir / "empty", "", nullptr));
    EXPECT_EQ(readFileText(dir / "empty"), "");
}

TEST(WriteFileAtomic, MissingFolderFailsAtTheTemporaryAndCreatesNothing)
{
    test::TempDir dir;
    const fs::path target = dir / "missing" / "Preferences.json";
    std::string error;
    EXPECT_FALSE(writeFileAtomic(target, "x", &error));
    EXPECT_EQ(error, "Couldn't write " + target.string());
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(writeFileAtomic(target, "x", nullptr)); // no error text wanted: still just false
}

TEST(WriteFileAtomic, FailedMoveKeepsTheTargetAndRemovesTheTemporary)
{
    test::TempDir dir;
    // A folder where the file should be: the rename fails even for root.
    const fs::path target = dir / "show.json";
    fs::create_directory(target);
    test::writeFile(target / "inside", "keep");
    std::string error;
    EXPECT_FALSE(writeFileAtomic(target, "x", &error));
    EXPECT_EQ(error, "Couldn't save " + target.string() + " (error " + std::to_string(EISDIR) + ")");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(readFileText(target / "inside"), "keep");
}

// A save reports success only once the data and the rename are on the disk.
TEST(WriteFileAtomic, FailedSyncIsReported)
{
    struct Case {
        const char* what;
        unsigned failing;
        std::string error;  // after the target folder
        std::string target; // what the target holds afterwards
    };
    const Case cases[] = {
        {"the file's data", S_IFREG, "Couldn't write {}/show.json", "old"},
        {"the folder's rename", S_IFDIR, "Couldn't save {}/show.json (error 5)", "new"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "show.json", "old");
        std::string error;
        failingSyncKind = c.failing;
        const bool saved = writeFileAtomic(dir / "show.json", "new", &error);
        failingSyncKind = 0;
        EXPECT_FALSE(saved) << c.what;
        EXPECT_EQ(error, fmt::format(fmt::runtime(c.error), dir.path().string())) << c.what;
        EXPECT_EQ(readFileText(dir / "show.json"), c.target) << c.what;
    }
}

// Files beside the target that bear the temporary names a save might once have used are the
// user's: they, and what a link among them names, are left as they are.
TEST(WriteFileAtomic, FilesNamedLikeATemporaryAreLeftAlone)
{
    test::TempDir dir;
    const fs::path target = dir / "Preferences.json";
    const fs::path victim = dir / "victim";
    test::writeFile(victim, "precious");
    fs::create_symlink(victim, dir / "Preferences.json.tmp");
    test::writeFile(dir / "Gala.json.tmp", "the user's own notes");
    ASSERT_TRUE(writeFileAtomic(target, "settings", nullptr));
    ASSERT_TRUE(writeFileAtomic(dir / "Gala.json", "show", nullptr));
    EXPECT_EQ(readFileText(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "Preferences.json.tmp"));
    EXPECT_EQ(readFileText(dir / "Gala.json.tmp"), "the user's own notes");
    EXPECT_EQ(readFileText(target), "settings");
    EXPECT_EQ(readFileText(dir / "Gala.json"), "show");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

// A file that is a link stays a link: the file it names is replaced, in its own folder, and any
// file keeps its permissions.
TEST(WriteFileAtomic, ALinkStaysALinkAndPermissionsAreKept)
{
    test::TempDir dir;
    fs::create_directories(dir / "shared");
    test::writeFile(dir / "shared" / "Gala.json", "old");
    ASSERT_EQ(::chmod((dir / "shared" / "Gala.json").c_str(), 0640), 0);
    fs::create_symlink("shared/Gala.json", dir / "Gala.json");
    fs::create_symlink(dir / "shared" / "New.json", dir / "New.json"); // names no file yet

    ASSERT_TRUE(writeFileAtomic(dir / "Gala.json", "new", nullptr));
    ASSERT_TRUE(writeFileAtomic(dir / "New.json", "first", nullptr));
    EXPECT_TRUE(fs::is_symlink(dir / "Gala.json"));
    EXPECT_TRUE(fs::is_symlink(dir / "New.json"));
    EXPECT_EQ(readFileText(dir / "shared" / "Gala.json"), "new");
    EXPECT_EQ(readFileText(dir / "shared" / "New.json"), "first");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "shared" / "Gala.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // An owner-only file never opens up, whatever it had.
    ASSERT_EQ(::chmod((dir / "shared" / "Gala.json").c_str(), 0644), 0);
    ASSERT_TRUE(writeFileAtomic(dir / "Gala.json", "private", nullptr, FileAccess::ownerOnly));
    ASSERT_EQ(::stat((dir / "shared" / "Gala.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(WriteFileAtomic, OwnerOnlyFilesAreNotReadableByOthers)
{
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomic(dir / "private", "secret-ish", nullptr, FileAccess::ownerOnly));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ReadFileText, ReturnsBytesUnchanged)
{
    test::TempDir dir;
    const std::string bytes = "\xEF\xBB\xBFline one\r\nline two\r\n";
    test::writeFile(dir / "bom.txt", bytes);
    EXPECT_EQ(readFileText(dir / "bom.txt"), bytes);
    test::writeFile(dir / "empty.txt", "");
    EXPECT_EQ(readFileText(dir / "empty.txt"), "");
    EXPECT_EQ(readFileText(dir / "absent.txt"), std::nullopt);
}

TEST(SanitizeUtf8, ReplacesEveryMalformedSequence)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"Kam\xC3\xA9ra \xE2\x82\xAC \xF0\x9F\x8E\xA5", "Kam\xC3\xA9ra \xE2\x82\xAC \xF0\x9F\x8E\xA5"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"cut \xE2\x82", "cut " + fffd},
        {"\xC0\xAF", fffd},                 // overlong '/'
        {"\xED\xA0\x80", fffd},             // a lone surrogate
        {"\xF4\x90\x80\x80", fffd},         // beyond U+10FFFF
        {"\x80x", fffd + "x"},              // stray continuation byte
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(sanitizeUtf8(input), expected) << input;
}

TEST(Folders, AppDataDirFollowsXdgConfigHomeAndIsCreated)
{
    test::TempDir dir;
    {
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
        EXPECT_EQ(appDataDir(), dir / "config" / "Korvo");
        EXPECT_TRUE(fs::is_directory(dir / "config" / "Korvo"));
    }
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(appDataDir(), dir / ".config" / "Korvo");
}

TEST(Folders, VideosDirFromEnvironmentUserDirsOrHome)
{
    test::TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    ScopedEnv videos("XDG_VIDEOS_DIR", nullptr);
    EXPECT_EQ(videosDir(), dir / "Videos");

    fs::create_directories(dir / "cfg");
    test::writeFile(dir / "cfg" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(videosDir(), dir / "Filme");

    ScopedEnv explicitVideos("XDG_VIDEOS_DIR", "/srv/recordings");
    EXPECT_EQ(videosDir(), fs::path("/srv/recordings"));
}

TEST(Folders, ExeDirHoldsTheRunningTest)
{
    const fs::path dir = exeDir();
    EXPECT_TRUE(dir.is_absolute());
    EXPECT_TRUE(fs::exists(dir / "korvo_core_tests"));
}

} // namespace
} // namespace korvo
