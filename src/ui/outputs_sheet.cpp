// The Outputs sheet: the settings shared by the five numbered outputs (NDI codec, what 2 x 4K
// sends, low-latency compositing, the timing overlay) above one card per output.

#include "mixer/mixer_state.h"
#include "ui/broadcast_status_backend.h"
#include "ui/icon_glyphs.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace korvo::ui {
namespace {

constexpr const char* ndiLinkLabel = "Get the NDI runtime";
constexpr const char* ndiLinkAddress = "https://ndi.video/tools/";

// A label vertically centred on a 22-point row, then the control 12 points further.
void rowLabel(const char* label)
{
    ImFont* f = font(regular, 11);
    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(top + (pts(22) - f->FontSize) / 2);
    text(f, colour(palette::mutedText, 0.7f), label);
    ImGui::SameLine(0, pts(12));
    ImGui::SetCursorPosY(top);
}

} // namespace

void MainWindow::Impl::drawOutputsSheet()
{
    if (!beginSheet("##sheetOutputs", 480, 0))
        return;
    displayTitle("OUTPUTS", 13);
    const MixerSnapshot& state = deps.mixer->state();
    IOutputControl* outputs = deps.outputControl;

    ImGui::BeginGroup();
    rowLabel("NDI codec");
    const char* codecs[] = {"Full bandwidth", "NDI|HX (H.264)"};
    int codec = state.ndiUseHX ? 1 : 0;
    const bool hxMissing = outputs && !outputs->ndiHxAvailable();
    const unsigned char codecDisabled[] = {0, static_cast<unsigned char>(hxMissing)};
    if (segmented("##codec", codecs, 2, codec, pts(220), codecDisabled))
        deps.mixer->setNdiUseHX(codec == 1);
    ImGui::EndGroup();
    tooltip("Full bandwidth is the original, always-worked behavior \u2014 uncompressed, and genuinely heavy on the "
            "network (~100-250Mbps for 1080p, inherent to the format). NDI|HX sends real H.264 instead, the same "
            "codec class the network's other NDI sources (e.g. OBSBOT cameras) already use \u2014 much lighter, at "
            "some quality cost.");
    if (hxMissing)
        wrappedText(font(regular, 9), colour(palette::mutedText, 0.5f),
                    "NDI|HX needs the NDI Advanced runtime, which isn't installed on this PC.", pts(440));
    textLink(ndiLinkLabel, ndiLinkAddress, 9);

    if (state.ndiUseHX && deps.broadcast) {
        if (const std::optional<std::string> status = deps.broadcast->status()) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            drawIcon(ImGui::GetWindowDrawList(), icon::warning, 9, ImVec2(at.x + pts(5), at.y + pts(6)),
                     colour(palette::orange));
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pts(14));
            wrappedText(font(regular, 9), colour(palette::orange), *status, pts(430));
        }
    }

    if (state.canvasMode == CanvasMode::dual4k) {
        ImGui::BeginGroup();
        rowLabel("NDI & recording resolution");
        const char* resolutions[] = {"4K", "2 x 4K"};
        int resolution = state.dual4KOutputResolution == Dual4KOutputResolution::full2x4K ? 1 : 0;
        if (segmented("##dualRes", resolutions, 2, resolution, pts(140), nullptr))
            deps.mixer->setDual4KOutputResolution(resolution == 1 ? Dual4KOutputResolution::full2x4K
                                                                  : Dual4KOutputResolution::standard4K);
        ImGui::EndGroup();
        tooltip("What the NDI broadcast and the recording actually send/write for \"2 x 4K\": standard 4K "
                "(3840x1080, same 32:9 shape, a quarter the pixels of the full canvas) or the genuine full "
                "7680x2160. On-screen output windows always show the full canvas regardless of this. 4K is the "
                "safer default \u2014 a real 7680-wide frame is heavier to encode/transmit than most networks or "
                "encoders comfortably keep up with.");
    }

    if (outputs) {
        ImGui::BeginGroup();
        bool lowLatency = outputs->lowLatency();
        if (toggleSwitch("Low latency (composite on arrival)", lowLatency, 11, false))
            outputs->setLowLatency(lowLatency);
        ImGui::SameLine(0, pts(20));
        ImGui::BeginGroup();
        toggleSwitch("Show timing stats", showOutputTiming, 11, false);
        ImGui::EndGroup();
        noteControl("Show timing stats");
        ImGui::EndGroup();
        tooltip("On: each output is composited the moment a new source frame arrives (lowest latency). Off: outputs "
                "run on a fixed clock at the show frame rate (steadier cadence). Timing stats overlay the Program "
                "pane.");
    }

    if (beginScrollList("##outputsList", 560)) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(12)));
        for (int output = 1; output <= 5; ++output)
            drawOutputRow(output);
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    doneButton();
    endSheet();
}

} // namespace korvo::ui
