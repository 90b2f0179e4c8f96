#include "media_clips.h"

#include "inputs/io/frame_to_bgra.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace korvo::test {

bool runFfmpeg(const std::vector<std::string>& arguments, std::string* error)
{
    TempDir scratch;
    const std::string messages = (scratch / "ffmpeg.txt").string();
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        if (error)
            *error = "ffmpeg could not be started";
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok && error) {
        std::ifstream file(messages);
        *error = std::string(std::istreambuf_iterator<char>(file), {});
    }
    return ok;
}

std::string numberedPictures(int width, int height, double fps, double seconds)
{
    // The code is drawn small, where the per-pixel expression is cheap, and scaled up.
    std::ostringstream graph;
    graph << "color=c=black:s=160x90:r=" << fps << ":d=" << seconds
          << ",format=yuv420p,geq=lum='if(bitand(N\\,pow(2\\,floor(X*" << kCodeBits
          << "/W)))\\,235\\,16)':cb=128:cr=128,scale=" << width << ":" << height << ":flags=neighbor";
    return graph.str();
}

std::string tone(double frequency, int sampleRate, double seconds, const std::string& layout)
{
    std::ostringstream graph;
    graph << "sine=frequency=" << frequency << ":sample_rate=" << sampleRate << ":duration=" << seconds
          << ",aformat=channel_layouts=" << layout;
    return graph.str();
}

std::filesystem::path makeClip(const std::filesystem::path& path, const ClipSpec& spec)
{
    std::vector<std::string> arguments;
    if (spec.video)
        arguments.insert(arguments.end(),
                         {"-f", "lavfi", "-i", numberedPictures(spec.width, spec.height, spec.fps, spec.seconds)});
    if (spec.audio)
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                           tone(spec.toneFrequency, spec.sampleRate, spec.seconds, spec.layout)});
    if (spec.video)
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-g",
                                           std::to_string(spec.keyframeInterval), "-pix_fmt", "yuv420p"});
    if (spec.audio)
        arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k"});
    arguments.push_back(path.string());
    std::string error;
    EXPECT_TRUE(runFfmpeg(arguments, &error)) << error;
    return path;
}

int frameNumber(const VideoFrame& frame)
{
    io::BgraImage picture;
    if (!io::cpuFrameToBgra(frame, picture))
        return -1;
    const int row = picture.height / 2;
    int number = 0;
    for (int bit = 0; bit < kCodeBits; ++bit) {
        const int x = (2 * bit + 1) * picture.width / (2 * kCodeBits);
        const uint8_t green = picture.pixels[(static_cast<size_t>(row) * picture.width + x) * 4 + 1];
        if (green > 96 && green < 160)
            return -1;
        if (green >= 160)
            number |= 1 << bit;
    }
    return number;
}

} // namespace korvo::test
