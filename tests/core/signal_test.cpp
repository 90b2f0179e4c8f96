#include "core/signal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

TEST(Signal, IdsCountFromOneAndListenersRunInSubscriptionOrder)
{
    Signal<int> signal;
    std::vector<std::string> calls;
    EXPECT_EQ(signal.subscribe([&](int v) { calls.push_back("a" + std::to_string(v)); }), 1u);
    EXPECT_EQ(signal.subscribe([&](int v) { calls.push_back("b" + std::to_string(v)); }), 2u);
    EXPECT_EQ(signal.subscribe([&](int v) { calls.push_back("c" + std::to_string(v)); }), 3u);
    signal.emit(7);
    EXPECT_EQ(calls, (std::vector<std::string>{"a7", "b7", "c7"}));
}

TEST(Signal, ListenerRemovedDuringEmissionIsSkippedThenGone)
{
    Signal<> signal;
    std::vector<int> calls;
    uint64_t third = 0;
    signal.subscribe([&] {
        calls.push_back(1);
        signal.unsubscribe(third);
    });
    signal.subscribe([&] { calls.push_back(2); });
    third = signal.subscribe([&] { calls.push_back(3); });
    signal.emit();
    signal.emit();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
}

TEST(Signal, ListenerAddedDuringEmissionRunsFromTheNextOne)
{
    Signal<> signal;
    std::vector<int> calls;
    uint64_t added = 0;
    signal.subscribe([&] { calls.push_back(1); });
    signal.subscribe([&] {
        calls.push_back(2);
        if (added == 0)
            added = signal.subscribe([&] { calls.push_back(4); });
    });
    signal.subscribe([&] { calls.push_back(3); });
    signal.emit();
    EXPECT_EQ(added, 4u);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    calls.clear();
    signal.emit();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Signal, UnknownOrRepeatedUnsubscribeChangesNothing)
{
    Signal<> signal;
    int calls = 0;
    const uint64_t id = signal.subscribe([&] { ++calls; });
    signal.unsubscribe(0);
    signal.unsubscribe(99);
    signal.emit();
    signal.unsubscribe(id);
    signal.unsubscribe(id);
    signal.emit();
    EXPECT_EQ(calls, 1);
    // Ids are never reused after a removal.
    EXPECT_EQ(signal.subscribe([] {}), 2u);
}

TEST(Signal, NestedEmissionFinishesBeforeTheOuterOneGoesOn)
{
    Signal<int> signal;
    std::vector<std::string> calls;
    signal.subscribe([&](int depth) {
        calls.push_back("first" + std::to_string(depth));
        if (depth == 0)
            signal.emit(1);
    });
    signal.subscribe([&](int depth) { calls.push_back("second" + std::to_string(depth)); });
    signal.emit(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first0", "first1", "second1", "second0"}));
}

TEST(Signal, EachListenerGetsItsOwnCopyOfText)
{
    Signal<std::string> signal;
    std::string second;
    signal.subscribe([](std::string key) { key += "-changed"; });
    signal.subscribe([&](std::string key) { second = key; });
    signal.emit("korvo.audio.cueVolume");
    EXPECT_EQ(second, "korvo.audio.cueVolume");
    Signal<> empty;
    empty.emit();
}

} // namespace
} // namespace korvo
