#include "support/pulse_server.h"

#include "support/child_stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace korvo::test {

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

// Starts a program with standard input from /dev/null and the given output descriptors (-1 keeps
// this process's own). The child is ended when the thread that started it goes, so a test that
// crashes or is killed never leaves a daemon behind. environment null: this process's own.
pid_t spawnChild(const std::vector<std::string>& arguments, const std::vector<std::string>* environment,
                 int outputFd, int errorFd)
{
    // Everything the child needs is prepared before the fork: it may only make system calls.
    std::vector<std::string> argumentCopies(arguments);
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentCopies = environment ? *environment : std::vector<std::string>();
    std::vector<char*> envp;
    for (std::string& variable : environmentCopies)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* const* childEnvironment = environment ? envp.data() : environ;

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    const int input = open("/dev/null", O_RDONLY);
    dup2(input, STDIN_FILENO);
    if (outputFd >= 0)
        dup2(outputFd, STDOUT_FILENO);
    if (errorFd >= 0)
        dup2(errorFd, STDERR_FILENO);
    execvpe(argv[0], argv.data(), childEnvironment);
    _exit(127);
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

    // The daemon gets its own home, configuration and runtime folders; as root it warns and runs.
    // Its sink threads run at real-time priority where that is allowed (as root in CI), so that
    // tests running in parallel do not starve the null sinks.
    const std::vector<std::string> daemonEnvironment = {
        "HOME=" + root,
        "XDG_CONFIG_HOME=" + root + "/config",
        "XDG_RUNTIME_DIR=" + root + "/runtime",
        "PULSE_RUNTIME_PATH=" + root + "/runtime",
        "PULSE_STATE_PATH=" + root + "/state",
    };
    std::vector<std::string> environment(daemonEnvironment);
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string key = variable.substr(0, variable.find('='));
        if (key != "HOME" && key != "XDG_CONFIG_HOME" && key != "XDG_RUNTIME_DIR" && key.rfind("PULSE_", 0) != 0)
            environment.push_back(variable);
    }

    const std::string logPath = root + "/daemon.log";
    const int logFile = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = spawnChild({"pulseaudio", "-n", "-F", root + "/server.pa", "--daemonize=no", "--system=false",
                       "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=yes", "--high-priority=yes",
                       "--log-target=stderr"},
                      &environment, logFile, logFile);
    close(logFile);
    if (pid_ <= 0) {
        pid_ = -1;
        error_ = std::string("pulseaudio could not be started: ") + std::strerror(errno);
        return;
    }

    // This process and the tools it starts talk to this daemon only.
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (root + "/client.conf").c_str(), 1);
    setenv("PULSE_COOKIE", (root + "/cookie").c_str(), 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!socketAnswers(socket_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream log(logPath);
            error_ = "pulseaudio exited: " + std::string(std::istreambuf_iterator<char>(log), {});
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "pulseaudio did not open its socket";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    if (pid_ > 0) {
        stopChild(pid_, std::chrono::seconds(5));
        pid_ = -1;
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
    const pid_t child = spawnChild(command, nullptr, pipeFds[1], -1);
    close(pipeFds[1]);
    std::string output = child > 0 ? readAll(pipeFds[0], std::chrono::seconds(20)) : std::string();
    close(pipeFds[0]);
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    if (ok)
        *ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t child = spawnChild({"parec", "--device=" + source, "--raw", "--format=float32le",
                                    "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels),
                                    "--latency-msec=20"},
                                   nullptr, pipeFds[1], -1);
    close(pipeFds[1]);
    const size_t wanted = static_cast<size_t>(seconds * rate) * static_cast<size_t>(channels) * sizeof(float);
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10000);
    char buffer[8192];
    while (child > 0 && bytes.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    // The reading end goes first: parec blocked on a full pipe acts on nothing until its write
    // fails.
    close(pipeFds[0]);
    stopChild(child, std::chrono::seconds(2));
    bytes.resize(std::min(bytes.size(), wanted) / sizeof(float) * sizeof(float));
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

void PulseServer::freeze() const
{
    if (pid_ > 0)
        kill(pid_, SIGSTOP);
}

void PulseServer::thaw() const
{
    if (pid_ > 0)
        kill(pid_, SIGCONT);
}

} // namespace korvo::test
