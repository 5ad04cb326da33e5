// Saves that are told to stop, and how often a save syncs. Every writer reads the stop request of
// the image being saved (its escape field): asked before it starts or while its file is being
// written, the save fails with "Save cancelled.", leaves no file (or the old file byte for byte)
// and no temporary file. The writers that work row by row report the rows written as the save
// goes. A file that replaces another is synced before the rename, a new one is not; the batch
// form of the command-line program syncs its output's file system once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "FileFaults.h"
#include "TestUtil.h"
#include "core/AtomicFile.h"
#include "core/DibImage.h"
#include "core/EncodeProgress.h"

using testutil::TempDir;

namespace {

struct Writer {
    const char* name;
    uint32_t code;
    uint32_t bpp;
    int32_t width, height;
    bool rowByRow; // reports progress while its rows go out (not only at its start and end)
};

// Pictures of a few hundred kilobytes or more, so a row writer's file takes several of the
// temporary file's 64 KB writes.
const Writer kWriters[] = {
    {"bmp", IMAGE_FORMAT_BMP, 24, 1200, 1000, true}, {"gif", IMAGE_FORMAT_GIF, 8, 700, 500, true},
    {"jpg", IMAGE_FORMAT_JPG, 24, 900, 700, true},   {"png", IMAGE_FORMAT_PNG, 24, 700, 500, true},
    {"ico", IMAGE_FORMAT_ICO, 24, 255, 255, false},  {"tif", IMAGE_FORMAT_TIF, 8, 700, 500, true},
    {"tga", IMAGE_FORMAT_TGA, 24, 700, 500, true},   {"dlr", IMAGE_FORMAT_RAW, 8, 2000, 1500, true},
    {"webp", IMAGE_FORMAT_WEBP, 24, 300, 200, false}, {"avif", IMAGE_FORMAT_AVIF, 24, 160, 120, false},
    {"jxl", IMAGE_FORMAT_JXL, 24, 300, 200, false},
};

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The image being saved and the progress it had at each write of the temporary file.
std::atomic<CDibImage*> g_saving{nullptr};
std::vector<int32_t> g_progressAtWrites;
std::atomic<int> g_stopAtWrite{0}; // 0: never; n: the stop request comes with the n-th write

void WatchWrites(AtomicFileIo& io)
{
    g_progressAtWrites.clear();
    io.write = [](int fd, const void* data, size_t size) -> ssize_t {
        CDibImage* image = g_saving.load();
        g_progressAtWrites.push_back(image->info.progress);
        if (int(g_progressAtWrites.size()) == g_stopAtWrite.load())
            image->info.escape = 1;
        return ::write(fd, data, size);
    };
}

} // namespace

TEST(SaveCancel, EveryWriterStopsWhenAskedAndLeavesNoFile)
{
    filefaults::FaultyCalls restore;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        std::unique_ptr<CDibImage> image(testutil::MakeRandom(w.width, w.height, w.bpp, 7));
        const std::string target = dir.Path(std::string("new.") + w.name);
        image->info.escape = 1;
        EXPECT_FALSE(image->Encode(target.c_str(), w.code));
        EXPECT_STREQ(image->GetLastError(), "Save cancelled.");
        EXPECT_TRUE(Entries(dir.Path("")).empty()) << "a file was left";
    }
}

TEST(SaveCancel, AStopDuringTheWriteKeepsTheOldFileByteForByte)
{
    filefaults::FaultyCalls restore;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string target = dir.Path(std::string("old.") + w.name);
        std::unique_ptr<CDibImage> old(testutil::MakeRandom(w.width, w.height, w.bpp, 1));
        ASSERT_TRUE(old->Encode(target.c_str(), w.code)) << old->GetLastError();
        const std::string before = ReadFile(target);

        std::unique_ptr<CDibImage> image(testutil::MakeRandom(w.width, w.height, w.bpp, 2));
        g_saving = image.get();
        g_stopAtWrite = 1; // the request comes while the first bytes go out
        WatchWrites(AtomicFileCalls());
        EXPECT_FALSE(image->Encode(target.c_str(), w.code));
        AtomicFileCalls() = AtomicFileIo{};
        EXPECT_STREQ(image->GetLastError(), "Save cancelled.");
        EXPECT_EQ(ReadFile(target), before);
        EXPECT_EQ(Entries(dir.Path("")).size(), 1u) << "a temporary file was left";
        // A row writer stops at its next row: fewer writes than the whole file takes.
        if (w.rowByRow) {
            image->info.escape = 0;
            g_stopAtWrite = 0;
            const size_t stoppedAfter = g_progressAtWrites.size();
            WatchWrites(AtomicFileCalls());
            ASSERT_TRUE(image->Encode(dir.Path(std::string("whole.") + w.name).c_str(), w.code));
            AtomicFileCalls() = AtomicFileIo{};
            EXPECT_LT(stoppedAfter, g_progressAtWrites.size());
        }
    }
}

TEST(SaveCancel, RowWritersReportTheRowsWrittenAsTheyGo)
{
    filefaults::FaultyCalls restore;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        std::unique_ptr<CDibImage> image(testutil::MakeRandom(w.width, w.height, w.bpp, 3));
        g_saving = image.get();
        g_stopAtWrite = 0;
        WatchWrites(AtomicFileCalls());
        ASSERT_TRUE(image->Encode(dir.Path(std::string("p.") + w.name).c_str(), w.code)) << image->GetLastError();
        AtomicFileCalls() = AtomicFileIo{};
        // Every writer ends at 100; a row writer has passed values in between on the way.
        EXPECT_EQ(image->info.progress, 100);
        ASSERT_FALSE(g_progressAtWrites.empty());
        bool between = false;
        for (size_t i = 0; i < g_progressAtWrites.size(); i++) {
            between = between || (g_progressAtWrites[i] > 0 && g_progressAtWrites[i] < 100);
            if (i > 0) {
                EXPECT_GE(g_progressAtWrites[i], g_progressAtWrites[i - 1]);
            }
        }
        if (w.rowByRow) {
            EXPECT_TRUE(between);
        }
    }
}

// A writer on a ghost (as Encode makes one) reports to the image it ghosts and reads that
// image's stop request.
TEST(SaveCancel, AGhostReportsToTheImageBeingSaved)
{
    std::unique_ptr<CDibImage> image(testutil::MakeRandom(4, 10, 24, 3));
    CDibImage ghost;
    ghost.Ghost(*image);
    EXPECT_TRUE(EncodeProgress(ghost, 3, 10));
    EXPECT_EQ(image->info.progress, 30);
    image->info.escape = 1;
    EXPECT_FALSE(EncodeProgress(ghost, 4, 10));
    EXPECT_TRUE(SaveStopRequested(ghost));
    EXPECT_EQ(ghost.info.progress, 0); // the ghost's own field is not the one read
}

namespace {

std::atomic<int> g_syncs{0};
std::atomic<int> g_fileSystemSyncs{0};

void CountSyncs(AtomicFileIo& io)
{
    g_syncs = 0;
    g_fileSystemSyncs = 0;
    io.sync = [](int fd) {
        g_syncs++;
        return fsync(fd);
    };
    io.syncFileSystem = [](int) {
        g_fileSystemSyncs++;
        return 0;
    };
}

} // namespace

TEST(SaveDurability, OnlyAFileThatReplacesAnotherIsSynced)
{
    filefaults::FaultyCalls restore;
    TempDir dir;
    std::unique_ptr<CDibImage> image(testutil::MakeRandom(64, 48, 24, 9));
    const std::string target = dir.Path("d.png");
    CountSyncs(AtomicFileCalls());
    ASSERT_TRUE(image->Encode(target.c_str(), IMAGE_FORMAT_PNG));
    EXPECT_EQ(g_syncs, 0) << "a new file was synced";
    ASSERT_TRUE(image->Encode(target.c_str(), IMAGE_FORMAT_PNG));
    EXPECT_EQ(g_syncs, 1) << "a replaced file was not synced before the rename";
    // Either way the file appears only whole, through a temporary file that does not stay.
    EXPECT_EQ(Entries(dir.Path("")), std::vector<std::string>{"d.png"});
    EXPECT_EQ(g_fileSystemSyncs, 0);
}

TEST(SaveDurability, SyncFileSystemSyncsOnceAndReportsAFailure)
{
    filefaults::FaultyCalls restore;
    TempDir dir;
    CountSyncs(AtomicFileCalls());
    std::string error;
    EXPECT_TRUE(SyncFileSystem(dir.Path(""), error)) << error;
    EXPECT_EQ(g_fileSystemSyncs, 1);
    AtomicFileCalls().syncFileSystem = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_FALSE(SyncFileSystem(dir.Path(""), error));
    EXPECT_EQ(error, "Can't write the files to disk: Input/output error");
    EXPECT_FALSE(SyncFileSystem(dir.Path("missing"), error));
    EXPECT_EQ(error, "Can't open the folder: No such file or directory");
}

namespace {

// The system calls the command-line program makes, counted by strace: how many of each name.
// -1 when strace cannot trace here (not installed, or tracing is not allowed).
std::map<std::string, int> TracedCalls(const std::vector<std::string>& cliArgs, const std::string& log)
{
    // LeakSanitizer cannot run under a tracer; the leak checks are the other tests' business.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + log + "' -e trace=fsync,fdatasync,syncfs,sync '" +
                          std::string(LUMACREST_CLI_PATH) + "'";
    for (const std::string& a : cliArgs)
        command += " '" + a + "'";
    command += " >/dev/null 2>&1";
    std::map<std::string, int> counts;
    if (std::system(command.c_str()) != 0)
        return {{"failed", -1}};
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        for (const char* name : {"fsync(", "fdatasync(", "syncfs(", "sync("})
            if (line.find(std::string(" ") + name) != std::string::npos || line.rfind(name, 0) == 0) {
                counts[std::string(name, std::strlen(name) - 1)]++;
                break;
            }
    return counts;
}

bool CanTrace()
{
    return std::system("strace -f -qq -o /dev/null -e trace=fsync true >/dev/null 2>&1") == 0;
}

} // namespace

TEST(SaveDurability, TheBatchSyncsItsFileSystemOnceAndItsNewFilesNever)
{
    if (!CanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    TempDir dir;
    std::vector<std::string> args = {"convert"};
    for (int i = 0; i < 3; i++) {
        std::unique_ptr<CDibImage> image(testutil::MakeRandom(40, 30, 24, uint32_t(i)));
        const std::string in = dir.Path("in" + std::to_string(i) + ".bmp");
        ASSERT_TRUE(image->Encode(in.c_str(), IMAGE_FORMAT_BMP));
        args.push_back(in);
    }
    args.insert(args.end(), {"--out-dir", dir.Path("out"), "--format", "png", "--jobs", "2"});
    std::map<std::string, int> calls = TracedCalls(args, dir.Path("first.log"));
    ASSERT_EQ(calls.count("failed"), 0u);
    EXPECT_EQ(Entries(dir.Path("out")).size(), 3u);
    EXPECT_EQ(calls["syncfs"], 1);
    EXPECT_EQ(calls["fsync"], 0) << "new files were synced one by one";
    // The same batch again replaces its three files: each is synced before its rename (and its
    // folder after it), and the file system once more at the end.
    calls = TracedCalls(args, dir.Path("second.log"));
    EXPECT_EQ(calls["syncfs"], 1);
    EXPECT_GE(calls["fsync"], 3);
}
