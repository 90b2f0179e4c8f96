#pragma once
// DNS-SD for one test: inside private network and mount namespaces (control/private_namespace.h
// with "-nm"), brings the loopback interface up with multicast, lays a tmpfs over /run and starts
// a system bus and an avahi-daemon limited to "lo" there. Both stop with the object. Without the
// namespaces it starts nothing, so the machine's own daemons are never touched.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>

namespace korvo::test {

class AvahiDaemon {
public:
    // withDaemon false: only loopback and an empty /run, as a machine without the daemon.
    explicit AvahiDaemon(bool withDaemon = true);
    ~AvahiDaemon();
    AvahiDaemon(const AvahiDaemon&) = delete;
    AvahiDaemon& operator=(const AvahiDaemon&) = delete;

    // Empty when everything asked for runs, else what failed.
    const std::string& error() const { return error_; }
    // Stops and continues the daemon (SIGSTOP, SIGCONT): a daemon that no longer answers.
    void pause();
    void resume();
    // Ends the daemon (the bus stays), and starts a new one; error() tells whether it started.
    void stopDaemon();
    void startDaemon();
    // While refused, the bus turns away every request for a service browser (the daemon and its
    // clients run on); false when the bus could not be asked to read its policies again.
    bool refuseBrowsers(bool refused);

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> daemon_;
    int daemonStarts_ = 0; // each start writes its own output file
    std::string error_;
};

} // namespace korvo::test
