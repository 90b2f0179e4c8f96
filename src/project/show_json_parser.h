#pragma once
// Parses a show file's text into a JSON tree, dropping as they are read the records the loader
// would skip anyway, so that a hostile file of millions of empty records never holds them all:
// inputs without a kind, and scenes and music tracks that are empty or no objects. Any thread.

#include "project/project_document.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvo::project {

// No show needs more than a few tens of thousands of values; this many keeps a hostile file's
// tree to a few hundred megabytes.
inline constexpr size_t maxJsonValues = 1'000'000;

struct ParsedShowJson {
    Json root;
    size_t inputsWithoutKind = 0; // objects in "inputs" dropped for want of a kind word
    size_t emptyScenes = 0;
    size_t emptyTracks = 0;
};

// No value for text that is not JSON, or whose kept values number more than maxJsonValues.
std::optional<ParsedShowJson> parseShowJson(std::string_view text);

} // namespace korvo::project
