#include "support/avahi_daemon.h"

#include "support/poll_until.h"

#include <signal.h>

#include <filesystem>
#include <fstream>

namespace korvo::test {

AvahiDaemon::AvahiDaemon(bool withDaemon)
{
    for (const auto& step : {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
                             std::vector<std::string>{"ip", "link", "set", "lo", "multicast", "on"},
                             std::vector<std::string>{"mount", "-t", "tmpfs", "none", "/run"}}) {
        if (!runProgram(step)) {
            error_ = "could not run " + step.front() + " " + step.back();
            return;
        }
    }
    if (!withDaemon)
        return;
    std::filesystem::create_directories("/run/dbus");
    std::filesystem::create_directories("/run/avahi-daemon");
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--system", "--nofork", "--nopidfile"},
                                          ChildProcess::Options{.outputFile = dir_ / "bus.txt"});
    if (!pollUntil([] { return std::filesystem::exists("/run/dbus/system_bus_socket"); }, std::chrono::seconds(30))) {
        error_ = "the system bus did not start: " + bus_->output();
        return;
    }
    const std::filesystem::path config = dir_ / "avahi-daemon.conf";
    std::ofstream(config) << "[server]\nallow-interfaces=lo\nuse-ipv6=no\nenable-dbus=yes\n"
                             "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    startDaemon();
}

void AvahiDaemon::startDaemon()
{
    if (daemon_ || !bus_)
        return;
    ++daemonStarts_;
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f",
                                 (dir_ / "avahi-daemon.conf").string()},
        ChildProcess::Options{.outputFile = dir_ / ("avahi-" + std::to_string(daemonStarts_) + ".txt")});
    if (!daemon_->waitForOutput("Server startup complete", std::chrono::seconds(30)))
        error_ = "avahi-daemon did not start: " + daemon_->output();
}

void AvahiDaemon::stopDaemon()
{
    if (daemon_)
        daemon_->stop(std::chrono::seconds(5));
    daemon_.reset();
}

AvahiDaemon::~AvahiDaemon()
{
    if (daemon_)
        daemon_->stop(std::chrono::seconds(5));
    if (bus_)
        bus_->stop(std::chrono::seconds(5));
}

void AvahiDaemon::pause()
{
    if (daemon_)
        daemon_->signal(SIGSTOP);
}

void AvahiDaemon::resume()
{
    if (daemon_)
        daemon_->signal(SIGCONT);
}

} // namespace korvo::test
