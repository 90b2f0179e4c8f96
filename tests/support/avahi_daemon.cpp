#include "support/avahi_daemon.h"

#include "support/poll_until.h"

#include <signal.h>

#include <filesystem>
#include <fstream>

namespace korvo::test {
namespace {

const char* const busConfig = "/run/korvo-test-bus.conf";
const char* const busPolicies = "/run/korvo-test-bus.d";
const char* const busConfigHeader =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n";

} // namespace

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
    // The system bus as the machine configures it, and a folder of the test's own for policies
    // it adds while the bus runs: on the private /run, where the bus, no longer root once it
    // runs, can read them again.
    std::filesystem::create_directories(busPolicies);
    std::ofstream(busConfig) << busConfigHeader << "<busconfig>\n"
                             << "  <include>/usr/share/dbus-1/system.conf</include>\n"
                             << "  <includedir>" << busPolicies << "</includedir>\n"
                             << "</busconfig>\n";
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", std::string("--config-file=") + busConfig, "--nofork", "--nopidfile"},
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

bool AvahiDaemon::refuseBrowsers(bool refused)
{
    const std::filesystem::path policy = std::filesystem::path(busPolicies) / "refuse-browsers.conf";
    if (refused) {
        std::ofstream(policy) << busConfigHeader << "<busconfig>\n  <policy context=\"mandatory\">\n"
                              << "    <deny send_destination=\"org.freedesktop.Avahi\" send_interface=\"org.freedesktop.Avahi.Server\"\n"
                              << "          send_member=\"ServiceBrowserNew\"/>\n"
                              << "  </policy>\n</busconfig>\n";
    } else {
        std::filesystem::remove(policy);
    }
    // Answered once the bus has read its configuration again.
    return runProgram({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.ReloadConfig"});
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
