#pragma once
// The seed corpus of the show-file fuzzer doubles as the folder of byte-exact goldens.

#include "core/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace korvo::test {

inline std::filesystem::path projectCorpusDir()
{
    return KORVO_PROJECT_CORPUS;
}

// The file's bytes; an empty text and a test failure when it cannot be read.
inline std::string corpusFile(const std::string& name)
{
    const auto text = readFileText(projectCorpusDir() / name);
    if (!text)
        ADD_FAILURE() << "cannot read corpus file " << name;
    return text.value_or("");
}

} // namespace korvo::test
