/*
 * Maps command ids to a run handler and an update handler. A false result tells the caller that
 * this target lacks the handler asked for, so the next target can be tried.
 */
#include "CmdTarget.h"

#include <QAction>

void CCmdUI::Enable(bool enabled)
{
    m_bEnabled = enabled;
    if (m_pAction)
        m_pAction->setEnabled(enabled);
}

void CCmdUI::SetCheck(bool checked)
{
    m_bChecked = checked;
    if (!m_pAction)
        return;
    m_pAction->setCheckable(true);
    m_pAction->setChecked(checked);
}

void CCmdUI::SetText(const QString& text)
{
    if (m_pAction && m_pAction->text() != text)
        m_pAction->setText(text);
}

bool CCmdTarget::RunCommand(int id)
{
    auto it = m_handlers.find(id);
    if (it == m_handlers.end() || !it->second.run)
        return false;
    it->second.run();
    return true;
}

bool CCmdTarget::UpdateCommand(CCmdUI& ui)
{
    auto it = m_handlers.find(ui.m_nID);
    if (it == m_handlers.end() || !it->second.update)
        return false;
    it->second.update(ui);
    return true;
}

void CCmdTarget::OnCommand(int id, Handler run, UpdateHandler update)
{
    // Replaces the whole entry, so an OnUpdate for the same id must come after this call.
    m_handlers[id] = Entry{std::move(run), std::move(update)};
}

void CCmdTarget::OnCommandRange(int first, int last, std::function<void(int)> run,
                                UpdateHandler update)
{
    // Both ends are included, and each entry captures its own id: 10 to 12 makes three handlers.
    for (int id = first; id <= last; id++)
        m_handlers[id] = Entry{[run, id] { run(id); }, update};
}

void CCmdTarget::OnUpdate(int id, UpdateHandler update)
{
    m_handlers[id].update = std::move(update);
}
