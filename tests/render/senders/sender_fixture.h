#pragma once
// What the sender tests share: the stand-in runtimes (the Advanced NDI edition and OMT), loaded
// the way Korvo loads the real ones and scripted through their control export, and mapped
// read-back slots of known pictures made on the GPU the way the render thread makes them.

#include "core/gpu.h"
#include "render/readback_ring.h"
#include "render/render_target.h"
#include "standin/sent_records.h"
#include "standin/standin_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvo {
class OutputProbe;
}

namespace korvo::test {

const StandinControl& ndiAdvancedStandin();
const StandinControl& omtStandin();

// The kept bytes of a record, by its position among all records; empty when not kept.
std::vector<uint8_t> sentPayload(const StandinControl& control, int index);

// Writes the first `count` compressed packets of the sender to the file as a receiver joins them
// (each packet's parameter sets, then its picture's units); returns the packet numbers of the
// keyframes. Checks each packet's header and size on the way.
std::vector<int> joinHxPackets(const StandinControl& control, const std::string& sender,
                               const std::filesystem::path& file, size_t count);

// Closes the probe's window and returns the drops it counted.
int32_t probeDrops(OutputProbe& probe);

// Bytes a format reads for a picture (rows top first, packed).
size_t pictureBytes(ReadbackFormat format, int width, int height);

class SlotMaker {
public:
    explicit SlotMaker(Gpu& gpu);
    ~SlotMaker();

    // A mapped slot holding these bytes as the picture of that format and size. Waits (up to the
    // poll limit) for a free slot when consumers still hold all of them.
    ReadbackHold make(ReadbackFormat format, int width, int height, const std::vector<uint8_t>& bytes,
                      bool hasAlpha = false, bool repeat = false);
    // Buffers still held or in flight, after returning those every holder let go of.
    bool anyBusy();

private:
    Gpu& gpu_;
    std::unique_ptr<ReadbackFence> fence_;
    std::unique_ptr<ReadbackRing> ring_;
    std::unique_ptr<RenderTarget> target_;
};

// Both stand-ins start each test with an empty record of sends, sends neither paused nor failing.
class SenderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Gpu gpu;
    std::unique_ptr<SlotMaker> slots;
};

} // namespace korvo::test
