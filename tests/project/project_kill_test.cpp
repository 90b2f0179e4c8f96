// A save killed at any moment: a child saves two shows in turn with their media copied, and is
// killed at random 50 times, half of them after its first save is done, so that both shows are
// seen however long a save takes on a loaded machine. After every kill the show file reads whole
// as one of the two, the copy it names is complete, and no partial copy lies in the media folder
// under any name.
#include "core/paths.h"
#include "project/project_reader.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace korvo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kills = 50;
constexpr size_t clipBytes = 5u << 20;

std::string clipContent(uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(clipBytes, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// In memory where the machine has it: what is tested is how copies get their names, and a kill
// that lands in a sync to disk would wait for it (SIGKILL cannot cut a sync short).
fs::path memoryFolder()
{
    std::error_code error;
    return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// The file holds exactly these bytes; read in one go, since a stream read of megabytes crawls
// under the sanitizers.
bool holdsExactly(const fs::path& path, const std::string& bytes)
{
    std::error_code error;
    if (fs::file_size(path, error) != bytes.size() || error)
        return false;
    std::string read(bytes.size(), '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(read.data(), static_cast<std::streamsize>(read.size()));
    return file && read == bytes;
}

TEST(KilledSave, LeavesOneWholeShowAndNoPartialCopy)
{
    TempDir dir(memoryFolder());
    const fs::path show = dir / "Show.json";
    const fs::path media = dir / "Show Media";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::map<std::string, std::string> clips{{"Alpha", clipContent(1)}, {"Beta", clipContent(2)}};
    writeFile(dir / "a" / "Clip.mov", clips.at("Alpha"));
    writeFile(dir / "b" / "Clip.mov", clips.at("Beta"));

    std::mt19937 random(33);
    std::uniform_int_distribution<int> delayMs(0, 400);
    std::set<std::string> seen;
    for (int run = 0; run < kills; ++run) {
        ChildProcess child({KORVO_SAVE_CHILD, show.string(), (dir / "a" / "Clip.mov").string(),
                            (dir / "b" / "Clip.mov").string(), std::to_string(run)},
                           {.outputFile = dir / "child.txt"});
        // The first show a child saves alternates from run to run.
        const bool afterFirstSave = run % 4 >= 2;
        ASSERT_TRUE(child.waitForOutput(afterFirstSave ? "saved " + std::to_string(run) + "\n" : "saving", 60s))
            << child.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        child.signal(SIGKILL);
        child.waitForExit(30s);
        ASSERT_EQ(child.endedBySignal(), SIGKILL) << child.output();

        std::optional<std::string> named;
        if (fs::exists(show)) {
            const ProjectReadResult read = readProjectDocument(readFileText(show).value_or(""));
            ASSERT_TRUE(read.document) << "run " << run << ": the show file does not read";
            ASSERT_EQ(read.document->inputs.size(), 1u);
            const project::SavedInput& input = read.document->inputs[0];
            ASSERT_TRUE(clips.contains(input.name)) << input.name;
            named = input.mediaRelativePath;
            ASSERT_TRUE(named) << "run " << run;
            EXPECT_TRUE(holdsExactly(media / *named, clips.at(input.name))) << "run " << run << ": " << *named;
            seen.insert(input.name);
        }
        if (!fs::exists(media))
            continue;
        // A kill can only cut a copy short, so a whole size shows a whole copy.
        for (const auto& entry : fs::directory_iterator(media)) {
            EXPECT_EQ(fs::file_size(entry.path()), clipBytes) << "run " << run << ": partial file " << entry.path().filename();
            // What the show does not name goes, so the folder stays small.
            if (entry.path().filename() != named)
                fs::remove(entry.path());
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"Alpha", "Beta"}));
}

} // namespace
} // namespace korvo::test
