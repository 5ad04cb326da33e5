#include "app/LumacrestApp.h"

#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QTimer>

#include "app/commands/CommandIds.h"
#include "app/dialogs/AboutDlg.h"
#include "app/dialogs/HowToDlg.h"
#include "app/dialogs/RawParamsDlg.h"
#include "app/document/ImageCommandRunner.h"
#include "app/document/ImageLoader.h"
#include "app/document/LumacrestDoc.h"
#include "app/frame/ChildFrame.h"
#include "app/frame/MainFrame.h"
#include "app/framework/CommandManager.h"
#include "app/framework/DocTemplate.h"
#include "app/framework/IniFile.h"
#include "app/framework/MessageBox.h"
#include "app/view/LumacrestView.h"
#include "core/DibImage.h"
#include "formats/FormatRegistry.h"

namespace {

// "*.jpg;*.jpeg" as a dialog filter: "JPG files (*.jpg *.jpeg)".
QString FilterText(const FileTypeEntry& row)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(row.description),
                                         QString::fromLatin1(row.pattern).replace(u';', u' '));
}

// A path names a regular file (links followed); otherwise the message to show.
bool CheckRegularFile(const QString& path, QString& message)
{
    const QFileInfo info(path);
    if (info.isFile())
        return true;
    message = info.exists() ? QStringLiteral("%1\nis not a regular file and cannot be opened.").arg(path)
                            : QStringLiteral("%1\nwas not found.").arg(path);
    return false;
}

} // namespace

CLumacrestApp::CLumacrestApp(std::unique_ptr<CImageLoader> loader)
    : m_pLoader(loader ? std::move(loader) : std::make_unique<CImageLoader>()),
      m_pCommands(std::make_unique<CCommandManager>())
{
    m_host.newImageDocument = [this](std::unique_ptr<CDibImage> image, const std::function<QString()>& title) {
        return NewImageDocument(std::move(image), title);
    };
    m_host.takeImageNumber = [this] { return m_nNextImageNumber++; };
    m_host.promptForSaveName = [this](QString& name, uint32_t format) {
        return PromptForFileName(name, false, format);
    };
    m_host.loader = m_pLoader.get();
    m_host.openFile = [this](const QString& path) { return OpenDocumentFile(path); };
    m_host.openFileWith = [this](const QString& path, const DlrParams& raw) { return OpenDocumentFile(path, raw); };
    m_host.lastRawParams = [this] { return m_lastRawParams; };
    // A DLR picture stepped to is read with the values last accepted in this run, as the
    // pictures of a watched folder are: a folder of camera pictures shares one size. Only when
    // none were accepted yet is the dialog asked.
    m_pBrowser = std::make_unique<CPictureBrowser>(*m_pLoader, [this](const QString& path, DlrParams& params) {
        if (m_lastRawParams) {
            params = *m_lastRawParams;
            return true;
        }
        return AskRawParams(path, std::nullopt, params);
    });
    m_host.browser = m_pBrowser.get();
    RegisterCommands();
}

CLumacrestApp::~CLumacrestApp()
{
    SavePendingRecentFiles();
    // Documents close before the windows that show them.
    m_pDocTemplate.reset();
    m_host.docTemplate = nullptr;
    m_pMainFrame.reset();
}

bool CLumacrestApp::InitInstance(const QStringList& files, bool show)
{
    m_recentFiles.Load();
    CIniFile profile;
    profile.Load(CRecentFileList::ProfilePath());
    m_strOpenFolder = profile.Get(QStringLiteral("Open Dialog"), QStringLiteral("Folder"));
    // The main frame listens to every document and view from the moment it is made.
    m_pDocTemplate = std::make_unique<CMultiDocTemplate>(
        QStringLiteral("Lumacrest"),
        [this] {
            auto* doc = new CLumacrestDoc(&m_host);
            new CImageCommandRunner(*doc);
            m_pBrowser->AddCommands(*doc);
            m_pMainFrame->ListenToDocument(doc);
            return doc;
        },
        [] { return new CChildFrame; },
        [this] {
            auto* view = new CLumacrestView;
            m_pMainFrame->ListenToView(view);
            return view;
        });
    m_host.docTemplate = m_pDocTemplate.get();
    m_pMainFrame = std::make_unique<CMainFrame>(m_pCommands.get(), &m_host);
    m_pDocTemplate->SetMdiArea(m_pMainFrame->MdiClient());
    m_pDocTemplate->m_onAddToRecent = [this](const QString& path) { AddToRecentFileList(path); };
    m_pDocTemplate->m_onDocumentsChanged = [this] { m_pMainFrame->OnDocumentsChanged(); };
    m_pCommands->SetRoute([this] {
        std::vector<CCmdTarget*> route;
        if (CMDIChildWnd* frame = m_pMainFrame->ActiveChildFrame()) {
            if (CView* view = frame->GetActiveView()) {
                route.push_back(view);
                if (CDocument* doc = view->GetDocument())
                    route.push_back(doc);
            }
            route.push_back(frame);
        }
        route.push_back(m_pMainFrame.get());
        route.push_back(this);
        return route;
    });
    m_pMainFrame->OnDocumentsChanged();
    m_pMainFrame->RestorePlacement(profile);
    if (show && m_pMainFrame->RestoresMaximized())
        m_pMainFrame->showMaximized();
    else if (show)
        m_pMainFrame->show();
    else
        m_pMainFrame->SettleNow();
    // A large picture read ahead may show its top rows first: as many as a new window can show
    // at zoom 1, which the main window's client area bounds (main asked for the window's whole
    // height before it existed; a window manager may have made it taller since).
    m_pLoader->WantPreviews(m_pMainFrame->MdiClient()->height());
    // A large JPEG opened later shows an overview about the size of the main window's client
    // area while it is read (when large pictures open fitted, as the overview is shown).
    const QWidget* client = m_pMainFrame->MdiClient();
    const double ratio = std::max(1.0, client->devicePixelRatioF());
    if (CLumacrestView::FitLargePictures())
        m_pLoader->WantOverviews(int32_t(client->width() * ratio), int32_t(client->height() * ratio),
                                 CImageLoader::kOverviewMinPixels);
    // Every file named on the command line opens once, in order; a picture still being read
    // for one of them goes on.
    for (const QString& file : files)
        OpenDocumentFile(file);
    m_pLoader->DropUntaken();
    return true;
}

QPrinter* CLumacrestApp::Printer() { return m_pMainFrame ? m_pMainFrame->Printer() : nullptr; }

void CLumacrestApp::RegisterCommands()
{
    OnCommand(ID_FILE_NEW, [this] { m_pDocTemplate->OpenDocumentFile(QString()); });
    OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    OnCommand(ID_FILE_PRINT_SETUP, [this] {
        QPageSetupDialog dlg(Printer(), m_pMainFrame.get());
        dlg.exec();
    });
    OnCommandRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_LAST, [this](int id) { OnOpenRecentFile(id); },
                   [this](CCmdUI& ui) {
                       // Shortened paths with '&' doubled, so a name never turns into a mnemonic.
                       const QStringList texts = m_recentFiles.MenuTexts(QDir::currentPath());
                       const int index = ui.m_nID - ID_FILE_MRU_FILE1;
                       const int count = int(texts.size());
                       if (ui.m_pAction)
                           ui.m_pAction->setVisible(index < count || (count == 0 && index == 0));
                       if (count == 0) {
                           ui.SetText(CRecentFileList::EmptyMenuText());
                           ui.Enable(false);
                           return;
                       }
                       if (index < count)
                           ui.SetText(texts[index]);
                       ui.Enable(index < count);
                   });
    OnCommand(ID_WINDOW_CLOSE_ALL, [this] { m_pDocTemplate->CloseAllDocuments(); });
    OnCommand(ID_HOW_TO_USE, [this] {
        CHowToDlg dlg(m_pMainFrame.get());
        dlg.exec();
    });
    OnCommand(ID_APP_ABOUT, [this] {
        CAboutDlg dlg(m_pMainFrame.get());
        dlg.exec();
    });
}

void CLumacrestApp::OnFileOpen()
{
    QString name;
    if (PromptForFileName(name, true, IMAGE_FORMAT_RAW))
        OpenDocumentFile(name);
}

void CLumacrestApp::OnOpenRecentFile(int id)
{
    const auto entries = m_recentFiles.Entries();
    const int index = id - ID_FILE_MRU_FILE1;
    if (index < 0 || index >= int(entries.size()))
        return;
    if (!OpenDocumentFile(QString(entries[index]))) {
        m_recentFiles.Remove(index);
        m_bRecentSavePending = false;
        m_recentFiles.Save();
    }
}

void CLumacrestApp::AddToRecentFileList(const QString& path)
{
    m_recentFiles.Add(path);
    // Written once the main frame has settled and the events of the moment are done (at the
    // latest as the program ends): a replaced profile waits for the disk, which would hold back
    // the picture being opened.
    if (m_bRecentSavePending)
        return;
    m_bRecentSavePending = true;
    if (m_pMainFrame && !m_pMainFrame->HasSettled())
        connect(m_pMainFrame.get(), &CMainFrame::Settled, this, [this] { SavePendingRecentFiles(); },
                Qt::SingleShotConnection);
    else
        QTimer::singleShot(0, this, [this] { SavePendingRecentFiles(); });
}

void CLumacrestApp::SavePendingRecentFiles()
{
    if (!m_bRecentSavePending)
        return;
    m_bRecentSavePending = false;
    m_recentFiles.Save();
}

CDocument* CLumacrestApp::OpenDocumentFile(const QString& path) { return OpenChecked(path, std::nullopt); }

CDocument* CLumacrestApp::OpenDocumentFile(const QString& path, const DlrParams& raw) { return OpenChecked(path, raw); }

CDocument* CLumacrestApp::OpenChecked(const QString& path, const std::optional<DlrParams>& given)
{
    if (path.isEmpty() || !m_pDocTemplate)
        return nullptr;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QString message;
    if (!CheckRegularFile(absolute, message)) {
        AfxMessageBox(message);
        return nullptr;
    }
    const uint32_t code = FormatForOpening(absolute.toStdString());
    DlrParams raw;
    // Cancel abandons the open: no document, no message.
    if (code == IMAGE_FORMAT_RAW && !AskRawParams(absolute, given, raw))
        return nullptr;
    CDocument* doc = m_pDocTemplate->OpenDocumentFile(absolute, true, [code, raw](CDocument* doc) {
        static_cast<CLumacrestDoc*>(doc)->SetOpenRequest(code, raw);
    });
    // Its folder is listed for stepping once the picture is on the screen.
    if (doc)
        m_pBrowser->Follow(ActiveDocument());
    return doc;
}

bool CLumacrestApp::AskRawParams(const QString& path, const std::optional<DlrParams>& given, DlrParams& params)
{
    if (given) {
        params = *given;
        return true;
    }
    if (!CRawParamsDlg::Ask(path, m_lastRawParams, params, QApplication::activeWindow()))
        return false;
    m_lastRawParams = params;
    return true;
}

CLumacrestDoc* CLumacrestApp::NewImageDocument(std::unique_ptr<CDibImage> image,
                                               const std::function<QString()>& title)
{
    // The cast relies on the factory given to the template in InitInstance, which creates only
    // CLumacrestDoc objects.
    auto* doc = static_cast<CLumacrestDoc*>(m_pDocTemplate->OpenDocumentFile(QString()));
    if (!doc)
        return nullptr;
    doc->AdoptImage(std::move(image));
    // title is called only once a document exists, so a failed creation does not run it. The views
    // are told last, when both image and title are in place.
    doc->SetTitle(title());
    doc->UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    return doc;
}

std::vector<CLumacrestDoc*> CLumacrestApp::Documents() const
{
    std::vector<CLumacrestDoc*> docs;
    if (m_pDocTemplate)
        for (CDocument* doc : m_pDocTemplate->Documents())
            docs.push_back(static_cast<CLumacrestDoc*>(doc));
    return docs;
}

CLumacrestDoc* CLumacrestApp::ActiveDocument() const { return m_pMainFrame ? m_pMainFrame->ActiveDocument() : nullptr; }

std::unique_ptr<QFileDialog> CLumacrestApp::CreateFileDialog(const QString& name, bool open, uint32_t format) const
{
    auto dlg = std::make_unique<QFileDialog>(m_pMainFrame.get());
    dlg->setOption(QFileDialog::DontUseNativeDialog);
    dlg->setWindowTitle(open ? QStringLiteral("Open image file") : QStringLiteral("Save image file"));
    dlg->setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg->setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QStringList filters;
    for (const FileTypeEntry& row : FileTypes())
        if (open ? row.canOpen : row.canSave)
            filters << FilterText(row);
    if (open)
        filters << QStringLiteral("All Files (*)");
    dlg->setNameFilters(filters);
    const int position = open ? FileTypeOpenPosition(format) : FileTypeSavePosition(format);
    dlg->selectNameFilter(filters.value(position < 0 ? 0 : position));
    dlg->setDefaultSuffix(QString::fromStdString(FileTypeExtension(format)));
    if (open && name.isEmpty() && !m_strOpenFolder.isEmpty() && QFileInfo(m_strOpenFolder).isDir())
        dlg->setDirectory(m_strOpenFolder);
    if (!name.isEmpty())
        dlg->selectFile(name);
    return dlg;
}

bool CLumacrestApp::PromptForFileName(QString& name, bool open, uint32_t format, int* chosenFormat)
{
    std::unique_ptr<QFileDialog> dlg = CreateFileDialog(name, open, format);
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty())
        return false;
    name = dlg->selectedFiles().front();
    if (open)
        RememberOpenFolder(QFileInfo(name).absolutePath());
    const int position = int(dlg->nameFilters().indexOf(dlg->selectedNameFilter()));
    if (chosenFormat)
        *chosenFormat = open ? FileTypeCodeAtOpenPosition(position) : FileTypeCodeAtSavePosition(position);
    return true;
}

void CLumacrestApp::RememberOpenFolder(const QString& folder)
{
    if (folder == m_strOpenFolder)
        return;
    m_strOpenFolder = folder;
    CIniFile profile;
    const QString path = CRecentFileList::ProfilePath();
    profile.Load(path);
    if (profile.Set(QStringLiteral("Open Dialog"), QStringLiteral("Folder"), folder))
        profile.Save(path);
}
