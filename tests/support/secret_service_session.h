#pragma once
// A private Secret Service for one test: a D-Bus session bus of its own with gnome-keyring's
// secret service on it, its login keyring created and unlocked with a non-empty password (an
// empty one would prompt). Its home, data and runtime folders are in a temporary folder, which a
// test may search for what was written there. The constructor points this process at the bus
// (DBUS_SESSION_BUS_ADDRESS) and the destructor stops both and forgets it. Both end with the
// thread that created them.

#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <string>

namespace korvo::test {

class SecretServiceSession {
public:
    SecretServiceSession();
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // False, with the reason in error(), when the service did not come up.
    bool running() const { return keyring_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& folder() const { return bus_.folder().path(); }
    // Stops and continues the keyring (SIGSTOP / SIGCONT): a keyring that answers late.
    void freeze() const;
    void thaw() const;

private:
    SessionBus bus_;
    std::unique_ptr<ChildProcess> keyring_;
    std::string error_;
};

// Points this process at a session bus that does not exist while it lives: no Secret Service.
class NoSessionBus {
public:
    NoSessionBus();
    ~NoSessionBus();
    NoSessionBus(const NoSessionBus&) = delete;
    NoSessionBus& operator=(const NoSessionBus&) = delete;

private:
    TempDir dir_;
};

} // namespace korvo::test
