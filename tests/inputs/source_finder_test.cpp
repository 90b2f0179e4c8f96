#include "core/ui_thread.h"
#include "inputs/io/ndi_finder.h"
#include "inputs/io/omt_finder.h"
#include "inputs/io/source_finder.h"
#include "inputs/ndi/ndi_runtime.h"
#include "inputs/omt/omt_runtime.h"
#include "network_sources.h"
#include "support/poll_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

namespace korvo::test {
namespace {

using Names = std::vector<std::string>;

struct MergeCase {
    std::string name;
    Names current;
    Names fresh;
    Names merged;
};

void PrintTo(const MergeCase& c, std::ostream* out)
{
    *out << c.name;
}

class SourceListMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(SourceListMerge, KeepsKnownNamesInTheirOrderAndAppendsNewOnes)
{
    EXPECT_EQ(io::mergeSourceList(GetParam().current, GetParam().fresh), GetParam().merged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceListMerge,
    testing::Values(MergeCase{"first_poll_takes_the_runtimes_order", {}, {"B", "A"}, {"B", "A"}},
                    MergeCase{"another_order_changes_nothing", {"A", "B", "C"}, {"C", "A", "B"}, {"A", "B", "C"}},
                    MergeCase{"a_new_name_goes_last_even_when_it_sorts_first", {"B", "C"}, {"A", "B", "C"}, {"B", "C", "A"}},
                    MergeCase{"a_vanished_name_leaves_the_rest_in_order", {"A", "B", "C"}, {"C", "A"}, {"A", "C"}},
                    MergeCase{"a_name_reported_twice_enters_once", {"A"}, {"B", "A", "B"}, {"A", "B"}},
                    MergeCase{"letter_case_makes_another_name", {"PC (cam)"}, {"PC (Cam)"}, {"PC (Cam)"}},
                    MergeCase{"an_empty_poll_empties_the_list", {"A", "B"}, {}, {}}),
    [](const auto& testCase) { return testCase.param.name; });

// A finder whose polls report what the test scripts, one list per poll; a poll without a new
// script reports the last list again. It waits intervalMs between polls (0: none).
class ScriptedFinder final : public io::SourceFinder {
public:
    explicit ScriptedFinder(int intervalMs = 0)
        : intervalMs_(intervalMs)
    {
    }
    ~ScriptedFinder() override { stop(); }

    void script(Names names)
    {
        {
            std::lock_guard guard(lock_);
            scripts_.push_back(std::move(names));
        }
        scripted_.notify_all();
    }
    int consumed() const
    {
        std::lock_guard guard(lock_);
        return consumed_;
    }
    int polls() const
    {
        std::lock_guard guard(lock_);
        return polls_;
    }

protected:
    bool open() override { return true; }
    void poll(Names& out, int timeoutMs) override
    {
        std::unique_lock guard(lock_);
        ++polls_;
        scripted_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !scripts_.empty(); });
        if (!scripts_.empty()) {
            last_ = scripts_.front();
            scripts_.pop_front();
            ++consumed_;
        }
        out = last_;
    }
    void close() override {}
    std::string threadName() const override { return "Test finder"; }
    const char* logTag() const override { return "test"; }
    int rescanIntervalMs() const override { return intervalMs_; }

private:
    mutable std::mutex lock_;
    std::condition_variable scripted_;
    std::deque<Names> scripts_;
    Names last_;
    int consumed_ = 0;
    int polls_ = 0;
    int intervalMs_ = 0;
};

class SourceFinders : public NetworkSourceTest {};

TEST_F(SourceFinders, NotifyTheUiThreadOncePerChangeOfTheMergedList)
{
    struct Step {
        Names fresh;
        bool changes;
    };
    const std::vector<Step> steps = {
        {{"A", "B"}, true},    {{"B", "A"}, false}, {{"C", "A", "B"}, true},
        {{"C", "B"}, true},    {{"C", "C", "B"}, false}, {{"D", "C", "B"}, true},
    };
    ScriptedFinder finder;
    std::vector<Names> seen;
    std::vector<std::thread::id> threads;
    finder.onChanged = [&] {
        seen.push_back(finder.sources());
        threads.push_back(std::this_thread::get_id());
    };
    finder.start();

    size_t changes = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        finder.script(steps[i].fresh);
        ASSERT_TRUE(pumpUntil([&] { return finder.consumed() == static_cast<int>(i + 1); }));
        if (steps[i].changes) {
            ASSERT_TRUE(pumpUntil([&] { return seen.size() == changes + 1; })) << "step " << i;
            ++changes;
        }
    }

    // A notification for a step that changed nothing would have run before the next change's.
    const std::vector<Names> expected = {{"A", "B"}, {"A", "B", "C"}, {"B", "C"}, {"B", "C", "D"}};
    EXPECT_EQ(seen, expected);
    for (const auto& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_TRUE(finder.contains("D"));
    EXPECT_FALSE(finder.contains("d"));

    // A stopped finder keeps its last list.
    finder.stop();
    EXPECT_EQ(finder.sources(), (Names{"B", "C", "D"}));
}

// Between polls a finder waits its interval (here longer than the test's patience) unless asked to
// rescan.
TEST_F(SourceFinders, ARescanEndsTheWaitBetweenPolls)
{
    ScriptedFinder finder(600'000);
    finder.script({"A"});
    finder.start();
    ASSERT_TRUE(pumpUntil([&] { return finder.consumed() == 1 && finder.contains("A"); }));
    EXPECT_EQ(finder.polls(), 1);
    finder.script({"A", "B"});
    finder.rescanNow();
    EXPECT_TRUE(pumpUntil([&] { return finder.consumed() == 2 && finder.contains("B"); }));
    EXPECT_EQ(finder.polls(), 2);
}

TEST_F(SourceFinders, GoneBeforeItsQueuedNotificationRunsIsNeverCalled)
{
    int calls = 0;
    {
        ScriptedFinder finder;
        finder.onChanged = [&] { ++calls; };
        finder.start();
        finder.script({"A"});
        // The poll after the change starts only once the notification has been posted.
        ASSERT_TRUE(pollUntil([&] { return finder.consumed() == 1 && finder.polls() >= 2; }));
    }
    UiThread::runPending();
    EXPECT_EQ(calls, 0);
}

TEST_F(SourceFinders, NdiFinderListsTheSourcesOfTheRuntimeAndItsOwnSenders)
{
    const StandinControl& ndi = ndiStandin();
    io::NdiFinder finder;
    int changes = 0;
    finder.onChanged = [&] { ++changes; };
    setSources(ndi, {"B-PC (Cam 2)", "A-PC (Cam 1)"});
    finder.start();
    ASSERT_TRUE(pumpUntil([&] { return changes == 1; }));
    EXPECT_EQ(finder.sources(), (Names{"B-PC (Cam 2)", "A-PC (Cam 1)"}));

    setSources(ndi, {"C-PC (Cam 3)", "A-PC (Cam 1)", "B-PC (Cam 2)"});
    ASSERT_TRUE(pumpUntil([&] { return changes == 2; }));
    EXPECT_EQ(finder.sources(), (Names{"B-PC (Cam 2)", "A-PC (Cam 1)", "C-PC (Cam 3)"}));

    // What a sender made through the same runtime publishes is found like any source.
    const NDIlib_v6* api = NdiRuntime::api();
    ndi::SendCreate settings;
    settings.name = "Korvo Output 1";
    ndi::SendInstance sender = api->send_create(&settings);
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return finder.contains("STANDIN (Korvo Output 1)"); }));
    api->send_destroy(sender);
    ASSERT_TRUE(pumpUntil([&] { return !finder.contains("STANDIN (Korvo Output 1)"); }));
    EXPECT_EQ(finder.sources(), (Names{"B-PC (Cam 2)", "A-PC (Cam 1)", "C-PC (Cam 3)"}));
}

TEST_F(SourceFinders, OmtFinderPollsAtOnceWhenAskedToRescan)
{
    const StandinControl& omt = omtStandin();
    io::OmtFinder finder;
    int changes = 0;
    finder.onChanged = [&] { ++changes; };
    setSources(omt, {"omt://studio:6400"});
    finder.start();
    // The finder has just polled: it waits a second before its next poll.
    ASSERT_TRUE(pumpUntil([&] { return changes == 1; }));

    // Its wait between polls is the finders' own, which a rescan ends (shown above with a wait
    // longer than the test's patience).
    setSources(omt, {"omt://studio:6400", "omt://stage:6401"});
    finder.rescanNow();
    ASSERT_TRUE(pumpUntil([&] { return changes == 2; }));
    EXPECT_EQ(finder.sources(), (Names{"omt://studio:6400", "omt://stage:6401"}));

    void* sender = OmtRuntime::api()->omt_send_create("Korvo Output 2", omt::kSendQuality);
    ASSERT_NE(sender, nullptr);
    finder.rescanNow();
    ASSERT_TRUE(pumpUntil([&] { return finder.contains("standin://Korvo Output 2"); }));
    OmtRuntime::api()->omt_send_destroy(sender);
}

} // namespace
} // namespace korvo::test
