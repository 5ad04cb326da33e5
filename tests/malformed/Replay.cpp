// Replays the malformed-file suite outside the test framework, for a plain build under valgrind:
//   lumacrest_malformed_replay DIR            check every case of DIR/manifest.txt and read every
//                                             good file truncated at a few offsets
//   lumacrest_malformed_replay --record DIR   print each case with the outcome it has now
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "MalformedCases.h"

int main(int argc, char** argv)
{
    const bool record = argc == 3 && std::strcmp(argv[1], "--record") == 0;
    if (argc != 2 && !record) {
        std::fprintf(stderr, "usage: %s [--record] DIR\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[argc - 1];
    std::string error;
    const std::vector<malformed::Case> cases = malformed::ReadManifest(folder + "/manifest.txt", error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    int failures = 0;
    for (const malformed::Case& c : cases) {
        const malformed::Outcome out = malformed::Run(c, folder);
        const std::string got = malformed::Describe(out);
        if (record) {
            std::printf("%s -> %s\n", c.file.c_str(), got.c_str());
        } else if (got != malformed::Expected(c)) {
            std::printf("MISMATCH %s (line %d)\n  expected: %s\n  got:      %s\n", c.file.c_str(), c.line,
                        malformed::Expected(c).c_str(), got.c_str());
            failures++;
        }
    }
    // The good files, whole and cut at a few places: whatever comes back is read in full.
    int good = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/good")) {
        if (!entry.is_regular_file())
            continue;
        const std::string rel = std::filesystem::relative(entry.path(), folder + "/good").string();
        const std::vector<uint8_t> bytes = malformed::ReadFile(entry.path().string());
        for (size_t cut : {bytes.size(), bytes.size() / 2, bytes.size() * 9 / 10, size_t(40)}) {
            if (cut > bytes.size())
                continue;
            malformed::Case c;
            c.file = rel;
            c.rawWidth = 16;
            c.rawHeight = 8;
            c.rawSkip = true;
            c.rawMax = 1024;
            const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
            malformed::Outcome out = malformed::RunBytes(c, part);
            good += out.ok ? 1 : 0;
        }
    }
    if (!record)
        std::printf("%zu cases, %d mismatches; %d good-file reads gave an image\n", cases.size(), failures, good);
    return failures == 0 ? 0 : 1;
}
