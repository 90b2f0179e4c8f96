#pragma once
// A fresh folder under /tmp for one test, removed with everything in it at the end, and the
// writing of the files a test puts in it.

#include <filesystem>
#include <string_view>

namespace korvo::test {

class TempDir {
public:
    TempDir();
    // Under another folder: /dev/shm, say, where syncing to disk costs nothing.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes the bytes to the file as they are, replacing what it held.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace korvo::test
