/*
 * Backs the output tests with fake senders and a fixture that runs the real output manager. The
 * fixture stores each snapshot under a lock, and the manager fetches it through a callback; frames
 * are fed separately through the inputs. Publishing and feeding both end by signalling a frame
 * arrival. The fake senders copy what they need from each picture or sound block under their own
 * mutex, so a test can read the records while the outputs run.
 */
#include "output_rig.h"

#include "core/monotonic_clock.h"
#include "inputs/frame_arrival.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <thread>

namespace korvo::test {

std::string currentThreadName()
{
    // Linux limits a thread name to 15 characters plus the terminator, so 16 bytes hold any name.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

bool anotherThreadCouldLock(Gpu& gpu)
{
    bool taken = false;
    // The join settles `taken` before it is read, and the helper unlocks on the same thread that
    // locked.
    std::thread([&] {
        if (gpu.contextLock.try_lock()) {
            taken = true;
            gpu.contextLock.unlock();
        }
    }).join();
    return taken;
}

FakeSender::~FakeSender()
{
    if (destroyed_)
        destroyed_();
}

bool FakeSender::sendVideo(ReadbackHold picture, int, int)
{
    // Probed before mutex_ is taken, so readers of the records don't wait for the helper thread.
    if (Gpu* gpu = lockProbe.load(); gpu && !anotherThreadCouldLock(*gpu))
        sentUnderLock++;
    Picture noted;
    noted.at = MonotonicClock::ticks();
    noted.frameTime = picture->frameTime;
    noted.repeat = picture->repeat;
    noted.width = picture->width;
    noted.height = picture->height;
    noted.format = picture->format;
    // Copies the whole pitch, which may include padding beyond the visible pixels.
    noted.firstRow.assign(picture->data, picture->data + picture->rowPitch);
    std::lock_guard lock(mutex_);
    pictures_.push_back(std::move(noted));
    // A refused picture is still recorded. The count advances only while the flag is set: from a
    // fresh sender, pictures 1 and 3 succeed, 2 and 4 fail.
    return !(refuseEveryOther && ++answered_ % 2 == 0);
}

void FakeSender::sendAudio(const float*, int frames, int, int)
{
    std::lock_guard lock(mutex_);
    audioBlocks_.push_back(frames);
}

std::vector<FakeSender::Picture> FakeSender::pictures() const
{
    std::lock_guard lock(mutex_);
    return pictures_;
}

std::vector<int> FakeSender::audioBlocks() const
{
    std::lock_guard lock(mutex_);
    return audioBlocks_;
}

std::shared_ptr<IOutputSender> FakeSenderFactory::create(SenderKind kind, int output, const std::string& name,
                                                         OutputProbe&)
{
    requests++;
    if (refuse)
        return nullptr;
    // The callback captures the factory and locks its mutex, so the factory must outlive its
    // senders, and the last reference must not be dropped with that mutex held.
    auto sender = std::make_shared<FakeSender>([this] {
        std::lock_guard lock(mutex_);
        destroyedOn_.push_back(currentThreadName());
    });
    sender->refuseEveryOther = refuseEveryOther.load();
    std::lock_guard lock(mutex_);
    senders_[{output, kind}] = sender;
    names_.push_back(name);
    madeOn_.push_back(currentThreadName());
    return sender;
}

std::vector<std::string> FakeSenderFactory::madeOn() const
{
    std::lock_guard lock(mutex_);
    return madeOn_;
}

std::vector<std::string> FakeSenderFactory::destroyedOn() const
{
    std::lock_guard lock(mutex_);
    return destroyedOn_;
}

std::shared_ptr<FakeSender> FakeSenderFactory::sender(int output, SenderKind kind) const
{
    std::lock_guard lock(mutex_);
    const auto found = senders_.find({output, kind});
    // Gives null once the sender has gone. A caller keeping the result delays destruction, and
    // destroyedOn() then names whichever thread lets go last.
    return found == senders_.end() ? nullptr : found->second.lock();
}

std::vector<std::string> FakeSenderFactory::names() const
{
    std::lock_guard lock(mutex_);
    return names_;
}

void OutputRig::SetUp()
{
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    compositor = std::make_unique<OutputCompositor>(&gpu);
    outputs = std::make_unique<OutputManager>(&gpu, compositor.get());
    outputs->setSenderFactory(&senders);
    outputs->setSnapshotSource([this] {
        std::lock_guard lock(snapshotMutex_);
        return snapshot_;
    });
}

void OutputRig::TearDown()
{
    // The manager holds a raw pointer to the compositor, so it goes first. Resetting it here also
    // precedes the destruction of `senders`, a member declared after it.
    outputs.reset();
    compositor.reset();
}

void OutputRig::publish(MixerSnapshot snapshot)
{
    {
        // Version and snapshot change under one lock; the signal comes after its release, so a
        // woken reader needn't wait for it.
        std::lock_guard lock(snapshotMutex_);
        snapshot.version = ++version_;
        snapshot_ = std::make_shared<const MixerSnapshot>(std::move(snapshot));
    }
    signalFrameArrived();
}

void OutputRig::showCamera(uint32_t rgb, int width, int height)
{
    camera = addFed(show, "Camera");
    show.program = camera->id;
    feed(*camera, rgb, width, height);
    publish(show);
}

void OutputRig::startOutputs(bool lowLatency)
{
    outputs->setLowLatency(lowLatency);
    std::string error;
    ASSERT_TRUE(outputs->start(&error)) << error;
}

void LiveOutputRig::SetUp()
{
    OutputRig::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be checked here.
    if (HasFatalFailure())
        return;
    showCamera(0xFF0000);
    startOutputs(false);
}

std::shared_ptr<FedInput> OutputRig::addFed(MixerSnapshot& snapshot, const std::string& name)
{
    auto input = std::make_shared<FedInput>(name);
    snapshot.inputs.push_back({input, input->id, InputKind::captureDevice});
    return input;
}

void OutputRig::feed(FedInput& input, uint32_t rgb, int width, int height)
{
    input.publish(memoryFrame(solidImage(width, height, rgb), ++sequence_));
    signalFrameArrived();
}

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The cores this process may run on (its affinity, what nproc prints), fewer than the machine's
// when it is limited to some of them.
int allowedCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the affinity can't be read, falls back to the hardware count, which may be 0 when
    // unknown, hence the minimum of 1.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&allowed));
}

} // namespace

std::optional<std::string> timingUnmeasurable()
{
    if (kSanitized)
        return "timing not checked under a sanitizer (the test's other checks ran)";
    const int cores = allowedCores();
    double load = 0;
    // The load must exceed the cores: 8.0 on 8 still counts as measurable, 8.3 doesn't. An
    // unreadable load counts as measurable too.
    if (getloadavg(&load, 1) == 1 && load > cores) {
        std::ostringstream why;
        why << "timing not checked: load average " << std::fixed << std::setprecision(1) << load << " on the " << cores
            << " cores this test may run on (the test's other checks ran)";
        return why.str();
    }
    return std::nullopt;
}

std::vector<double> spacingMs(const std::vector<int64_t>& times)
{
    std::vector<double> spacing;
    // Starting at 1 gives an empty result for zero or one time, with no unsigned underflow.
    for (size_t i = 1; i < times.size(); ++i)
        spacing.push_back(MonotonicClock::ticksToSeconds(times[i] - times[i - 1]) * 1000.0);
    return spacing;
}

} // namespace korvo::test
