#pragma once
// Runs one test of this test program again in a child process inside private namespaces of its
// own (unshare), so that it may change what the whole machine would otherwise see: the name
// server in /etc/resolv.conf, the host name, the loopback link. The test that runs inside is named
// DISABLED_... so that it runs only when asked for, and it checks that it really is inside before
// it changes anything (insideOwnNamespace).

#include <string>

namespace korvo::test {

// In the parent test: runs the inner test under `unshare <flag>` (for example "--mount") and
// reports its failures here; skips (GTEST_SKIP) when unshare is not permitted or the inner
// test skipped. Call it directly in the test body, as with the ASSERT macros.
void runInPrivateNamespace(const std::string& unshareFlag, const std::string& innerTest);

// In the inner test: whether this process has its own namespace of that kind ("mnt", "uts",
// "net"), not the one of the test that started it.
bool insideOwnNamespace(const std::string& kind);

} // namespace korvo::test
