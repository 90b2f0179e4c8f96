// Show files and media files: opening and saving the show, inputs from dropped or chosen files,
// replacing a tile's source by a file and choosing the background loop. A dialog's answer comes in
// a later frame, so each continuation looks its target up again before it acts.

#include "inputs/input.h"
#include "inputs/input_factory.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "core/log.h"
#include "core/paths.h"
#include "ui/logic/clear_show.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

namespace korvo::ui {
namespace {

constexpr const char* couldNot = "Couldn't do that";
constexpr const char* savedWithWarnings = "Saved, but not everything";
constexpr const char* notReady = "Korvo isn't ready yet \u2014 try again in a moment.";
constexpr const char* dialogOpen = "The show wasn't saved: another file dialog is open. Close it, then save again.";
constexpr const char* saveDialogOpen =
    "The show wasn't saved: its Save dialog is open. Choose the file there, or cancel it and save again.";
constexpr const char* openBehindDialog = "No show was opened: a file dialog is open. Close it, then open the show again.";
constexpr const char* newBehindDialog =
    "The show wasn't cleared: a file dialog is open. Close it, then start the new show again.";

std::string quotedName(const std::filesystem::path& path)
{
    return "\u201c" + pathToUtf8(path.filename()) + "\u201d";
}

std::string couldNotOpen(const std::filesystem::path& path)
{
    return "Couldn't open " + quotedName(path) + ".";
}

// Only existing regular files named by absolute local paths: a drag hands on whatever its source
// offered, and a relative or empty name would open against the working folder.
bool isDroppableFile(const std::filesystem::path& path)
{
    std::error_code failed;
    return path.is_absolute() && std::filesystem::is_regular_file(path, failed);
}

} // namespace

IFileDialogs* MainWindow::Impl::activeFileDialogs() const
{
    return deps.fileDialogs ? deps.fileDialogs : ownFileDialogs.get();
}

void MainWindow::Impl::openProjectFile(const std::filesystem::path& path)
{
    if (!deps.projects) {
        pushAlert(couldNot, notReady);
        return;
    }
    const ProjectResult result = deps.projects->load(path);
    if (result.ok)
        currentShowPath = path;
    else
        pushAlert(couldNot, result.error);
}

bool MainWindow::Impl::fileDialogAsking() const
{
    const IFileDialogs* dialogs = activeFileDialogs();
    return dialogs && dialogs->busy();
}

bool MainWindow::Impl::saveAsking() const
{
    return saveQuestionOpen && fileDialogAsking();
}

void MainWindow::Impl::handOverShow(const std::filesystem::path& path)
{
    if (handedOverShow && *handedOverShow != path)
        log("ui", "{} takes the place of {}, which was waiting to open", pathToUtf8(path), pathToUtf8(*handedOverShow));
    handedOverShow = path;
    openHandedOverShow();
    if (handedOverShow)
        log("ui", "{} waits to open until no file dialog or alert is open", pathToUtf8(path));
}

void MainWindow::Impl::openHandedOverShow()
{
    if (handedOverShow && !fileDialogAsking() && alerts.empty())
        openProjectFile(*std::exchange(handedOverShow, std::nullopt));
}

void MainWindow::Impl::dropHandedOverShow(const std::string& because)
{
    if (!handedOverShow)
        return;
    const std::filesystem::path dropped = *std::exchange(handedOverShow, std::nullopt);
    log("ui", "{} was not opened: it was waiting when {}", pathToUtf8(dropped), because);
    pushAlert(quotedName(dropped) + " wasn't opened", "It was waiting to open when " + because + ".");
}

void MainWindow::Impl::newShow()
{
    if (fileDialogAsking()) {
        pushAlert(couldNot, newBehindDialog);
        return;
    }
    dropHandedOverShow("you started a new show");
    logic::clearShow(*deps.mixer);
    currentShowPath.reset();
}

void MainWindow::Impl::openProjectDialog()
{
    if (!deps.projects) {
        pushAlert(couldNot, notReady);
        return;
    }
    IFileDialogs* dialogs = activeFileDialogs();
    if (!dialogs)
        return;
    // The dialogs would drop the request without a word.
    if (fileDialogAsking()) {
        pushAlert(couldNot, openBehindDialog);
        return;
    }
    dialogs->openFile(IFileDialogs::Kind::show, whileAlive([this](std::optional<std::filesystem::path> chosen) {
        if (!chosen)
            return;
        // The operator's choice stands over a show handed over while the chooser was open.
        if (handedOverShow == *chosen)
            handedOverShow.reset();
        dropHandedOverShow("you opened " + quotedName(*chosen));
        openProjectFile(*chosen);
    }));
}

void MainWindow::Impl::saveProject(bool saveAs)
{
    if (!deps.projects) {
        pushAlert(couldNot, notReady);
        return;
    }
    // The Save dialog that asks is this save, waiting for the operator's word on where to write:
    // a save in place now would write the file the operator may be choosing another name for.
    if (saveAsking()) {
        pushAlert(couldNot, saveDialogOpen);
        return;
    }
    // A save in place asks nothing, so no other dialog or alert holds it.
    if (!saveAs && currentShowPath) {
        saveProjectTo(*currentShowPath, includeMediaChoice);
        return;
    }
    IFileDialogs* dialogs = activeFileDialogs();
    if (!dialogs)
        return;
    // The dialogs would drop the request: the operator must not take the show for saved.
    if (fileDialogAsking()) {
        pushAlert(couldNot, dialogOpen);
        return;
    }
    saveQuestionOpen = true;
    dialogs->saveShow(currentShowPath.value_or("Korvo Show.json"),
                      whileAlive([this](std::optional<SaveShowChoice> choice) {
                          saveQuestionOpen = false;
                          if (!choice)
                              return;
                          includeMediaChoice = choice->includeMedia;
                          saveProjectTo(choice->path, choice->includeMedia);
                      }));
}

void MainWindow::Impl::saveProjectTo(const std::filesystem::path& target, bool includeMedia)
{
    if (!deps.projects) {
        pushAlert(couldNot, notReady);
        return;
    }
    const ProjectResult result = deps.projects->save(target, includeMedia);
    if (!result.ok) {
        pushAlert(couldNot, result.error);
        return;
    }
    currentShowPath = target;
    // A save that left something out must not pass for a whole one. The project layer logs every
    // warning; the alert shows as many as fit the window.
    if (!result.warnings.empty()) {
        std::string message;
        for (const std::string& warning : result.warnings)
            message += (message.empty() ? "" : "\n") + warning;
        pushAlert(savedWithWarnings, message);
    }
}

void MainWindow::Impl::addInputFromFile(const std::filesystem::path& path, std::optional<int> forcedKind)
{
    const auto kind = forcedKind ? static_cast<logic::FileKind>(*forcedKind) : logic::classifyDroppedFile(path);
    if (kind == logic::FileKind::ignored)
        return;
    if (!deps.inputFactory || !deps.mixer) {
        pushAlert(couldNot, notReady);
        return;
    }
    std::shared_ptr<Input> input = kind == logic::FileKind::image ? deps.inputFactory->openStillImage(path)
                                                                   : deps.inputFactory->openMediaFile(path);
    if (input)
        deps.mixer->addInput(std::move(input));
    else
        pushAlert(couldNot, couldNotOpen(path));
}

void MainWindow::Impl::addVideoFromDialog()
{
    if (IFileDialogs* dialogs = activeFileDialogs())
        dialogs->openFile(IFileDialogs::Kind::video, whileAlive([this](std::optional<std::filesystem::path> chosen) {
            if (chosen)
                addInputFromFile(*chosen, static_cast<int>(logic::FileKind::video));
        }));
}

void MainWindow::Impl::addImageFromDialog()
{
    if (IFileDialogs* dialogs = activeFileDialogs())
        dialogs->openFile(IFileDialogs::Kind::images, whileAlive([this](std::optional<std::filesystem::path> chosen) {
            if (chosen)
                addInputFromFile(*chosen, static_cast<int>(logic::FileKind::image));
        }));
}

void MainWindow::Impl::replaceSourceFromFile(const Uuid& target)
{
    IFileDialogs* dialogs = activeFileDialogs();
    if (!dialogs || !deps.inputFactory)
        return;
    dialogs->openFile(IFileDialogs::Kind::videosAndImages,
                      whileAlive([this, target](std::optional<std::filesystem::path> chosen) {
                          // The tile may have gone while the dialog was open: nothing is opened then.
                          if (!chosen || !deps.inputFactory || !deps.mixer || deps.mixer->indexOfInput(target) < 0)
                              return;
                          std::shared_ptr<Input> input = logic::isImagePath(*chosen)
                                                             ? deps.inputFactory->openStillImage(*chosen)
                                                             : deps.inputFactory->openMediaFile(*chosen);
                          if (input)
                              deps.mixer->replaceInput(target, std::move(input));
                          else
                              pushAlert(couldNot, couldNotOpen(*chosen));
                      }));
}

void MainWindow::Impl::setBackgroundLoopFromFile()
{
    IFileDialogs* dialogs = activeFileDialogs();
    if (!dialogs || !deps.inputFactory)
        return;
    dialogs->openFile(IFileDialogs::Kind::video, whileAlive([this](std::optional<std::filesystem::path> chosen) {
        if (!chosen || !deps.inputFactory || !deps.mixer)
            return;
        if (std::shared_ptr<Input> input = deps.inputFactory->openMediaFile(*chosen))
            deps.mixer->setBackgroundLoop(std::move(input));
        else
            pushAlert(couldNot, couldNotOpen(*chosen));
    }));
}

void MainWindow::Impl::chooseFiles(IFileDialogs::Kind kind, IFileDialogs::PathsAnswer done)
{
    if (IFileDialogs* dialogs = activeFileDialogs())
        dialogs->openFiles(kind, whileAlive(std::move(done)));
}

bool MainWindow::Impl::chooseRecordingFolder(const std::filesystem::path& folder, IFileDialogs::PathAnswer done)
{
    // A dialog already open (a save, say) would drop the question, and its answer would never
    // come to clear the flag.
    IFileDialogs* dialogs = activeFileDialogs();
    if (folderQuestionOpen || !dialogs || dialogs->busy())
        return false;
    folderQuestionOpen = true;
    dialogs->pickRecordingFolder(folder, whileAlive([this, done = std::move(done)](std::optional<std::filesystem::path> chosen) {
        folderQuestionOpen = false;
        done(std::move(chosen));
    }));
    return true;
}

void MainWindow::Impl::takeDrops()
{
    if (pendingDrops.empty())
        return;
    const std::vector<std::string> names = std::exchange(pendingDrops, {});
    MixerState::BatchScope batch(deps.mixer);
    for (const std::string& name : names) {
        const std::filesystem::path path = pathFromUtf8(name);
        if (isDroppableFile(path))
            addInputFromFile(path);
    }
}

// Over everything, modal dialogs and alerts too, at the right end of the scenes row.
void MainWindow::Impl::drawHandedOverNotice()
{
    if (!handedOverShow)
        return;
    const std::string notice = "Waiting to open " + quotedName(*handedOverShow) + " until no file dialog or alert is open";
    ImFont* f = font(regular, 11);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, notice.c_str()).x + pts(2 * 12);
    const float height = pts(26);
    const ImVec2 max(viewport->Pos.x + viewport->Size.x - pts(16), viewport->Pos.y + viewport->Size.y - pts(9));
    const ImRect rect(ImVec2(std::max(viewport->Pos.x, max.x - width), max.y - height), max);
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(rect.Min, rect.Max, colour(palette::raised), height / 2);
    strokeRect(list, rect, colour(palette::amber), height / 2, pixel());
    list->PushClipRect(rect.Min, rect.Max);
    list->AddText(f, f->FontSize, ImVec2(rect.Min.x + pts(12), std::floor(rect.GetCenter().y - f->FontSize / 2)),
                  colour(palette::white), notice.c_str());
    list->PopClipRect();
}

void MainWindow::Impl::drawDropOutline()
{
    if (!dragHover)
        return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float inset = pts(6) + pts(3) / 2; // the stroke lies inside the rectangle inset by 6
    ImGui::GetForegroundDrawList()->AddRect(
        ImVec2(viewport->Pos.x + inset, viewport->Pos.y + inset),
        ImVec2(viewport->Pos.x + viewport->Size.x - inset, viewport->Pos.y + viewport->Size.y - inset),
        colour(palette::accentGreen), pts(8), 0, pts(3));
}

} // namespace korvo::ui
