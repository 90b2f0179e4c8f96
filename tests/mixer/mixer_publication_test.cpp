#include "mixer_fixture.h"

#include "core/preferences.h"
#include "mixer/snapshot_views.h"
#include "support/poll_until.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvo {
namespace {

using test::MixerTest;

constexpr unsigned kRemovalBits = MixerChange::Inputs | MixerChange::Dsk | MixerChange::Outputs |
                                  MixerChange::Scenes | MixerChange::InputSettings;

TEST_F(MixerTest, AFreshMixerHasPublishedItsDefaults)
{
    const auto s = mixer.snapshot();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->version, 1u);
    EXPECT_EQ(mixer.state().version, 1u);
    EXPECT_EQ(s->defaultFadeDuration, 2.0);
    EXPECT_EQ(s->cutAudioFade, 0.3);
    EXPECT_EQ(s->frameRate, FrameRate::p25);
    EXPECT_EQ(s->canvasMode, CanvasMode::hd);
    EXPECT_EQ(s->dual4KOutputResolution, Dual4KOutputResolution::standard4K);
    EXPECT_EQ(s->thumbnailScale, 1.0);
    EXPECT_FALSE(s->ndiUseHX);
    EXPECT_TRUE(s->inputs.empty());
    EXPECT_TRUE(s->auxInputs.empty());
    EXPECT_FALSE(s->preview || s->program);
    EXPECT_FALSE(fadeActive(*s) || tBarActive(*s) || pipTransitionActive(*s));
    const PipSlots defaults = defaultPictureInPictures();
    for (size_t i = 0; i < defaults.size(); ++i) {
        EXPECT_EQ(s->pictureInPictures[i].centerX, defaults[i].centerX);
        EXPECT_EQ(s->pictureInPictures[i].centerY, defaults[i].centerY);
        EXPECT_FALSE(s->pictureInPictures[i].isEnabled);
    }
    EXPECT_TRUE(masks.empty());
}

TEST(MixerConstruction, TheNdiCodecComesFromThePreferences)
{
    Preferences preferences{std::filesystem::path()};
    EXPECT_FALSE(MixerState(&preferences).snapshot()->ndiUseHX);
    preferences.set("com.talvern.korvo.ndiUseHX", true);
    EXPECT_TRUE(MixerState(&preferences).snapshot()->ndiUseHX);
    preferences.set("com.talvern.korvo.ndiUseHX", "yes"); // not a boolean: the default
    EXPECT_FALSE(MixerState(&preferences).snapshot()->ndiUseHX);
}

TEST_F(MixerTest, ABatchPublishesOnceWithEveryBitItGathered)
{
    auto a = test::makeCamera("A");
    auto b = test::makeCamera("B");
    addTiles(a);
    const auto before = mixer.snapshot();
    {
        MixerState::BatchScope batch(&mixer);
        mixer.addInput(b);
        mixer.removeInput(a->id);
        EXPECT_EQ(mixer.snapshot(), before);
        EXPECT_TRUE(masks.empty());
    }
    EXPECT_EQ(masks, std::vector<unsigned>{kRemovalBits});
    EXPECT_EQ(version(), before->version + 1);
    ASSERT_EQ(mixer.snapshot()->inputs.size(), 1u);
    EXPECT_EQ(mixer.snapshot()->inputs[0].id, b->id);
}

TEST_F(MixerTest, ABatchWithoutChangePublishesNothing)
{
    auto a = test::makeCamera("A");
    addTiles(a);
    const auto before = mixer.snapshot();
    {
        MixerState::BatchScope batch(&mixer);
        mixer.removeInput(Uuid::generate());
        mixer.moveInput(0, 0);
        mixer.setExtraAudioChannels({});
        mixer.addInput(a);
        mixer.addInput(nullptr);
    }
    EXPECT_TRUE(masks.empty());
    EXPECT_EQ(mixer.snapshot(), before);
    EXPECT_EQ(mixer.state().version, before->version);
}

TEST_F(MixerTest, NestedBatchesPublishAtTheOutermostEnd)
{
    const uint64_t start = version();
    mixer.beginBatch();
    {
        MixerState::BatchScope inner(&mixer);
        mixer.addInput(test::makeCamera("A"));
    }
    mixer.setExtraAudioChannels({Uuid::generate()});
    EXPECT_EQ(version(), start);
    EXPECT_TRUE(masks.empty());
    mixer.endBatch();
    EXPECT_EQ(version(), start + 1);
    EXPECT_EQ(masks, std::vector<unsigned>{MixerChange::Inputs});
}

TEST_F(MixerTest, AListenerThatChangesTheMixerGetsItsOwnPublicationFirst)
{
    auto a = test::makeCamera("A");
    std::vector<std::pair<std::string, unsigned>> calls;
    bool removed = false;
    mixer.changed.subscribe([&](unsigned mask) {
        calls.emplace_back("first", mask);
        if (!std::exchange(removed, true))
            mixer.removeInput(a->id);
    });
    uint64_t versionSeenLast = 0;
    mixer.changed.subscribe([&](unsigned mask) {
        calls.emplace_back("second", mask);
        versionSeenLast = version();
    });
    const uint64_t start = version();
    mixer.addInput(a);

    const std::vector<std::pair<std::string, unsigned>> expected = {
        {"first", MixerChange::Inputs}, {"first", kRemovalBits}, {"second", kRemovalBits}, {"second", MixerChange::Inputs}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(versionSeenLast, start + 2);
    EXPECT_TRUE(mixer.snapshot()->inputs.empty());
}

TEST_F(MixerTest, PublishedSnapshotsNeverChangeAndKeepTheirInputsAlive)
{
    auto a = test::makeCamera("A");
    addTiles(a);
    const auto held = mixer.snapshot();
    const std::weak_ptr<Input> watch = a;
    mixer.removeInput(a->id);
    a.reset();

    ASSERT_EQ(held->inputs.size(), 1u);
    EXPECT_FALSE(watch.expired()); // the held snapshot names it
    EXPECT_TRUE(mixer.snapshot()->inputs.empty());
    EXPECT_EQ(mixer.snapshot()->version, held->version + 1);
    EXPECT_NE(mixer.snapshot(), held);
    EXPECT_TRUE(mixer.state().inputs.empty());
}

TEST(MixerDeferredCalls, RunWhileTheMixerLivesAndNeverAfter)
{
    UiThread::shutdown();
    UiThread::attach();
    int calls = 0;
    {
        MixerState mixer(nullptr);
        MixerStateTestPeer peer(mixer);
        peer.after(0, [&] { ++calls; });
        UiThread::runPending();
        EXPECT_EQ(calls, 1);
        peer.after(0, [&] { ++calls; });
    }
    UiThread::runPending();
    EXPECT_EQ(calls, 1);
    UiThread::shutdown();
}

// The UI thread publishes batches in which the inputs and the extra audio channels always change
// together, while reader threads load snapshots: no reader may see the two out of step, a torn
// pointer or a version going backwards.
TEST_F(MixerTest, ReaderThreadsSeeWholeSnapshotsWhileTheUiThreadPublishes)
{
    constexpr int kReaders = 3;
    constexpr int kBatches = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::array<std::atomic<uint64_t>, kReaders> seen{};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (!done.load(std::memory_order_relaxed)) {
                const auto s = mixer.snapshot();
                if (s->version < seen[r].load())
                    ++backwards;
                if (s->inputs.size() != s->extraAudioChannels.size()) {
                    ++torn;
                } else {
                    for (size_t i = 0; i < s->inputs.size(); ++i) {
                        if (!s->inputs[i].input || s->inputs[i].input->id != s->extraAudioChannels[i])
                            ++torn;
                    }
                }
                seen[r] = s->version;
            }
        });
    }

    std::vector<std::shared_ptr<test::FakeInput>> live;
    for (int batch = 0; batch < kBatches; ++batch) {
        MixerState::BatchScope scope(&mixer);
        if (live.empty() || (live.size() < 8 && batch % 3 != 2)) {
            live.push_back(test::makeSilentStill("Still " + std::to_string(batch)));
            mixer.addInput(live.back());
        } else {
            mixer.removeInput(live.front()->id);
            live.erase(live.begin());
        }
        std::vector<Uuid> ids;
        for (const auto& input : live)
            ids.push_back(input->id);
        mixer.setExtraAudioChannels(std::move(ids));
    }
    const uint64_t last = version();
    const bool allSawTheLast = test::pollUntil([&] {
        for (const auto& v : seen) {
            if (v.load() != last)
                return false;
        }
        return true;
    });
    done = true;
    for (auto& reader : readers)
        reader.join();

    EXPECT_TRUE(allSawTheLast);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(last, 1u + kBatches);
    EXPECT_EQ(masks.size(), static_cast<size_t>(kBatches));
}

} // namespace
} // namespace korvo
