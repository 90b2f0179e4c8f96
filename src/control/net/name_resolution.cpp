#include "control/net/name_resolution.h"

#include "platform/event_fd.h"
#include "platform/thread_name.h"

#include <netdb.h>

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvo {

struct NameResolution::Shared {
    EventFd event;
    mutable std::mutex lock;
    bool done = false;
    std::vector<Address> addresses;
    std::string error;

    void finish(std::vector<Address> found, std::string reason)
    {
        {
            std::lock_guard guard(lock);
            addresses = std::move(found);
            error = std::move(reason);
            done = true;
        }
        event.set();
    }
};

namespace {

void resolve(const std::string& host, uint16_t port, int socketType, std::vector<NameResolution::Address>& found,
             std::string& reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (result != 0) {
        reason = result == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(result);
        return;
    }
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        NameResolution::Address address;
        address.family = entry->ai_family;
        address.type = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        std::memcpy(&address.address.storage, entry->ai_addr, entry->ai_addrlen);
        address.address.length = entry->ai_addrlen;
        found.push_back(address);
    }
    ::freeaddrinfo(list);
    if (found.empty())
        reason = "no address";
}

} // namespace

NameResolution::NameResolution(std::string host, uint16_t port, int socketType)
    : shared_(std::make_shared<Shared>())
{
    try {
        std::thread([shared = shared_, host = std::move(host), port, socketType] {
            setCurrentThreadName("name lookup");
            std::vector<Address> found;
            std::string reason;
            resolve(host, port, socketType, found, reason);
            shared->finish(std::move(found), std::move(reason));
        }).detach();
    } catch (const std::system_error& e) {
        shared_->finish({}, e.what());
    }
}

NameResolution::~NameResolution() = default;

int NameResolution::fd() const
{
    return shared_->event.fd();
}

bool NameResolution::done() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->done;
}

std::vector<NameResolution::Address> NameResolution::addresses() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->addresses;
}

std::string NameResolution::error() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->error;
}

} // namespace korvo
