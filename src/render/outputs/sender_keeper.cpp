// The numbered outputs' network senders are made and dropped on a thread of their own: making
// one sets up the runtime's sender, dropping one joins its send threads and waits for the runtime
// to let go of its last frame, and neither may hold up the render thread, which only says what
// the show switches on. A sender the runtime refuses is tried again about once a second, and the
// refusal is logged once until the sender comes up or is switched off.

#include "core/log.h"
#include "render/outputs/output_manager_impl.h"
#include "platform/thread_name.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <vector>

namespace korvo {
namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);

const char* kindName(SenderKind kind)
{
    return kind == SenderKind::ndi ? "NDI" : "OMT";
}

const char* kindTag(SenderKind kind)
{
    return kind == SenderKind::ndi ? "ndi" : "omt";
}

// How long letting go of senders waits for the render and output-audio threads to drop the
// copies they take for a pass, so that the senders are destroyed here and not there. A pass
// normally ends within a frame; a heavily loaded machine can hold one for hundreds of
// milliseconds, and only this thread waits.
constexpr auto kCopiesDropped = std::chrono::seconds(5);

// Lets go of senders taken out of their slots, each once no other thread holds a copy, or when
// the wait is over (a status query may still hold one; it then destroys it).
void releaseHere(std::vector<std::shared_ptr<IOutputSender>>& senders)
{
    const auto deadline = std::chrono::steady_clock::now() + kCopiesDropped;
    for (auto& sender : senders) {
        while (sender.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sender.reset();
    }
    senders.clear();
}

} // namespace

void OutputManager::Impl::wishSenders(const SenderWishes& wishes)
{
    {
        std::lock_guard lock(wishMutex);
        if (senderWishes == wishes)
            return;
        senderWishes = wishes;
    }
    wishChanged.notify_one();
}

void OutputManager::Impl::startSenderThread()
{
    {
        std::lock_guard lock(wishMutex);
        senderWishes = {};
        sendersStopping = false;
    }
    senderWorker = std::thread([this] { senderThread(); });
}

void OutputManager::Impl::stopSenderThread()
{
    {
        std::lock_guard lock(wishMutex);
        sendersStopping = true;
    }
    wishChanged.notify_one();
    if (senderWorker.joinable())
        senderWorker.join();
}

void OutputManager::Impl::senderThread()
{
    setCurrentThreadName("Korvo senders");
    using Clock = std::chrono::steady_clock;
    struct Attempts {
        bool failing = false; // the last attempt was refused (and logged)
        Clock::time_point next{};
    };
    std::array<std::array<Attempts, 2>, kOutputCount> attempts{};

    std::unique_lock wishLock(wishMutex);
    while (!sendersStopping) {
        const SenderWishes wishes = senderWishes;
        wishLock.unlock();
        Clock::time_point retry = Clock::time_point::max();
        bool changed = false;
        std::vector<std::shared_ptr<IOutputSender>> gone;
        for (size_t i = 0; i < slots.size(); ++i) {
            OutputSlot& slot = *slots[i];
            for (SenderKind kind : {SenderKind::ndi, SenderKind::omt}) {
                const size_t k = senderIndex(kind);
                Attempts& attempt = attempts[i][k];
                const bool wanted = wishes[i][k] && senderFactory && senderFactory->available(kind);
                std::shared_ptr<IOutputSender> current;
                {
                    std::lock_guard lock(sendersMutex);
                    current = slot.senders[k];
                }
                if (!wanted) {
                    attempt = {}; // switched off: a refusal is news again next time
                    if (current) {
                        std::lock_guard lock(sendersMutex);
                        gone.push_back(std::move(slot.senders[k]));
                        changed = true;
                    }
                    continue;
                }
                if (current)
                    continue;
                const Clock::time_point now = Clock::now();
                if (now < attempt.next) {
                    retry = std::min(retry, attempt.next);
                    continue;
                }
                const std::string name = fmt::format("Korvo Output {}", slot.number);
                auto sender = senderFactory->create(kind, slot.number, name, slot.probes[k]);
                if (!sender) {
                    if (!attempt.failing)
                        log(kindTag(kind), "Could not create {} sender '{}'", kindName(kind), name);
                    attempt.failing = true;
                    attempt.next = now + kRetryInterval;
                    retry = std::min(retry, attempt.next);
                    continue;
                }
                if (attempt.failing)
                    log(kindTag(kind), "{} sender '{}' created", kindName(kind), name);
                attempt = {};
                std::lock_guard lock(sendersMutex);
                slot.senders[k] = std::move(sender);
                changed = true;
            }
        }
        if (changed)
            wake.set();
        releaseHere(gone);
        wishLock.lock();
        const auto news = [&] { return sendersStopping || senderWishes != wishes; };
        if (retry == Clock::time_point::max())
            wishChanged.wait(wishLock, news);
        else
            wishChanged.wait_until(wishLock, retry, news);
    }
    wishLock.unlock();

    std::vector<std::shared_ptr<IOutputSender>> gone;
    {
        std::lock_guard lock(sendersMutex);
        for (const auto& slot : slots) {
            for (auto& sender : slot->senders)
                gone.push_back(std::move(sender));
        }
    }
    releaseHere(gone);
}

} // namespace korvo
