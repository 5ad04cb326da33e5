#include "app/style/ToolbarImages.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The resource file's initialiser lives in this static library; name it so the linker keeps it.
static void InitIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace {

struct CommandImage {
    int commandId;
    const char* file;
};

// Toolbar 128.
constexpr CommandImage kToolbarImages[] = {
    {57600, "new"}, {57601, "open"}, {57603, "save"}, {32825, "acquire"},
    {57635, "cut"}, {57634, "copy"}, {57637, "paste"},
    {57643, "undo"}, {57644, "redo"},
    {57607, "print"}, {57664, "about"},
};

// The second strip, in the order of its images. 32842 names no command of the menus and has no
// image of its own.
constexpr CommandImage kMenuImages[] = {
    {32788, "zoom-normal"}, {32797, "options"}, {57665, "exit"}, {32786, "zoom-in"},
    {32787, "zoom-out"}, {32779, "rotate"}, {32775, "flip"}, {32774, "mirror"},
    {32794, "resample"}, {32848, "crop"}, {32778, "grayscale"}, {32777, "negative"},
    {32795, "decrease-bpp"}, {32796, "increase-bpp"}, {32804, "split-channels"},
    {32842, nullptr}, {32792, "set-transparency"}, {32793, "remove-transparency"},
};

template <size_t N>
const char* FindFile(const CommandImage (&table)[N], int commandId)
{
    for (const CommandImage& image : table)
        if (image.commandId == commandId)
            return image.file;
    return nullptr;
}

const char* ImageFile(int commandId)
{
    const char* file = FindFile(kToolbarImages, commandId);
    return file != nullptr ? file : FindFile(kMenuImages, commandId);
}

QString ResourcePath(const char* file)
{
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(file));
}

// The drawing at scale times the toolbar size; a null image when the source is missing.
QImage Render(const char* file, int scale)
{
    InitIconResources();
    QSvgRenderer renderer(ResourcePath(file));
    if (!renderer.isValid())
        return QImage();
    QImage image(ToolbarImageSize() * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

std::vector<ToolbarButton> ToolbarLayout()
{
    return {{57600}, {57601}, {57603}, {32825}, {0}, {57635}, {57634}, {57637}, {0},
        {57643}, {57644}, {0}, {57607}, {57664}};
}

std::vector<int> MenuImageCommands()
{
    std::vector<int> ids;
    for (const CommandImage& image : kMenuImages)
        ids.push_back(image.commandId);
    return ids;
}

bool HasToolbarImage(int commandId)
{
    return FindFile(kToolbarImages, commandId) != nullptr;
}

bool HasMenuImage(int commandId)
{
    return FindFile(kMenuImages, commandId) != nullptr;
}

QIcon CommandIcon(int commandId)
{
    QIcon icon;
    if (const char* file = ImageFile(commandId)) {
        for (int scale : {1, 2}) {
            QImage image = Render(file, scale);
            if (image.isNull())
                continue;
            image.setDevicePixelRatio(scale);
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

QImage RenderImageStrip(const std::vector<int>& commandIds, int scale)
{
    const QSize cell = ToolbarImageSize() * scale;
    QImage strip(cell.width() * int(commandIds.size()), cell.height(), QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    for (size_t i = 0; i < commandIds.size(); ++i) {
        const char* file = ImageFile(commandIds[i]);
        if (file != nullptr)
            painter.drawImage(int(i) * cell.width(), 0, Render(file, scale));
    }
    return strip;
}

QIcon ApplicationIcon()
{
    InitIconResources();
    QIcon icon;
    QSvgRenderer renderer(QStringLiteral(":/icons/lumacrest.svg"));
    if (!renderer.isValid())
        return icon;
    for (int size : {16, 32, 48, 64, 128}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
