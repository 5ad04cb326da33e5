// The document of the document/view layer: title, path name, the views that show it, the
// modified flag, and the overridable steps of new, open, save and close.
#pragma once

#include <vector>
#include <QObject>
#include <QString>

#include "CmdTarget.h"

class CView;
class CMultiDocTemplate;

class CDocument : public QObject, public CCmdTarget {
    Q_OBJECT
public:
    CDocument();
    ~CDocument() override;

    virtual bool OnNewDocument();
    virtual bool OnOpenDocument(const QString& path);
    virtual bool OnSaveDocument(const QString& path);
    // Save As when replace is true and path empty; see the document classes.
    virtual bool DoSave(const QString& path, bool replace);
    // Closes every view's frame, leaves the template and deletes the document later.
    virtual void OnCloseDocument();

    // Calls OnUpdate(sender, hint) of every view but the sender.
    void UpdateAllViews(CView* sender, long hint);

    const QString& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(const QString& title);
    const QString& GetPathName() const { return m_strPathName; }
    // Takes the path; the title becomes its file name and the path joins the recent-file list.
    void SetPathName(const QString& path, bool addToRecent = true);

    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true) { m_bModified = modified; }

    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& Views() const { return m_views; }
    CView* GetFirstView() const { return m_views.empty() ? nullptr : m_views.front(); }

    CMultiDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    bool IsClosing() const { return m_bClosing; }

    // Window titles of the frames: the title, with ":n" when the document has several views.
    void UpdateFrameTitles();

signals:
    void TitleChanged();

private:
    friend class CMultiDocTemplate;
    CMultiDocTemplate* m_pDocTemplate = nullptr;
    std::vector<CView*> m_views;
    QString m_strTitle;
    QString m_strPathName;
    bool m_bModified = false;
    bool m_bClosing = false;
};

// The file name of a path: the text after its last '/', the whole path when there is none.
QString FileNameOfPath(const QString& path);
