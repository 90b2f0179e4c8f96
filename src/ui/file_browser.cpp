/*
 * Lets the operator pick files or a folder, or name a save, inside a Dear ImGui modal. Opening a
 * request enters its start folder, a detached worker reads that folder, and the result is posted
 * back to the UI thread and filtered into the rows on show. Those rows and the selection are both
 * indices into the entries last read, so they are emptied whenever the entries are replaced.
 * Controls and double clicks end in accepting or cancelling, which hands the pending continuation
 * to a later UI turn. That continuation is also the open flag: while it is set the popup is kept
 * open, and once it is gone the popup closes itself.
 */
#include "ui/file_browser.h"

#include "core/paths.h"
#include "core/ui_thread.h"
#include "ui/imgui_compat.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace korvo::ui {
namespace {

constexpr const char* popupId = "##fileBrowser";

// Compares byte by byte after lowering, so "apple" sorts before "Banana" although 'B' is the
// smaller byte.
bool lessNoCase(const std::string& a, const std::string& b)
{
    // The cast matters where char is signed: a UTF-8 byte above 0x7F would reach tolower as a
    // negative number, which is undefined behaviour.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// What the worker carries back to the UI thread. When the folder can't be opened, error holds the
// system's message and entries stays empty.
struct Listing {
    std::vector<FileBrowser::Entry> entries;
    std::string error;
};

// Folders first, then files, each by name with case ignored; hidden entries are left out.
Listing readFolder(const std::filesystem::path& folder)
{
    Listing listing;
    std::error_code failed;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, failed);
    if (failed) {
        listing.error = failed.message();
        return listing;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(failed)) {
        if (failed)
            break;
        std::string name = pathToUtf8(it->path().filename());
        if (name.empty() || name.front() == '.')
            continue;
        // An entry whose status can't be read counts as a file. A symbolic link to a folder counts
        // as a folder, because the test follows links.
        std::error_code statFailed;
        listing.entries.push_back({std::move(name), it->is_directory(statFailed)});
    }
    std::sort(listing.entries.begin(), listing.entries.end(), [](const auto& a, const auto& b) {
        return a.folder != b.folder ? a.folder : lessNoCase(a.name, b.name);
    });
    return listing;
}

// Copies at most N - 1 bytes, so the terminator fits: a 256-byte field keeps the first 255 bytes
// of a longer text.
template <size_t N>
void setField(std::array<char, N>& field, const std::string& text)
{
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(field.data(), text.data(), length);
    field[length] = '\0';
}

// The pointer may lead into the request's own label, so it holds only while the request is
// unchanged.
const char* acceptLabelOf(const FileRequest& request)
{
    if (!request.acceptLabel.empty())
        return request.acceptLabel.c_str();
    return request.mode == FileRequest::Mode::saveFile ? "Save" : "Open";
}

} // namespace

// The request is stored before the folder is entered, because the filtering that follows the
// listing reads its mode and kind.
void FileBrowser::open(FileRequest request, std::function<void(FileAnswer)> done)
{
    request_ = std::move(request);
    done_ = std::move(done);
    // A request without a kind has no filter to apply, so it starts, and stays, with all files
    // shown.
    allFiles_ = !request_.kind;
    include_ = true;
    replace_.answer(false);
    setField(nameField_, request_.currentName);
    std::error_code failed;
    std::filesystem::path start = request_.currentFolder;
    if (start.empty() || !std::filesystem::is_directory(start, failed))
        start = std::filesystem::current_path(failed);
    enter(start);
}

// Normalising works on the text alone, so "/shows/./a" becomes "/shows/a" without touching the
// disk. The selection is cleared before the listing empties the entries it points into.
void FileBrowser::enter(const std::filesystem::path& folder)
{
    folder_ = folder.lexically_normal();
    setField(pathField_, pathToUtf8(folder_));
    selected_.clear();
    list(folder_);
}

void FileBrowser::list(std::filesystem::path folder)
{
    listing_ = true;
    listError_.clear();
    entries_.clear();
    visible_.clear();
    // Numbers each listing so that a late one can be told apart. If folder A starts as 1 and B as
    // 2 before A is read, A's result finds 2 here and is dropped, and the browser goes on waiting
    // for B.
    const unsigned generation = ++generation_;
    // A large or slow folder (a network mount) is read off the UI thread.
    std::thread([folder = std::move(folder), generation, alive = std::weak_ptr<const bool>(alive_), this] {
        // The worker uses its own copies and only passes the browser's pointer on; members are
        // read and written back on the UI thread.
        Listing listing = readFolder(folder);
        UiThread::post([listing = std::move(listing), generation, alive, this]() mutable {
            // The lifetime test must come first, since reading generation_ already goes through
            // the browser.
            if (!alive.lock() || generation != generation_)
                return;
            entries_ = std::move(listing.entries);
            listError_ = std::move(listing.error);
            listing_ = false;
            refilter();
        });
    }).detach();
}

// Works from the entries in memory, so changing the filter doesn't read the folder again. The
// selection goes too, as it could hold a row that is now hidden.
void FileBrowser::refilter()
{
    visible_.clear();
    selected_.clear();
    const bool foldersOnly = request_.mode == FileRequest::Mode::pickFolder;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        // Folders pass every filter, or the operator couldn't move through them. The test for a
        // missing kind guards the dereference after it.
        const bool show = entry.folder ||
                          (!foldersOnly && (allFiles_ || !request_.kind || matchesFilter(fileFilter(*request_.kind), entry.name)));
        if (show)
            visible_.push_back(static_cast<int>(i));
    }
}

// The popup closes at its next draw; the continuation runs on the UI thread's next turn, outside
// any popup.
void FileBrowser::answer(FileAnswer result)
{
    replace_.answer(false);
    // Emptying done_ here marks the browser closed at once, so a second accept or cancel in the
    // same frame finds nothing to answer. The posted call holds no pointer to the browser and
    // needs done_ to have been set.
    UiThread::post([done = std::exchange(done_, nullptr), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

void FileBrowser::cancel()
{
    if (done_)
        answer({});
}

void FileBrowser::confirmReplace()
{
    replace_.answer(true);
}

// Searches the rows on show, so a name hidden by the filter, or any name while the folder is still
// being read, gives false.
bool FileBrowser::select(const std::string& name, bool add)
{
    for (const int index : visible_) {
        const Entry& entry = entries_[static_cast<size_t>(index)];
        if (entry.name != name)
            continue;
        const bool many = add && request_.mode == FileRequest::Mode::openFiles;
        if (!many)
            selected_.clear();
        // Selecting a row twice must not return its file twice.
        if (std::find(selected_.begin(), selected_.end(), index) == selected_.end())
            selected_.push_back(index);
        // Choosing an existing file while saving offers its name for the save; choosing a folder
        // leaves the typed name alone.
        if (request_.mode == FileRequest::Mode::saveFile && !entry.folder)
            setName(entry.name);
        return true;
    }
    return false;
}

void FileBrowser::setName(const std::string& name)
{
    setField(nameField_, name);
}

void FileBrowser::accept()
{
    using Mode = FileRequest::Mode;
    if (!done_)
        return;
    FileAnswer result;
    result.include = include_;
    if (request_.mode == Mode::saveFile) {
        const std::string name = nameField_.data();
        if (name.empty())
            return;
        const std::filesystem::path target = withShowExtension(folder_ / pathFromUtf8(name));
        std::error_code failed;
        // A name that belongs to a folder opens that folder instead of saving over it.
        if (std::filesystem::is_directory(target, failed)) {
            enter(target);
            return;
        }
        if (std::filesystem::exists(target, failed)) {
            // The target is captured, so later edits to the name field don't change which file the
            // answer concerns. done_ is tested again because the browser may have been cancelled
            // in between.
            replace_.ask(target, [this, target](bool replace) {
                if (!replace || !done_)
                    return;
                FileAnswer replacing;
                replacing.include = include_;
                replacing.paths.push_back(target);
                answer(std::move(replacing));
            });
            return;
        }
        result.paths.push_back(target);
    } else if (request_.mode == Mode::pickFolder) {
        result.paths.push_back(selected_.empty() ? folder_ : folder_ / entries_[static_cast<size_t>(selected_.front())].name);
    } else {
        for (const int index : selected_) {
            const Entry& entry = entries_[static_cast<size_t>(index)];
            if (!entry.folder)
                result.paths.push_back(folder_ / pathFromUtf8(entry.name));
        }
        if (result.paths.empty())
            return;
        // The empty case has returned above, so this can only shorten the list, not add an empty
        // path.
        if (request_.mode == Mode::openFile)
            result.paths.resize(1);
    }
    answer(std::move(result));
}

// A folder typed in the path field opens; a file typed there is the choice when opening one.
void FileBrowser::acceptTyped()
{
    const std::filesystem::path typed = pathFromUtf8(pathField_.data());
    std::error_code failed;
    if (std::filesystem::is_directory(typed, failed)) {
        enter(typed);
        return;
    }
    // Typing a file while saving fills in the form without saving: "/shows/friday.json" puts
    // "friday.json" in the name field and enters "/shows". A bare "friday.json" has no parent, so
    // only the name changes.
    if (request_.mode == FileRequest::Mode::saveFile) {
        setName(pathToUtf8(typed.filename()));
        if (std::filesystem::is_directory(typed.parent_path(), failed))
            enter(typed.parent_path());
        return;
    }
    if (request_.mode != FileRequest::Mode::pickFolder && std::filesystem::is_regular_file(typed, failed)) {
        FileAnswer result;
        result.paths.push_back(typed);
        answer(std::move(result));
    }
}

bool FileBrowser::draw(const std::function<void()>& above)
{
    // Both the first opening and any reopening happen here, whenever an answer is still owed but
    // the popup isn't up.
    if (!ImGui::IsPopupOpen(popupId)) {
        if (!done_)
            return false;
        ImGui::OpenPopup(popupId);
    }
    const float s = uiScale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // At scale 1 in an 800 by 400 viewport this gives 640 by 380: the height is held 20 short of
    // the viewport.
    ImGui::SetNextWindowSize(ImVec2(std::min(640 * s, viewport->Size.x - 20 * s), std::min(470 * s, viewport->Size.y - 20 * s)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * s, 16 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10 * s);
    const bool open = ImGui::BeginPopupModal(popupId, nullptr,
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                                 ImGuiWindowFlags_NoScrollbar);
    // Popped before the early return, so the style stack stays balanced whether or not the popup
    // began.
    ImGui::PopStyleVar(2);
    if (!open)
        return false;
    if (!done_) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    text(font(bold, 13), colour(palette::white), request_.title);

    if (button("UP", 50, false, folder_ == folder_.root_path(), 28))
        enter(folder_.parent_path());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputText("##browserPath", pathField_.data(), pathField_.size(), ImGuiInputTextFlags_EnterReturnsTrue))
        acceptTyped();

    const bool saving = request_.mode == FileRequest::Mode::saveFile;
    // Room kept below the list: at scale 1, 104 when saving, for the name and include rows, and 44
    // otherwise. With 300 left the list gets 196 or 256.
    const float footer = (saving ? 2 * 30 * s : 0) + 44 * s;
    drawList(std::max(40 * s, ImGui::GetContentRegionAvail().y - footer));

    if (saving) {
        ImGui::SetNextItemWidth(-1);
        if (ImGui::InputText("##browserName", nameField_.data(), nameField_.size(),
                             ImGuiInputTextFlags_EnterReturnsTrue))
            accept();
        if (request_.includeChoice)
            ImGui::Checkbox(std::string(saveIncludeLabel).c_str(), &include_);
    }
    if (request_.kind && request_.mode != FileRequest::Mode::pickFolder) {
        ImGui::SetNextItemWidth(220 * s);
        if (beginCombo("##browserFilter", allFiles_ ? "All files (*.*)" : std::string(fileFilter(*request_.kind).name).c_str())) {
            if (menuItem(std::string(fileFilter(*request_.kind).name).c_str(), !allFiles_, true)) {
                allFiles_ = false;
                refilter();
            }
            if (menuItem("All files (*.*)", allFiles_, true)) {
                allFiles_ = true;
                refilter();
            }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
    }
    // Sets the two buttons against the right edge: in a 640-wide window at scale 1 the content
    // ends at 624, so they start at 624 - 220 - 8 = 396.
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 2 * 110 * s - 8 * s);
    // Esc belongs to the question or an alert standing over the browser.
    if (button("CANCEL", 110, false, false, 35) ||
        (compat::keyPressed(compat::Key::escape) && compat::windowHasKeyboard() && !replace_.asking())) {
        cancel();
    } else {
        ImGui::SameLine();
        const bool canAccept = saving ? nameField_[0] != '\0'
                                      : request_.mode == FileRequest::Mode::pickFolder || !selected_.empty();
        if (button(acceptLabelOf(request_), 110, true, !canAccept, 35))
            accept();
    }
    bool aboveDrawn = replace_.draw(above);
    // Answered now, the browser closes at its next draw: what stands above it goes outside it.
    if (!aboveDrawn && done_) {
        above();
        aboveDrawn = true;
    }
    ImGui::EndPopup();
    return aboveDrawn;
}

void FileBrowser::drawList(float height)
{
    ImGui::BeginChild("##browserList", ImVec2(0, height), true);
    if (listing_) {
        text(font(regular, 11), colour(palette::mutedText), "Reading the folder\u2026");
    } else if (!listError_.empty()) {
        text(font(regular, 11), colour(palette::mutedText), "Couldn't read this folder: " + listError_);
    }
    // Entering a folder or accepting can empty the entries, so a double click is only noted here
    // and acted on once the loop and the child window have ended.
    std::filesystem::path enterFolder;
    bool acceptNow = false;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(visible_.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const int index = visible_[static_cast<size_t>(row)];
            const Entry& entry = entries_[static_cast<size_t>(index)];
            const bool isSelected = std::find(selected_.begin(), selected_.end(), index) != selected_.end();
            // The entry's index serves as the ID, so rows whose labels would hash alike stay
            // separate.
            ImGui::PushID(index);
            const std::string label = entry.folder ? entry.name + "/" : entry.name;
            if (ImGui::Selectable(label.c_str(), isSelected, ImGuiSelectableFlags_AllowDoubleClick)) {
                const bool add = ImGui::GetIO().KeyCtrl;
                // Ctrl-click on a selected row takes it out again; isSelected guarantees that the
                // search finds it.
                if (isSelected && add)
                    selected_.erase(std::find(selected_.begin(), selected_.end(), index));
                else
                    select(entry.name, add);
                if (ImGui::IsMouseDoubleClicked(0)) {
                    if (entry.folder)
                        enterFolder = folder_ / pathFromUtf8(entry.name);
                    else
                        acceptNow = true;
                }
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    if (!enterFolder.empty())
        enter(enterFolder);
    else if (acceptNow)
        accept();
}

} // namespace korvo::ui
