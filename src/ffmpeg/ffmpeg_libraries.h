#pragma once
// The FFmpeg libraries Korvo is linked with: their versions, whether a ProRes encoder exists,
// error texts, and the one route by which FFmpeg's own messages reach the log. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// Once per process, on the first call of any function here that says so: FFmpeg's messages of
// error level and worse go to the log under "ffmpeg" (nothing else), the status text becomes the
// versions of the libraries actually loaded, and "FFmpeg loaded: {}" is logged under "recording".
void startFfmpeg();

// "avcodec x.y.z, avformat x.y.z" once startFfmpeg has run; until then "FFmpeg support was not
// built in".
std::string ffmpegStatusText();

// Why FFmpeg cannot be used; always empty, as the libraries are linked. Starts FFmpeg.
std::string ffmpegLoadError();

// Whether prores_aw or prores_ks exists. Starts FFmpeg.
bool ffmpegHasProResEncoder();

// FFmpeg's own text for one of its error codes.
std::string ffmpegErrorText(int code);

// "<step> failed: <FFmpeg's text for code>", how the writers report a failed FFmpeg call.
std::string ffmpegFailure(std::string_view step, int code);

// While it lives, `secret` is replaced by "…" in every FFmpeg message on its way to the log (an
// address FFmpeg quotes may hold a stream key), and the error lines FFmpeg logs on the thread
// that made it are kept for it: FFmpeg's codes alone do not tell a refused certificate from a
// server that hung up. Made and destroyed on one thread; scopes on one thread must not overlap.
class FfmpegMessageScope {
public:
    explicit FfmpegMessageScope(std::string secret);
    ~FfmpegMessageScope();
    FfmpegMessageScope(const FfmpegMessageScope&) = delete;
    FfmpegMessageScope& operator=(const FfmpegMessageScope&) = delete;

    // The lines kept since the scope began or was last cleared, already masked.
    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    std::string secret_;
    std::vector<std::string> lines_;
};

} // namespace korvo
