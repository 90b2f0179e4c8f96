#include "app/quit_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace korvo {
namespace {

sigset_t quitSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, number);
    return set;
}

} // namespace

void blockQuitSignals()
{
    const sigset_t set = quitSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals()
{
    const sigset_t set = quitSignalSet();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

QuitSignals::~QuitSignals()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string QuitSignals::take()
{
    signalfd_siginfo info{};
    ssize_t got = -1;
    do
        got = fd_ >= 0 ? ::read(fd_, &info, sizeof info) : -1;
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof info))
        return {};
    switch (info.ssi_signo) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "SIGHUP";
    }
}

} // namespace korvo
