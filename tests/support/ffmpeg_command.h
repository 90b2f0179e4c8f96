#pragma once
// The ffmpeg command as the tests use it: to make clips and pictures, and to convert frames into
// the reference a test compares with.

#include <chrono>
#include <string>
#include <vector>

namespace korvo::test {

// Runs ffmpeg quietly ("-nostdin -v error -y" come first) through ChildProcess and waits for it,
// at most `limit`. True when it exits with 0; otherwise `error`, when given, holds what it wrote.
bool runFfmpeg(const std::vector<std::string>& arguments, std::string* error = nullptr,
               std::chrono::milliseconds limit = std::chrono::minutes(5));

} // namespace korvo::test
