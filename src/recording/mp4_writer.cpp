#include "recording/mp4_writer.h"

#include "core/log.h"
#include "core/paths.h"
#include "recording/encoding_writer.h"
#include "ffmpeg/ffmpeg_libraries.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <tuple>

namespace korvo {
namespace {

constexpr int64_t aacBitRate = 192000;
constexpr size_t mp4QueuedPictures = 16;
constexpr std::chrono::milliseconds mp4RoomWait{50};

// The fragments begin at key frames; the header waits for the first of them, so that the edit
// list that hides the AAC encoder's priming samples is written (an empty header has none, and
// the sound would play late and outlast the pictures).
constexpr const char* fragmentedMovFlags = "+frag_keyframe+delay_moov+default_base_moof+write_colr";
constexpr const char* plainMovFlags = "+write_colr";

bool isH265(RecordingFormat format) { return format == RecordingFormat::h265; }

// One key frame a second, the bit rate asked for, and each encoder's speed setting.
void tuneMp4Encoder(AVCodecContext& encoder, AVDictionary** options, const ChannelWriter::Config& config)
{
    encoder.bit_rate = config.bitrate > 0 ? config.bitrate
                                          : recordingDefaultBitrate(config.width, config.height, RecordingQuality::standard);
    encoder.gop_size = std::max(1, static_cast<int>(std::lround(static_cast<double>(config.fpsNum) / config.fpsDen)));
    const std::string_view name = encoder.codec->name;
    if (name == "libx264") {
        av_dict_set(options, "preset", "veryfast", 0);
        av_dict_set(options, "profile", "high", 0);
    } else if (name == "libx265") {
        av_dict_set(options, "preset", "ultrafast", 0);
        av_dict_set(options, "profile", "main", 0);
        av_dict_set(options, "x265-params", "log-level=error", 0);
    } else {
        av_dict_set(options, "profile", isH265(config.format) ? "main" : "high", 0);
    }
}

// NV12, as the recording feed delivers it, for every encoder that takes it (the hardware ones,
// libx264); planar 4:2:0 for the others.
AVPixelFormat pictureFormatFor(const std::string& encoderName)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName.c_str());
    for (const AVPixelFormat* format = codec ? codec->pix_fmts : nullptr; format && *format != AV_PIX_FMT_NONE; ++format)
        if (*format == AV_PIX_FMT_NV12)
            return AV_PIX_FMT_NV12;
    return AV_PIX_FMT_YUV420P;
}

class Mp4Writer final : public EncodingWriter {
public:
    explicit Mp4Writer(Mp4Encoders encoders)
        : EncodingWriter(mp4QueuedPictures, mp4RoomWait)
        , encoders_(std::move(encoders))
    {
        description_ = "MP4";
    }

    bool open(const Config& config) override
    {
        if (refuseWhileOpen())
            return false;
        startFfmpeg();
        forgetRefusalsUnlessLike(config);
        // Most machines have no hardware encoder; what stopped an attempt that had an encoder (a
        // file that exists, a full disk) says more than that.
        std::string firstError;
        std::string firstErrorWithEncoder;
        for (const bool hardware : {true, false}) {
            for (const bool fragmented : {true, false}) {
                if (fragmented && !config.fragmentedMp4)
                    continue;
                std::string error;
                bool hadEncoder = false;
                bool askedAnEncoder = false;
                if (attempt(config, hardware, fragmented, hadEncoder, askedAnEncoder, error)) {
                    if (!fragmented && config.fragmentedMp4)
                        log("recording", "fragmented MP4 refused for {}; writing a plain MP4",
                            recordingFormatLabel(config.format));
                    log("recording", "MP4 writer open: {} {}x{} @ {}/{} ({})", pathToUtf8(config.path), config.width,
                        config.height, config.fpsNum, config.fpsDen, description_);
                    return true;
                }
                if (firstError.empty())
                    firstError = error;
                if (hadEncoder && firstErrorWithEncoder.empty())
                    firstErrorWithEncoder = error;
                if (!askedAnEncoder)
                    continue; // every one refused these settings before: said then
                log("recording", "MP4 writer attempt failed ({} encoder, {}): {}", hardware ? "hardware" : "software",
                    fragmented ? "fragmented" : "plain", error);
            }
        }
        recordError(firstErrorWithEncoder.empty() ? firstError : firstErrorWithEncoder);
        return false;
    }

private:
    // Encoders refuse by their settings, not by the file: the plain-file attempt after a fragmented
    // one, and the next file of this writer with the same settings, ask none that refused them
    // again (each refusal costs a driver search and a log line). Other settings may suit them.
    void forgetRefusalsUnlessLike(const Config& config)
    {
        const auto settings = std::tuple(config.format, config.width, config.height, config.fpsNum, config.fpsDen,
                                         config.bitrate);
        if (settings == refusedSettings_)
            return;
        refused_.clear();
        refusedSettings_ = settings;
    }

    bool attempt(const Config& config, bool hardware, bool fragmented, bool& hadEncoder, bool& askedAnEncoder,
                 std::string& error)
    {
        const std::vector<std::string>& names =
            hardware ? (isH265(config.format) ? encoders_.hardwareH265 : encoders_.hardwareH264)
                     : (isH265(config.format) ? encoders_.softwareH265 : encoders_.softwareH264);
        FileRecipe recipe;
        std::string encoderName;
        for (const std::string& name : names) {
            std::string encoderError;
            if (const auto refusal = refused_.find(name); refusal != refused_.end()) {
                encoderError = refusal->second;
            } else {
                askedAnEncoder = true;
                recipe.videoEncoder =
                    openVideoEncoder(name.c_str(), config, pictureFormatFor(name), "mp4", tuneMp4Encoder, encoderError);
                if (recipe.videoEncoder) {
                    encoderName = name;
                    break;
                }
                refused_[name] = encoderError;
            }
            if (error.empty())
                error = encoderError;
        }
        if (!recipe.videoEncoder) {
            if (error.empty())
                error = "no encoder to try";
            return false;
        }
        hadEncoder = true;
        recipe.container = "mp4";
        recipe.flushEveryPacket = fragmented;
        recipe.movFlags = fragmented ? fragmentedMovFlags : plainMovFlags;
        recipe.repeat = VideoTrack::Repeat::encodeAgain;
        recipe.audioEncoder = "aac";
        recipe.audioBitRate = aacBitRate;
        error.clear();
        if (!startFile(config, std::move(recipe), error))
            return false;
        description_ = fmt::format("{}{}, {}", encoderName, hardware ? " (hardware)" : "",
                                   fragmented ? "fragmented MP4" : "MP4");
        return true;
    }

    Mp4Encoders encoders_;
    std::map<std::string, std::string> refused_; // encoder name -> why it would not open
    std::tuple<RecordingFormat, int, int, int, int, uint32_t> refusedSettings_{};
};

} // namespace

std::unique_ptr<ChannelWriter> createMp4Writer(Mp4Encoders encoders)
{
    return std::make_unique<Mp4Writer>(std::move(encoders));
}

bool probeMp4VideoEncoder(RecordingFormat format, const Mp4Encoders& encoders)
{
    if (format != RecordingFormat::h264 && format != RecordingFormat::h265)
        return false;
    startFfmpeg();
    const bool h265 = isH265(format);
    for (const auto* names : {h265 ? &encoders.hardwareH265 : &encoders.hardwareH264,
                              h265 ? &encoders.softwareH265 : &encoders.softwareH264})
        for (const std::string& name : *names)
            if (avcodec_find_encoder_by_name(name.c_str()))
                return true;
    return false;
}

} // namespace korvo
