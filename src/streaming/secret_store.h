#pragma once
// The desktop's Secret Service (GNOME Keyring, KWallet) as the streaming code sees it: one secret
// per target name, under the user name "default". Nothing is ever kept in a file of ours: without
// a Secret Service nothing is stored and the call says so.
//
// Threads: any thread but the UI thread, since a call may wait for the operator to unlock the
// keyring. Calls end early, as failures, once `stop` is requested. One object may be used by
// several threads.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace korvo {

class SecretStore {
public:
    // The implementation over libsecret.
    static std::unique_ptr<SecretStore> create();
    virtual ~SecretStore() = default;

    struct Lookup {
        bool ok = false;                   // the service answered
        std::optional<std::string> secret; // nothing stored under the target (or !ok)
        std::string error;                 // why not ok
    };
    virtual Lookup read(const std::string& target, std::stop_token stop = {}) = 0;
    // Replaces the secret; false with the reason in error.
    virtual bool write(const std::string& target, std::string_view secret, std::string& error,
                       std::stop_token stop = {}) = 0;
    // Removes the secret; a missing one is no error.
    virtual bool erase(const std::string& target, std::string& error, std::stop_token stop = {}) = 0;
};

// Overwrites the text's bytes before it goes, so a secret leaves no copy in freed memory.
void wipeSecret(std::string& text);

} // namespace korvo
