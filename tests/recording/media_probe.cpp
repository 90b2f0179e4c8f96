#include "media_probe.h"

#include "test_pictures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvo::test {
namespace {

constexpr int stripWidth = 256;
constexpr int stripHeight = 8;

} // namespace

std::string runProgram(const std::vector<std::string>& arguments, int* exitCode)
{
    if (exitCode)
        *exitCode = -1;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {};
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    ::close(pipeEnds[0]);
    if (spawned != 0)
        return {};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

nlohmann::json probeMedia(const std::filesystem::path& file)
{
    const std::string text = runProgram({"ffprobe", "-v", "error", "-count_packets", "-show_streams", "-show_format",
                                         "-of", "json", file.string()});
    return nlohmann::json::parse(text, nullptr, false);
}

const nlohmann::json* streamOf(const nlohmann::json& probe, const std::string& kind)
{
    if (!probe.contains("streams"))
        return nullptr;
    for (const auto& stream : probe["streams"])
        if (stream.value("codec_type", "") == kind)
            return &stream;
    return nullptr;
}

std::vector<int64_t> decodeFrameNumbers(const std::filesystem::path& file)
{
    // Only the bar strip, shrunk, crosses the pipe.
    const std::string filter = "crop=iw:ih/8:0:0,scale=" + std::to_string(stripWidth) + ":" + std::to_string(stripHeight);
    const std::string gray = runProgram({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-vf", filter,
                                         "-fps_mode", "passthrough", "-pix_fmt", "gray", "-f", "rawvideo", "-"});
    std::vector<int64_t> numbers;
    const size_t frameBytes = static_cast<size_t>(stripWidth) * stripHeight;
    for (size_t at = 0; at + frameBytes <= gray.size(); at += frameBytes)
        numbers.push_back(readBarcode(reinterpret_cast<const uint8_t*>(gray.data() + at), stripWidth, stripHeight));
    return numbers;
}

std::vector<float> decodeSound(const std::filesystem::path& file)
{
    // The file's own times, and nothing before 0: AAC's priming lies there.
    const std::string bytes = runProgram({"ffmpeg", "-v", "error", "-copyts", "-i", file.string(), "-map", "0:a:0",
                                          "-af", "atrim=start=0", "-ac", "2", "-ar", "48000", "-f", "f32le", "-"});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace korvo::test
