// The display copies of a picture for drawing it: level k is the picture as the screen shows it
// (colour key, alpha plane, alphaMax and palette alpha composed into premultiplied ARGB, or
// plain RGB when nothing is transparent) reduced 2^k times, each level half the size of the one
// before (odd sizes rounded up), box-filtered in premultiplied colour so that transparent pixels
// do not darken their neighbours. The views draw the level just above the shown size and scale
// it the rest of the way smoothly.
//
// The levels are made once per picture on worker threads at idle priority. A picture up to
// Layout::wholeCopyPixels is copied and gets every level, level 0 included. A larger one is not
// copied: the workers have its rows copied a strip at a time on the user-interface thread
// (where the picture is known to be alive and unchanged) and keep only the levels from the
// first whose levels together fit Layout::levelShare of the picture's bytes. The levels below
// that are made while painting, the visible tiles only, and kept in a small cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>

class CDibImage;

class CDisplayPyramid : public QObject {
    Q_OBJECT
public:
    // Turns a private copy of a picture (or of a part of it) into display colours before it is
    // drawn (for example from the picture's ICC profile, info.iccProfile, to the screen's).
    // Runs on worker threads, on that copy only, possibly on several parts at once; true when
    // it changed the copy's colours (false: the copy is as it was, and the picture is drawn as
    // it is at 1:1 and above). Empty: the picture's own colours are level 0.
    using Conversion = std::function<bool(CDibImage& copy)>;
    // The program's conversion, used by every build started from now on.
    static void SetConversion(Conversion conversion);
    static bool HasConversion();

    // How the display copies are laid out; the defaults suit the program, tests shrink them so
    // that small pictures take the paths of large ones.
    struct Layout {
        // Pictures up to this many pixels get a whole display copy (4 bytes a pixel, and a
        // private copy of the picture while it is made).
        size_t wholeCopyPixels = size_t(1) << 25;
        // The kept levels of a larger picture together at most this share of its bytes.
        double levelShare = 0.34;
        // Side of the tiles made while painting (pixels of their level).
        int tileSize = 256;
        // The tiles kept between paints, in bytes.
        size_t tileCacheBytes = size_t(96) << 20;
        // Rows of a large picture copied in one step of its build (on the user-interface
        // thread: about a megabyte for a 20000-pixel-wide 24-bit picture).
        int stripRows = 16;
    };
    static void SetLayout(const Layout& layout);
    static Layout CurrentLayout();

    // Where a large build reads its picture, on the user-interface thread; null when it is gone.
    using Source = std::function<const CDibImage*()>;

    explicit CDisplayPyramid(QObject* parent = nullptr);
    ~CDisplayPyramid() override;

    // The picture a large build reads (the view's document's picture). Without one, the picture
    // given to Rebuild must stay alive and unchanged until the next Rebuild or Clear.
    void SetSource(Source source) { m_source = std::move(source); }

    // Starts building the levels of picture (null or empty: no levels). A build still running
    // for an earlier picture is abandoned.
    void Rebuild(const CDibImage* picture);
    // Drops the levels and the tiles and abandons a running build.
    void Clear();
    // Waits until the running build has ended and takes its levels (tests and benchmarks; the
    // calls queued for the user-interface thread run meanwhile).
    void WaitForBuild();
    // A build is running.
    bool IsBuilding() const { return bool(m_build); }

    // The levels are made and belong to a picture of this size.
    bool IsReadyFor(QSize pictureSize) const;
    // The levels hold colours the conversion changed.
    bool IsConverted() const { return m_bConverted; }
    // Levels from 0 to the 1 x 1 one, kept or not.
    int LevelCount() const { return m_nFirstLevel + int(m_levels.size()); }
    // The first level kept (0 for a picture with a whole copy).
    int FirstKeptLevel() const { return m_nFirstLevel; }
    // Level k when it is kept, otherwise a null image.
    QImage Level(int k) const;
    QSize LevelSize(int k) const;
    // Bytes of the kept levels.
    size_t KeptBytes() const;
    // The smallest level that is at least as large as shown in both directions (0 when the
    // picture is shown at full size or larger).
    int LevelFor(QSize shown) const;
    // Tiles in the cache (tests), and forgetting them (benchmarks: a paint with none made yet).
    int CachedTiles() const { return int(m_tiles.size()); }
    void DropTiles();

    // Paints the picture scaled to target (in target's pixels) over target, inside clip only:
    // from the level just above the size, smoothly below full size and pixel-sharp above it.
    // Levels that are not kept are made from source, the picture itself (tiles in view only);
    // without it they are drawn from the first kept level.
    void Draw(QImage& target, const QRect& picture, const QRect& clip, const CDibImage* source = nullptr) const;

signals:
    // A build has ended and its levels are in place.
    void Ready();

private:
    struct Build;
    struct Tile {
        QImage image;
        uint64_t lastUse = 0;
    };
    void RebuildWhole(const CDibImage& picture);
    void RebuildLarge(const CDibImage& picture);
    void Adopt(uint64_t generation, int firstLevel, std::vector<QImage> levels, bool converted);
    // Copies the strips the workers asked for (user-interface thread).
    void ServeStrips(const std::shared_ptr<Build>& build);
    void DrawTiles(QImage& target, const QRect& picture, const QRect& area, int level,
                   const CDibImage& source) const;
    void TrimTiles() const;

    Source m_source;
    const CDibImage* m_pRebuilt = nullptr;
    std::vector<QImage> m_levels;
    int m_nFirstLevel = 0;
    QSize m_pictureSize;
    QSize m_readySize;
    bool m_bConverted = false;
    Conversion m_conversion;
    uint64_t m_nGeneration = 0;
    std::shared_ptr<Build> m_build;
    mutable std::unordered_map<uint64_t, Tile> m_tiles;
    mutable size_t m_nTileBytes = 0;
    mutable uint64_t m_nUseClock = 0;
};

// Level 0 of a picture (after its conversion): the picture drawn as the view draws it, as
// premultiplied ARGB, or RGB32 when nothing in it is transparent. Null when it cannot be made.
// With a region (picture pixels, y from the top), only that part of it.
QImage DisplayCopy(const CDibImage& picture);
QImage DisplayCopy(const CDibImage& picture, const QRect& region);
// The next level: half the size (odd sizes round up, the last column or row counting twice),
// each pixel the mean of its 2 x 2 block, rounded. stop, when set, ends it early (null image).
QImage HalveImage(const QImage& level, const std::atomic<bool>* stop = nullptr);
// A picture of its own holding region of picture (y from the top) with the picture's settings
// (palette, colour key, alpha, profile): 24-bit pictures stay 24-bit, the others become 8-bit
// with the same palette unless the region spans whole rows. Null when it cannot be made.
std::unique_ptr<CDibImage> PictureRegion(const CDibImage& picture, const QRect& region);
