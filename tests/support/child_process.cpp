#include "support/child_process.h"

#include "support/poll_until.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace korvo::test {
namespace {

std::vector<std::string> changedEnvironment(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (!changes.count(variable.substr(0, variable.find('='))))
            variables.push_back(variable);
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty())
            variables.push_back(name + "=" + value);
    }
    return variables;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (std::string& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv)
    : ChildProcess(std::move(argv), Options{})
{
}

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options)
    : outputFile_(std::move(options.outputFile))
{
    // Everything the child needs is made before the fork: the parent may have other threads, so
    // the child may only make system calls.
    std::vector<std::string> environment = changedEnvironment(options.environment);
    const std::vector<char*> argumentList = pointers(argv);
    const std::vector<char*> environmentList = pointers(environment);
    int outputFd = options.outputFd;
    int errorFd = options.errorFd;
    int fileFd = -1;
    if (!outputFile_.empty()) {
        fileFd = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        outputFd = errorFd = fileFd;
    }
    const int nullInput = options.inputFd >= 0 ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int input = options.inputFd >= 0 ? options.inputFd : nullInput;
    sigset_t nothing;
    sigemptyset(&nothing);

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the starting thread already went
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &nothing, nullptr);
        ::dup2(input, STDIN_FILENO);
        if (outputFd >= 0)
            ::dup2(outputFd, STDOUT_FILENO);
        if (errorFd >= 0)
            ::dup2(errorFd, STDERR_FILENO);
        if (options.inheritFd >= 0)
            ::fcntl(options.inheritFd, F_SETFD, 0);
        ::execvpe(argumentList[0], argumentList.data(), environmentList.data());
        ::_exit(127);
    }
    if (nullInput >= 0)
        ::close(nullInput);
    if (fileFd >= 0)
        ::close(fileFd);
}

ChildProcess::~ChildProcess()
{
    stop();
}

std::string ChildProcess::output() const
{
    std::ifstream file(outputFile_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit)
{
    return pollUntil(
               [&] {
                   reap(WNOHANG);
                   return reaped_ || output().find(text) != std::string::npos;
               },
               limit, std::chrono::milliseconds(10)) &&
           output().find(text) != std::string::npos;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    pollUntil([&] { return reap(WNOHANG); }, limit);
    return exitCode_;
}

void ChildProcess::signal(int number)
{
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, number);
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0 || reaped_)
        return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    if (!pollUntil([&] { return reap(WNOHANG); }, grace)) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
}

bool ChildProcess::reap(int flags)
{
    if (reaped_ || pid_ <= 0)
        return reaped_;
    int status = 0;
    rusage used{};
    if (::wait4(pid_, &status, flags, &used) != pid_)
        return false;
    reaped_ = true;
    usage_ = used;
    if (WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        endSignal_ = WTERMSIG(status);
    return true;
}

bool runProgram(std::vector<std::string> argv, std::chrono::milliseconds limit)
{
    ChildProcess program(std::move(argv));
    const std::optional<int> code = program.waitForExit(limit);
    return code == 0;
}

} // namespace korvo::test
