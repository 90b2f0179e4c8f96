#pragma once
// An input factory that lists what a test puts in and opens every candidate as a fake input,
// except the ones it refuses. UI thread.

#include "inputs/input_factory.h"
#include "mixer/fake_input.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvo::test {

class ListedSources final : public InputFactory {
public:
    std::vector<SourceCandidate> sources;
    std::vector<std::string> refused; // candidate ids create() fails for
    std::vector<std::string> created; // ids asked for, in order
    std::vector<std::filesystem::path> mediaFiles; // the files openMediaFile opens, as fake clips
    std::vector<std::string> opened;  // "media <file name>" or "still <file name>", in order
    int refreshes = 0;
    std::vector<int> colorCards; // colours asked for, in order
    bool colorCardsFail = false;

    void startDiscovery() override {}
    void refresh() override { ++refreshes; }
    std::vector<SourceCandidate> listSources() override { return sources; }
    std::shared_ptr<Input> create(const SourceCandidate& candidate) override
    {
        created.push_back(candidate.id);
        if (std::find(refused.begin(), refused.end(), candidate.id) != refused.end())
            return nullptr;
        return std::make_shared<FakeInput>(candidate.label, candidate.kind, Sound::none, false);
    }
    std::shared_ptr<Input> ndiInput(const std::string&) override { return nullptr; }
    std::shared_ptr<Input> omtInput(const std::string&) override { return nullptr; }
    std::vector<std::shared_ptr<Input>> captureInputs(const std::vector<SavedCaptureDevice>& saved) override
    {
        return std::vector<std::shared_ptr<Input>>(saved.size());
    }
    std::shared_ptr<Input> audioInput(const std::string&, const std::string&) override { return nullptr; }
    // Files open as fake inputs named by their file name, except names in refused; with mediaFiles
    // set, only those open, as fake clips.
    std::shared_ptr<Input> openMediaFile(const std::filesystem::path& path) override
    {
        if (!mediaFiles.empty()) {
            if (std::find(mediaFiles.begin(), mediaFiles.end(), path) == mediaFiles.end())
                return nullptr;
            return makeFakeClip(path.stem().string());
        }
        return openFile("media", path, InputKind::mediaFile);
    }
    std::shared_ptr<Input> openStillImage(const std::filesystem::path& path) override
    {
        return openFile("still", path, InputKind::stillImage);
    }
    std::shared_ptr<Input> stillFromInput(Input&, const std::string&) override { return nullptr; }
    std::shared_ptr<Input> createColorCard(int rgb, const std::string& name) override
    {
        colorCards.push_back(rgb);
        if (colorCardsFail)
            return nullptr;
        return std::make_shared<FakeInput>(name, InputKind::stillImage, Sound::none, false);
    }
    bool saveStillImage(Input&, const std::filesystem::path&) override { return false; }
    std::shared_ptr<Input> missingSource(SourceDescriptor) override { return nullptr; }

private:
    std::shared_ptr<Input> openFile(const char* how, const std::filesystem::path& path, InputKind kind)
    {
        const std::string name = path.filename().string();
        opened.push_back(std::string(how) + " " + name);
        if (std::find(refused.begin(), refused.end(), name) != refused.end())
            return nullptr;
        return std::make_shared<FakeInput>(name, kind, Sound::none, kind == InputKind::mediaFile);
    }
};

} // namespace korvo::test
