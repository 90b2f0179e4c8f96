#include "sender_fixture.h"

#include "inputs/ndi/ndi_runtime.h"
#include "inputs/omt/omt_runtime.h"
#include "render/output_probe.h"
#include "render/senders/ndi_hx_packet.h"
#include "support/poll_until.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace korvo::test {
namespace {

namespace fs = std::filesystem;

// Points the runtime's variable at the stand-in's folder and has Korvo load it (once per
// process), then finds the control of the library Korvo loaded.
const StandinControl& loadedStandin(const char* variable, const char* folder, const char* file, bool (*ensureLoaded)(),
                                    std::string (*lastError)())
{
    const fs::path where = fs::path(KORVO_STANDIN_DIR) / folder;
    ::setenv(variable, where.c_str(), 1);
    // RTLD_NOLOAD yields a handle only for a library already in the process, so the control
    // belongs to the very copy Korvo uses, never to a second one with its own records.
    void* handle = ensureLoaded() ? ::dlopen((where / file).c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
    auto control = handle ? reinterpret_cast<StandinControlFn>(::dlsym(handle, "standin_control")) : nullptr;
    if (!control) {
        ADD_FAILURE() << "The stand-in in " << where << " did not load: " << lastError();
        // The function returns a reference and has none to give here, so the process ends instead
        // of the test carrying on.
        std::abort();
    }
    return *control();
}

// The target a format's read-back copies from, and how known bytes are put into it.
struct TargetLayout {
    int width;
    int height;
    GLenum internalFormat;
    GLenum pixelFormat;
};

// Gives the size in texels, not pixels. UYVY packs two pixels into one RGBA texel, so 1280 wide
// becomes 640 and an odd width rounds up; NV12 puts its half-height chroma rows under the luma, so
// 1080 rows become 1620.
TargetLayout targetLayout(ReadbackFormat format, int width, int height)
{
    switch (format) {
    case ReadbackFormat::uyvy: return {(width + 1) / 2, height, GL_RGBA8, GL_RGBA};
    case ReadbackFormat::nv12: return {width, height * 3 / 2, GL_R8, GL_RED};
    case ReadbackFormat::bgra: break;
    }
    return {width, height, GL_RGBA8, GL_BGRA};
}

} // namespace

const StandinControl& ndiAdvancedStandin()
{
    return loadedStandin("NDI_RUNTIME_DIR_V6", "ndi-advanced", NdiRuntime::kAdvancedFileName, NdiRuntime::ensureLoaded,
                         NdiRuntime::lastError);
}

const StandinControl& omtStandin()
{
    return loadedStandin("KORVO_OMT_DIR", "omt", OmtRuntime::kFileName, OmtRuntime::ensureLoaded,
                         OmtRuntime::lastError);
}

std::vector<uint8_t> sentPayload(const StandinControl& control, int index)
{
    // The first call passes no buffer and only asks for the size; a negative answer means there
    // are no bytes to fetch.
    const int64_t size = control.sentPayload(index, nullptr, 0);
    if (size < 0)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // The stand-in lets go of older pictures' bytes while senders go on sending.
    if (control.sentPayload(index, bytes.data(), size) != size)
        return {};
    return bytes;
}

std::vector<int> joinHxPackets(const StandinControl& control, const std::string& sender,
                               const std::filesystem::path& file, size_t count)
{
    std::ofstream stream(file, std::ios::binary);
    std::vector<int> keyframes;
    const auto records = sentRecords(control);
    int packet = 0;
    // `index` runs over all records because sentPayload needs that position, while `packet` counts
    // only this sender's compressed ones.
    for (size_t index = 0; index < records.size() && static_cast<size_t>(packet) < count; ++index) {
        const StandinSent& r = records[index];
        if (r.kind != StandinSent::compressed || sender != r.sender)
            continue;
        EXPECT_EQ(r.headerVersion, ndi::kCompressedHeaderBytes);
        EXPECT_EQ(r.fourCc, ndi::kFourCcH264);
        EXPECT_EQ(r.timecode, r.presentationTime);
        EXPECT_EQ(r.dataSize + r.extraSize, r.bytes);
        // Parameter sets must come with keyframes and with no other packet.
        EXPECT_EQ(r.extraSize > 0, r.flags == static_cast<int32_t>(ndi::kCompressedKeyframe)) << "packet " << packet;
        if (r.flags == static_cast<int32_t>(ndi::kCompressedKeyframe))
            keyframes.push_back(packet);
        const auto payload = sentPayload(control, static_cast<int>(index));
        EXPECT_EQ(static_cast<int64_t>(payload.size()), r.bytes);
        // A record holds the picture's units first and the parameter sets after them, so they are
        // written in swapped order: with dataSize 1000 and extraSize 40, bytes 1000 to 1039 go out
        // before 0 to 999. The size check keeps these writes from reading past a payload that was
        // not kept.
        if (static_cast<int64_t>(payload.size()) == r.bytes) {
            stream.write(reinterpret_cast<const char*>(payload.data()) + r.dataSize, r.extraSize);
            stream.write(reinterpret_cast<const char*>(payload.data()), r.dataSize);
        }
        ++packet;
    }
    return keyframes;
}

int32_t probeDrops(OutputProbe& probe)
{
    ProbeReport report;
    probe.roll(1'000'000'000'000, 0, report);
    return report.drops;
}

size_t pictureBytes(ReadbackFormat format, int width, int height)
{
    const TargetLayout layout = targetLayout(format, width, height);
    return static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height) *
           (layout.internalFormat == GL_R8 ? 1 : 4);
}

SlotMaker::SlotMaker(Gpu& gpu)
    : gpu_(gpu)
    , fence_(std::make_unique<ReadbackFence>(gpu))
    , ring_(std::make_unique<ReadbackRing>(gpu))
{
}

SlotMaker::~SlotMaker()
{
    // The members are reset by hand because their own destruction would come after the body, when
    // the lock is already released.
    std::lock_guard lock(gpu_.contextLock);
    target_.reset();
    ring_.reset();
    fence_.reset();
}

ReadbackHold SlotMaker::make(ReadbackFormat format, int width, int height, const std::vector<uint8_t>& bytes,
                             bool hasAlpha, bool repeat)
{
    // Held through both waits below, so a consumer must be able to drop its hold without this
    // lock.
    std::lock_guard lock(gpu_.contextLock);
    const TargetLayout layout = targetLayout(format, width, height);
    EXPECT_EQ(bytes.size(), pictureBytes(format, width, height));
    if (!ring_->ensure(width, height, format, 4))
        return {};
    if (!target_ || target_->width() != layout.width || target_->height() != layout.height ||
        target_->internalFormat() != layout.internalFormat) {
        target_ = std::make_unique<RenderTarget>(gpu_);
        if (!createRenderTarget(layout.width, layout.height, layout.internalFormat, *target_))
            return {};
    }
    glBindTexture(GL_TEXTURE_2D, target_->texture());
    // NV12 rows have one byte a texel and are packed; under the default alignment of 4, a width
    // that is not a multiple of 4 would shift every row after the first.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, layout.width, layout.height, layout.pixelFormat, GL_UNSIGNED_BYTE,
                    bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);

    ReadbackSlot* slot = nullptr;
    EXPECT_TRUE(pollUntil([&] {
        // Dropped holds turn into free slots only through this call, so it is repeated on each
        // try.
        ring_->releaseUnmapped();
        slot = ring_->freeSlot();
        return slot != nullptr;
    })) << "every slot stayed held";
    if (!slot)
        return {};
    // The slot carries the picture's size in pixels, which for UYVY and NV12 differs from the
    // target's.
    slot->width = width;
    slot->height = height;
    slot->format = format;
    slot->hasAlpha = hasAlpha;
    slot->repeat = repeat;
    slot->sample = ProbeSample{};
    slot->sample.arrival = 1;
    if (!ring_->submit(*slot, *target_, *fence_))
        return {};
    // Without a flush the copy and its fence might stay queued in the driver, and the wait below
    // could run out.
    glFlush();
    std::vector<ReadbackHold> holds;
    EXPECT_TRUE(pollUntil([&] {
        ring_->collectCompleted(*fence_, holds);
        return !holds.empty();
    }));
    return holds.empty() ? ReadbackHold{} : std::move(holds.front());
}

bool SlotMaker::anyBusy()
{
    std::lock_guard lock(gpu_.contextLock);
    ring_->releaseUnmapped();
    return ring_->hasBusySlot();
}

void SenderTest::SetUp()
{
    for (const StandinControl* control : {&ndiAdvancedStandin(), &omtStandin()}) {
        control->pauseSends(false);
        control->failSends(0);
        control->clearSent();
    }
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    slots = std::make_unique<SlotMaker>(gpu);
}

void SenderTest::TearDown()
{
    for (const StandinControl* control : {&ndiAdvancedStandin(), &omtStandin()}) {
        control->pauseSends(false);
        EXPECT_EQ(control->misuses(), 0);
    }
    // Released while `gpu` still exists, since the destructor takes its context lock.
    slots.reset();
}

} // namespace korvo::test
