// Which discovered sources the Add Input sheet lists, the source menu of a numbered output, and
// the small texts of the Audio and Sync Test sheets.

#include "inputs/input.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "ui/device_picker.h"
#include "ui/logic/source_menus.h"
#include "ui/logic/ui_texts.h"

#include <gtest/gtest.h>

namespace korvo::ui::logic {
namespace {

// A device input that knows its device id, as capture and audio-device inputs do.
class DeviceInput final : public Input {
public:
    DeviceInput(std::string displayName, InputKind kind, std::string deviceId)
        : Input(std::move(displayName)), kind_(kind), deviceId_(std::move(deviceId))
    {
    }
    InputKind kind() const override { return kind_; }
    SourceDescriptor descriptor() const override
    {
        SourceDescriptor d;
        d.kind = kind_;
        d.name = name;
        d.deviceUniqueID = deviceId_;
        return d;
    }

private:
    InputKind kind_;
    std::string deviceId_;
};

std::vector<std::string> labels(const std::vector<SourceCandidate>& list)
{
    std::vector<std::string> out;
    for (const SourceCandidate& c : list)
        out.push_back(c.label);
    return out;
}

TEST(SourceGroupingTest, DevicesInUseAreHiddenAndNetworkSourcesAlwaysListed)
{
    const std::vector<std::shared_ptr<Input>> inputs = {
        std::make_shared<DeviceInput>("Desk cam", InputKind::captureDevice, "/dev/video0"),
        std::make_shared<DeviceInput>("USB Mic", InputKind::audioDevice, ""),
        std::make_shared<DeviceInput>("Stage", InputKind::ndi, "STAGE (Cam)"),
        // A media file named like a device hides nothing: only device inputs count.
        std::make_shared<DeviceInput>("Line In", InputKind::mediaFile, ""),
    };
    const std::vector<SourceCandidate> candidates = {
        {InputKind::ndi, "Stage", "STAGE (Cam)"},         // added already: listed again
        {InputKind::omt, "Booth", "omt://booth"},
        {InputKind::captureDevice, "Desk cam", "/dev/video0"}, // same device id: hidden
        {InputKind::captureDevice, "Desk cam", "/dev/video1"}, // same name, other id: listed
        {InputKind::audioDevice, "USB Mic", ""},          // no id, name taken: hidden
        {InputKind::audioDevice, "USB Mic", "alsa.usb"},  // an id that no input uses: listed
        {InputKind::audioDevice, "Line In", ""},
        {InputKind::mediaFile, "clip.mp4", "/tmp/clip.mp4"}, // not a discoverable kind: dropped
    };
    const SourceGroups groups = groupSources(candidates, inputs);
    EXPECT_EQ(labels(groups.ndi), std::vector<std::string>{"Stage"});
    EXPECT_EQ(labels(groups.omt), std::vector<std::string>{"Booth"});
    ASSERT_EQ(groups.cameras.size(), 1u);
    EXPECT_EQ(groups.cameras[0].id, "/dev/video1");
    ASSERT_EQ(groups.audio.size(), 2u);
    EXPECT_EQ(groups.audio[0].id, "alsa.usb");
    EXPECT_EQ(groups.audio[1].label, "Line In");
}

TEST(OutputSourceMenuTest, BusesThenASeparatorAndTheTilesInStripOrder)
{
    MixerState mixer(nullptr);
    const auto busCount = [](const std::vector<OutputSourceChoice>& choices) {
        return std::count_if(choices.begin(), choices.end(),
                             [](const OutputSourceChoice& c) { return c.kind == OutputSourceChoice::bus; });
    };
    std::vector<OutputSourceChoice> choices = outputSourceChoices(mixer.state());
    ASSERT_EQ(choices.size(), 5u) << "HD canvas, no inputs: the five buses and no separator";
    EXPECT_EQ(choices[0].label, outputBusLabel(OutputBus::program));
    EXPECT_EQ(choices[4].outputBus, OutputBus::syncTest);

    mixer.setCanvasMode(CanvasMode::dual4k);
    EXPECT_EQ(busCount(outputSourceChoices(mixer.state())), 7);

    auto a = test::makeCamera("Cam A");
    auto b = test::makeCamera("Cam B");
    mixer.addInput(a);
    mixer.addInput(b);
    choices = outputSourceChoices(mixer.state());
    ASSERT_EQ(choices.size(), 10u);
    EXPECT_EQ(choices[7].kind, OutputSourceChoice::separator);
    EXPECT_EQ(choices[8].label, "Cam A");
    EXPECT_EQ(choices[9].inputId, b->id);
    mixer.stopAllInputs();
}

TEST(OutputSourceMenuTest, TheLabelFollowsTheRoutingAndARemovedInputFallsBackToTheBus)
{
    MixerState mixer(nullptr);
    auto camera = test::makeCamera("Cam A");
    mixer.addInput(camera);
    EXPECT_EQ(outputSourceLabel(mixer.state(), 2), outputBusLabel(OutputBus::program)) << "nothing chosen";

    const std::vector<OutputSourceChoice> choices = outputSourceChoices(mixer.state());
    applyOutputSourceChoice(mixer, 2, choices.back());
    EXPECT_EQ(outputSourceLabel(mixer.state(), 2), "Cam A");
    EXPECT_EQ(outputSourceLabel(mixer.state(), 3), outputBusLabel(OutputBus::program)) << "other outputs unchanged";

    mixer.removeInput(camera->id);
    EXPECT_EQ(outputSourceLabel(mixer.state(), 2), outputBusLabel(OutputBus::program));

    applyOutputSourceChoice(mixer, 2, choices[1]);
    EXPECT_EQ(outputSourceLabel(mixer.state(), 2), outputBusLabel(OutputBus::preview));

    const uint64_t version = mixer.state().version;
    OutputSourceChoice separator;
    separator.kind = OutputSourceChoice::separator;
    applyOutputSourceChoice(mixer, 2, separator);
    EXPECT_EQ(mixer.state().version, version) << "the separator changes nothing";
    mixer.stopAllInputs();
}

TEST(DevicePickerTest, PreviewOfEachKindOfChoice)
{
    std::vector<AudioDeviceInfo> devices(2);
    devices[0].id = "sink.a";
    devices[0].name = "Desk speakers";
    devices[1].id = "sink.b";
    devices[1].name = "Headphones";
    struct Case {
        const char* choice;
        bool offerOff;
        const char* preview;
    };
    for (const Case& c : {Case{"", true, "Off"}, Case{"", false, "System Default"},
                          Case{"@default", false, "System Default"}, Case{"@default", true, "System Default"},
                          Case{"sink.b", true, "Headphones"}, Case{"sink.gone", false, "sink.gone"}})
        EXPECT_EQ(devicePickerPreview(devices, c.choice, c.offerOff), c.preview)
            << '"' << c.choice << "\" off offered " << c.offerOff;
}

TEST(SheetTextsTest, DelaysAndVolumesInWholeUnits)
{
    EXPECT_EQ(delayMillisecondsText(12.5), "13ms");
    EXPECT_EQ(delayMillisecondsText(12.4), "12ms");
    EXPECT_EQ(delayMillisecondsText(0), "0ms");
    EXPECT_EQ(volumePercentText(0.5), "50%");
    EXPECT_EQ(volumePercentText(0.996), "100%");
    EXPECT_EQ(volumePercentText(0), "0%");
}

} // namespace
} // namespace korvo::ui::logic
