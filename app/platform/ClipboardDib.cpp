/*
 * Moves images between packed DIBs and Qt's clipboard. Copying wraps the DIB in a BMP file and
 * offers it as bytes and, if Qt can decode it, as a QImage too. Pasting tries the BMP bytes first
 * and falls back to Qt's image when they are missing or cannot be turned into an image.
 * ImageFromQImage does that conversion pixel by pixel.
 */
#include "app/platform/ClipboardDib.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "core/DibExchange.h"
#include "core/DibImage.h"
#include "core/Limits.h"

namespace {

// Searched in this order: with several on offer, the bytes of the earliest name are taken.
const char* const kBmpTypes[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/x-win-bitmap"};

QByteArray BmpData(const QMimeData* mime)
{
    for (const char* type : kBmpTypes)
        if (mime->hasFormat(QLatin1String(type)))
            return mime->data(QLatin1String(type));
    return {};
}

} // namespace

bool PutDibOnClipboard(const std::vector<uint8_t>& packedDib)
{
    const std::vector<uint8_t> file = PackedDibToBmpFile(packedDib);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (file.empty() || !clipboard)
        return false;
    const QByteArray bytes(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/bmp"), bytes);
    const QImage picture = QImage::fromData(bytes, "BMP");
    if (!picture.isNull())
        mime->setImageData(picture);
    // The clipboard owns mime from here on, so it must not be deleted. The call returns nothing,
    // hence the reading back below to learn whether the bitmap arrived.
    clipboard->setMimeData(mime);
    const QMimeData* now = clipboard->mimeData();
    return now && now->hasFormat(QStringLiteral("image/bmp"));
}

bool ClipboardHasImage()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    if (!mime)
        return false;
    if (mime->hasImage())
        return true;
    for (const char* type : kBmpTypes)
        if (mime->hasFormat(QLatin1String(type)))
            return true;
    return false;
}

std::unique_ptr<CDibImage> ImageFromClipboard()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    if (!mime)
        return nullptr;
    const QByteArray bmp = BmpData(mime);
    if (!bmp.isEmpty()) {
        const std::vector<uint8_t> dib =
            BmpFileToPackedDib(reinterpret_cast<const uint8_t*>(bmp.constData()), size_t(bmp.size()));
        auto image = std::make_unique<CDibImage>();
        // A failure here does not end the paste: control drops to the image Qt offers.
        if (!dib.empty() && image->CreateFromHANDLE(dib))
            return image;
    }
    if (mime->hasImage())
        return ImageFromQImage(qvariant_cast<QImage>(mime->imageData()));
    return nullptr;
}

std::unique_ptr<CDibImage> ImageFromQImage(const QImage& picture)
{
    // Checked before the conversion and the new image allocate memory for the full size.
    if (picture.isNull() || !PixelCapAllows(picture.width(), picture.height()))
        return nullptr;
    const bool withAlpha = picture.hasAlphaChannel();
    // One QRgb per pixel, with colours not multiplied by alpha, so the channels can be copied
    // straight.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    const int32_t width = argb.width();
    const int32_t height = argb.height();
    auto image = std::make_unique<CDibImage>(width, height, 24, IMAGE_FORMAT_BMP);
    if (!image->IsValid() || (withAlpha && !image->AlphaCreate()))
        return nullptr;
    for (int32_t y = 0; y < height; y++) {
        const auto* source = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        const int32_t row = height - y - 1;
        uint8_t* target = image->RowAddress(row);
        for (int32_t x = 0; x < width; x++) {
            target[3 * x] = uint8_t(qBlue(source[x]));
            target[3 * x + 1] = uint8_t(qGreen(source[x]));
            target[3 * x + 2] = uint8_t(qRed(source[x]));
            if (withAlpha)
                image->AlphaSetPixel(x, row, uint8_t(qAlpha(source[x])));
        }
    }
    return image;
}
