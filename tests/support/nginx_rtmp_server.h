#pragma once
// A private RTMP ingest for one test: nginx with the RTMP module on 127.0.0.1, in one process of
// the test's user with its own prefix, configuration, pid file and logs in a temporary folder. It
// records every stream it receives as "<stream name>.flv" and refuses the stream key "refused-key"
// through on_publish. With tls, nginx's stream module puts TLS in front of it, with a certificate
// for 127.0.0.1 signed by a CA made for the test. Started by the constructor, stopped by the
// destructor; ends with the thread that created it.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace korvo::test {

class NginxRtmpServer {
public:
    static constexpr const char* kRefusedKey = "refused-key";

    explicit NginxRtmpServer(bool tls = false);
    ~NginxRtmpServer();
    NginxRtmpServer(const NginxRtmpServer&) = delete;
    NginxRtmpServer& operator=(const NginxRtmpServer&) = delete;

    // Starts nginx again on the same ports; the previous one must have gone.
    void start();
    // SIGKILL: a server that vanished without a word.
    void kill();

    // False, with the reason in error(), when nginx did not come up.
    bool running() const { return nginx_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }

    // "rtmp://127.0.0.1:<port>/live" and "rtmps://127.0.0.1:<tls port>/live" (empty without tls).
    std::string url() const;
    std::string tlsUrl() const;
    // The CA that signed the TLS certificate (PEM).
    std::filesystem::path caFile() const { return dir_ / "ca.pem"; }
    // Where nginx records a stream published under that key.
    std::filesystem::path recording(const std::string& key) const;
    // The same, once nginx has written down all it received: on a loaded machine it may still be
    // reading the publisher's last seconds from its socket. Waits until the file stops growing for
    // a second (a minute at most).
    std::filesystem::path settledRecording(const std::string& key) const;
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    void writeConfiguration() const;
    bool makeCertificates();

    TempDir dir_;
    bool tls_;
    uint16_t rtmpPort_ = 0;
    uint16_t httpPort_ = 0;
    uint16_t tlsPort_ = 0;
    std::unique_ptr<ChildProcess> nginx_;
    std::string error_;
};

// A TCP port on 127.0.0.1 that nothing listens on now.
uint16_t freeLoopbackPort();

} // namespace korvo::test
