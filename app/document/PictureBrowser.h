// Steps a document through the pictures of its file's folder: Next, Previous, First, Last. The
// neighbour takes the place of the picture in the same window (CLumacrestDoc::ReplacePicture),
// after the question about unsaved changes. A neighbour that does not open is passed over with
// its message in the status bar.
//
// The browser follows one document, the one of the active window: its folder is listed (on a
// worker, see CFolderPictures) only once the document's view has painted its first picture, and
// the next and the previous picture are decoded ahead through the loader, so a step shows a
// large picture at once. At most those two neighbours are held. DLR pictures (no header; their
// size is asked) are not decoded ahead.
#pragma once

#include <functional>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "app/document/FolderPictures.h"
#include "formats/DlrSuggestions.h"

class CImageLoader;
class CLumacrestDoc;

class CPictureBrowser : public QObject {
    Q_OBJECT
public:
    enum class Step { Next, Previous, First, Last };
    // The values a DLR picture stepped to is read with; false: the step is abandoned.
    using RawParamsAsker = std::function<bool(const QString& path, DlrParams& params)>;
    // Listing starts at the latest this long after a document is followed, painted or not.
    static constexpr int kListAnywayMs = 1000;

    CPictureBrowser(CImageLoader& loader, RawParamsAsker askRaw, QObject* parent = nullptr);
    ~CPictureBrowser() override;

    // The document of the active window (null: none): its folder is listed after its first
    // paint, and its neighbours are read ahead.
    void Follow(CLumacrestDoc* doc);
    CLumacrestDoc* Followed() const;

    // Gives doc the commands Next, Previous, First and Last Picture, which step it through the
    // folder of its picture.
    void AddCommands(CLumacrestDoc& doc);

    // Steps doc to a neighbour; false when it stays (no such picture, none opens, Cancel).
    bool Go(CLumacrestDoc& doc, Step step);
    // Whether the step may go anywhere: true while the folder is not listed yet.
    bool CanGo(const CLumacrestDoc& doc, Step step) const;

    CFolderPictures& Pictures() { return m_pictures; }

signals:
    // What the status bar's prompt pane shows after a step (a passed-over picture); empty: the
    // idle prompt.
    void Message(const QString& text);
    // The steps that can be taken may have changed (a listing arrived, a step was taken).
    void StepsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartListing();
    void PlanReadAhead();
    void StopWaitingForPaint();

    CImageLoader& m_loader;
    RawParamsAsker m_askRaw;
    CFolderPictures m_pictures;
    QPointer<CLumacrestDoc> m_doc;
    // The view area whose first paint starts the listing.
    QPointer<QObject> m_paintWatched;
    QTimer m_listAnyway;
};
