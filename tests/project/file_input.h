#pragma once
// An input that stands for a file and nothing more: no picture, no sound, no transport. Saving
// copies its file as it would a real clip's, without opening a decoder. UI thread.

#include "inputs/input.h"

#include <filesystem>
#include <string>

namespace korvo::test {

class FileInput final : public Input {
public:
    FileInput(InputKind kind, const std::filesystem::path& path)
        : Input(path.stem().string())
        , kind_(kind)
        , path_(path.string())
    {
    }

    InputKind kind() const override { return kind_; }
    SourceDescriptor descriptor() const override
    {
        SourceDescriptor descriptor;
        descriptor.kind = kind_;
        descriptor.name = name;
        descriptor.mediaAbsolutePath = path_;
        return descriptor;
    }

private:
    InputKind kind_;
    std::string path_;
};

} // namespace korvo::test
