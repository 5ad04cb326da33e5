/*
 * Keeps document and views pointing at each other and passes titles and update hints on to the
 * views. Detaching the last view closes the document, which closes the frames, leaves its template
 * and is deleted later. The base save steps report failure, so saving needs an override.
 */
#include "Document.h"

#include <QWidget>

#include "DocTemplate.h"
#include "MdiChildWnd.h"
#include "View.h"

CDocument::CDocument() = default;

CDocument::~CDocument()
{
    // Views may outlive the document; with a null pointer their destructor skips RemoveView on a
    // destroyed object.
    for (CView* view : m_views)
        view->m_pDocument = nullptr;
}

bool CDocument::OnNewDocument()
{
    m_strPathName.clear();
    m_bModified = false;
    return true;
}

bool CDocument::OnOpenDocument(const QString&) { return true; }

bool CDocument::OnSaveDocument(const QString&) { return false; }

bool CDocument::DoSave(const QString&, bool) { return false; }

void CDocument::OnCloseDocument()
{
    if (m_bClosing)
        return;
    // Set before the loop, or removing the last view would enter this function again through
    // RemoveView.
    m_bClosing = true;
    // A copy, since RemoveView erases from m_views.
    const std::vector<CView*> views = m_views;
    for (CView* view : views) {
        RemoveView(view);
        if (CMDIChildWnd* frame = view->GetParentFrame())
            frame->close();
    }
    if (m_pDocTemplate)
        m_pDocTemplate->RemoveDocument(this);
    deleteLater();
}

void CDocument::UpdateAllViews(CView* sender, long hint)
{
    const std::vector<CView*> views = m_views;
    for (CView* view : views)
        if (view != sender)
            view->OnUpdate(sender, hint);
}

void CDocument::SetTitle(const QString& title)
{
    m_strTitle = title;
    UpdateFrameTitles();
    emit TitleChanged();
}

void CDocument::SetPathName(const QString& path, bool addToRecent)
{
    m_strPathName = path;
    SetTitle(FileNameOfPath(path));
    if (addToRecent && m_pDocTemplate)
        m_pDocTemplate->AddToRecentFileList(path);
}

void CDocument::AddView(CView* view)
{
    if (view->m_pDocument == this)
        return;
    // Taking the old document's last view closes that document.
    if (view->m_pDocument)
        view->m_pDocument->RemoveView(view);
    m_views.push_back(view);
    view->m_pDocument = this;
    view->OnDocumentAttached();
    UpdateFrameTitles();
}

void CDocument::RemoveView(CView* view)
{
    std::erase(m_views, view);
    if (view->m_pDocument == this)
        view->m_pDocument = nullptr;
    if (m_views.empty() && !m_bClosing) {
        OnCloseDocument();
        return;
    }
    UpdateFrameTitles();
}

void CDocument::UpdateFrameTitles()
{
    // Two views of "a.png" read "a.png:1" and "a.png:2"; a view without a frame still uses up its
    // number.
    const bool numbered = m_views.size() > 1;
    int n = 1;
    for (CView* view : m_views) {
        if (CMDIChildWnd* frame = view->GetParentFrame())
            frame->setWindowTitle(numbered ? QStringLiteral("%1:%2").arg(m_strTitle).arg(n) : m_strTitle);
        n++;
    }
}

QString FileNameOfPath(const QString& path)
{
    // In "/pics/a.png" the last slash is at 5, so mid(6) gives "a.png"; a trailing slash gives an
    // empty name.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}
