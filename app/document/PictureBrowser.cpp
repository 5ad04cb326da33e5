/*
 * Moves a document from its picture to another one in the same folder, in sorted name order, and
 * has the loader read the nearest neighbours ahead. Follow takes up a document and holds back the
 * listing of its folder until the first view has painted or a timer runs out; StartListing then
 * hands the folder to m_pictures, whose Listed signal leads to PlanReadAhead. Go, run by the
 * commands that AddCommands registers, does not wait for that: it takes up the folder itself and
 * loads candidates in turn until one can be shown.
 */
#include "app/document/PictureBrowser.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include "app/commands/CommandIds.h"
#include "app/document/ImageLoader.h"
#include "app/document/LumacrestDoc.h"
#include "app/framework/View.h"
#include "app/operations/Timing.h"
#include "core/DibImage.h"
#include "formats/FormatRegistry.h"

namespace {

using Step = CPictureBrowser::Step;

// Where a file name stands in the folder's sorted names: the first position not before it, and
// whether it is there (it may have been removed or renamed since it was opened).
struct Place {
    qsizetype position = 0;
    bool found = false;
};

// The names must already be sorted by NaturalLess, or the binary search gives a wrong position.
Place PlaceOf(const QStringList& names, const QString& name)
{
    const auto it = std::lower_bound(names.begin(), names.end(), name, NaturalLess);
    return Place{qsizetype(it - names.begin()), it != names.end() && *it == name};
}

// The positions a step tries, in order: the nearest first for Next and Previous, the far end
// first for First and Last, never the picture itself.
std::vector<qsizetype> Candidates(const QStringList& names, const QString& name, Step step)
{
    const Place place = PlaceOf(names, name);
    // A missing name leaves no gap to step over. With names a, c, d and b gone, the position is 1
    // and not found: Next tries c, then d, and Previous tries a. Were b still listed, the position
    // itself would be b, hence the plus one.
    const qsizetype after = place.found ? place.position + 1 : place.position;
    std::vector<qsizetype> positions;
    switch (step) {
    case Step::Next:
        for (qsizetype i = after; i < names.size(); i++)
            positions.push_back(i);
        break;
    case Step::Previous:
        // The index is signed, so at position 0 it starts at -1 and the loop does not run.
        for (qsizetype i = place.position - 1; i >= 0; i--)
            positions.push_back(i);
        break;
    case Step::First:
        for (qsizetype i = 0; i < place.position; i++)
            positions.push_back(i);
        break;
    case Step::Last:
        for (qsizetype i = names.size() - 1; i >= after; i--)
            positions.push_back(i);
        break;
    }
    return positions;
}

// Gives the same answer as testing Candidates for emptiness, without building the list. The two
// must change together, or a command is enabled that finds nothing to do.
bool AnyCandidate(const QStringList& names, const QString& name, Step step)
{
    const Place place = PlaceOf(names, name);
    const qsizetype after = place.found ? place.position + 1 : place.position;
    if (step == Step::Next || step == Step::Last)
        return after < names.size();
    return place.position > 0;
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

} // namespace

CPictureBrowser::CPictureBrowser(CImageLoader& loader, RawParamsAsker askRaw, QObject* parent)
    : QObject(parent), m_loader(loader), m_askRaw(std::move(askRaw))
{
    // The fallback for a paint that does not come; it fires once per Follow.
    m_listAnyway.setSingleShot(true);
    m_listAnyway.setInterval(kListAnywayMs);
    connect(&m_listAnyway, &QTimer::timeout, this, &CPictureBrowser::StartListing);
    connect(&m_pictures, &CFolderPictures::Listed, this, [this] {
        PlanReadAhead();
        emit StepsChanged();
    });
}

CPictureBrowser::~CPictureBrowser() { StopWaitingForPaint(); }

CLumacrestDoc* CPictureBrowser::Followed() const { return m_doc; }

void CPictureBrowser::Follow(CLumacrestDoc* doc)
{
    StopWaitingForPaint();
    m_doc = doc;
    const QString path = doc ? doc->GetPathName() : QString();
    if (path.isEmpty()) {
        m_loader.ReadAhead({});
        return;
    }
    // For a folder already taken up there is nothing to wait for. If its listing is still under
    // way, PlanReadAhead asks for nothing yet and the Listed signal runs it again.
    if (QFileInfo(path).absolutePath() == m_pictures.Folder()) {
        PlanReadAhead();
        return;
    }
    // The folder is listed once the picture is on the screen, never on the way to it.
    const CView* view = doc->GetFirstView();
    QWidget* area = view ? view->viewport() : nullptr;
    if (area) {
        m_paintWatched = area;
        area->installEventFilter(this);
    }
    // Started with or without a view; without one, the timer alone brings on the listing.
    m_listAnyway.start();
}

bool CPictureBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_paintWatched && event->type() == QEvent::Paint) {
        // The filter sees the event before the widget does, so the listing is queued rather than
        // called here. Unhooking first means later paints queue nothing more.
        StopWaitingForPaint();
        // After this paint has reached the screen.
        QMetaObject::invokeMethod(this, &CPictureBrowser::StartListing, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void CPictureBrowser::StopWaitingForPaint()
{
    if (m_paintWatched)
        m_paintWatched->removeEventFilter(this);
    m_paintWatched = nullptr;
}

void CPictureBrowser::StartListing()
{
    // Reached from the paint or from the timer, so whichever of the two is still pending is ended
    // here.
    m_listAnyway.stop();
    StopWaitingForPaint();
    // The followed document may have changed between the queuing and this call.
    if (!m_doc || m_doc->GetPathName().isEmpty())
        return;
    m_pictures.Follow(QFileInfo(m_doc->GetPathName()).absolutePath());
}

void CPictureBrowser::PlanReadAhead()
{
    const QString path = m_doc ? m_doc->GetPathName() : QString();
    const QFileInfo file(path);
    // Positions mean something only in the finished list of the picture's own folder; otherwise
    // the request is emptied.
    if (path.isEmpty() || !m_pictures.IsListed() || file.absolutePath() != m_pictures.Folder()) {
        m_loader.ReadAhead({});
        return;
    }
    const QStringList& names = m_pictures.ListedNames();
    std::vector<std::string> ahead;
    // At most two paths, the next one first: with b shown among a, b, c, the loader gets c, then
    // a.
    for (Step step : {Step::Next, Step::Previous}) {
        const std::vector<qsizetype> positions = Candidates(names, file.fileName(), step);
        if (!positions.empty())
            ahead.push_back(LocalPath(m_pictures.Folder() + u'/' + names[positions.front()]));
    }
    m_loader.ReadAhead(ahead);
}

bool CPictureBrowser::CanGo(const CLumacrestDoc& doc, Step step) const
{
    const QString path = doc.GetPathName();
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    // Without a list the answer is not known yet, so the command stays enabled and Go finds out.
    if (!m_pictures.IsListed() || file.absolutePath() != m_pictures.Folder())
        return true;
    return AnyCandidate(m_pictures.ListedNames(), file.fileName(), step);
}

void CPictureBrowser::AddCommands(CLumacrestDoc& doc)
{
    const std::pair<int, Step> steps[] = {{ID_NEXT_PICTURE, Step::Next}, {ID_PREV_PICTURE, Step::Previous},
                                          {ID_FIRST_PICTURE, Step::First}, {ID_LAST_PICTURE, Step::Last}};
    // The handlers keep this and the document by reference, so the browser must outlive their use.
    for (const auto& [id, step] : steps)
        doc.OnPictureCommand(id, [this, &doc, step = step] { Go(doc, step); }, [this, &doc, step = step](CCmdUI& ui) {
            ui.Enable(!doc.IsBusy() && doc.HasImage() && CanGo(doc, step));
        });
}

bool CPictureBrowser::Go(CLumacrestDoc& doc, Step step)
{
    const QString path = doc.GetPathName();
    if (path.isEmpty() || doc.IsBusy())
        return false;
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    // A step taken before the delayed listing has begun takes up the folder at once and drops the
    // wait.
    if (m_pictures.Folder() != folder) {
        m_listAnyway.stop();
        StopWaitingForPaint();
        m_pictures.Follow(folder);
    }
    // Copied: the folder may be listed again while a question is open.
    const QStringList names = m_pictures.Names();
    const std::vector<qsizetype> positions = Candidates(names, file.fileName(), step);
    if (positions.empty()) {
        const bool forward = step == Step::Next || step == Step::Last;
        emit Message(forward ? QStringLiteral("No next picture in the folder")
                             : QStringLiteral("No previous picture in the folder"));
        return false;
    }
    // Asked only when there is somewhere to go. The folder and positions are already fixed, so a
    // Save As under another name here does not change where the step leads.
    if (!doc.SaveModified())
        return false;
    QString skipped;
    // A file that fails to load is passed over: going Next from a with b damaged shows c. If all
    // fail, the document keeps its picture and the result is false.
    for (qsizetype position : positions) {
        const QString name = names[position];
        const QString target = folder + u'/' + name;
        const uint32_t code = FormatForOpening(LocalPath(target));
        auto image = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
        if (code == IMAGE_FORMAT_RAW) {
            DlrParams raw;
            // Declining the values ends the whole step instead of trying the next file.
            if (!m_askRaw || !m_askRaw(target, raw))
                return false;
            raw.ApplyTo(image->info);
        }
        LoadResult loaded;
        m_loader.LoadWhole(LocalPath(target), code, std::move(image), loaded);
        if (!loaded.image || !loaded.image->IsValid()) {
            const QString message = loaded.image ? QString::fromLocal8Bit(loaded.image->GetLastError()) : QString();
            skipped = QStringLiteral("Skipped %1: %2").arg(name, message);
            emit Message(skipped);
            continue;
        }
        const float elapsed =
            CTiming::ElapsedSeconds(loaded.counterStart, loaded.counterEnd, CTiming::kCounterFrequency);
        // Must come before the queued PlanReadAhead, which counts the neighbours from the
        // document's new path.
        doc.ReplacePicture(target, std::move(loaded.image), elapsed);
        // Empty when nothing was skipped, otherwise the last skipped file's text.
        emit Message(skipped);
        // The next neighbours are read once the picture is painted, not while it is.
        if (m_doc == &doc)
            QMetaObject::invokeMethod(this, &CPictureBrowser::PlanReadAhead, Qt::QueuedConnection);
        emit StepsChanged();
        return true;
    }
    return false;
}
