#include "streaming_test_helpers.h"

#include <fstream>
#include <iterator>

namespace korvo::test {

std::vector<std::filesystem::path> filesContaining(const std::filesystem::path& folder, const std::string& text)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        if (!entry->is_regular_file())
            continue;
        std::ifstream file(entry->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos)
            found.push_back(entry->path());
    }
    return found;
}

} // namespace korvo::test
