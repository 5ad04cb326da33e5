/*
 * Keeps ever smaller copies of a picture, each half the size of the one before, so that drawing it
 * reduced stays fast. Rebuild copies a small picture whole for one background task; a large one
 * stays where it is, and its workers ask the user-interface thread for strips. Either way the
 * levels are posted back to Adopt, which drops them if Clear has run since. Draw takes the
 * smallest level that is still large enough, and makes cached tiles from the picture for levels
 * too large to keep.
 */
#include "app/view/DisplayPyramid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include "core/DibImage.h"
#include "core/DrawSurface.h"
#include "core/ThreadPool.h"

namespace {

// Shared by the pyramids. Rebuild copies the conversion into the pyramid, so a later SetConversion
// does not touch a running build or tiles of levels already made; the layout is read at each use.
CDisplayPyramid::Conversion s_conversion;
CDisplayPyramid::Layout s_layout;

bool Transparent(const CDibImage& picture)
{
    // One answer decides two things: whether DisplayCopy needs its second drawing over white, and
    // whether a large build keeps its level with an alpha channel.
    return picture.info.transparentIndex != -1 || picture.GetAlphaPlane() != nullptr ||
           picture.info.alphaPaletteEnabled;
}

// region of the picture drawn at full size over a plain colour.
bool DrawOver(const CDibImage& picture, const QRect& region, QImage& canvas, QRgb background)
{
    canvas.fill(background);
    // The surface writes straight into the canvas's pixels. With a region at (100, 50) the origin
    // becomes (-100, -50), so picture pixel (100, 50) lands on canvas pixel (0, 0).
    DrawSurface surface = DrawSurface::Over(canvas.bits(), canvas.width(), canvas.height(),
                                            int32_t(canvas.bytesPerLine()));
    // The clip stays in picture coordinates. RECT ends one past the last pixel, while
    // QRect::right() is the last pixel itself, hence left plus width.
    surface.clip = RECT{region.left(), region.top(), region.left() + region.width(), region.top() + region.height()};
    surface.originX = -region.left();
    surface.originY = -region.top();
    return picture.Draw(surface, 0, 0);
}
// From the picture drawn over black (colour × opacity) and over white (that plus the white
// let through) back to premultiplied colour and opacity; black becomes the result.
void MergeIntoPremultiplied(QImage& overBlack, const QImage& overWhite)
{
    for (int y = 0; y < overBlack.height(); y++) {
        auto* dark = reinterpret_cast<QRgb*>(overBlack.scanLine(y));
        const auto* light = reinterpret_cast<const QRgb*>(overWhite.constScanLine(y));
        for (int x = 0; x < overBlack.width(); x++) {
            const QRgb d = dark[x], l = light[x];
            // The channel that gained most from the white background tells how much of it shows.
            // The 0 in the list keeps the result from going negative where a channel comes out
            // darker over white.
            const int through = std::max({qRed(l) - qRed(d), qGreen(l) - qGreen(d), qBlue(l) - qBlue(d), 0});
            // The background's weight was through × 256 / 255 out of 256.
            const int weight = (through * 256 + 127) / 255;
            // For a channel of 100 over black and 227 over white, through is 127, weight 127 and
            // alpha 128. A clear pixel has through 255 and weight 256, which would give -1 without
            // the lower limit.
            const int alpha = std::max(0, 255 - weight);
            // Premultiplied pixels must have no channel above their alpha; rounding could break
            // that, so each is cut to it.
            dark[x] = qRgba(std::min(qRed(d), alpha), std::min(qGreen(d), alpha), std::min(qBlue(d), alpha), alpha);
        }
    }
}

// Rows first to last - 1 of the half-size level from level.
void HalveRows(const QImage& level, QImage& half, int first, int last)
{
    const int w = level.width(), h = level.height();
    for (int y = first; y < last; y++) {
        const auto* r0 = reinterpret_cast<const QRgb*>(level.constScanLine(2 * y));
        // At an odd height the last row has no partner and is averaged with itself.
        const auto* r1 = reinterpret_cast<const QRgb*>(level.constScanLine(std::min(2 * y + 1, h - 1)));
        auto* out = reinterpret_cast<QRgb*>(half.scanLine(y));
        for (int x = 0; x < half.width(); x++) {
            // A level 5 wide gives 3 columns; for x = 2 both x0 and x1 are 4, so the last column
            // counts twice instead of reading past the row.
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
            const QRgb a = r0[x0], b = r0[x1], c = r1[x0], d = r1[x1];
            uint32_t result = 0;
            // Alpha is averaged like the colours, which is right only because the colours are
            // premultiplied. Adding 2 before the shift rounds to nearest: 1 + 2 + 2 + 2 = 7 gives
            // 2, not 1.
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) +
                                     ((d >> shift) & 0xFF);
                result |= ((sum + 2) >> 2) << shift;
            }
            out[x] = result;
        }
    }
}

// Level k of a picture of size picture: each side divided by 2^k, rounded up.
QSize ReducedSize(QSize picture, int k)
{
    // Gives the same sizes as halving step by step with HalveImage: a side of 5 goes 5, 3, 2, and
    // here (5 + 1) / 2 = 3 and (5 + 3) / 4 = 2. A side of at least 1 never falls to 0.
    const int64_t f = int64_t(1) << k;
    return QSize(int((picture.width() + f - 1) / f), int((picture.height() + f - 1) / f));
}

size_t LevelBytes(QSize size) { return size_t(size.width()) * size_t(size.height()) * 4; }

// The first level from which the levels down to 1 x 1 together stay within budget bytes.
int FirstLevelWithin(QSize picture, double budget)
{
    // Starts at 1, so a large build never keeps a full-size copy. For 4096 x 4096 and a budget of
    // 6,000,000 bytes, the levels from 1 down take about 22.4 million and those from 2 down about
    // 5.6 million, so the answer is 2. If nothing fits, the 1 x 1 level is returned all the same.
    int k = 1;
    for (;; k++) {
        double sum = 0;
        for (int j = k;; j++) {
            const QSize s = ReducedSize(picture, j);
            sum += double(LevelBytes(s));
            if (s.width() <= 1 && s.height() <= 1)
                break;
        }
        const QSize s = ReducedSize(picture, k);
        if (sum <= budget || (s.width() <= 1 && s.height() <= 1))
            return k;
    }
}

// The levels after first, down to 1 x 1 (empty when stopped or out of memory).
bool AppendSmallerLevels(std::vector<QImage>& levels, const std::atomic<bool>& stop)
{
    // Needs at least one level to start from. On false the levels made so far are still in the
    // vector, and both callers clear them.
    while (!stop) {
        // Taken anew on each turn, because push_back may move the elements and leave the old
        // reference dangling.
        const QImage& last = levels.back();
        if (last.width() <= 1 && last.height() <= 1)
            return true;
        QImage next = HalveImage(last, &stop);
        if (next.isNull())
            return false;
        levels.push_back(std::move(next));
    }
    return false;
}

// Background work: the operations and the user-interface thread go first.
class IdlePriority {
public:
    IdlePriority() : thread(QThread::currentThread()), priority(thread->priority())
    {
        // Pool threads are used again for other tasks, so the destructor has to put the old
        // priority back.
        thread->setPriority(QThread::IdlePriority);
    }
    // QThread::setPriority does not accept InheritPriority, which priority() can report, so normal
    // priority stands in for it.
    ~IdlePriority() { thread->setPriority(priority == QThread::InheritPriority ? QThread::NormalPriority : priority); }
    IdlePriority(const IdlePriority&) = delete;
    IdlePriority& operator=(const IdlePriority&) = delete;

private:
    // Must be declared before priority, whose initialiser already reads it.
    QThread* thread;
    QThread::Priority priority;
};

// Paints area of target in bands of rows on the pool's threads; each band paints with the same
// mapping, so the result does not depend on the banding. paint gets a painter over the band,
// whose top row is target row top.
template <typename Paint> void PaintInBands(QImage& target, const QRect& area, bool smooth, const Paint& paint)
{
    // bits() detaches an image that shares its pixels. Calling it once here, before the threads
    // start, gives them one address to work from.
    uchar* base = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const QImage::Format format = target.format();
    const int width = target.width();
    CThreadPool& pool = CThreadPool::Shared();
    // Below 65536 pixels, such as 256 x 256, one band does the whole area.
    constexpr int kBandedArea = 1 << 16;
    constexpr unsigned kMaxBands = 8;
    unsigned bands = 1;
    if (area.width() * area.height() >= kBandedArea)
        bands = std::min(pool.Width(), kMaxBands);
    // No more bands than rows, so no band is empty.
    bands = std::min<unsigned>(bands, unsigned(area.height()));
    std::atomic<unsigned> next{0};
    // Each thread keeps taking the next band number until none is left. The task refers to locals
    // of this call, so it relies on Run returning only when the threads are through.
    auto task = [&] {
        for (unsigned b = next.fetch_add(1); b < bands; b = next.fetch_add(1)) {
            // Neighbouring bands meet exactly: 10 rows in 3 bands give 0 to 3, 3 to 6 and 6 to 10.
            // The product is taken in 64 bits so it cannot overflow.
            const int top = area.top() + int(int64_t(area.height()) * b / bands);
            const int bottom = area.top() + int(int64_t(area.height()) * (b + 1) / bands);
            // Wraps the target's own rows without copying. The band's row 0 is target row top, so
            // paint has to move what it draws up by top.
            QImage band(base + qsizetype(top) * stride, width, bottom - top, stride, format);
            QPainter painter(&band);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            painter.setClipRect(QRect(area.left(), 0, area.width(), bottom - top));
            paint(painter, top);
        }
    };
    pool.Run(bands, task);
}

// Tile (tx, ty) of level k: its rectangle in level pixels.
QRect TileRect(QSize levelSize, int tileSize, int tx, int ty)
{
    // Tiles at the right and bottom edges are cut: in a level 600 wide with tiles of 256, the
    // third one starts at 512 and is 88 wide.
    const QRect tile(tx * tileSize, ty * tileSize, tileSize, tileSize);
    return tile & QRect(QPoint(0, 0), levelSize);
}

// Level 1 of an opaque 24- or 8-bit picture, the part tile of it, straight from the picture's
// rows: what DisplayCopy and one HalveImage give, without the full-size copy between them.
QImage HalvedPart(const CDibImage& picture, const QRect& tile)
{
    const int32_t W = picture.GetWidth(), H = picture.GetHeight();
    QImage out(tile.size(), QImage::Format_RGB32);
    if (out.isNull())
        return {};
    const bool rgb = picture.GetBpp() == 24;
    // An 8-bit picture has its palette turned into packed colours once, so the pixel loop needs
    // one lookup per pixel.
    uint32_t colour[256];
    if (!rgb)
        for (int i = 0; i < 256; i++) {
            const RGBQUAD c = picture.GetPaletteColor(uint8_t(i));
            colour[i] = (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
        }
    for (int y = 0; y < tile.height(); y++) {
        // Tile rows count from the top, picture rows from the bottom, hence H - 1 - y0. At an odd
        // height the last row pairs with itself, as in HalveRows.
        const int32_t y0 = 2 * (tile.y() + y), y1 = std::min(y0 + 1, H - 1);
        const uint8_t* r0 = picture.RowAddress(H - 1 - y0);
        const uint8_t* r1 = picture.RowAddress(H - 1 - y1);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < tile.width(); x++) {
            const int32_t x0 = 2 * (tile.x() + x), x1 = std::min(x0 + 1, W - 1);
            uint32_t red, green, blue;
            if (rgb) {
                // The bytes of a 24-bit pixel lie in the order blue, green, red.
                const uint8_t *a = r0 + 3 * x0, *b = r0 + 3 * x1, *c = r1 + 3 * x0, *d = r1 + 3 * x1;
                blue = a[0] + b[0] + c[0] + d[0];
                green = a[1] + b[1] + c[1] + d[1];
                red = a[2] + b[2] + c[2] + d[2];
            } else {
                const uint32_t a = colour[r0[x0]], b = colour[r0[x1]], c = colour[r1[x0]], d = colour[r1[x1]];
                blue = (a & 0xFF) + (b & 0xFF) + (c & 0xFF) + (d & 0xFF);
                green = ((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) + ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF);
                red = ((a >> 16) & 0xFF) + ((b >> 16) & 0xFF) + ((c >> 16) & 0xFF) + ((d >> 16) & 0xFF);
            }
            // Rounds just as HalveRows does, which a tile needs to equal the same part of a halved
            // copy. Alpha is set to 255.
            line[x] = 0xFF000000u | (((red + 2) >> 2) << 16) | (((green + 2) >> 2) << 8) | ((blue + 2) >> 2);
        }
    }
    return out;
}

// An opaque 24-bit picture with a conversion has its reduced levels converted after the
// reduction, a quarter of the work for each halving (the means are of the picture's own values,
// as they are without a conversion).
bool ConvertsReduced(const CDibImage& picture, const CDisplayPyramid::Conversion& conversion)
{
    // Asked by both RebuildLarge and MakeTile, so that kept levels and tiles are converted at the
    // same stage and look alike.
    return conversion && !Transparent(picture) && picture.GetBpp() == 24 && picture.info.drawEnabled;
}

// Converts an opaque level (RGB32) as the conversion converts picture: through a 24-bit
// picture of the level's size with picture's settings (its profile). False: left as it was.
bool ConvertLevel(QImage& level, const CDibImage& picture, const CDisplayPyramid::Conversion& conversion)
{
    // A level with alpha is turned away, since the 24-bit picture used here carries only colour.
    if (level.isNull() || level.format() != QImage::Format_RGB32)
        return false;
    const int w = level.width(), h = level.height();
    CDibImage dib;
    dib.CopyInfo(picture);
    if (!dib.Create(w, h, 24, picture.info.formatCode))
        return false;
    for (int y = 0; y < h; y++) {
        const auto* from = reinterpret_cast<const QRgb*>(level.constScanLine(y));
        uint8_t* to = dib.RowAddress(h - 1 - y);
        for (int x = 0; x < w; x++) {
            to[3 * x] = uint8_t(qBlue(from[x]));
            to[3 * x + 1] = uint8_t(qGreen(from[x]));
            to[3 * x + 2] = uint8_t(qRed(from[x]));
        }
    }
    // The conversion may change the picture's shape, and the loop below reads it as 24-bit rows of
    // w pixels. The level is first written after this check, so each false return leaves it
    // untouched.
    if (!conversion(dib) || dib.GetWidth() != w || dib.GetHeight() != h || dib.GetBpp() != 24)
        return false;
    for (int y = 0; y < h; y++) {
        const uint8_t* from = dib.RowAddress(h - 1 - y);
        auto* to = reinterpret_cast<QRgb*>(level.scanLine(y));
        for (int x = 0; x < w; x++)
            to[x] = qRgb(from[3 * x + 2], from[3 * x + 1], from[3 * x]);
    }
    return true;
}

// A tile of level k made from the picture: its part of the picture in display colours
// (converted first when asked), halved k times. The picture part of a tile starts at a multiple
// of 2^k, so halving it gives the pixels halving the whole picture gives.
QImage MakeTile(const CDibImage& picture, int k, const QRect& tile, const CDisplayPyramid::Conversion& conversion)
{
    // At k = 2 a tile at x = 256 and 256 wide covers picture columns 1024 to 2047. Edge tiles can
    // reach past the picture: a level 3 wide from a picture 5 wide asks for 6 columns, is cut to
    // 5, and halves to 3 again.
    const QRect part = QRect(tile.x() << k, tile.y() << k, tile.width() << k, tile.height() << k) &
                       QRect(0, 0, picture.GetWidth(), picture.GetHeight());
    QImage image;
    try {
        const bool plain = !conversion && !Transparent(picture) && picture.info.drawEnabled &&
                           (picture.GetBpp() == 24 || picture.GetBpp() == 8);
        // The shortcut holds only for opaque 24- or 8-bit pictures without a conversion, which is
        // what HalvedPart can read.
        if (k == 1 && plain)
            return HalvedPart(picture, tile);
        if (k >= 1 && ConvertsReduced(picture, conversion)) {
            if (k == 1) {
                image = HalvedPart(picture, tile);
            } else {
                // Reduced first and converted after, in the same order as the kept levels of a
                // large build.
                image = DisplayCopy(picture, part);
                for (int i = 0; i < k && !image.isNull(); i++)
                    image = HalveImage(image);
            }
            ConvertLevel(image, picture, conversion);
            return image;
        }
        if (conversion) {
            // The conversion changes the picture it is given, so it works on a copy of this part
            // and the source stays as it is.
            std::unique_ptr<CDibImage> copy = PictureRegion(picture, part);
            if (!copy)
                return {};
            conversion(*copy);
            image = DisplayCopy(*copy);
        } else {
            image = DisplayCopy(picture, part);
        }
        for (int i = 0; i < k && !image.isNull(); i++)
            image = HalveImage(image);
    } catch (const std::bad_alloc&) {
        // This runs on pool threads, so running out of memory ends as a null tile. DrawTiles
        // leaves such a tile out of the cache, and the next paint tries it again.
        return {};
    }
    return image;
}

// The three numbers sit in separate bits: level 2, row 3, column 5 give 0x0002000003000005. Keys
// stay distinct while rows and columns are below 2^24.
uint64_t TileKey(int k, int tx, int ty) { return (uint64_t(k) << 48) | (uint64_t(ty) << 24) | uint64_t(tx); }

} // namespace

QImage DisplayCopy(const CDibImage& picture)
{
    return DisplayCopy(picture, QRect(0, 0, picture.GetWidth(), picture.GetHeight()));
}

QImage DisplayCopy(const CDibImage& picture, const QRect& region)
{
    const QRect whole(0, 0, picture.GetWidth(), picture.GetHeight());
    // A region reaching outside the picture is refused, not cut. The null image also stands for a
    // drawing that failed, so callers test for one thing only.
    if (whole.isEmpty() || region.isEmpty() || !whole.contains(region) || !picture.info.drawEnabled)
        return {};
    const int w = region.width(), h = region.height();
    QImage overBlack(w, h, QImage::Format_RGB32);
    if (overBlack.isNull() || !DrawOver(picture, region, overBlack, qRgb(0, 0, 0)))
        return {};
    // An opaque picture covers its background, so the drawing over black is already the result.
    if (!Transparent(picture))
        return overBlack;
    QImage overWhite(w, h, QImage::Format_RGB32);
    if (overWhite.isNull() || !DrawOver(picture, region, overWhite, qRgb(255, 255, 255)))
        return {};
    MergeIntoPremultiplied(overBlack, overWhite);
    // Both formats take four bytes per pixel, so only the label changes. Converting the format
    // instead would set the merged alpha to 255.
    overBlack.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return overBlack;
}

QImage HalveImage(const QImage& level, const std::atomic<bool>* stop)
{
    if (level.isNull())
        return {};
    // Rounds up as ReducedSize does, so level sizes can be computed without making the level.
    QImage half((level.width() + 1) / 2, (level.height() + 1) / 2, level.format());
    if (half.isNull())
        return {};
    constexpr int kRowsPerStep = 64;
    for (int y = 0; y < half.height(); y += kRowsPerStep) {
        // Looked at once per 64 rows, so a stopped build ends soon even within a large level.
        // Relaxed order is enough because the flag guards no other data.
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        HalveRows(level, half, y, std::min(half.height(), y + kRowsPerStep));
    }
    return half;
}

namespace {

// The geometry PictureRegion gives a region of picture.
struct RegionShape {
    bool wholeRows;
    uint32_t bpp;
};

RegionShape ShapeOf(const CDibImage& picture, const QRect& region)
{
    const bool wholeRows = region.x() == 0 && region.width() == picture.GetWidth();
    const uint32_t bpp = picture.GetBpp();
    // Pixels smaller than a byte need not start on a byte boundary inside a row, so a part of the
    // columns is widened to one index per byte: a 4-bit picture cut from x = 3 becomes 8-bit.
    // Whole rows keep their depth and can be copied as they are.
    return {wholeRows, bpp == 24 || wholeRows ? bpp : 8};
}

// Copies region of picture with its settings into part, a picture of the region's shape
// (false, with part unchanged, when it has another).
bool FillRegion(const CDibImage& picture, const QRect& region, CDibImage& part)
{
    const int32_t W = picture.GetWidth(), H = picture.GetHeight();
    const RegionShape shape = ShapeOf(picture, region);
    const int32_t w = region.width(), h = region.height(), x0 = region.x();
    // Checked before anything is written, so a reused strip of another shape comes back unchanged
    // and the caller can make a new one.
    if (part.GetWidth() != w || part.GetHeight() != h || part.GetBpp() != shape.bpp)
        return false;
    // The picture's settings (colour key, alpha, profile), the part's own buffers.
    const ImageInfo own = part.info;
    // Takes over the settings in one go; the lines after it put back the fields that belong to
    // part's own pixels and format.
    part.info = picture.info;
    part.info.bits = own.bits;
    part.info.rowBytes = own.rowBytes;
    part.info.ghostOf = own.ghostOf;
    part.info.formatCode = own.formatCode;
    part.info.colorType = own.colorType;
    // The copy ends with the shorter palette, since a part widened to 8 bits can have a longer one
    // than the picture.
    if (const RGBQUAD* palette = picture.GetPalette())
        std::memcpy(part.GetPalette(), palette, std::min(picture.GetPaletteSize(), part.GetPaletteSize()));
    const uint32_t bpp = picture.GetBpp();
    for (int32_t y = 0; y < h; y++) {
        // Both pictures store their bottom row first. For H = 100, a region at y = 10 and h = 20,
        // the first row is copied from row 89 to row 19.
        const int32_t row = H - 1 - (region.y() + y);
        const uint8_t* from = picture.RowAddress(row);
        uint8_t* to = part.RowAddress(h - 1 - y);
        // Copies the full row length, padding included. Width and depth are equal here, so both
        // rows are equally long.
        if (shape.wholeRows)
            std::memcpy(to, from, picture.info.rowBytes);
        else if (bpp == 24)
            std::memcpy(to, from + size_t(x0) * 3, size_t(w) * 3);
        else if (bpp == 8)
            std::memcpy(to, from + x0, size_t(w));
        else
            for (int32_t x = 0; x < w; x++)
                to[x] = picture.GetPixelIndex(x0 + x, row);
    }
    const uint8_t* plane = picture.GetAlphaPlane();
    if (!plane) {
        // A reused strip may still carry the alpha plane of an earlier filling.
        part.AlphaDelete();
        return true;
    }
    if (!part.GetAlphaPlane() && !part.AlphaCreate())
        return false;
    uint8_t* out = part.GetAlphaPlane();
    // The alpha plane has one byte per pixel and no padding, so its rows are w bytes apart in the
    // part and W in the picture, bottom row first like the pixels.
    for (int32_t y = 0; y < h; y++)
        std::memcpy(out + size_t(h - 1 - y) * size_t(w), plane + size_t(H - 1 - (region.y() + y)) * size_t(W) + x0,
                    size_t(w));
    return true;
}

} // namespace

std::unique_ptr<CDibImage> PictureRegion(const CDibImage& picture, const QRect& region)
{
    if (region.isEmpty() || !QRect(0, 0, picture.GetWidth(), picture.GetHeight()).contains(region))
        return nullptr;
    auto part = std::make_unique<CDibImage>();
    // Created in the shape ShapeOf gives, so the shape check in FillRegion passes. A failed
    // allocation may also throw; callers catch that.
    if (!part->Create(region.width(), region.height(), ShapeOf(picture, region).bpp, picture.info.formatCode) ||
        !FillRegion(picture, region, *part))
        return nullptr;
    return part;
}

// One build: its stop request, the strips its workers wait for and its end, shared with the
// workers.
struct CDisplayPyramid::Build {
    // Held by the worker and the queue together, so either side may leave first. Answered with a
    // null strip means the rows could not be had.
    struct Request {
        int first = 0;
        int count = 0;
        std::unique_ptr<CDibImage> strip;
        bool answered = false;
    };

    // Read without the lock in the working loops, but set under it in Stop.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed; // a strip asked for or answered, the end, a stop
    std::deque<std::shared_ptr<Request>> pending;
    bool done = false;

    void Finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so that a worker in Fetch cannot test the flag, miss the
        // notification and then sleep on.
        stop = true;
        changed.notify_all();
    }
    // Worker: rows first..first+count-1 (y from the top) of the picture as a picture of their
    // own, copied on the user-interface thread, which post asks to look at the requests. Null
    // once the build is stopped or the picture is gone.
    // spare, when of the right size, is filled instead of a new picture.
    template <typename Post>
    std::unique_ptr<CDibImage> Fetch(int first, int count, std::unique_ptr<CDibImage> spare, const Post& post)
    {
        auto request = std::make_shared<Request>();
        request->first = first;
        request->count = count;
        request->strip = std::move(spare);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Tested under the same lock as the push, so no request enters the queue once Stop has
            // run.
            if (stop)
                return nullptr;
            pending.push_back(request);
            // Wakes WaitForBuild, which may be holding up the very thread that should answer.
            changed.notify_all();
        }
        // Called with the mutex free, since ServeStrips takes it as well.
        post();
        std::unique_lock<std::mutex> lock(mutex);
        // Waits for a stop too: after Clear or the destructor there may be nobody left to answer.
        changed.wait(lock, [&] { return request->answered || stop; });
        if (!request->answered) {
            // Takes back a request nobody has picked up. If ServeStrips already has it, nothing is
            // found and nothing is removed.
            pending.erase(std::remove(pending.begin(), pending.end(), request), pending.end());
            return nullptr;
        }
        return std::move(request->strip);
    }
};

// Takes effect at the next Rebuild; levels already made stay as they are.
void CDisplayPyramid::SetConversion(Conversion conversion) { s_conversion = std::move(conversion); }

bool CDisplayPyramid::HasConversion() { return bool(s_conversion); }

void CDisplayPyramid::SetLayout(const Layout& layout) { s_layout = layout; }

CDisplayPyramid::Layout CDisplayPyramid::CurrentLayout() { return s_layout; }

CDisplayPyramid::CDisplayPyramid(QObject* parent) : QObject(parent) {}

CDisplayPyramid::~CDisplayPyramid()
{
    // Only asks for the stop and does not wait. The workers share ownership of what they use, and
    // the calls they post test a QPointer first.
    if (m_build)
        m_build->Stop();
}

void CDisplayPyramid::Clear()
{
    // The old build is told to stop and then forgotten; its workers keep it alive until they end.
    if (m_build)
        m_build->Stop();
    m_build.reset();
    m_levels.clear();
    m_nFirstLevel = 0;
    m_pRebuilt = nullptr;
    m_pictureSize = QSize();
    m_readySize = QSize();
    m_bConverted = false;
    m_conversion = {};
    DropTiles();
    // A result posted before this call may still be in the event queue. It carries the old number,
    // so Adopt ignores it.
    m_nGeneration++;
}

void CDisplayPyramid::WaitForBuild()
{
    // Own reference, because the pyramid may let go of m_build while this loop still uses the
    // lock. To be called on the user-interface thread.
    const std::shared_ptr<Build> build = m_build;
    if (!build)
        return;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(build->mutex);
            // The workers post their result before they call Finish, so once done is set the
            // queued call is there for sendPostedEvents to deliver.
            if (build->done)
                break;
            // With no strip to copy, sleeps until something changes, at most 20 milliseconds, and
            // then looks again.
            if (build->pending.empty()) {
                build->changed.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
        }
        // The workers wait for strips that only this thread copies. Without serving them here,
        // both sides would wait for each other.
        ServeStrips(build);
    }
    // The result was posted to this thread: take it now.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

void CDisplayPyramid::Rebuild(const CDibImage* picture)
{
    // Comes before the checks, so a null or invalid picture also removes the old levels.
    Clear();
    if (!picture || !picture->IsValid() || picture->GetWidth() <= 0 || picture->GetHeight() <= 0)
        return;
    m_conversion = s_conversion;
    if (picture->PixelCount() <= s_layout.wholeCopyPixels)
        RebuildWhole(*picture);
    else
        RebuildLarge(*picture);
    // Set after the workers have started, but in time: Adopt and ServeStrips run on this thread
    // and so cannot come before this line.
    if (m_build)
        m_pictureSize = QSize(picture->GetWidth(), picture->GetHeight());
}

void CDisplayPyramid::RebuildWhole(const CDibImage& picture)
{
    std::shared_ptr<CDibImage> copy;
    try {
        // Copied here, on the calling thread, so the worker never touches the caller's picture,
        // which may change or go away meanwhile.
        copy = std::make_shared<CDibImage>(picture, true, true, true);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!copy->IsValid())
        return;
    auto build = std::make_shared<Build>();
    m_build = build;
    const uint64_t generation = m_nGeneration;
    Conversion conversion = m_conversion;
    QPointer<CDisplayPyramid> self(this);
    // The task owns its copy and a share of the build, so it can outlive the pyramid. It carries
    // the generation for Adopt to compare.
    QThreadPool::globalInstance()->start([self, build, copy, generation, conversion] {
        std::vector<QImage> levels;
        bool converted = false;
        {
            IdlePriority idle;
            try {
                // Stays false without a conversion or when it fails; the levels are then made from
                // the copy as it stands.
                converted = conversion && conversion(*copy);
                QImage level = DisplayCopy(*copy);
                if (!level.isNull()) {
                    levels.push_back(std::move(level));
                    // A partial set of levels is thrown away, so Adopt receives a full row down to
                    // 1 x 1 or nothing.
                    if (!AppendSmallerLevels(levels, build->stop))
                        levels.clear();
                }
            } catch (const std::bad_alloc&) {
                levels.clear();
            }
        }
        // The levels go to the user-interface thread through the application object, which
        // outlives every pyramid; there a pyramid that is gone takes nothing.
        QCoreApplication* app = QCoreApplication::instance();
        if (app && !build->stop) {
            QMetaObject::invokeMethod(app, [self, generation, levels = std::move(levels), converted]() mutable {
                if (self)
                    self->Adopt(generation, 0, std::move(levels), converted);
            }, Qt::QueuedConnection);
        }
        // Last, because WaitForBuild takes this as the sign that the result has been posted.
        build->Finish();
    });
}

// The workers of a large build share out its strips; the last one to end makes the smaller
// levels and hands them over.
void CDisplayPyramid::RebuildLarge(const CDibImage& picture)
{
    const QSize size(picture.GetWidth(), picture.GetHeight());
    // The picture's own memory, with one more byte per pixel for an alpha plane. A 24-bit picture
    // of 20000 x 10000 takes 600,000,000 bytes; at a share of 0.25 its levels may take
    // 150,000,000.
    const size_t bytes = size_t(picture.info.rowBytes) * size_t(size.height()) +
                         (picture.GetAlphaPlane() ? picture.PixelCount() : 0);
    const int first = FirstLevelWithin(size, s_layout.levelShare * double(bytes));
    const int factor = 1 << first;
    // What the workers share. The plain fields are set before the first worker starts; after that
    // they coordinate through the atomics, and each strip writes its own rows of the level.
    struct Job {
        std::shared_ptr<Build> build;
        QPointer<CDisplayPyramid> self;
        uint64_t generation = 0;
        Conversion conversion;
        // Converted once the first kept level is made (else strip by strip); the picture's
        // settings for that.
        bool convertReduced = false;
        CDibImage settings;
        int first = 0;
        int stripRows = 0;
        int strips = 0;
        QSize size;
        QImage::Format format = QImage::Format_RGB32;
        QImage level;
        uchar* base = nullptr;
        qsizetype stride = 0;
        std::atomic<int> next{0};
        std::atomic<int> running{0};
        std::atomic<bool> converted{false};
        std::atomic<bool> failed{false};
    };
    auto job = std::make_shared<Job>();
    job->build = std::make_shared<Build>();
    job->self = this;
    job->generation = m_nGeneration;
    job->conversion = m_conversion;
    job->convertReduced = ConvertsReduced(picture, m_conversion);
    // The workers get the settings as a copy, so they need not read the picture on their own
    // threads.
    job->settings.CopyInfo(picture);
    job->first = first;
    // Strips of a multiple of the first level's rows, so no block of it spans two strips.
    job->stripRows = std::max(factor, (std::max(1, s_layout.stripRows) + factor - 1) / factor * factor);
    // With a factor of 4 and 30 rows in the layout, a strip has 32 rows. A picture 100 high then
    // takes 4 strips, the last with 4 rows.
    job->strips = (size.height() + job->stripRows - 1) / job->stripRows;
    job->size = size;
    job->format = Transparent(picture) ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    m_build = job->build;
    // Not owned. When m_source is not set, ServeStrips reads the picture through this pointer, so
    // the picture must live until Adopt or Clear has reset it.
    m_pRebuilt = &picture;

    auto post = [job] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QPointer<CDisplayPyramid> self = job->self;
        std::shared_ptr<Build> build = job->build;
        // Goes through the application object so that a worker never calls into a pyramid that may
        // be gone; self is tested only on the user-interface thread.
        QMetaObject::invokeMethod(app, [self, build] {
            if (self)
                self->ServeStrips(build);
        }, Qt::QueuedConnection);
    };
    // Each run fills the same strip again (the user-interface thread then touches no new
    // memory), except the last, shorter one.
    auto strip = [job, post](int i, std::unique_ptr<CDibImage>& spare) {
        Build& build = *job->build;
        const int top = i * job->stripRows;
        const int rows = std::min(job->stripRows, job->size.height() - top);
        std::unique_ptr<CDibImage> part = build.Fetch(top, rows, std::move(spare), post);
        if (!part)
            return false;
        // Strips are converted at full size here, unless finish is to convert the reduced level.
        if (job->conversion && !job->convertReduced && job->conversion(*part))
            job->converted = true;
        QImage reduced = DisplayCopy(*part);
        // Kept for the worker's next Fetch, which hands it back to be filled again.
        spare = std::move(part);
        for (int k = 0; k < job->first && !reduced.isNull(); k++)
            reduced = HalveImage(reduced, &build.stop);
        if (reduced.isNull())
            return false;
        // The strip's format follows from the part after its conversion, while the level has one
        // fixed format, so a strip that differs is brought into line before its bytes are copied.
        if (reduced.format() != job->format)
            reduced = reduced.convertToFormat(job->format);
        // The shift is exact because top is a multiple of the factor: row 64 at level 2 goes to
        // row 16.
        const int levelTop = top >> job->first;
        // A conversion could have changed the strip's size; copying it then would write outside
        // the level.
        if (reduced.width() != job->level.width() || levelTop + reduced.height() > job->level.height())
            return false;
        // Rows are written through the address taken before the start, since scanLine on the
        // shared QImage could detach it under the other workers. Strips do not overlap, so no lock
        // is needed.
        const size_t rowBytes = size_t(reduced.width()) * 4;
        for (int y = 0; y < reduced.height(); y++)
            std::memcpy(job->base + qsizetype(levelTop + y) * job->stride, reduced.constScanLine(y), rowBytes);
        return true;
    };
    auto finish = [job] {
        Build& build = *job->build;
        std::vector<QImage> levels;
        // After a failed or stopped strip the level has rows nobody wrote, so it is not passed on.
        // An empty list is still posted after a failure, so that Adopt ends the build.
        if (!job->failed && !build.stop) {
            try {
                if (job->convertReduced && ConvertLevel(job->level, job->settings, job->conversion))
                    job->converted = true;
                levels.push_back(std::move(job->level));
                if (!AppendSmallerLevels(levels, build.stop))
                    levels.clear();
            } catch (const std::bad_alloc&) {
                levels.clear();
            }
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app && !build.stop) {
            QPointer<CDisplayPyramid> self = job->self;
            const uint64_t generation = job->generation;
            const int first = job->first;
            const bool converted = job->converted;
            QMetaObject::invokeMethod(app, [self, generation, first, levels = std::move(levels), converted]() mutable {
                if (self)
                    self->Adopt(generation, first, std::move(levels), converted);
            }, Qt::QueuedConnection);
        }
        // Frees a level that was not handed over without waiting for the last reference to the job
        // to go.
        job->level = QImage();
        build.Finish();
    };
    auto run = [job, strip, finish] {
        {
            IdlePriority idle;
            try {
                std::unique_ptr<CDibImage> spare;
                // Each worker claims the next strip number and keeps a spare of its own. One
                // failure makes the others stop at their next turn.
                for (int i = job->next++; i < job->strips && !job->failed && !job->build->stop; i = job->next++)
                    if (!strip(i, spare))
                        job->failed = true;
            } catch (const std::bad_alloc&) {
                job->failed = true;
            }
            // fetch_sub returns the value before the subtraction, so exactly one worker sees 1:
            // the last. By then the other workers have written their rows, and finish may read the
            // whole level.
            if (job->running.fetch_sub(1) == 1)
                finish();
        }
    };
    // The first kept level, filled by the workers row by row; without the memory for it the
    // picture is drawn as without levels.
    try {
        const QSize levelSize = ReducedSize(size, first);
        job->level = QImage(levelSize, job->format);
    } catch (const std::bad_alloc&) {
        job->level = QImage();
    }
    // No worker has started yet, so dropping the build is enough. Rebuild then finds no build and
    // leaves the size unset.
    if (job->level.isNull()) {
        m_build.reset();
        m_pRebuilt = nullptr;
        return;
    }
    // The level's memory is not cleared first. It is adopted only when each strip has succeeded,
    // and together the strips cover its rows.
    job->base = job->level.bits();
    job->stride = job->level.bytesPerLine();
    QThreadPool* pool = QThreadPool::globalInstance();
    // Leaves a thread and a processor for other work, but uses at least one worker and at most 8
    // or one per strip. With 8 threads, 8 processors and 3 strips, 7 is cut to 3.
    const int runs = std::clamp(std::min(pool->maxThreadCount() - 1, int(UsableProcessors()) - 1), 1,
                                std::min(8, job->strips));
    // Set before the first start, or a worker that ends early would count down from 0 and no one
    // would call finish properly.
    job->running = runs;
    for (int r = 0; r < runs; r++)
        pool->start(run);
}

// Runs on the user-interface thread, which owns the picture, either from a worker's posted call or
// from WaitForBuild.
void CDisplayPyramid::ServeStrips(const std::shared_ptr<Build>& build)
{
    // One strip at a time, so that painting and input come in between.
    constexpr int kStripsPerCall = 1;
    std::vector<std::shared_ptr<Build::Request>> requests;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(build->mutex);
        while (!build->pending.empty() && int(requests.size()) < kStripsPerCall) {
            requests.push_back(build->pending.front());
            build->pending.pop_front();
        }
        more = !build->pending.empty();
    }
    // Normal when WaitForBuild or an earlier call has already answered the request this call was
    // posted for.
    if (requests.empty())
        return;
    const CDibImage* picture = nullptr;
    // Requests of an old build, or for a picture whose size has changed, are still answered, but
    // with null, so their workers do not wait on.
    if (build == m_build && !build->stop) {
        picture = m_source ? m_source() : m_pRebuilt;
        if (picture && QSize(picture->GetWidth(), picture->GetHeight()) != m_pictureSize)
            picture = nullptr;
    }
    for (const auto& request : requests) {
        std::unique_ptr<CDibImage> strip;
        {
            std::lock_guard<std::mutex> lock(build->mutex);
            strip = std::move(request->strip);
        }
        if (picture) {
            const QRect rows(0, request->first, picture->GetWidth(), request->count);
            try {
                // Reuses the worker's spare when its shape fits and makes a new strip otherwise.
                // The lock is not held during the copy, so other workers can queue requests
                // meanwhile.
                if (!strip || !FillRegion(*picture, rows, *strip))
                    strip = PictureRegion(*picture, rows);
            } catch (const std::bad_alloc&) {
                strip.reset();
            }
        } else {
            strip.reset();
        }
        std::lock_guard<std::mutex> lock(build->mutex);
        // Strip and flag are set under one lock, so a woken worker sees both.
        request->strip = std::move(strip);
        request->answered = true;
        build->changed.notify_all();
    }
    // Queued behind the events already waiting, so a paint can come before the next strip.
    if (more) {
        QPointer<CDisplayPyramid> self(this);
        QMetaObject::invokeMethod(this, [self, build] {
            if (self)
                self->ServeStrips(build);
        }, Qt::QueuedConnection);
    }
}

void CDisplayPyramid::Adopt(uint64_t generation, int firstLevel, std::vector<QImage> levels, bool converted)
{
    // Clear has run since this build began; its levels belong to an earlier picture or conversion.
    if (generation != m_nGeneration)
        return;
    m_build.reset();
    m_pRebuilt = nullptr;
    // Without levels (no memory, or the picture was gone) the picture is drawn as it is.
    if (levels.empty())
        return;
    m_levels = std::move(levels);
    m_nFirstLevel = firstLevel;
    // Set only together with levels, so IsReadyFor cannot match a build that brought none.
    m_readySize = m_pictureSize;
    m_bConverted = converted;
    emit Ready();
}

bool CDisplayPyramid::IsReadyFor(QSize pictureSize) const
{
    return !m_levels.empty() && m_readySize == pictureSize;
}

QImage CDisplayPyramid::Level(int k) const
{
    // Levels finer than the first kept one exist only as tiles, so a null image is returned for
    // them.
    if (k < m_nFirstLevel || k >= LevelCount())
        return {};
    return m_levels[size_t(k - m_nFirstLevel)];
}

QSize CDisplayPyramid::LevelSize(int k) const
{
    if (k >= m_nFirstLevel && k < LevelCount())
        return m_levels[size_t(k - m_nFirstLevel)].size();
    // Levels not kept have a size all the same; DrawTiles needs it to place their tiles.
    return ReducedSize(m_readySize, k);
}

size_t CDisplayPyramid::KeptBytes() const
{
    size_t sum = 0;
    for (const QImage& level : m_levels)
        sum += size_t(level.sizeInBytes());
    return sum;
}

int CDisplayPyramid::LevelFor(QSize shown) const
{
    int k = 0;
    // Goes on while the next level still covers the shown size. For 4000 x 3000 shown at 900 x 675
    // it passes 2000 x 1500 and stops at 1000 x 750, as 500 x 375 would have to be enlarged.
    while (k + 1 < LevelCount()) {
        const QSize next = LevelSize(k + 1);
        if (next.width() < shown.width() || next.height() < shown.height())
            break;
        k++;
    }
    return k;
}

void CDisplayPyramid::Draw(QImage& target, const QRect& picture, const QRect& clip, const CDibImage* source) const
{
    const QRect area = clip & picture & target.rect();
    if (m_levels.empty() || area.isEmpty() || picture.isEmpty())
        return;
    int k = LevelFor(picture.size());
    if (k < m_nFirstLevel) {
        // The size must match the levels, or the tiles would be cut from a different picture than
        // the one they stand for.
        if (source && QSize(source->GetWidth(), source->GetHeight()) == m_readySize) {
            DrawTiles(target, picture, area, k, *source);
            return;
        }
        // Without a usable source, the finest kept level is enlarged instead.
        k = m_nFirstLevel;
    }
    const QImage& level = m_levels[size_t(k - m_nFirstLevel)];
    // The smooth filter is used only for reducing; at full size or enlarged, the level's pixels
    // stay sharp.
    const bool reduced = picture.width() < level.width() || picture.height() < level.height();
    PaintInBands(target, area, reduced, [&](QPainter& painter, int top) {
        // Each band draws the whole level at the same place and lets its edges and clip cut it, so
        // no seams appear between bands.
        painter.drawImage(QRectF(picture.translated(0, -top)), level, QRectF(level.rect()));
    });
}

void CDisplayPyramid::DrawTiles(QImage& target, const QRect& picture, const QRect& area, int k,
                                const CDibImage& source) const
{
    // Although const, this changes the tile cache and the use clock without a lock, so paints must
    // not run at the same time.
    const QSize levelSize = LevelSize(k);
    // Target pixels per level pixel: a level 1000 wide shown 800 wide gives 0.8.
    const double sx = double(picture.width()) / levelSize.width();
    const double sy = double(picture.height()) / levelSize.height();
    // The level pixels under the area, and one more on each side for the smooth filter.
    const int x0 = std::max(0, int(std::floor((area.left() - picture.left()) / sx)) - 1);
    const int y0 = std::max(0, int(std::floor((area.top() - picture.top()) / sy)) - 1);
    // x1 and y1 lie one past the last pixel needed, which is why the tile loops below divide x1 -
    // 1 and y1 - 1.
    const int x1 = std::min(levelSize.width(), int(std::ceil((area.right() + 1 - picture.left()) / sx)) + 1);
    const int y1 = std::min(levelSize.height(), int(std::ceil((area.bottom() + 1 - picture.top()) / sy)) + 1);
    if (x0 >= x1 || y0 >= y1)
        return;
    const int tileSize = std::max(1, s_layout.tileSize);
    struct Shown {
        uint64_t key;
        QRect rect;
        QImage image;
    };
    std::vector<Shown> shown;
    std::vector<size_t> missing;
    // Tiles used in this paint all get this number, by which TrimTiles knows to spare them.
    const uint64_t now = ++m_nUseClock;
    for (int ty = y0 / tileSize; ty <= (y1 - 1) / tileSize; ty++)
        for (int tx = x0 / tileSize; tx <= (x1 - 1) / tileSize; tx++) {
            const uint64_t key = TileKey(k, tx, ty);
            Shown tile{key, TileRect(levelSize, tileSize, tx, ty), {}};
            if (auto it = m_tiles.find(key); it != m_tiles.end()) {
                it->second.lastUse = now;
                tile.image = it->second.image;
            } else {
                // An index, because a pointer into shown would not survive the vector growing.
                missing.push_back(shown.size());
            }
            shown.push_back(std::move(tile));
        }
    // The missing tiles, made side by side on the pool's threads.
    const Conversion conversion = m_bConverted ? m_conversion : Conversion{};
    std::atomic<size_t> next{0};
    auto make = [&] {
        for (size_t i = next.fetch_add(1); i < missing.size(); i = next.fetch_add(1)) {
            Shown& tile = shown[missing[i]];
            // Each thread writes only the entry it has claimed, and shown no longer grows, so no
            // lock is needed. The conversion is empty if the kept levels were not converted, so
            // tiles match them.
            tile.image = MakeTile(source, k, tile.rect, conversion);
        }
    };
    if (!missing.empty())
        CThreadPool::Shared().Run(unsigned(missing.size()), make);
    // The cache is filled here, after the threads are through, because the map has no lock.
    for (size_t i : missing) {
        const Shown& tile = shown[i];
        if (tile.image.isNull())
            continue;
        m_tiles[tile.key] = Tile{tile.image, now};
        m_nTileBytes += size_t(tile.image.sizeInBytes());
    }
    const bool reduced = picture.width() < levelSize.width() || picture.height() < levelSize.height();
    if (reduced) {
        // Scaled smoothly, the tiles are put side by side first, so that the filter reads
        // across their edges as it does inside them.
        QRect covered;
        for (const Shown& tile : shown)
            covered |= tile.rect;
        // One format for the mosaic, taken from the first tile; tiles of another format are
        // skipped, as their bytes would be misread.
        QImage mosaic(covered.size(), shown.front().image.isNull() ? QImage::Format_RGB32 : shown.front().image.format());
        if (mosaic.isNull())
            return;
        // Leaves zero pixels wherever a tile could not be made.
        mosaic.fill(0);
        for (const Shown& tile : shown) {
            if (tile.image.isNull() || tile.image.format() != mosaic.format())
                continue;
            const size_t rowBytes = size_t(tile.image.width()) * 4;
            for (int y = 0; y < tile.image.height(); y++)
                std::memcpy(mosaic.scanLine(tile.rect.y() - covered.y() + y) + size_t(tile.rect.x() - covered.x()) * 4,
                            tile.image.constScanLine(y), rowBytes);
        }
        // The mosaic is made of whole tiles and may reach past the area; the clip in PaintInBands
        // cuts it.
        const QRectF to(picture.left() + covered.x() * sx, picture.top() + covered.y() * sy, covered.width() * sx,
                        covered.height() * sy);
        PaintInBands(target, area, true, [&](QPainter& painter, int top) {
            painter.drawImage(to.translated(0, -top), mosaic, QRectF(mosaic.rect()));
        });
        TrimTiles();
        return;
    }
    PaintInBands(target, area, false, [&](QPainter& painter, int top) {
        for (const Shown& tile : shown) {
            if (tile.image.isNull())
                continue;
            // Places the tile by its position in the level, moved up by top because the painter's
            // row 0 is the band's first row.
            const QRectF to(picture.left() + tile.rect.x() * sx, picture.top() - top + tile.rect.y() * sy,
                            tile.rect.width() * sx, tile.rect.height() * sy);
            painter.drawImage(to, tile.image, QRectF(tile.image.rect()));
        }
    });
    TrimTiles();
}

void CDisplayPyramid::DropTiles()
{
    // The map and its byte count must change together, or TrimTiles would trim by a wrong total.
    m_tiles.clear();
    m_nTileBytes = 0;
}

// The tiles used longest ago go first; those of the paint just done stay.
void CDisplayPyramid::TrimTiles() const
{
    if (m_nTileBytes <= s_layout.tileCacheBytes)
        return;
    std::vector<std::pair<uint64_t, uint64_t>> byUse;
    byUse.reserve(m_tiles.size());
    for (const auto& [key, tile] : m_tiles)
        byUse.emplace_back(tile.lastUse, key);
    // Pairs sort by last use first, so the oldest tiles come at the front.
    std::sort(byUse.begin(), byUse.end());
    for (const auto& [lastUse, key] : byUse) {
        // The first tile of the current paint ends the loop, since those after it belong to the
        // same paint. One large paint may thus leave the cache above its limit.
        if (m_nTileBytes <= s_layout.tileCacheBytes || lastUse == m_nUseClock)
            break;
        auto it = m_tiles.find(key);
        // The size is read before the erase, which destroys the image entry.
        m_nTileBytes -= size_t(it->second.image.sizeInBytes());
        m_tiles.erase(it);
    }
}
