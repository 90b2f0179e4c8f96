#include "streaming/stream_key_store.h"

#include "core/log.h"
#include "streaming/stream_settings.h"

namespace korvo {

StreamKeyWrite writeStreamKey(SecretStore& store, std::string_view key, const std::string& target,
                              std::stop_token stop)
{
    StreamKeyWrite result;
    std::string error;
    if (key.empty()) {
        result.stored = store.erase(target, error, std::move(stop));
        if (!result.stored) {
            log("streaming", "stream key removal failed: {}", error);
            result.reason = "The stream key couldn't be removed: " + error;
        }
        return result;
    }
    if (key.size() > kMaxStoredStreamKeyBytes) {
        log("streaming", "stream key rejected: longer than {} bytes", kMaxStoredStreamKeyBytes);
        result.reason = fmt::format("The stream key is longer than {} bytes; the saved key was kept.",
                                    kMaxStoredStreamKeyBytes);
        return result;
    }
    result.stored = store.write(target, key, error, std::move(stop));
    if (!result.stored) {
        log("streaming", "stream key write failed: {}", error);
        result.reason = "The stream key wasn't saved: " + error;
    }
    return result;
}

std::optional<std::string> readStreamKey(SecretStore& store, const std::string& target, std::stop_token stop,
                                         std::string* error)
{
    SecretStore::Lookup lookup = store.read(target, std::move(stop));
    if (error)
        *error = lookup.error;
    if (!lookup.ok || !lookup.secret || lookup.secret->empty())
        return std::nullopt;
    return std::move(lookup.secret);
}

} // namespace korvo
