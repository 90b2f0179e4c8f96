// A process that records for the tests that must end or confine a writer from outside:
//   writer_child forever <file>   writes a fragmented MP4 with sound until it is killed, saying
//                                 "wrote <n>" after each frame;
//   writer_child fill <format> <folder>
//                                 mounts a 256 KiB tmpfs on folder in a mount namespace of its
//                                 own and records into it until the disk is full, then says
//                                 "error: <lastError>" and "disk full: <0|1>"; what the full disk
//                                 holds is copied beside folder as "kept.<extension>" (the tmpfs
//                                 ends with the process); exit 77 when no tmpfs can be mounted here.
//   writer_child limit <bytes> <file>
//                                 writes a fragmented MP4 with sound under a file size limit of
//                                 <bytes> until a write fails, then says "error: <lastError>"
//                                 and "file too large: <0|1>".

#include "recording/mp4_writer.h"
#include "recording/prores_writer.h"

#include "clip_feeder.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace korvo;

constexpr int childWidth = 640;
constexpr int childHeight = 360;

ChannelWriter::Config childConfig(RecordingFormat format, const std::filesystem::path& path)
{
    ChannelWriter::Config config;
    config.path = path;
    config.format = format;
    config.width = childWidth;
    config.height = childHeight;
    config.fpsNum = 30;
    config.fpsDen = 1;
    return config;
}

int recordForever(const std::filesystem::path& path)
{
    auto writer = createMp4Writer();
    const auto config = childConfig(RecordingFormat::h264, path);
    if (!writer->open(config)) {
        std::printf("error: %s\n", writer->lastError().c_str());
        return 1;
    }
    test::ClipFeeder feeder(config, PixelFormat::nv12);
    for (int64_t n = 0;; ++n) {
        if (!feeder.writeFrame(*writer, n)) {
            std::printf("error: %s\n", writer->lastError().c_str());
            return 1;
        }
        std::printf("wrote %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int fillDisk(const std::string& formatWord, const std::filesystem::path& folder)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
        std::printf("no tmpfs: %s\n", std::strerror(errno));
        return 77;
    }
    const auto format = parseRecordingFormat(formatWord).value_or(RecordingFormat::h264);
    auto writer = isProResFormat(format) ? createProResWriter() : createMp4Writer();
    const auto config = childConfig(format, folder / ("clip." + std::string(recordingFormatExtension(format))));
    if (writer->open(config)) {
        test::ClipFeeder feeder(config, isProResFormat(format) ? PixelFormat::bgra : PixelFormat::nv12);
        for (int64_t n = 0; n < 3000 && feeder.writeFrame(*writer, n); ++n) {
        }
        writer->finish();
    }
    std::error_code ignored;
    std::filesystem::copy_file(config.path, folder.parent_path() / ("kept." + std::string(recordingFormatExtension(format))),
                               ignored);
    std::printf("error: %s\ndisk full: %d\n", writer->lastError().c_str(),
                driveLimitIn(writer->lastError()) == DriveLimit::full ? 1 : 0);
    return 0;
}

// The limit cuts the file wherever it falls, as a full drive does, but at a byte the test picks.
int recordUnderLimit(const std::string& bytes, const std::filesystem::path& path)
{
    const rlimit limit{std::stoull(bytes), RLIM_INFINITY};
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::printf("no limit: %s\n", std::strerror(errno));
        return 1;
    }
    auto writer = createMp4Writer();
    const auto config = childConfig(RecordingFormat::h264, path);
    if (writer->open(config)) {
        test::ClipFeeder feeder(config, PixelFormat::nv12);
        for (int64_t n = 0; n < 3000 && feeder.writeFrame(*writer, n); ++n) {
        }
        writer->finish();
    }
    std::printf("error: %s\nfile too large: %d\n", writer->lastError().c_str(),
                driveLimitIn(writer->lastError()) == DriveLimit::fileSize ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "forever" && argc == 3)
        return recordForever(argv[2]);
    if (mode == "fill" && argc == 4)
        return fillDisk(argv[2], argv[3]);
    if (mode == "limit" && argc == 4)
        return recordUnderLimit(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s forever <file> | fill <format> <folder> | limit <bytes> <file>\n", argv[0]);
    return 2;
}
