/*
 * Keeps up to nine distinct absolute paths, newest first, and turns them into menu captions. Save
 * rereads the profile and replaces just its own section before writing it back. Profile keys and
 * menu numbers count from 1, while Remove takes the zero-based index.
 */
#include "RecentFileList.h"

#include <QDir>
#include <QFileInfo>

#include "IniFile.h"

namespace {

const QString kSection = QStringLiteral("Recent File List");

QString KeyOf(int index)
{
    return QStringLiteral("File%1").arg(index + 1);
}

bool HasControl(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

} // namespace

QString CRecentFileList::ProfilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/lumacrest/lumacrest.ini");
}

bool CRecentFileList::Add(const QString& path)
{
    if (path.isEmpty() || path.contains(u'\n') || path.contains(u'\r'))
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Adding B to A, B, C gives B, A, C: the older entry goes before the new one is put first.
    m_entries.removeAll(absolute);
    m_entries.prepend(absolute);
    while (m_entries.size() > kMaxEntries)
        m_entries.removeLast();
    return true;
}

void CRecentFileList::Remove(int index)
{
    if (index >= 0 && index < m_entries.size())
        m_entries.removeAt(index);
}

void CRecentFileList::Load(const QString& profilePath)
{
    CIniFile ini;
    ini.Load(profilePath);
    ReadFrom(ini);
}

void CRecentFileList::ReadFrom(const CIniFile& ini)
{
    m_entries.clear();
    for (int i = 0; i < kMaxEntries; ++i) {
        const QString path = ini.Get(kSection, KeyOf(i));
        // A skipped key leaves no gap: with File2 rejected, File3 becomes entry 1.
        if (path.isEmpty() || HasControl(path) || !QDir::isAbsolutePath(path) || m_entries.contains(path))
            continue;
        m_entries.append(path);
    }
}

bool CRecentFileList::Save(const QString& profilePath)
{
    CIniFile ini;
    ini.Load(profilePath);
    WriteTo(ini);
    return ini.Save(profilePath);
}

void CRecentFileList::WriteTo(CIniFile& ini) const
{
    // Without this, a list that has become shorter would leave its old higher keys behind.
    ini.RemoveSection(kSection);
    int key = 0;
    // The number advances only after a successful Set, so a refused path leaves no hole in the
    // keys.
    for (const QString& path : m_entries)
        if (ini.Set(kSection, KeyOf(key), path))
            ++key;
}

QStringList CRecentFileList::MenuTexts(const QString& currentFolder) const
{
    QStringList texts;
    for (int i = 0; i < m_entries.size(); ++i) {
        QString name = DisplayName(m_entries[i], currentFolder);
        name.replace(u'&', QStringLiteral("&&"));
        // The name goes in last, so a "%1" inside a file name is not taken for a placeholder.
        texts.append(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
    }
    return texts;
}

QString CRecentFileList::DisplayName(const QString& path, const QString& currentFolder, int maxLength)
{
    const QFileInfo info(path);
    if (!currentFolder.isEmpty() && QDir::cleanPath(info.path()) == QDir::cleanPath(currentFolder))
        return AbbreviatePath(info.fileName(), maxLength);
    return AbbreviatePath(path, maxLength);
}

QString CRecentFileList::AbbreviatePath(const QString& path, int maxLength)
{
    if (path.size() <= maxLength)
        return path;
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    // "/first" stays in front of the "..."; a file in the root or a first-level folder has
    // nothing to leave out.
    const qsizetype firstEnd = path.startsWith(u'/') ? path.indexOf(u'/', 1) : -1;
    if (firstEnd < 0 || firstEnd >= path.size() - name.size() - 1)
        return name;
    const QString head = path.left(firstEnd) + QStringLiteral("/...");
    QString tail = path.mid(firstEnd);
    if (head.size() + 1 + name.size() > maxLength)
        return name;
    // Each pass drops the tail's leading folder. The check above ensures that "/name" alone fits,
    // so indexOf finds a slash on every pass and the loop ends. With maxLength 30,
    // "/home/user/pictures/holiday/beach.png" (37) becomes "/home/.../holiday/beach.png" (27).
    while (head.size() + tail.size() > maxLength)
        tail = tail.mid(tail.indexOf(u'/', 1));
    return head + tail;
}
