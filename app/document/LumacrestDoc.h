// The document: one image with its undo and redo states, the view settings (zoom, stretch,
// transparency pick) and the duration of the last timed action; its commands (Save As, Undo,
// Redo, Copy, Duplicate; the image commands' runner registers those on it; the views handle
// the zoom and stretch commands on the document's fields). Files open
// through the application's loader and save by their extension.
//
// The document tells, it does not call: its views and the main frame connect to its signals
// (the picture changed, an operation's progress and end, the status-bar texts). What it needs
// from the program around it (new documents, file names, the loader) it asks of its host.
//
// The image lives in the document's operation core, which runs the long commands on a worker
// thread. While an operation runs the document is busy: GetImage() is null, the views paint and
// read ShownImage() (the picture as it was before), and the undo slots are the worker's.
//
// Opening has three states: a large picture read ahead may arrive as its top rows first
// (Loading) and the rest replaces them when read (Loaded); damaged below the rows shown, the
// open fails after all (Failed: a message, and the document closes). Every command that touches
// the picture waits for the whole of it first. A large picture opened later is read in the
// background (Loading, with the read's progress in the progress bar): the document has no
// picture until then, or an overview (a reduced decode of a large JPEG) that the views show
// fitted; the commands that touch the picture stay disabled until the whole is there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <QPoint>
#include <QString>
#include <QTimer>

#include "app/document/UndoSlots.h"
#include "app/framework/Document.h"
#include "app/operations/OperationCore.h"
#include "app/operations/Timing.h"
#include "core/DibImage.h"
#include "formats/DlrSuggestions.h"

struct ImageCommand;
struct DocumentHost;
class CImageLoader;

class CLumacrestDoc : public CDocument {
    Q_OBJECT
public:
    static constexpr int kUndoSlots = CUndoSlots::kSlots;

    enum class LoadState { Loading, Loaded, Failed };

    // host may be null (a document on its own: no new documents, no Save dialog).
    explicit CLumacrestDoc(const DocumentHost* host = nullptr);
    ~CLumacrestDoc() override;

    // The monitor's pauses and the close waits of documents made from now on (tests make them
    // short).
    static void SetOperationTimings(const OperationTimings& timings);
    static OperationTimings GetOperationTimings();

    // What the next OnOpenDocument reads: the format code and, for a DLR picture, the values
    // asked before the document was made.
    void SetOpenRequest(uint32_t code, const DlrParams& raw);

    bool OnNewDocument() override;
    bool OnOpenDocument(const QString& path) override;
    // Saving runs on the document's worker: both return true once the save has started (false,
    // with no file touched, when it cannot start); its end comes with SaveEnded, after which the
    // document has taken the name (Save As) or shown why not.
    bool OnSaveDocument(const QString& path) override;
    bool DoSave(const QString& path, bool replace) override;
    // Stops a running operation (bounded waits) before the windows close and the states go.
    void OnCloseDocument() override;

    // Stores a copy of the current image as the newest undo state (drops the redo states, and
    // the oldest states when the undo memory is full). Nothing while busy: the worker takes the
    // undo step of its operation.
    void PushUndo();
    // Brings the undo and redo states within the undo memory (after it was lowered).
    void TrimUndo();
    // The prompt-pane text telling what the undo memory gave up; empty when nothing.
    static QString UndoTrimMessage(const UndoTrim& trim, int32_t undoSteps, int32_t redoSteps);
    void Undo();
    void Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    // The count the Undo item shows: while busy, the one from before the operation.
    int32_t UndoCount() const;
    const CUndoSlots& UndoSlots() const { return m_undo; }
    void StartTiming();
    void StopTiming();
    // Tells the status-bar texts: the image size (pane 3) and the last duration (pane 2).
    void UpdateStatusBar();

    // An image is shown (also while busy).
    bool HasImage() const;
    // An operation's worker runs on the image (a save counts: it runs as one).
    bool IsBusy() const { return m_core->IsBusy(); }
    // A save started and has not ended yet (its worker, or the report of its end, is still due).
    bool IsSaving() const { return m_save != nullptr; }
    // The progress monitor of an operation still reports (a moment longer than the worker).
    bool IsReporting() const { return m_core->IsReporting(); }
    // The image to change or read on the user-interface thread; null while busy.
    CDibImage* GetImage() const { return m_core->Image(); }
    // What the views paint and read: the image, or while busy the copy from before.
    const CDibImage* ShownImage() const { return m_core->ShownImage(); }
    // Gives the document its image (new image documents); SetImage also refits the views.
    void AdoptImage(std::unique_ptr<CDibImage> image);
    void SetImage(std::unique_ptr<CDibImage> image);
    COperationCore& Operations() { return *m_core; }

    LoadState GetLoadState() const { return m_loadState; }
    // The shown picture is a reduced overview of the one being read (its pixels are not the
    // picture's: no readout, no pick).
    bool ShowsOverview() const { return m_bOverview; }
    // Loading: puts the whole picture in the preview's place, waiting for it if need be. False
    // when the document has no picture after all (the rest of the file was damaged: a message,
    // and the document closes). Nothing to do: true when there is a picture.
    bool WaitUntilLoaded();
    // Registers a command that shows or touches the picture: it waits for the whole picture
    // first, so a preview is never changed, copied, saved or zoomed.
    void OnPictureCommand(int id, Handler run, UpdateHandler update = {});
    // A point the user picked on a view (image coordinates, y from the top): the armed
    // transparency pick takes its colour; any pick disarms it.
    void OnPointPicked(QPoint point);
    // A message of the progress monitor, on the user-interface thread.
    void OnOperationMessage(OperationMessage message, int32_t value);

    // For the image commands: the operation's parameters stored and its worker started; the
    // picture changed in place (0) or replaced (WM_IMAGE_CHANGED), with the status bar following;
    // the window dialogs open over; the host (null for a document on its own).
    void StartOperation(uint32_t operation, const CommandParams& params);
    void ImageChanged(long hint);
    QWidget* DialogParent() const;
    const DocumentHost* Host() const { return m_pHost; }

    // The picture was changed (an undo step, an operation, Undo or Redo) since it was opened,
    // saved or stepped to. The framework's modified flag stays off: closing never asks.
    bool HasChanges() const { return m_bChanged; }
    // Before the picture is left for another: with changes, asks whether to save them (Yes runs
    // Save As). False on Cancel or when the save did not happen.
    bool SaveModified();
    // Shows another file's picture in this document: path and title follow, the undo and redo
    // states of the old picture go, zoom and stretch stay; the views refit.
    void ReplacePicture(const QString& path, std::unique_ptr<CDibImage> image, float elapsed);

    // The name Save As proposes: the path name, or for a document made inside the program the
    // title cut before its first blank, '#', '%', ';', '/' or '\' plus the format's extension.
    QString ProposedSaveName(bool replace) const;

    int32_t m_nOpParam1 = 0;
    int32_t m_nOpParam2 = 0;
    int32_t m_nOpParam3 = 0;
    uint32_t m_nOperation = 0;
    bool m_bStretch = false;
    float m_fZoom = 1.0f;
    bool m_bPickTransparency = false;
    // Seconds of the last timed read, write or operation (-1 when it could not be timed).
    float m_fElapsed = 0.0f;

signals:
    // The picture was replaced or resized (hint WM_IMAGE_CHANGED: views refit) or changed in
    // place (0: repaint).
    void PictureChanged(long hint);
    // Another file's picture took the place of the old one (ReplacePicture), just before its
    // PictureChanged: the views place it as a picture just opened.
    void PictureReplaced();
    // An operation's percentage; then its end (busy false) or a start (busy true).
    void ProgressChanged(int percent);
    void BusyChanged(bool busy);
    // The texts of the size and time panes.
    void StatusChanged(const QString& size, const QString& time);
    // A line for the status bar's prompt pane ("Save cancelled.", "Undo memory full: 3 undo steps kept").
    void Message(const QString& text);
    // A save has ended: written (true), or failed, cancelled or dropped by closing (false).
    void SaveEnded(bool saved);

private:
    void RegisterCommands();
    void StepUndo(bool back);
    // Tells what the last change of the undo states gave up for the undo memory, if anything.
    void TellUndoTrim();
    // The loader's whole picture in place of the preview.
    void FinishLoading();
    // A read in the background: its overview arrived; its progress is due.
    void ShowOverview();
    void ReportLoadProgress();
    void Fail(const QString& message);
    void OpenFurtherPages(const QString& path, uint32_t code, int32_t frameCount);

    void OnEditCopy();
    void OnWindowDuplicate();

    // The end of a save, when its monitor reports it: the name taken, or the reason shown.
    void FinishSave();
    // Runs events until the save under way has ended; true when it wrote the file.
    bool WaitForSave();

    // A save on the worker: where it writes, what the document does when it succeeds, and what
    // the worker found (read only once the worker has ended).
    struct SaveOutcome {
        bool ok = false;
        bool cancelled = false;
        QString message;
    };
    struct PendingSave {
        QString path;
        bool replace = false;
        bool modified = false;
        std::shared_ptr<SaveOutcome> outcome;
    };

    const DocumentHost* m_pHost;
    std::unique_ptr<PendingSave> m_save;
    std::unique_ptr<COperationCore> m_core;
    // Written by the worker while busy (its undo step); the user-interface thread reads them
    // only while idle.
    CUndoSlots m_undo;
    int32_t m_nUndoBeforeOperation = 0;
    CTiming m_timing;
    // The next open's format and DLR values.
    uint32_t m_nOpenCode = 0;
    DlrParams m_openRaw;
    bool m_bOpenRequested = false;
    LoadState m_loadState = LoadState::Loaded;
    bool m_bChanged = false;
    // While loading: the preview's ticket and what the rest is read from.
    uint64_t m_loadTicket = 0;
    QString m_strLoadPath;
    uint32_t m_nLoadCode = 0;
    // While read in the background: the picture's size from its header, whether the overview is
    // shown, and the timer that polls the read's progress.
    bool m_bInBackground = false;
    bool m_bOverview = false;
    int32_t m_nLoadWidth = 0;
    int32_t m_nLoadHeight = 0;
    QTimer* m_pLoadProgress = nullptr;
};
