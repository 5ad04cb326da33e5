// Command targets: objects that handle command ids and answer their update requests (enable,
// check mark, item text). Commands travel a route of targets; the first that knows an id wins.
#pragma once

#include <functional>
#include <map>
#include <QString>

class QAction;

// The state an update handler sets for one command; applied to the command's action at once.
class CCmdUI {
public:
    CCmdUI(int id, QAction* action) : m_nID(id), m_pAction(action) {}

    void Enable(bool enabled = true);
    void SetCheck(bool checked = true);
    void SetText(const QString& text);

    int m_nID;
    QAction* m_pAction;
    bool m_bEnabled = true;
    bool m_bChecked = false;
};

class CCmdTarget {
public:
    using Handler = std::function<void()>;
    using UpdateHandler = std::function<void(CCmdUI&)>;

    virtual ~CCmdTarget() = default;

    // Runs the handler of id; false when this target has none.
    bool RunCommand(int id);
    // Asks the update handler of id; false when this target has none.
    bool UpdateCommand(CCmdUI& ui);
    bool HasCommand(int id) const { return m_handlers.count(id) && m_handlers.at(id).run; }

protected:
    // Registers what id does and, optionally, when it is enabled.
    void OnCommand(int id, Handler run, UpdateHandler update = {});
    void OnCommandRange(int first, int last, std::function<void(int)> run,
                        UpdateHandler update = {});
    void OnUpdate(int id, UpdateHandler update);

private:
    struct Entry {
        Handler run;
        UpdateHandler update;
    };
    std::map<int, Entry> m_handlers;
};
