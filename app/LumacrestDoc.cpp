/*
 * Holds one picture with its undo history and carries out the commands that open, save, close,
 * zoom, copy and duplicate it. Opening and saving look up the format, then decode or encode
 * between StartTiming and StopTiming, whose result UpdateStatusBar displays. Undo and redo
 * pictures share one array split at m_nUndo: slots below it hold earlier pictures, slots from it
 * upwards hold undone ones. Opening, SetImage, Undo and Redo replace m_pImage first and send
 * WM_IMAGE_CHANGED afterwards, so a view that answers at once finds the new picture.
 */
#include "LumacrestDoc.h"

#include <chrono>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "ClipboardDib.h"
#include "CommandIds.h"
#include "LumacrestApp.h"
#include "MainFrame.h"
#include "RawParamsDlg.h"
#include "formats/FormatRegistry.h"
#include "framework/CmdTarget.h"
#include "framework/MessageBox.h"

namespace {

bool ImageEnabled(const CLumacrestDoc& doc) { return doc.HasImage() && !doc.IsBusy(); }

// A path names a regular file (links followed); otherwise the message to show.
bool CheckRegularFile(const QString& path, QString& message)
{
    const QFileInfo info(path);
    if (info.isFile())
        return true;
    // A link whose target is gone counts as not existing and gets the second message; a folder
    // gets the first.
    message = info.exists() ? QStringLiteral("%1\nis not a regular file and cannot be opened.").arg(path)
                            : QStringLiteral("%1\nwas not found.").arg(path);
    return false;
}

} // namespace

// Microseconds of a steady clock, so a change of the system time does not disturb a measurement.
// The starting point is arbitrary: only the difference of two readings has a meaning, and the unit
// must agree with QueryPerformanceFrequency.
int64_t QueryPerformanceCounter()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t QueryPerformanceFrequency() { return 1000000; }

CLumacrestDoc::CLumacrestDoc() : m_counterFrequency(QueryPerformanceFrequency())
{
    RegisterCommands();
}

CLumacrestDoc::~CLumacrestDoc() = default;

void CLumacrestDoc::RegisterCommands()
{
    OnCommand(ID_FILE_SAVE_AS, [this] { DoSave(QString(), true); },
              [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnCommand(ID_FILE_SAVE, [] {}, [](CCmdUI& ui) { ui.Enable(false); });
    OnCommand(ID_FILE_CLOSE, [this] { OnCloseDocument(); });
    OnCommand(ID_EDIT_UNDO, [this] { Undo(); }, [this](CCmdUI& ui) {
        ui.Enable(CanUndo());
        ui.SetText(QString::asprintf("Undo (%d)\tCtrl+Z", m_nUndo));
    });
    OnCommand(ID_EDIT_REDO, [this] { Redo(); }, [this](CCmdUI& ui) { ui.Enable(CanRedo()); });
    OnCommand(ID_EDIT_COPY, [this] { OnEditCopy(); }, [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnCommand(ID_WINDOW_DUPLICATE, [this] { OnWindowDuplicate(); },
              [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnCommand(ID_VIEW_STRETCH, [this] {
        m_bStretch = !m_bStretch;
        UpdateAllViews(nullptr, 0);
    }, [this](CCmdUI& ui) { ui.SetCheck(m_bStretch); });
    // From 1, zooming in gives 2, 4, 8 and 16, where the command turns off; zooming out gives 0.5,
    // 0.25 and 0.125. Doubling and halving are exact in a float here, so coming back to 1 compares
    // equal in the test of ID_VIEW_NORMAL.
    OnCommand(ID_VIEW_ZOOM_IN, [this] {
        if (m_fZoom < 16)
            m_fZoom *= 2;
        UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    }, [this](CCmdUI& ui) { ui.Enable(!m_bStretch && m_fZoom < 16); });
    OnCommand(ID_VIEW_ZOOM_OUT, [this] {
        m_fZoom *= 0.5f;
        UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    }, [this](CCmdUI& ui) { ui.Enable(!m_bStretch && m_fZoom > 0.125f); });
    OnCommand(ID_VIEW_NORMAL, [this] {
        m_fZoom = 1;
        UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    }, [this](CCmdUI& ui) { ui.Enable(!m_bStretch && m_fZoom != 1); });
    OnCommand(ID_SET_TRANSPARENCY, [this] { m_bPickTransparency = true; },
              [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
}

bool CLumacrestDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument())
        return false;
    m_pImage.reset();
    return true;
}

bool CLumacrestDoc::OnOpenDocument(const QString& path)
{
    if (path.isEmpty())
        return false;
    QString message;
    if (!CheckRegularFile(path, message)) {
        AfxMessageBox(message);
        return false;
    }
    const uint32_t code = FormatForOpening(path.toStdString());
    // Decoded into a separate object, so a cancelled dialog or a failed decode leaves m_pImage as
    // it was.
    auto image = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
    if (code == IMAGE_FORMAT_RAW) {
        CRawParamsDlg dlg(QApplication::activeWindow());
        // Cancel abandons the open: no document, no message.
        if (dlg.DoModal() != IDOK)
            return false;
        image->info.rawWidth = dlg.m_nXSize;
        image->info.rawHeight = dlg.m_nYSize;
        image->info.rawSkipHeader = dlg.m_bSkipHeader;
        image->info.rawMaxHeader = dlg.m_nMaxHeader;
    }
    // Started after the parameter dialog and stopped before any message box, so the time the user
    // takes to answer is not counted.
    StartTiming();
    uint32_t usedCode = code;
    DecodeFile(*image, QFile::encodeName(path).constData(), code, usedCode);
    StopTiming();
    if (!image->IsValid()) {
        AfxMessageBox(QString::fromLocal8Bit(image->GetLastError()));
        return false;
    }
    m_pImage = std::move(image);
    UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    const int32_t frameCount = m_pImage->info.frameCount;
    if (frameCount > 1 &&
        AfxMessageBox(QString::asprintf("File with %d images. Read all?", frameCount), MB_OKCANCEL) == IDOK)
        OpenFurtherPages(path, usedCode, frameCount);
    return true;
}

// Gives each frame after the first a document of its own. The raw values of the first frame are
// copied to the others, so the dialog is not asked again. Frames count from 0 but titles from 1:
// with frameCount 3, j takes 1 and 2, and the titles end in "(2)" and "(3)".
void CLumacrestDoc::OpenFurtherPages(const QString& path, uint32_t code, int32_t frameCount)
{
    const QString name = FileNameOfPath(path);
    for (int32_t j = 1; j < frameCount; j++) {
        auto page = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
        page->info.frameToLoad = j;
        page->info.rawWidth = m_pImage->info.rawWidth;
        page->info.rawHeight = m_pImage->info.rawHeight;
        page->info.rawSkipHeader = m_pImage->info.rawSkipHeader;
        page->info.rawMaxHeader = m_pImage->info.rawMaxHeader;
        page->Decode(QFile::encodeName(path).constData(), code);
        const QString title = QStringLiteral("%1 (%2)").arg(name).arg(j + 1);
        CLumacrestApp::Instance()->NewImageDocument(std::move(page), [title] { return title; });
    }
}

// The format follows from the path alone, whatever type was selected in the dialog. An unknown
// format or a missing image returns false without a message; a failed encode shows the image's
// error.
bool CLumacrestDoc::OnSaveDocument(const QString& path)
{
    const int code = FormatForSaving(path.toStdString());
    if (code < 0 || !m_pImage)
        return false;
    StartTiming();
    const bool ok = m_pImage->Encode(QFile::encodeName(path).constData(), uint32_t(code));
    StopTiming();
    UpdateStatusBar();
    if (!ok) {
        AfxMessageBox(QString::fromLocal8Bit(m_pImage->GetLastError()));
        return false;
    }
    return true;
}

// A document with a path proposes that path. Otherwise, when replace is true, the title is cut at
// the first space or special character and gets the first extension of the format's pattern: "Copy
// 3 of scan" with "*.jpg;*.jpeg" becomes "Copy.jpg", as mid(1, 4) takes the four characters after
// the star.
QString CLumacrestDoc::ProposedSaveName(bool replace) const
{
    QString name = GetPathName();
    if (!replace || !name.isEmpty() || !m_pImage)
        return name;
    name = GetTitle();
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[ #%;/\\\\]")));
    if (cut >= 0)
        name.truncate(cut);
    const QString pattern = QString::fromStdString(FileTypePattern(m_pImage->info.formatCode));
    return name + pattern.mid(1, 4);
}

// Asks for a name when none is given, and also when the picture's own format cannot be written.
// With replace the document takes over the new name; without it the file is a side copy, so path
// and modified flag stay as they were.
bool CLumacrestDoc::DoSave(const QString& path, bool replace)
{
    if (!m_pImage)
        return false;
    const bool modified = IsModified();
    QString name = path;
    if (name.isEmpty() || !FileTypeCanSave(m_pImage->info.formatCode)) {
        name = ProposedSaveName(replace);
        if (!CLumacrestApp::Instance()->PromptForFileName(name, false, m_pImage->info.formatCode))
            return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = OnSaveDocument(name);
    QApplication::restoreOverrideCursor();
    // A failed save leaves any existing file as it was: the image writes a temporary file and
    // renames it over the target only on success.
    if (!ok)
        return false;
    if (replace)
        SetPathName(name);
    else
        SetModifiedFlag(modified);
    return true;
}

void CLumacrestDoc::OnCloseDocument()
{
    if (IsClosing())
        return;
    // Asks a running operation to stop.
    if (m_pImage)
        m_pImage->info.escape = 1;
    CDocument::OnCloseDocument();
    m_pImage.reset();
    for (auto& slot : m_undo)
        slot.reset();
}

// Call before changing the picture. When all slots are in use the oldest step is dropped by moving
// the others down one place.
void CLumacrestDoc::PushUndo()
{
    if (m_nUndo >= kUndoSlots) {
        for (int i = 0; i + 1 < kUndoSlots; i++)
            m_undo[size_t(i)] = std::move(m_undo[size_t(i) + 1]);
        m_undo[kUndoSlots - 1].reset();
        m_nUndo = kUndoSlots - 1;
    }
    // A new step makes the undone pictures unreachable, so they are freed, even if no copy is
    // stored below.
    for (int i = m_nUndo; i < kUndoSlots; i++)
        m_undo[size_t(i)].reset();
    if (!HasImage())
        return;
    auto copy = std::make_unique<CDibImage>(*m_pImage, true, true, true);
    // m_nUndo grows only with a valid copy, so no slot below it is left empty by a failed one.
    if (!copy->IsValid())
        return;
    m_undo[size_t(m_nUndo)] = std::move(copy);
    m_nUndo++;
}

bool CLumacrestDoc::CanUndo() const { return ImageEnabled(*this) && m_nUndo > 0; }

bool CLumacrestDoc::CanRedo() const
{
    // The bound is tested before the slot is read: with every slot holding an undo step, m_nUndo
    // equals kUndoSlots and would index past the end.
    return ImageEnabled(*this) && m_nUndo < kUndoSlots && m_undo[size_t(m_nUndo)] != nullptr;
}

// Swapping instead of moving keeps the current picture for Redo. With m_nUndo at 2, it drops to 1
// and slot 1 exchanges with m_pImage; Redo swaps slot 1 back and returns to 2.
void CLumacrestDoc::Undo()
{
    if (m_nUndo <= 0)
        return;
    m_nUndo--;
    std::swap(m_pImage, m_undo[size_t(m_nUndo)]);
    UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    UpdateStatusBar();
}

void CLumacrestDoc::Redo()
{
    if (m_nUndo >= kUndoSlots || !m_undo[size_t(m_nUndo)])
        return;
    std::swap(m_pImage, m_undo[size_t(m_nUndo)]);
    m_nUndo++;
    UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    UpdateStatusBar();
}

void CLumacrestDoc::StartTiming() { m_counterStart = QueryPerformanceCounter(); }

// Handles intervals below 2^32 ticks, about 71 minutes at one tick per microsecond. A start of
// 0xFFFFFFF0 and an end of 0x10 in the low halves still give 32 ticks.
void CLumacrestDoc::StopTiming()
{
    m_counterEnd = QueryPerformanceCounter();
    if (m_counterFrequency == 0) {
        m_fElapsed = -1;
        return;
    }
    // The low 32 bits as an unsigned difference, so a wrap between the readings is harmless.
    const uint32_t ticks = uint32_t(uint64_t(m_counterEnd)) - uint32_t(uint64_t(m_counterStart));
    m_fElapsed = float(double(ticks) / double(m_counterFrequency));
}

// The time is that of the last measurement; Undo and Redo measure nothing, so after them only the
// size can differ.
void CLumacrestDoc::UpdateStatusBar()
{
    CMainFrame* frame = CLumacrestApp::Instance() ? CLumacrestApp::Instance()->MainFrame() : nullptr;
    if (!m_pImage || !frame)
        return;
    frame->SetPaneText(PANE_SIZE, QString::asprintf("(%dx%dx%d)", m_pImage->GetWidth(), m_pImage->GetHeight(),
                                                    int(m_pImage->GetBpp())));
    frame->SetPaneText(PANE_TIME, QString::asprintf("Time (s): %.3f", double(m_fElapsed)));
}

// Takes ownership and frees the previous picture. No undo step is stored here, so a caller that
// wants one calls PushUndo first.
void CLumacrestDoc::SetImage(std::unique_ptr<CDibImage> image)
{
    m_pImage = std::move(image);
    UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
}

void CLumacrestDoc::OnEditCopy()
{
    if (!HasImage())
        return;
    if (!PutDibOnClipboard(m_pImage->CopyToHandle()))
        AfxMessageBox(QStringLiteral("Unable to set Clipboard data"));
}

void CLumacrestDoc::OnWindowDuplicate()
{
    if (!HasImage())
        return;
    auto copy = std::make_unique<CDibImage>(*m_pImage, true, true, true);
    CLumacrestApp* app = CLumacrestApp::Instance();
    // The title function runs inside NewImageDocument, before it returns, so capturing this is
    // enough. GetTitle names the source document, not the copy.
    app->NewImageDocument(std::move(copy), [this, app] {
        return QStringLiteral("Copy %1 of %2").arg(app->m_nNextImageNumber++).arg(GetTitle());
    });
}
