// The display copies of a picture for drawing it reduced: level 0 is the picture as the screen
// shows it (colour key, alpha plane, alphaMax and palette alpha composed into premultiplied
// ARGB, or plain RGB when nothing is transparent), each further level half the size of the one
// before, box-filtered in premultiplied colour so that transparent pixels do not darken their
// neighbours. The levels are made once per picture on a worker thread from a private copy; the
// views draw the level just above the shown size and scale it the rest of the way smoothly.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>

class CDibImage;

class CDisplayPyramid : public QObject {
    Q_OBJECT
public:
    // Turns the private copy of a picture into display colours before level 0 is made (for
    // example from the picture's ICC profile, info.iccProfile, to the screen's). Runs on the
    // worker thread, on that copy only; true when it changed the copy's colours (false: the
    // copy is as it was, and the picture is drawn as it is at 1:1 and above). Empty: the
    // picture's own colours are level 0.
    using Conversion = std::function<bool(CDibImage& copy)>;
    // The program's conversion, used by every build started from now on.
    static void SetConversion(Conversion conversion);
    static bool HasConversion();

    // Larger pictures get no display copies (4 bytes a pixel, a copy of the picture and a
    // second copy while the first level is made): they are drawn as at 1:1, sampled.
    static constexpr size_t kMaxPixels = size_t(1) << 25;

    explicit CDisplayPyramid(QObject* parent = nullptr);
    ~CDisplayPyramid() override;

    // Starts building the levels of picture (copied now; null or empty: no levels). A build
    // still running for an earlier picture is abandoned.
    void Rebuild(const CDibImage* picture);
    // Drops the levels and abandons a running build.
    void Clear();
    // Waits until the running build has ended and takes its levels (tests and benchmarks; the
    // calls queued for the user-interface thread run meanwhile).
    void WaitForBuild();

    // The levels are made and belong to a picture of this size.
    bool IsReadyFor(QSize pictureSize) const;
    // The levels hold colours the conversion changed.
    bool IsConverted() const { return m_bConverted; }
    int LevelCount() const { return int(m_levels.size()); }
    const QImage& Level(int k) const { return m_levels[size_t(k)]; }
    // The smallest level that is at least as large as shown in both directions (0 when the
    // picture is shown at full size or larger).
    int LevelFor(QSize shown) const;

    // Paints the picture scaled to target (in target's pixels) over target, inside clip only:
    // from the level just above the size, smoothly below full size and pixel-sharp above it.
    void Draw(QImage& target, const QRect& picture, const QRect& clip) const;

signals:
    // A build has ended and its levels are in place.
    void Ready();

private:
    struct Build;
    void Adopt(uint64_t generation, std::vector<QImage> levels, bool converted);

    std::vector<QImage> m_levels;
    QSize m_pictureSize;
    bool m_bConverted = false;
    uint64_t m_nGeneration = 0;
    std::shared_ptr<Build> m_build;
};

// Level 0 of a picture (after its conversion): the picture drawn as the view draws it, as
// premultiplied ARGB, or RGB32 when nothing in it is transparent. Null when it cannot be made.
QImage DisplayCopy(const CDibImage& picture);
// The next level: half the size (odd sizes round up, the last column or row counting twice),
// each pixel the mean of its 2 x 2 block, rounded. stop, when set, ends it early (null image).
QImage HalveImage(const QImage& level, const std::atomic<bool>* stop = nullptr);
