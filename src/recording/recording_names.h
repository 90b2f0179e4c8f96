#pragma once
// How recording files are named: "<source> <YYYY-MM-DD HH.MM.SS>[ partN].<ext>", with " (n)"
// before the extension when the name is taken. No state: any thread.

#include "recording/recording_formats.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// The longest file name most Linux file systems accept, in bytes.
constexpr size_t maxFileNameBytes = 255;

// Control bytes and the characters " * / : < > ? \ | become hyphens; trailing full stops and
// spaces and leading spaces go; an empty result is "Input". Other bytes pass unchanged.
std::string sanitizeRecordingName(std::string_view name);

// The local time of the second that t falls in, as "2025-03-07 19.04.05".
std::string recordingTimestamp(std::chrono::system_clock::time_point t);

// The file name, extension included: the sanitised name, a space, the timestamp, " part<n>" when
// partNumber is 1 or more, and the format's extension. The name is shortened (never inside a
// UTF-8 sequence) so that the whole, with a collision suffix up to " (9999)", fits in
// maxFileNameBytes.
std::string recordingFileStem(std::string_view name, std::string_view timestamp, RecordingFormat format,
                              int partNumber);

// True when something of any kind exists at the path (a dangling link included), or when the
// path equals one of usedPaths apart from the case of ASCII letters.
bool isRecordingPathTaken(const std::filesystem::path& candidate, const std::vector<std::filesystem::path>& usedPaths);

// The folder joined with the stem, or, when that is taken, with the stem followed by " (2)" up to
// " (9999)" before its extension. From firstNumber 2 or more the plain stem is skipped and the
// search begins at that number. Empty when every one of those names is taken; error (when given)
// then says so.
std::optional<std::filesystem::path> uniqueRecordingPath(const std::filesystem::path& folder, std::string_view stem,
                                                         const std::vector<std::filesystem::path>& usedPaths,
                                                         std::string* error = nullptr, int firstNumber = 1);

// The collision number a file name carries after the stem: 1 for the plain stem, n for the stem
// with " (n)" before its extension; 1 when the name is neither.
int recordingCollisionNumber(const std::filesystem::path& file, std::string_view stem);

} // namespace korvo
