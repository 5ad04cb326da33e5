/*
 * Turns the file-system watcher's signals into reports about one folder. Start records the names
 * already there in m_known; OnDirectoryChanged compares a fresh listing with them and gives each
 * new name a timer in m_pending. OnFileChanged restarts that timer, and OnQuiet reports the file
 * once its size has held still. Follow does without listing and timers and passes directory
 * changes on. Both begin with Stop, so one watch runs at a time.
 */
#include "app/platform/FolderWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

CFolderWatch::CFolderWatch(QObject* parent) : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &CFolderWatch::OnDirectoryChanged);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &CFolderWatch::OnFileChanged);
}

CFolderWatch::~CFolderWatch() = default;

QStringList CFolderWatch::Filters(const QString& pattern)
{
    // A run of separators counts as one: "*.dlr; *.bmp" gives two globs. A blank pattern gives
    // none, which Start refuses.
    return pattern.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
}

bool CFolderWatch::Start(const QString& folder, const QString& pattern)
{
    Stop();
    const QFileInfo info(folder);
    const QStringList filters = Filters(pattern);
    if (!info.isDir() || filters.isEmpty())
        return false;
    const QString path = info.absoluteFilePath();
    if (!m_watcher.addPath(path))
        return false;
    m_folder = path;
    m_pattern = pattern.trimmed();
    m_filters = filters;
    // Needs m_folder and m_filters set first, since the listing reads both.
    m_known = MatchingNames();
    return true;
}

bool CFolderWatch::Follow(const QString& folder)
{
    Stop();
    const QFileInfo info(folder);
    const QString path = info.absoluteFilePath();
    if (!info.isDir() || !m_watcher.addPath(path))
        return false;
    m_folder = path;
    m_bFollowOnly = true;
    return true;
}

void CFolderWatch::Stop()
{
    // Qt warns when removePaths gets an empty list, hence the checks.
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    // Destroys the waiting timers too, so no OnQuiet follows from them.
    m_pending.clear();
    m_known.clear();
    m_folder.clear();
    m_pattern.clear();
    m_filters.clear();
    m_bFollowOnly = false;
}

std::set<QString> CFolderWatch::MatchingNames() const
{
    const QStringList names =
        QDir(m_folder).entryList(m_filters, QDir::Files | QDir::NoDotAndDotDot | QDir::Readable);
    return {names.begin(), names.end()};
}

void CFolderWatch::OnDirectoryChanged()
{
    if (!IsActive())
        return;
    if (!QFileInfo(m_folder).isDir() || !m_watcher.directories().contains(m_folder)) {
        // Copied because Stop clears m_folder before the signal is sent.
        const QString folder = m_folder;
        Stop();
        emit FolderGone(folder);
        return;
    }
    if (m_bFollowOnly) {
        emit FolderChanged();
        return;
    }
    const std::set<QString> names = MatchingNames();
    // A name that left the folder is forgotten: a new file of that name later is a new file.
    for (auto it = m_known.begin(); it != m_known.end();) {
        if (names.count(*it)) {
            ++it;
            continue;
        }
        // Drops the timer with the entry, so a file that vanished while waiting is not reported.
        m_pending.erase(*it);
        it = m_known.erase(it);
    }
    for (const QString& name : names) {
        if (!m_known.insert(name).second)
            continue;
        const QString path = QDir(m_folder).filePath(name);
        Pending& pending = m_pending[name];
        // The size OnQuiet will compare with when the timer fires.
        pending.size = QFileInfo(path).size();
        pending.timer = std::make_unique<QTimer>();
        pending.timer->setSingleShot(true);
        pending.timer->setInterval(kQuietMs);
        connect(pending.timer.get(), &QTimer::timeout, this, [this, name] { OnQuiet(name); });
        pending.timer->start();
        m_watcher.addPath(path);
    }
}

void CFolderWatch::OnFileChanged(const QString& path)
{
    auto it = m_pending.find(QFileInfo(path).fileName());
    if (it == m_pending.end())
        return;
    it->second.size = QFileInfo(path).size();
    // Starts the full wait again: a change 900 ms into it moves the timeout to 1900 ms.
    it->second.timer->start();
}

void CFolderWatch::OnQuiet(const QString& name)
{
    auto it = m_pending.find(name);
    if (it == m_pending.end())
        return;
    const QString path = QDir(m_folder).filePath(name);
    const QFileInfo info(path);
    if (!info.isFile()) {
        m_pending.erase(it);
        return;
    }
    // A change the watcher did not report (a missed event) still counts as growth.
    if (info.size() != it->second.size) {
        // With 4096 bytes noted and 8192 found, the file waits another kQuietMs.
        it->second.size = info.size();
        it->second.timer->start();
        return;
    }
    m_watcher.removePath(path);
    // The timer that called us goes after this call returns.
    it->second.timer.release()->deleteLater();
    // Erased before the signal, so a handler may call Stop or Start; path is a local copy and
    // outlives both.
    m_pending.erase(it);
    emit FileReady(path);
}
