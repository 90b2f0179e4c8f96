#pragma once
// Renames the input keys of a show's MIDI bindings. No state; any thread.

#include "project/project_document.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::project {

// The MIDI sections whose member keys are input keys, in the order they are rewritten.
inline constexpr std::array<std::string_view, 4> perInputBindingSections{
    "midiInputBindings", "midiPreviewBindings", "midiDSK1Bindings", "midiDSK2Bindings"};

using KeyRewrite = std::function<std::optional<std::string>(const std::string& key)>;

// In each per-input section that is an object, every member moves to the key that rewrite gives
// (a later member landing on the same key wins) or is dropped when it gives none. Values, other
// members and anything that is not an object stay as they are.
void rewriteBindingKeys(Json& bindings, const KeyRewrite& rewrite);

} // namespace korvo::project
