// The multiple-document template: makes a document with its child frame and view, opening a
// path or starting empty, and keeps the list of open documents.
#pragma once

#include <functional>
#include <vector>
#include <QString>

class QMdiArea;
class CDocument;
class CMDIChildWnd;
class CView;

class CMultiDocTemplate {
public:
    using DocFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CMDIChildWnd*()>;
    using ViewFactory = std::function<CView*()>;

    CMultiDocTemplate(QString docName, DocFactory newDoc, FrameFactory newFrame, ViewFactory newView);
    ~CMultiDocTemplate();
    CMultiDocTemplate(const CMultiDocTemplate&) = delete;
    CMultiDocTemplate& operator=(const CMultiDocTemplate&) = delete;

    void SetMdiArea(QMdiArea* area) { m_pMdiArea = area; }

    // Opens a path as a new document (OnOpenDocument; on failure everything made is discarded
    // and null returned), or with an empty path makes an empty document (OnNewDocument, default
    // title "Lumacrest1", "Lumacrest2", ...). The frame is shown when makeVisible. prepare, when
    // given, receives the new document before it opens or starts.
    CDocument* OpenDocumentFile(const QString& path, bool makeVisible = true,
                                const std::function<void(CDocument*)>& prepare = {});
    // A further frame and view on an existing document (Window, New Window).
    CMDIChildWnd* CreateNewFrame(CDocument* doc);
    void InitialUpdateFrame(CMDIChildWnd* frame, bool makeVisible);

    // Closes every document without asking.
    void CloseAllDocuments();
    const std::vector<CDocument*>& Documents() const { return m_documents; }

    // Called by the documents.
    void RemoveDocument(CDocument* doc);
    void AddToRecentFileList(const QString& path);

    // Hooks for the application: a path joins the recent-file list; the set of documents changed.
    std::function<void(const QString&)> m_onAddToRecent;
    std::function<void()> m_onDocumentsChanged;

private:
    CDocument* CreateNewDocument();
    void Discard(CDocument* doc);

    QString m_strDocName;
    DocFactory m_newDoc;
    FrameFactory m_newFrame;
    ViewFactory m_newView;
    QMdiArea* m_pMdiArea = nullptr;
    std::vector<CDocument*> m_documents;
    int m_nUntitledCount = 0;
};
