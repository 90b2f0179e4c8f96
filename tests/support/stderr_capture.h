#pragma once
// Collects what this process writes to standard error (the log writes every line there) while it
// lives, so that a test can count log lines. Any thread may write meanwhile.

#include "support/temp_dir.h"

#include <string>

namespace korvo::test {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture(); // puts the original standard error back
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const;
    // How many times needle occurs in it.
    int count(const std::string& needle) const;

private:
    TempDir dir_;
    int saved_ = -1;
};

} // namespace korvo::test
