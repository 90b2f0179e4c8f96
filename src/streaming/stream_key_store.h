#pragma once
// The stream key in the Secret Service under a target name ("Korvo/RTMP" unless the caller names
// another): the rules for storing it, and its reading back. Never logs the key.
// Threads: as SecretStore (never the UI thread).

#include "streaming/secret_store.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace korvo {

constexpr const char* kDefaultStreamKeyTarget = "Korvo/RTMP";

struct StreamKeyWrite {
    bool stored = false; // the key (or its removal) reached the Secret Service
    std::string reason;  // why not, in words for the operator
};

// An empty key removes the stored one. A key longer than kMaxStoredStreamKeyBytes is refused with
// the log line "stream key rejected: longer than 2560 bytes" and the stored one stays; so does it
// when the service fails, which is logged with its reason.
StreamKeyWrite writeStreamKey(SecretStore& store, std::string_view key, const std::string& target,
                              std::stop_token stop = {});

// The stored key; nothing when none is stored or the service cannot be read (error says which,
// when given).
std::optional<std::string> readStreamKey(SecretStore& store, const std::string& target, std::stop_token stop = {},
                                         std::string* error = nullptr);

} // namespace korvo
