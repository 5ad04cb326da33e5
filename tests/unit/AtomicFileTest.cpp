// Saving over an existing file: whatever step fails (the temporary file, a write, a full disk,
// the encoder, the sync, the close, the rename), the original keeps its exact bytes and no
// temporary file is left; a save killed at any moment leaves the old file or the new one.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestUtil.h"
#include "FileFaults.h"
#include "core/AtomicFile.h"

using testutil::TempDir;

namespace {

// SHA-256 of a file, through the system's sha256sum.
std::string Sha256(const std::string& path)
{
    const std::string command = "sha256sum '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    char digest[65] = {};
    const size_t n = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, n);
}

// Whether the file holds exactly these bytes (read in large blocks: the files here are 20 MB).
bool FileEquals(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<uint8_t> block(1 << 20);
    size_t at = 0;
    bool same = true;
    for (size_t n; same && (n = std::fread(block.data(), 1, block.size(), f)) > 0; at += n)
        same = at + n <= bytes.size() && std::memcmp(block.data(), bytes.data() + at, n) == 0;
    std::fclose(f);
    return same && at == bytes.size();
}

int FilesIn(const std::string& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        n++;
    return n;
}

using filefaults::FaultyCalls;
using filefaults::Fault;
using filefaults::kFaults;

} // namespace

TEST(AtomicFile, EveryFailingStepKeepsTheOriginal)
{
    FaultyCalls restore;
    TempDir dir;
    const std::string target = dir.Path("photo.bmp");
    std::unique_ptr<CDibImage> old(testutil::MakeRandom(40, 30, 24, 1));
    ASSERT_TRUE(old->Encode(target.c_str(), IMAGE_FORMAT_BMP));
    const std::string original = Sha256(target);
    ASSERT_EQ(original.size(), 64u);
    std::unique_ptr<CDibImage> image(testutil::MakeRandom(300, 200, 24, 2)); // 180 KB of pixels

    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        filefaults::Reset();
        fault.install(AtomicFileCalls());
        image->SetLastError("");
        EXPECT_FALSE(image->Encode(target.c_str(), IMAGE_FORMAT_BMP));
        AtomicFileCalls() = AtomicFileIo{};
        // The file's reason, also where a failed write made the encoder give up.
        EXPECT_STREQ(image->GetLastError(), fault.message);
        EXPECT_EQ(Sha256(target), original);
        EXPECT_EQ(FilesIn(dir.Path("")), 1) << "a temporary file was left";
    }
    // The same image saves once nothing fails.
    ASSERT_TRUE(image->Encode(target.c_str(), IMAGE_FORMAT_BMP));
    EXPECT_NE(Sha256(target), original);
}

TEST(AtomicFile, EncoderFailingMidwayKeepsTheOriginal)
{
    TempDir dir;
    const std::string target = dir.Path("notes.bin");
    dir.Write("notes.bin", std::vector<uint8_t>(5000, 'x'));
    const std::string original = Sha256(target);
    std::string error;
    // Half the data written, then the writer gives up.
    const bool ok = AtomicWriteFile(target, [](FILE* f) {
        std::vector<uint8_t> half(100000, 'y');
        std::fwrite(half.data(), 1, half.size(), f);
        return false;
    }, error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Sha256(target), original);
    EXPECT_EQ(FilesIn(dir.Path("")), 1);

    // A real encoder refusing its image (a 24-bit image as GIF) after the file was opened.
    CDibImage rgb(8, 8, 24, 0);
    const std::string gif = dir.Path("anim.gif");
    dir.Write("anim.gif", std::vector<uint8_t>(300, 'g'));
    const std::string gifOriginal = Sha256(gif);
    EXPECT_FALSE(rgb.Encode(gif.c_str(), IMAGE_FORMAT_GIF));
    EXPECT_STREQ(rgb.GetLastError(), "GIF Images must be 8 bit or less");
    EXPECT_EQ(Sha256(gif), gifOriginal);
    EXPECT_EQ(FilesIn(dir.Path("")), 2);
}

TEST(AtomicFile, WritesThatReturnShortAreCompleted)
{
    FaultyCalls restore;
    TempDir dir;
    AtomicFileCalls().write = [](int fd, const void* data, size_t size) -> ssize_t {
        return ::write(fd, data, std::min<size_t>(size, 7));
    };
    std::unique_ptr<CDibImage> image(testutil::MakeRandom(33, 17, 8, 3));
    const std::string target = dir.Path("short.bmp");
    ASSERT_TRUE(image->Encode(target.c_str(), IMAGE_FORMAT_BMP));
    AtomicFileCalls() = AtomicFileIo{};
    CDibImage back;
    ASSERT_TRUE(back.Decode(target.c_str(), IMAGE_FORMAT_BMP));
    EXPECT_TRUE(testutil::SamePixels(*image, back));
}

TEST(AtomicFile, ReadOnlyTargetIsRefusedBeforeAnythingIsWritten)
{
    FaultyCalls restore;
    TempDir dir;
    dir.Write("ro.tga", std::vector<uint8_t>(64, 'r'));
    chmod(dir.Path("ro.tga").c_str(), 0444);
    bool created = false;
    AtomicFileCalls().createTemp = [&created](char* path) {
        created = true;
        return mkstemp(path);
    };
    std::string error;
    EXPECT_FALSE(AtomicWriteFile(dir.Path("ro.tga"), [](FILE*) { return true; }, error));
    EXPECT_EQ(error, "The file is read-only");
    EXPECT_FALSE(created);
}

// A child process saves a 20 MB image over the target again and again, alternating two
// pictures, and is killed at a random moment of a save; the target then holds one of the two
// whole files, never a mixture or a part.
TEST(AtomicFile, KilledSaveLeavesTheOldOrTheNewFile)
{
    TempDir dir;
    const std::string target = dir.Path("big.bmp");
    std::unique_ptr<CDibImage> pictures[2] = {std::unique_ptr<CDibImage>(testutil::MakeRandom(2650, 2650, 24, 4)),
                                              std::unique_ptr<CDibImage>(testutil::MakeRandom(2650, 2650, 24, 5))};
    std::vector<uint8_t> bytes[2];
    for (int i = 0; i < 2; i++) {
        bytes[i] = testutil::EncodeToBytes(*pictures[i], IMAGE_FORMAT_BMP);
        ASSERT_GT(bytes[i].size(), 20u << 20);
    }
    ASSERT_TRUE(pictures[0]->Encode(target.c_str(), IMAGE_FORMAT_BMP));

    // How long one save takes, so the kills spread over the whole of it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pictures[0]->Encode(target.c_str(), IMAGE_FORMAT_BMP));
    const auto saveMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();

    std::mt19937 rng(20261213);
    int current = 0;
    int completed = 0;
    int killedMidway = 0;
    int rounds = 0;
    // At least 200 rounds, and more while too few kills have landed mid-save (a busy machine
    // shifts where they land); the spread is checked below.
    for (int round = 0; round < 2000 && (round < 200 || killedMidway <= 20 || completed == round); round++) {
        rounds = round + 1;
        const int next = 1 - current;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool ok = pictures[next]->Encode(target.c_str(), IMAGE_FORMAT_BMP);
            _exit(ok ? 0 : 1);
        }
        usleep(useconds_t(rng() % uint32_t(saveMicros * 5 / 4 + 1)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            completed++;
        }
        const bool isOld = FileEquals(target, bytes[current]);
        const bool isNew = !isOld && FileEquals(target, bytes[next]);
        ASSERT_TRUE(isOld || isNew) << "round " << round << ": " << std::filesystem::file_size(target)
                                    << " bytes, neither the old nor the new file";
        if (WIFEXITED(status)) {
            ASSERT_TRUE(isNew) << "round " << round;
        }
        if (isNew)
            current = next;
        // Temporary files of killed saves are left behind; clear them for the next round.
        bool leftover = false;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path("")))
            if (e.path().filename() != "big.bmp") {
                std::filesystem::remove(e.path());
                leftover = true;
            }
        killedMidway += leftover ? 1 : 0;
    }
    // The kills land all over the save: before it starts, while the temporary file is written,
    // and after it ended.
    EXPECT_LT(completed, rounds);
    EXPECT_GT(killedMidway, 20);
}
