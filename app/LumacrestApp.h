// The application object: the document template, the main frame, the command manager, the
// recent-file list, the file dialogs, the printer and the running number of generated titles.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <QObject>
#include <QStringList>

#include "app/framework/RecentFileList.h"
#include "formats/DlrSuggestions.h"
#include "app/framework/CmdTarget.h"

class QFileDialog;
class QPrinter;
class CCommandManager;
class CDibImage;
class CDocument;
class CLumacrestDoc;
class CMainFrame;
class CMultiDocTemplate;

class CLumacrestApp : public QObject, public CCmdTarget {
    Q_OBJECT
public:
    CLumacrestApp();
    ~CLumacrestApp() override;

    static CLumacrestApp* Instance() { return s_pInstance; }

    // Start-up: recent files, template, main frame (shown when show is true), then the file
    // named by the first argument, opened once. False when the main frame cannot be made.
    bool InitInstance(const QStringList& files, bool show = true);

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    CMultiDocTemplate* DocTemplate() const { return m_pDocTemplate.get(); }
    CCommandManager* Commands() const { return m_pCommands.get(); }
    CRecentFileList& RecentFiles() { return m_recentFiles; }
    QPrinter* Printer();

    // Opens a file as a document (its absolute path); null when it cannot be opened.
    CDocument* OpenDocumentFile(const QString& path);
    // The same, reading a DLR picture with these values instead of asking for them.
    CDocument* OpenDocumentFile(const QString& path, const DlrParams& raw);
    // The values a DLR picture is read with: those given to OpenDocumentFile, or the "DL Image
    // Parameter" dialog's for the file (remembered as the last accepted ones). False on Cancel.
    bool AskRawParams(const QString& path, DlrParams& params);
    // The values last accepted in the raw dialog in this run (nothing is stored).
    const std::optional<DlrParams>& LastRawParams() const { return m_lastRawParams; }
    // A new empty document that receives the image, then the title (computed only when the
    // document exists, so a running number is taken only then), then hint WM_IMAGE_CHANGED.
    CLumacrestDoc* NewImageDocument(std::unique_ptr<CDibImage> image, const std::function<QString()>& title);
    // The documents in the order they were made.
    std::vector<CLumacrestDoc*> Documents() const;
    // The document of the active child window, or null.
    CLumacrestDoc* ActiveDocument() const;

    // The Open or Save dialog. name is the proposed name in and the chosen one out; format is
    // the preselected type in and the chosen type out (-1 for "All Files"). False on Cancel.
    bool PromptForFileName(QString& name, bool open, uint32_t format, int* chosenFormat = nullptr);
    // The dialog PromptForFileName shows, configured but not yet run.
    std::unique_ptr<QFileDialog> CreateFileDialog(const QString& name, bool open, uint32_t format) const;

    // Running number of generated titles, shared by every document.
    int32_t m_nNextImageNumber = 1;

private:
    void RegisterCommands();
    void OnFileOpen();
    void OnOpenRecentFile(int id);
    void AddToRecentFileList(const QString& path);

    static CLumacrestApp* s_pInstance;
    std::unique_ptr<CCommandManager> m_pCommands;
    CRecentFileList m_recentFiles;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<CMultiDocTemplate> m_pDocTemplate;
    std::unique_ptr<QPrinter> m_pPrinter;
    std::optional<DlrParams> m_lastRawParams;
    std::optional<DlrParams> m_rawParamsForOpen;
};
