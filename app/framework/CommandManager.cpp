/*
 * Keeps one QAction per command id and connects it to a route of targets, which is fetched anew
 * for each request. A triggered action goes to Execute, which updates the command's state, runs it
 * only if enabled and then schedules a refresh of the other actions too. Watched menus refresh
 * their items just before they open.
 */
#include "CommandManager.h"

#include <QAction>
#include <QMenu>

#include "CmdTarget.h"

namespace {
const char* const kIdProperty = "commandId";
}

CCommandManager::CCommandManager(QObject* parent) : QObject(parent)
{
    // A single shot of zero length fires once the event loop gets to it, so several ScheduleUpdate
    // calls before then cost one UpdateAll.
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(0);
    connect(&m_idleTimer, &QTimer::timeout, this, &CCommandManager::UpdateAll);
}

QAction* CCommandManager::Action(int id)
{
    if (QAction* action = FindAction(id))
        return action;
    auto* action = new QAction(this);
    action->setProperty(kIdProperty, id);
    connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    m_actions[id] = action;
    return action;
}

QAction* CCommandManager::FindAction(int id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

int CCommandManager::CommandId(const QAction* action)
{
    const QVariant v = action ? action->property(kIdProperty) : QVariant();
    // Zero marks an action without a command, such as a separator, and UpdateMenu skips it; a real
    // command therefore can't use id 0.
    return v.isValid() ? v.toInt() : 0;
}

bool CCommandManager::UpdateCommand(int id)
{
    CCmdUI ui(id, FindAction(id));
    const std::vector<CCmdTarget*> route = m_route ? m_route() : std::vector<CCmdTarget*>();
    // The first target with an update handler decides. If that handler never calls Enable, the
    // command counts as enabled, the initial value.
    for (CCmdTarget* target : route)
        if (target->UpdateCommand(ui))
            return ui.m_bEnabled;
    // Without an update handler a command is enabled exactly when some target handles it.
    bool handled = false;
    for (CCmdTarget* target : route)
        handled = handled || target->HasCommand(id);
    ui.Enable(handled);
    return handled;
}

void CCommandManager::UpdateMenu(QMenu* menu)
{
    for (QAction* action : menu->actions())
        if (int id = CommandId(action))
            UpdateCommand(id);
}

void CCommandManager::UpdateAll()
{
    m_idleTimer.stop();
    for (const auto& [id, action] : m_actions)
        UpdateCommand(id);
}

void CCommandManager::ScheduleUpdate()
{
    if (!m_idleTimer.isActive())
        m_idleTimer.start();
}

void CCommandManager::WatchMenu(QMenu* menu)
{
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
}

bool CCommandManager::Execute(int id)
{
    if (m_beforeCommand)
        m_beforeCommand();
    // The state is asked for again because the action may still show an older one, and Execute can
    // also be called without an action.
    if (!UpdateCommand(id))
        return false;
    const std::vector<CCmdTarget*> route = m_route ? m_route() : std::vector<CCmdTarget*>();
    for (CCmdTarget* target : route) {
        if (target->RunCommand(id)) {
            ScheduleUpdate();
            return true;
        }
    }
    return false;
}
