#include "support/ffmpeg_command.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvo::test {

bool runFfmpeg(const std::vector<std::string>& arguments, std::string* error, std::chrono::milliseconds limit)
{
    TempDir scratch;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess ffmpeg(std::move(argv), {.outputFile = scratch / "ffmpeg.txt"});
    const bool ok = ffmpeg.waitForExit(limit) == 0;
    if (!ok && error)
        *error = ffmpeg.started() ? ffmpeg.output() : "ffmpeg could not be started";
    return ok;
}

} // namespace korvo::test
