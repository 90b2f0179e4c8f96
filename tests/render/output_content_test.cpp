// Which picture an output number stands for (its bus, routing, canvas and content mode), what
// size it sends and where that picture lies in a window of another shape. Pure.

#include "inputs/still_image_input.h"
#include "render/output_content.h"
#include "render/output_geometry.h"

#include "rect_expectations.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using test::expectRect;

// A snapshot with two tile inputs, A on Program and B on Preview.
struct Show {
    Show()
    {
        for (const auto& input : {a, b})
            snapshot.inputs.push_back({input, input->id, InputKind::stillImage});
        snapshot.program = a->id;
        snapshot.preview = b->id;
    }
    std::shared_ptr<StillImageInput> a = makeColorCard("A", 0xFF0000);
    std::shared_ptr<StillImageInput> b = makeColorCard("B", 0x0000FF);
    MixerSnapshot snapshot;
};

OutputContent program(std::optional<Uuid> source, bool routed = false, bool wide = false, bool leftHalf = false)
{
    OutputContent content;
    content.kind = ContentKind::program;
    content.source = source;
    content.routed = routed;
    content.wide = wide;
    content.leftHalf = leftHalf;
    return content;
}

TEST(OutputContent, BusesRoutingAndCanvasResolve)
{
    Show show;
    MixerSnapshot& s = show.snapshot;
    const Uuid gone = Uuid::generate();
    s.outputInputs[1] = show.b->id;
    s.outputBuses[1] = OutputBus::program;
    s.outputBuses[2] = OutputBus::preview;
    s.outputBuses[3] = OutputBus::dsk2;
    s.outputBuses[4] = OutputBus::syncTest;
    s.outputBuses[5] = OutputBus::dsk1;
    s.outputContentModes[5] = OutputContentMode::multiviewer;
    s.dskInputKeys = {show.a->id, gone};

    EXPECT_EQ(resolveOutputBusContent(s, 1), program(show.b->id, true)) << "routed to B";
    EXPECT_EQ(resolveOutputBusContent(s, 2), inputContent(show.b->id, 0)) << "Preview";
    EXPECT_EQ(resolveOutputBusContent(s, 3), inputContent(std::nullopt, 2)) << "DSK 2's input is gone";
    EXPECT_EQ(resolveOutputBusContent(s, 5), inputContent(show.a->id, 1)) << "DSK 1 for senders";
    EXPECT_EQ(resolveOutputBusContent(s, 4), OutputContent{}) << "senders never carry the card";
    EXPECT_EQ(resolveOutputBusContent(s, 6), program(show.a->id)) << "nothing stored: Program";

    OutputContent card;
    card.kind = ContentKind::syncTestCard;
    EXPECT_EQ(resolveOutputContent(s, 4), card) << "screens show the card";
    OutputContent multiviewer;
    multiviewer.kind = ContentKind::multiviewer;
    multiviewer.outputNumber = 5;
    EXPECT_EQ(resolveOutputContent(s, 5), multiviewer);
    EXPECT_EQ(resolveOutputContent(s, 1), program(show.b->id, true));

    s.preview = gone;
    EXPECT_EQ(resolveOutputBusContent(s, 2), inputContent(std::nullopt, 0)) << "a Preview that is gone";
}

TEST(OutputContent, HalvesOfTheDualCanvas)
{
    Show show;
    MixerSnapshot& s = show.snapshot;
    s.canvasMode = CanvasMode::dual4k;
    s.outputBuses[3] = OutputBus::wideRight;
    s.outputBuses[4] = OutputBus::wideLeft;
    s.outputBuses[5] = OutputBus::program;
    EXPECT_EQ(resolveOutputBusContent(s, 1), program(show.a->id, false, true, true));
    EXPECT_EQ(resolveOutputBusContent(s, 2), program(show.a->id, false, true, false));
    EXPECT_EQ(resolveOutputBusContent(s, 3), program(show.a->id, false, true, false));
    EXPECT_EQ(resolveOutputBusContent(s, 4), program(show.a->id, false, true, true));
    EXPECT_EQ(resolveOutputBusContent(s, 5), program(show.a->id)) << "a program bus sends the whole canvas";
    s.canvasMode = CanvasMode::uhd;
    EXPECT_EQ(resolveOutputBusContent(s, 4), program(show.a->id)) << "halves only on the dual canvas";
}

struct FrameSizeCase {
    const char* name;
    CanvasMode canvas;
    Dual4KOutputResolution dual;
    std::optional<OutputBus> bus;
    int output;
    FrameSize size;
};

TEST(OutputGeometry, FrameSizeOfEveryOutput)
{
    const auto standard = Dual4KOutputResolution::standard4K;
    const auto full = Dual4KOutputResolution::full2x4K;
    const FrameSizeCase cases[] = {
        {"hd", CanvasMode::hd, standard, std::nullopt, 3, {1920, 1080}},
        {"uhd", CanvasMode::uhd, standard, OutputBus::program, 1, {3840, 2160}},
        {"uhd dsk", CanvasMode::uhd, standard, OutputBus::dsk1, 1, {1920, 1080}},
        {"dual output 1 without bus", CanvasMode::dual4k, standard, std::nullopt, 1, {3840, 2160}},
        {"dual output 2 without bus", CanvasMode::dual4k, standard, std::nullopt, 2, {3840, 2160}},
        {"dual output 3 standard", CanvasMode::dual4k, standard, std::nullopt, 3, {3840, 1080}},
        {"dual output 3 full", CanvasMode::dual4k, full, std::nullopt, 3, {7680, 2160}},
        {"dual wide right on 4", CanvasMode::dual4k, full, OutputBus::wideRight, 4, {3840, 2160}},
        {"dual program on 1", CanvasMode::dual4k, standard, OutputBus::program, 1, {3840, 1080}},
        {"dual dsk2", CanvasMode::dual4k, full, OutputBus::dsk2, 1, {1920, 1080}},
    };
    for (const FrameSizeCase& c : cases) {
        MixerSnapshot s;
        s.canvasMode = c.canvas;
        s.dual4KOutputResolution = c.dual;
        if (c.bus)
            s.outputBuses[c.output] = *c.bus;
        EXPECT_EQ(outputFrameSize(s, c.output), c.size) << c.name;
    }
}

TEST(OutputGeometry, PictureRectInWindows)
{
    MixerSnapshot s;
    expectRect(outputPictureRect(s, 1, 1920, 1200), {0, 60, 1920, 1080}, "letterboxed");
    expectRect(outputPictureRect(s, 1, 1000, 300), {500 - 800.0 / 3, 0, 1600.0 / 3, 300}, "pillarboxed");
    expectRect(outputPictureRect(s, 1, 0, 300), {}, "no window");
    s.outputBuses[2] = OutputBus::syncTest;
    s.outputContentModes[3] = OutputContentMode::multiviewer;
    expectRect(outputPictureRect(s, 2, 1000, 300), {0, 0, 1000, 300}, "the card fills the window");
    expectRect(outputPictureRect(s, 3, 1000, 300), {0, 0, 1000, 300}, "the multiviewer fills it");
    s.canvasMode = CanvasMode::dual4k;
    expectRect(outputPictureRect(s, 4, 3200, 1800), {0, 450, 3200, 900}, "the 32:9 canvas");
}

} // namespace
} // namespace korvo
