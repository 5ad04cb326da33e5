/*
 * Builds the main window around an MDI area and joins menus, toolbar, status panes, clipboard,
 * folder watch, printing and TWAIN to one command manager. Input arrives as actions, keys, drops
 * or signals from views and documents; handlers act on the active child, or pass files and images
 * to the callbacks of the FrameHost, and many then schedule a command update so that enabled and
 * checked states catch up. Construction order matters: actions are filled before the menus and
 * toolbar that share them. Slow work waits for the Settled signal. Full screen is a saved state in
 * m_fullScreen that entering fills and leaving puts back.
 */
#include "app/frame/MainFrame.h"

#include <algorithm>
#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QShowEvent>
#include <QWindow>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QProgressBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "acquisition/CaptureDlg.h"
#include "acquisition/TwainEventFilter.h"
#include "app/commands/CommandIds.h"
#include "app/commands/CommandLayout.h"
#include "app/commands/CommandTable.h"
#include "app/dialogs/WatchFolderDlg.h"
#include "app/document/LumacrestDoc.h"
#include "app/document/PictureBrowser.h"
#include "app/document/UndoMemory.h"
#include "app/frame/ClientTitlePainter.h"
#include "app/frame/FrameHost.h"
#include "app/framework/CommandManager.h"
#include "app/framework/DocTemplate.h"
#include "app/framework/IniFile.h"
#include "app/framework/MdiChildWnd.h"
#include "app/framework/MessageBox.h"
#include "app/framework/RecentFileList.h"
#include "app/framework/StatusBar.h"
#include "app/platform/ClipboardDib.h"
#include "app/platform/FolderWatch.h"
#include "app/platform/LockKeys.h"
#include "app/platform/ScreenProfile.h"
#include "app/style/MenuStyle.h"
#include "app/view/DisplayPyramid.h"
#include "app/view/LumacrestView.h"
#include "core/ColorProfile.h"
#include "core/DibImage.h"

namespace {

// The command whose image an action is still to get (see GiveMenuImages).
constexpr const char* kIconPending = "lumacrestIconPending";

// The images of the menu's items that have none yet, before it shows.
void GiveMenuImages(const QMenu& menu)
{
    for (QAction* action : menu.actions()) {
        // The property doubles as a to-do mark: an action without it reads as an invalid QVariant
        // and is skipped.
        const QVariant id = action->property(kIconPending);
        if (!id.isValid())
            continue;
        action->setIcon(CommandIcon(id.toInt()));
        // Setting an invalid QVariant removes a dynamic property, so each image is drawn once. An
        // action shared by several menus gets its image from whichever menu opens first.
        action->setProperty(kIconPending, QVariant());
    }
}

// When the clipboard is first looked at after the start.
constexpr int kFirstClipboardLook = 250; // milliseconds
// When the frame counts as settled after it was made at the latest (see Settled).
constexpr int kLatestSettle = 1000; // milliseconds

// The profile file's place of the View settings.
const QString kSettingsSection = QStringLiteral("Settings");
const QString kFitLargeKey = QStringLiteral("Fit Large Pictures");

// The browsing command a key runs in full screen, or 0.
int FullScreenBrowseCommand(int key)
{
    switch (key) {
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        return ID_NEXT_PICTURE;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
    case Qt::Key_Backspace:
        return ID_PREV_PICTURE;
    case Qt::Key_Home:
        return ID_FIRST_PICTURE;
    case Qt::Key_End:
        return ID_LAST_PICTURE;
    default:
        // Zero tells eventFilter that the key is no browsing key and must go on to the view.
        return 0;
    }
}

CLumacrestView* ViewOfFrame(const CMDIChildWnd* frame)
{
    // Gives null both for a null frame and for a frame whose active view is of another class, so
    // callers need a single test.
    return frame ? qobject_cast<CLumacrestView*>(frame->GetActiveView()) : nullptr;
}

} // namespace

void CMdiClient::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    // The whole viewport is painted whatever region the event names, since the title's place
    // depends on the full size; Qt clips the drawing to the region that needs it.
    PaintClientBackground(painter, viewport()->rect());
}

void CMdiClient::resizeEvent(QResizeEvent* event)
{
    QMdiArea::resizeEvent(event);
    // The title sits in the bottom-right corner: the whole area repaints when the size changes.
    viewport()->update();
}

CMainFrame::CMainFrame(CCommandManager* commands, const FrameHost* host, QWidget* parent)
    : QMainWindow(parent), m_pCommands(commands), m_pHost(host), m_pClient(new CMdiClient(this))
{
    setWindowTitle(QStringLiteral("Lumacrest"));
    resize(kInitialWidth, kInitialHeight);
    setCentralWidget(m_pClient);
    m_pMenuStyle = new CMenuStyle;
    // QWidget::setStyle does not take ownership of a style, so the frame owns this one as its
    // parent. It must exist before the menus, because BuildPopup gives it to each of them.
    m_pMenuStyle->setParent(this);
    m_pMenuStyle->SetLook(CMenuStyle::XP);

    BuildActions();
    m_menuNoDoc = BuildMenu(IDR_MAINFRAME);
    m_menuDoc = BuildMenu(IDR_LUMACRTYPE);
    // Only the first popup of this layout is used, and the layout must have at least one: front()
    // on an empty vector is undefined.
    m_pContextMenu = BuildMenu(IDR_POPUP_IMAGE).front();
    BuildToolBar();
    BuildStatusBar();
    RegisterCommands();
    ShowMenu(false);
    setAcceptDrops(true);

    {
        CIniFile ini;
        ini.Load(CRecentFileList::ProfilePath());
        CLumacrestView::SetFitLargePictures(StartsFittingLargePictures(ini));
    }
    undomemory::LoadSetting();
    // The window has no native handle yet, so this call reads the profile of screen 0. showEvent
    // repeats it once the real screen is known.
    UseScreenProfile();
    // Qt also sends this signal with a null window when no child is active. ActiveDocument() may
    // then be null, and the browser is told to follow that too. Full screen moves first, before
    // title and panes are refreshed.
    connect(m_pClient, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        OnChildActivated(window);
        UpdateTitle();
        if (CLumacrestDoc* doc = ActiveDocument())
            doc->UpdateStatusBar();
        if (m_pHost->browser)
            m_pHost->browser->Follow(ActiveDocument());
        m_pCommands->ScheduleUpdate();
    });
    // These connections are made once, so the browser must be in the host before the frame is
    // constructed.
    if (CPictureBrowser* browser = m_pHost->browser) {
        connect(browser, &CPictureBrowser::Message, this,
                [this](const QString& text) { SetPaneText(PANE_PROMPT, text.isEmpty() ? IdlePrompt() : text); });
        connect(browser, &CPictureBrowser::StepsChanged, m_pCommands, &CCommandManager::ScheduleUpdate);
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        // The answer is kept in m_bClipboardHasImage, so the Paste command's update handler reads
        // a flag instead of asking the clipboard at each refresh.
        auto look = [this] {
            m_bClipboardHasImage = ClipboardHasImage();
            m_pCommands->ScheduleUpdate();
        };
        connect(clipboard, &QClipboard::dataChanged, this, look);
        // Asking the clipboard's owner what it holds is a round trip to the X server: the first
        // look waits until the window and its picture are up.
        QTimer::singleShot(kFirstClipboardLook, this, look);
    }
    m_pFolderWatch = new CFolderWatch(this);
    // A file found by the watch opens with the raw parameters used last, or with default ones if
    // there are none yet.
    connect(m_pFolderWatch, &CFolderWatch::FileReady, this, [this](const QString& path) {
        m_pHost->openFileWith(path, m_pHost->lastRawParams().value_or(DlrParams{}));
    });
    connect(m_pFolderWatch, &CFolderWatch::FolderGone, this, [this](const QString& folder) {
        SetPaneText(PANE_PROMPT, IdlePrompt());
        m_pCommands->ScheduleUpdate();
        AfxMessageBox(QStringLiteral("The watched folder %1 is gone; the watch has ended.")
                          .arg(QDir::toNativeSeparators(folder)));
    });
    // The lock keys are polled four times a second. SetPaneText drops unchanged text, so a tick
    // that finds nothing new leaves the status bar alone.
    connect(&m_lockKeyTimer, &QTimer::timeout, this, &CMainFrame::UpdateLockKeys);
    m_lockKeyTimer.start(250);
    UpdateLockKeys();

    m_twainFilter = std::make_unique<CTwainEventFilter>(*this);
    // The TWAIN source manager (a library and the SANE helper process it starts and waits for)
    // loads once the frame has settled, so that the picture named on the command line is not
    // held back by it.
    m_pClient->viewport()->installEventFilter(this);
    connect(this, &CMainFrame::Settled, this, &CMainFrame::LoadTwainNow);
    // A fallback for a window that gets no paint event within this second. Whichever route comes
    // second finds m_bSettled set and does nothing.
    QTimer::singleShot(kLatestSettle, this, [this] { SettleNow(); });
}

void CMainFrame::SettleNow()
{
    if (m_bSettled)
        return;
    // Set before the signal goes out, so a slot that comes back here cannot emit it again.
    m_bSettled = true;
    m_pClient->viewport()->removeEventFilter(this);
    emit Settled();
}

void CMainFrame::LoadTwainNow()
{
    if (m_bTwainStarted)
        return;
    // This has its own flag besides m_bSettled, so a direct call before Settled starts the manager
    // and the later signal does not start it twice.
    m_bTwainStarted = true;
    InitTwainManager(static_cast<QWidget*>(this));
}

// The unique_ptr members need CTwainEventFilter and QPrinter to be complete types when they are
// deleted, which they are here.
CMainFrame::~CMainFrame() = default;

void CMainFrame::UseScreenProfile()
{
    const QWindow* window = windowHandle();
    // indexOf gives -1 for a screen that is no longer listed; the max below turns that into screen
    // 0, the same as for a window without a handle.
    const qsizetype monitor = window && window->screen() ? QGuiApplication::screens().indexOf(window->screen()) : 0;
    std::vector<uint8_t> profile = QueryScreenProfile(int(std::max<qsizetype>(0, monitor)));
    // The flag matters on the first call: an empty profile would equal the still empty
    // m_screenProfile, and no conversion would be installed at all.
    if (m_bConversionSet && profile == m_screenProfile)
        return;
    m_bConversionSet = true;
    m_screenProfile = profile;
    // Pictures without a profile on an sRGB screen find nothing to convert at once and keep
    // the pyramid's copy of their own colours.
    auto screen = std::make_shared<const ProfileBytes>(std::move(profile));
    // The lambda shares ownership of the profile bytes and holds nothing of the frame, so it stays
    // valid when m_screenProfile is replaced. Returning false leaves the copy as it was.
    CDisplayPyramid::SetConversion([screen](CDibImage& copy) {
        CDibImage shown;
        std::string why;
        if (!ConvertForDisplay(copy, shown, *screen, why))
            return false;
        copy.Transfer(shown);
        return true;
    });
    // Views already open hold copies made with the earlier conversion, so each is told to renew
    // them.
    for (CLumacrestView* view : findChildren<CLumacrestView*>())
        view->RefreshDisplayCopies();
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A native window handle exists only once the window has been created, which is why the
    // connection is not made in the constructor. The flag keeps later show events from connecting
    // again.
    if (m_bFollowingScreen || !windowHandle())
        return;
    m_bFollowingScreen = true;
    connect(windowHandle(), &QWindow::screenChanged, this, &CMainFrame::UseScreenProfile);
    // The window may open on another screen than the one its profile was first read for.
    UseScreenProfile();
}

void CMainFrame::BuildActions()
{
    for (int id : AllCommandIds()) {
        QAction* action = m_pCommands->Action(id);
        action->setText(CommandMenuText(id));
        action->setStatusTip(CommandPrompt(id));
        action->setToolTip(CommandToolTip(id));
        action->setIconText(CommandToolTip(id));
        action->setShortcuts(CommandShortcuts(id));
        // The toolbar's images are drawn now; the others when a menu showing them first opens.
        if (HasToolbarImage(id))
            action->setIcon(CommandIcon(id));
        else if (HasMenuImage(id))
            action->setProperty(kIconPending, id);
        // Adding the action to the frame itself keeps its shortcut working when no visible menu or
        // button carries it, as in full screen with the menu bar hidden.
        addAction(action);
    }
}

std::vector<QMenu*> CMainFrame::BuildMenu(int menuId)
{
    // The menus are children of the frame, so these vectors hold plain pointers. Both sets live as
    // long as the frame, and ShowMenu only swaps which one the bar shows.
    std::vector<QMenu*> menus;
    for (const MenuItem& popup : MenuLayout(menuId))
        menus.push_back(BuildPopup(popup));
    return menus;
}

QMenu* CMainFrame::BuildPopup(const MenuItem& popup)
{
    auto* menu = new QMenu(popup.text, this);
    menu->setStyle(m_pMenuStyle);
    // Submenus come through this same method by recursion, so they too get the style, the command
    // manager's watch and the signals connected below.
    m_pCommands->WatchMenu(menu);
    for (const MenuItem& item : popup.items) {
        if (item.kind == MenuItem::Separator) {
            menu->addSeparator();
        } else if (item.kind == MenuItem::Popup) {
            // A submenu's own action belongs to the menu and not to the command manager, so
            // BuildActions never reaches it; its image mark and prompt are set here.
            QAction* sub = menu->addMenu(BuildPopup(item));
            if (item.id) {
                sub->setProperty(kIconPending, item.id);
                sub->setStatusTip(CommandPrompt(item.id));
            }
        } else if (item.id == ID_FILE_MRU_FILE1) {
            // The recent-file list: one item per entry, or the grayed "Recent File".
            for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_LAST; id++)
                menu->addAction(m_pCommands->Action(id));
        } else {
            // Menus and toolbar share the one QAction per id, so a change of text, check mark or
            // enabled state shows in all places at once.
            menu->addAction(m_pCommands->Action(item.id));
        }
    }
    connect(menu, &QMenu::aboutToShow, this, [menu] { GiveMenuImages(*menu); });
    // The window menu is recognised by its text alone: if the layout's text changes, this must
    // change with it or the window list no longer appears.
    if (popup.text == QLatin1String("&Window"))
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { FillWindowList(menu); });
    // As a menu closes, the prompt pane goes back to the idle message.
    connect(menu, &QMenu::aboutToHide, this, [this] { SetPaneText(PANE_PROMPT, IdlePrompt()); });
    return menu;
}

void CMainFrame::BuildToolBar()
{
    m_wndToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_wndToolBar->setObjectName(QStringLiteral("ToolBar"));
    m_wndToolBar->setIconSize(QSize(16, 15));
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    for (const ToolbarButton& button : ToolbarLayout()) {
        // Command id 0 stands for a separator in the toolbar layout.
        if (button.commandId == 0)
            m_wndToolBar->addSeparator();
        else
            m_wndToolBar->addAction(m_pCommands->Action(button.commandId));
    }
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
}

void CMainFrame::BuildStatusBar()
{
    m_wndStatusBar = new CStatusBar(this);
    setStatusBar(m_wndStatusBar);
    // The progress control of the operations; it sits beside the panes so it never hides text.
    m_wndProgress = new QProgressBar(m_wndStatusBar);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);
    m_wndProgress->setFixedSize(62, 16);
    m_wndStatusBar->addPermanentWidget(m_wndProgress);
    const QString wide(28, u' ');
    // The order of these texts has to match the PANE_ indexes passed to SetPaneText, or the lock
    // keys and readouts land in the wrong panes.
    m_wndStatusBar->SetIndicators({QStringLiteral(" "), wide, wide, QStringLiteral("CAP"), QStringLiteral("NUM"),
                                   QStringLiteral("SCRL")});
    m_wndStatusBar->SetPaneText(PANE_PROMPT, IdlePrompt());
}

void CMainFrame::RegisterCommands()
{
    OnCommand(ID_EDIT_PASTE, [this] { OnEditPaste(); }, [this](CCmdUI& ui) { ui.Enable(m_bClipboardHasImage); });
    OnCommand(ID_MENU_STYLE_DEFAULT, [this] { m_pMenuStyle->SetLook(CMenuStyle::Default); });
    OnCommand(ID_MENU_STYLE_XP, [this] { m_pMenuStyle->SetLook(CMenuStyle::XP); });
    // isHidden() tells whether the bar itself was hidden. isVisible() would also be false while
    // the frame is not shown, and would give a wrong check mark and a wrong toggle.
    OnCommand(ID_VIEW_TOOLBAR, [this] { m_wndToolBar->setVisible(m_wndToolBar->isHidden()); },
              [this](CCmdUI& ui) { ui.SetCheck(!m_wndToolBar->isHidden()); });
    OnCommand(ID_VIEW_STATUS_BAR, [this] { m_wndStatusBar->setVisible(m_wndStatusBar->isHidden()); },
              [this](CCmdUI& ui) { ui.SetCheck(!m_wndStatusBar->isHidden()); });
    auto withDocument = [this](CCmdUI& ui) { ui.Enable(ActiveDocument() != nullptr); };
    OnCommand(ID_WINDOW_NEW, [this] { OnWindowNew(); }, withDocument);
    OnCommand(ID_WINDOW_CASCADE, [this] { m_pClient->cascadeSubWindows(); }, withDocument);
    OnCommand(ID_WINDOW_TILE_HORZ, [this] { m_pClient->tileSubWindows(); }, withDocument);
    OnCommand(ID_WINDOW_ARRANGE, [this] { ArrangeIcons(); }, withDocument);
    OnCommand(ID_APP_EXIT, [this] { close(); });
    // Always enabled: without a source manager they do nothing.
    OnCommand(ID_SELECT_SOURCE, [this] { SelectSource(); });
    OnCommand(ID_ACQUIRE, [this] { Acquire(-1); });
    OnCommand(ID_CAPTURE, [this] { OnCapture(); });
    OnCommand(ID_WATCH_FOLDER, [this] { OnWatchFolder(); },
              [this](CCmdUI& ui) { ui.SetCheck(m_pFolderWatch->IsActive()); });
    OnCommand(ID_VIEW_FIT_LARGE, [this] { SetFitLargePictures(!CLumacrestView::FitLargePictures()); },
              [](CCmdUI& ui) { ui.SetCheck(CLumacrestView::FitLargePictures()); });
    OnCommand(ID_VIEW_FULL_SCREEN, [this] { ToggleFullScreen(); }, [this](CCmdUI& ui) {
        // It stays enabled while full screen is on, even without a view, so that the command can
        // still be used to leave.
        ui.Enable(m_fullScreen.active || ViewOfFrame(ActiveChildFrame()) != nullptr);
        ui.SetCheck(m_fullScreen.active);
    });
}

void CMainFrame::SetFitLargePictures(bool fit)
{
    CLumacrestView::SetFitLargePictures(fit);
    CIniFile ini;
    const QString path = CRecentFileList::ProfilePath();
    // The file is read again before the one key is set, so saving keeps what was written to its
    // other keys meanwhile. It is written only if Set returns true.
    ini.Load(path);
    if (ini.Set(kSettingsSection, kFitLargeKey, fit ? QStringLiteral("1") : QStringLiteral("0")))
        ini.Save(path);
}

void CMainFrame::ToggleFullScreen()
{
    if (m_fullScreen.active)
        LeaveFullScreen();
    else
        EnterFullScreen(ActiveChildFrame());
}

void CMainFrame::EnterFullScreen(CMDIChildWnd* child)
{
    CLumacrestView* view = ViewOfFrame(child);
    if (!view)
        return;
    // The frame's own state is saved on the first entry only. When full screen passes from one
    // child to another, active is still true, and saving again would record the hidden bars and
    // the full-screen geometry as the state to return to.
    if (!m_fullScreen.active) {
        m_fullScreen.mainState = windowState();
        m_fullScreen.mainGeometry = geometry();
        m_fullScreen.menuBar = !menuBar()->isHidden();
        m_fullScreen.toolBar = !m_wndToolBar->isHidden();
        m_fullScreen.statusBar = !m_wndStatusBar->isHidden();
        m_fullScreen.clientShape = m_pClient->frameShape();
    }
    // Both fields are set before any window changes: activating the child below can reach
    // OnChildActivated, which then finds the same child in m_fullScreen and returns.
    m_fullScreen.active = true;
    m_fullScreen.child = child;
    m_fullScreen.childState = child->windowState();
    m_fullScreen.childGeometry = child->geometry();
    m_fullScreen.childFlags = child->windowFlags();
    menuBar()->hide();
    m_wndToolBar->hide();
    m_wndStatusBar->hide();
    m_pClient->setFrameShape(QFrame::NoFrame);
    // The flags are built from the saved ones, so RestoreFullScreenChild can put the exact earlier
    // set back.
    child->setWindowFlags(m_fullScreen.childFlags | Qt::FramelessWindowHint);
    child->showMaximized();
    view->SetFullScreen(true);
    // The filter goes on the view and is taken off again in RestoreFullScreenChild, so one view at
    // a time has its keys read ahead.
    view->installEventFilter(this);
    // When another child takes over, the frame is full screen already and only the child changes.
    if (!isFullScreen())
        showFullScreen();
    m_pClient->setActiveSubWindow(child);
    view->setFocus();
    m_pCommands->ScheduleUpdate();
}

// Full screen, the view's keys come here first: Esc returns, and without menus the keys of a
// picture viewer browse the folder through the commands' usual route (the arrows scroll a
// picture larger than the screen and browse otherwise).
bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A filter sees the event before the widget paints, so settling is queued to run after the
    // paint. Several paints may queue several calls; SettleNow lets just the first one count.
    if (!m_bSettled && watched == m_pClient->viewport() && event->type() == QEvent::Paint)
        QTimer::singleShot(0, this, [this] { SettleNow(); });
    CLumacrestView* view = m_fullScreen.active ? ViewOfFrame(m_fullScreen.child) : nullptr;
    if (!view || watched != view || event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
        return false;
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        LeaveFullScreen();
        return true;
    }
    const bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up ||
                       key->key() == Qt::Key_Down;
    // Keypad keys with their own modifier pass the test above but get 0 here, so they go on to the
    // view and can still reach the keypad accelerators in keyPressEvent.
    const int id = key->modifiers() == Qt::NoModifier ? FullScreenBrowseCommand(key->key()) : 0;
    // With a picture larger than the screen, Right gives ID_NEXT_PICTURE but is left to the view
    // for scrolling, whereas Page Down still moves to the next picture.
    if (id == 0 || (arrow && view->IsScrollable()))
        return false;
    m_pCommands->Execute(id);
    return true;
}

void CMainFrame::RestoreFullScreenChild()
{
    CMDIChildWnd* child = m_fullScreen.child;
    // Cleared at once, so a second call finds no child and does nothing. Callers that need the
    // child afterwards must take it first.
    m_fullScreen.child = nullptr;
    if (!child)
        return;
    child->setWindowFlags(m_fullScreen.childFlags);
    // A window state can hold both bits at once, so minimized is tested first: a maximized child
    // that was minimized goes back to being minimized.
    if (m_fullScreen.childState & Qt::WindowMinimized) {
        child->showMinimized();
    } else if (m_fullScreen.childState & Qt::WindowMaximized) {
        child->showMaximized();
    } else {
        child->showNormal();
        // The geometry belongs to the normal state, so it is set only after showNormal() has ended
        // the maximized one.
        child->setGeometry(m_fullScreen.childGeometry);
    }
    // Last, so that the scroll position comes back in the window's own size.
    if (CLumacrestView* view = ViewOfFrame(child)) {
        view->removeEventFilter(this);
        view->SetFullScreen(false);
    }
}

void CMainFrame::LeaveFullScreen()
{
    if (!m_fullScreen.active)
        return;
    // Taken before RestoreFullScreenChild clears the field; it is needed below to activate the
    // child and give its view the focus.
    CMDIChildWnd* child = m_fullScreen.child;
    RestoreFullScreenChild();
    m_fullScreen.active = false;
    m_pClient->setFrameShape(m_fullScreen.clientShape);
    // The bars return to their saved visibility, not simply to visible: a toolbar the user had
    // hidden before full screen stays hidden.
    menuBar()->setVisible(m_fullScreen.menuBar);
    m_wndToolBar->setVisible(m_fullScreen.toolBar);
    m_wndStatusBar->setVisible(m_fullScreen.statusBar);
    if (m_fullScreen.mainState & Qt::WindowMaximized) {
        showMaximized();
    } else {
        showNormal();
        setGeometry(m_fullScreen.mainGeometry);
    }
    if (child) {
        m_pClient->setActiveSubWindow(child);
        if (CLumacrestView* view = ViewOfFrame(child))
            view->setFocus();
    }
    m_pCommands->ScheduleUpdate();
}

// Full screen follows the active picture: another window made active (a picture opened while
// full screen) takes the screen, and the one before gets its place back.
void CMainFrame::OnChildActivated(QMdiSubWindow* window)
{
    if (!m_fullScreen.active)
        return;
    auto* child = qobject_cast<CMDIChildWnd*>(window);
    if (!child) {
        // A null window can also mean that no child is active for the moment, so full screen ends
        // only when no child is left.
        if (m_pClient->subWindowList().isEmpty())
            LeaveFullScreen();
        return;
    }
    if (child == m_fullScreen.child || !ViewOfFrame(child))
        return;
    // The earlier child must be put back first, because EnterFullScreen overwrites the saved
    // state, geometry and flags with those of the new one.
    RestoreFullScreenChild();
    EnterFullScreen(child);
}

QString CMainFrame::IdlePrompt() const
{
    // The null test is needed during construction: BuildStatusBar asks for this text before the
    // folder watch is made.
    if (!m_pFolderWatch || !m_pFolderWatch->IsActive())
        return QStringLiteral("Ready");
    // The two-argument form of arg() fills both places in one pass, so a folder name that itself
    // contains "%2" is left as it is.
    return QStringLiteral("Watching %1 for %2")
        .arg(QDir::toNativeSeparators(m_pFolderWatch->Folder()), m_pFolderWatch->Pattern());
}

void CMainFrame::OnWatchFolder()
{
    // The command is a toggle: while a watch runs it stops it, otherwise it asks for a folder.
    // Cancelling the dialog leaves folder, prompt and watch unchanged.
    if (m_pFolderWatch->IsActive()) {
        m_pFolderWatch->Stop();
    } else {
        CWatchFolderDlg dlg(this);
        dlg.m_strFolder = m_strLastWatchFolder.isEmpty() ? QDir::homePath() : m_strLastWatchFolder;
        if (dlg.DoModal() != IDOK)
            return;
        const QString folder = dlg.m_strFolder.trimmed();
        // Kept before the start is tried, so a folder that cannot be watched is offered again next
        // time for correction.
        m_strLastWatchFolder = folder;
        if (!m_pFolderWatch->Start(folder, dlg.m_strPattern))
            AfxMessageBox(QStringLiteral("The folder %1 cannot be watched.").arg(QDir::toNativeSeparators(folder)));
    }
    SetPaneText(PANE_PROMPT, IdlePrompt());
    m_pCommands->ScheduleUpdate();
}

void CMainFrame::ShowMenu(bool withDocument)
{
    m_bShowingDocMenu = withDocument;
    // Clearing a menu bar removes its entries but does not delete the menus, which the frame owns,
    // so they can be added again later.
    menuBar()->clear();
    for (QMenu* menu : withDocument ? m_menuDoc : m_menuNoDoc)
        menuBar()->addMenu(menu);
}

QList<QMenu*> CMainFrame::CurrentMenus() const
{
    QList<QMenu*> menus;
    for (QMenu* menu : m_bShowingDocMenu ? m_menuDoc : m_menuNoDoc)
        menus << menu;
    return menus;
}

CMDIChildWnd* CMainFrame::ActiveChildFrame() const
{
    // currentSubWindow() still names the child when the application is not the active one, where
    // activeSubWindow() would give null; commands keep their target then.
    return qobject_cast<CMDIChildWnd*>(m_pClient->currentSubWindow());
}

CLumacrestDoc* CMainFrame::ActiveDocument() const
{
    CMDIChildWnd* frame = ActiveChildFrame();
    CView* view = frame ? frame->GetActiveView() : nullptr;
    return view ? qobject_cast<CLumacrestDoc*>(view->GetDocument()) : nullptr;
}

void CMainFrame::SetPaneText(int pane, const QString& text)
{
    // Unchanged text is dropped here because the lock-key timer and the readouts call this often.
    if (m_wndStatusBar->GetPaneText(pane) != text)
        m_wndStatusBar->SetPaneText(pane, text);
}

QString CMainFrame::GetPaneText(int pane) const { return m_wndStatusBar->GetPaneText(pane); }

void CMainFrame::OnDocumentsChanged()
{
    const CMultiDocTemplate* docTemplate = m_pHost->docTemplate;
    const bool withDocument = docTemplate && !docTemplate->Documents().empty();
    // The menu bar is rebuilt only on the change between none and some: opening a second document
    // or closing one of two leaves it alone.
    if (withDocument != m_bShowingDocMenu)
        ShowMenu(withDocument);
    UpdateTitle();
    m_pCommands->ScheduleUpdate();
}

void CMainFrame::ListenToDocument(CLumacrestDoc* doc)
{
    // Call this once per document: a second call would connect again and run each slot twice. Qt
    // ends the connections when the document is destroyed.
    connect(doc, &CDocument::TitleChanged, this, &CMainFrame::UpdateTitle);
    connect(doc, &CLumacrestDoc::ProgressChanged, this, &CMainFrame::OnDocumentProgress);
    connect(doc, &CLumacrestDoc::BusyChanged, this, &CMainFrame::OnDocumentBusy);
    connect(doc, &CLumacrestDoc::StatusChanged, this, &CMainFrame::OnDocumentStatus);
    connect(doc, &CLumacrestDoc::Message, this, [this](const QString& text) { SetPaneText(PANE_PROMPT, text); });
}

void CMainFrame::ListenToView(CLumacrestView* view)
{
    connect(view, &CLumacrestView::ReadoutChanged, this, &CMainFrame::OnViewReadout);
    connect(view, &CLumacrestView::ContextMenuRequested, this, &CMainFrame::OnViewContextMenu);
    // OnViewPrint and OnViewPrintPreview find their view through sender(), so they work only when
    // run by these signals.
    connect(view, &CLumacrestView::PrintRequested, this, &CMainFrame::OnViewPrint);
    connect(view, &CLumacrestView::PrintPreviewRequested, this, &CMainFrame::OnViewPrintPreview);
}

// Pane 2 and the progress control show the same percentage.
void CMainFrame::OnDocumentProgress(int percent)
{
    // 37 shows as "37 %" in the pane and as 37 of 100 in the control.
    SetPaneText(PANE_TIME, QString::asprintf("%d %%", percent));
    m_wndProgress->setValue(percent);
    m_pCommands->ScheduleUpdate();
}

// An operation has ended (or started): the progress control empties at the end; Undo, Redo and
// the image commands follow.
void CMainFrame::OnDocumentBusy(bool busy)
{
    // reset() takes the bar back to showing no progress, so the next operation starts from an
    // empty one.
    if (!busy)
        m_wndProgress->reset();
    m_pCommands->ScheduleUpdate();
}

void CMainFrame::OnDocumentStatus(const QString& size, const QString& time)
{
    SetPaneText(PANE_SIZE, size);
    SetPaneText(PANE_TIME, time);
}

void CMainFrame::OnViewReadout(const QString& text) { SetPaneText(PANE_PROMPT, text); }

void CMainFrame::OnViewContextMenu(const QPoint& globalPos) { m_pContextMenu->exec(globalPos); }

namespace {

// Qt's print dialog proposes a PDF file name on X11 only; elsewhere (Wayland) it proposes the
// home folder alone, which it then refuses as a file. Where no printer is there to choose, the
// dialog prints to a file: the program proposes one in the home folder, named after the document.
void ProposePdfFileName(QPrinter& printer, const QString& title)
{
    // A file name already set is kept, so a name chosen in an earlier print stays, as the printer
    // object is reused.
    if (QGuiApplication::platformName() == QLatin1String("xcb") || !printer.outputFileName().isEmpty() ||
        !QPrinterInfo::availablePrinterNames().isEmpty())
        return;
    // Only the last suffix goes: "scan.old.tif" proposes "scan.old.pdf", and an empty title
    // proposes "print.pdf". The .pdf ending also makes QPrinter write PDF.
    QString stem = QFileInfo(title).completeBaseName();
    stem.replace(QLatin1Char('/'), QLatin1Char('_'));
    printer.setOutputFileName(QDir::home().filePath((stem.isEmpty() ? QStringLiteral("print") : stem) + QStringLiteral(".pdf")));
}

} // namespace

QPrinter* CMainFrame::Printer()
{
    // Made on first use and then shared by printing and preview, so settings chosen in one dialog
    // carry over to the next.
    if (!m_pPrinter)
        m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return m_pPrinter.get();
}

void CMainFrame::OnViewPrint(bool withDialog)
{
    // The dialog runs its own event loop, in which the view may be destroyed. The QPointer turns
    // null then, and it is tested again after exec().
    QPointer<CLumacrestView> view = qobject_cast<CLumacrestView*>(sender());
    if (!view)
        return;
    if (withDialog) {
        ProposePdfFileName(*Printer(), view->GetDocument() ? view->GetDocument()->GetTitle() : QString());
        QPrintDialog dlg(Printer(), this);
        // A picture is offered as a single page, so the page range runs from 1 to 1.
        dlg.setMinMax(1, 1);
        if (dlg.exec() != QDialog::Accepted || !view)
            return;
    }
    view->PrintTo(Printer());
}

void CMainFrame::OnViewPrintPreview()
{
    QPointer<CLumacrestView> view = qobject_cast<CLumacrestView*>(sender());
    if (!view)
        return;
    QPrintPreviewDialog dlg(Printer(), this);
    // The preview asks for its pages again whenever its settings change, so the view is tested at
    // each request and not just once.
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [view](QPrinter* printer) {
        if (view)
            view->PrintTo(printer);
    });
    dlg.exec();
}

void CMainFrame::UpdateTitle()
{
    CLumacrestDoc* doc = ActiveDocument();
    setWindowTitle(doc ? QStringLiteral("Lumacrest - %1").arg(doc->GetTitle()) : QStringLiteral("Lumacrest"));
}

void CMainFrame::UpdateLockKeys()
{
    const LockKeyState state = QueryLockKeys();
    // An empty text blanks the pane, so an indicator shows only while its lock is on.
    SetPaneText(PANE_CAPS, state.caps ? QStringLiteral("CAP") : QString());
    SetPaneText(PANE_NUM, state.num ? QStringLiteral("NUM") : QString());
    SetPaneText(PANE_SCROLL, state.scroll ? QStringLiteral("SCRL") : QString());
}

namespace {

const QString kPlacementSection = QStringLiteral("Main Window");

int ProfileNumber(const CIniFile& profile, const char* key, bool& ok)
{
    bool read = false;
    const int value = profile.Get(kPlacementSection, QString::fromLatin1(key)).toInt(&read);
    // The flag only ever goes from true to false, so several reads can share one and be tested
    // once at the end, in whatever order they were evaluated.
    ok = ok && read;
    return value;
}

constexpr int kMinimumSide = 200;
constexpr int kMaximumSide = 32767;

// The normal window's place kept in the profile; an empty rectangle when it is missing, not
// numbers, or of a size no window is given.
QRect ProfilePlace(const CIniFile& profile)
{
    bool ok = true;
    const QRect place(ProfileNumber(profile, "Left", ok), ProfileNumber(profile, "Top", ok),
                      ProfileNumber(profile, "Width", ok), ProfileNumber(profile, "Height", ok));
    // Both limits are inclusive: a side of 200 is kept, while 199 makes the whole place empty.
    // Left and Top are not limited here, since a screen may lie at negative coordinates;
    // RestorePlacement checks them against the screens.
    const auto fits = [](int side) { return side >= kMinimumSide && side <= kMaximumSide; };
    return ok && fits(place.width()) && fits(place.height()) ? place : QRect();
}

} // namespace

int CMainFrame::StartHeight(const CIniFile& profile)
{
    // Goes through the same ProfilePlace test as RestorePlacement, so the height foretold here is
    // the one the window gets from the same profile.
    const QRect place = ProfilePlace(profile);
    return place.isEmpty() ? kInitialHeight : place.height();
}

QSize CMainFrame::StartSize(const CIniFile& profile)
{
    const QRect place = ProfilePlace(profile);
    return place.isEmpty() ? QSize(kInitialWidth, kInitialHeight) : place.size();
}

bool CMainFrame::StartsFittingLargePictures(const CIniFile& profile)
{
    // Just the exact text "0" turns fitting off; every other value counts as on.
    return profile.Get(kSettingsSection, kFitLargeKey) != QLatin1String("0");
}

void CMainFrame::RestorePlacement(const CIniFile& profile)
{
    const QRect place = ProfilePlace(profile);
    bool maximizedRead = true;
    // Read with a flag of its own and before the early return, so an unreadable "Maximized" does
    // not spoil the place, and a bad place does not lose the maximized state. The result is only
    // noted here for later use.
    m_bRestoreMaximized = ProfileNumber(profile, "Maximized", maximizedRead) == 1 && maximizedRead;
    if (place.isEmpty())
        return;
    // A corner of the title must lie on a screen, or the window could not be reached.
    const QPoint grip = place.topLeft() + QPoint(std::min(place.width(), 100) / 2, 8);
    const QList<QScreen*> screens = QGuiApplication::screens();
    // A usable place is at least 200 wide, so the grip is 50 right of and 8 below its corner. With
    // one screen from 0 to 1920, a Left of -2000 puts it at -1950, on no screen.
    const bool reachable = std::any_of(screens.begin(), screens.end(),
                                       [&grip](const QScreen* screen) { return screen->geometry().contains(grip); });
    // If the place is out of reach, only the size is taken and the position is left as it was.
    if (reachable)
        setGeometry(place);
    else
        resize(place.size());
}

void CMainFrame::SavePlacement(CIniFile& profile) const
{
    // A maximized or full-screen window reports the screen's size as its geometry, so its normal
    // geometry is kept instead. Both leave out the window frame, as setGeometry() does on
    // restoring, so the window does not creep from start to start.
    const QRect place = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    // An invalid rectangle leaves the earlier numbers in the profile; the maximized state is
    // written in either case.
    if (place.isValid()) {
        profile.Set(kPlacementSection, QStringLiteral("Left"), QString::number(place.x()));
        profile.Set(kPlacementSection, QStringLiteral("Top"), QString::number(place.y()));
        profile.Set(kPlacementSection, QStringLiteral("Width"), QString::number(place.width()));
        profile.Set(kPlacementSection, QStringLiteral("Height"), QString::number(place.height()));
    }
    profile.Set(kPlacementSection, QStringLiteral("Maximized"), isMaximized() ? QStringLiteral("1") : QStringLiteral("0"));
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The window's place for the next start.
    CIniFile profile;
    const QString profilePath = CRecentFileList::ProfilePath();
    // Loaded first because the same file holds other settings, such as the one for fitting large
    // pictures, and saving writes the whole profile back.
    profile.Load(profilePath);
    SavePlacement(profile);
    profile.Save(profilePath);
    // An open source and its window go before the documents.
    CloseSourceManager();
    // Documents close without a question about saving.
    if (CMultiDocTemplate* docTemplate = m_pHost->docTemplate)
        docTemplate->CloseAllDocuments();
    // The close is accepted in every case; no document can hold it back.
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    for (const QUrl& url : event->mimeData()->urls()) {
        // One local file among the dragged items is enough to accept; OpenDroppedUrls leaves out
        // the others. Without acceptance here, Qt would not deliver the drop.
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    OpenDroppedUrls(event->mimeData()->urls());
    event->acceptProposedAction();
}

void CMainFrame::OpenDroppedUrls(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        // Folders and remote addresses are passed over one by one, so the files dropped along with
        // them still open.
        if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).isDir())
            continue;
        m_pHost->openFile(url.toLocalFile());
    }
}

void CMainFrame::FillWindowList(QMenu* menu)
{
    // The list is made afresh at each opening, as windows and titles change. Deleting an action
    // also takes it out of its menu, and the separator is among them, so nothing piles up.
    for (QAction* action : m_windowListActions)
        delete action;
    m_windowListActions.clear();
    const QList<QMdiSubWindow*> windows = m_pClient->subWindowList();
    if (windows.isEmpty())
        return;
    m_windowListActions.push_back(menu->addSeparator());
    int n = 1;
    for (QMdiSubWindow* window : windows) {
        // The first window reads "&1 title", which makes the digit its access key. The number goes
        // in before the title, so a "%" in a title is not taken for a place to fill.
        QAction* action = menu->addAction(QStringLiteral("&%1 %2").arg(n++).arg(window->windowTitle()));
        action->setCheckable(true);
        action->setChecked(window == m_pClient->currentSubWindow());
        // The entry outlives the opening of the menu, so it holds its window through a QPointer
        // and does nothing once that window is gone.
        QPointer<QMdiSubWindow> target(window);
        connect(action, &QAction::triggered, this, [this, target] {
            if (target)
                m_pClient->setActiveSubWindow(target);
        });
        m_windowListActions.push_back(action);
    }
}

void CMainFrame::OnEditPaste() { NewNumberedDocument(ImageFromClipboard(), "Clipboard Image %d"); }

void CMainFrame::NewNumberedDocument(std::unique_ptr<CDibImage> image, const char* titleFormat)
{
    const FrameHost* host = m_pHost;
    // The title is made by a callback, so a number is taken only when the host asks for one:
    // number 3 gives "Clipboard Image 3". The format pointer is captured as it is, so it must stay
    // valid until then and hold exactly one %d.
    CLumacrestDoc* doc = host->newImageDocument(std::move(image), [host, titleFormat] {
        return QString::asprintf(titleFormat, host->takeImageNumber());
    });
    if (doc)
        doc->UpdateStatusBar();
}

void CMainFrame::ShowMessage(const char* text) { AfxMessageBox(QString::fromUtf8(text), MB_OK); }

void CMainFrame::CopyImage(TW_HANDLE handle, const TW_IMAGEINFO&)
{
    // The block is freed right after this call: the image holds a copy. A block that does not
    // read leaves the document without an image, like a null one.
    std::unique_ptr<CDibImage> image;
    if (handle != nullptr) {
        image = std::make_unique<CDibImage>();
        if (!CreateImageFromNativeTransfer(*image, handle))
            image.reset();
    }
    NewNumberedDocument(std::move(image), kAcquiredImageTitle);
}

void CMainFrame::OnCapture()
{
    ScreenGrab grab;
    // Any other outcome ends without a document. After a capture, a bitmap that cannot be read
    // still goes on as a null image.
    if (RunCaptureCommand(this, grab, CreateShadedButtonBox) != CaptureOutcome::Captured)
        return;
    auto image = std::make_unique<CDibImage>();
    const GrabbedBitmap bitmap = grab.Bitmap();
    if (!image->CreateFromHBITMAP(&bitmap))
        image.reset();
    NewNumberedDocument(std::move(image), kCapturedImageTitle);
}

void CMainFrame::OnWindowNew()
{
    CLumacrestDoc* doc = ActiveDocument();
    CMultiDocTemplate* docTemplate = m_pHost->docTemplate;
    if (!doc || !docTemplate)
        return;
    // The new frame shows the same document as the active one; both windows work on one image.
    CMDIChildWnd* frame = docTemplate->CreateNewFrame(doc);
    docTemplate->InitialUpdateFrame(frame, true);
}

void CMainFrame::ArrangeIcons()
{
    int x = 0;
    const int bottom = m_pClient->viewport()->height();
    for (QMdiSubWindow* window : m_pClient->subWindowList()) {
        if (!window->isMinimized())
            continue;
        // Minimized windows stand side by side along the bottom: widths of 160 give x = 0, 160,
        // 320, and in an area 600 high a window 30 high gets y = 570.
        window->move(x, bottom - window->height());
        x += window->width();
    }
}

namespace {

// The key's modifiers with the keypad's own: Qt's Wayland platform leaves the keypad modifier off,
// so there a keypad key is told by its keysym (XKB's KP_Space to KP_Equal).
Qt::KeyboardModifiers KeypadModifiers(const QKeyEvent& event)
{
    const quint32 keysym = event.nativeVirtualKey();
    // The keypad's plus has keysym 0xFFAB and gains the modifier, while the plus of the main keys,
    // 0x2B, is outside the range and keeps its modifiers unchanged.
    if (keysym >= 0xFF80 && keysym <= 0xFFBD)
        return event.modifiers() | Qt::KeypadModifier;
    return event.modifiers();
}

} // namespace

// On X11, Qt offers the shortcut map only the plain form of a keypad key ("+" for the keypad's
// plus), so the keypad accelerators (zoom in, zoom out, 1:1) never match there and arrive here as
// key presses that no child took (on Wayland without the keypad modifier). They run their command
// like the accelerator would.
void CMainFrame::keyPressEvent(QKeyEvent* event)
{
    // The event filter sees only the view's keys; this catches Esc when the focus is elsewhere in
    // the frame.
    if (m_fullScreen.active && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        LeaveFullScreen();
        event->accept();
        return;
    }
    // An exact match: a keypad key pressed together with Ctrl or Shift is not one of these
    // accelerators and goes to the base class.
    if (KeypadModifiers(*event) == Qt::KeypadModifier) {
        const QKeySequence pressed(Qt::KeypadModifier | event->key());
        for (int id : AllCommandIds()) {
            // The lookup uses the same shortcut lists that BuildActions gives the actions, so a
            // new keypad shortcut works here without further change. The first command that has
            // the key wins.
            if (!CommandShortcuts(id).contains(pressed))
                continue;
            m_pCommands->Execute(id);
            event->accept();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}
