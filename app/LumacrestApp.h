// The application object: the loader, the document template, the main frame, the command
// manager, the recent-file list, the file dialogs and the running number of generated titles.
// It fills in what documents and the main frame may ask (their host); nothing reaches for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <QObject>
#include <QStringList>

#include "app/document/ImageLoader.h"
#include "app/document/PictureBrowser.h"
#include "app/frame/FrameHost.h"
#include "app/framework/CmdTarget.h"
#include "app/framework/RecentFileList.h"
#include "formats/DlrSuggestions.h"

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
    // loader: the one main started before the toolkit, reading the command line's files ahead;
    // null makes a loader of its own.
    explicit CLumacrestApp(std::unique_ptr<CImageLoader> loader = nullptr);
    ~CLumacrestApp() override;

    // Start-up: recent files, template, main frame (shown when show is true), then each named
    // file, opened once; the loader then drops what nobody took. False when the main frame
    // cannot be made.
    bool InitInstance(const QStringList& files, bool show = true);

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    CMultiDocTemplate* DocTemplate() const { return m_pDocTemplate.get(); }
    CImageLoader& Loader() { return *m_pLoader; }
    CPictureBrowser& Browser() { return *m_pBrowser; }
    CCommandManager* Commands() const { return m_pCommands.get(); }
    CRecentFileList& RecentFiles() { return m_recentFiles; }
    QPrinter* Printer();

    // Opens a file as a document (its absolute path); null when it cannot be opened. The file is
    // checked and a DLR picture's values asked (the "DL Image Parameter" dialog, remembered as
    // the last accepted ones) before the document is made.
    CDocument* OpenDocumentFile(const QString& path);
    // The same, reading a DLR picture with these values instead of asking for them.
    CDocument* OpenDocumentFile(const QString& path, const DlrParams& raw);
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

    // The folder the Open dialog showed last (kept in the profile); empty: none yet.
    const QString& OpenFolder() const { return m_strOpenFolder; }

    // Running number of generated titles, shared by every document.
    int32_t m_nNextImageNumber = 1;

private:
    void RegisterCommands();
    void OnFileOpen();
    void OnOpenRecentFile(int id);
    void AddToRecentFileList(const QString& path);
    void SavePendingRecentFiles();
    // Keeps the Open dialog's folder in the profile.
    void RememberOpenFolder(const QString& folder);
    // The values a DLR picture is read with: those given to OpenDocumentFile, or the dialog's.
    bool AskRawParams(const QString& path, const std::optional<DlrParams>& given, DlrParams& params);
    CDocument* OpenChecked(const QString& path, const std::optional<DlrParams>& raw);

    // First, so it goes last: documents hand back what they took from it when they close.
    std::unique_ptr<CImageLoader> m_pLoader;
    // What documents and the main frame may ask of the application.
    FrameHost m_host;
    // Steps documents through their folders; reads ahead through the loader.
    std::unique_ptr<CPictureBrowser> m_pBrowser;
    std::unique_ptr<CCommandManager> m_pCommands;
    CRecentFileList m_recentFiles;
    // Added to since it was last written (see AddToRecentFileList).
    bool m_bRecentSavePending = false;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<CMultiDocTemplate> m_pDocTemplate;
    std::optional<DlrParams> m_lastRawParams;
    QString m_strOpenFolder;
};
