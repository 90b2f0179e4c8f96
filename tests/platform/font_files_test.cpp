// The font lookup: which installed file answers a family, weight and slant, and that answers
// stay the same whichever thread asks and however often.

#include "platform/font_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace korvo {
namespace {

TEST(FontFiles, ChoicesFindTheirFaces)
{
    struct Case {
        FontChoice choice;
        bool found;
        const char* family;   // expected first family name, when found
        const char* fileHint; // a part of the file name, when found
    };
    const Case cases[] = {
        {{"Noto Sans", 400, true, false}, true, "Noto Sans", "NotoSans-Regular"},
        {{"Noto Sans", 700, true, false}, true, "Noto Sans", "NotoSans-Bold"},
        {{"Noto Sans", 400, true, true}, true, "Noto Sans", "NotoSans-Italic"},
        {{"DejaVu Sans Mono", 700, true, false}, true, "DejaVu Sans Mono", "DejaVuSansMono-Bold"},
        // fontconfig's nearest font stands in for a family that is not installed...
        {{"No Such Family", 400, false, false}, true, nullptr, nullptr},
        // ...unless only that family will do.
        {{"No Such Family", 400, true, false}, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.family + " " + std::to_string(c.choice.weight) + (c.choice.italic ? " italic" : ""));
        const std::optional<FontFile> file = findFontFile(c.choice);
        ASSERT_EQ(file.has_value(), c.found);
        if (!file)
            continue;
        EXPECT_FALSE(file->path.empty());
        if (c.family) {
            EXPECT_EQ(file->family, c.family);
        }
        if (c.fileHint) {
            EXPECT_NE(file->path.find(c.fileHint), std::string::npos) << file->path;
        }
    }
}

TEST(FontFiles, ThreadsAskingAtOnceGetOneAnswer)
{
    const FontChoice choice{"Noto Sans", 600, true, false};
    const std::optional<FontFile> expected = findFontFile(choice);
    ASSERT_TRUE(expected);
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                const FontChoice other{round % 2 ? "DejaVu Sans Mono" : "Noto Sans", 100 * (1 + round % 9), false};
                findFontFile(other);
            }
            if (const std::optional<FontFile> file = findFontFile(choice))
                seen[i] = file->path;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](const std::string& path) { return path == expected->path; }));
}

} // namespace
} // namespace korvo
