#include "recording/recording_names.h"

#include "core/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <string_view>
#include <system_error>

namespace korvo {
namespace {

constexpr std::string_view forbiddenCharacters = "\"*/:<>?\\|";
constexpr std::string_view longestCollisionSuffix = " (9999)";
constexpr int lastCollisionNumber = 9999;

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

void trimTrailingDotsAndSpaces(std::string& text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
}

// Keeps at most maxBytes bytes, backing off to the start of a UTF-8 sequence.
void cutAtCharacterBoundary(std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return;
    size_t end = maxBytes;
    while (end > 0 && isContinuationByte(text[end]))
        --end;
    text.resize(end);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

} // namespace

std::string sanitizeRecordingName(std::string_view name)
{
    std::string text(name);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || forbiddenCharacters.find(c) != std::string_view::npos)
            c = '-';
    }
    trimTrailingDotsAndSpaces(text);
    const size_t firstNonSpace = text.find_first_not_of(' ');
    text.erase(0, firstNonSpace == std::string::npos ? text.size() : firstNonSpace);
    return text.empty() ? std::string("Input") : text;
}

std::string recordingTimestamp(std::chrono::system_clock::time_point t)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
    const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}.{:02d}.{:02d}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string recordingFileStem(std::string_view name, std::string_view timestamp, RecordingFormat format,
                              int partNumber)
{
    std::string rest = fmt::format(" {}", timestamp);
    if (partNumber >= 1)
        rest += fmt::format(" part{}", partNumber);
    rest += fmt::format(".{}", recordingFormatExtension(format));

    std::string sourceName = sanitizeRecordingName(name);
    const size_t reserved = rest.size() + longestCollisionSuffix.size();
    if (sourceName.size() + reserved > maxFileNameBytes) {
        cutAtCharacterBoundary(sourceName, maxFileNameBytes > reserved ? maxFileNameBytes - reserved : 0);
        sourceName = sanitizeRecordingName(sourceName); // the cut may leave a trailing space or full stop
    }
    return sourceName + rest;
}

bool isRecordingPathTaken(const std::filesystem::path& candidate, const std::vector<std::filesystem::path>& usedPaths)
{
    std::error_code error;
    const auto type = std::filesystem::symlink_status(candidate, error).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none &&
        type != std::filesystem::file_type::unknown)
        return true;
    for (const auto& used : usedPaths)
        if (equalIgnoringAsciiCase(used.native(), candidate.native()))
            return true;
    return false;
}

std::optional<std::filesystem::path> uniqueRecordingPath(const std::filesystem::path& folder, std::string_view stem,
                                                         const std::vector<std::filesystem::path>& usedPaths,
                                                         std::string* error, int firstNumber)
{
    const std::filesystem::path plain = folder / pathFromUtf8(stem);
    if (firstNumber <= 1 && !isRecordingPathTaken(plain, usedPaths))
        return plain;
    const std::string base = pathToUtf8(plain.filename().stem());
    const std::string extension = pathToUtf8(plain.filename().extension());
    for (int n = std::max(firstNumber, 2); n <= lastCollisionNumber; ++n) {
        const std::filesystem::path candidate = folder / pathFromUtf8(fmt::format("{} ({}){}", base, n, extension));
        if (!isRecordingPathTaken(candidate, usedPaths))
            return candidate;
    }
    if (error)
        *error = fmt::format("{} and every numbered name up to ({}) already exist in {}", stem, lastCollisionNumber,
                             pathToUtf8(folder));
    return std::nullopt;
}

int recordingCollisionNumber(const std::filesystem::path& file, std::string_view stem)
{
    const std::filesystem::path plain = pathFromUtf8(stem);
    const std::string name = pathToUtf8(file.filename());
    const std::string base = pathToUtf8(plain.stem());
    const std::string extension = pathToUtf8(plain.extension());
    const std::string prefix = base + " (";
    const std::string suffix = ")" + extension;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 1;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 1;
    return std::stoi(digits);
}

} // namespace korvo
