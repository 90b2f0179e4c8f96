/*
 * Checks what VideoInputFactory lists, creates, caches and saves, with NDI and OMT sources played
 * by controllable networks and sound devices by a fake provider. The fixture publishes names,
 * starts discovery and pumps until the factory's rows show them, since lookups by name give null
 * before that. Tests then compare pointers to tell cached inputs from new ones, and read pixels or
 * descriptors to see what an input carries. Further tests cover the null results for rows that
 * cannot be opened, the still image paths through disk, and the placeholders for sources that are
 * gone.
 */
#include "core/gpu.h"
#include "inputs/capture/capture_input.h"
#include "inputs/io/image_files.h"
#include "inputs/missing_source_input.h"
#include "inputs/ndi/ndi_input.h"
#include "inputs/omt/omt_input.h"
#include "inputs/still_image_input.h"
#include "inputs/video_input_factory.h"
#include "network_sources.h"
#include "picture_files.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvo::test {
namespace {

SourceDescriptor descriptorOf(InputKind kind, const std::string& name)
{
    SourceDescriptor descriptor;
    descriptor.kind = kind;
    descriptor.name = name;
    return descriptor;
}

// Rows and inputs of the tests' own, for the factory to hand on.
class FakeAudioDevices final : public AudioDeviceInputProvider {
public:
    std::vector<SourceCandidate> listSources() override { return rows; }
    std::shared_ptr<Input> create(const SourceCandidate& candidate) override
    {
        created.push_back(candidate.id);
        // The tests look only at whether the factory hands back an input, so a placeholder that
        // needs no sound hardware is enough.
        return std::make_shared<MissingSourceInput>(descriptorOf(InputKind::audioDevice, "mic"));
    }
    std::shared_ptr<Input> createById(const std::string& endpointId, const std::string&) override
    {
        created.push_back(endpointId);
        return std::make_shared<MissingSourceInput>(descriptorOf(InputKind::audioDevice, "mic"));
    }

    std::vector<SourceCandidate> rows;
    // Ids from both create paths in call order, so one comparison shows which requests reached the
    // provider.
    std::vector<std::string> created;
};

class InputFactoryTest : public NetworkSourceTest {
protected:
    // Both finders list the names once discovery runs.
    void listOnNetwork(const std::vector<std::string>& ndiNames, const std::vector<std::string>& omtAddresses)
    {
        setSources(ndi, ndiNames);
        setSources(omt, omtAddresses);
        factory.startDiscovery();
        // Discovery delivers its lists while the test pumps. The wait is for at least this many
        // rows, not exactly, because capture devices of the machine add rows of their own.
        ASSERT_TRUE(pumpUntil([&] {
            const auto rows = factory.listSources();
            return rows.size() >= ndiNames.size() + omtAddresses.size() + audio.rows.size();
        }));
    }

    const StandinControl& ndi = ndiStandin();
    const StandinControl& omt = omtStandin();
    Gpu gpu; // no context: stills live in memory only
    FakeAudioDevices audio;
    // Declared last because it is built from gpu and the address of audio: members are destroyed
    // in reverse order, so the factory goes before what it points to.
    VideoInputFactory factory{gpu, &audio};
};

TEST_F(InputFactoryTest, ListsNetworkSourcesThenDevicesThenSoundDevices)
{
    // Set before listOnNetwork, whose wait counts these rows too: here 2 NDI + 1 OMT + 1 sound
    // makes 4.
    audio.rows = {{InputKind::audioDevice, "Desk Mic", "mic-1"}};
    listOnNetwork({"STUDIO (Cam 1)", "PLAIN"}, {"omt://studio:6400"});
    std::vector<SourceCandidate> rows = factory.listSources();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0].kind, InputKind::ndi);
    // The label is the part in parentheses while the id keeps the full name; a name without
    // parentheses, like PLAIN below, is its own label.
    EXPECT_EQ(rows[0].label, "Cam 1");
    EXPECT_EQ(rows[0].id, "STUDIO (Cam 1)");
    EXPECT_EQ(rows[1].label, "PLAIN");
    EXPECT_EQ(rows[2].kind, InputKind::omt);
    EXPECT_EQ(rows[2].id, "omt://studio:6400");
    // Capture devices of this machine, if any, stand between the network and the sound devices.
    EXPECT_EQ(rows.back().kind, InputKind::audioDevice);
    EXPECT_EQ(rows.back().label, "Desk Mic");
    EXPECT_EQ(rows.size(), 4u + factory.captureDevices().size());
}

TEST_F(InputFactoryTest, KeepsOneNetworkInputPerListedNameButRowsMakeNewOnes)
{
    EXPECT_EQ(factory.ndiInput("STUDIO (Cam 1)"), nullptr) << "not listed yet";
    listOnNetwork({"STUDIO (Cam 1)"}, {"omt://studio:6400"});

    const auto first = factory.ndiInput("STUDIO (Cam 1)");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(factory.ndiInput("STUDIO (Cam 1)"), first);
    // The lookup is by exact name, so a difference in case alone finds nothing even though the
    // source is listed.
    EXPECT_EQ(factory.ndiInput("studio (cam 1)"), nullptr) << "names match byte for byte";
    const auto omtFirst = factory.omtInput("omt://studio:6400");
    ASSERT_NE(omtFirst, nullptr);
    EXPECT_EQ(factory.omtInput("omt://studio:6400"), omtFirst);

    // A row is asked for by its id, the same full name that ndiInput has already cached an input
    // for, yet create does not return the cached one.
    const SourceCandidate ndiRow{InputKind::ndi, "Cam 1", "STUDIO (Cam 1)"};
    const auto fromRow = factory.create(ndiRow);
    ASSERT_NE(fromRow, nullptr);
    EXPECT_NE(fromRow, first);
    // fromRow is still held here, so a different pointer proves a second object; a released one
    // could have had its address reused.
    EXPECT_NE(factory.create(ndiRow), fromRow);
    EXPECT_EQ(fromRow->kind(), InputKind::ndi);
    const auto omtRow = factory.create({InputKind::omt, "studio", "omt://studio:6400"});
    ASSERT_NE(omtRow, nullptr);
    EXPECT_NE(omtRow, omtFirst);
}

TEST_F(InputFactoryTest, RowsOfKindsWithoutADeviceMakeNothing)
{
    EXPECT_EQ(factory.create({InputKind::mediaFile, "clip", "/tmp/clip.mov"}), nullptr);
    EXPECT_EQ(factory.create({InputKind::missing, "gone", "x"}), nullptr);
    // A capture row gives an input only if its id belongs to a known device, so an id that matches
    // none yields null.
    EXPECT_EQ(factory.create({InputKind::captureDevice, "Cam", "/dev/v4l/by-id/no-such-camera"}), nullptr);

    EXPECT_NE(factory.create({InputKind::audioDevice, "Desk Mic", "mic-1"}), nullptr);
    EXPECT_NE(factory.audioInput("mic-2", "Other"), nullptr);
    // One id came from a row and the other from a direct audioInput call; both reached the
    // provider, once each.
    EXPECT_EQ(audio.created, (std::vector<std::string>{"mic-1", "mic-2"}));

    // The sound provider is optional: without one, both ways of asking for a sound input return
    // null.
    VideoInputFactory withoutSound(gpu, nullptr);
    EXPECT_EQ(withoutSound.create({InputKind::audioDevice, "Desk Mic", "mic-1"}), nullptr);
    EXPECT_EQ(withoutSound.audioInput("mic-1", "Desk Mic"), nullptr);
}

TEST_F(InputFactoryTest, RefreshStartsDiscoveryQuietlyThenAnnouncesEveryRescan)
{
    int announced = 0;
    factory.sourcesChanged.subscribe([&] { ++announced; });
    setSources(ndi, {"STUDIO (Cam 1)"});
    factory.refresh();
    // The source is already published, but the first refresh only starts discovery, and nothing is
    // announced before the test pumps.
    EXPECT_EQ(announced, 0);
    ASSERT_TRUE(pumpUntil([&] { return factory.ndiInput("STUDIO (Cam 1)") != nullptr; }));
    const int afterDiscovery = announced; // the finder's own announcement of its first list
    factory.refresh();
    // Compared as a difference because discovery has added announcements of its own. No pumping
    // happens in between, so the second refresh must announce before it returns.
    EXPECT_EQ(announced, afterDiscovery + 1);
}

TEST_F(InputFactoryTest, StopAllKeepsTheCachedInputsForTheNextStart)
{
    listOnNetwork({"STUDIO (Cam 1)"}, {});
    const auto input = factory.ndiInput("STUDIO (Cam 1)");
    ASSERT_NE(input, nullptr);
    input->start();
    ASSERT_TRUE(pollUntil([&] { return ndi.receivers("STUDIO (Cam 1)") == 1; }));
    factory.stopAll();
    // The receive thread's last hold on its receiver ends it on the UI thread's next turn.
    EXPECT_TRUE(pumpUntil([&] { return ndi.receivers("STUDIO (Cam 1)") == 0; })) << "cached inputs are stopped";
    // The lookup needs a listed name, so discovery has to run again after stopAll before the
    // cached input can be fetched.
    factory.startDiscovery();
    ASSERT_TRUE(pumpUntil([&] { return factory.ndiInput("STUDIO (Cam 1)") != nullptr; }));
    // The test has held input throughout, so an equal pointer means the very same object and not a
    // new one at a reused address.
    EXPECT_EQ(factory.ndiInput("STUDIO (Cam 1)"), input);
}

TEST_F(InputFactoryTest, ColourCardIsAnOpaqueFullHdStillOfThatColour)
{
    const auto card = factory.createColorCard(0xFF0000, "");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->name, "Color Card");
    EXPECT_EQ(card->kind(), InputKind::stillImage);
    const auto picture = static_cast<StillImageInput&>(*card).fullPicture();
    const io::BgraImage& image = *picture;
    EXPECT_EQ(image.width, 1920);
    EXPECT_EQ(image.height, 1080);
    // The colour is given as 0xRRGGBB but pixels are stored blue first: 0xFF0000 becomes blue 0,
    // green 0, red 255, with alpha 255.
    EXPECT_EQ(pixelAt(image, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    // The last pixel of the last row, to show that the fill reaches the far corner.
    EXPECT_EQ(pixelAt(image, 1919, 1079), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(card->descriptor().colorCard, 0xFF0000);
    EXPECT_EQ(factory.createColorCard(0x00FF00, "Green")->name, "Green");

    // The PNG a saved show keeps of it is the full card, every pixel its colour.
    TempDir dir;
    ASSERT_TRUE(factory.saveStillImage(*card, dir / "card.png"));
    io::BgraImage saved;
    ASSERT_TRUE(io::decodeImageFile(dir / "card.png", saved, nullptr));
    EXPECT_EQ(saved.width, 1920);
    EXPECT_EQ(saved.height, 1080);
    std::vector<uint8_t> red;
    for (int i = 0; i < 1920 * 1080; ++i)
        red.insert(red.end(), {0, 0, 255, 255});
    // Comparing whole buffers, 1920 * 1080 * 4 = 8294400 bytes, also requires the decoded rows to
    // be packed without padding.
    EXPECT_EQ(saved.pixels, red);
}

TEST_F(InputFactoryTest, StillsOpenFromFilesUnderTheirStemAndSaveOnlyAsStills)
{
    TempDir dir;
    ASSERT_TRUE(writeSplitGreyPng(dir / "Title Card.v2.png", 64, 32, 32, 0, 255));
    const auto still = factory.openStillImage(dir / "Title Card.v2.png");
    ASSERT_NE(still, nullptr);
    // Only the last extension is dropped, so the earlier dot and "v2" stay in the name.
    EXPECT_EQ(still->name, "Title Card.v2");
    EXPECT_EQ(still->descriptor().mediaAbsolutePath, (dir / "Title Card.v2.png").string());

    EXPECT_TRUE(factory.saveStillImage(*still, dir / "saved.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "saved.png"));

    CaptureDeviceInfo device;
    device.name = "Cam";
    device.symbolicLink = "/dev/v4l/by-id/usb-cam-video-index0";
    CaptureInput camera(device);
    EXPECT_FALSE(factory.saveStillImage(camera, dir / "camera.png"));
    // Besides returning false, the refusal must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "camera.png"));
}

TEST_F(InputFactoryTest, AStillThatCannotBeReadIsLoggedAndGivesNothing)
{
    TempDir dir;
    writeFile(dir / "broken.png", "not a picture");
    // Created before the call so that the message is caught; the check covers the text up to the
    // colon and leaves the reason after it open.
    StderrCapture log;
    EXPECT_EQ(factory.openStillImage(dir / "broken.png"), nullptr);
    EXPECT_EQ(log.count("[still] Can't open " + (dir / "broken.png").string() + ": "), 1) << log.text();
}

TEST_F(InputFactoryTest, StillFromAnInputCopiesItsNewestPicture)
{
    const auto card = factory.createColorCard(0x0000FF, "Blue");
    const auto copy = factory.stillFromInput(*card, "Snapshot");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name, "Snapshot");
    EXPECT_NE(copy, card);
    EXPECT_TRUE(copy->descriptor().unsavedImage);
    // 0x0000FF in blue-first order is 255, 0, 0, 255, so the copy carries the card's picture and
    // not just its size.
    EXPECT_EQ(pixelAt(*static_cast<StillImageInput&>(*copy).fullPicture(), 5, 5), (std::array<int, 4>{255, 0, 0, 255}));

    setSources(ndi, {"STUDIO (Cam 1)"});
    auto camera = startedInput<NdiInput>(ndi, "STUDIO (Cam 1)");
    EXPECT_EQ(factory.stillFromInput(*camera, "Nothing yet"), nullptr) << "no frame has arrived";
    TestPicture picture = makePicture(0x41524742 /* BGRA */, 16, 8, 64, 64);
    ndi.sendVideo("STUDIO (Cam 1)", &picture.video);
    // The frame arrives some time after it is sent, so the grab waits until the input has one;
    // earlier it would give null as above.
    ASSERT_TRUE(pollUntil([&] { return camera->latestFrame() != nullptr; }));
    const auto grabbed = factory.stillFromInput(*camera, "Grab");
    ASSERT_NE(grabbed, nullptr);
    int width = 0;
    int height = 0;
    grabbed->videoSize(width, height);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);

    // A different null case from the camera before its first frame: this input has no video source
    // to take a picture from at all.
    MissingSourceInput placeholder(descriptorOf(InputKind::ndi, "Gone"));
    EXPECT_EQ(factory.stillFromInput(placeholder, "x"), nullptr) << "no video source";
}

TEST_F(InputFactoryTest, PlaceholdersKeepWhatTheShowStoredAndTheFirstKind)
{
    SourceDescriptor stored;
    stored.kind = InputKind::captureDevice;
    stored.name = "Cam 2";
    stored.deviceUniqueID = "/dev/v4l/by-id/usb-cam2-video-index0";
    const auto first = factory.missingSource(stored);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind(), InputKind::missing);
    EXPECT_FALSE(first->isAvailable());
    EXPECT_FALSE(first->hasAudio());
    EXPECT_EQ(first->videoSource(), nullptr);
    EXPECT_EQ(first->mediaTransport(), nullptr);

    // The descriptor passed in now has kind missing itself. Were that copied into originalKind,
    // the fact that this was a capture device would be lost after a second round, so the first
    // kind must survive.
    const auto second = factory.missingSource(first->descriptor());
    const SourceDescriptor kept = second->descriptor();
    EXPECT_EQ(kept.kind, InputKind::missing);
    EXPECT_EQ(kept.originalKind, InputKind::captureDevice);
    EXPECT_EQ(kept.deviceUniqueID, stored.deviceUniqueID);
    // Each placeholder is an input with its own id, even when built from another's descriptor.
    EXPECT_NE(second->id, first->id);

    // Renaming must show in the descriptor without disturbing the stored kind.
    second->setName("Wide shot");
    EXPECT_EQ(second->descriptor().name, "Wide shot");
    EXPECT_EQ(second->descriptor().originalKind, InputKind::captureDevice);
}

} // namespace
} // namespace korvo::test
