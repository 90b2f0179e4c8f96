/*
 * Writes ProRes video with PCM sound to a MOV file through FFmpeg. Opening walks the list of
 * encoder names in order and keeps the first that opens, with the tuning function setting profile
 * and threads on each candidate. That encoder then goes into a recipe with the container and sound
 * choices, and the base class starts the file from it. A failure at either stage records an error
 * and returns false.
 */
#include "recording/prores_writer.h"

#include "core/log.h"
#include "core/paths.h"
#include "recording/encoding_writer.h"
#include "ffmpeg/ffmpeg_libraries.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

namespace korvo {
namespace {

constexpr size_t proResQueuedPictures = 6;
constexpr int mostProResThreads = 8;
constexpr std::array<const char*, 5> proResKsProfileNames{"proxy", "lt", "standard", "hq", "4444"};

void tuneProResEncoder(AVCodecContext& encoder, AVDictionary** options, const ChannelWriter::Config& config)
{
    // The clamp keeps the profile a valid index into the five names, which are used further down.
    const int profile = std::clamp(proResProfileFor(config.format), 0, 4);
    encoder.profile = profile;
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; 32
    // cores give 8.
    encoder.thread_count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, mostProResThreads);
    encoder.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    av_dict_set(options, "vendor", "apl0", 0);
    if (std::string_view(encoder.codec->name) == "prores_ks")
        av_dict_set(options, "profile", proResKsProfileNames[static_cast<size_t>(profile)], 0);
}

class ProResWriter final : public EncodingWriter {
public:
    explicit ProResWriter(std::vector<std::string> encoders)
        : EncodingWriter(proResQueuedPictures, std::chrono::milliseconds(0))
        , encoders_(std::move(encoders))
    {
        description_ = "ProRes (FFmpeg)";
    }

    bool open(const Config& config) override
    {
        if (refuseWhileOpen())
            return false;
        startFfmpeg();
        const AVPixelFormat format =
            config.format == RecordingFormat::proRes4444 ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV422P10LE;
        FileRecipe recipe;
        // Kept apart from the recipe, which is moved away before the name is needed for the
        // description.
        std::string encoderName;
        for (const std::string& name : encoders_) {
            std::string error;
            recipe.videoEncoder = openVideoEncoder(name.c_str(), config, format, "mov", tuneProResEncoder, error);
            if (recipe.videoEncoder) {
                encoderName = name;
                break;
            }
            // A name this FFmpeg build lacks is passed over silently; only an encoder that exists
            // but would not open is logged.
            if (avcodec_find_encoder_by_name(name.c_str()))
                log("recording", "{} failed to open: {}", name, error);
        }
        if (!recipe.videoEncoder) {
            recordError("this FFmpeg build has no usable ProRes encoder");
            return false;
        }
        recipe.container = "mov";
        recipe.movFlags = "+write_colr";
        recipe.appleVendorTag = true;
        recipe.repeat = VideoTrack::Repeat::copyPacket;
        recipe.audioEncoder = "pcm_f32le";
        std::string error;
        if (!startFile(config, std::move(recipe), error)) {
            recordError(error);
            return false;
        }
        // Set only once the file has started, so a failed open leaves the earlier description in
        // place.
        description_ = fmt::format("{} (FFmpeg)", encoderName);
        log("recording", "MOV writer open: {} {}x{} @ {}/{} ({}, {})", pathToUtf8(config.path), config.width,
            config.height, config.fpsNum, config.fpsDen, recordingFormatLabel(config.format), description_);
        return true;
    }

private:
    std::vector<std::string> encoders_;
};

} // namespace

std::unique_ptr<ChannelWriter> createProResWriter(std::vector<std::string> encoders)
{
    return std::make_unique<ProResWriter>(std::move(encoders));
}

} // namespace korvo
