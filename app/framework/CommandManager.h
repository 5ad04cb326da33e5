// One QAction per command id and the routing of commands through the active targets (view,
// document, child frame, main frame, application). Update handlers are asked when a menu is
// about to show, on a coalesced zero-timeout timer for everything else (toolbar, shortcuts),
// and once more right before a command runs, so a disabled command never runs.
#pragma once

#include <functional>
#include <map>
#include <vector>
#include <QObject>
#include <QTimer>

class QAction;
class QMenu;
class CCmdTarget;

class CCommandManager : public QObject {
    Q_OBJECT
public:
    using Route = std::function<std::vector<CCmdTarget*>()>;

    explicit CCommandManager(QObject* parent = nullptr);

    void SetRoute(Route route) { m_route = std::move(route); }
    // Runs before every command, ahead of its update handler.
    void SetBeforeCommand(std::function<void()> before) { m_beforeCommand = std::move(before); }

    // The action of a command id, made on first use; its trigger runs Execute(id).
    QAction* Action(int id);
    QAction* FindAction(int id) const;

    // Asks the route for the state of id and applies it to the action. A command that no target
    // handles is disabled. Returns whether the command is enabled.
    bool UpdateCommand(int id);
    void UpdateMenu(QMenu* menu);
    void UpdateAll();
    // Asks for an update of every action once control returns to the event loop; several calls
    // before then make one update.
    void ScheduleUpdate();
    // Updates the menu's actions each time it is about to show.
    void WatchMenu(QMenu* menu);

    // Runs a command if its update handler (asked now) enables it; true when it ran.
    bool Execute(int id);

    static int CommandId(const QAction* action);

private:
    Route m_route;
    std::function<void()> m_beforeCommand;
    std::map<int, QAction*> m_actions;
    QTimer m_idleTimer;
};
