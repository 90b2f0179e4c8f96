#include "ui/file_dialogs.h"

#include "core/paths.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace korvo::ui {
namespace {

std::vector<std::string_view> join(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b)
{
    std::vector<std::string_view> both = a;
    both.insert(both.end(), b.begin(), b.end());
    return both;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

const FileFilter& fileFilter(IFileDialogs::Kind kind)
{
    static const std::vector<std::string_view> video = {"*.mp4", "*.mov", "*.m4v", "*.avi", "*.mkv", "*.wmv",
                                                        "*.mts", "*.m2ts", "*.webm", "*.mpg", "*.mpeg", "*.mxf"};
    static const std::vector<std::string_view> images = {"*.png", "*.jpg",  "*.jpeg", "*.bmp", "*.gif",
                                                         "*.tif", "*.tiff", "*.webp", "*.heic"};
    static const std::array<FileFilter, 5> filters = {{
        {"Korvo Show (*.json)", {"*.json"}},
        {"Video files", video},
        {"Images", images},
        {"Videos and images", join(video, images)},
        {"Audio files", {"*.mp3", "*.wav", "*.m4a", "*.aac", "*.flac", "*.wma", "*.aif", "*.aiff", "*.ogg", "*.opus"}},
    }};
    const auto index = static_cast<size_t>(kind);
    return filters[index < filters.size() ? index : 0];
}

std::string caseInsensitiveGlob(std::string_view pattern)
{
    std::string glob;
    for (const char c : pattern) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            glob += '[';
            glob += static_cast<char>(std::tolower(byte));
            glob += static_cast<char>(std::toupper(byte));
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

bool matchesFilter(const FileFilter& filter, const std::filesystem::path& name)
{
    const std::string text = pathToUtf8(name.filename());
    return std::any_of(filter.patterns.begin(), filter.patterns.end(), [&](std::string_view pattern) {
        const std::string_view suffix = pattern.substr(1); // "*.mov" -> ".mov"
        return text.size() > suffix.size() &&
               equalNoCase(std::string_view(text).substr(text.size() - suffix.size()), suffix);
    });
}

std::string suggestedSaveName(const std::filesystem::path& suggestion)
{
    const std::string name = pathToUtf8(suggestion.filename());
    return name.empty() ? std::string("Korvo Show.json") : name;
}

std::filesystem::path withShowExtension(std::filesystem::path path)
{
    if (!matchesFilter(fileFilter(IFileDialogs::Kind::show), path))
        path += ".json";
    return path;
}

} // namespace korvo::ui
