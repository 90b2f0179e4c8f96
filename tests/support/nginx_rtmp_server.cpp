#include "support/nginx_rtmp_server.h"

#include "support/poll_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>

namespace korvo::test {

using namespace std::chrono_literals;

namespace {

bool portAnswers(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

} // namespace

uint16_t freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

NginxRtmpServer::NginxRtmpServer(bool tls)
    : tls_(tls)
    , rtmpPort_(freeLoopbackPort())
    , httpPort_(freeLoopbackPort())
    , tlsPort_(tls ? freeLoopbackPort() : 0)
{
    std::filesystem::create_directories(dir_ / "recordings");
    std::filesystem::create_directories(dir_ / "logs");
    if (tls_ && !makeCertificates()) {
        error_ = "openssl could not make the test certificates";
        return;
    }
    writeConfiguration();
    start();
}

NginxRtmpServer::~NginxRtmpServer()
{
    if (nginx_)
        nginx_->stop(5s);
}

bool NginxRtmpServer::makeCertificates()
{
    const std::string root = dir_.path().string();
    writeFile(dir_ / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    return runProgram(with(with({"openssl", "req", "-x509"}, ecKey),
                            {"-keyout", root + "/ca.key", "-out", root + "/ca.pem", "-days", "2", "-subj",
                             "/CN=Korvo Test CA"})) &&
           runProgram(with(with({"openssl", "req"}, ecKey),
                            {"-keyout", root + "/server.key", "-out", root + "/server.csr", "-subj", "/CN=127.0.0.1"})) &&
           runProgram({"openssl", "x509", "-req", "-in", root + "/server.csr", "-CA", root + "/ca.pem", "-CAkey",
                        root + "/ca.key", "-CAcreateserial", "-out", root + "/server.pem", "-days", "2", "-extfile",
                        root + "/server.ext"});
}

void NginxRtmpServer::writeConfiguration() const
{
    const std::string root = dir_.path().string();
    std::ofstream config(dir_ / "nginx.conf");
    config << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n";
    if (tls_)
        config << "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n";
    // One process, so that killing it takes the listening sockets with it.
    if (geteuid() == 0)
        config << "user root;\n";
    config << "daemon off;\nmaster_process off;\n"
           << "pid " << root << "/nginx.pid;\n"
           << "error_log " << root << "/logs/error.log info;\n"
           << "events { worker_connections 64; }\n"
           << "rtmp { server { listen 127.0.0.1:" << rtmpPort_ << "; chunk_size 4096;\n"
           << "  application live { live on; record all; record_path " << root
           << "/recordings; record_unique off;\n"
           << "    on_publish http://127.0.0.1:" << httpPort_ << "/publish; notify_method get; } } }\n"
           << "http { access_log " << root << "/logs/access.log;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        config << "  " << temp << "_temp_path " << root << "/" << temp << ";\n";
    config << "  server { listen 127.0.0.1:" << httpPort_ << ";\n"
           << "    location /publish { if ($arg_name = \"" << kRefusedKey << "\") { return 403; } return 204; } } }\n";
    if (tls_)
        config << "stream { server { listen 127.0.0.1:" << tlsPort_ << " ssl;\n"
               << "  ssl_certificate " << root << "/server.pem; ssl_certificate_key " << root << "/server.key;\n"
               << "  proxy_pass 127.0.0.1:" << rtmpPort_ << "; } }\n";
}

void NginxRtmpServer::start()
{
    if (!error_.empty() && !nginx_)
        return;
    error_.clear();
    const std::string root = dir_.path().string();
    ChildProcess::Options options;
    options.outputFile = dir_ / "logs" / "nginx.out";
    nginx_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-p", root, "-c", root + "/nginx.conf", "-e", root + "/logs/error.log"},
        std::move(options));
    const bool up = pollUntil(
        [&] {
            return (portAnswers(rtmpPort_) && portAnswers(httpPort_) && (!tls_ || portAnswers(tlsPort_))) ||
                   nginx_->waitForExit(0ms).has_value();
        },
        20s);
    if (!up || nginx_->waitForExit(0ms).has_value()) {
        error_ = "nginx did not start: " + nginx_->output();
        nginx_.reset();
    }
}

void NginxRtmpServer::kill()
{
    if (!nginx_)
        return;
    nginx_->signal(SIGKILL);
    nginx_->waitForExit(10s);
    nginx_.reset();
}

std::string NginxRtmpServer::url() const
{
    return "rtmp://127.0.0.1:" + std::to_string(rtmpPort_) + "/live";
}

std::string NginxRtmpServer::tlsUrl() const
{
    return tls_ ? "rtmps://127.0.0.1:" + std::to_string(tlsPort_) + "/live" : std::string();
}

std::filesystem::path NginxRtmpServer::recording(const std::string& key) const
{
    return dir_ / "recordings" / (key + ".flv");
}

std::filesystem::path NginxRtmpServer::settledRecording(const std::string& key) const
{
    const std::filesystem::path path = recording(key);
    const auto sizeNow = [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        return error ? std::uintmax_t{0} : size;
    };
    std::uintmax_t last = sizeNow();
    auto steadySince = std::chrono::steady_clock::now();
    pollUntil([&] {
        const std::uintmax_t size = sizeNow();
        const auto now = std::chrono::steady_clock::now();
        if (size != last) {
            last = size;
            steadySince = now;
        }
        return now - steadySince >= std::chrono::seconds(1);
    }, std::chrono::minutes(1));
    return path;
}

} // namespace korvo::test
