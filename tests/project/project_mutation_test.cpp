// The fuzzer's property on a fixed set of mutations of its seed corpus, so that builds without
// clang check it too and a fault found once stays found.
#include "project/project_document.h"
#include "project/project_reader.h"

#include "corpus_file.h"
#include "project_property.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace korvo {
namespace {
using project::Json;

std::vector<std::string> loadCorpus()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(test::projectCorpusDir()))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end()); // the same order, so the same mutations, on every machine
    std::vector<std::string> corpus;
    for (const auto& file : files)
        corpus.push_back(test::corpusFile(file.filename().string()));
    return corpus;
}

class Mutator {
public:
    explicit Mutator(const std::vector<std::string>& corpus)
        : corpus_(corpus)
    {
    }

    std::string next()
    {
        const std::string& seed = pick(corpus_);
        if (chance(2)) {
            const Json parsed = Json::parse(seed, nullptr, false);
            if (!parsed.is_discarded())
                return mutateValue(parsed);
        }
        return mutateBytes(seed);
    }

private:
    size_t below(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }
    bool chance(size_t oneIn) { return below(oneIn) == 0; }
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

    // Byte edits: most break the syntax, some keep it and shift a value's kind or a key's name.
    std::string mutateBytes(std::string text)
    {
        static const std::vector<std::string> tokens = {
            "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "0", "-0.0", "1e300", "-1e300", "2.5",
            "18446744073709551616", "-9223372036854775809", "\"midiX\"", "\"windows\"", "\"timer\"", "{}", "[]",
            "\\u0000", "\\\"", "\\/", "\\ud83c\\udfa5", "\xEF\xBB\xBF", "\xFF", "\xC3\xA9", "\"version\":1,"};
        const size_t edits = 1 + below(4);
        for (size_t i = 0; i < edits; ++i) {
            const size_t at = text.empty() ? 0 : below(text.size() + 1);
            switch (below(5)) {
            case 0:
                if (at < text.size())
                    text[at] = static_cast<char>(below(256));
                break;
            case 1:
                text.erase(at, 1 + below(8));
                break;
            case 2:
                text.insert(at, pick(tokens));
                break;
            case 3:
                if (!text.empty()) {
                    const size_t from = below(text.size());
                    text.insert(at, text.substr(from, 1 + below(32)));
                }
                break;
            default: {
                const std::string& other = pick(corpus_);
                text = text.substr(0, at) + other.substr(other.empty() ? 0 : below(other.size()));
            }
            }
        }
        return text;
    }

    Json interestingValue()
    {
        static const std::vector<Json> values = {
            nullptr, true, false, 0, -1, 2.5, -0.0, 1e300, -1e300, std::numeric_limits<uint64_t>::max(),
            std::numeric_limits<int64_t>::min(), "", "A", "C:\\Media/clip.mov", "\x01\x1F", Json::array(),
            Json::object(), Json::parse(R"([null,"A",1])"), Json::parse(R"({"key":"A","kind":"ndi"})"),
            Json::parse(R"({"isEnabled":true,"tolerance":"x"})"), Json::parse(nestedValue(120))};
        return pick(values);
    }

    static std::string nestedValue(size_t depth)
    {
        return std::string(depth, '[') + std::string(depth, ']');
    }

    std::string memberName()
    {
        static const std::vector<std::string> names = [] {
            std::vector<std::string> all(project::knownProjectKeys.begin(), project::knownProjectKeys.end());
            for (const char* nested : {"key", "kind", "name", "markIn", "isEnabled", "keying", "tolerance", "timer",
                                       "presetMinutes", "selectedPresetIndex", "tileCount", "tileInputKeys",
                                       "showBorder", "tracks", "mode", "inputCrops", "multiviewerConfigs",
                                       "midiInputBindings", "midiActionBindings", "midiZ", "later", "1"})
                all.emplace_back(nested);
            return all;
        }();
        return pick(names);
    }

    // Value edits keep the syntax, so every one reaches the lenient part of the reader.
    std::string mutateValue(Json root)
    {
        const size_t edits = 1 + below(3);
        for (size_t i = 0; i < edits; ++i) {
            Json* node = &root;
            while (!node->empty() && (node->is_object() || node->is_array()) && !chance(3)) {
                auto child = node->begin();
                std::advance(child, static_cast<std::ptrdiff_t>(below(node->size())));
                node = &*child;
            }
            switch (below(3)) {
            case 0:
                *node = interestingValue();
                break;
            case 1:
                if (node->is_object())
                    (*node)[memberName()] = interestingValue();
                else if (node->is_array())
                    node->push_back(interestingValue());
                break;
            default:
                if ((node->is_object() || node->is_array()) && !node->empty()) {
                    auto child = node->begin();
                    std::advance(child, static_cast<std::ptrdiff_t>(below(node->size())));
                    node->erase(child);
                }
            }
        }
        return root.dump(chance(2) ? 2 : -1);
    }

    const std::vector<std::string>& corpus_;
    std::mt19937_64 random_{0x4B6F72766F}; // fixed: the same 20,000 texts in every run
};

TEST(ProjectMutations, TwentyThousandMutationsKeepTheRoundTripProperty)
{
    const std::vector<std::string> corpus = loadCorpus();
    ASSERT_GE(corpus.size(), 10u);
    Mutator mutator(corpus);
    size_t projects = 0;
    for (int i = 0; i < 20'000; ++i) {
        const std::string text = mutator.next();
        if (const auto fault = test::projectRoundTripFault(text)) {
            FAIL() << "mutation " << i << " breaks the property: " << *fault << "\ninput:\n" << text;
        }
        projects += readProjectDocument(text).document ? 1 : 0;
    }
    // Most edits that keep the syntax keep a marker key, so the lenient reading is well exercised.
    EXPECT_GT(projects, 5'000u);
}

} // namespace
} // namespace korvo
