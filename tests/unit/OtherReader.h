// Opens a file with another program's image reader (Pillow, from Debian's python3-pil) to check
// that what our writers produce is readable elsewhere.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace otherreader {

struct Picture {
    int width = 0;
    int height = 0;
    std::string mode;          // Pillow's mode of the file as opened ("P", "RGB", "RGBA", ...)
    std::vector<uint8_t> rgba; // pixels top row first, red, green, blue, alpha each
    // Colour of pixel (x, y), y counted from the top.
    const uint8_t* At(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

// What a shell command writes on its standard output; nothing when it cannot start or fails.
inline std::optional<std::string> CommandOutput(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, n);
    if (pclose(pipe) != 0)
        return std::nullopt;
    return out;
}

inline bool PillowAvailable()
{
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

// Reads path with Pillow; nothing when Pillow refuses the file.
inline std::optional<Picture> ReadWithPillow(const std::string& path)
{
    const std::string command =
        "/usr/bin/python3 -c 'import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.load()\n"
        "sys.stdout.write(\"%d %d %s\\n\" % (im.size[0], im.size[1], im.mode))\n"
        "sys.stdout.write(im.convert(\"RGBA\").tobytes().hex())\n' '" +
        path + "' 2>/dev/null";
    const std::optional<std::string> read = CommandOutput(command);
    if (!read)
        return std::nullopt;
    const std::string& out = *read;
    Picture p;
    char mode[16] = {};
    int used = 0;
    if (std::sscanf(out.c_str(), "%d %d %15s\n%n", &p.width, &p.height, mode, &used) != 3)
        return std::nullopt;
    p.mode = mode;
    const std::string hex = out.substr(size_t(used));
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        p.rgba.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    if (p.rgba.size() != size_t(p.width) * size_t(p.height) * 4)
        return std::nullopt;
    return p;
}

} // namespace otherreader
