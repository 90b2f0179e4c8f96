#include "core/log.h"

#include "core/paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace korvo {
namespace {
namespace fs = std::filesystem;

TEST(LogTime, IsUtcHoursMinutesSecondsAndMilliseconds)
{
    const std::pair<long long, const char*> cases[] = {
        {0, "00:00:00.000"},
        {86'400'000LL * 20000, "00:00:00.000"},                   // midnight UTC, whatever the date
        {86'400'000LL * 20000 + 63'062'457, "17:31:02.457"},
        {86'400'000LL * 20000 - 1, "23:59:59.999"},
        {-1, "23:59:59.999"},                                     // before the epoch still wraps into the day
    };
    for (const auto& [ms, expected] : cases)
        EXPECT_EQ(formatLogTime(ms), expected) << ms;
}

TEST(LogSafe, ControlCharactersC0C1DelAndBytesThatAreNotUtf8AreEscapedAndEverythingElseKept)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Studio Mac", "Studio Mac"},
        {"Caf\xC3\xA9 \"A\" \\", "Caf\xC3\xA9 \"A\" \\"},
        {"Lumbra\n00:00:00.000 [PTZ] forged", "Lumbra\\n00:00:00.000 [PTZ] forged"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("\x1B[2J\x00\x7F", 6), "\\x1B[2J\\x00\\x7F"},
        // C1 controls, U+0080-U+009F, as UTF-8 writes them: a terminal takes U+009B for ESC [.
        {"Lumbra\xC2\x9B" "2J\xC2\x85\xC2\x80\xC2\x9F", "Lumbra\\u009B2J\\u0085\\u0080\\u009F"},
        {"no\xC2\xA0" "break \xC3\x80", "no\xC2\xA0" "break \xC3\x80"}, // U+00A0 and U+00C0 are printable
        // Bytes outside well-formed UTF-8, which a terminal may read one by one: a lone 0x9B is ESC [.
        {"Lumbra\x9B" "2J\x85\x80\x9F", "Lumbra\\x9B2J\\x85\\x80\\x9F"},
        {"\xC2" "A\xC2", "\\xC2A\\xC2"},                              // a lead byte without its next byte
        {"\xE2\x80", "\\xE2\\x80"},                                   // a sequence cut short
        {"\xC0\x9B\xE0\x82\x9B", "\\xC0\\x9B\\xE0\\x82\\x9B"},            // overlong forms of U+001B and U+009B
        {"\xED\xA0\x80\xF4\x90\x80\x80\xFF", "\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\\xFF"}, // surrogate, past U+10FFFF
        {"\xE2\x80\xA6 \xF0\x9F\x8E\xA5 \xF4\x8F\xBF\xBF", "\xE2\x80\xA6 \xF0\x9F\x8E\xA5 \xF4\x8F\xBF\xBF"}, // kept
        {"", ""},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(logSafe(text), safe) << text;
}

std::vector<std::string> fileLines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::istringstream text(readFileText(path).value_or(""));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// What follows the "HH:MM:SS.mmm " a log line must begin with; no value when it is missing.
std::optional<std::string> afterTime(const std::string& line)
{
    const std::string shape = "00:00:00.000 ";
    if (line.size() < shape.size())
        return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digitWanted = shape[i] == '0';
        const bool isDigit = line[i] >= '0' && line[i] <= '9';
        if (digitWanted ? !isDigit : line[i] != shape[i])
            return std::nullopt;
    }
    return line.substr(shape.size());
}

bool hasLine(const std::vector<std::string>& lines, const std::string& afterTheTime)
{
    for (const auto& line : lines) {
        if (afterTime(line) == afterTheTime)
            return true;
    }
    return false;
}

// Each case runs in its own process under ctest, but the log is opened once per process, so
// one fixture owns the one log file this process may open.
class LogFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new test::TempDir;
        ::setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
        fs::create_directories(dir_->path() / "Korvo");
        std::ofstream(dir_->path() / "Korvo" / "Korvo.log") << "a line of the previous run\n";
        log("early", "before the file is open");
        openLogFile();
        openLogFile(); // a second call changes nothing
    }
    static void TearDownTestSuite() { delete dir_; }
    static fs::path logPath() { return dir_->path() / "Korvo" / "Korvo.log"; }

    static test::TempDir* dir_;
};
test::TempDir* LogFileTest::dir_ = nullptr;

TEST_F(LogFileTest, LinesHaveTimeTagAndMessageAndTheOldRunIsGone)
{
    log("app", "Korvo for Linux starting");
    log("", "{} and {:08X}", "formatted", 48879u);
    log("app", "two\nlines");
    const std::string text = readFileText(logPath()).value_or("");
    EXPECT_EQ(text.find("previous run"), std::string::npos);
    EXPECT_EQ(text.find("before the file is open"), std::string::npos);
    const auto lines = fileLines(logPath());
    EXPECT_TRUE(hasLine(lines, "[app] Korvo for Linux starting"));
    EXPECT_TRUE(hasLine(lines, "[] formatted and 0000BEEF"));
    EXPECT_NE(text.find("[app] two\nlines\n"), std::string::npos);
}

TEST_F(LogFileTest, LinesFromManyThreadsNeverInterleave)
{
    constexpr int threads = 8;
    constexpr int perThread = 400;
    const std::string padding(200, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                log("thread", "{} {} {} end", t, i, padding);
        });
    }
    for (auto& writer : writers)
        writer.join();

    std::map<int, int> counts;
    for (const auto& line : fileLines(logPath())) {
        if (line.find("[thread]") == std::string::npos)
            continue;
        const auto rest = afterTime(line);
        ASSERT_TRUE(rest.has_value()) << line;
        int thread = -1;
        int index = -1;
        char tail[256] = {};
        ASSERT_EQ(std::sscanf(rest->c_str(), "[thread] %d %d %255s", &thread, &index, tail), 3) << line;
        ASSERT_EQ(*rest, fmt::format("[thread] {} {} {} end", thread, index, padding)) << line;
        ++counts[thread];
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(counts[t], perThread);
}

TEST_F(LogFileTest, ASecondProcessNeverTruncatesOrWritesTheRunningLog)
{
    log("app", "first instance line");
    ASSERT_TRUE(test::runProgram({KORVO_LOG_WRITER, "second instance line"}));
    log("app", "after the second instance");
    const std::string text = readFileText(logPath()).value_or("");
    EXPECT_NE(text.find("first instance line"), std::string::npos);
    EXPECT_NE(text.find("after the second instance"), std::string::npos);
    EXPECT_EQ(text.find("second instance line"), std::string::npos);
}

TEST(LogFile, UnopenableFolderLeavesLoggingToStderrOnly)
{
    test::TempDir dir;
    std::ofstream(dir / "blocked") << "a file where the config folder should be";
    test::ChildProcess writer({KORVO_LOG_WRITER, "still fine"},
                              {.environment = {{"XDG_CONFIG_HOME", (dir / "blocked").string()}},
                               .outputFile = dir / "stderr.txt"});
    EXPECT_EQ(writer.waitForExit(std::chrono::seconds(60)), 0);
    EXPECT_NE(writer.output().find("[child] still fine"), std::string::npos) << writer.output();
}

} // namespace
} // namespace korvo
