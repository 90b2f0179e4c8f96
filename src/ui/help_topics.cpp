#include "ui/help_topics.h"

#include <fmt/format.h>

namespace korvo::ui {
namespace {

// Icons of the topics (code points of the icon face).
constexpr const char* overview = "\xEE\x82\x9E";   // U+E09E
constexpr const char* strip = "\xEE\x83\xBF";      // U+E0FF
constexpr const char* dsk = "\xEE\x94\xA9";        // U+E529
constexpr const char* scenes = "\xEE\x81\xA0";     // U+E060
constexpr const char* outputs = "\xEE\x86\x95";    // U+E195
constexpr const char* pip = "\xEE\x8E\xAF";        // U+E3AF
constexpr const char* recording = "\xEE\x8D\x85";  // U+E345
constexpr const char* broadcast = "\xEE\x85\x82";  // U+E142
constexpr const char* audio = "\xEE\x86\xAB";      // U+E1AB
constexpr const char* midi = "\xEE\x95\xA1";       // U+E561
constexpr const char* ptz = "\xEE\x81\x80";        // U+E040
constexpr const char* network = "\xEE\x84\xA5";    // U+E125
constexpr const char* save = "\xEE\x83\x97";       // U+E0D7
constexpr const char* about = "\xEE\x82\x82";      // U+E082

std::vector<HelpTopic> buildTopics()
{
    return {
        {"Overview", overview,
         {{std::nullopt,
           {"Korvo is a live video mixer: **Preview** (green) is what you're getting ready; **Program** (red) is what's "
            "actually on air. Click a tile in the input strip to load it into Preview, then press **CUT** or **FADE** to "
            "take it live.",
            "**CUT** switches instantly. **FADE** crossfades over the show's default fade duration (2 seconds). Both "
            "always move whatever's in Preview into Program \u2014 Preview then shows whatever was on Program before the "
            "take. The small **T-bar** under FADE lets you drag the crossfade by hand."}},
          {"Quick tour",
           {"\u2022 **Input strip** \u2014 every source is a tile; click one to put it on Preview, add more with the "
            "add tiles at the end of the strip.",
            "\u2022 **DSK 1 / DSK 2** \u2014 the two extra buses below the monitors, for graphics and clean feeds.",
            "\u2022 **Scenes** \u2014 the bar at the bottom recalls stored looks with one click.",
            "\u2022 **Toolbar** \u2014 OUTPUTS, SAVE, RECALL, PIP, MIDI, AUDIO, SYNC TEST, PTZ, PIP MIX, MUSIC, LOWER "
            "3RDS, STREAM and HELP open their panels.",
            "\u2022 Keys \u2014 `Ctrl+S` save, `Ctrl+Shift+S` save as, `Ctrl+O` recall, `Ctrl+N` new empty show, `F1` "
            "help, `F11` full screen, `Esc` closes sheets (and stops the screen outputs if one covers this window's "
            "monitor)."}},
          {std::nullopt, {"@version"}}}},
        {"Input Strip", strip,
         {{"Adding sources",
           {"Use the add tiles at the end of the strip: **Add camera / NDI**, **Add video**, **Add image** and **Add "
            "audio**, or drop video and image files from your file manager straight onto the window.",
            "The same NDI source may be added more than once. An audio tile shows a level meter instead of a picture."}},
          {"Tile controls",
           {"\u2022 **M** mutes the tile's sound when it's live.",
            "\u2022 **1 \u2013 5** route the tile directly to that numbered output; pressing again turns it off.",
            "\u2022 **D1 / D2** put the tile on a DSK bus.",
            "\u2022 The **ISO** dot records the tile as its own file while recording.",
            "\u2022 Click a tile for Preview, drag it to reorder, **\u00d7** removes it (there is no undo).",
            "\u2022 The size slider at the strip's left end makes every tile bigger or smaller."}},
          {"Right-click a tile for",
           {"\u2022 The aspect modes: Original, 16:9, Crop, Fill and Stretch, and **Crop\u2026**.",
            "\u2022 **Refresh Source** for cameras and network sources.",
            "\u2022 **Audio Settings\u2026**: delay, and leaving the input out of the Main output.",
            "\u2022 **Replace Source** with another camera or a file \u2014 the tile keeps its position and its MIDI "
            "bindings."}}}},
        {"DSK 1 & 2", dsk,
         {{std::nullopt,
           {"DSK 1 and DSK 2 are extra buses, not keyed over Program. Show one by choosing it as an output's source in "
            "Outputs, and watch both in the two DSK panes.",
            "Assign inputs with the **D1 / D2** tile buttons, or from OSC and MIDI.",
            "Recalling a scene changes the DSK assignments only when that scene recorded a DSK layout."}}}},
        {"Scenes", scenes,
         {{std::nullopt,
           {"Scenes are recallable looks. Add one with **+** and set it up with its gearwheel: its **Source**, **Record "
            "current output** (the source and the PIP layout), its **Fade** (0 = cut), a chroma-key configuration and "
            "MIDI learn.",
            "The red bin deletes the scene at once."}}}},
        {"Outputs", outputs,
         {{std::nullopt, {"Korvo has five numbered outputs, configured from the **OUTPUTS** button."}},
          {"Per output",
           {"\u2022 **Screen** shows the output full screen on a display; `Esc` stops all screen outputs when one covers "
            "the window's monitor.",
            "\u2022 **NDI / OMT** broadcasts the output as a network source named \"Korvo Output N\".",
            "\u2022 **Program** mode shows a bus, one half of 2 x 4K, or a directly routed input.",
            "\u2022 **Multiviewer** mode shows 4, 8, 12 or 16 tiles."}},
          {"Canvas mode",
           {"HD, 4K and 2 x 4K. 2 x 4K is 32:9 across two outputs: output 1 shows the left half, output 2 the right "
            "half, with a background loop filling the extra width."}},
          {"Frame rate",
           {"23.98p, 25p, 29.97p, 30p, 48p, 50p, 59.94p or 60p, for recording and all live outputs; a running "
            "recording keeps its rate."}},
          {"2 x 4K resolution (Outputs)",
           {"What NDI and recording send in 2 x 4K: 3840x1080 (the default) or 7680x2160."}},
          {"Timing",
           {"**Low latency** composes as soon as a source frame arrives; otherwise a fixed clock at the frame rate. "
            "**Show timing stats** puts the output timing figures on the Program pane."}}}},
        {"Picture-in-Picture", pip,
         {{std::nullopt,
           {"The **PIP** window sets up to five overlays: position, size, source, crop, border and keying. You can also "
            "drag a PIP into place on the Program pane.",
            "A Direct take fades every PIP out.",
            "**PIP MIX** turns Cut and Fade into PIP takes, with the eight buttons between the DSK panes (PIP 1 and PIP "
            "2 at once)."}}}},
        {"Lower Thirds", pip,
         {{std::nullopt,
           {"**LOWER 3RDS** keeps a playlist of one-shot clips, separate from the input strip and the music playlist. "
            "Each clip has a PIP slot from 1 to 5.",
            "**Play** fades the clip in; at its end it fades out and turns its slot off. **Stop** cuts it short.",
            "Clips never take an input number and are not saved with the show."}}}},
        {"Recording", recording,
         {{std::nullopt,
           {"**Record** asks for a folder, then records Program (at the canvas shape) and every input armed as an ISO, "
            "each as its own file.",
            "The format menu offers the ProRes qualities as MOV, and H.264 or H.265 as MP4. While recording, the "
            "button shows RECORDING mm:ss.",
            "Audio is 48 kHz stereo from every input with sound: Program's file carries Program's audio (including "
            "inputs left out of Main), an ISO file its input's own audio."}}}},
        {"Streaming (RTMP)", broadcast,
         {{std::nullopt,
           {"The **STREAM** button pushes Program to an RTMP or RTMPS ingest, independent of recording and NDI/OMT. "
            "Pressing it while idle opens the stream settings.",
            "Enter the server URL up to the application name (for example `rtmp://live.example.com/app`) and the "
            "stream key in its own field. The key is kept in the system keyring and never shown in full.",
            "Quality presets: 1080p 6000, 1080p 4500 and 720p 3000 kbps; the stream is always 16:9.",
            "STREAMING mm:ss appears only once the platform receives. A dropped connection reconnects by itself "
            "(after 1, 2, 4, 8 and then 15 seconds) while showing RECONNECTING\u2026, each attempt reading the URL and "
            "key again. A refused key ends in STREAM FAILED; tapping it reopens the settings."}}}},
        {"Audio", audio,
         {{"Main output",
           {"Audio follows Program. A hard cut away from playing media fades its audio out; a fade crossfades the "
            "audio."}},
          {"Headphones / Cue", {"A second listen bus with its own device and volume, fed from Program."}},
          {"Per-input", {"Delay, and leaving an input out of Main, are in **Audio Settings\u2026** on the tile."}},
          {"Sync Test",
           {"Measure a camera's audio/video skew with flashes and beeps on an output set to Sync Test; **Apply Delay** "
            "writes the result into the microphone's Delay."}}}},
        {"MIDI Mapping", midi,
         {{std::nullopt,
           {"One MIDI window maps every binding; devices you don't use can be switched off."}},
          {"Per input", {"**Direct** (red), **Preview** (green), **DSK 1 / DSK 2** (purple)."}},
          {"Console & Scenes",
           {"Cut / Fade / Record, Wipe / T-bar fader, and Focus Near / Far / Autofocus / Manual Focus on the PTZ camera "
            "on Preview (Near and Far act while held), plus the scene recall buttons.",
            "Press **Learn** and it binds on the next MIDI message received. Clicking a bound button clears it. "
            "Bindings are saved with the project."}},
          {"Hardware profile",
           {"The one-click \"Tyst TY1500HD\" profile binds the Direct and Preview buttons 1-24 by input position, plus "
            "Cut / Fade / Record, PIP Mix and its T-bar (audio cuts over at the halfway point; either end commits or "
            "cancels). DSK/Overlay banks, transition-effect buttons and replay controls are not mapped."}}}},
        {"PTZ Cameras", ptz,
         {{std::nullopt,
           {"Enter up to 8 VISCA-over-IP camera addresses, one per input position; **Test** nudges a camera."}},
          {"Which camera is being steered",
           {"Whichever of positions 1-8 is on Preview is the active camera. The panel's joystick and zoom rocker drive "
            "it, and the PTZ sheet marks it."}},
          {"Joystick / focus",
           {"The joystick works without binding. Its top speeds follow Lumbra's Pan/Tilt/Zoom sliders when Lumbra runs "
            "on the network. Focus is MIDI-learned."}},
          {"Tally",
           {"The PTZ sheet also switches camera tally lights (sent to NDI cameras) and the network tally feed that "
            "Lumbra reads."}}}},
        {"OSC Control", broadcast,
         {{std::nullopt,
           {"Korvo listens for OSC over UDP on the port shown beside the toolbar's teal dot (8000 by default).",
            "Every address is `/korvo/<action>`, with the index either in the address (`/korvo/play/3`) or as the "
            "single int argument."}},
          {"Switching",
           {"\u2022 `/korvo/play/<n>` \u2014 direct take (same as the MIDI red trigger).",
            "\u2022 `/korvo/preview/<n>` \u2014 select Preview (green trigger).",
            "\u2022 `/korvo/dsk1/<n>` / `/korvo/dsk2/<n>` \u2014 toggle that DSK assignment (purple triggers).",
            "\u2022 `/korvo/cut` / `/korvo/fade` \u2014 Cut and Fade, no argument needed.",
            "\u2022 `/korvo/fader` \u2014 the T-bar by hand: one float argument from `0.0` to `1.0`.",
            "\u2022 `/korvo/scene/<n>` \u2014 recall scene `n` from the scenes bar."}},
          {"PIP",
           {"\u2022 `/korvo/pipmix/<n>` \u2014 arm that camera for PIP Mix.",
            "\u2022 `/korvo/pipmixtoggle` \u2014 PIP Mix mode on or off.",
            "\u2022 `/korvo/piptoggle/<n>` \u2014 show or hide PIP slot `n` (1 to 5)."}},
          {"Recording and music",
           {"\u2022 `/korvo/record` \u2014 start or stop recording, into the folder already chosen.",
            "\u2022 `/korvo/recordprogramtoggle` \u2014 Record Program on or off, independent of the inputs' ISO dots.",
            "\u2022 `/korvo/startmusic` \u2014 the Music panel's own Start.",
            "\u2022 `/korvo/musicstop` \u2014 a graceful stop: the bed fades out over 3 seconds.",
            "\u2022 `/korvo/musicplaysingle/<n>` \u2014 play queue track `n` from its start, whatever the playback mode "
            "is."}},
          {"Countdown timer",
           {"\u2022 `/korvo/timerstart` / `/korvo/timerstop` \u2014 Start, and Stop (a reset, which also takes the clock "
            "off both DSK buses).",
            "\u2022 `/korvo/timerpreset/<n>` \u2014 select preset slot `n` (1 to 8) and restart the countdown on it.",
            "\u2022 `/korvo/timerdsk1` / `/korvo/timerdsk2` \u2014 show or hide the clock on that DSK bus.",
            "\u2022 `/korvo/timerfullscreen` / `/korvo/timerpip` \u2014 the display mode."}},
          {"Streaming and lower thirds",
           {"\u2022 `/korvo/streamstart` \u2014 start streaming with the saved settings (the key never travels over "
            "OSC); does nothing until the URL and key are saved.",
            "\u2022 `/korvo/streamstop` \u2014 stop streaming, and clear a failure.",
            "\u2022 `/korvo/lowerthirdplay/<n>` \u2014 play lower-third clip `n` into its own PIP slot, fading in.",
            "\u2022 `/korvo/lowerthirdstop/<n>` \u2014 fade that clip's slot back out early.",
            "Here `n` is the clip's position in the Lower 3rds playlist, never an input number."}},
          {"PTZ focus",
           {"\u2022 `/korvo/ptzfocusnearstart` on press and `/korvo/ptzfocusnearstop` on release; the same pair with "
            "far.",
            "\u2022 `/korvo/ptzfocusauto` and `/korvo/ptzfocusmanual` switch the focus mode."}},
          {"What Korvo sends back",
           {"State goes out to every controller once it first sends anything, and again whenever the state changes; "
            "changes made together arrive as one batch.",
            "\u2022 `/korvo/state/program`, `\u2026/preview`, `\u2026/dsk1`, `\u2026/dsk2` \u2014 the 1-based input "
            "number, or `0` for none.",
            "\u2022 `/korvo/state/pipmixarmed`, `\u2026/pipmixenabled`, `\u2026/pip/<n>` \u2014 PIP Mix and each PIP "
            "slot.",
            "\u2022 `/korvo/state/recording`, `\u2026/recordprogram`, `\u2026/timerrunning`, `\u2026/musicplaying` "
            "\u2014 `1` or `0`.",
            "\u2022 `/korvo/state/streamstatus` \u2014 the stream in one number: `0` idle, `1` connecting, `2` live, `3` "
            "failed. The failure's own message never leaves the app.",
            "\u2022 `/korvo/timerpresetminutes/<n>` \u2014 each preset slot's duration in minutes.",
            "\u2022 `/korvo/musictrackcount` and `/korvo/musictrackname/<n>` \u2014 the music queue with its track "
            "names, so a controller can offer a real song list that stays up to date.",
            "Ask again at any time with `/korvo/querystate`, `/korvo/querytimerpresets` and `/korvo/querymusictracks`; "
            "replies go back to the port the request came from."}},
          {"Example",
           {"`/korvo/play/3` takes input 3 straight to Program. `/korvo/preview` with int argument `2` puts input 2 up "
            "on Preview. `/korvo/fader` with float `0.5` parks the T-bar half way."}}}},
        {"Companion Module", network,
         {{std::nullopt,
           {"A published module for the Bitfocus Companion button-panel software, `companion-module-korvo-osc`, speaks "
            "the OSC surface above.",
            "It brings actions for the OSC commands, ready-made presets and feedbacks: Program, Preview, DSK 1, DSK 2, "
            "PIP Mix armed, PIP Mix on, each PIP slot, recording, Record Program, the stream as three lights, timer "
            "running and music playing.",
            "Feedbacks follow the state Korvo pushes, so takes made in Korvo light the buttons too."}}}},
        {"Save & Recall", save,
         {{std::nullopt,
           {"**SAVE** writes the whole show to one JSON project file. The save dialog's check box copies video and "
            "image files into a folder next to the project, or leaves them referenced where they are.",
            "**RECALL** opens a saved show again.", "`Ctrl+S` saves again to the same file without asking.",
            "Output devices and the headphone/cue settings belong to this computer and are not saved with the "
            "show."}}}},
        {"About", about,
         {{std::nullopt, {"**Korvo** \u2014 a live video mixer, made by Talvern.", "@version"}},
          {"NDI", {"NDI\u00ae is a registered trademark of Vizrt NDI AB.", "@link:https://ndi.video/"}},
          {"Third-party software",
           {"Korvo uses open-source components: Open Media Transport, Dear ImGui and nlohmann/json (each MIT), and the "
            "FFmpeg libraries (GPL version 2 or later, as the system builds them with x264), linked from the system's "
            "installed FFmpeg libraries for decoding, recording and streaming.",
            "Their full licence texts come with the libraries: every library Korvo uses from the system, FFmpeg and "
            "the others alike, keeps its own as `/usr/share/doc/<package>/copyright` (Dear ImGui's is "
            "`/usr/share/doc/libimgui-dev/copyright`, FFmpeg's `/usr/share/doc/libavcodec59/copyright`), and the "
            "Open Media Transport library's comes with that library."}}}},
    };
}

} // namespace

const std::vector<HelpTopic>& helpTopics()
{
    static const std::vector<HelpTopic> topics = buildTopics();
    return topics;
}

const std::string& aboutText()
{
    // __DATE__ is "Mmm dd yyyy" with the day padded by a space.
    static const std::string text = fmt::format("Version 1.0.0 (build {})", __DATE__);
    return text;
}

} // namespace korvo::ui
