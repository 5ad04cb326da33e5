#include "app/document/LumacrestDoc.h"

#include <chrono>
#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QRegularExpression>

#include "app/platform/ClipboardDib.h"
#include "app/dialogs/CommandDlg.h"
#include "app/commands/CommandIds.h"
#include "app/LumacrestApp.h"
#include "app/view/LumacrestView.h"
#include "app/frame/MainFrame.h"
#include "app/dialogs/RawParamsDlg.h"
#include "app/document/ReadAhead.h"
#include "formats/FormatRegistry.h"
#include "app/framework/CmdTarget.h"
#include "app/framework/CommandManager.h"
#include "app/framework/MessageBox.h"
#include "processing/ImageCommands.h"

namespace {

OperationTimings s_operationTimings;

// Idle with a valid image: the commands that change or copy the image may run.
bool ImageEnabled(const CLumacrestDoc& doc)
{
    if (doc.IsBusy())
        return false;
    const CDibImage* image = doc.GetImage();
    return image && image->IsValid();
}

// The monitor's messages reach the user-interface thread as queued calls; the application
// object outlives every document, and a call that arrives after its document closed does nothing.
bool PostToUiThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

CMainFrame* MainFrameOfApp()
{
    CLumacrestApp* app = CLumacrestApp::Instance();
    return app ? app->MainFrame() : nullptr;
}

// A path names a regular file (links followed); otherwise the message to show.
bool CheckRegularFile(const QString& path, QString& message)
{
    const QFileInfo info(path);
    if (info.isFile())
        return true;
    message = info.exists() ? QStringLiteral("%1\nis not a regular file and cannot be opened.").arg(path)
                            : QStringLiteral("%1\nwas not found.").arg(path);
    return false;
}

// The DLR values for a file: the application's (dialog or given values), or the dialog alone.
bool AskRawParams(const QString& path, DlrParams& raw)
{
    if (CLumacrestApp* app = CLumacrestApp::Instance())
        return app->AskRawParams(path, raw);
    return CRawParamsDlg::Ask(path, std::nullopt, raw, QApplication::activeWindow());
}

// Pictures are large: memory freed by a closed document or a finished operation goes back to the
// system at once instead of staying in the allocator's free lists.
void ReleaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

int64_t QueryPerformanceCounter()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t QueryPerformanceFrequency() { return 1000000; }

CLumacrestDoc::CLumacrestDoc() : m_counterFrequency(QueryPerformanceFrequency())
{
    OperationHooks hooks;
    hooks.pushUndo = [this](const CDibImage& image) { PushUndoOf(&image); };
    hooks.sender = COperationSender::Create(
        PostToUiThread, [this](OperationMessage message, int32_t value) { OnOperationMessage(message, value); });
    m_core = std::make_unique<COperationCore>(std::move(hooks), s_operationTimings);
    RegisterCommands();
    RegisterImageCommands();
}

CLumacrestDoc::~CLumacrestDoc()
{
    // No worker may write the undo states and no message may reach this document from here on.
    if (m_readAheadTicket != 0)
        CReadAhead::Abandon(m_readAheadTicket);
    m_core->Close();
    // The picture goes with the members, after this body: the memory is handed back afterwards.
    PostToUiThread([] { ReleaseFreedMemory(); });
}

void CLumacrestDoc::SetOperationTimings(const OperationTimings& timings) { s_operationTimings = timings; }

OperationTimings CLumacrestDoc::GetOperationTimings() { return s_operationTimings; }

void CLumacrestDoc::RegisterCommands()
{
    OnCommand(ID_FILE_SAVE_AS, [this] { DoSave(QString(), true); },
              [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnCommand(ID_FILE_SAVE, [] {}, [](CCmdUI& ui) { ui.Enable(false); });
    OnCommand(ID_FILE_CLOSE, [this] { OnCloseDocument(); });
    OnCommand(ID_EDIT_UNDO, [this] { Undo(); }, [this](CCmdUI& ui) {
        ui.Enable(CanUndo());
        ui.SetText(QString::asprintf("Undo (%d)\tCtrl+Z", UndoCount()));
    });
    OnCommand(ID_EDIT_REDO, [this] { Redo(); }, [this](CCmdUI& ui) { ui.Enable(CanRedo()); });
    OnCommand(ID_EDIT_COPY, [this] { OnEditCopy(); }, [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnCommand(ID_WINDOW_DUPLICATE, [this] { OnWindowDuplicate(); },
              [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnCommand(ID_VIEW_STRETCH, [this] {
        m_bStretch = !m_bStretch;
        UpdateAllViews(nullptr, 0);
    }, [this](CCmdUI& ui) { ui.SetCheck(m_bStretch); });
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
}

void CLumacrestDoc::RegisterImageCommands()
{
    for (const ImageCommand& row : ImageCommands())
        OnCommand(int(row.id), [this, &row] { OnImageCommand(row); },
                  [this, &row](CCmdUI& ui) { ui.Enable(ImageCommandEnabled(row)); });
    OnCommand(ID_CANCEL_OPERATION, [this] { m_core->Cancel(); }, [this](CCmdUI& ui) { ui.Enable(IsBusy()); });
}

bool CLumacrestDoc::ImageCommandEnabled(const ImageCommand& row) const
{
    if (row.enable == EnableRule::Always)
        return true;
    return !IsBusy() && IsEnabled(row, GetImage());
}

void CLumacrestDoc::OnImageCommand(const ImageCommand& row)
{
    if (!ImageCommandEnabled(row))
        return;
    if (row.MakesImages())
        OnSplit(row);
    else if (row.picksPoint)
        m_bPickTransparency = true; // the view's next left click on the picture
    else if (row.threaded)
        StartOperation(row);
    else if (row.enable == EnableRule::Always)
        OnOptions(row);
    else
        RunOnUiThread(row);
}

bool CLumacrestDoc::AskValues(const ImageCommand& row, const CDibImage& image, DialogValues& values)
{
    const DialogValues initial = row.initialValues ? row.initialValues(image) : DialogValues{};
    return RunCommandDialog(row.dialog, initial, values, MainFrameOfApp());
}

void CLumacrestDoc::SendHint(const ImageCommand& row)
{
    if (row.hint == UpdateHint::Repaint)
        UpdateAllViews(nullptr, 0);
    else if (row.hint == UpdateHint::Refit)
        UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    // The size pane follows a command that changed the size or depth (Crop, Pseudo Colors, ...).
    if (row.hint != UpdateHint::None)
        UpdateStatusBar();
}

void CLumacrestDoc::StartOperation(const ImageCommand& row)
{
    DialogValues values;
    if (row.dialog != 0 && (!GetImage() || !AskValues(row, *GetImage(), values)))
        return;
    const CDibImage* image = GetImage();
    CommandParams params;
    if (!image || !ComputeParams(row, values, *image, params))
        return;
    m_nOpParam1 = params.p1;
    m_nOpParam2 = params.p2;
    m_nOpParam3 = params.p3;
    m_nOperation = uint32_t(row.id);
    m_nUndoBeforeOperation = m_nUndo;
    // The views go on painting the picture as it is now until the monitor reports the end.
    m_core->Start(m_nOperation, params);
}

void CLumacrestDoc::RunOnUiThread(const ImageCommand& row)
{
    if (!GetImage())
        return;
    // Opacity takes its undo step before its dialog, so also when the dialog is cancelled.
    if (row.undo == UndoStep::BeforeDialog)
        PushUndo();
    DialogValues values;
    const bool accepted = row.dialog == 0 || AskValues(row, *GetImage(), values);
    CDibImage* image = GetImage();
    CommandParams params;
    if (accepted && image && ComputeParams(row, values, *image, params)) {
        if (row.undo == UndoStep::BeforeApply)
            PushUndo();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        row.apply(*image, params);
        QApplication::restoreOverrideCursor();
    }
    if (accepted || row.undo == UndoStep::BeforeDialog)
        SendHint(row);
}

// "Options...": enabled also while busy; the edit waits for a running operation to end.
void CLumacrestDoc::OnOptions(const ImageCommand& row)
{
    const CDibImage* shown = ShownImage();
    DialogValues values;
    if (!shown || !shown->IsValid() || !AskValues(row, *shown, values))
        return;
    // The operation may have ended while the dialog was open, and its copy gone with it.
    shown = ShownImage();
    if (!shown)
        return;
    CommandParams params;
    if (!ComputeParams(row, values, *shown, params))
        return;
    m_core->ApplyWhenIdle([apply = row.apply, params](CDibImage& image) { apply(image, params); });
    SendHint(row);
}

// Three new documents, titled with the next running numbers and this document's title.
void CLumacrestDoc::OnSplit(const ImageCommand& row)
{
    CDibImage* source = GetImage();
    if (!source)
        return;
    std::array<std::unique_ptr<CDibImage>, 3> channels;
    for (auto& channel : channels)
        channel = std::make_unique<CDibImage>();
    if (!row.split(*source, *channels[0], *channels[1], *channels[2]))
        return;
    CLumacrestApp* app = CLumacrestApp::Instance();
    const QByteArray title = GetTitle().toUtf8();
    for (size_t i = 0; i < channels.size(); i++) {
        const char* format = row.titleFormats[i];
        app->NewImageDocument(std::move(channels[i]), [app, format, title] {
            return QString::asprintf(format, app->m_nNextImageNumber++, title.constData());
        });
    }
}

void CLumacrestDoc::OnOperationMessage(OperationMessage message, int32_t value)
{
    if (message == OperationMessage::Changed)
        m_fElapsed = m_core->Elapsed();
    if (auto* view = static_cast<CLumacrestView*>(GetFirstView())) {
        if (message == OperationMessage::Progress)
            view->OnImageProgress(value);
        else
            view->OnImageChanged();
    }
    // Undo, Redo and the image commands follow the end of the operation.
    if (CLumacrestApp* app = CLumacrestApp::Instance())
        app->Commands()->ScheduleUpdate();
    if (message == OperationMessage::Changed) {
        m_core->ReleaseSnapshot();
        ReleaseFreedMemory();
    }
}

bool CLumacrestDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument())
        return false;
    AdoptImage(nullptr);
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
    auto image = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
    if (code == IMAGE_FORMAT_RAW) {
        DlrParams raw;
        // Cancel abandons the open: no document, no message.
        if (!AskRawParams(path, raw))
            return false;
        raw.ApplyTo(image->info);
    }
    uint32_t usedCode = code;
    ReadAheadResult ahead;
    // Read while the program started: the same picture and message, timed where it was read. A
    // large picture may come as its top rows first, enough to fill the window; the rest replaces
    // them when it is done (see CompleteOpen).
    const ReadAheadTaken taken =
        CReadAhead::TakeEarly(QFile::encodeName(path).toStdString(), code, ahead, [this] {
            QMetaObject::invokeMethod(this, [this] { CompleteOpen(); }, Qt::QueuedConnection);
        });
    if (taken == ReadAheadTaken::Whole) {
        image = std::move(ahead.image);
        usedCode = ahead.usedCode;
        m_counterStart = ahead.counterStart;
        StopTimingAt(ahead.counterEnd);
    } else if (taken == ReadAheadTaken::Preview) {
        image = std::move(ahead.image);
        m_readAheadTicket = ahead.ticket;
        m_readAheadPath = path;
        m_readAheadCode = code;
    } else {
        StartTiming();
        DecodeFile(*image, QFile::encodeName(path).constData(), code, usedCode);
        StopTiming();
    }
    if (!image->IsValid()) {
        AfxMessageBox(QString::fromLocal8Bit(image->GetLastError()));
        return false;
    }
    const int32_t frameCount = image->info.frameCount;
    SetImage(std::move(image));
    if (frameCount > 1 &&
        AfxMessageBox(QString::asprintf("File with %d images. Read all?", frameCount), MB_OKCANCEL) == IDOK)
        OpenFurtherPages(path, usedCode, frameCount);
    return true;
}

bool CLumacrestDoc::CompleteOpen()
{
    if (m_readAheadTicket == 0)
        return HasImage();
    const uint64_t ticket = std::exchange(m_readAheadTicket, 0);
    ReadAheadResult rest;
    std::unique_ptr<CDibImage> image;
    if (CReadAhead::TakeRest(ticket, rest)) {
        image = std::move(rest.image);
        m_counterStart = rest.counterStart;
        StopTimingAt(rest.counterEnd);
    } else {
        // Changed while it was read (or memory ran out there): read here, as an open would.
        image = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
        uint32_t usedCode = m_readAheadCode;
        StartTiming();
        DecodeFile(*image, QFile::encodeName(m_readAheadPath).constData(), m_readAheadCode, usedCode);
        StopTiming();
    }
    if (!image->IsValid()) {
        // Damaged below the rows shown: the open fails after all, with the reader's message.
        const QString message = QString::fromLocal8Bit(image->GetLastError());
        std::unique_ptr<CDibImage> none;
        m_core->ExchangeImage(none);
        UpdateAllViews(nullptr, 0);
        AfxMessageBox(message);
        QMetaObject::invokeMethod(this, [this] { OnCloseDocument(); }, Qt::QueuedConnection);
        return false;
    }
    m_core->ExchangeImage(image);
    UpdateAllViews(nullptr, 0);
    UpdateStatusBar();
    return true;
}

void CLumacrestDoc::OpenFurtherPages(const QString& path, uint32_t code, int32_t frameCount)
{
    const QString name = FileNameOfPath(path);
    const CDibImage* first = GetImage();
    if (!first)
        return;
    for (int32_t j = 1; j < frameCount; j++) {
        auto page = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
        page->info.frameToLoad = j;
        page->info.rawWidth = first->info.rawWidth;
        page->info.rawHeight = first->info.rawHeight;
        page->info.rawSkipHeader = first->info.rawSkipHeader;
        page->info.rawMaxHeader = first->info.rawMaxHeader;
        page->Decode(QFile::encodeName(path).constData(), code);
        const QString title = QStringLiteral("%1 (%2)").arg(name).arg(j + 1);
        CLumacrestApp::Instance()->NewImageDocument(std::move(page), [title] { return title; });
    }
}

bool CLumacrestDoc::OnSaveDocument(const QString& path)
{
    const int code = FormatForSaving(path.toStdString());
    CDibImage* image = GetImage();
    if (code < 0 || !image)
        return false;
    StartTiming();
    const bool ok = image->Encode(QFile::encodeName(path).constData(), uint32_t(code));
    StopTiming();
    UpdateStatusBar();
    if (!ok) {
        AfxMessageBox(QString::fromLocal8Bit(image->GetLastError()));
        return false;
    }
    return true;
}

QString CLumacrestDoc::ProposedSaveName(bool replace) const
{
    QString name = GetPathName();
    const CDibImage* image = ShownImage();
    if (!replace || !name.isEmpty() || !image)
        return name;
    name = GetTitle();
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[ #%;/\\\\]")));
    if (cut >= 0)
        name.truncate(cut);
    const QString pattern = QString::fromStdString(FileTypePattern(image->info.formatCode));
    return name + pattern.mid(1, 4);
}

bool CLumacrestDoc::DoSave(const QString& path, bool replace)
{
    const CDibImage* image = GetImage();
    if (!image)
        return false;
    const bool modified = IsModified();
    QString name = path;
    if (name.isEmpty() || !FileTypeCanSave(image->info.formatCode)) {
        name = ProposedSaveName(replace);
        if (!CLumacrestApp::Instance()->PromptForFileName(name, false, image->info.formatCode))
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
    // Asks a running operation to stop and waits a bounded time for its threads; one that has
    // not ended by then keeps the image alive until it does. No message reaches this document
    // afterwards, and the worker no longer touches the undo states.
    if (m_readAheadTicket != 0)
        CReadAhead::Abandon(std::exchange(m_readAheadTicket, 0));
    const bool running = IsBusy() || IsReporting();
    m_core->Close();
    if (CMainFrame* frame = MainFrameOfApp(); frame && running)
        frame->ProgressControl()->reset();
    CDocument::OnCloseDocument();
    for (auto& slot : m_undo)
        slot.reset();
}

void CLumacrestDoc::PushUndo()
{
    if (!IsBusy())
        PushUndoOf(GetImage());
}

void CLumacrestDoc::PushUndoOf(const CDibImage* image)
{
    if (m_nUndo >= kUndoSlots) {
        for (int i = 0; i + 1 < kUndoSlots; i++)
            m_undo[size_t(i)] = std::move(m_undo[size_t(i) + 1]);
        m_undo[kUndoSlots - 1].reset();
        m_nUndo = kUndoSlots - 1;
    }
    for (int i = m_nUndo; i < kUndoSlots; i++)
        m_undo[size_t(i)].reset();
    if (!image || !image->IsValid())
        return;
    auto copy = std::make_unique<CDibImage>(*image, true, true, true);
    if (!copy->IsValid())
        return;
    m_undo[size_t(m_nUndo)] = std::move(copy);
    m_nUndo++;
}

int32_t CLumacrestDoc::UndoCount() const { return IsBusy() ? m_nUndoBeforeOperation : m_nUndo; }

bool CLumacrestDoc::HasImage() const
{
    const CDibImage* image = ShownImage();
    return image && image->IsValid();
}

bool CLumacrestDoc::CanUndo() const { return ImageEnabled(*this) && m_nUndo > 0; }

bool CLumacrestDoc::CanRedo() const
{
    return ImageEnabled(*this) && m_nUndo < kUndoSlots && m_undo[size_t(m_nUndo)] != nullptr;
}

void CLumacrestDoc::Undo()
{
    if (IsBusy() || m_nUndo <= 0)
        return;
    if (!m_core->ExchangeImage(m_undo[size_t(m_nUndo - 1)]))
        return;
    m_nUndo--;
    UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    UpdateStatusBar();
}

void CLumacrestDoc::Redo()
{
    if (IsBusy() || m_nUndo >= kUndoSlots || !m_undo[size_t(m_nUndo)])
        return;
    if (!m_core->ExchangeImage(m_undo[size_t(m_nUndo)]))
        return;
    m_nUndo++;
    UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    UpdateStatusBar();
}

void CLumacrestDoc::StartTiming() { m_counterStart = QueryPerformanceCounter(); }

void CLumacrestDoc::StopTiming() { StopTimingAt(QueryPerformanceCounter()); }

void CLumacrestDoc::StopTimingAt(int64_t counter)
{
    m_counterEnd = counter;
    if (m_counterFrequency == 0) {
        m_fElapsed = -1;
        return;
    }
    // The low 32 bits as an unsigned difference, so a wrap between the readings is harmless.
    const uint32_t ticks = uint32_t(uint64_t(m_counterEnd)) - uint32_t(uint64_t(m_counterStart));
    m_fElapsed = float(double(ticks) / double(m_counterFrequency));
}

void CLumacrestDoc::UpdateStatusBar()
{
    CMainFrame* frame = MainFrameOfApp();
    const CDibImage* image = ShownImage();
    if (!image || !frame)
        return;
    frame->SetPaneText(PANE_SIZE, QString::asprintf("(%dx%dx%d)", image->GetWidth(), image->GetHeight(),
                                                    int(image->GetBpp())));
    // A preview's picture is still being read: no time to show yet.
    frame->SetPaneText(PANE_TIME, m_readAheadTicket != 0 ? QString()
                                                         : QString::asprintf("Time (s): %.3f", double(m_fElapsed)));
}

void CLumacrestDoc::AdoptImage(std::unique_ptr<CDibImage> image) { m_core->ExchangeImage(image); }

void CLumacrestDoc::SetImage(std::unique_ptr<CDibImage> image)
{
    AdoptImage(std::move(image));
    UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
}

void CLumacrestDoc::OnEditCopy()
{
    CDibImage* image = ImageEnabled(*this) ? GetImage() : nullptr;
    if (!image)
        return;
    if (!PutDibOnClipboard(image->CopyToHandle()))
        AfxMessageBox(QStringLiteral("Unable to set Clipboard data"));
}

void CLumacrestDoc::OnWindowDuplicate()
{
    const CDibImage* image = ImageEnabled(*this) ? GetImage() : nullptr;
    if (!image)
        return;
    auto copy = std::make_unique<CDibImage>(*image, true, true, true);
    CLumacrestApp* app = CLumacrestApp::Instance();
    app->NewImageDocument(std::move(copy), [this, app] {
        return QStringLiteral("Copy %1 of %2").arg(app->m_nNextImageNumber++).arg(GetTitle());
    });
}
