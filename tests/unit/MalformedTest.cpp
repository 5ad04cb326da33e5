// Damaged and hostile files: each crafted file of tests/malformed gives the outcome its manifest
// line documents, and the good files survive being cut at every offset and having their header
// bytes changed (the sanitizer build watches every read and write, and leaks).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "malformed/MalformedCases.h"

namespace {

namespace fs = std::filesystem;
const std::string kSuite = LUMACREST_MALFORMED_DIR;

std::vector<malformed::Case> Manifest()
{
    std::string error;
    std::vector<malformed::Case> cases = malformed::ReadManifest(kSuite + "/manifest.txt", error);
    EXPECT_EQ(error, "");
    return cases;
}

// The good files: <format>/<name> under good/, with their bytes.
std::vector<std::pair<malformed::Case, std::vector<uint8_t>>> GoodFiles()
{
    std::vector<std::pair<malformed::Case, std::vector<uint8_t>>> files;
    for (const auto& entry : fs::recursive_directory_iterator(kSuite + "/good")) {
        if (!entry.is_regular_file())
            continue;
        malformed::Case c;
        c.file = fs::relative(entry.path(), kSuite + "/good").string();
        c.rawWidth = 16;
        c.rawHeight = 8;
        c.rawSkip = true;
        c.rawMax = 1024;
        files.emplace_back(c, malformed::ReadFile(entry.path().string()));
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first.file < b.first.file; });
    return files;
}

// The sweeps run with the fuzzers' cap of 16 million pixels: a changed size field then cannot
// make a legal but huge image that takes seconds to fill.
struct SweepCap {
    uint64_t saved = MaxPixels();
    SweepCap() { SetMaxPixels(uint64_t(16) << 20); }
    ~SweepCap() { SetMaxPixels(saved); }
};

// A read either gives a whole image or says why it did not.
void ExpectImageOrMessage(const malformed::Case& c, const std::vector<uint8_t>& bytes, const std::string& what)
{
    CDibImage image;
    if (malformed::Read(c, bytes, image)) {
        ASSERT_NE(image.GetBits(), nullptr) << what;
        ASSERT_GE(image.GetWidth(), 0) << what;
        ASSERT_GE(image.GetHeight(), 0) << what;
        uint32_t sum = 0;
        for (size_t i = 0; i < size_t(image.info.rowBytes) * size_t(image.GetHeight()); i++)
            sum += image.GetBits()[i];
        (void)sum;
    } else if (!malformed::IsDib(c)) {
        ASSERT_STRNE(image.GetLastError(), "") << what;
    }
}

} // namespace

TEST(MalformedFiles, EachGivesItsDocumentedOutcome)
{
    const std::vector<malformed::Case> cases = Manifest();
    ASSERT_GT(cases.size(), 50u);
    for (const malformed::Case& c : cases) {
        const malformed::Outcome out = malformed::Run(c, kSuite);
        EXPECT_EQ(malformed::Describe(out), malformed::Expected(c)) << c.file << " (manifest line " << c.line << ")";
    }
}

TEST(MalformedFiles, EveryCraftedFileIsListed)
{
    std::set<std::string> listed;
    for (const malformed::Case& c : Manifest())
        listed.insert(c.file);
    int files = 0;
    for (const auto& folder : fs::directory_iterator(kSuite)) {
        if (!folder.is_directory() || folder.path().filename() == "good")
            continue;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string rel = folder.path().filename().string() + "/" + entry.path().filename().string();
            EXPECT_TRUE(listed.count(rel)) << rel << " has no line in manifest.txt";
            files++;
        }
    }
    EXPECT_EQ(size_t(files), listed.size());
}

TEST(MalformedSweep, GoodFilesReadWhole)
{
    const auto files = GoodFiles();
    ASSERT_GT(files.size(), 50u);
    for (const auto& [c, bytes] : files) {
        const malformed::Outcome out = malformed::RunBytes(c, bytes);
        EXPECT_TRUE(out.ok) << c.file << ": " << out.message;
    }
}

TEST(MalformedSweep, TruncatedAtEveryOffset)
{
    SweepCap cap;
    for (const auto& [c, bytes] : GoodFiles()) {
        ASSERT_LE(bytes.size(), 65536u) << c.file;
        for (size_t cut = 0; cut < bytes.size(); cut++) {
            const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
            ExpectImageOrMessage(c, part, c.file + " cut at " + std::to_string(cut));
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(MalformedSweep, HeaderBytesChanged)
{
    SweepCap cap;
    for (const auto& [c, bytes] : GoodFiles()) {
        for (size_t at = 0; at < std::min<size_t>(bytes.size(), 64); at++) {
            const uint8_t original = bytes[at];
            for (uint8_t value : {uint8_t(~original), uint8_t(0), uint8_t(0xFF), uint8_t(0x80), uint8_t(original + 1)}) {
                std::vector<uint8_t> changed = bytes;
                changed[at] = value;
                ExpectImageOrMessage(c, changed, c.file + " byte " + std::to_string(at) + " = " + std::to_string(value));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}
