#include "ffmpeg/ffmpeg_libraries.h"

#include "core/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <vector>

namespace korvo {
namespace {

std::mutex ffmpegStatusMutex;
std::string ffmpegStatus = "FFmpeg support was not built in";
std::once_flag ffmpegStartOnce;
constexpr size_t longestFfmpegLine = 4096;

std::mutex maskedSecretsMutex;
std::vector<std::string> maskedSecrets; // one entry per live scope with a secret
thread_local std::vector<std::string>* keptLines = nullptr;

void maskSecrets(std::string& line)
{
    constexpr std::string_view mask = "\u2026";
    std::lock_guard lock(maskedSecretsMutex);
    for (const std::string& secret : maskedSecrets)
        for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + mask.size()))
            line.replace(at, secret.size(), mask);
}

std::string versionText(unsigned version)
{
    return fmt::format("{}.{}.{}", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
}

// FFmpeg may build one line from several calls; each thread collects its pieces until a newline
// (or until a line grows implausibly long).
void logFfmpegMessage(void* context, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_ERROR)
        return;
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &printPrefix);
    pending += piece;
    const bool lineEnded = !pending.empty() && pending.back() == '\n';
    if (!lineEnded && pending.size() < longestFfmpegLine)
        return;
    if (lineEnded)
        pending.pop_back();
    maskSecrets(pending);
    if (keptLines)
        keptLines->push_back(pending);
    log("ffmpeg", pending);
    pending.clear();
}

} // namespace

void startFfmpeg()
{
    std::call_once(ffmpegStartOnce, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(logFfmpegMessage);
        const std::string version =
            fmt::format("avcodec {}, avformat {}", versionText(avcodec_version()), versionText(avformat_version()));
        {
            std::lock_guard lock(ffmpegStatusMutex);
            ffmpegStatus = version;
        }
        log("recording", "FFmpeg loaded: {}", version);
    });
}

std::string ffmpegStatusText()
{
    std::lock_guard lock(ffmpegStatusMutex);
    return ffmpegStatus;
}

std::string ffmpegLoadError()
{
    startFfmpeg();
    return {};
}

bool ffmpegHasProResEncoder()
{
    startFfmpeg();
    return avcodec_find_encoder_by_name("prores_aw") || avcodec_find_encoder_by_name("prores_ks");
}

std::string ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE * 4] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string ffmpegFailure(std::string_view step, int code)
{
    return fmt::format("{} failed: {}", step, ffmpegErrorText(code));
}

FfmpegMessageScope::FfmpegMessageScope(std::string secret)
    : secret_(std::move(secret))
{
    startFfmpeg();
    if (!secret_.empty()) {
        std::lock_guard lock(maskedSecretsMutex);
        maskedSecrets.push_back(secret_);
    }
    keptLines = &lines_;
}

FfmpegMessageScope::~FfmpegMessageScope()
{
    keptLines = nullptr;
    if (!secret_.empty()) {
        std::lock_guard lock(maskedSecretsMutex);
        maskedSecrets.erase(std::find(maskedSecrets.begin(), maskedSecrets.end(), secret_));
        std::fill(secret_.begin(), secret_.end(), '\0');
    }
}

} // namespace korvo
