#include "support/secret_service_session.h"

#include "support/poll_until.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace korvo::test {

using namespace std::chrono_literals;

namespace {

constexpr const char* keyringPassword = "korvo-test-keyring";

bool nameHasOwner(const std::string& address, const std::string& name)
{
    ChildProcess::Options options;
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = address;
    TempDir out;
    options.outputFile = out / "reply";
    ChildProcess query({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                       std::move(options));
    const std::optional<int> code = query.waitForExit(10s);
    return code == 0 && query.output().find("boolean true") != std::string::npos;
}

} // namespace

SecretServiceSession::SecretServiceSession()
{
    const std::string root = dir_.path().string();
    for (const char* folder : {"data", "config", "runtime"})
        std::filesystem::create_directories(dir_ / folder);
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    address_ = "unix:path=" + root + "/runtime/bus";

    ChildProcess::Options busOptions;
    busOptions.outputFile = dir_ / "bus.log";
    busOptions.environment["HOME"] = root;
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
        std::move(busOptions));
    if (!pollUntil([&] { return std::filesystem::exists(dir_ / "runtime" / "bus") || bus_->waitForExit(0ms); },
                   20s) ||
        bus_->waitForExit(0ms)) {
        error_ = "dbus-daemon did not start: " + bus_->output();
        return;
    }

    // The password reaches the daemon on its standard input, which --unlock reads to the end.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "no pipe for the keyring password";
        return;
    }
    ChildProcess::Options options;
    options.outputFile = dir_ / "keyring.log";
    options.inputFd = pipeFds[0];
    options.environment = {{"HOME", root},
                           {"XDG_DATA_HOME", root + "/data"},
                           {"XDG_CONFIG_HOME", root + "/config"},
                           {"XDG_RUNTIME_DIR", root + "/runtime"},
                           {"DBUS_SESSION_BUS_ADDRESS", address_},
                           {"DISPLAY", ""}};
    keyring_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        std::move(options));
    close(pipeFds[0]);
    const std::string password = keyringPassword;
    const bool written = write(pipeFds[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    close(pipeFds[1]);
    if (!written || !pollUntil([&] { return nameHasOwner(address_, "org.freedesktop.secrets") || keyring_->waitForExit(0ms); },
                               30s, 50ms) ||
        keyring_->waitForExit(0ms)) {
        error_ = "gnome-keyring-daemon did not start: " + keyring_->output();
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SecretServiceSession::~SecretServiceSession()
{
    if (keyring_)
        keyring_->stop(5s);
    if (bus_)
        bus_->stop(5s);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

NoSessionBus::NoSessionBus()
{
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
}

NoSessionBus::~NoSessionBus()
{
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace korvo::test
