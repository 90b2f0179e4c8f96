#pragma once
// Reads a show file's text into a project document. Pure functions; any thread.
//
// Whether the text is a show file at all is the only thing that can fail. After that the read is
// lenient: a missing or ill-typed key takes its default and adds one warning, in the order the
// keys are read. Nothing is thrown.

#include "project/project_document.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// No document (and no warnings) for a text that is not a JSON object holding at least one marker
// key, that nests objects and arrays deeper than project::maxJsonDepth, or that holds more values
// than project::maxJsonValues besides the records dropped as they are read.
ProjectReadResult readProjectDocument(std::string_view text);

namespace project {

// A show file is untrusted input: values nested deeper would cost stack when they are copied and
// printed, and no show needs more than a few levels.
inline constexpr int maxJsonDepth = 128;

// A hostile file can hold millions of ill-typed elements: the first maxWarnings warnings are kept
// and the rest only counted.
inline constexpr size_t maxWarnings = 100;

// Of lists the loader takes only the start of, no more is read: the five PIP slots and the two
// DSK slots (of the show and of each scene) and a multiviewer's 16 tiles.
inline constexpr size_t pipSlotsLoaded = 5;
inline constexpr size_t dskSlotsLoaded = 2;
inline constexpr size_t multiviewerTilesLoaded = 16;

// The warnings of one read, in the order they arose.
class Warnings {
public:
    void add(std::string text);
    // The kept texts, then "… and N more" when there were more.
    std::vector<std::string> take() &&;

private:
    std::vector<std::string> kept_;
    size_t more_ = 0;
};

void addWarning(Warnings& warnings, std::string text);

// One member of an object, for T of int32_t, double, SavedKeying, std::string or bool. An absent
// or null member gives no value, warned as missing when required; a member of another type gives
// no value and is warned as a wrong type. Integers outside 32 bits saturate.
template <typename T>
std::optional<T> readValue(Warnings& warnings, const Json& object, std::string_view key,
                           std::string_view prefix, bool required);

// readValue with required set, falling back to the given value.
template <typename T>
T readValueOr(Warnings& warnings, const Json& object, std::string_view key, T fallback,
              std::string_view prefix);

// The members of an object member whose values are strings (booleans); other members are
// skipped. A member that is absent or no object gives an empty map, warned as missing when
// required; prefix comes with its dot attached or empty.
std::map<std::string, std::string> readStringMap(Warnings& warnings, const Json& object,
                                                 std::string_view key, bool required,
                                                 std::string_view prefix);
std::map<std::string, bool> readBoolMap(Warnings& warnings, const Json& object, std::string_view key,
                                        bool required, std::string_view prefix);

// An array member as key texts, any non-string element an empty entry, at most `most` of them;
// no value when absent or no array. Never warns.
std::optional<KeyList> readKeyList(const Json& object, std::string_view key, size_t most);

// Picture-in-picture slots, at most `most` of them; no value when absent, null or (warned) no
// array.
std::optional<std::vector<SavedPip>> readPipList(Warnings& warnings, const Json& object,
                                                 std::string_view key, std::string_view prefix, size_t most);

SavedPip readPip(Warnings& warnings, const Json& object);
SavedKeying readKeyingObject(Warnings& warnings, const Json& object);

} // namespace project
} // namespace korvo
