#include "ui/open_link.h"

#include "core/log.h"
#include "core/ui_thread.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

extern char** environ;

namespace korvo::ui {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isWebAddress(std::string_view url)
{
    std::string_view rest;
    if (startsWithNoCase(url, "https://"))
        rest = url.substr(8);
    else if (startsWithNoCase(url, "http://"))
        rest = url.substr(7);
    else
        return false;
    const bool plain = std::all_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F;
    });
    return plain && !rest.empty() && rest.front() != '/';
}

} // namespace

bool openLink(std::string_view url)
{
    if (!isWebAddress(url)) {
        log("ui", "Not opening \"{}\": only http and https addresses open", url);
        return false;
    }
    std::string program = "xdg-open";
    std::string address(url);
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t child = 0;
    const int failed = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (failed != 0) {
        log("ui", "Couldn't start xdg-open: {}", std::strerror(failed));
        return false;
    }
    // xdg-open hands the address to the browser and ends; its exit is collected on the UI thread's
    // timer, looking without waiting, so no zombie stays and no thread is needed.
    auto timer = std::make_shared<uint64_t>(0);
    *timer = UiThread::every(0.5, [child, timer] {
        if (waitpid(child, nullptr, WNOHANG) != 0)
            UiThread::cancel(*timer);
    });
    return true;
}

} // namespace korvo::ui
