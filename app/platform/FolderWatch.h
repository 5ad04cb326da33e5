// Watches a folder for new files that match a pattern and reports each one once, after it has
// stopped growing for a quiet period. Driven by the file-system watcher (inotify): the folder's
// changes announce new files, each new file's changes restart its quiet timer, nothing polls.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class CFolderWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 1000;

    explicit CFolderWatch(QObject* parent = nullptr);
    ~CFolderWatch() override;

    // Starts watching folder for files matching pattern (globs separated by ';' or blanks, e.g.
    // "*.dlr"); the files already there are not reported. False when the folder cannot be
    // watched.
    bool Start(const QString& folder, const QString& pattern);
    // Starts watching folder only to tell that its names changed (FolderChanged, FolderGone):
    // nothing is listed or reported per file, so it costs nothing in a large folder.
    bool Follow(const QString& folder);
    void Stop();
    bool IsActive() const { return !m_folder.isEmpty(); }
    QString Folder() const { return m_folder; }
    QString Pattern() const { return m_pattern; }
    // The pattern's globs.
    static QStringList Filters(const QString& pattern);

signals:
    // A new matching file that has not grown for the quiet period.
    void FileReady(const QString& path);
    // A file was added, removed or renamed in the followed folder (Follow only).
    void FolderChanged();
    // The folder went away (deleted, moved, unmounted); the watch has ended.
    void FolderGone(const QString& folder);

private:
    struct Pending {
        std::unique_ptr<QTimer> timer;
        qint64 size = -1;
    };
    // The names of the matching files now in the folder.
    std::set<QString> MatchingNames() const;
    void OnDirectoryChanged();
    void OnFileChanged(const QString& path);
    void OnQuiet(const QString& name);

    QFileSystemWatcher m_watcher;
    QString m_folder;
    bool m_bFollowOnly = false;
    QString m_pattern;
    QStringList m_filters;
    // Matching names in the folder that are already reported, waiting, or were there at start.
    std::set<QString> m_known;
    std::map<QString, Pending> m_pending;
};
