// A small INI file of sections and "key=value" lines, read and written by ourselves because
// QSettings percent-encodes the blank in a section name such as "Recent File List".
#pragma once

#include <QString>
#include <vector>

class CIniFile {
public:
    // What Load reads at most; the rest of a larger file is ignored.
    static constexpr qint64 kMaxFileBytes = 64 * 1024;
    // Longer lines are ignored (a path is at most 4096 bytes).
    static constexpr int kMaxLineBytes = 8192;

    // Replaces the content with what the file holds. The file is hostile: only a regular file is
    // read, only its first kMaxFileBytes bytes, line by line (LF or CR LF); lines with control
    // characters, overlong lines and lines outside a section are skipped, and of a key given
    // twice in a section the first counts. False when the file cannot be read (the content is
    // then empty); a missing file is not an error for the callers, who get empty values.
    bool Load(const QString& path);
    // Writes the content to path atomically (a temporary file renamed over it), creating the
    // folder. False with LastError() set when that fails; the old file is then untouched.
    bool Save(const QString& path);

    // The value, or a null QString when the section or key is absent. Names match ignoring case.
    QString Get(const QString& section, const QString& key) const;
    // Sets a value, adding section and key as needed. Refused (false) when a name or the value
    // could not be read back the same: a line break or other control character anywhere, a
    // section name with ']', a key with '=' or starting with '[' or ';', names empty or with
    // blanks at either end.
    bool Set(const QString& section, const QString& key, const QString& value);
    // Removes one key, or a whole section.
    void Remove(const QString& section, const QString& key);
    void RemoveSection(const QString& section);

    // The file's content as Save writes it (UTF-8).
    QByteArray ToText() const;
    // Replaces the content with what the text holds, with the rules of Load.
    void Parse(const QByteArray& text);

    const QString& LastError() const { return m_strLastError; }

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };

    Section* FindSection(const QString& name);
    const Section* FindSection(const QString& name) const;
    void ParseLine(const QString& line, Section*& current);

    std::vector<Section> m_sections;
    QString m_strLastError;
};
