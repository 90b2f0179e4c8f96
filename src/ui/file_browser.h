#pragma once
// The window's own file browser, a modal drawn with Dear ImGui where no desktop chooser answers:
// a folder's entries (listed on a worker thread, folders first), the kind's filter or all files,
// a path field that opens a folder or takes a typed file, a name field and the include box when
// saving. A save name not ending in ".json" gets it, and an existing file is replaced only when the
// operator says so. UI thread only; the listing worker hands its result over with UiThread::post.

#include "ui/file_request.h"
#include "ui/replace_question.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::ui {

class FileBrowser {
public:
    FileBrowser() = default;
    ~FileBrowser() = default;
    FileBrowser(const FileBrowser&) = delete;
    FileBrowser& operator=(const FileBrowser&) = delete;

    // Opens in the request's folder (the working folder's when empty); done runs once, on the UI
    // thread, when the operator accepts or cancels.
    void open(FileRequest request, std::function<void(FileAnswer)> done);
    bool isOpen() const { return static_cast<bool>(done_); }
    // Once per frame, inside whatever popup asked for it. Only the operator closes the browser:
    // closed from outside (a modal opened beside it) it opens again. While it shows, `above` is
    // drawn inside it, or inside its replace question, and the answer is true.
    bool draw(const std::function<void()>& above);

    // What the operator does, from the controls or from a test.
    void enter(const std::filesystem::path& folder);
    // Selects the shown entry of that name (adding to the selection when choosing several).
    bool select(const std::string& name, bool add);
    void setName(const std::string& name);
    void setInclude(bool include) { include_ = include; }
    // Opens the selection or saves under the name; an existing file is first asked about.
    void accept();
    void cancel();
    void confirmReplace();

    // What the browser shows.
    const std::filesystem::path& folder() const { return folder_; }
    bool listing() const { return listing_; }
    size_t shownCount() const { return visible_.size(); }
    // An existing file waits for the operator's word on replacing it.
    bool askingReplace() const { return replace_.asking(); }

    struct Entry {
        std::string name;
        bool folder = false;
    };

private:
    void list(std::filesystem::path folder);
    void refilter();
    void acceptTyped();
    void answer(FileAnswer answer);
    void drawList(float height);

    FileRequest request_;
    std::function<void(FileAnswer)> done_;
    std::filesystem::path folder_;
    std::vector<Entry> entries_;
    std::vector<int> visible_; // indices into entries_ that pass the filter
    std::vector<int> selected_;
    bool allFiles_ = false;
    bool listing_ = false;
    std::string listError_;
    unsigned generation_ = 0;
    std::array<char, 1024> pathField_{};
    std::array<char, 256> nameField_{};
    bool include_ = true;
    ReplaceQuestion replace_;
    // Lives exactly as long as the browser; a listing that ends after it finds it gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace korvo::ui
