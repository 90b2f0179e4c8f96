// Opening media files: what the player learns of a file, the formats its pictures arrive in, and
// files that must not open: empty, garbage, cut short, and files that name other files or
// network addresses, which must not be read or contacted.

#include "inputs/media/ffmpeg_local_file.h"
#include "inputs/media/media_file_input.h"
#include "inputs/media/media_player.h"
#include "media_clips.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace korvo {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A TCP port on loopback that counts who connects to it.
class ListeningPort {
public:
    ListeningPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ListeningPort() { ::close(fd_); }
    int port() const { return port_; }
    // A connection attempt completes its handshake with the kernel at once; none waiting means
    // none was made.
    bool connected() const
    {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Reports whether anything opened the file while it was watched.
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& path)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK);
        ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(fd_); }
    bool touched() const
    {
        char events[4096];
        return ::read(fd_, events, sizeof events) > 0;
    }

private:
    int fd_ = -1;
};

struct HostileCase {
    std::string name;
    std::string fileName;
    // The file's bytes, given the folder (which holds "other.ts") and a listening port.
    std::function<std::string(const std::filesystem::path& folder, int port)> content;
    std::string reason; // what the operator is told, after the file's name

    friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
};

std::string hlsPlaylist(const std::string& entry)
{
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\n" + entry + "\n#EXT-X-ENDLIST\n";
}

class HostileFile : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, IsRefusedWithAReasonAndReachesNothingElse)
{
    test::TempDir folder;
    test::ClipSpec spec;
    spec.seconds = 1;
    const auto other = test::makeClip(folder / "other.ts", spec);
    const std::string otherBytes = readFile(other);
    ListeningPort port;
    const auto path = folder / GetParam().fileName;
    writeFile(path, GetParam().content(folder.path(), port.port()));

    OpenWatch watch(other);
    std::string error;
    auto player = MediaPlayer::open(path, {}, &error);
    EXPECT_FALSE(player);
    EXPECT_EQ(error, GetParam().fileName + " " + GetParam().reason);
    EXPECT_FALSE(watch.touched()) << "the named file was read";
    EXPECT_FALSE(port.connected()) << "the named address was contacted";

    // The input reports the same reason to its caller.
    std::string inputError;
    EXPECT_FALSE(MediaFileInput::open(path, &inputError));
    EXPECT_EQ(inputError, error);
}

std::string randomBytes(size_t count)
{
    std::mt19937 random(11);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    MediaOpen, HostileFile,
    testing::Values(
        HostileCase{"ZeroBytes", "empty.mp4", [](auto&, int) { return std::string(); }, "is empty"},
        HostileCase{"Garbage", "garbage.mp4", [](auto&, int) { return randomBytes(64 * 1024); },
                    "isn't a video or sound file Korvo can play"},
        HostileCase{"CutBeforeItsIndex", "cut.mp4",
                    [](const std::filesystem::path& folder, int) {
                        // A plain MP4 keeps its index at the end, so half of it has none.
                        test::ClipSpec spec;
                        spec.seconds = 1;
                        const std::string whole = readFile(test::makeClip(folder / "whole.mp4", spec));
                        return whole.substr(0, whole.size() / 2);
                    },
                    "isn't a video or sound file Korvo can play"},
        HostileCase{"PlaylistNamingALocalFile", "list.m3u8",
                    [](const std::filesystem::path& folder, int) {
                        return hlsPlaylist((folder / "other.ts").string());
                    },
                    "refers to other files, which Korvo doesn't follow"},
        HostileCase{"PlaylistNamingAnAddress", "list.m3u8",
                    [](auto&, int port) {
                        return hlsPlaylist("http://127.0.0.1:" + std::to_string(port) + "/segment.ts");
                    },
                    "refers to other files, which Korvo doesn't follow"},
        HostileCase{"PlaylistDisguisedAsAClip", "clip.mp4",
                    [](const std::filesystem::path& folder, int) {
                        return hlsPlaylist((folder / "other.ts").string());
                    },
                    "refers to other files, which Korvo doesn't follow"},
        HostileCase{"FileList", "list.ffconcat",
                    [](const std::filesystem::path& folder, int) {
                        return "ffconcat version 1.0\nfile '" + (folder / "other.ts").string() + "'\n";
                    },
                    "refers to other files, which Korvo doesn't follow"},
        HostileCase{"SessionDescriptionNamingAnAddress", "stream.sdp",
                    [](auto&, int port) {
                        return "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " +
                               std::to_string(port) + " RTP/AVP 96\na=rtpmap:96 H264/90000\n";
                    },
                    "refers to other files, which Korvo doesn't follow"},
        // FFmpeg picks its picture-sequence reader by these names alone.
        HostileCase{"TextNamedAsAPicture", "notes.png", [](auto&, int) { return std::string("Running order\n"); },
                    "isn't a video or sound file Korvo can play"},
        HostileCase{"TargaStill", "still.tga",
                    [](auto&, int) {
                        // An uncompressed 1x1 true-colour TGA.
                        std::string tga(18, '\0');
                        tga[2] = 2;
                        tga[12] = 1;
                        tga[14] = 1;
                        tga[16] = 24;
                        return tga + std::string("\x10\x20\x30", 3);
                    },
                    "isn't a video or sound file Korvo can play"}),
    [](const testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

TEST(MediaOpen, AFileCannotOpenAnyOtherFileFromInside)
{
    test::TempDir folder;
    test::ClipSpec spec;
    spec.seconds = 1;
    const auto clip = test::makeClip(folder / "clip.mp4", spec);
    const auto other = test::makeClip(folder / "other.mp4", spec);
    std::string error;
    auto file = media::LocalMediaFile::open(clip, error);
    ASSERT_TRUE(file) << error;

    // Demuxers open further files through this one door, nested ones included.
    AVFormatContext* context = file->context();
    AVIOContext* io = nullptr;
    EXPECT_EQ(context->io_open(context, &io, ("file:" + other.string()).c_str(), AVIO_FLAG_READ, nullptr),
              AVERROR(EPERM));
    EXPECT_EQ(context->io_open(context, &io, "http://127.0.0.1:9/x", AVIO_FLAG_READ, nullptr), AVERROR(EPERM));
    ASSERT_EQ(context->io_open(context, &io, ("file:" + clip.string()).c_str(), AVIO_FLAG_READ, nullptr), 0);
    avio_closep(&io);
}

TEST(MediaOpen, AFileNameThatLooksLikeAnAddressIsAPlainFile)
{
    test::TempDir folder;
    std::filesystem::create_directories(folder / "http:");
    test::ClipSpec spec;
    spec.seconds = 1;
    const auto clip = test::makeClip(folder / "http:" / "clip.mp4", spec);
    std::string error;
    auto player = MediaPlayer::open(folder.path() / "http:" / "clip.mp4", {}, &error);
    EXPECT_TRUE(player) << error;
    EXPECT_FALSE(MediaPlayer::open("concat:" + clip.string() + "|" + clip.string(), {}, &error));
}

TEST(MediaOpen, TellsSizeRateDurationAndStreams)
{
    test::TempDir folder;
    test::ClipSpec spec;
    spec.width = 322;
    spec.height = 182;
    spec.fps = 30000.0 / 1001;
    spec.seconds = 2;
    const auto clip = test::makeClip(folder / "clip.mkv", spec);
    std::string error;
    auto player = MediaPlayer::open(clip, {}, &error);
    ASSERT_TRUE(player) << error;
    EXPECT_TRUE(player->hasVideo());
    EXPECT_TRUE(player->hasAudio());
    EXPECT_EQ(player->width(), 322);
    EXPECT_EQ(player->height(), 182);
    EXPECT_NEAR(player->frameRate(), 29.97, 0.01);
    EXPECT_NEAR(player->duration(), 2.0, 0.05);
    EXPECT_EQ(player->rotation(), 0);

    auto silent = MediaPlayer::open(clip, {.decodeAudio = false}, &error);
    ASSERT_TRUE(silent) << error;
    EXPECT_FALSE(silent->hasAudio());

    spec.video = false;
    auto soundOnly = MediaPlayer::open(test::makeClip(folder / "tone.m4a", spec), {.decodeAudio = false}, &error);
    EXPECT_FALSE(soundOnly);
    EXPECT_EQ(error, "no playable video or audio");
}

struct PixelCase {
    std::string name;
    std::vector<std::string> encoding; // ffmpeg output options
    std::string extension;
    PixelFormat expected;
    int width;
    int height;
    bool fullRange;
    bool hasAlpha;

    friend void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }
};

class PictureFormat : public testing::TestWithParam<PixelCase> {};

TEST_P(PictureFormat, ArrivesInTheNearestFrameFormatWithItsContent)
{
    const PixelCase& c = GetParam();
    test::TempDir folder;
    const auto clip = folder / ("clip." + c.extension);
    // Odd sizes show where pictures are cut to even numbers.
    std::vector<std::string> arguments = {
        "-f", "lavfi", "-i",
        "color=c=black:s=321x181:r=25:d=0.4,format=yuv444p,geq=lum='if(bitand(N\\,pow(2\\,floor(X*10/W)))\\,235\\,16)':"
        "cb=128:cr=128"};
    arguments.insert(arguments.end(), c.encoding.begin(), c.encoding.end());
    arguments.push_back(clip.string());
    std::string error;
    ASSERT_TRUE(test::runFfmpeg(arguments, &error)) << error;

    auto player = MediaPlayer::open(clip, {}, &error);
    ASSERT_TRUE(player) << error;
    EXPECT_EQ(player->width(), c.width);
    EXPECT_EQ(player->height(), c.height);
    player->start();
    player->seek(0.2);
    ASSERT_TRUE(test::pollUntil([&] { return player->prerolled(); }));
    auto frame = player->latestFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format, c.expected);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
    EXPECT_EQ(frame->fullRange, c.fullRange);
    EXPECT_EQ(frame->hasAlpha, c.hasAlpha);
    EXPECT_EQ(frame->premultiplied, !c.hasAlpha);
    EXPECT_EQ(frame->fpsNum, 25);
    EXPECT_EQ(frame->fpsDen, 1);
    // Pooled pictures are aligned for vector code; three-plane ones stay where the decoder put them.
    if (c.expected != PixelFormat::i420) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->planes[0].data) % 64, 0u);
    }
    EXPECT_EQ(test::frameNumber(*frame), 5);
}

// Most video decodes to three planes: its pictures are shown in the decoder's own planes, no copy
// made. They must be the very picture the ffmpeg command decodes from the same frame, at a size
// whose rows and chroma rows are not round numbers, in colour (a swapped Cb and Cr shows).
TEST(MediaOpen, ThreePlanePicturesAreShownInTheDecodersOwnPlanes)
{
    test::TempDir folder;
    const auto clip = folder / "clip.mp4";
    std::string error;
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=330x186:r=25:d=0.4", "-c:v", "libx264", "-pix_fmt",
                                 "yuv420p", clip.string()},
                                &error))
        << error;
    const auto reference = folder / "frame5.yuv";
    ASSERT_TRUE(test::runFfmpeg({"-i", clip.string(), "-vf", "select=eq(n\\,5)", "-frames:v", "1", "-pix_fmt",
                                 "yuv420p", "-f", "rawvideo", reference.string()},
                                &error))
        << error;
    const std::string expected = readFile(reference);
    constexpr int width = 330;
    constexpr int height = 186;
    ASSERT_EQ(expected.size(), static_cast<size_t>(width * height * 3 / 2));

    auto player = MediaPlayer::open(clip, {}, &error);
    ASSERT_TRUE(player) << error;
    player->start();
    player->seek(0.2);
    ASSERT_TRUE(test::pollUntil([&] { return player->prerolled(); }));
    const auto frame = player->latestFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->format, PixelFormat::i420);
    ASSERT_EQ(frame->width, width);
    ASSERT_EQ(frame->height, height);
    const auto differences = [&](const FramePlane& plane, int planeWidth, int planeHeight, size_t offset) {
        int count = 0;
        for (int y = 0; y < planeHeight; ++y)
            for (int x = 0; x < planeWidth; ++x)
                count += plane.data[y * plane.stride + x]
                      != static_cast<uint8_t>(expected[offset + static_cast<size_t>(y * planeWidth + x)]);
        return count;
    };
    const size_t lumaBytes = width * height;
    EXPECT_EQ(differences(frame->planes[0], width, height, 0), 0);
    EXPECT_EQ(differences(frame->planes[1], width / 2, height / 2, lumaBytes), 0);
    EXPECT_EQ(differences(frame->planes[2], width / 2, height / 2, lumaBytes + lumaBytes / 4), 0);
}

std::vector<std::string> raw(const std::string& pixelFormat)
{
    return {"-c:v", "rawvideo", "-pix_fmt", pixelFormat};
}

INSTANTIATE_TEST_SUITE_P(
    MediaOpen, PictureFormat,
    testing::Values(PixelCase{"Yuv420InPlace", raw("yuv420p"), "nut", PixelFormat::i420, 320, 180, false, false},
                    PixelCase{"FullRangeYuv420InPlace", raw("yuvj420p"), "mkv", PixelFormat::i420, 320, 180, true,
                              false},
                    PixelCase{"JpegInPlace", {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"}, "avi",
                              PixelFormat::i420, 320, 180, true, false},
                    PixelCase{"Nv12Copied", raw("nv12"), "nut", PixelFormat::nv12, 320, 180, false, false},
                    PixelCase{"TenBitToP010", raw("yuv420p10le"), "nut", PixelFormat::p010, 320, 180, false, false},
                    PixelCase{"Yuv422ToUyvy", raw("yuv422p"), "nut", PixelFormat::uyvy, 320, 180, false, false},
                    PixelCase{"UyvyCopied", raw("uyvy422"), "nut", PixelFormat::uyvy, 320, 180, false, false},
                    PixelCase{"Yuv444ToUyvy", raw("yuv444p"), "nut", PixelFormat::uyvy, 320, 180, false, false},
                    PixelCase{"GreyToNv12", raw("gray"), "nut", PixelFormat::nv12, 320, 180, false, false},
                    PixelCase{"RgbToBgra", raw("rgb24"), "nut", PixelFormat::bgra, 321, 181, false, false},
                    PixelCase{"BgraCopied", raw("bgra"), "nut", PixelFormat::bgra, 321, 181, false, true},
                    PixelCase{"AlphaToBgra", raw("yuva420p"), "nut", PixelFormat::bgra, 321, 181, false, true}),
    [](const testing::TestParamInfo<PixelCase>& param) { return param.param.name; });

} // namespace
} // namespace korvo
