#pragma once
// A private D-Bus session bus for one test: dbus-daemon with its socket in a temporary folder.
// The constructor points this process at it (DBUS_SESSION_BUS_ADDRESS) and the destructor stops
// it and forgets it. It ends with the thread that created it.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <map>
#include <memory>
#include <string>

namespace korvo::test {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // False, with the reason in error(), when the bus did not come up.
    bool running() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }
    // Home, data, config and runtime folders for programs started on the bus.
    const TempDir& folder() const { return dir_; }
    // An environment for such programs: the bus and those folders.
    std::map<std::string, std::string> environment() const;
    // Whether a name is owned on the bus now.
    bool nameHasOwner(const std::string& name) const;

private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> bus_;
    std::string error_;
};

} // namespace korvo::test
