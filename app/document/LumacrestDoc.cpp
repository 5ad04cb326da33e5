#include "app/document/LumacrestDoc.h"

#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QFile>
#include <QRegularExpression>

#include "app/commands/CommandIds.h"
#include "app/dialogs/CommandDlg.h"
#include "app/document/DocumentHost.h"
#include "app/document/ImageLoader.h"
#include "app/framework/CmdTarget.h"
#include "app/framework/MessageBox.h"
#include "app/framework/View.h"
#include "app/platform/ClipboardDib.h"
#include "core/EncodeProgress.h"
#include "formats/FormatRegistry.h"
#include "processing/ImageCommands.h"

namespace {

OperationTimings s_operationTimings;

// Idle with a valid image: the commands that change or copy the image may run (not on an
// overview: the picture is still being read).
bool ImageEnabled(const CLumacrestDoc& doc)
{
    if (doc.IsBusy() || doc.ShowsOverview())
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

// Pictures are large: memory freed by a closed document or a finished operation goes back to the
// system at once instead of staying in the allocator's free lists.
void ReleaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

CLumacrestDoc::CLumacrestDoc(const DocumentHost* host) : m_pHost(host)
{
    OperationHooks hooks;
    // The worker's undo step: the slots' one writer while the document is busy. The picture from
    // before the operation becomes the state itself, so no copy is made for it.
    hooks.prepareUndo = [this](const CDibImage& before) { return m_undo.Reserve(CUndoSlots::BytesOf(before)); };
    hooks.keepUndo = [this](std::unique_ptr<CDibImage> before) { m_undo.Keep(std::move(before)); };
    hooks.sender = COperationSender::Create(
        PostToUiThread, [this](OperationMessage message, int32_t value) { OnOperationMessage(message, value); });
    m_core = std::make_unique<COperationCore>(std::move(hooks), s_operationTimings);
    RegisterCommands();
}

CLumacrestDoc::~CLumacrestDoc()
{
    // No worker may write the undo states and no message may reach this document from here on.
    if (m_loadTicket != 0 && m_pHost && m_pHost->loader)
        m_pHost->loader->Abandon(m_loadTicket);
    m_core->Close();
    // The picture goes with the members, after this body: the memory is handed back afterwards.
    PostToUiThread([] { ReleaseFreedMemory(); });
}

void CLumacrestDoc::SetOperationTimings(const OperationTimings& timings) { s_operationTimings = timings; }

OperationTimings CLumacrestDoc::GetOperationTimings() { return s_operationTimings; }

void CLumacrestDoc::RegisterCommands()
{
    OnPictureCommand(ID_FILE_SAVE_AS, [this] { DoSave(QString(), true); },
                     [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnCommand(ID_FILE_SAVE, [] {}, [](CCmdUI& ui) { ui.Enable(false); });
    OnCommand(ID_FILE_CLOSE, [this] { OnCloseDocument(); });
    OnPictureCommand(ID_EDIT_UNDO, [this] { Undo(); }, [this](CCmdUI& ui) {
        ui.Enable(CanUndo());
        ui.SetText(QString::asprintf("Undo (%d)\tCtrl+Z", UndoCount()));
    });
    OnPictureCommand(ID_EDIT_REDO, [this] { Redo(); }, [this](CCmdUI& ui) { ui.Enable(CanRedo()); });
    OnPictureCommand(ID_EDIT_COPY, [this] { OnEditCopy(); }, [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnPictureCommand(ID_WINDOW_DUPLICATE, [this] { OnWindowDuplicate(); },
                     [this](CCmdUI& ui) { ui.Enable(ImageEnabled(*this)); });
    OnCommand(ID_CANCEL_OPERATION, [this] { m_core->Cancel(); }, [this](CCmdUI& ui) { ui.Enable(IsBusy()); });
}

void CLumacrestDoc::OnPictureCommand(int id, Handler run, UpdateHandler update)
{
    OnCommand(id, [this, run = std::move(run)] {
        if (WaitUntilLoaded())
            run();
    }, std::move(update));
}

// The window the views stand in, so dialogs open over the program's main window.
QWidget* CLumacrestDoc::DialogParent() const
{
    if (const CView* view = GetFirstView())
        return view->window();
    return QApplication::activeWindow();
}

void CLumacrestDoc::StartOperation(uint32_t operation, const CommandParams& params)
{
    m_nOpParam1 = params.p1;
    m_nOpParam2 = params.p2;
    m_nOpParam3 = params.p3;
    m_nOperation = operation;
    m_nUndoBeforeOperation = m_undo.Count();
    m_bChanged = true;
    // The views go on painting the picture as it is now until the monitor reports the end.
    if (m_core->Start(m_nOperation, params))
        emit BusyChanged(true);
}

void CLumacrestDoc::ImageChanged(long hint)
{
    emit PictureChanged(hint);
    UpdateStatusBar();
}

void CLumacrestDoc::OnOperationMessage(OperationMessage message, int32_t value)
{
    if (message == OperationMessage::Progress) {
        emit ProgressChanged(value);
        return;
    }
    if (m_save) {
        FinishSave();
        return;
    }
    // The operation has ended: the progress control empties, the views refit to the new
    // picture, the time replaces the percentage, and Undo, Redo and the image commands follow.
    m_fElapsed = m_core->Elapsed();
    emit BusyChanged(false);
    emit PictureChanged(WM_IMAGE_CHANGED);
    UpdateStatusBar();
    m_core->ReleaseSnapshot();
    ReleaseFreedMemory();
    TellUndoTrim();
}

QString CLumacrestDoc::UndoTrimMessage(const UndoTrim& trim, int32_t undoSteps, int32_t redoSteps)
{
    constexpr uint64_t kMiB = 1024 * 1024;
    if (trim.tooLarge)
        return QStringLiteral("Too large to undo: this change cannot be undone (%1 MB, undo memory %2 MB)")
            .arg((trim.stateBytes + kMiB - 1) / kMiB)
            .arg(trim.budgetBytes / kMiB);
    if (trim.dropped == 0)
        return {};
    auto steps = [](int32_t count, const char* kind) {
        return QStringLiteral("%1 %2 step%3").arg(count).arg(QLatin1String(kind)).arg(count == 1 ? "" : "s");
    };
    QString kept = steps(undoSteps, "undo");
    // Redo states are named when some are left, or when some went.
    if (redoSteps > 0 || trim.droppedRedo > 0)
        kept += QStringLiteral(" and ") + steps(redoSteps, "redo");
    return QStringLiteral("Undo memory full: %1 kept").arg(kept);
}

void CLumacrestDoc::TellUndoTrim()
{
    // A new operation may have started before the last one's end was reported: its worker owns
    // the undo states now.
    if (IsBusy())
        return;
    const QString text = UndoTrimMessage(m_undo.LastTrim(), m_undo.Count(), m_undo.RedoCount());
    if (!text.isEmpty())
        emit Message(text);
}

void CLumacrestDoc::TrimUndo()
{
    if (IsBusy())
        return;
    m_undo.Trim();
    TellUndoTrim();
}

bool CLumacrestDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument())
        return false;
    AdoptImage(nullptr);
    return true;
}

void CLumacrestDoc::SetOpenRequest(uint32_t code, const DlrParams& raw)
{
    m_nOpenCode = code;
    m_openRaw = raw;
    m_bOpenRequested = true;
}

bool CLumacrestDoc::OnOpenDocument(const QString& path)
{
    // The application checks the file and asks for a DLR picture's size before the document
    // exists; a document is only opened with that request.
    if (path.isEmpty() || !m_bOpenRequested || !m_pHost || !m_pHost->loader)
        return false;
    m_bOpenRequested = false;
    const uint32_t code = m_nOpenCode;
    auto image = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
    if (code == IMAGE_FORMAT_RAW)
        m_openRaw.ApplyTo(image->info);
    // A picture read while the program started comes whole, or as its top rows first, enough
    // to fill the window; the rest replaces them when it is done (see FinishLoading).
    const std::string file = QFile::encodeName(path).toStdString();
    LoadResult loaded;
    const LoadTaken taken = m_pHost->loader->Load(
        file, code, std::move(image), loaded,
        [this] { QMetaObject::invokeMethod(this, [this] { WaitUntilLoaded(); }, Qt::QueuedConnection); },
        [this] { QMetaObject::invokeMethod(this, [this] { ShowOverview(); }, Qt::QueuedConnection); });
    if (taken == LoadTaken::Background) {
        // Nothing to show yet: the window opens, the progress bar follows the read, and the
        // picture (or its overview first) arrives when read.
        m_loadState = LoadState::Loading;
        m_bInBackground = true;
        m_loadTicket = loaded.ticket;
        m_strLoadPath = path;
        m_nLoadCode = code;
        m_nLoadWidth = loaded.fullWidth;
        m_nLoadHeight = loaded.fullHeight;
        m_pLoadProgress = new QTimer(this);
        m_pLoadProgress->setInterval(100);
        connect(m_pLoadProgress, &QTimer::timeout, this, &CLumacrestDoc::ReportLoadProgress);
        m_pLoadProgress->start();
        emit ProgressChanged(0);
        return true;
    }
    if (taken == LoadTaken::Preview) {
        m_loadState = LoadState::Loading;
        m_loadTicket = loaded.ticket;
        m_strLoadPath = path;
        m_nLoadCode = code;
    } else {
        m_fElapsed = CTiming::ElapsedSeconds(loaded.counterStart, loaded.counterEnd, CTiming::kCounterFrequency);
    }
    if (!loaded.image->IsValid()) {
        AfxMessageBox(QString::fromLocal8Bit(loaded.image->GetLastError()));
        return false;
    }
    const int32_t frameCount = loaded.image->info.frameCount;
    SetImage(std::move(loaded.image));
    if (frameCount > 1 &&
        AfxMessageBox(QString::asprintf("File with %d images. Read all?", frameCount), MB_OKCANCEL) == IDOK)
        OpenFurtherPages(path, loaded.usedCode, frameCount);
    return true;
}

bool CLumacrestDoc::WaitUntilLoaded()
{
    if (m_loadState == LoadState::Loading)
        FinishLoading();
    return m_loadState == LoadState::Loaded && HasImage();
}

void CLumacrestDoc::FinishLoading()
{
    const uint64_t ticket = std::exchange(m_loadTicket, 0);
    LoadResult rest;
    m_pHost->loader->LoadRest(ticket, QFile::encodeName(m_strLoadPath).toStdString(), m_nLoadCode, rest);
    m_fElapsed = CTiming::ElapsedSeconds(rest.counterStart, rest.counterEnd, CTiming::kCounterFrequency);
    const bool inBackground = std::exchange(m_bInBackground, false);
    const bool overview = std::exchange(m_bOverview, false);
    if (m_pLoadProgress) {
        m_pLoadProgress->stop();
        m_pLoadProgress->deleteLater();
        m_pLoadProgress = nullptr;
        emit BusyChanged(false);
    }
    if (!rest.image->IsValid()) {
        // Damaged below the rows shown, or not readable at all: the open fails after all, with
        // the reader's message.
        Fail(QString::fromLocal8Bit(rest.image->GetLastError()));
        return;
    }
    m_loadState = LoadState::Loaded;
    const int32_t frameCount = rest.image->info.frameCount;
    m_core->ExchangeImage(rest.image);
    if (!inBackground) {
        emit PictureChanged(0);
        UpdateStatusBar();
        return;
    }
    // The first whole picture of a read in the background: the views place it as a picture
    // just opened (an overview before it was only a stand-in).
    if (overview)
        emit PictureReplaced();
    emit PictureChanged(WM_IMAGE_CHANGED);
    UpdateStatusBar();
    if (frameCount > 1 &&
        AfxMessageBox(QString::asprintf("File with %d images. Read all?", frameCount), MB_OKCANCEL) == IDOK)
        OpenFurtherPages(m_strLoadPath, rest.usedCode, frameCount);
}

void CLumacrestDoc::ShowOverview()
{
    LoadResult overview;
    if (m_loadState != LoadState::Loading || !m_bInBackground || m_loadTicket == 0 ||
        !m_pHost->loader->TakeOverview(m_loadTicket, overview))
        return;
    m_bOverview = true;
    SetImage(std::move(overview.image));
    UpdateStatusBar();
}

void CLumacrestDoc::ReportLoadProgress()
{
    if (m_loadTicket == 0 || !m_bInBackground)
        return;
    const int32_t percent = m_pHost->loader->Progress(m_loadTicket);
    if (percent >= 0)
        emit ProgressChanged(percent);
}

void CLumacrestDoc::Fail(const QString& message)
{
    m_loadState = LoadState::Failed;
    std::unique_ptr<CDibImage> none;
    m_core->ExchangeImage(none);
    emit PictureChanged(0);
    AfxMessageBox(message);
    QMetaObject::invokeMethod(this, [this] { OnCloseDocument(); }, Qt::QueuedConnection);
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
        m_pHost->newImageDocument(std::move(page), [title] { return title; });
    }
}

// Starts writing the image in the format of the path's extension on the document's worker, as an
// operation runs: the document is busy meanwhile (the same commands are disabled), the progress
// and the time reach the status bar, and Esc abandons the save. The end comes with the monitor's
// last message (FinishSave). False, with no file touched, for an extension that cannot be saved.
bool CLumacrestDoc::OnSaveDocument(const QString& path)
{
    const int code = FormatForSaving(path.toStdString());
    if (code < 0 || !GetImage() || m_save)
        return false;
    auto outcome = std::make_shared<SaveOutcome>();
    const std::string file = QFile::encodeName(path).toStdString();
    const bool started = m_core->StartReading([outcome, file, code](CDibImage& image) {
        outcome->ok = image.Encode(file.c_str(), uint32_t(code));
        outcome->cancelled = !outcome->ok && image.info.escape != 0;
        outcome->message = QString::fromLocal8Bit(image.GetLastError());
    });
    if (!started)
        return false;
    m_save = std::make_unique<PendingSave>(PendingSave{path, false, IsModified(), outcome});
    m_nUndoBeforeOperation = m_undo.Count();
    emit BusyChanged(true);
    return true;
}

void CLumacrestDoc::FinishSave()
{
    const std::unique_ptr<PendingSave> save = std::move(m_save);
    const SaveOutcome& outcome = *save->outcome;
    m_fElapsed = m_core->Elapsed();
    emit BusyChanged(false);
    UpdateStatusBar();
    if (outcome.ok) {
        if (save->replace) {
            SetPathName(save->path);
            m_bChanged = false;
        } else {
            SetModifiedFlag(save->modified);
        }
    } else if (outcome.cancelled) {
        // The old file, if any, is as it was; the document keeps its name.
        emit Message(QString::fromLatin1(kSaveCancelled));
    } else {
        // Shown after this message has been handled, so the monitor is not held by the box.
        const QString message = outcome.message;
        QMetaObject::invokeMethod(this, [message] { AfxMessageBox(message); }, Qt::QueuedConnection);
    }
    emit SaveEnded(outcome.ok);
}

bool CLumacrestDoc::WaitForSave()
{
    if (!m_save)
        return false;
    QPointer<CLumacrestDoc> self(this);
    bool saved = false;
    QEventLoop loop;
    connect(this, &CLumacrestDoc::SaveEnded, &loop, [&](bool ok) {
        saved = ok;
        loop.quit();
    });
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    return self && saved;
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
    const QString extension = QString::fromStdString(FileTypeExtension(image->info.formatCode));
    return extension.isEmpty() ? name : name + u'.' + extension;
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
        if (!m_pHost || !m_pHost->promptForSaveName(name, image->info.formatCode))
            return false;
    }
    // A failed or cancelled save leaves any existing file as it was: the image writes a
    // temporary file and renames it over the target only on success. The document takes the
    // name when the save has succeeded (FinishSave).
    if (!OnSaveDocument(name))
        return false;
    m_save->replace = replace;
    m_save->modified = modified;
    return true;
}

void CLumacrestDoc::OnCloseDocument()
{
    if (IsClosing())
        return;
    // Asks a running operation to stop and waits a bounded time for its threads; one that has
    // not ended by then keeps the image alive until it does. No message reaches this document
    // afterwards, and the worker no longer touches the undo states.
    if (m_loadTicket != 0 && m_pHost && m_pHost->loader)
        m_pHost->loader->Abandon(std::exchange(m_loadTicket, 0));
    const bool running = IsBusy() || IsReporting();
    // A save under way is abandoned: its file is left as it was, and no temporary file stays.
    m_core->Close();
    if (running)
        emit BusyChanged(false);
    if (std::exchange(m_save, nullptr))
        emit SaveEnded(false);
    CDocument::OnCloseDocument();
    m_undo.Clear();
}

bool CLumacrestDoc::SaveModified()
{
    if (!m_bChanged)
        return true;
    const QString name = GetTitle().isEmpty() ? QStringLiteral("Lumacrest") : GetTitle();
    switch (AfxMessageBox(QStringLiteral("Save changes to %1?").arg(name), MB_YESNOCANCEL)) {
    case IDYES:
        // Save is never offered in this program: Save As, which proposes the picture's own name.
        // The picture is left only once the file is written.
        return DoSave(QString(), true) && WaitForSave();
    case IDNO:
        return true;
    default:
        return false;
    }
}

void CLumacrestDoc::ReplacePicture(const QString& path, std::unique_ptr<CDibImage> image, float elapsed)
{
    if (IsBusy() || !image)
        return;
    m_undo.Clear();
    m_bChanged = false;
    m_bPickTransparency = false;
    m_loadState = LoadState::Loaded;
    m_core->ExchangeImage(image);
    m_fElapsed = elapsed;
    // Browsing is no opening: the recent-file list keeps the files the user opened.
    SetPathName(path, false);
    emit PictureReplaced();
    emit PictureChanged(WM_IMAGE_CHANGED);
    UpdateStatusBar();
    // The old picture, exchanged into image, is freed after the new one is painted: unmapping
    // a large block is not free, and the paint comes first.
    std::shared_ptr<CDibImage> old(std::move(image));
    PostToUiThread([old]() mutable {
        old.reset();
        ReleaseFreedMemory();
    });
}

void CLumacrestDoc::PushUndo()
{
    if (IsBusy())
        return;
    m_undo.Push(GetImage());
    m_bChanged = true;
    TellUndoTrim();
}

int32_t CLumacrestDoc::UndoCount() const { return IsBusy() ? m_nUndoBeforeOperation : m_undo.Count(); }

bool CLumacrestDoc::HasImage() const
{
    const CDibImage* image = ShownImage();
    return image && image->IsValid();
}

bool CLumacrestDoc::CanUndo() const { return ImageEnabled(*this) && m_undo.CanUndo(); }

bool CLumacrestDoc::CanRedo() const { return ImageEnabled(*this) && m_undo.CanRedo(); }

void CLumacrestDoc::Undo() { StepUndo(true); }

void CLumacrestDoc::Redo() { StepUndo(false); }

// One step back (Undo) or forward (Redo): the slot's picture and the current one change places.
void CLumacrestDoc::StepUndo(bool back)
{
    auto exchange = [this](std::unique_ptr<CDibImage>& slot) { return m_core->ExchangeImage(slot); };
    if (IsBusy() || !(back ? m_undo.Undo(exchange) : m_undo.Redo(exchange)))
        return;
    m_bChanged = true;
    emit PictureChanged(WM_IMAGE_CHANGED);
    UpdateStatusBar();
    TellUndoTrim();
}

void CLumacrestDoc::StartTiming() { m_timing.StartTiming(); }

void CLumacrestDoc::StopTiming()
{
    m_timing.StopTiming();
    m_fElapsed = m_timing.Elapsed();
}

void CLumacrestDoc::UpdateStatusBar()
{
    const CDibImage* image = ShownImage();
    if (!image)
        return;
    // An overview stands for the picture being read: the size is the picture's.
    const bool whole = !m_bOverview || m_nLoadWidth <= 0 || m_nLoadHeight <= 0;
    const QString size = QString::asprintf("(%dx%dx%d)", whole ? image->GetWidth() : m_nLoadWidth,
                                           whole ? image->GetHeight() : m_nLoadHeight, int(image->GetBpp()));
    // A preview's picture is still being read: no time to show yet.
    const QString time = m_loadState == LoadState::Loading ? QString()
                                                           : QString::asprintf("Time (s): %.3f", double(m_fElapsed));
    emit StatusChanged(size, time);
}

void CLumacrestDoc::AdoptImage(std::unique_ptr<CDibImage> image) { m_core->ExchangeImage(image); }

void CLumacrestDoc::SetImage(std::unique_ptr<CDibImage> image)
{
    AdoptImage(std::move(image));
    emit PictureChanged(WM_IMAGE_CHANGED);
}

void CLumacrestDoc::OnPointPicked(QPoint point)
{
    if (!m_bPickTransparency)
        return;
    m_bPickTransparency = false;
    // A point on an overview is no point of the picture.
    if (m_bOverview || !WaitUntilLoaded())
        return;
    CDibImage* image = GetImage();
    if (!image || !image->IsInside(point.x(), point.y()))
        return;
    PushUndo();
    if (const ImageCommand* command = FindImageCommand(ImageCommandId::SetTransparency))
        command->apply(*image, CommandParams{point.x(), point.y(), 0});
    emit PictureChanged(0);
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
    if (!m_pHost)
        return;
    auto copy = std::make_unique<CDibImage>(*image, true, true, true);
    const DocumentHost* host = m_pHost;
    host->newImageDocument(std::move(copy), [this, host] {
        return QStringLiteral("Copy %1 of %2").arg(host->takeImageNumber()).arg(GetTitle());
    });
}
