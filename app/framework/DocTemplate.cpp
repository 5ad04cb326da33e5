/*
 * Creates documents with their child window and view, and keeps the list of open ones.
 * OpenDocumentFile makes the document, then a hidden frame, then loads, and only a successful load
 * reaches InitialUpdateFrame, which shows the window and reports the change. RemoveDocument takes
 * a document off the list and reports too.
 */
#include "DocTemplate.h"

#include <QMdiArea>

#include "Document.h"
#include "MdiChildWnd.h"
#include "View.h"

CMultiDocTemplate::CMultiDocTemplate(QString docName, DocFactory newDoc, FrameFactory newFrame,
                                     ViewFactory newView)
    : m_strDocName(std::move(docName)), m_newDoc(std::move(newDoc)), m_newFrame(std::move(newFrame)),
      m_newView(std::move(newView))
{
}

CMultiDocTemplate::~CMultiDocTemplate()
{
    // Cleared first, so closing the documents below cannot call back into the owner during
    // destruction.
    m_onDocumentsChanged = {};
    m_onAddToRecent = {};
    // No event loop may run after this, so the documents are deleted now, not later.
    const std::vector<CDocument*> docs = m_documents;
    CloseAllDocuments();
    for (CDocument* doc : docs)
        delete doc;
}

CDocument* CMultiDocTemplate::CreateNewDocument()
{
    CDocument* doc = m_newDoc();
    doc->m_pDocTemplate = this;
    m_documents.push_back(doc);
    return doc;
}

CMDIChildWnd* CMultiDocTemplate::CreateNewFrame(CDocument* doc)
{
    CMDIChildWnd* frame = m_newFrame();
    CView* view = m_newView();
    frame->SetView(view);
    if (m_pMdiArea)
        m_pMdiArea->addSubWindow(frame);
    // Hidden until InitialUpdateFrame, so a failed load does not show an empty window.
    frame->hide();
    doc->AddView(view);
    return frame;
}

void CMultiDocTemplate::InitialUpdateFrame(CMDIChildWnd* frame, bool makeVisible)
{
    if (makeVisible) {
        frame->show();
        if (m_pMdiArea)
            m_pMdiArea->setActiveSubWindow(frame);
    }
    if (CView* view = frame->GetActiveView())
        view->OnInitialUpdate();
    if (m_onDocumentsChanged)
        m_onDocumentsChanged();
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const QString& path, bool makeVisible,
                                               const std::function<void(CDocument*)>& prepare)
{
    CDocument* doc = CreateNewDocument();
    // Runs before the view exists and before loading, so both find the document prepared.
    if (prepare)
        prepare(doc);
    CMDIChildWnd* frame = CreateNewFrame(doc);
    if (path.isEmpty()) {
        if (!doc->OnNewDocument()) {
            Discard(doc);
            return nullptr;
        }
        // The count rises only on success, so a failed new document uses up no number.
        doc->SetTitle(m_strDocName + QString::number(++m_nUntitledCount));
    } else {
        if (!doc->OnOpenDocument(path)) {
            Discard(doc);
            return nullptr;
        }
        doc->SetPathName(path);
    }
    InitialUpdateFrame(frame, makeVisible);
    return doc;
}

void CMultiDocTemplate::Discard(CDocument* doc)
{
    doc->OnCloseDocument();
}

void CMultiDocTemplate::CloseAllDocuments()
{
    // Iterates over a copy, since RemoveDocument erases from m_documents and would invalidate the
    // loop.
    const std::vector<CDocument*> docs = m_documents;
    for (CDocument* doc : docs)
        doc->OnCloseDocument();
}

void CMultiDocTemplate::RemoveDocument(CDocument* doc)
{
    std::erase(m_documents, doc);
    doc->m_pDocTemplate = nullptr;
    // Called after the erase, so listeners see the list without this document.
    if (m_onDocumentsChanged)
        m_onDocumentsChanged();
}

void CMultiDocTemplate::AddToRecentFileList(const QString& path)
{
    if (m_onAddToRecent)
        m_onAddToRecent(path);
}
