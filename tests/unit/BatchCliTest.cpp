// The batch form of lumacrest-cli convert: many inputs into one folder, a failed file reported
// while the others are converted, inputs that would share an output refused before anything is
// written, the same operations and raw options for every file, and the same bytes whatever the
// number of jobs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "formats/FormatRegistry.h"

namespace {

using testutil::RunCli;
using testutil::TempDir;

namespace fs = std::filesystem;

// A camera picture: a text header ending in CR LF, then w x h gray bytes, top row first.
struct DlrPicture {
    std::vector<uint8_t> file;
    std::unique_ptr<CDibImage> image; // what reading it must give
};

// Fills the file and the image it must decode to in one loop, so the two agree by construction. A
// pixel is (x * 3 + row * 7 + seed * 31) % 256: x = 1, row = 2, seed = 1 gives 3 + 14 + 31 = 48.
// The seed shifts the whole pattern, which lets a test tell one input's output from another's.
// Rows follow one another without padding.
DlrPicture MakeDlr(int32_t w, int32_t h, uint32_t seed, const std::string& header = "DL CAM 1\r\n")
{
    DlrPicture p;
    p.file.assign(header.begin(), header.end());
    p.image = std::make_unique<CDibImage>(w, h, 8, 0);
    p.image->SetGrayPalette();
    for (int32_t row = 0; row < h; row++)
        for (int32_t x = 0; x < w; x++) {
            const uint8_t v = uint8_t((x * 3 + row * 7 + seed * 31) % 256);
            p.file.push_back(v);
            // File rows run from the top while y = 0 is the bottom row of the image, so file row 0
            // goes to y = h - 1.
            p.image->SetPixelIndex(x, h - 1 - row, v);
        }
    return p;
}

// Decodes with the format chosen for the path and returns null when that fails, so callers must
// check the pointer before they look at pixels.
std::unique_ptr<CDibImage> ReadByExtension(const std::string& path)
{
    auto img = std::make_unique<CDibImage>();
    if (!img->Decode(path.c_str(), FormatForOpening(path)))
        return nullptr;
    return img;
}

// Same size and the same colour at every pixel, whatever the depth each is stored in.
bool SameColors(const CDibImage& a, const CDibImage& b)
{
    // The sizes have to match before the loop starts, because it reads b with a's bounds.
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return false;
    for (int32_t y = 0; y < a.GetHeight(); y++)
        for (int32_t x = 0; x < a.GetWidth(); x++)
            if (!(a.GetPixelColor(x, y) == b.GetPixelColor(x, y)))
                return false;
    return true;
}

// Returns bare names without the folder. With the error code a missing folder gives an empty set
// instead of an exception, so an empty result doesn't prove that the folder exists.
std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// Appends to its own copy of head, so an input list shared by several runs stays unchanged. Nested
// calls build the command line from left to right: Args(Args({"convert"}, inputs), options) gives
// the command, then the inputs, then the options.
std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Three camera pictures, an 8-bit gray BMP and a PNG (all of which every output format keeps),
// and a PNG that is cut short after its signature.
struct Folder {
    TempDir dir;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::unique_ptr<CDibImage>>> good; // output name, pixels

    Folder()
    {
        for (uint32_t i = 0; i < 3; i++) {
            DlrPicture p = MakeDlr(64, 32, i);
            const std::string name = "shot-" + std::to_string(i);
            dir.Write(name + ".dlr", p.file);
            Add(name + ".dlr", name, std::move(p.image));
        }
        // These two are 40 x 24 and 24 x 40, unlike the 64 x 32 camera pictures, so a raw size
        // applied to them by mistake, or a swapped width and height, shows up in the comparison.
        // Each is encoded before its image is moved into the list.
        DlrPicture gray = MakeDlr(40, 24, 9);
        EXPECT_TRUE(gray.image->Encode(dir.Path("gray.bmp").c_str(), IMAGE_FORMAT_BMP));
        Add("gray.bmp", "gray", std::move(gray.image));
        DlrPicture other = MakeDlr(24, 40, 5);
        EXPECT_TRUE(other.image->Encode(dir.Path("tall.png").c_str(), IMAGE_FORMAT_PNG));
        Add("tall.png", "tall", std::move(other.image));
        // After the 8-byte signature come a chunk length of 13 and only two of the four letters of
        // the chunk's type.
        dir.Write("damaged.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'});
        // Goes in at index 2, between shot-1 and shot-2, so good files stand both before and after
        // the one that fails. It has no entry in good, which leaves 6 inputs and 5 expected
        // outputs.
        inputs.insert(inputs.begin() + 2, dir.Path("damaged.png"));
    }

    // Records an input with the output name (no extension) and the pixels expected from it, and
    // takes over the image. Writing the file itself is left to the caller.
    void Add(const std::string& file, const std::string& name, std::unique_ptr<CDibImage> image)
    {
        inputs.push_back(dir.Path(file));
        good.emplace_back(name, std::move(image));
    }
};

// Runs lumacrest-cli with stderr on a pseudo-terminal and returns what it printed there.
testutil::RunResult RunCliOnTerminal(const std::vector<std::string>& args)
{
    testutil::RunResult result;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return result;
    // Both calls must succeed before the other end of the pair can be opened by its name.
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return result;
    }
    // ptsname returns a pointer to static storage, so the name is copied.
    const std::string terminal = ptsname(master);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child opens this end, as its stderr. If the test process held it open too, the read
    // loop below would wait forever after the child had exited.
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    const pid_t pid = testutil::SpawnCli(args, &actions);
    if (pid > 0) {
        // Reading ends with an error once the program has closed the terminal's last handle.
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, size_t(n));
    }
    // Waiting comes after reading: a child blocked on a full terminal buffer could not exit until
    // its output was read.
    result.status = testutil::WaitForExit(pid);
    posix_spawn_file_actions_destroy(&actions);
    close(master);
    return result;
}

} // namespace

TEST(BatchCli, DamagedFileIsReportedAndTheOthersAreConvertedInEveryFormat)
{
    struct Case {
        std::string format;
        bool lossless;
    };
    const Case cases[] = {{"png", true}, {"bmp", true}, {"tif", true}, {"tga", true},
                          {"gif", true}, {"ico", true}, {"jpg", false}};
    Folder folder;
    for (const Case& c : cases) {
        // A folder per format keeps the file count checked below exact.
        const std::string out = folder.dir.Path("out-" + c.format);
        auto r = RunCli(Args(Args({"convert"}, folder.inputs),
                             {"--raw-size", "64", "32", "--out-dir", out, "--format", c.format}));
        // Status 1 means that files failed while the run went on; a refused command line gives 2,
        // as the usage test expects.
        EXPECT_EQ(r.status, 1) << c.format << ": " << r.err;
        EXPECT_NE(r.err.find("lumacrest-cli: " + folder.dir.Path("damaged.png") + ": "), std::string::npos)
            << c.format << ": " << r.err;
        EXPECT_NE(r.err.find("1 of 6 files failed"), std::string::npos) << r.err;
        EXPECT_EQ(FilesIn(out).count("damaged." + c.format), 0u) << c.format;
        EXPECT_EQ(FilesIn(out).size(), folder.good.size()) << c.format;
        for (const auto& [name, want] : folder.good) {
            auto got = ReadByExtension(out + "/" + name + "." + c.format);
            ASSERT_NE(got, nullptr) << name << "." << c.format;
            // JPEG changes pixel values, so for it only the size is compared.
            if (c.lossless) {
                EXPECT_TRUE(SameColors(*got, *want)) << name << "." << c.format;
            }
            EXPECT_EQ(got->GetWidth(), want->GetWidth()) << name << "." << c.format;
            EXPECT_EQ(got->GetHeight(), want->GetHeight()) << name << "." << c.format;
        }
    }
}

TEST(BatchCli, InputsThatWouldShareAnOutputAreRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    fs::create_directories(dir.Path("a"));
    fs::create_directories(dir.Path("b"));
    const DlrPicture p = MakeDlr(16, 4, 1);
    // The same camera bytes go into all six files, even the one called shot.bmp, because the clash
    // is about names and not contents.
    for (const char* name : {"first.dlr", "a/shot.dlr", "b/shot.dlr", "a/shot.bmp", "a/shot", "a/shot-red.dlr"})
        dir.Write(name, p.file);
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> options;
        std::string shared; // the file both would be written to
    };
    const std::vector<Case> cases = {
        {{"a/shot.dlr", "b/shot.dlr"}, {}, "shot.png"},     // one name in two folders
        {{"a/shot.dlr", "a/shot.bmp"}, {}, "shot.png"},     // names that differ only in the extension
        {{"a/shot.dlr", "a/shot"}, {}, "shot.png"},         // and a name without one
        {{"a/shot.dlr", "a/shot.dlr"}, {}, "shot.png"},     // the same file twice
        // a channel of one input's split is another input's output
        {{"a/shot.dlr", "a/shot-red.dlr"}, {"--split", "rgb"}, "shot-red.png"},
    };
    for (const auto& c : cases) {
        // first.dlr clashes with nothing and comes first, so a program that converted in order and
        // noticed the clash later would leave first.png behind.
        std::vector<std::string> args = {"convert", dir.Path("first.dlr")};
        for (const auto& name : c.names)
            args.push_back(dir.Path(name));
        // One folder name can serve all the cases, since a refused run must not create it.
        const std::string out = dir.Path("out");
        std::vector<std::string> options = {"--out-dir", out, "--format", "png"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        auto r = RunCli(Args(args, options));
        EXPECT_EQ(r.status, 2) << c.names[1];
        // The message names the two inputs in command line order, then the path they share.
        EXPECT_NE(r.err.find(dir.Path(c.names[0]) + " and " + dir.Path(c.names[1]) + " would both be written to " +
                             out + "/" + c.shared),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.names[1]; // not even the folder, nor first.png in it
    }
    // Without the split the same two inputs are fine.
    auto r = RunCli(Args({"convert", dir.Path("a/shot.dlr"), dir.Path("a/shot-red.dlr")},
                         {"--out-dir", dir.Path("out"), "--format", "png"}));
    // The outputs are now shot.png and shot-red.png, which differ.
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(BatchCli, OperationsApplyToEveryFile)
{
    struct Case {
        std::vector<std::string> options;
        // The calls that must give the same pixels as the options, made in the same order. The &&
        // stops at the first one that fails, and the test asserts on the result.
        std::function<bool(CDibImage&)> apply;
    };
    const std::vector<Case> cases = {
        {{"--rotate-left", "--negative"}, [](CDibImage& i) { return i.RotateLeft() && i.Negative(); }},
        {{"--crop", "2,1,30,9", "--mirror"}, [](CDibImage& i) { return i.Crop(2, 1, 30, 9) && i.Mirror(); }},
        {{"--threshold", "90"}, [](CDibImage& i) { return i.Threshold(90); }},
    };
    TempDir dir;
    std::vector<std::string> inputs;
    std::vector<std::unique_ptr<CDibImage>> pictures;
    for (uint32_t i = 0; i < 3; i++) {
        DlrPicture p = MakeDlr(48, 12, i);
        dir.Write("p" + std::to_string(i) + ".dlr", p.file);
        inputs.push_back(dir.Path("p" + std::to_string(i) + ".dlr"));
        pictures.push_back(std::move(p.image));
    }
    for (const Case& c : cases) {
        // All cases write to this folder, so a file left over from the case before would fail the
        // pixel comparison.
        const std::string out = dir.Path("out");
        auto r = RunCli(Args(Args(Args({"convert"}, inputs), {"--raw-size", "48", "12", "--out-dir", out, "--format",
                                                              "bmp"}),
                             c.options));
        ASSERT_EQ(r.status, 0) << c.options[0] << ": " << r.err;
        for (uint32_t i = 0; i < 3; i++) {
            // The operations change an image in place, so they run on a copy and the original
            // pixels stay available for the next case.
            CDibImage want(*pictures[i], true, false, false);
            ASSERT_TRUE(c.apply(want));
            auto got = ReadByExtension(out + "/p" + std::to_string(i) + ".bmp");
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(testutil::SamePixels(*got, want)) << c.options[0] << " p" << i;
        }
    }

    // An operation that writes files of its own names them after each file's output.
    auto r = RunCli(Args(Args({"convert"}, inputs), {"--raw-size", "48", "12", "--out-dir", dir.Path("split"),
                                                     "--format", "bmp", "--split", "rgb"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Each of the 3 inputs gives its own output and one file per channel: 3 * (1 + 3) = 12.
    EXPECT_EQ(FilesIn(dir.Path("split")).size(), 12u);
    auto blue = ReadByExtension(dir.Path("split/p2-blue.bmp"));
    ASSERT_NE(blue, nullptr);
    ASSERT_EQ(blue->GetWidth(), 48);
    for (int32_t x = 0; x < 48; x++) // a gray picture's blue channel holds its gray levels
        EXPECT_EQ(blue->GetPixelIndex(x, 5), pictures[2]->GetPixelIndex(x, 5)) << x;

    // A failing operation names the file it failed on.
    r = RunCli(Args(Args({"convert"}, inputs), {"--raw-size", "48", "12", "--out-dir", dir.Path("crop"), "--format",
                                                "bmp", "--crop", "50,0,60,5"}));
    // The crop starts at x = 50 and the pictures are 48 wide, so it fails for all three inputs,
    // and each of them must be reported, not just the first.
    EXPECT_EQ(r.status, 1);
    for (const auto& in : inputs)
        EXPECT_NE(r.err.find("lumacrest-cli: " + in + ": --crop: "), std::string::npos) << r.err;
    EXPECT_TRUE(FilesIn(dir.Path("crop")).empty());
}

TEST(BatchCli, ExistingOutputIsReplacedAndAFailedFileKeepsItsOld)
{
    TempDir dir;
    const DlrPicture p = MakeDlr(32, 8, 3);
    dir.Write("shot.dlr", p.file);
    // Four bytes are fewer than the 14 of a BMP file header, so this input can't be read.
    dir.Write("broken.bmp", {'B', 'M', 0, 0});
    fs::create_directories(dir.Path("out"));
    // Both outputs start with these known bytes, which tells a replaced file from an untouched one
    // afterwards.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    dir.Write("out/shot.png", old);
    dir.Write("out/broken.png", old);
    auto r = RunCli({"convert", dir.Path("shot.dlr"), dir.Path("broken.bmp"), "--raw-size", "32", "8", "--out-dir",
                     dir.Path("out"), "--format", "png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lumacrest-cli: " + dir.Path("broken.bmp") + ": "), std::string::npos) << r.err;
    auto got = ReadByExtension(dir.Path("out/shot.png"));
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(SameColors(*got, *p.image));
    EXPECT_EQ(dir.Read("out/broken.png"), old);
    EXPECT_EQ(FilesIn(dir.Path("out")), (std::set<std::string>{"shot.png", "broken.png"})); // no temporary left
}

TEST(BatchCli, OutputFolderIsMadeWhenMissingAndMustBeAFolder)
{
    TempDir dir;
    dir.Write("shot.dlr", MakeDlr(16, 4, 0).file);
    // Two levels of folders are missing here, and the trailing slash must not disturb the output
    // path.
    auto r = RunCli({"convert", dir.Path("shot.dlr"), "--out-dir", dir.Path("new/deeper/"), "--format", "tga"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.Path("new/deeper/shot.tga")));

    dir.Write("plain", {'x'});
    r = RunCli({"convert", dir.Path("shot.dlr"), "--out-dir", dir.Path("plain"), "--format", "tga"});
    // That the path is a plain file shows only when the folder is needed, so the status is 1 and
    // not the 2 of a usage error. Reading the byte back shows that the file was left alone.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lumacrest-cli: " + dir.Path("plain") + ": "), std::string::npos) << r.err;
    EXPECT_EQ(dir.Read("plain"), std::vector<uint8_t>{'x'});
}

TEST(BatchCli, AnyNumberOfJobsGivesTheSameBytes)
{
    TempDir dir;
    std::vector<std::string> inputs;
    // 512 x 256 is the size taken when --raw-size is absent, so the runs below can leave that
    // option out.
    for (uint32_t i = 0; i < 7; i++) {
        const std::string name = "cam" + std::to_string(i) + ".dlr";
        dir.Write(name, MakeDlr(512, 256, i).file);
        inputs.push_back(dir.Path(name));
    }
    // Operations whose row loops run in parallel when one file is converted at a time.
    const std::vector<std::string> work = {"--blur", "--rotate", "10", "--decrease-bpp", "4,optimized,diffusion"};
    // Indexed by run, then by input, then by byte.
    std::vector<std::vector<std::vector<uint8_t>>> results;
    // With 7 inputs, 5 jobs can't share the files evenly and 64 jobs outnumber them. The run with
    // one job comes first because the others are compared with it.
    for (const char* jobs : {"1", "2", "5", "64"}) {
        const std::string out = dir.Path(std::string("jobs") + jobs);
        auto r = RunCli(Args(Args(Args({"convert"}, inputs), {"--out-dir", out, "--format", "png", "--jobs", jobs}),
                             work));
        ASSERT_EQ(r.status, 0) << jobs << ": " << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err; // no progress line when stderr is no terminal
        results.emplace_back();
        for (uint32_t i = 0; i < 7; i++)
            results.back().push_back(dir.Read(std::string("jobs") + jobs + "/cam" + std::to_string(i) + ".png"));
        // Without this check, runs that all read back as empty would compare equal and pass.
        EXPECT_FALSE(results.back()[0].empty());
        // Encoded bytes are compared, not decoded pixels, so a difference in the compressed data
        // alone fails too.
        EXPECT_EQ(results.back(), results.front()) << "--jobs " << jobs;
    }
}

TEST(BatchCli, RawOptionsApplyToCameraPictures)
{
    struct Case {
        std::vector<std::string> options;
        int32_t width, height;
        uint8_t topLeft; // the first byte read as a pixel
    };
    // 10-byte header, then 100 x 6 pixels whose first is 0.
    const DlrPicture p = MakeDlr(100, 6, 0, "CAM 7\r\nOK\r\n");
    // The file holds 600 pixel bytes. 60 x 3 uses the first 180 of them; the case without options
    // asks for 512 x 256 = 131072, far more than there are, and must still convert. When the
    // header is not skipped, its first letter, 'C', becomes the first pixel.
    const std::vector<Case> cases = {
        {{"--raw-size", "100", "6"}, 100, 6, 0},
        {{"--raw-size", "100", "6", "--raw-skip-header", "off"}, 100, 6, 'C'},
        {{"--raw-size", "100", "6", "--raw-max-header", "9"}, 100, 6, 'C'}, // header past the maximum
        {{"--raw-size", "60", "3"}, 60, 3, 0},
        {{}, 512, 256, 0},
    };
    TempDir dir;
    dir.Write("one.dlr", p.file);
    dir.Write("two", p.file); // no extension: a camera picture too
    for (const Case& c : cases) {
        const std::string out = dir.Path("out");
        auto r = RunCli(Args({"convert", dir.Path("one.dlr"), dir.Path("two"), "--out-dir", out, "--format", "bmp"},
                             c.options));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* name : {"one.bmp", "two.bmp"}) {
            auto got = ReadByExtension(out + "/" + name);
            ASSERT_NE(got, nullptr) << name;
            EXPECT_EQ(got->GetWidth(), c.width) << name;
            EXPECT_EQ(got->GetHeight(), c.height) << name;
            // The first byte of the file lands in the top row, which is y = height - 1. This one
            // pixel shows where reading began.
            EXPECT_EQ(got->GetPixelIndex(0, c.height - 1), c.topLeft) << name << " " << c.options.size();
        }
    }
}

TEST(BatchCli, UsageErrorsExitTwoAndWriteNothing)
{
    TempDir dir;
    dir.Write("a.dlr", MakeDlr(16, 4, 0).file);
    const std::string in = dir.Path("a.dlr"), out = dir.Path("out");
    const std::vector<std::vector<std::string>> cases = {
        {"convert", in, "--format", "png"},                       // no folder
        {"convert", in, "--jobs", "2"},                           // no folder
        {"convert", in, "--out-dir", out},                        // no format
        {"convert", "--out-dir", out, "--format", "png"},         // no input
        {"convert", in, "--out-dir", "", "--format", "png"},      // an empty folder name
        {"convert", in, "--out-dir", out, "--format", "pcx"},     // read only
        {"convert", in, "--out-dir", out, "--format", "dlr"},     // read only
        {"convert", in, "--out-dir", out, "--format", "png", "--jobs", "0"},
        {"convert", in, "--out-dir", out, "--format", "png", "--jobs", "many"},
        {"convert", in, "--out-dir", out, "--format", "png", "--jobs"},
        {"convert", in, "--out-dir", out, "--format", "png", "--threshold", "300"},
        {"convert", in, "--out-dir", out, "--format"},
    };
    // The loop has to run before the upper-case check below, which creates the folder that must be
    // absent here.
    for (const auto& args : cases) {
        auto r = RunCli(args);
        EXPECT_EQ(r.status, 2) << args[2] << " " << args.back();
        EXPECT_NE(r.err.find("Try 'lumacrest-cli --help'"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << args.back();
    }
    auto upper = RunCli({"convert", in, "--out-dir", out, "--format", "PNG"});
    EXPECT_EQ(upper.status, 0) << upper.err;
    // The format name is accepted in upper case, while the extension of the output is lower case.
    EXPECT_TRUE(fs::exists(dir.Path("out/a.png")));

    auto help = RunCli({"--help"});
    EXPECT_NE(help.out.find("lumacrest-cli convert IN... --out-dir DIR --format FMT [--jobs N]"), std::string::npos);
    for (const char* option : {"  --out-dir DIR ", "  --format FMT ", "  --jobs N "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(BatchCli, ProgressLineOnlyOnATerminal)
{
    TempDir dir;
    std::vector<std::string> args = {"convert"};
    for (const char* name : {"one.dlr", "two.dlr", "three.dlr"}) {
        dir.Write(name, MakeDlr(64, 16, 1).file);
        args.push_back(dir.Path(name));
    }
    // Only half of the 8-byte PNG signature.
    dir.Write("bad.png", {0x89, 'P', 'N', 'G'});
    args.push_back(dir.Path("bad.png"));
    // A single job makes the progress text predictable: when three.dlr starts, exactly two files
    // are done.
    args.insert(args.end(), {"--out-dir", dir.Path("out"), "--format", "png", "--jobs", "1"});

    auto shown = RunCliOnTerminal(args);
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.err.find("\rlumacrest-cli: 0 of 4 done, converting " + dir.Path("one.dlr")), std::string::npos)
        << shown.err;
    EXPECT_NE(shown.err.find("\rlumacrest-cli: 2 of 4 done, converting " + dir.Path("three.dlr")), std::string::npos)
        << shown.err;
    // A failure is printed on a line of its own, with the progress line cleared first.
    EXPECT_NE(shown.err.find("\r\033[Klumacrest-cli: " + dir.Path("bad.png") + ": "), std::string::npos) << shown.err;
    // The failed file counts as done too; otherwise the count would end at 3 of 4.
    EXPECT_NE(shown.err.find("4 of 4 done"), std::string::npos) << shown.err;

    // Same arguments, but stderr is no terminal now: the error message must remain and the
    // progress text must be gone.
    auto quiet = RunCli(args);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err.find(" done"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("lumacrest-cli: " + dir.Path("bad.png") + ": "), std::string::npos) << quiet.err;
}
