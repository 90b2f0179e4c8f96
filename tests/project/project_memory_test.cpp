// What reading a hostile show file costs in memory: this program counts every byte it allocates
// through operator new (the JSON tree and the document allocate nothing else), so the peak a read
// reaches is measured exactly, not sampled.

#include "project/project_reader.h"
#include "project/show_json_parser.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

void* allocate(size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    const size_t live = liveBytes += malloc_usable_size(block);
    size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void release(void* block) noexcept
{
    if (!block)
        return;
    liveBytes -= malloc_usable_size(block);
    std::free(block);
}

} // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }

namespace korvo {
namespace {

struct EmptyRecordsCase {
    const char* name;
    std::string head;    // the text before the records
    std::string tail;    // after them
    std::string warning; // the one warning the dropped records leave
};

// Eight megabytes of empty records in each list the loader reads records from: since no record of
// them is kept, the read's peak stays below twice the text's size, what the JSON library's lexer
// may hold of a run of text without a string or number.
TEST(ReaderMemory, EmptyRecordsCostNothingWhileTheyAreRead)
{
    const EmptyRecordsCase cases[] = {
        {"inputs", R"({"version":1,"inputs":[)", "]}", "skipped {} inputs[] without a kind"},
        {"scenes", R"({"version":1,"inputs":[],"scenes":[)", "]}", "skipped {} empty scenes[]"},
        {"tracks", R"({"version":1,"inputs":[],"musicPlaylist":{"mode":"playlist","tracks":[)", "]}}",
         "skipped {} empty musicPlaylist.tracks[]"},
    };
    constexpr size_t records = 8'000'000 / 3;
    for (const EmptyRecordsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.head;
        text.reserve(c.head.size() + 3 * records + c.tail.size());
        for (size_t i = 0; i < records; ++i)
            text += i == 0 ? "{}" : ",{}";
        text += c.tail;

        peakBytes = liveBytes.load();
        const size_t before = liveBytes;
        const ProjectReadResult result = readProjectDocument(text);
        const size_t peak = peakBytes - before;
        ASSERT_TRUE(result.document);
        EXPECT_LT(peak, 2 * text.size()) << "bytes allocated at the peak of the read";
        std::string warning = c.warning;
        warning.replace(warning.find("{}"), 2, std::to_string(records));
        EXPECT_EQ(std::count(result.warnings.begin(), result.warnings.end(), warning), 1);
    }
}

// Values that are kept count against a limit: past it the file is refused, not held.
TEST(ReaderMemory, AFileOfMoreValuesThanAnyShowHoldsIsRefused)
{
    const auto mutedKeys = [](size_t count) {
        std::string text = R"({"version":1,"inputs":[],"mutedKeys":[)";
        for (size_t i = 0; i < count; ++i)
            text += i == 0 ? "1" : ",1";
        return text + "]}";
    };
    // The root's three members count too.
    EXPECT_TRUE(readProjectDocument(mutedKeys(project::maxJsonValues - 3)).document);
    EXPECT_FALSE(readProjectDocument(mutedKeys(project::maxJsonValues - 2)).document);
}

} // namespace
} // namespace korvo
