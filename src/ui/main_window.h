#pragma once
// The operator's window: everything in the main window, drawn with Dear ImGui once per UI frame
// in immediate mode. It reads the mixer's working state every frame and calls the engine objects
// directly; what must survive from one frame to the next lives in its Impl.
// UI thread only; draw() runs between Dear ImGui's new frame and its render.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;

namespace korvo {
class AudioEngine;
class CountdownTimer;
class InputFactory;
class IOutputControl;
class IPaneRenderer;
class LowerThirdsManager;
class LumbraPtzClient;
class MidiController;
class MixerState;
class OscReceiver;
class MusicPlaylist;
class Preferences;
class ProjectManager;
class PtzCameraManager;
class RtmpStreamManager;
class SyncTestManager;
class TallyCoordinator;
} // namespace korvo

namespace korvo::ui {

class IBroadcastStatusBackend;
class IFileDialogs;
class IRecordingBackend;

class MainWindow {
public:
    // The engine objects the interface works with; it owns none of them and checks each for
    // null before use.
    struct Deps {
        MixerState* mixer = nullptr;           // null: the window says the mixer isn't running
        InputFactory* inputFactory = nullptr;  // media files, stills, colour cards, the Add Input sheet
        Preferences* preferences = nullptr;    // carried; no region reads it
        AudioEngine* audioEngine = nullptr;    // the centre column's meters and the Audio sheet
        IPaneRenderer* panes = nullptr;        // the live pictures of the panes and tiles
        IOutputControl* outputControl = nullptr; // Esc takes the outputs off the window's screen
        OscReceiver* osc = nullptr;            // carried; the toolbar's OSC port and listening light
        MusicPlaylist* music = nullptr;          // the music bed
        LowerThirdsManager* lowerThirds = nullptr; // the lower-third clips
        CountdownTimer* timer = nullptr;         // the countdown clock
        ProjectManager* projects = nullptr;    // opening and saving show files
        RtmpStreamManager* stream = nullptr;     // the stream: settings, key, start and stop
        TallyCoordinator* tally = nullptr;     // the PTZ sheet's tally switches
        LumbraPtzClient* lumbra = nullptr;     // the PTZ sheet's Lumbra status and limits
        IRecordingBackend* recording = nullptr; // null: recording is unavailable
        SyncTestManager* syncTest = nullptr;    // null: the Sync Test sheet says it is unavailable
        IBroadcastStatusBackend* broadcast = nullptr; // the Outputs sheet's sender notice
        MidiController* midi = nullptr;        // the MIDI sheet: devices, bindings, learn, the panel profile
        PtzCameraManager* ptz = nullptr;       // the PTZ sheet: camera addresses, TEST, the active camera
        IFileDialogs* fileDialogs = nullptr;   // null: the window's own (the desktop's chooser or its own browser)
    };

    explicit MainWindow(const Deps& deps);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void attach(SDL_Window* window);
    void detach();

    // One frame.
    void draw();

    // Loads the show file into the mixer; a failure is shown as an alert and the running show stays.
    // While a file dialog, its question or an alert is open, the show waits for them to close, and
    // the window says so (a later one takes its place; the operator's own open or new show drops it).
    void openProject(const std::filesystem::path& path);
    // Requests a sheet, the PIP window or the colour-card popover by name ("add", "outputs",
    // "audio", "midi", "sync", "ptz", "help", "music", "lowerthirds", "pip", "colorcard");
    // any other name does nothing.
    void openSheet(const std::string& name);
    // Rebuilds the fonts and the style for DPI / 96; the caller then re-creates the renderer's
    // font texture.
    void setDpiScale(float scale);
    // Queues a modal alert; alerts show one at a time, oldest first.
    void showAlert(const std::string& title, const std::string& message);
    // Puts the Record button's folder question for a recording started elsewhere (OSC, MIDI),
    // opened at the folder in use. False, with no answer to come, while a folder question or
    // another file dialog is open, or without file dialogs; else the answer (none: cancelled) comes
    // later on the UI thread, and never once the window is gone.
    bool askRecordingFolder(const std::filesystem::path& folder,
                            std::function<void(std::optional<std::filesystem::path>)> answer);

    // Files dragged over the window: whether a drag that offers files hovers, and the names
    // dropped. The names are only stored; the next frame adds what they name.
    void setDragHover(bool hovering);
    void dropFiles(std::vector<std::string> names);

    struct Impl;

private:
    friend class MainWindowTestPeer;

    std::unique_ptr<Impl> impl_;
};

} // namespace korvo::ui
