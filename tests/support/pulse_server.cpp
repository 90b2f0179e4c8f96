#include "support/pulse_server.h"

#include "support/poll_until.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace korvo::test {

using namespace std::chrono_literals;

namespace {

bool socketAnswers(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Everything a child writes until it exits (or until the deadline passes).
std::string readAll(int fd, std::chrono::milliseconds timeout)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

} // namespace

PulseServer::PulseServer()
{
    start();
}

void PulseServer::start()
{
    error_.clear();
    const std::string root = dir_.path().string();
    socket_ = root + "/native";
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::create_directories(dir_ / "config");
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    // Anonymous access on a socket only this test knows: no cookie to share between processes.
    std::ofstream(dir_ / "server.pa") << "load-module module-native-protocol-unix socket=" << socket_
                                      << " auth-anonymous=1\n";

    // The daemon gets its own home, configuration and runtime folders, and none of the PULSE_
    // variables an earlier daemon of this process left; as root it warns and runs. Its sink
    // threads run at real-time priority where that is allowed (as root in CI), so that tests
    // running in parallel do not starve the null sinks.
    ChildProcess::Options options;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("PULSE_", 0) == 0)
            options.environment[variable.substr(0, variable.find('='))] = "";
    }
    options.environment["HOME"] = root;
    options.environment["XDG_CONFIG_HOME"] = root + "/config";
    options.environment["XDG_RUNTIME_DIR"] = root + "/runtime";
    options.environment["PULSE_RUNTIME_PATH"] = root + "/runtime";
    options.environment["PULSE_STATE_PATH"] = root + "/state";
    options.outputFile = root + "/daemon.log";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "-F", root + "/server.pa", "--daemonize=no", "--system=false",
                                 "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=yes", "--high-priority=yes",
                                 "--log-target=stderr"},
        std::move(options));
    if (!daemon_->started()) {
        daemon_.reset();
        error_ = "pulseaudio could not be started";
        return;
    }

    // This process and the tools it starts talk to this daemon only.
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (root + "/client.conf").c_str(), 1);
    setenv("PULSE_COOKIE", (root + "/cookie").c_str(), 1);

    const bool answers = pollUntil([&] { return socketAnswers(socket_) || daemon_->waitForExit(0ms).has_value(); },
                                   20s) &&
                         socketAnswers(socket_);
    if (!answers) {
        error_ = daemon_->waitForExit(0ms) ? "pulseaudio exited: " + daemon_->output()
                                           : std::string("pulseaudio did not open its socket");
        daemon_.reset();
    }
}

PulseServer::~PulseServer()
{
    stop();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_CLIENTCONFIG");
    unsetenv("PULSE_COOKIE");
}

void PulseServer::stop()
{
    if (daemon_) {
        daemon_->stop(5s);
        daemon_.reset();
    }
}

std::string PulseServer::pactl(const std::vector<std::string>& arguments, bool* ok) const
{
    std::vector<std::string> command = {"pactl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (ok)
            *ok = false;
        return {};
    }
    ChildProcess tool(command, {.outputFd = pipeFds[1]});
    close(pipeFds[1]);
    std::string output = tool.started() ? readAll(pipeFds[0], 20s) : std::string();
    close(pipeFds[0]);
    const bool succeeded = tool.waitForExit(20s) == 0;
    if (ok)
        *ok = succeeded;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

int PulseServer::loadModule(const std::string& module, const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command = {"load-module", module};
    command.insert(command.end(), arguments.begin(), arguments.end());
    bool ok = false;
    const std::string index = pactl(command, &ok);
    return ok && !index.empty() ? std::atoi(index.c_str()) : -1;
}

bool PulseServer::unloadModule(int index) const
{
    bool ok = false;
    pactl({"unload-module", std::to_string(index)}, &ok);
    return ok;
}

int PulseServer::loadNullSink(const std::string& name, int rate, int channels, const std::string& format) const
{
    return loadModule("module-null-sink", {"sink_name=" + name, "rate=" + std::to_string(rate),
                                           "channels=" + std::to_string(channels), "format=" + format,
                                           "sink_properties=device.description=" + name + "-output"});
}

int PulseServer::loadStuckSink(const std::string& name, const std::filesystem::path& fifo) const
{
    return loadModule("module-pipe-sink",
                      {"sink_name=" + name, "file=" + fifo.string(), "rate=48000", "channels=2", "format=float32le",
                       "sink_properties=device.description=" + name + "-output"});
}

int PulseServer::loadSineSource(const std::string& name, int rate, int frequency) const
{
    return loadModule("module-sine-source", {"source_name=" + name, "rate=" + std::to_string(rate),
                                             "frequency=" + std::to_string(frequency)});
}

bool PulseServer::setDefaultSink(const std::string& name) const
{
    bool ok = false;
    pactl({"set-default-sink", name}, &ok);
    return ok;
}

bool PulseServer::setDefaultSource(const std::string& name) const
{
    bool ok = false;
    pactl({"set-default-source", name}, &ok);
    return ok;
}

bool PulseServer::suspendSink(const std::string& name, bool suspended) const
{
    bool ok = false;
    pactl({"suspend-sink", name, suspended ? "1" : "0"}, &ok);
    return ok;
}

bool PulseServer::suspendSource(const std::string& name, bool suspended) const
{
    bool ok = false;
    pactl({"suspend-source", name, suspended ? "1" : "0"}, &ok);
    return ok;
}

std::vector<float> PulseServer::record(const std::string& source, int rate, int channels, double seconds) const
{
    const size_t wanted = static_cast<size_t>(seconds * rate) * static_cast<size_t>(channels);
    std::vector<float> samples = recordUntil(
        source, rate, channels, [wanted](const std::vector<float>& so) { return so.size() >= wanted; }, seconds);
    samples.resize(std::min(samples.size(), wanted));
    return samples;
}

std::vector<float> PulseServer::recordUntil(const std::string& source, int rate, int channels,
                                            const std::function<bool(const std::vector<float>&)>& enough,
                                            double limit) const
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    ChildProcess parec({"parec", "--device=" + source, "--raw", "--format=float32le", "--rate=" + std::to_string(rate),
                        "--channels=" + std::to_string(channels), "--latency-msec=20"},
                       {.outputFd = pipeFds[1]});
    close(pipeFds[1]);
    const size_t most = static_cast<size_t>(limit * rate) * static_cast<size_t>(channels);
    std::vector<float> samples;
    std::string partial; // the start of a sample whose other bytes are still to come
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(limit * 1000) + 10000);
    char buffer[8192];
    while (parec.started() && samples.size() < most && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        partial.append(buffer, static_cast<size_t>(got));
        const size_t whole = partial.size() / sizeof(float);
        const size_t at = samples.size();
        samples.resize(at + whole);
        std::memcpy(samples.data() + at, partial.data(), whole * sizeof(float));
        partial.erase(0, whole * sizeof(float));
        if (enough(samples))
            break;
    }
    // The reading end goes first: parec blocked on a full pipe acts on nothing until its write
    // fails.
    close(pipeFds[0]);
    parec.stop(2s);
    samples.resize(std::min(samples.size(), most));
    return samples;
}

void PulseServer::freeze() const
{
    if (daemon_)
        daemon_->signal(SIGSTOP);
}

void PulseServer::thaw() const
{
    if (daemon_)
        daemon_->signal(SIGCONT);
}

} // namespace korvo::test
