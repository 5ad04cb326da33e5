// The document: one image with its undo and redo states, the view settings (zoom, stretch,
// transparency pick) and the duration of the last timed action. Files open and save by their
// extension; headerless DLR pictures ask for their size first.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <QString>

#include "core/DibImage.h"
#include "framework/Document.h"

class CLumacrestDoc : public CDocument {
    Q_OBJECT
public:
    static constexpr int kUndoSlots = 8;

    CLumacrestDoc();
    ~CLumacrestDoc() override;

    bool OnNewDocument() override;
    bool OnOpenDocument(const QString& path) override;
    bool OnSaveDocument(const QString& path) override;
    bool DoSave(const QString& path, bool replace) override;
    void OnCloseDocument() override;

    // Stores a copy of the current image as the newest undo state (drops the redo states).
    void PushUndo();
    void Undo();
    void Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    void StartTiming();
    void StopTiming();
    // Image size into status-bar pane 3 and the last duration into pane 2.
    void UpdateStatusBar();

    // A valid image is present.
    bool HasImage() const { return m_pImage && m_pImage->IsValid(); }
    // An operation's worker runs on the image.
    bool IsBusy() const { return m_hOperationThread != nullptr; }
    CDibImage* GetImage() const { return m_pImage.get(); }
    // Gives the document its image (new image documents) and refits the views.
    void SetImage(std::unique_ptr<CDibImage> image);

    // The name Save As proposes: the path name, or for a document made inside the program the
    // title cut before its first blank, '#', '%', ';', '/' or '\' plus the format's extension.
    QString ProposedSaveName(bool replace) const;

    std::unique_ptr<CDibImage> m_pImage;
    // Set while an operation's worker thread runs on the image; the worker comes with the image
    // commands, until then no document is ever busy.
    void* m_hOperationThread = nullptr;
    void* m_hProgressThread = nullptr;
    int32_t m_nOpParam1 = 0;
    int32_t m_nOpParam2 = 0;
    int32_t m_nOpParam3 = 0;
    uint32_t m_nOperation = 0;
    bool m_bStretch = false;
    std::array<std::unique_ptr<CDibImage>, kUndoSlots> m_undo;
    int32_t m_nUndo = 0;
    float m_fZoom = 1.0f;
    bool m_bPickTransparency = false;
    int64_t m_counterFrequency = 0;
    int64_t m_counterStart = 0;
    int64_t m_counterEnd = 0;
    float m_fElapsed = 0.0f;
    uint32_t m_dwOperationThreadId = 0;

private:
    void RegisterCommands();
    void OpenFurtherPages(const QString& path, uint32_t code, int32_t frameCount);
    void OnEditCopy();
    void OnWindowDuplicate();
};

// Microseconds of a steady clock, and its frequency (ticks per second).
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
