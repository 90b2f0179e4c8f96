// Show files and media that are not what they claim: each is refused with a clear error or
// becomes a placeholder, the running show stays whole, and a save that cannot finish leaves the
// previous file as it was. Also the saver's edge cases.
#include "project/project_manager.h"

#include "core/gpu.h"
#include "core/paths.h"
#include "core/ui_thread.h"
#include "inputs/missing_source_input.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"
#include "project/media_paths.h"
#include "project/project_reader.h"

#include "case_name.h"
#include "file_input.h"
#include "picture_files.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace korvo::test {
namespace {
namespace fs = std::filesystem;
using project::Json;

// A small valid show that SetUp loads and other cases distort: padded with blanks, cut after 40
// characters or wrapped in an array. It must stay a complete project by itself, or those cases
// would be refused for the wrong reason.
constexpr const char* runningShow = R"json({"inputs": [
    {"key": "a", "kind": "ndi", "name": "Running", "ndiSourceName": "HOST (Running)"}], "programKey": "a"})json";

// Loads a show from a temporary folder before each test, then remembers the mixer's inputs and
// snapshot version, so that a test can prove a refused file changed nothing. Derived fixtures add
// parameters or saving helpers.
class HostileShowTest : public testing::Test {
protected:
    void SetUp() override
    {
        UiThread::attach();
        // The working folder belongs to the whole process, so it is kept here and put back in
        // TearDown for the tests that follow.
        workingFolder_ = fs::current_path();
        fs::current_path(dir.path()); // relative text must never be looked up here
        writeFile(dir / "running.json", runningShow);
        ASSERT_TRUE(manager.load(dir / "running.json").ok);
        // Taken after the load, so both values describe the show as it runs, not the empty mixer.
        running = mixer.inputs();
        version = mixer.snapshot()->version;
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the process has left the temporary
        // folder by the time TempDir goes.
        fs::current_path(workingFolder_);
        mixer.stopAllInputs();
        UiThread::shutdown();
    }

    // The running show, untouched.
    void expectRunningShowWhole()
    {
        // Shared pointers compare by address, so loading an equal show again would also fail here:
        // the very same input objects have to be there.
        EXPECT_EQ(mixer.inputs(), running);
        // The input list alone would not show a change elsewhere in the mixer's state, so the
        // snapshot's version is compared too.
        EXPECT_EQ(mixer.snapshot()->version, version);
    }

    // The order of these members matters. The factory is built from the GPU object and the manager
    // from mixer and factory; destruction runs backwards, so the manager goes before what it
    // refers to and the folder goes last.
    TempDir dir;
    Gpu gpu; // no context: stills stay in memory
    VideoInputFactory factory{gpu, nullptr};
    MixerState mixer{nullptr};
    ProjectManager manager{mixer, &factory};
    // Holding shared owners keeps the old inputs alive, so a new input can't turn up at an old
    // address and pass for the same one.
    std::vector<std::shared_ptr<Input>> running;
    uint64_t version = 0;

private:
    fs::path workingFolder_;
};

struct ShowFileCase {
    const char* name;
    // Makes the file when the case runs, because the temporary folder doesn't exist yet when the
    // table is built. Returns the path to load.
    std::function<fs::path(const fs::path& dir)> make;
};

// The base already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class HostileShowFile : public HostileShowTest, public testing::WithParamInterface<ShowFileCase> {};

TEST_P(HostileShowFile, IsRefusedWithoutTouchingTheRunningShow)
{
    const fs::path show = GetParam().make(dir.path());
    const ProjectResult result = manager.load(show);
    EXPECT_FALSE(result.ok);
    // The message names the path that was asked for, not where it leads: for LinkToFifo that is
    // show.json, not pipe.
    EXPECT_EQ(result.error, "Couldn't open " + pathToUtf8(show) + ".");
    expectRunningShowWhole();
}

fs::path fifoAt(const fs::path& path)
{
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a loader
    // that opened it would hang the test. EXPECT is used because ASSERT can't return from a
    // function with a result.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

// These paths fail before their content counts. Reading /dev/zero to its end would never finish,
// and the link shows that the check must look at the target's type, not at the link's.
INSTANTIATE_TEST_SUITE_P(Files, HostileShowFile, testing::Values(
    ShowFileCase{"Fifo", [](const fs::path& dir) { return fifoAt(dir / "show.json"); }},
    ShowFileCase{"LinkToFifo", [](const fs::path& dir) {
        fs::create_symlink(fifoAt(dir / "pipe"), dir / "show.json");
        return dir / "show.json";
    }},
    ShowFileCase{"DevZero", [](const fs::path&) { return fs::path("/dev/zero"); }},
    ShowFileCase{"Folder", [](const fs::path& dir) { return dir.parent_path(); }},
    ShowFileCase{"FortyMegabytes", [](const fs::path& dir) {
        // A valid show padded with blanks: the size alone refuses it.
        writeFile(dir / "show.json", std::string(runningShow) + std::string(40u << 20, ' '));
        // 40u << 20 is 41,943,040 blanks, so maxShowFileBytes must stay below that for this case
        // to mean anything.
        return dir / "show.json";
    }}),
    CaseName{});

TEST_F(HostileShowTest, AShowOfExactlyTheLargestSizeStillLoads)
{
    std::string text = runningShow;
    // JSON allows blanks after the root value, so the text stays valid while it grows to the exact
    // limit. One comparison that excludes the limit itself would fail here.
    text.resize(ProjectManager::maxShowFileBytes, ' ');
    writeFile(dir / "big.json", text);
    EXPECT_TRUE(manager.load(dir / "big.json").ok);
}

struct TextCase {
    const char* name;
    std::string text;
};

// Unlike HostileShowFile, the file itself can be read here and its content is at fault, which is
// why the expected error differs.
class NoShowText : public HostileShowTest, public testing::WithParamInterface<TextCase> {};

TEST_P(NoShowText, IsRefusedWithoutTouchingTheRunningShow)
{
    writeFile(dir / "show.json", GetParam().text);
    const ProjectResult result = manager.load(dir / "show.json");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "That file doesn't look like a Korvo project.");
    // Warnings belong to a show that was loaded; a refusal gives the error alone.
    EXPECT_TRUE(result.warnings.empty());
    expectRunningShowWhole();
}

// CutShort ends inside the string "ndi", with the array and both objects still open. NoMarkerKey
// has inputs2, which must not pass for inputs. NestedTooDeep reaches 201 levels, counting the root
// object. In BrokenUtf8, C3 starts a two-byte character, but 28 is no continuation byte.
INSTANTIATE_TEST_SUITE_P(Texts, NoShowText, testing::Values(
    TextCase{"Empty", ""},
    TextCase{"CutShort", std::string(runningShow).substr(0, 40)},
    TextCase{"AnArray", "[" + std::string(runningShow) + "]"},
    TextCase{"NoMarkerKey", R"({"title": "not a show", "inputs2": []})"},
    TextCase{"NestedTooDeep", R"({"inputs": [], "x": )" + std::string(200, '[') + std::string(200, ']') + "}"},
    TextCase{"BrokenUtf8", "{\"inputs\": [], \"name\": \"\xC3\x28\"}"}),
    CaseName{});

struct MediaCase {
    const char* name;
    // Gives only the kind and the media path, and puts the file in place; the test adds the key
    // and name that all cases share.
    std::function<Json(const fs::path& dir, const fs::path& media)> record; // the "inputs" element
};

class HostileMedia : public HostileShowTest, public testing::WithParamInterface<MediaCase> {};

// Anything that would open a FIFO would block here for good; a placeholder keeps the place.
TEST_P(HostileMedia, BecomesAPlaceholder)
{
    // The media folder of show.json is its name without the extension plus " Media", beside the
    // show file.
    const fs::path media = dir / "show Media";
    fs::create_directories(media);
    Json record = GetParam().record(dir.path(), media);
    record["key"] = "m";
    record["name"] = "Clip";
    // The input is put on program to show that the placeholder takes over its key: program must
    // point at the placeholder rather than at nothing.
    Json root = {{"inputs", Json::array({record})}, {"programKey", "m"}};
    writeFile(dir / "show.json", root.dump());

    const ProjectResult result = manager.load(dir / "show.json");
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(mixer.inputs().size(), 1u);
    EXPECT_EQ(mixer.inputs()[0]->kind(), InputKind::missing);
    EXPECT_EQ(mixer.state().program, mixer.inputs()[0]->id);
    // The show has no version and lacks other keys, so the reader's own warnings may come first;
    // the one about the media is last.
    EXPECT_EQ(result.warnings.back(), "Not found: Clip");
}

INSTANTIATE_TEST_SUITE_P(Paths, HostileMedia, testing::Values(
    MediaCase{"FifoInMediaFolder", [](const fs::path&, const fs::path& media) {
        // The FIFO lies exactly where the relative name leads, so only its file type can rule it
        // out.
        fifoAt(media / "Clip.mov");
        return Json{{"kind", "mediaFile"}, {"mediaRelativePath", "Clip.mov"}};
    }},
    MediaCase{"LinkToFifoByAbsolutePath", [](const fs::path& dir, const fs::path&) {
        fs::create_symlink(fifoAt(dir / "pipe"), dir / "Clip.mov");
        return Json{{"kind", "mediaFile"}, {"mediaAbsolutePath", (dir / "Clip.mov").string()}};
    }},
    MediaCase{"StillThatIsAFifo", [](const fs::path& dir, const fs::path&) {
        return Json{{"kind", "stillImage"}, {"mediaAbsolutePath", fifoAt(dir / "Logo.png").string()}};
    }},
    MediaCase{"WindowsPathNamingAFileHere", [](const fs::path& dir, const fs::path&) {
        // A backslash is an ordinary character in a POSIX file name, so this makes one file of
        // that whole name in the working folder. A loader that took the text as a relative path
        // would find it.
        writeFile(dir / "C:\\Clips\\Clip.mov", "not opened");
        return Json{{"kind", "mediaFile"}, {"mediaAbsolutePath", "C:\\Clips\\Clip.mov"}};
    }},
    MediaCase{"RelativeAbsolutePath", [](const fs::path& dir, const fs::path&) {
        fs::create_directories(dir / "clips");
        // SetUp made dir the working folder, so clips/Clip.mov would be found if the absolute path
        // field were allowed to hold relative text.
        writeFile(dir / "clips" / "Clip.mov", "not opened");
        return Json{{"kind", "mediaFile"}, {"mediaAbsolutePath", "clips/Clip.mov"}};
    }}),
    CaseName{});

// A picture that opens, outside the media folder or below it, named so that it would be found
// there: the media folder holds bare file names, so none of them is followed. A copy-media save
// of the show would otherwise copy the private file into the show's folder.
fs::path privatePicture(const fs::path& dir)
{
    fs::create_directories(dir / "private");
    // The picture has to be a real one: if a loader followed the name, the input would become a
    // still image and not a placeholder, and the case would fail.
    EXPECT_TRUE(writeSplitGreyPng(dir / "private" / "Holiday.png", 8, 8, 4, 0, 255));
    return dir / "private" / "Holiday.png";
}

INSTANTIATE_TEST_SUITE_P(NamesLeadingOutOfTheMediaFolder, HostileMedia, testing::Values(
    MediaCase{"DotDot", [](const fs::path& dir, const fs::path&) {
        privatePicture(dir);
        return Json{{"kind", "stillImage"}, {"mediaRelativePath", "../private/Holiday.png"}};
    }},
    MediaCase{"SubFolder", [](const fs::path&, const fs::path& media) {
        // Here the picture lies below the media folder itself, so a check that the path stays
        // inside the folder would not be enough.
        privatePicture(media);
        return Json{{"kind", "stillImage"}, {"mediaRelativePath", "private/Holiday.png"}};
    }},
    MediaCase{"AbsoluteAsRelative", [](const fs::path& dir, const fs::path&) {
        // Joining a folder and an absolute path with the filesystem library's / gives the absolute
        // path alone, so a plain join would open the private picture.
        return Json{{"kind", "stillImage"}, {"mediaRelativePath", privatePicture(dir).string()}};
    }},
    MediaCase{"LinkInTheFolderLeadingOut", [](const fs::path& dir, const fs::path& media) {
        // Holiday.png is a bare name and passes that check; only resolving the link shows that it
        // leads elsewhere.
        fs::create_symlink(privatePicture(dir), media / "Holiday.png");
        return Json{{"kind", "stillImage"}, {"mediaRelativePath", "Holiday.png"}};
    }},
    MediaCase{"LinkFoundByTheAbsolutePathsName", [](const fs::path& dir, const fs::path& media) {
        // The Windows path can't be opened here, but its last part is the link's name in the media
        // folder. A search by that name needs the same link check.
        fs::create_symlink(privatePicture(dir), media / "Holiday.png");
        return Json{{"kind", "stillImage"}, {"mediaAbsolutePath", "C:\\Pictures\\Holiday.png"}};
    }}),
    CaseName{});

TEST_F(HostileShowTest, ANameLeadingOutOfTheMediaFolderIsLoggedWithItsReason)
{
    fs::create_directories(dir / "show Media");
    privatePicture(dir.path());
    fs::create_symlink(dir / "private" / "Holiday.png", dir / "show Media" / "Linked.png");
    writeFile(dir / "show.json", Json{{"inputs", Json::array({
        {{"key", "a"}, {"kind", "stillImage"}, {"name", "A"}, {"mediaRelativePath", "../private/Holiday.png"}},
        {{"key", "b"}, {"kind", "stillImage"}, {"name", "B"}, {"mediaRelativePath", "Linked.png"}}})}}.dump());
    // The capture starts after the files are made, so it holds the output of the load. The count
    // of 1 also rules out logging a reason twice.
    StderrCapture log;
    ASSERT_TRUE(manager.load(dir / "show.json").ok);
    EXPECT_EQ(log.count("[project] Media name ../private/Holiday.png is no bare file name in " +
                        pathToUtf8(dir / "show Media") + "; not followed\n"), 1);
    EXPECT_EQ(log.count("[project] Media name Linked.png links out of " + pathToUtf8(dir / "show Media") +
                        "; not followed\n"), 1);
}

// A media name is whatever the show's author wrote: logged, it can neither begin a forged line nor
// drive a terminal (ESC, or U+009B, which a terminal takes for ESC [).
TEST_F(HostileShowTest, AMediaNameIsLoggedOnOneLine)
{
    // The last literal is split because a hex escape takes every hex digit that follows: \x9B2J in
    // one piece would read the 2 as part of the number. C2 9B is U+009B in UTF-8.
    const std::string forged = "\n00:00:00.000 [project] forged\x1B[2J\xC2\x9B" "2J";
    const std::string escaped = "\\n00:00:00.000 [project] forged\\x1B[2J\\u009B2J";
    fs::create_directories(dir / "show Media");
    privatePicture(dir.path());
    // A POSIX file name may hold any byte but a slash and zero, so the link really can bear this
    // name and gets as far as the link check.
    fs::create_symlink(dir / "private" / "Holiday.png", dir / "show Media" / ("Linked" + forged + ".png"));
    writeFile(dir / "show.json", Json{{"inputs", Json::array({
        {{"key", "a"}, {"kind", "stillImage"}, {"name", "A"}, {"mediaRelativePath", "../x" + forged + ".png"}},
        {{"key", "b"}, {"kind", "stillImage"}, {"name", "B"}, {"mediaRelativePath", "Linked" + forged + ".png"}}})}}
                                      .dump());
    StderrCapture log;
    ASSERT_TRUE(manager.load(dir / "show.json").ok);
    EXPECT_EQ(log.count("[project] Media name ../x" + escaped + ".png is no bare file name in "), 1) << log.text();
    EXPECT_EQ(log.count("[project] Media name Linked" + escaped + ".png links out of "), 1) << log.text();
    // The line break is part of the search text: the forged words may appear within a line, but
    // not at the start of one.
    EXPECT_EQ(log.count("\n00:00:00.000 [project] forged"), 0) << log.text();
    EXPECT_EQ(log.text().find('\x1B'), std::string::npos);
    EXPECT_EQ(log.text().find("\xC2\x9B"), std::string::npos);
}

TEST_F(HostileShowTest, ALinkWithinTheMediaFolderIsFollowed)
{
    const fs::path media = dir / "show Media";
    fs::create_directories(media);
    ASSERT_TRUE(writeSplitGreyPng(media / "Logo.png", 8, 8, 4, 0, 255));
    // A relative link target is resolved from the link's own folder, so this one stays inside. It
    // is the counterpart to the refused links: being a link is no reason for refusal.
    fs::create_symlink("Logo.png", media / "Linked.png");
    writeFile(dir / "show.json", Json{{"inputs", Json::array({
        {{"key", "a"}, {"kind", "stillImage"}, {"name", "A"}, {"mediaRelativePath", "Linked.png"}}})}}.dump());
    ASSERT_TRUE(manager.load(dir / "show.json").ok);
    ASSERT_EQ(mixer.inputs().size(), 1u);
    EXPECT_EQ(mixer.inputs()[0]->kind(), InputKind::stillImage);
}

TEST_F(HostileShowTest, ABackgroundLoopThatIsNoAbsolutePathIsNotOpened)
{
    writeFile(dir / "loop.mov", "not opened");
    fifoAt(dir / "pipe.mov");
    // The first name exists in the working folder and would open if looked up there, the second is
    // no absolute path on POSIX, and the third is absolute but a FIFO. The show itself must still
    // load each time.
    for (const std::string& loop : std::vector<std::string>{"loop.mov", "C:\\loop.mov", (dir / "pipe.mov").string()}) {
        // The doubled braces make windows an object with one key; with single ones the JSON
        // library would build an array of two strings.
        Json root = {{"inputs", Json::array()}, {"windows", {{"backgroundLoopPath", loop}}}};
        writeFile(dir / "show.json", root.dump());
        ASSERT_TRUE(manager.load(dir / "show.json").ok) << loop;
        EXPECT_EQ(mixer.state().backgroundLoop, nullptr) << loop;
    }
}

// A save over FileInputs, whose files are copied without a decoder.
class SaveTest : public HostileShowTest {
protected:
    std::shared_ptr<Input> addFile(const fs::path& path, InputKind kind = InputKind::mediaFile)
    {
        fs::create_directories(path.parent_path());
        // An existing file is left as it is, so a test can put its own content there first.
        if (!fs::exists(path))
            writeFile(path, "clip bytes");
        auto input = std::make_shared<FileInput>(kind, path);
        mixer.addInput(input);
        return input;
    }
    // Reads the file back through the project reader. If that fails, the expectation is recorded
    // and an empty document returned, so the caller's checks fail instead of using an empty
    // optional.
    ProjectDocument savedDocument(const fs::path& show)
    {
        auto text = readFileText(show);
        EXPECT_TRUE(text);
        auto read = readProjectDocument(text.value_or(""));
        EXPECT_TRUE(read.document);
        return read.document.value_or(ProjectDocument{});
    }
    void clearShow()
    {
        // The loop walks a copy, since removing an input changes the mixer's list.
        for (const auto& input : std::vector(mixer.inputs()))
            mixer.removeInput(input->id);
    }
};

TEST_F(SaveTest, ALongNameIsCutSoTheCopyCanBeMade)
{
    clearShow();
    auto clip = addFile(dir / "src" / "Clip.mov");
    clip->setName(std::string(300, 'n'));
    const ProjectResult result = manager.save(dir / "show.json", true);
    ASSERT_TRUE(result.ok) << result.error;
    const ProjectDocument document = savedDocument(dir / "show.json");
    ASSERT_EQ(document.inputs.size(), 1u);
    const std::string copy = document.inputs[0].mediaRelativePath.value_or("");
    // The limit applies to the name without its extension: 300 letters are cut to
    // maxSafeNameBytes, then .mov from the source file is added.
    EXPECT_EQ(copy, std::string(project::maxSafeNameBytes, 'n') + ".mov");
    EXPECT_EQ(readFileText(dir / "show Media" / copy), "clip bytes");
}

// Nested folders that bring the show's path within a few bytes of PATH_MAX: the show file
// itself fits, a media file's name in the folder beside it does not.
fs::path showAtTheEdgeOfPathMax(const fs::path& base)
{
    // With P for PATH_MAX, which counts the ending zero byte, the show's path has P-8 bytes and
    // P-4 with .tmp. The folder "S Media" beside it has P-7 and still fits, but /Clip.mov adds 9
    // and gives P+2.
    const size_t target = PATH_MAX - 8; // room for ".tmp", none for "/Clip.mov" after " Media"
    size_t remaining = target - std::string("/S.json").size() - base.string().size();
    fs::path folder = base;
    // Each turn uses 201 bytes, a slash and 200 letters. It stops at 250 or less, so the last
    // folder also stays under the usual 255-byte limit for one name: 250 left gives 249 letters,
    // and 251 takes one more turn and leaves 50.
    for (; remaining > 250; remaining -= 201)
        folder /= std::string(200, 'd');
    // One byte is taken off for the slash that /= puts in.
    folder /= std::string(remaining - 1, 'e');
    fs::create_directories(folder);
    EXPECT_EQ((folder / "S.json").string().size(), target);
    return folder / "S.json";
}

TEST_F(SaveTest, AMediaFolderWithNoRoomForANameFailsAndKeepsThePreviousFile)
{
    const fs::path show = showAtTheEdgeOfPathMax(dir.path());
    // The running show has just a network input and needs no media folder, so this save succeeds
    // and leaves a previous file to compare with.
    ASSERT_TRUE(manager.save(show, false).ok);
    const std::optional<std::string> previous = readFileText(show);

    clearShow();
    addFile(dir / "src" / "Clip.mov");
    const ProjectResult copied = manager.save(show, true);
    EXPECT_FALSE(copied.ok);
    // The folder itself can still be made, so the failure has to come from copying the clip.
    EXPECT_TRUE(copied.error.starts_with("Couldn't copy " + pathToUtf8(dir / "src" / "Clip.mov") + ": "))
        << copied.error;
    EXPECT_EQ(readFileText(show), previous);

    clearShow();
    mixer.addInput(factory.createColorCard(0x102030, "Card"));
    StderrCapture log;
    // A card's picture is written even when media isn't copied. Losing it costs that one input and
    // a warning, whereas a clip that can't be copied stops the whole save.
    const ProjectResult still = manager.save(show, false);
    EXPECT_TRUE(still.ok) << still.error;
    EXPECT_EQ(still.warnings, std::vector<std::string>{"Couldn't save the snapshot \"Card\""});
    EXPECT_TRUE(savedDocument(show).inputs.empty());
    EXPECT_EQ(log.count("[project] No free file name for \"Card\" in " + pathToUtf8(project::mediaFolderFor(show)) + "\n"), 1);
    EXPECT_EQ(log.count("[project] Couldn't save the snapshot \"Card\": left out of the show file\n"), 1);
}

// The show file is a link into a shared folder, readable by the group only, with the user's
// own files beside it and beside the card's picture that bear the names of old temporaries.
TEST_F(SaveTest, ASaveReplacesTheLinkedFileKeepsItsPermissionsAndTouchesNoOtherFile)
{
    clearShow();
    mixer.addInput(factory.createColorCard(0x102030, "Card"));
    fs::create_directories(dir / "shared");
    writeFile(dir / "shared" / "Gala.json", "{}");
    // The mode is set by chmod because the umask could take bits away when the file is created.
    ASSERT_EQ(::chmod((dir / "shared" / "Gala.json").c_str(), 0640), 0);
    fs::create_symlink(dir / "shared" / "Gala.json", dir / "Gala.json");
    writeFile(dir / "Gala.json.tmp", "notes");
    fs::create_directories(dir / "Gala Media");
    writeFile(dir / "Gala Media" / "Card.png.tmp", "a picture of the user's");

    const ProjectResult result = manager.save(dir / "Gala.json", false);
    ASSERT_TRUE(result.ok) << result.error;
    // Renaming a new file over the link's own path would leave a regular file here and the shared
    // show unchanged.
    EXPECT_TRUE(fs::is_symlink(dir / "Gala.json"));
    ASSERT_EQ(savedDocument(dir / "shared" / "Gala.json").inputs.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "shared" / "Gala.json").c_str(), &info), 0);
    // The mask 07777 drops the file type from st_mode and keeps the permission bits with setuid,
    // setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFileText(dir / "Gala.json.tmp"), "notes");
    EXPECT_EQ(readFileText(dir / "Gala Media" / "Card.png.tmp"), "a picture of the user's");
    // The picture goes into the folder named after the link, beside the link and not beside its
    // target in shared.
    EXPECT_TRUE(fs::is_regular_file(dir / "Gala Media" / "Card.png"));
}

TEST_F(SaveTest, FailuresNameTheirCauseAndWriteNoShowFile)
{
    clearShow();
    // A regular file takes the folder's name, so the folder can't be created.
    writeFile(dir / "blocked Media", "a file where the folder goes");
    ProjectResult result = manager.save(dir / "blocked.json", true);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.starts_with("Couldn't create the folder " + pathToUtf8(dir / "blocked Media") + ": "))
        << result.error;
    EXPECT_FALSE(fs::exists(dir / "blocked.json"));

    auto clip = addFile(dir / "src" / "Gone.mov");
    // The input stays in the mixer and still names this path, so the save meets a missing file
    // and, further down, a FIFO in its place.
    fs::remove(dir / "src" / "Gone.mov");
    result = manager.save(dir / "gone.json", true);
    EXPECT_EQ(result.error, "Couldn't copy " + pathToUtf8(dir / "src" / "Gone.mov") + ": No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "gone.json"));

    fifoAt(dir / "src" / "Gone.mov");
    result = manager.save(dir / "gone.json", true);
    // This reason comes from checking the file type, not from a failed system call: a copy that
    // simply opened the FIFO would wait for good.
    EXPECT_EQ(result.error, "Couldn't copy " + pathToUtf8(dir / "src" / "Gone.mov") + ": not a regular file");
}

TEST_F(SaveTest, TheMediaFolderIsMadeOnlyWhenSomethingMayGoInIt)
{
    // The running show holds one network placeholder.
    ASSERT_TRUE(manager.save(dir / "net.json", false).ok);
    EXPECT_FALSE(fs::exists(dir / "net Media"));
    ASSERT_TRUE(manager.save(dir / "net.json", true).ok);
    // Asking for media to be copied is enough to make the folder, even though a network input has
    // nothing to put in it.
    EXPECT_TRUE(fs::is_directory(dir / "net Media"));
    EXPECT_TRUE(fs::is_empty(dir / "net Media"));
    ASSERT_EQ(savedDocument(dir / "net.json").inputs.size(), 1u);
    // The saved kind is the one from the loaded show, so an unconnected source isn't turned into a
    // missing one by saving.
    EXPECT_EQ(savedDocument(dir / "net.json").inputs[0].kind, "ndi");
    EXPECT_EQ(savedDocument(dir / "net.json").inputs[0].ndiSourceName, "HOST (Running)");
}

TEST_F(SaveTest, FullScaleAndFullVolumeAreLeftOut)
{
    std::optional<double> volume;
    ProjectManager::Hooks hooks;
    // The hook captures volume by reference, so each save sees the value the loop has just set.
    hooks.musicPlaylist = [&] { return ProjectMusicPlaylist{"playlist", {}, volume}; };
    manager.setHooks(hooks);
    // A scale or volume of 1.0 is saved as no key at all, while 1.2 and 0.8 come back unchanged.
    const struct {
        double scale;
        std::optional<double> volume;
        std::optional<double> savedScale;
        std::optional<double> savedVolume;
    } cases[] = {{1.0, 1.0, std::nullopt, std::nullopt}, {1.2, 0.8, 1.2, 0.8}};
    for (const auto& c : cases) {
        mixer.setThumbnailScale(c.scale);
        volume = c.volume;
        ASSERT_TRUE(manager.save(dir / "show.json", false).ok);
        const ProjectDocument document = savedDocument(dir / "show.json");
        EXPECT_EQ(document.windows.thumbnailScale, c.savedScale);
        EXPECT_EQ(document.windows.musicVolume, c.savedVolume);
    }
}

TEST_F(SaveTest, MidiBindingsThatAreNoObjectStillGiveEverySection)
{
    ProjectManager::Hooks hooks;
    hooks.midiBindings = [] { return Json::array({1, 2}); };
    manager.setHooks(hooks);
    ASSERT_TRUE(manager.save(dir / "show.json", false).ok);
    // The raw JSON is parsed instead of the typed document, because the point is that the keys are
    // really in the file; at() throws if one is missing.
    const Json root = Json::parse(*readFileText(dir / "show.json"));
    for (const char* section : {"midiInputBindings", "midiActionBindings", "midiPreviewBindings", "midiDSK1Bindings",
                                "midiDSK2Bindings", "midiSceneBindings", "midiPIPMixPositionBindings",
                                "midiPIPToggleBindings"})
        EXPECT_EQ(root.at(section), Json::object()) << section;
}

TEST_F(SaveTest, ASceneKeepsAMusicKeyThatIsNoUuidWhileItsTrackIsSaved)
{
    writeFile(dir / "bed.m4a", "music");
    // The path is pasted into the JSON text without escaping, so the temporary folder's name must
    // hold no quote or backslash. Parsing before writing would reveal a broken text at once.
    writeFile(dir / "keys.json", Json::parse(R"json({"inputs": [],
        "musicPlaylist": {"mode": "playlist", "tracks": [{"key": "old-key", "name": "Bed",
            "mediaAbsolutePath": ")json" + (dir / "bed.m4a").string() + R"json("}]},
        "scenes": [{"id": "0A1B2C3D-0000-4000-8000-00000000000A", "name": "S", "fadeDuration": 1,
            "musicTrackKey": "old-key", "keying": {}}]})json").dump());
    ASSERT_TRUE(manager.load(dir / "keys.json").ok);
    ASSERT_TRUE(manager.save(dir / "saved.json", false).ok);
    EXPECT_EQ(savedDocument(dir / "saved.json").scenes->at(0).musicTrackKey, "old-key");

    ProjectManager::Hooks hooks; // the bed now holds another track only
    hooks.musicPlaylist = [&] {
        // The new track uses the same audio file under another key, so the scene's reference is
        // matched by key and not by path. As old-key no longer names a saved track, the scene is
        // saved without it.
        return ProjectMusicPlaylist{"playlist", {{"new-key", "Other", (dir / "bed.m4a").string()}}, std::nullopt};
    };
    manager.setHooks(hooks);
    ASSERT_TRUE(manager.save(dir / "saved.json", false).ok);
    EXPECT_EQ(savedDocument(dir / "saved.json").scenes->at(0).musicTrackKey, std::nullopt);
}

} // namespace
} // namespace korvo::test
