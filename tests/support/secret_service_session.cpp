#include "support/secret_service_session.h"

#include "support/poll_until.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace korvo::test {

using namespace std::chrono_literals;

namespace {

constexpr const char* keyringPassword = "korvo-test-keyring";

} // namespace

SecretServiceSession::SecretServiceSession()
{
    if (!bus_.running()) {
        error_ = bus_.error();
        return;
    }
    // The password reaches the daemon on its standard input, which --unlock reads to the end.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "no pipe for the keyring password";
        return;
    }
    ChildProcess::Options options;
    options.outputFile = bus_.folder() / "keyring.log";
    options.inputFd = pipeFds[0];
    options.environment = bus_.environment();
    options.environment["DISPLAY"] = "";
    keyring_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        std::move(options));
    close(pipeFds[0]);
    const std::string password = keyringPassword;
    const bool written = write(pipeFds[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    close(pipeFds[1]);
    if (!written ||
        !pollUntil([&] { return bus_.nameHasOwner("org.freedesktop.secrets") || keyring_->waitForExit(0ms); }, 30s,
                   50ms) ||
        keyring_->waitForExit(0ms)) {
        error_ = "gnome-keyring-daemon did not start: " + keyring_->output();
        return;
    }
}

SecretServiceSession::~SecretServiceSession()
{
    if (keyring_)
        keyring_->stop(5s);
}

void SecretServiceSession::freeze() const
{
    if (keyring_)
        keyring_->signal(SIGSTOP);
}

void SecretServiceSession::thaw() const
{
    if (keyring_)
        keyring_->signal(SIGCONT);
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
