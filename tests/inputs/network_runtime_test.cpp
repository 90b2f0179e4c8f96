// Finding the NDI runtime and the OMT library: every case in a process of its own (Korvo
// searches once per process), with the stand-in libraries laid out where the case needs them.

#include "network_sources.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNotInstalled =
    "The NDI Runtime isn't installed. Install NDI Tools or the NDI Runtime from https://ndi.video/tools/.";
constexpr const char* kCpu = "NDI couldn't start: this CPU isn't supported by NDI.";
constexpr const char* kOmtMissing = "OMT isn't available: libomt.so and libvmx.so aren't in Korvo's folder.";
constexpr const char* kOmtIncomplete = "OMT isn't available: libomt.so is missing functions (wrong version?).";

// A stand-in variant's file put in a folder under a runtime's file name.
struct Placed {
    std::string variant;
    std::string file;
};

enum class Variable { unset, absolute, relative, libraryPath };

struct LoaderCase {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<Placed> besideProgram;
    std::vector<Placed> inFolder; // the folder the variable names
    Variable variable;
    std::string relativeVariant; // the real folder a relative variable names
    // Lines of output (Korvo's log included), with {program} and {folder} for the two folders;
    // each must occur exactly as often as said.
    std::map<std::string, int> lines;
};

void PrintTo(const LoaderCase& c, std::ostream* out)
{
    *out << c.name;
}

int occurrences(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

void place(const std::vector<Placed>& files, const fs::path& folder)
{
    for (const Placed& placed : files)
        fs::copy_file(standinFolder(placed.variant) / placed.file, folder / placed.file);
}

class RuntimeSearch : public testing::TestWithParam<LoaderCase> {};

TEST_P(RuntimeSearch, GivesItsResultAndSentencesInAProcessOfItsOwn)
{
    const LoaderCase& c = GetParam();
    const bool ndi = c.arguments.front().starts_with("ndi");
    const char* variable = ndi ? "NDI_RUNTIME_DIR_V6" : "KORVO_OMT_DIR";

    TempDir program;
    TempDir folder;
    const fs::path programDir = fs::canonical(program.path());
    const fs::path folderDir = fs::canonical(folder.path());
    const fs::path probe = programDir / "korvo_runtime_probe";
    fs::copy_file(KORVO_RUNTIME_PROBE, probe);
    place(c.besideProgram, programDir);
    place(c.inFolder, folderDir);

    ChildProcess::Options options;
    options.outputFile = folderDir / "probe-output.txt";
    options.environment = {{"NDI_RUNTIME_DIR_V6", ""}, {"KORVO_OMT_DIR", ""}, {"LD_LIBRARY_PATH", ""}};
    switch (c.variable) {
    case Variable::unset:
        break;
    case Variable::absolute:
        options.environment[variable] = folderDir.string();
        break;
    case Variable::relative:
        options.environment[variable] = fs::relative(standinFolder(c.relativeVariant)).string();
        ASSERT_TRUE(fs::path(options.environment[variable]).is_relative());
        break;
    case Variable::libraryPath:
        options.environment["LD_LIBRARY_PATH"] = folderDir.string();
        break;
    }

    std::vector<std::string> argv = {probe.string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess child(argv, options);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.waitForExit(30s), 0) << child.output();

    const std::string output = child.output();
    for (const auto& [line, times] : c.lines) {
        const std::string expected = replaced(replaced(line, "{program}", programDir.string()), "{folder}", folderDir.string());
        EXPECT_EQ(occurrences(output, expected), times) << "'" << expected << "' in:\n" << output;
    }
}

const Placed ndiStandard{"ndi", "libndi.so.6"};
const Placed ndiAdvanced{"ndi-advanced", "libndi_advanced.so.6"};

INSTANTIATE_TEST_SUITE_P(
    Ndi, RuntimeSearch,
    testing::Values(
        LoaderCase{"found_through_the_variable",
                   {"ndi"}, {}, {ndiStandard}, Variable::absolute, "",
                   {{"available=1\n", 1}, {"advanced=0\n", 1}, {"error=\n", 1}, {"again=1\n", 1},
                    {"[ndi] Loaded {folder}/libndi.so.6\n", 1}, {"[ndi] NDI 6.0 stand-in (standard)\n", 1},
                    {"extra-export=0\n", 1}}},
        LoaderCase{"advanced_edition_first_beside_the_program",
                   {"ndi"}, {ndiAdvanced, ndiStandard}, {}, Variable::unset, "",
                   {{"available=1\n", 1}, {"advanced=1\n", 1}, {"extra-export=1\n", 1},
                    {"[ndi] Loaded {program}/libndi_advanced.so.6\n", 1}, {"(Advanced)\n", 1}}},
        LoaderCase{"the_programs_folder_before_the_variable",
                   {"ndi"}, {ndiStandard}, {ndiAdvanced}, Variable::absolute, "",
                   {{"available=1\n", 1}, {"advanced=0\n", 1}, {"[ndi] Loaded {program}/libndi.so.6\n", 1},
                    {"Loaded {folder}", 0}}},
        LoaderCase{"a_file_without_the_loader_export_is_skipped",
                   {"ndi"}, {{"ndi-without-loader", "libndi.so.6"}}, {ndiStandard}, Variable::absolute, "",
                   {{"available=1\n", 1}, {"[ndi] Loaded {folder}/libndi.so.6\n", 1}, {"Loaded {program}", 0}}},
        LoaderCase{"a_failing_initialise_ends_the_search",
                   {"ndi"}, {{"ndi-initialize-fails", "libndi.so.6"}}, {ndiStandard}, Variable::absolute, "",
                   {{"available=0\n", 1}, {std::string("error=") + kCpu + "\n", 1}, {"again=0\n", 1},
                    {"[ndi] Loaded {program}/libndi.so.6\n", 1}, {"Loaded {folder}", 0}, {"stand-in (", 0},
                    {kCpu, 1}}},
        LoaderCase{"absent_is_said_and_logged_once",
                   {"ndi"}, {}, {}, Variable::unset, "",
                   {{"available=0\n", 1}, {"again=0\n", 1}, {std::string("error=") + kNotInstalled + "\n", 1},
                    {std::string("[ndi] ") + kNotInstalled + "\n", 1}}},
        LoaderCase{"a_relative_variable_is_ignored",
                   {"ndi"}, {}, {}, Variable::relative, "ndi",
                   {{"available=0\n", 1}, {std::string("error=") + kNotInstalled + "\n", 1},
                    {"[ndi] Ignoring NDI_RUNTIME_DIR_V6: '", 1}}},
        LoaderCase{"found_through_the_standard_library_search",
                   {"ndi"}, {}, {ndiStandard}, Variable::libraryPath, "",
                   {{"available=1\n", 1}, {"[ndi] Loaded {folder}/libndi.so.6\n", 1}}},
        LoaderCase{"unloaded_for_good",
                   {"ndi", "unload"}, {}, {ndiStandard}, Variable::absolute, "",
                   {{"available=1\n", 1}, {"unloaded-api=0\n", 1}, {"unloaded-ensure=0\n", 1},
                    {"runtime-ends=1\n", 1}, {"Loaded", 1}}},
        LoaderCase{"an_input_without_the_runtime_says_why",
                   {"ndi-receive", "STUDIO-PC (Camera 1)"}, {}, {}, Variable::unset, "",
                   {{std::string("[ndi] Can't receive 'STUDIO-PC (Camera 1)': ") + kNotInstalled + "\n", 1}}},
        LoaderCase{"a_hostile_source_name_is_logged_made_safe",
                   {"ndi-receive", "CAM\x1B[2J (One)\n00:00:00.000 [ndi] forged \xFF"}, {}, {}, Variable::unset, "",
                   {{std::string("[ndi] Can't receive 'CAM\\x1B[2J (One)\\n00:00:00.000 [ndi] forged \\xFF': ") +
                         kNotInstalled + "\n",
                     1},
                    {"\x1B", 0}}},
        LoaderCase{"unloading_while_a_picture_is_held_waits_for_it",
                   {"ndi-held-unload"}, {}, {ndiStandard}, Variable::absolute, "",
                   {{"ends-while-held=0\n", 1}, {"receivers-while-held=1\n", 1}, {"ends-after-release=1\n", 1},
                    {"receivers-after-release=0\n", 1}, {"misuses=0\n", 1}}}),
    [](const auto& testCase) { return testCase.param.name; });

const Placed omtComplete{"omt", "libomt.so"};
const Placed omtNeedsVmx{"omt-needs-vmx", "libomt.so"};
const Placed vmx{"vmx", "libvmx.so"};

INSTANTIATE_TEST_SUITE_P(
    Omt, RuntimeSearch,
    testing::Values(
        LoaderCase{"the_programs_folder_before_the_variable",
                   {"omt"}, {omtComplete}, {{"omt-incomplete", "libomt.so"}}, Variable::absolute, "",
                   {{"available=1\n", 1}, {"error=\n", 1}, {"again=1\n", 1},
                    {"[omt] Loaded {program}/libomt.so\n", 1}, {"Loaded {folder}", 0}}},
        LoaderCase{"a_library_that_cannot_load_is_skipped",
                   {"omt"}, {omtNeedsVmx}, {omtNeedsVmx, vmx}, Variable::absolute, "",
                   {{"available=1\n", 1}, {"[omt] Loaded {folder}/libomt.so\n", 1}, {"Loaded {program}", 0}}},
        LoaderCase{"a_missing_export_makes_it_unavailable",
                   {"omt"}, {}, {{"omt-incomplete", "libomt.so"}}, Variable::absolute, "",
                   {{"available=0\n", 1}, {"again=0\n", 1}, {std::string("error=") + kOmtIncomplete + "\n", 1},
                    {std::string("[omt] ") + kOmtIncomplete + "\n", 1}}},
        LoaderCase{"absent_is_said_and_logged_once",
                   {"omt"}, {}, {}, Variable::unset, "",
                   {{"available=0\n", 1}, {std::string("error=") + kOmtMissing + "\n", 1},
                    {std::string("[omt] ") + kOmtMissing + "\n", 1}}},
        LoaderCase{"a_relative_variable_is_ignored",
                   {"omt"}, {}, {}, Variable::relative, "omt",
                   {{"available=0\n", 1}, {std::string("error=") + kOmtMissing + "\n", 1},
                    {"[omt] Ignoring KORVO_OMT_DIR: '", 1}}},
        LoaderCase{"unloaded_for_good",
                   {"omt", "unload"}, {}, {omtComplete}, Variable::absolute, "",
                   {{"available=1\n", 1}, {"unloaded-api=0\n", 1}, {"unloaded-ensure=0\n", 1},
                    {"runtime-ends=1\n", 1}}},
        LoaderCase{"an_input_without_the_library_says_why",
                   {"omt-receive", "STAGE-PC (Slides)"}, {}, {}, Variable::unset, "",
                   {{std::string("[omt] Can't receive 'STAGE-PC (Slides)': ") + kOmtMissing + "\n", 1}}},
        LoaderCase{"a_hostile_source_name_is_logged_made_safe",
                   {"omt-receive", "SLIDES\x1B[2J\x07\xC2\x9B" "2J"}, {}, {}, Variable::unset, "",
                   {{std::string("[omt] Can't receive 'SLIDES\\x1B[2J\\x07\\u009B2J': ") + kOmtMissing + "\n", 1},
                    {"\x1B", 0}}}),
    [](const auto& testCase) { return testCase.param.name; });

} // namespace
} // namespace korvo::test
