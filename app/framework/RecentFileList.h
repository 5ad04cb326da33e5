// The list of the nine files opened last, most recent first, kept in the program's profile
// file: section "Recent File List", keys "File1".."File9".
#pragma once

#include <QString>
#include <QStringList>

class CIniFile;

class CRecentFileList {
public:
    static constexpr int kMaxEntries = 9;
    // Longest path shown in full in the File menu; longer ones are abbreviated.
    static constexpr int kMaxDisplayLength = 30;
    // The File menu's placeholder item while the list is empty (shown grayed).
    static QString EmptyMenuText() { return QStringLiteral("Recent File"); }

    // $XDG_CONFIG_HOME/lumacrest/lumacrest.ini, or ~/.config/lumacrest/lumacrest.ini when the
    // variable is unset, empty or not an absolute path.
    static QString ProfilePath();

    // Puts the file's absolute path first, dropping an older entry of the same path and the
    // entries beyond nine. Refused (false, list unchanged) for an empty path or one holding a
    // line break, which the profile file could not keep.
    bool Add(const QString& path);
    // Removes entry index (0 = most recent); an index out of range does nothing.
    void Remove(int index);
    void Clear() { m_entries.clear(); }
    const QStringList& Entries() const { return m_entries; }

    // Reads the list from the profile file (a missing or unreadable file gives an empty list).
    // Entries that are empty, not absolute, hold a control character or repeat an earlier one
    // are dropped; the rest keep their order.
    void Load() { Load(ProfilePath()); }
    void Load(const QString& profilePath);
    // Writes the list into the profile file, keeping its other sections; false when the file
    // cannot be written (it is then untouched).
    bool Save() { return Save(ProfilePath()); }
    bool Save(const QString& profilePath);
    // The same on an INI file in memory.
    void ReadFrom(const CIniFile& ini);
    void WriteTo(CIniFile& ini) const;

    // The File menu's items: "&1 name" .. "&9 name", the path shortened for display and '&'
    // doubled. A file in currentFolder shows by its name alone.
    QStringList MenuTexts(const QString& currentFolder) const;
    // One entry as the menu shows it (without the "&n " prefix and '&' doubling).
    static QString DisplayName(const QString& path, const QString& currentFolder,
        int maxLength = kMaxDisplayLength);
    // A path longer than maxLength as "/first/.../last folders/name", keeping as many trailing
    // folders as fit; the name alone when even "/first/.../name" does not fit.
    static QString AbbreviatePath(const QString& path, int maxLength);

private:
    QStringList m_entries;
};
