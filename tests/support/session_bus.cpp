#include "support/session_bus.h"

#include <chrono>
#include <cstdlib>

namespace korvo::test {

using namespace std::chrono_literals;

SessionBus::SessionBus()
{
    const std::string root = dir_.path().string();
    for (const char* folder : {"data", "config", "runtime"})
        std::filesystem::create_directories(dir_ / folder);
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    address_ = "unix:path=" + root + "/runtime/bus";

    ChildProcess::Options options;
    options.outputFile = dir_ / "bus.log";
    options.environment["HOME"] = root;
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                                   "--print-address", "--address=" + address_},
                                          std::move(options));
    // The daemon prints its address once it listens; its socket file shows a moment before that,
    // when a connection is still refused.
    if (!bus_->waitForOutput(address_, 20s) || bus_->waitForExit(0ms)) {
        error_ = "dbus-daemon did not start: " + bus_->output();
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus()
{
    if (bus_)
        bus_->stop(5s);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::map<std::string, std::string> SessionBus::environment() const
{
    const std::string root = dir_.path().string();
    return {{"HOME", root},
            {"XDG_DATA_HOME", root + "/data"},
            {"XDG_CONFIG_HOME", root + "/config"},
            {"XDG_RUNTIME_DIR", root + "/runtime"},
            {"DBUS_SESSION_BUS_ADDRESS", address_}};
}

bool SessionBus::nameHasOwner(const std::string& name) const
{
    ChildProcess::Options options;
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = address_;
    TempDir out;
    options.outputFile = out / "reply";
    ChildProcess query({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                       std::move(options));
    const std::optional<int> code = query.waitForExit(10s);
    return code == 0 && query.output().find("boolean true") != std::string::npos;
}

} // namespace korvo::test
