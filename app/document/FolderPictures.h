// The pictures of one folder, in natural order, for stepping from a picture to its neighbours.
// The folder is listed on a worker thread (a folder of many thousand files never holds up the
// user-interface thread) and listed again whenever its names change.
//
// A folder's pictures are its regular files (links followed) whose extension the program opens
// by name, or ".dlr"; hidden files (a leading '.') are left out.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "app/platform/FolderWatch.h"

// Natural order of file names: runs of ASCII digits compare by their value ("img2" before
// "img10"), everything else by its case-folded characters. Names equal that way ("a01", "a1";
// "A", "a") are ordered by fewer leading zeros first, then by their code units, so the order
// is total. Negative, zero or positive, as a comparison.
int NaturalCompare(const QString& a, const QString& b);
inline bool NaturalLess(const QString& a, const QString& b) { return NaturalCompare(a, b) < 0; }

class CFolderPictures : public QObject {
    Q_OBJECT
public:
    // After a change the folder is listed again once it has been quiet this long.
    static constexpr int kRelistDelayMs = 150;

    explicit CFolderPictures(QObject* parent = nullptr);
    // Waits for a listing under way.
    ~CFolderPictures() override;

    // Whether a file name is a picture name: not hidden, with an extension the format table
    // opens, or "dlr" (extensions compare ignoring case).
    static bool IsPictureName(const QString& name);
    // The folder's picture names now, in natural order (blocking; the worker's job).
    static QStringList ListFolder(const QString& folder);

    // Starts listing folder on the worker and following its changes; nothing when it is the
    // folder already followed.
    void Follow(const QString& folder);
    void Stop();
    const QString& Folder() const { return m_folder; }
    // A listing of the followed folder has arrived (it may be a change behind).
    bool IsListed() const { return m_bListed; }
    // The names, waiting for the first listing if it is still under way.
    const QStringList& Names();
    // The names as listed last, without waiting (empty before the first listing).
    const QStringList& ListedNames() const { return m_names; }

signals:
    // A listing arrived: the first one, or one after the folder changed.
    void Listed();

private:
    void StartListing();
    // Takes the worker's listing when it has one (waitForIt: joins the worker first).
    void TakeListing(bool waitForIt);

    CFolderWatch m_watch;
    QTimer m_relist;
    QString m_folder;
    QStringList m_names;
    bool m_bListed = false;
    // Another change came while the worker listed: list again when it is done.
    bool m_bListAgain = false;
    std::thread m_worker;
    std::mutex m_mutex;
    // The worker's result, for the folder of generation m_nGeneration.
    std::optional<QStringList> m_result;
    uint64_t m_nGeneration = 0;
};
