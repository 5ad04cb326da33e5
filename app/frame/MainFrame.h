// The main window: menus 128 (no document) and 129 (a document), the context menu 142, the
// toolbar, the seven-pane status bar, the MDI client area with its painted title, the Window
// menu's list, Paste, the menu looks, dropped files, TWAIN acquisition and window capture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include <QMainWindow>
#include <QMdiArea>
#include <QPointer>
#include <QTimer>

#include "acquisition/TwainManager.h"
#include "app/framework/CmdTarget.h"

class QMenu;
class QPrinter;
class QUrl;
class QProgressBar;
class QToolBar;
class CCommandManager;
class CDibImage;
struct FrameHost;
class CLumacrestDoc;
class CLumacrestView;
class CMDIChildWnd;
class CMenuStyle;
class CStatusBar;
class CFolderWatch;
class CIniFile;
class CTwainEventFilter;
struct MenuItem;

// The MDI client area: the desktop colour and the program's title in the bottom-right corner.
class CMdiClient : public QMdiArea {
    Q_OBJECT
public:
    explicit CMdiClient(QWidget* parent = nullptr) : QMdiArea(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class CMainFrame : public QMainWindow, public CCmdTarget, public CTwainManager {
    Q_OBJECT
public:
    // The size the main window opens with; its client area is never taller than it.
    static constexpr int kInitialWidth = 1024;
    static constexpr int kInitialHeight = 768;

    CMainFrame(CCommandManager* commands, const FrameHost* host, QWidget* parent = nullptr);
    ~CMainFrame() override;

    QMdiArea* MdiClient() const { return m_pClient; }
    CMDIChildWnd* ActiveChildFrame() const;
    // The document of the active child window, or null.
    CLumacrestDoc* ActiveDocument() const;
    CStatusBar* StatusBar() const { return m_wndStatusBar; }
    QToolBar* ToolBar() const { return m_wndToolBar; }
    QMenu* ContextMenu() const { return m_pContextMenu; }
    QProgressBar* ProgressControl() const { return m_wndProgress; }
    // The printer of Print, Print Preview and Print Setup, made on first use.
    QPrinter* Printer();
    // The top-level popups of the menu bar now shown.
    QList<QMenu*> CurrentMenus() const;

    void SetPaneText(int pane, const QString& text);
    QString GetPaneText(int pane) const;
    // Menu 128 or 129, the window title and the commands' states follow the open documents.
    void OnDocumentsChanged();
    // What a document or a view tells, from when it is made: the title, the status bar, the
    // progress control, the context menu and printing follow.
    void ListenToDocument(CLumacrestDoc* doc);
    void ListenToView(CLumacrestView* view);
    void UpdateTitle();
    // Opens dropped local files as documents; folders and other URLs are ignored.
    void OpenDroppedUrls(const QList<QUrl>& urls);
    // The lock-key panes from the keyboard's state.
    void UpdateLockKeys();
    // What pane 0 shows when idle: "Ready", or the folder being watched.
    QString IdlePrompt() const;
    // File > Watch Folder: asks for a folder and a pattern and starts the watch, or ends the
    // running one. Each new file then opens with the raw values last accepted.
    void OnWatchFolder();
    CFolderWatch* FolderWatch() const { return m_pFolderWatch; }
    // View > Full Screen: the active picture alone on the whole screen, fitted on black; again
    // (or Esc) brings back the windows exactly as they were.
    bool IsFullScreenShown() const { return m_fullScreen.active; }
    void ToggleFullScreen();
    // View > Fit Large Pictures, kept in the profile file.
    void SetFitLargePictures(bool fit);
    // The views draw pictures that carry a colour profile converted to the profile of the
    // screen the main window is on (sRGB when the screen publishes none); the screen's profile
    // is read here and again when the window moves to another screen.
    void UseScreenProfile();

    // The window's place as the profile keeps it (section "Main Window": Left, Top, Width,
    // Height of the normal window, Maximized), for the next start. Restore happens before the
    // window shows; a place off every screen or of an absurd size is not taken.
    void RestorePlacement(const CIniFile& profile);
    bool RestoresMaximized() const { return m_bRestoreMaximized; }
    // The height the main window will open with: the one kept in the profile when it is one
    // RestorePlacement takes, otherwise kInitialHeight (for the preview rows asked at start).
    static int StartHeight(const CIniFile& profile);
    // The size the main window will open with (as StartHeight), and whether large pictures open
    // fitted (the setting kept in the profile): what the overview of a large picture named at
    // start is made for.
    static QSize StartSize(const CIniFile& profile);
    static bool StartsFittingLargePictures(const CIniFile& profile);
    void SavePlacement(CIniFile& profile) const;

    // Loads the TWAIN source manager now, unless it was already; the frame does it by itself
    // once it has settled.
    void LoadTwainNow();
    // The first paint of the client area is on its way to the screen, or a second has passed
    // since the frame was made without one: work that would hold back the first picture is
    // done from then on (see Settled).
    bool HasSettled() const { return m_bSettled; }
    // Settles now (a frame that is not shown).
    void SettleNow();
    // TWAIN: the message when no source manager loads, and each delivered image as a document.
    void ShowMessage(const char* text) override;
    void CopyImage(TW_HANDLE handle, const TW_IMAGEINFO& info) override;

signals:
    // Once, when the frame has settled (see HasSettled).
    void Settled();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RegisterCommands();
    void BuildActions();
    std::vector<QMenu*> BuildMenu(int menuId);
    QMenu* BuildPopup(const MenuItem& popup);
    void BuildToolBar();
    void BuildStatusBar();
    void ShowMenu(bool withDocument);
    void FillWindowList(QMenu* menu);
    void OnEditPaste();
    void OnWindowNew();
    void ArrangeIcons();
    void OnCapture();
    // A new document holding `image`, titled by the format with the next running number.
    void NewNumberedDocument(std::unique_ptr<CDibImage> image, const char* titleFormat);
    void OnDocumentProgress(int percent);
    void OnDocumentBusy(bool busy);
    void OnDocumentStatus(const QString& size, const QString& time);
    void OnViewReadout(const QString& text);
    void OnViewContextMenu(const QPoint& globalPos);
    void OnViewPrint(bool withDialog);
    void OnViewPrintPreview();
    void EnterFullScreen(CMDIChildWnd* child);
    void LeaveFullScreen();
    // Gives the full-screen child window back its frame, state and place.
    void RestoreFullScreenChild();
    // The screen's profile given to the display copies (see UseScreenProfile), and whether the
    // window's screen changes are followed yet.
    std::vector<uint8_t> m_screenProfile;
    bool m_bConversionSet = false;
    bool m_bFollowingScreen = false;
    void OnChildActivated(QMdiSubWindow* window);

    CCommandManager* m_pCommands;
    const FrameHost* m_pHost;
    CMdiClient* m_pClient;
    CStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    QProgressBar* m_wndProgress = nullptr;
    CMenuStyle* m_pMenuStyle = nullptr;
    std::vector<QMenu*> m_menuNoDoc;
    std::vector<QMenu*> m_menuDoc;
    QMenu* m_pContextMenu = nullptr;
    std::vector<QAction*> m_windowListActions;
    bool m_bShowingDocMenu = false;
    bool m_bClipboardHasImage = false;
    QTimer m_lockKeyTimer;
    CFolderWatch* m_pFolderWatch = nullptr;
    // The folder last chosen in this run, offered the next time.
    QString m_strLastWatchFolder;
    bool m_bRestoreMaximized = false;
    bool m_bTwainStarted = false;
    bool m_bSettled = false;
    // Offers the program's events to an enabled source. Not a child of the window: it must go
    // before the CTwainManager base, which is destroyed before the window's children.
    std::unique_ptr<CTwainEventFilter> m_twainFilter;
    std::unique_ptr<QPrinter> m_pPrinter;
    // What full screen hid or changed, to be put back.
    struct FullScreenState {
        bool active = false;
        Qt::WindowStates mainState;
        QRect mainGeometry;
        bool menuBar = true;
        bool toolBar = true;
        bool statusBar = true;
        QFrame::Shape clientShape = QFrame::NoFrame;
        QPointer<CMDIChildWnd> child;
        Qt::WindowStates childState;
        QRect childGeometry;
        Qt::WindowFlags childFlags;
    } m_fullScreen;
};
