// DNS-SD on the Avahi client library. Each object runs one Avahi client in a simple poll loop on a
// thread of its own; the owner only ever sets flags and wakes that loop.

#include "control/net/dns_sd.h"

#include "platform/thread_name.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/timeval.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace korvo {

// What the owner and the Avahi thread share. The thread holds its own reference, so an owner that
// stops waiting can leave it to finish alone.
struct DnsSdLoop {
    std::mutex lock;
    std::condition_variable ended;
    bool ownerGone = false;
    bool quit = false;
    bool finished = false;
    AvahiSimplePoll* poll = nullptr; // while the thread's loop exists
    std::thread thread;

    // Runs an event unless the owner has gone. Under the lock, so the owner's destructor cannot
    // return while an event runs.
    template <typename Event>
    void deliver(Event&& event)
    {
        const std::lock_guard guard(lock);
        if (!ownerGone)
            event();
    }

    bool quitting()
    {
        const std::lock_guard guard(lock);
        return quit;
    }

    // Owner side: asks the loop to end and waits up to `limit` for it.
    void finish(std::chrono::milliseconds limit)
    {
        std::unique_lock guard(lock);
        ownerGone = true;
        quit = true;
        if (poll)
            avahi_simple_poll_wakeup(poll);
        const bool done = ended.wait_for(guard, limit, [this] { return finished; });
        guard.unlock();
        if (done)
            thread.join();
        else
            thread.detach();
    }
};

namespace {

constexpr auto kWithdrawLimit = std::chrono::milliseconds(4000);
constexpr auto kBrowseEndLimit = std::chrono::milliseconds(0);
// Pause before a client that failed (the daemon or the bus went away) is made anew.
constexpr int kReconnectMs = 2000;
// Pause before an instance whose address could not be resolved is asked for again. Avahi gives up
// on a host that has not answered within five seconds; the host may come up at any time after.
constexpr unsigned kResolveRetryMs = 5000;

// What every loop's state keeps about its client, besides its own work.
struct ClientLife {
    DnsSdLoop* loop = nullptr;
    bool clientFailed = false; // the client is dead; a new one is made after a pause
    bool daemonMissed = false; // the daemon's absence was reported since it last answered
};

// The thread's side of a loop: a simple poll with one client, run until the owner asks it to end.
// The client follows the daemon: one made with AVAHI_CLIENT_NO_FAIL waits for a daemon that is not
// there yet, and one that failed (a daemon or bus that went away) is made anew, so the state's work
// is done again once the daemon answers. State::unreachable(error) hears of every outage.
template <typename State>
void runClient(DnsSdLoop& loop, State& state, AvahiClientCallback clientChanged)
{
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll) {
        {
            const std::lock_guard guard(loop.lock);
            loop.poll = poll;
        }
        AvahiClient* client = nullptr;
        bool pause = false;
        while (!loop.quitting()) {
            if (!client && !pause) {
                int error = 0;
                state.clientFailed = false;
                // The callback may run before this returns, so it works on the client it is handed.
                client = avahi_client_new(avahi_simple_poll_get(poll), AVAHI_CLIENT_NO_FAIL, clientChanged, &state,
                                          &error);
                if (!client) {
                    state.unreachable(error);
                    pause = true;
                }
            }
            // Marked failed by a callback, perhaps one that ran while the client was being made.
            if (client && state.clientFailed) {
                state.release();
                avahi_client_free(client);
                client = nullptr;
                pause = true;
            }
            if (avahi_simple_poll_iterate(poll, client ? -1 : kReconnectMs) != 0)
                break;
            if (!client)
                pause = false;
        }
        if (client) {
            state.release();
            avahi_client_free(client);
        }
        {
            const std::lock_guard guard(loop.lock);
            loop.poll = nullptr;
        }
        avahi_simple_poll_free(poll);
    } else {
        state.unreachable(AVAHI_ERR_NO_MEMORY);
    }
    {
        const std::lock_guard guard(loop.lock);
        loop.finished = true;
    }
    loop.ended.notify_all();
}

// The client's own states, common to both kinds of loop: an outage is reported once, and a failed
// client is marked to be made anew. True when the daemon answers (S_RUNNING).
template <typename State>
bool followClient(State& state, AvahiClient* client, AvahiClientState changed)
{
    switch (changed) {
    case AVAHI_CLIENT_S_RUNNING: state.daemonMissed = false; return true;
    case AVAHI_CLIENT_CONNECTING: state.unreachable(AVAHI_ERR_NO_DAEMON); break;
    case AVAHI_CLIENT_FAILURE:
        state.clientFailed = true;
        state.unreachable(avahi_client_errno(client));
        break;
    default: break;
    }
    return false;
}

void reportUnavailable(DnsSdLoop& loop, const std::function<void()>& unavailable)
{
    loop.deliver([&] {
        if (unavailable)
            unavailable();
    });
}

struct Registration : ClientLife {
    std::string type;
    uint16_t port = 0;
    DnsSdRegistration::Events events;
    std::string name;
    AvahiEntryGroup* group = nullptr;

    void fail(const std::string& reason)
    {
        loop->deliver([&] {
            if (events.failed)
                events.failed(name, reason);
        });
    }

    void takeAlternativeName()
    {
        char* alternative = avahi_alternative_service_name(name.c_str());
        name = alternative;
        avahi_free(alternative);
    }

    void add(AvahiClient* client)
    {
        if (!group)
            group = avahi_entry_group_new(client, groupChanged, this);
        if (!group) {
            fail(avahi_strerror(avahi_client_errno(client)));
            return;
        }
        for (;;) {
            int result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                       name.c_str(), type.c_str(), nullptr, nullptr, port, nullptr);
            if (result == AVAHI_ERR_COLLISION) {
                takeAlternativeName();
                avahi_entry_group_reset(group);
                continue;
            }
            if (result >= 0)
                result = avahi_entry_group_commit(group);
            if (result < 0)
                fail(avahi_strerror(result));
            return;
        }
    }

    // Once per outage: a daemon that cannot be reached, or another reason the client failed.
    void unreachable(int error)
    {
        if (daemonMissed)
            return;
        daemonMissed = true;
        if (error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DISCONNECTED)
            reportUnavailable(*loop, events.unavailable);
        else
            fail(avahi_strerror(error));
    }

    void release()
    {
        // Freeing the group withdraws the service.
        if (group)
            avahi_entry_group_free(group);
        group = nullptr;
    }

    static void groupChanged(AvahiEntryGroup* changed, AvahiEntryGroupState state, void* context)
    {
        auto& self = *static_cast<Registration*>(context);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self.loop->deliver([&] {
                if (self.events.registered)
                    self.events.registered(self.name);
            });
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self.takeAlternativeName();
            avahi_entry_group_reset(changed);
            self.add(avahi_entry_group_get_client(changed));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self.fail(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(changed))));
            break;
        default: break;
        }
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context)
    {
        auto& self = *static_cast<Registration*>(context);
        if (followClient(self, client, state))
            self.add(client);
        else if ((state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) && self.group)
            avahi_entry_group_reset(self.group);
    }
};

SocketAddress socketAddress(const AvahiAddress& address, AvahiIfIndex interface, uint16_t port)
{
    SocketAddress result;
    if (address.proto == AVAHI_PROTO_INET) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = address.data.ipv4.address;
        std::memcpy(&result.storage, &in, sizeof in);
        result.length = sizeof in;
    } else {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, address.data.ipv6.address, sizeof in6.sin6_addr);
        // A link-local address means nothing without the interface it was seen on.
        if (IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr) && interface > 0)
            in6.sin6_scope_id = static_cast<uint32_t>(interface);
        std::memcpy(&result.storage, &in6, sizeof in6);
        result.length = sizeof in6;
    }
    return result;
}

struct Browse : ClientLife {
    // An instance the browse has seen, where it was seen, with its resolve under way or the pause
    // before the next one.
    struct Instance {
        Browse* browse = nullptr;
        AvahiIfIndex interface = AVAHI_IF_UNSPEC;
        AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
        std::string name;
        std::string domain;
        AvahiServiceResolver* resolver = nullptr;
        AvahiTimeout* retry = nullptr;
    };

    std::string type;
    DnsSdBrowser::Events events;
    AvahiServiceBrowser* browser = nullptr;
    std::list<Instance> instances; // a list: each resolver and timer holds its instance's address

    void unreachable(int)
    {
        if (daemonMissed)
            return;
        daemonMissed = true;
        reportUnavailable(*loop, events.unavailable);
    }

    // Ends the instance's resolve under way, or its pause before the next.
    void stopResolving(Instance& instance)
    {
        if (instance.resolver)
            avahi_service_resolver_free(instance.resolver);
        instance.resolver = nullptr;
        if (instance.retry)
            avahi_simple_poll_get(loop->poll)->timeout_free(instance.retry);
        instance.retry = nullptr;
    }

    void release()
    {
        for (Instance& instance : instances)
            stopResolving(instance);
        instances.clear();
        if (browser)
            avahi_service_browser_free(browser);
        browser = nullptr;
    }

    // The address asked for is of the protocol the instance was found over: asked for either, avahi
    // hands over whichever record it meets first, so an instance seen only over IPv4 could come
    // with nothing but its host's IPv6 address. A resolve that cannot be made, or fails, is asked
    // again after a pause for as long as the instance is there. One that answers is kept: it
    // answers again when the host's address changes while the instance stays announced.
    void resolve(Instance& instance)
    {
        instance.resolver = avahi_service_resolver_new(avahi_service_browser_get_client(browser), instance.interface,
                                                       instance.protocol, instance.name.c_str(), type.c_str(),
                                                       instance.domain.c_str(), instance.protocol, AvahiLookupFlags(0),
                                                       resolved, &instance);
        if (!instance.resolver)
            retryLater(instance);
    }

    void retryLater(Instance& instance)
    {
        timeval due{};
        avahi_elapse_time(&due, kResolveRetryMs, 0);
        const AvahiPoll* api = avahi_simple_poll_get(loop->poll);
        instance.retry = api->timeout_new(api, &due, retryDue, &instance);
    }

    static void retryDue(AvahiTimeout*, void* context)
    {
        auto& instance = *static_cast<Instance*>(context);
        Browse& self = *instance.browse;
        self.stopResolving(instance);
        self.resolve(instance);
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char* host, const AvahiAddress* address,
                         uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* context)
    {
        auto& instance = *static_cast<Instance*>(context);
        Browse& self = *instance.browse;
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            const DnsSdService service{seen(instance), text[0] ? text : (host ? host : ""),
                                       socketAddress(*address, interface, port)};
            self.loop->deliver([&] {
                if (self.events.resolved)
                    self.events.resolved(service);
            });
            return;
        }
        avahi_service_resolver_free(resolver);
        instance.resolver = nullptr;
        self.retryLater(instance);
        self.loop->deliver([&] {
            if (self.events.unresolved)
                self.events.unresolved(seen(instance));
        });
    }

    static DnsSdInstance seen(const Instance& instance)
    {
        return {instance.name, instance.interface, avahi_proto_to_af(instance.protocol)};
    }

    std::list<Instance>::iterator find(AvahiIfIndex interface, AvahiProtocol protocol, const std::string& name)
    {
        return std::find_if(instances.begin(), instances.end(), [&](const Instance& known) {
            return known.interface == interface && known.protocol == protocol && known.name == name;
        });
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char*, const char* domain, AvahiLookupResultFlags, void* context)
    {
        auto& self = *static_cast<Browse*>(context);
        const std::string instanceName = name ? name : "";
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            auto known = self.find(interface, protocol, instanceName);
            if (known == self.instances.end())
                known = self.instances.insert(self.instances.end(),
                                              {&self, interface, protocol, instanceName, domain ? domain : ""});
            if (!known->resolver && !known->retry)
                self.resolve(*known);
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            if (const auto known = self.find(interface, protocol, instanceName); known != self.instances.end()) {
                self.stopResolving(*known);
                self.instances.erase(known);
            }
            const DnsSdInstance gone{instanceName, interface, avahi_proto_to_af(protocol)};
            self.loop->deliver([&] {
                if (self.events.removed)
                    self.events.removed(gone);
            });
            break;
        }
        case AVAHI_BROWSER_FAILURE: self.clientFailed = true; break;
        default: break;
        }
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context)
    {
        auto& self = *static_cast<Browse*>(context);
        const bool missed = self.daemonMissed;
        if (!followClient(self, client, state) || self.browser)
            return;
        self.browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, self.type.c_str(),
                                                 nullptr, AvahiLookupFlags(0), browsed, &self);
        if (!self.browser) {
            // The daemon answers but turned the browse away: the client is made anew after a
            // pause, as one that failed, and the outage is reported once, not at every try.
            self.clientFailed = true;
            self.daemonMissed = missed;
            self.unreachable(avahi_client_errno(client));
            return;
        }
        self.loop->deliver([&] {
            if (self.events.available)
                self.events.available();
        });
    }
};

} // namespace

DnsSdRegistration::DnsSdRegistration(std::string type, uint16_t port, Events events)
    : loop_(std::make_shared<DnsSdLoop>())
{
    loop_->thread = std::thread([loop = loop_, type = std::move(type), port, events = std::move(events)]() mutable {
        setCurrentThreadName("dns-sd publish");
        Registration registration;
        registration.loop = loop.get();
        registration.type = std::move(type);
        registration.port = port;
        registration.events = std::move(events);
        registration.name = computerName();
        runClient(*loop, registration, Registration::clientChanged);
    });
}

DnsSdRegistration::~DnsSdRegistration()
{
    loop_->finish(kWithdrawLimit);
}

DnsSdBrowser::DnsSdBrowser(std::string type, Events events)
    : loop_(std::make_shared<DnsSdLoop>())
{
    loop_->thread = std::thread([loop = loop_, type = std::move(type), events = std::move(events)]() mutable {
        setCurrentThreadName("dns-sd browse");
        Browse browse;
        browse.loop = loop.get();
        browse.type = std::move(type);
        browse.events = std::move(events);
        runClient(*loop, browse, Browse::clientChanged);
    });
}

DnsSdBrowser::~DnsSdBrowser()
{
    loop_->finish(kBrowseEndLimit);
}

} // namespace korvo
