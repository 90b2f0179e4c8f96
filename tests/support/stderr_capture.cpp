#include "support/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <iterator>

namespace korvo::test {

StderrCapture::StderrCapture()
{
    const int file = open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    saved_ = dup(STDERR_FILENO);
    // A process that dies meanwhile (a sanitizer report ends it) never shows what was collected;
    // the file stays behind then, so say where it is.
    const std::string note = "(standard error collected in " + (dir_ / "stderr.txt").string() + ")\n";
    (void)!write(STDERR_FILENO, note.data(), note.size());
    dup2(file, STDERR_FILENO);
    close(file);
}

StderrCapture::~StderrCapture()
{
    const std::string captured = text();
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    // Shown again so that a failing test's log is still visible.
    (void)!write(STDERR_FILENO, captured.data(), captured.size());
}

std::string StderrCapture::text() const
{
    std::ifstream file(dir_ / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

int StderrCapture::count(const std::string& needle) const
{
    const std::string all = text();
    int found = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size()))
        ++found;
    return found;
}

} // namespace korvo::test
