#pragma once
// The state of the operator's window that outlives a frame, and the regions that draw it, each
// a method given its screen rectangle. Shared by the window's source files only. UI thread only.

#include "control/midi/midi_types.h"
#include "core/uuid.h"
#include "inputs/input_factory.h"
#include "render/outputs/output_control.h"
#include "render/outputs/pane_renderer.h"
#include "control/control_backends.h"
#include "ui/file_dialogs.h"
#include "ui/logic/layout.h"
#include "ui/main_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvo {
class IMediaTransport;
class Input;
struct ChromaKeyConfig;
struct MixerScene;
struct PictureInPictureConfig;
} // namespace korvo

namespace korvo::ui {

// The bottom sheets; a region asks for one through requestedSheet.
enum class Sheet : int {
    None = 0,
    AddInput = 1,
    Outputs = 2,
    Audio = 3,
    Midi = 4,
    SyncTest = 5,
    Ptz = 6,
    Help = 7,
    Music = 9,
    Stream = 10,
    LowerThirds = 11,
    Recording = 12,
};

// One row of the Music or Lower 3rds list as drawn this frame, with what its controls show.
struct MusicTrackRow {
    int index = 0;
    int count = 0;
    Uuid id;
    std::string name;
    bool current = false;
    bool selected = false;
    bool playing = false;
    bool single = false;
};

struct LowerThirdRow {
    int index = 0;
    Uuid id;
    std::string name;
    int pip = 1;
    bool onAir = false;
};

// How a MIDI learn button reads: a row of the MIDI sheet, or the scene editor's wider button
// ("MIDI learn", "MIDI bound", and a tooltip when there is no controller).
enum class MidiLearnLook { sheet, sceneEditor };

// The toolbar's OSC indicator: lit while the receiver listens, with the port it listens on.
struct OscIndicator {
    bool lit = false;
    int port = 8000;
    std::string label;   // "OSC :8000"
    const char* tooltip = "";
};

struct Alert {
    std::string title;
    std::string message;
};

struct MainWindow::Impl {
    explicit Impl(const Deps& deps);

    // The frame and its shared hooks.
    void draw();
    void drawNoMixer();
    void handleShortcuts();
    void reportSnapshotFailures();
    void drawDialogsAndAlerts();
    void drawAlerts();
    void pushAlert(std::string title, std::string message);
    void toggleFullScreen();
    // The latest picture of a pane at the rectangle's size; none while there is none yet.
    ImTextureID paneTexture(PaneKind kind, const ImRect& rect, const std::optional<Uuid>& input = std::nullopt);
    void runDeferredActions();

    // Show files and media files (file_actions.cpp). The dialog actions return at once; their
    // continuation runs when the dialog answers and checks its target again.
    IFileDialogs* activeFileDialogs() const;
    // A file dialog (the desktop's chooser too) or its question waits for the operator's answer.
    bool fileDialogAsking() const;
    // The dialog that asks is the show's Save dialog, or its question on replacing a file.
    bool saveAsking() const;
    // Each says so in an alert when a file dialog holds it back.
    void saveProject(bool saveAs);
    void saveProjectTo(const std::filesystem::path& target, bool includeMedia);
    void openProjectDialog();
    void newShow();
    void openProjectFile(const std::filesystem::path& path);
    // A show handed over by a second start (or named on the command line) opens once no file
    // dialog and no alert is open: a save waiting for the operator's word would write the show
    // loaded behind it, and an alert may tell of the show it would replace (a save that failed).
    // While it waits the window says so; a later one takes its place. The operator's own open or
    // new show drops it, and says so.
    void handOverShow(const std::filesystem::path& path);
    void openHandedOverShow();
    void dropHandedOverShow(const std::string& because);
    void drawHandedOverNotice();
    void addInputFromFile(const std::filesystem::path& path, std::optional<int> forcedKind = std::nullopt);
    void addVideoFromDialog();
    void addImageFromDialog();
    void replaceSourceFromFile(const Uuid& input);
    void setBackgroundLoopFromFile();
    // For sheets that ask for files or a folder: the answer runs only while the window lives.
    // One folder question at a time: asked while one is open, or while another dialog is, it
    // asks nothing.
    void chooseFiles(IFileDialogs::Kind kind, IFileDialogs::PathsAnswer done);
    bool chooseRecordingFolder(const std::filesystem::path& folder, IFileDialogs::PathAnswer done);
    // The names dropped since the last frame, as inputs in one mixer batch.
    void takeDrops();
    void drawDropOutline();
    // Wraps a dialog's continuation so that it does nothing once the window is gone.
    template <typename Fn>
    auto whileAlive(Fn fn)
    {
        return [token = std::weak_ptr<const bool>(alive), fn = std::move(fn)](auto&&... answer) mutable {
            if (token.lock())
                fn(std::forward<decltype(answer)>(answer)...);
        };
    }

    // The toolbar (toolbar.cpp) and the Help sheet (help_sheet.cpp).
    void drawToolbar(const ImRect& rect);
    void onToolbarButton(std::string_view label);
    void drawBackgroundLoop(float x, float width, float middle);
    void drawHelpSheet();
    // The PIP window is asked for by the toolbar's PIP and openSheet("pip"); it opens focused.
    void openPipWindow();

    // The monitor row: Preview, the centre column, Program, and below them the PIP MIX row.
    void drawMonitorRow(const ImRect& rect);
    void drawBusPane(const ImRect& rect, bool program);
    // The main output's state (the room's sound) in the Program pane's header, within room.
    void drawMainOutputNotice(const ImRect& room);
    void drawProgramGrab(const ImRect& picture);
    void drawCentreColumn(const ImRect& rect);
    void drawRecordButton(const ImRect& column, float& y);
    void drawMeters(const ImRect& column, float y);
    void drawTBar(const ImRect& rect);
    void drawPipMixRow(const ImRect& rect);
    void drawDskPane(const ImRect& rect, int dsk);
    void drawOutputTiming(const ImRect& picture);
    // Record and stream in the centre column, the countdown timer beside the DSK panes.
    void toggleRecording();
    void drawRecordStatus(const ImRect& column, float top);
    float drawStreamButton(const ImRect& column, float y);
    void drawTimerPanel(const ImRect& rect);
    void drawTimerPresetEditor();
    void drawTimerDragHandle(const ImRect& picture);
    bool timerShownOnDsk(int dsk);
    // A display, NDI or OMT sending is on for the output (1..5).
    bool outputActive(int output);

    // The sheets: the dispatcher, the frame every sheet is drawn in, and each sheet.
    void drawSheets();
    bool beginSheet(const char* popupId, float widthPoints, float heightPoints);
    void endSheet();
    bool doneButton();
    void closeSheet();
    void closePtzSheet();
    // Whatever closes a sheet (DONE, Esc, closeSheet, another sheet's request, its popup closed
    // from outside) runs the sheet's close action first.
    void sheetClosing(Sheet sheet);
    void drawAddInputSheet();
    void addOrReplaceSource(const SourceCandidate& candidate);
    void drawAudioSheet();
    void drawOutputsSheet();
    void drawOutputRow(int output);
    void drawOutputScreenMenu(int output);
    void drawMultiviewerTiles(int output);
    void drawOutputSourceMenu(int output);
    void drawMidiSheet();
    void drawMidiProfileCard();
    void drawMidiLearnList();
    void drawMidiInputRow(const Input& input);
    // The learn button of one binding target: a click arms learn, cancels it while armed, or
    // clears the binding when bound. Disabled without a controller. Answers whether it was clicked.
    bool drawMidiLearnButton(const char* id, const MidiBindingTarget& target, const ImVec4& boundColour,
                             const char* label = nullptr, MidiLearnLook look = MidiLearnLook::sheet);
    // A label (and a dimmer second text) on the left, the learn button at the right edge.
    void drawMidiLearnRow(const char* label, const MidiBindingTarget& target, const ImVec4& boundColour,
                          const char* secondary = nullptr);
    // The learn button's tooltip: the trigger when bound; empty when there is nothing to say.
    std::string midiLearnTooltip(const MidiBindingTarget& target, MidiLearnLook look) const;
    void drawPtzSheet();
    void drawPtzSpeedSource();
    // The speed source's texts: the Lumbra link's status, and its limits (empty without a link).
    std::pair<std::string, std::string> ptzSpeedSourceTexts() const;
    void drawPtzCameraRow(int camera);
    void drawTallySwitches();
    OscIndicator oscIndicator() const;
    void drawSyncTestSheet();
    void drawRecordingSheet();
    void drawStreamSheet();
    void drawStreamKeyFields();
    void drawStreamStatusRow(StreamStatusKind state);
    void storeStreamKey(std::string key);
    void drawMusicSheet();
    void drawMusicTransport();
    void drawMusicRow(const MusicTrackRow& row);
    void addMusicTracks();
    void drawLowerThirdsSheet();
    void drawLowerThirdRow(const LowerThirdRow& row);
    void addLowerThirdClips();
    void noteRowButton(const char* control, int row);
    // An 18-point button at a list row's right end, its left at x, centred on middle: a chip
    // showing the glyph, or without one the cross badge that removes the row.
    bool rowButton(const char* control, int row, const char* glyph, float x, float middle, bool disabled);
    void drawSyncTestCandidates(const char* title, const std::vector<std::shared_ptr<Input>>& candidates,
                                const char* emptyText, bool camera);

    // The popovers, drawn after the main window's regions: crop, audio, the scene editor, the
    // colour card; and the keying block the scene editor and the PIP window share.
    void drawPopovers();
    void drawCropPopover();
    void drawAudioPopover();
    void drawColorCardPopover();
    bool drawKeyingControls(const char* id, ChromaKeyConfig* keying);
    // "No source" and the tiles by name; true when the operator chose one.
    bool drawSourceCombo(const char* id, std::optional<Uuid>& source);

    // The scenes row and its editor.
    void drawScenes(const ImRect& rect);
    float sceneButtonWidth(const MixerScene& scene);
    // Answers whether the recall part was clicked.
    bool drawSceneButton(const MixerScene& scene, float& x, float top, float height);
    void drawSceneEditor();
    bool drawRecordCurrentButton();

    // The transport under the monitor row, for the media file on Preview or Program.
    struct TransportBar {
        IMediaTransport* media = nullptr;
        float x = 0;
        float top = 0;
        float buttonHeight = 28;
        float middle = 0;
        ImDrawList* list = nullptr;
    };
    float transportHeight();
    void drawTransport(const ImRect& rect);
    void drawMarkControls(bool inMark, TransportBar& bar);

    // The floating "Picture in Picture" window.
    void drawPipWindow();
    void drawPipSlot(int slot);

    // The input strip.
    void drawInputStrip(const ImRect& rect);
    void placeTiles(const logic::StripLayout& layout, float frameSeconds);
    void dragToReorder(const logic::StripLayout& layout);
    void drawTile(const std::shared_ptr<Input>& input, ImVec2 position, const logic::StripLayout& layout);
    void drawTileMedia(Input& input, const ImRect& picture, bool hovered);
    void drawTileRemove(const std::shared_ptr<Input>& input, const ImRect& picture);
    void drawTileControls(Input& input, float left, float top);
    void drawTileIso(const Input& input, const ImRect& picture);
    void drawTileThumbnail(Input& input, const ImRect& picture);
    void drawTileContextMenu(const std::shared_ptr<Input>& input);
    void drawAddTiles(ImVec2 origin, const logic::StripLayout& layout);
    void drawStripScrollBar(const ImRect& rect);
    void drawTileScaleHandle(const ImRect& rect);

    Deps deps;
    // Lives exactly as long as the window; answers that may come after it (dialogs, the keyring)
    // hold it weakly.
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
    SDL_Window* window = nullptr;
    std::unique_ptr<IFileDialogs> ownFileDialogs;
    bool includeMediaChoice = true;
    bool dragHover = false;
    std::vector<std::string> pendingDrops;
    int helpTopic = 0;
    Sheet requestedSheet = Sheet::None;
    Sheet openSheet = Sheet::None;
    std::optional<Uuid> replaceTarget; // the Add Input sheet replaces this input instead of adding
    bool pipWindowOpen = false;
    bool pipWindowFocus = false; // bring the PIP window to front on its next draw
    std::optional<Uuid> cropTarget;
    std::optional<Uuid> audioTarget;
    bool cropOpening = false;
    bool audioOpening = false;
    ImVec2 cropAnchor{0, 0};
    ImVec2 audioAnchor{0, 0};
    bool colorCardOpen = false;
    ImVec2 colorCardAnchor{0, 0};
    double colorCardColor[3] = {0, 0, 0}; // kept between openings
    std::optional<Uuid> sceneEditorTarget;
    bool sceneEditorOpening = false;
    ImVec2 sceneEditorAnchor{0, 0};
    std::deque<Alert> alerts;
    // The frame from which the front alert has shown without a break; -1 while it does not show.
    int alertShownFrom = -1;
    // The open sheet showed the alert inside its own popup this frame, so the root does not.
    bool alertsDrawnInSheet = false;

    // The Add Input sheet's lists, rebuilt at most twice a second (-1: at once).
    std::vector<SourceCandidate> cameraSources, ndiSources, omtSources, audioSources;
    double lastSourceRefresh = -1;
    // Where each Add Input row (by candidate id) was drawn in the last frame, for pointing at it
    // from outside (synthetic input in tests).
    std::unordered_map<std::string, ImRect> sourceRowRects;
    // Where controls were drawn in the last frame, by name, for pointing at them from outside
    // (synthetic input in tests): the buttons of the Music and Lower 3rds rows and the timer's
    // presets and DSK chips ("<control> <row>": "remove 2", "preset 0"), single controls ("save",
    // "start", "timer mode"...), and the MIDI and PTZ sheets' controls ("Cut", "Camera 3 · —",
    // "Direct · <input>", "APPLY", "ip 2", "TEST 2", a switch's label), the Audio sheet's pickers and
    // their items ("main", "cue <device id>"), the output cards' controls ("NDI 2",
    // "screen 2 <display>", "mode 2", "tiles 2 16", "tile 2.1 <input>", "down 2.1") and broadcast
    // lines, the Program pane's timing lines ("OUT 2"), and the Sync Test sheet's ("camera <input>",
    // "microphone <input>", "measure", "APPLY DELAY").
    std::unordered_map<std::string, ImRect> controlRects;
    void noteControl(std::string name);
    // The displays as the Outputs sheet last read them.
    std::vector<ScreenInfo> screens;
    bool showOutputTiming = false;
    // The PTZ sheet's address fields as typed, filled from the camera manager once per opening.
    std::array<std::string, 8> ptzAddressEdits;
    bool ptzAddressesLoaded = false;
    // The show file last opened or saved; Ctrl+N forgets it.
    std::optional<std::filesystem::path> currentShowPath;
    // The last show handed over while a file dialog or an alert was open, waiting to open.
    std::optional<std::filesystem::path> handedOverShow;
    // The show's Save dialog was asked for and has not answered yet.
    bool saveQuestionOpen = false;

    // The strip: tile presses and drags, each tile's gliding x, this frame's rectangles, scrolling.
    Uuid stripPressId;
    bool stripPressPending = false;
    Uuid stripDragId;
    bool stripDragging = false;
    std::unordered_map<Uuid, float> tileX;
    std::unordered_map<Uuid, ImRect> tileRects;
    float stripScrollX = 0;
    float stripContentWidth = 0;
    float stripViewWidth = 0;
    float stripScrollTarget = 0;
    bool stripScrollPending = false;

    logic::TBarState tbar;
    // Where CUT, FADE and the T-bar were drawn in the last frame, for pointing at them from outside
    // (synthetic input in tests).
    ImRect cutRect, fadeRect, tbarRect;
    // Where each toolbar button (by label) and the More button ("##toolbarMore") were drawn in the
    // last frame, for the same purpose.
    std::unordered_map<std::string, ImRect> toolbarRects;
    // Where the Help sheet drew its last link line.
    ImRect helpLinkRect;
    struct PipGrab {
        int slot = 0; // 1..5, 0 for none
        double startX = 0;
        double startY = 0;
        bool moved = false;
    } pipDrag;

    // Still captures that found no frame; shared with each capture's completion, which may come
    // after the window is gone.
    std::shared_ptr<std::atomic<int>> snapshotFailures = std::make_shared<std::atomic<int>>(0);
    bool fullScreen = false;
    // Work queued while a list is being iterated, run once it has been drawn.
    std::vector<std::function<void()>> deferredActions;

    // A recording-folder question is open; another press waits for its answer.
    bool folderQuestionOpen = false;
    // The countdown's preset editor: the preset and the length being edited, and where it opens.
    bool presetEditorOpening = false;
    ImVec2 presetEditorAnchor{0, 0};
    int presetEditorIndex = 0;
    int presetEditorMinutes = 1;
    // The Stream sheet's fields, loaded when it opens; the key typed is never kept past SAVE.
    std::string streamUrlEdit;
    std::string streamKeyEdit;
    std::string streamKeyMasked;
    std::string streamNotice;
    bool streamNoticeFailed = false;
    bool streamSheetLoaded = false;
};

} // namespace korvo::ui
