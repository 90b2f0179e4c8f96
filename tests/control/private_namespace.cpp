#include "private_namespace.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace korvo::test {
namespace {

std::string namespaceId(const std::string& kind)
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/ns/" + kind, error).string();
}

std::string parentVariable(const std::string& kind)
{
    return "KORVO_TEST_PARENT_NS_" + kind;
}

} // namespace

void runInPrivateNamespace(const std::string& unshareFlag, const std::string& innerTest)
{
    if (!runProgram({"unshare", unshareFlag, "true"}))
        GTEST_SKIP() << "unshare " << unshareFlag << " is not permitted here";
    TempDir dir;
    ChildProcess::Options options;
    options.outputFile = dir / "output.txt";
    for (const char* kind : {"mnt", "uts", "net"})
        options.environment[parentVariable(kind)] = namespaceId(kind);
    // The one test asked for runs whichever shard of the run this process is.
    for (const char* sharding : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"})
        options.environment[sharding] = "";
    ChildProcess child({"unshare", unshareFlag, std::filesystem::read_symlink("/proc/self/exe").string(),
                        "--gtest_also_run_disabled_tests", "--gtest_filter=" + innerTest},
                       options);
    const std::optional<int> code = child.waitForExit(std::chrono::seconds(120));
    const std::string output = child.output();
    if (code == 0 && output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << output;
    ASSERT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(code, 0) << output;
}

bool insideOwnNamespace(const std::string& kind)
{
    const char* parent = std::getenv(parentVariable(kind).c_str());
    const std::string own = namespaceId(kind);
    return parent && !own.empty() && own != parent;
}

} // namespace korvo::test
