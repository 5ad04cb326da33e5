#include "app/view/DisplayPyramid.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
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

CDisplayPyramid::Conversion s_conversion;

bool Transparent(const CDibImage& picture)
{
    return picture.info.transparentIndex != -1 || picture.GetAlphaPlane() != nullptr ||
           picture.info.alphaPaletteEnabled;
}

// The picture drawn at full size over a plain colour.
bool DrawOver(const CDibImage& picture, QImage& canvas, QRgb background)
{
    canvas.fill(background);
    const DrawSurface surface = DrawSurface::Over(canvas.bits(), canvas.width(), canvas.height(),
                                                  int32_t(canvas.bytesPerLine()));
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
            const int through = std::max({qRed(l) - qRed(d), qGreen(l) - qGreen(d), qBlue(l) - qBlue(d), 0});
            // The background's weight was through × 256 / 255 out of 256.
            const int weight = (through * 256 + 127) / 255;
            const int alpha = std::max(0, 255 - weight);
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
        const auto* r1 = reinterpret_cast<const QRgb*>(level.constScanLine(std::min(2 * y + 1, h - 1)));
        auto* out = reinterpret_cast<QRgb*>(half.scanLine(y));
        for (int x = 0; x < half.width(); x++) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
            const QRgb a = r0[x0], b = r0[x1], c = r1[x0], d = r1[x1];
            uint32_t result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) +
                                     ((d >> shift) & 0xFF);
                result |= ((sum + 2) >> 2) << shift;
            }
            out[x] = result;
        }
    }
}

} // namespace

QImage DisplayCopy(const CDibImage& picture)
{
    const int w = picture.GetWidth(), h = picture.GetHeight();
    if (w <= 0 || h <= 0 || !picture.info.drawEnabled)
        return {};
    QImage overBlack(w, h, QImage::Format_RGB32);
    if (overBlack.isNull() || !DrawOver(picture, overBlack, qRgb(0, 0, 0)))
        return {};
    if (!Transparent(picture))
        return overBlack;
    QImage overWhite(w, h, QImage::Format_RGB32);
    if (overWhite.isNull() || !DrawOver(picture, overWhite, qRgb(255, 255, 255)))
        return {};
    MergeIntoPremultiplied(overBlack, overWhite);
    overBlack.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return overBlack;
}

QImage HalveImage(const QImage& level, const std::atomic<bool>* stop)
{
    if (level.isNull())
        return {};
    QImage half((level.width() + 1) / 2, (level.height() + 1) / 2, level.format());
    if (half.isNull())
        return {};
    constexpr int kRowsPerStep = 64;
    for (int y = 0; y < half.height(); y += kRowsPerStep) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        HalveRows(level, half, y, std::min(half.height(), y + kRowsPerStep));
    }
    return half;
}

// One build: its picture copy, its stop request and its end, shared with the worker.
struct CDisplayPyramid::Build {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;

    void Finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [this] { return done; });
    }
};

void CDisplayPyramid::SetConversion(Conversion conversion) { s_conversion = std::move(conversion); }

bool CDisplayPyramid::HasConversion() { return bool(s_conversion); }

CDisplayPyramid::CDisplayPyramid(QObject* parent) : QObject(parent) {}

CDisplayPyramid::~CDisplayPyramid()
{
    if (m_build)
        m_build->stop = true;
}

void CDisplayPyramid::Clear()
{
    if (m_build)
        m_build->stop = true;
    m_build.reset();
    m_levels.clear();
    m_pictureSize = QSize();
    m_bConverted = false;
    m_nGeneration++;
}

void CDisplayPyramid::WaitForBuild()
{
    if (!m_build)
        return;
    m_build->Wait();
    // The result was posted to this thread: take it now.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

void CDisplayPyramid::Rebuild(const CDibImage* picture)
{
    Clear();
    if (!picture || !picture->IsValid() || picture->GetWidth() <= 0 || picture->GetHeight() <= 0 ||
        picture->PixelCount() > kMaxPixels)
        return;
    std::shared_ptr<CDibImage> copy;
    try {
        copy = std::make_shared<CDibImage>(*picture, true, true, true);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!copy->IsValid())
        return;
    auto build = std::make_shared<Build>();
    m_build = build;
    const uint64_t generation = m_nGeneration;
    Conversion conversion = s_conversion;
    QPointer<CDisplayPyramid> self(this);
    QThreadPool::globalInstance()->start([self, build, copy, generation, conversion] {
        // Background work: the operations and the user-interface thread go first.
        QThread* thread = QThread::currentThread();
        const QThread::Priority priority = thread->priority();
        thread->setPriority(QThread::IdlePriority);
        std::vector<QImage> levels;
        bool converted = false;
        try {
            converted = conversion && conversion(*copy);
            QImage level = DisplayCopy(*copy);
            while (!level.isNull() && !build->stop) {
                levels.push_back(level);
                if (level.width() <= 1 && level.height() <= 1)
                    break;
                level = HalveImage(level, &build->stop);
            }
        } catch (const std::bad_alloc&) {
            levels.clear();
        }
        // The levels go to the user-interface thread through the application object, which
        // outlives every pyramid; there a pyramid that is gone takes nothing.
        QCoreApplication* app = QCoreApplication::instance();
        if (app && !build->stop && !levels.empty()) {
            QMetaObject::invokeMethod(app, [self, generation, levels = std::move(levels), converted]() mutable {
                if (self)
                    self->Adopt(generation, std::move(levels), converted);
            }, Qt::QueuedConnection);
        }
        thread->setPriority(priority == QThread::InheritPriority ? QThread::NormalPriority : priority);
        build->Finish();
    });
    m_pictureSize = QSize(picture->GetWidth(), picture->GetHeight());
}

void CDisplayPyramid::Adopt(uint64_t generation, std::vector<QImage> levels, bool converted)
{
    if (generation != m_nGeneration || levels.empty())
        return;
    m_levels = std::move(levels);
    m_bConverted = converted;
    m_build.reset();
    emit Ready();
}

bool CDisplayPyramid::IsReadyFor(QSize pictureSize) const
{
    return !m_levels.empty() && m_levels.front().size() == pictureSize;
}

int CDisplayPyramid::LevelFor(QSize shown) const
{
    int k = 0;
    while (k + 1 < LevelCount() && m_levels[size_t(k + 1)].width() >= shown.width() &&
           m_levels[size_t(k + 1)].height() >= shown.height())
        k++;
    return k;
}

void CDisplayPyramid::Draw(QImage& target, const QRect& picture, const QRect& clip) const
{
    const QRect area = clip & picture & target.rect();
    if (m_levels.empty() || area.isEmpty() || picture.isEmpty())
        return;
    const QImage& level = m_levels[size_t(LevelFor(picture.size()))];
    const bool reduced = picture.width() < level.width() || picture.height() < level.height();
    uchar* base = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const QImage::Format format = target.format();
    const int width = target.width();
    // Bands of rows on the pool's threads; each band paints with the same mapping, so the
    // result does not depend on the banding.
    CThreadPool& pool = CThreadPool::Shared();
    constexpr int kBandedArea = 1 << 16;
    constexpr unsigned kMaxBands = 8;
    unsigned bands = 1;
    if (area.width() * area.height() >= kBandedArea)
        bands = std::min(pool.Width(), kMaxBands);
    bands = std::min<unsigned>(bands, unsigned(area.height()));
    std::atomic<unsigned> next{0};
    auto task = [&] {
        for (unsigned b = next.fetch_add(1); b < bands; b = next.fetch_add(1)) {
            const int top = area.top() + int(int64_t(area.height()) * b / bands);
            const int bottom = area.top() + int(int64_t(area.height()) * (b + 1) / bands);
            QImage band(base + qsizetype(top) * stride, width, bottom - top, stride, format);
            QPainter painter(&band);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, reduced);
            painter.setClipRect(QRect(area.left(), 0, area.width(), bottom - top));
            painter.drawImage(QRectF(picture.translated(0, -top)), level, QRectF(level.rect()));
        }
    };
    pool.Run(bands, task);
}
