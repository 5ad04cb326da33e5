// The frames a SANE device sends for one picture, put together into a packed DIB: a gray frame
// of depth 1 becomes a 1-bit image, of depth 8 or 16 an 8-bit gray image; an RGB frame, or the
// red, green and blue frames of a three-pass device, a 24-bit image. Everything a device says
// about its frames is checked before it is used; nothing grows past the pixel cap.
#pragma once

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSaneFrames {
public:
    // Largest width x height a picture may have (the program's default pixel cap).
    explicit CSaneFrames(uint64_t maxPixels = uint64_t(1) << 28) : m_maxPixels(maxPixels) {}

    // Starts the next frame with what sane_get_parameters said about it. False, with
    // LastError(), when the frame cannot be taken (unknown format or depth, sizes that do not
    // agree, a frame not fitting the ones before, too large a picture).
    bool BeginFrame(const SANE_Parameters& parameters);
    // Data of the current frame as sane_read delivers it. False past the frame's size.
    bool Append(const uint8_t* data, size_t length);
    // Ends the current frame: its height is the number of complete lines received.
    bool EndFrame();
    // True once every frame of the picture has ended (the last frame, or all three colours)
    // and nothing was refused on the way.
    bool Complete() const;

    // Bytes one frame holds when its height is known (0 when not), and the number of frames
    // the picture has (3 for a three-pass device): what a progress bar measures against.
    uint64_t ExpectedFrameBytes() const { return m_expectedFrameBytes; }
    int ExpectedFrames() const { return m_threePass ? 3 : 1; }
    int FramesEnded() const { return m_framesEnded; }

    int Width() const { return m_width; }
    // Lines of the finished picture (the fewest of the three colours).
    int Height() const;
    // 1, 8 or 24.
    int BitsPerPixel() const;
    int SamplesPerPixel() const { return m_color ? 3 : 1; }
    int Depth() const { return m_depth; }

    // The packed DIB of the finished picture at the given resolution (dots per inch, 0 for
    // none); empty when the picture is not complete or memory runs out.
    std::vector<uint8_t> PackedDib(double dpi) const;

    const std::string& LastError() const { return m_error; }

private:
    struct Plane {
        std::vector<uint8_t> bytes;
        int bytesPerLine = 0;
        int lines = 0;
        bool present = false;
    };

    bool Fail(const std::string& message);
    void GrayRow(int line, uint8_t* out) const;
    void ColorRow(int line, uint8_t* out) const;
    uint8_t Sample(const Plane& plane, int line, size_t index) const;

    uint64_t m_maxPixels;
    std::string m_error;
    bool m_failed = false; // once anything was refused, the picture is never complete
    bool m_started = false;
    bool m_color = false;
    bool m_threePass = false;
    int m_width = 0;
    int m_depth = 0;
    int m_framesEnded = 0;
    uint64_t m_expectedFrameBytes = 0;
    uint64_t m_frameLimit = 0;
    int m_current = -1; // index into m_planes of the frame being read
    bool m_inFrame = false;
    // Gray and RGB pictures use plane 0; three-pass pictures planes 0, 1, 2 for red, green, blue.
    Plane m_planes[3];
};
