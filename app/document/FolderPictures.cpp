/*
 * Lists one folder's pictures on a worker thread and hands the sorted names to the thread that
 * owns the object. Follow starts the watch and the first listing; a later change restarts a timer,
 * whose timeout starts another. The worker leaves its names in m_result under m_mutex and queues
 * TakeListing, which joins it, moves them to m_names and emits Listed. One worker exists at a
 * time, so a listing asked for while one runs is remembered in m_bListAgain.
 */
#include "app/document/FolderPictures.h"

#include <algorithm>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <QFile>

#include "formats/FormatRegistry.h"

namespace {

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The run of digits at i: its end, and where its significant digits start.
struct DigitRun {
    qsizetype end = 0;
    qsizetype significant = 0;
};

DigitRun ReadRun(const QString& s, qsizetype i)
{
    DigitRun run{i, i};
    while (run.end < s.size() && IsDigit(s[run.end]))
        run.end++;
    // Stops before the last digit, so a run of zeros keeps one: "000" gives significant 2 and end
    // 3.
    while (run.significant < run.end - 1 && s[run.significant] == u'0')
        run.significant++;
    return run;
}

const std::set<std::string>& PictureExtensions()
{
    // Built once; the language makes this initialization thread-safe, which matters because the
    // worker gets here through ListFolder.
    static const std::set<std::string> extensions = [] {
        std::set<std::string> all{"dlr"};
        for (const std::vector<std::string>& group : KnownExtensions(false))
            all.insert(group.begin(), group.end());
        return all;
    }();
    return extensions;
}

bool IsRegularFile(const std::string& folder, const dirent& entry)
{
    if (entry.d_type == DT_REG)
        return true;
    // Links must be followed and some file systems report no type, so only these two cost a stat.
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat st {};
    return stat((folder + '/' + entry.d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int NaturalCompare(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    // Of names equal but for leading zeros, the one with fewer comes first.
    int zeros = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const DigitRun ra = ReadRun(a, i);
            const DigitRun rb = ReadRun(b, j);
            const qsizetype la = ra.end - ra.significant;
            const qsizetype lb = rb.end - rb.significant;
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // and no length overflows: "2" against "10" is 1 digit against 2.
            if (la != lb)
                return la < lb ? -1 : 1;
            for (qsizetype k = 0; k < la; k++) {
                const QChar ca = a[ra.significant + k];
                const QChar cb = b[rb.significant + k];
                if (ca != cb)
                    return ca < cb ? -1 : 1;
            }
            // Only the first difference in zeros is kept, and it counts only if the rest ties:
            // "a01" against "a1" gives 1.
            if (zeros == 0 && (ra.significant - i) != (rb.significant - j))
                zeros = (ra.significant - i) < (rb.significant - j) ? -1 : 1;
            i = ra.end;
            j = rb.end;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        i++;
        j++;
    }
    const bool aLeft = i < a.size();
    const bool bLeft = j < b.size();
    if (aLeft != bLeft)
        return aLeft ? 1 : -1;
    if (zeros != 0)
        return zeros;
    // Names differing only in case get here; comparing code units leaves 0 for identical names
    // alone.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

CFolderPictures::CFolderPictures(QObject* parent) : QObject(parent)
{
    m_relist.setSingleShot(true);
    m_relist.setInterval(kRelistDelayMs);
    connect(&m_relist, &QTimer::timeout, this, &CFolderPictures::StartListing);
    // Starting a running timer restarts it, so a burst of changes ends in one listing.
    connect(&m_watch, &CFolderWatch::FolderChanged, this, [this] { m_relist.start(); });
    connect(&m_watch, &CFolderWatch::FolderGone, this, [this] {
        // A folder that went away has no pictures left; a new folder of its name is not followed.
        TakeListing(true);
        m_names.clear();
        m_bListed = true;
        emit Listed();
    });
}

CFolderPictures::~CFolderPictures()
{
    // Destroying a joinable std::thread ends the program, and the worker still uses this object.
    if (m_worker.joinable())
        m_worker.join();
}

bool CFolderPictures::IsPictureName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (name.isEmpty() || name.startsWith(u'.') || dot < 0)
        return false;
    const std::string extension = name.mid(dot + 1).toLower().toStdString();
    return PictureExtensions().count(extension) != 0;
}

QStringList CFolderPictures::ListFolder(const QString& folder)
{
    QStringList names;
    const std::string path = QFile::encodeName(folder).toStdString();
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (IsPictureName(name) && IsRegularFile(path, *entry))
            names << name;
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

void CFolderPictures::Follow(const QString& folder)
{
    if (folder == m_folder)
        return;
    Stop();
    m_folder = folder;
    m_watch.Follow(folder);
    StartListing();
}

void CFolderPictures::Stop()
{
    // The join comes first because the worker writes m_result and reads m_nGeneration; after it
    // both can change without the lock.
    if (m_worker.joinable())
        m_worker.join();
    m_watch.Stop();
    m_relist.stop();
    m_result.reset();
    m_folder.clear();
    m_names.clear();
    m_bListed = false;
    m_bListAgain = false;
    m_nGeneration++;
}

const QStringList& CFolderPictures::Names()
{
    // May block, and emits Listed before returning. With no folder followed there is no worker,
    // and the list is empty.
    if (!m_bListed)
        TakeListing(true);
    return m_names;
}

void CFolderPictures::StartListing()
{
    if (m_folder.isEmpty())
        return;
    if (m_worker.joinable()) {
        bool finished = false;
        {
            std::lock_guard lock(m_mutex);
            finished = m_result.has_value();
        }
        if (!finished) {
            // The running worker may already have read past what changed, so its listing cannot
            // answer this request.
            m_bListAgain = true;
            return;
        }
        // The result is there but its queued call has not run yet. The thread must be joined
        // before m_worker can be assigned again.
        TakeListing(true);
        if (m_worker.joinable())
            return; // TakeListing started the listing asked meanwhile
    }
    const QString folder = m_folder;
    const uint64_t generation = m_nGeneration;
    m_worker = std::thread([this, folder, generation] {
        QStringList names = ListFolder(folder);
        {
            std::lock_guard lock(m_mutex);
            if (generation == m_nGeneration)
                m_result = std::move(names);
        }
        // Queued, so m_names is changed on the object's own thread and not on the worker.
        QMetaObject::invokeMethod(this, [this] { TakeListing(false); }, Qt::QueuedConnection);
    });
}

void CFolderPictures::TakeListing(bool waitForIt)
{
    if (!m_worker.joinable())
        return;
    // A queued call can arrive after its result was taken and a newer worker started; joining that
    // one would block this thread.
    if (!waitForIt) {
        std::lock_guard lock(m_mutex);
        if (!m_result)
            return;
    }
    // Joined without holding m_mutex, which the worker needs to store its names.
    m_worker.join();
    std::optional<QStringList> result;
    {
        std::lock_guard lock(m_mutex);
        result.swap(m_result);
    }
    if (!result)
        return;
    m_names = std::move(*result);
    m_bListed = true;
    emit Listed();
    // The flag is cleared before StartListing, so one remembered request leads to one more
    // listing.
    if (std::exchange(m_bListAgain, false))
        StartListing();
}
