// The document: one image with its undo and redo states, the view settings (zoom, stretch,
// transparency pick), the duration of the last timed action and the image commands. Files open
// and save by their extension; headerless DLR pictures ask for their size first.
//
// The image lives in the document's operation core, which runs the long commands on a worker
// thread. While an operation runs the document is busy: GetImage() is null, the views paint and
// read ShownImage() (the picture as it was before), and the undo stack is the worker's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <QString>

#include "app/operations/OperationCore.h"
#include "core/DibImage.h"
#include "app/framework/Document.h"

struct ImageCommand;

class CLumacrestDoc : public CDocument {
    Q_OBJECT
public:
    static constexpr int kUndoSlots = 8;

    CLumacrestDoc();
    ~CLumacrestDoc() override;

    // The monitor's pauses and the close waits of documents made from now on (tests make them
    // short).
    static void SetOperationTimings(const OperationTimings& timings);
    static OperationTimings GetOperationTimings();

    bool OnNewDocument() override;
    bool OnOpenDocument(const QString& path) override;
    bool OnSaveDocument(const QString& path) override;
    bool DoSave(const QString& path, bool replace) override;
    // Stops a running operation (bounded waits) before the windows close and the states go.
    void OnCloseDocument() override;

    // Stores a copy of the current image as the newest undo state (drops the redo states).
    // Nothing while busy: the worker takes the undo step of its operation.
    void PushUndo();
    void Undo();
    void Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    // The count the Undo item shows: while busy, the one from before the operation.
    int32_t UndoCount() const;
    void StartTiming();
    void StopTiming();
    // StopTiming with a counter reading taken elsewhere (a read done ahead on another thread).
    void StopTimingAt(int64_t counter);
    // Image size into status-bar pane 3 and the last duration into pane 2.
    void UpdateStatusBar();

    // An image is shown (also while busy).
    bool HasImage() const;
    // An operation's worker runs on the image.
    bool IsBusy() const { return m_core->IsBusy(); }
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

    // Opened from a preview of the picture's top rows (a large picture read while the program
    // started): puts the whole picture in its place, waiting for it if need be; every command
    // on the document does this first. False when the document has no picture after all (the
    // rest of the file was damaged: a message, and the document closes). Nothing to do: true
    // when there is a picture.
    bool CompleteOpen();

    // The name Save As proposes: the path name, or for a document made inside the program the
    // title cut before its first blank, '#', '%', ';', '/' or '\' plus the format's extension.
    QString ProposedSaveName(bool replace) const;

    int32_t m_nOpParam1 = 0;
    int32_t m_nOpParam2 = 0;
    int32_t m_nOpParam3 = 0;
    uint32_t m_nOperation = 0;
    bool m_bStretch = false;
    // Written by the worker while busy (its undo step); the user-interface thread reads them
    // only while idle.
    std::array<std::unique_ptr<CDibImage>, kUndoSlots> m_undo;
    int32_t m_nUndo = 0;
    float m_fZoom = 1.0f;
    bool m_bPickTransparency = false;
    int64_t m_counterFrequency = 0;
    int64_t m_counterStart = 0;
    int64_t m_counterEnd = 0;
    float m_fElapsed = 0.0f;

private:
    void RegisterCommands();
    void RegisterImageCommands();
    bool ImageCommandEnabled(const ImageCommand& row) const;
    void OnImageCommand(const ImageCommand& row);
    void StartOperation(const ImageCommand& row);
    void RunOnUiThread(const ImageCommand& row);
    void OnOptions(const ImageCommand& row);
    void OnSplit(const ImageCommand& row);
    // The row's dialog preloaded from the image; false on Cancel.
    bool AskValues(const ImageCommand& row, const CDibImage& image, DialogValues& values);
    void SendHint(const ImageCommand& row);
    // The undo stack's one writer: the user-interface thread while idle, the worker while busy.
    void PushUndoOf(const CDibImage* image);
    // A message of the progress monitor, on the user-interface thread.
    void OnOperationMessage(OperationMessage message, int32_t value);
    void OpenFurtherPages(const QString& path, uint32_t code, int32_t frameCount);
    void OnEditCopy();
    void OnWindowDuplicate();

    std::unique_ptr<COperationCore> m_core;
    int32_t m_nUndoBeforeOperation = 0;
    // A preview shown while the rest of its picture is read ahead (0: none).
    uint64_t m_readAheadTicket = 0;
    QString m_readAheadPath;
    uint32_t m_readAheadCode = 0;
};

// Microseconds of a steady clock, and its frequency (ticks per second).
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
