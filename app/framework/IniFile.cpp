/*
 * Keeps INI text as sections of key and value entries and moves it between memory and disk. Load
 * reads a bounded head of the file and hands it to Parse, which feeds ParseLine one line at a time
 * with the current section as shared state; Save turns the entries back into text and writes it
 * through AtomicWriteFile. Comments and lines that do not parse are not stored, so a load followed
 * by a save drops them. Names are matched without regard to case.
 */
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AtomicFile.h"

namespace {

bool IsControl(QChar c, bool allowTab)
{
    const char16_t u = c.unicode();
    // Tab is let through in values and raw lines but not in names.
    if (u == u'\t')
        return !allowTab;
    return u < 0x20 || u == 0x7F;
}

bool HasControl(const QString& text, bool allowTab)
{
    for (QChar c : text)
        if (IsControl(c, allowTab))
            return true;
    return false;
}

// A name that reads back the same: not empty, no control characters, no blanks at the ends.
bool IsCleanName(const QString& name)
{
    return !name.isEmpty() && !HasControl(name, false) && name == name.trimmed();
}

bool IsQuoted(const QString& value)
{
    // The size test keeps a lone quote character from counting as both its opening and closing
    // quote.
    return value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"');
}

// Values keep blanks at their ends (and outer quotes of their own) by being written in quotes.
QString EncodeValue(const QString& value)
{
    // A value "x" with quotes of its own is written as ""x"", and DecodeValue strips one pair,
    // giving it back unchanged. Without the added pair its own quotes would be lost.
    if (value != value.trimmed() || IsQuoted(value))
        return u'"' + value + u'"';
    return value;
}

QString DecodeValue(const QString& raw)
{
    const QString value = raw.trimmed();
    return IsQuoted(value) ? value.mid(1, value.size() - 2) : value;
}

// Reads at most limit bytes of a regular file; the flag tells whether the file holds more.
// Opened without blocking, so a FIFO or device given as the path cannot hang the reader.
bool ReadHead(const QString& path, qint64 limit, QByteArray& bytes, bool& truncated, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("Cannot open %1").arg(path);
        return false;
    }
    struct stat st = {};
    // fstat looks at the opened descriptor, so the file tested is the one read, even if the path
    // changes in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = QStringLiteral("Not a regular file: %1").arg(path);
        return false;
    }
    // One byte beyond the limit is asked for to detect a longer file: with a limit of 10, a total
    // of 11 means truncated, and bytes is cut back to 10.
    bytes.resize(limit + 1);
    qint64 total = 0;
    while (total < limit + 1) {
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(limit + 1 - total));
        // A signal can interrupt read before data arrives; that is retried, not taken as the end.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += got;
    }
    ::close(fd);
    truncated = total > limit;
    bytes.resize(qMin(total, limit));
    return true;
}

} // namespace

// The old sections are dropped before reading, so a failed Load leaves the object empty with the
// reason in m_strLastError. An oversized file still returns true with its complete leading lines;
// if that head has no line break, lastIndexOf gives -1 and nothing is left.
bool CIniFile::Load(const QString& path)
{
    m_sections.clear();
    m_strLastError.clear();
    QByteArray bytes;
    bool truncated = false;
    if (!ReadHead(path, kMaxFileBytes, bytes, truncated, m_strLastError))
        return false;
    // The line cut by the size limit is incomplete: drop it rather than read half a value.
    if (truncated)
        bytes.truncate(bytes.lastIndexOf('\n') + 1);
    Parse(bytes);
    return true;
}

void CIniFile::Parse(const QByteArray& text)
{
    m_sections.clear();
    Section* current = nullptr;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        qsizetype length = end - start;
        // Handles CR LF line ends: for "a=1\r\n" end is 4, and length drops from 4 to 3.
        if (length > 0 && text[end - 1] == '\r')
            --length;
        // Measured in UTF-8 bytes, as in Set. An overlong line is skipped whole.
        if (length <= kMaxLineBytes)
            ParseLine(QString::fromUtf8(text.constData() + start, length), current);
        start = end + 1;
    }
}

void CIniFile::ParseLine(const QString& rawLine, Section*& current)
{
    if (HasControl(rawLine, true))
        return;
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
        return;
    if (line.startsWith(u'[')) {
        // Reset before the header is checked, so keys after a broken header such as "[abc" are
        // dropped instead of joining the previous section.
        current = nullptr;
        if (!line.endsWith(u']'))
            return;
        const QString name = line.mid(1, line.size() - 2).trimmed();
        if (name.isEmpty())
            return;
        // A repeated header continues the existing section.
        current = FindSection(name);
        if (current == nullptr) {
            m_sections.push_back(Section{name, {}});
            current = &m_sections.back();
        }
        return;
    }
    // The first '=' splits, so "k=a=b" gives the value "a=b". A line without '=' yields -1 and one
    // that starts with it yields 0; both are ignored.
    const qsizetype equals = line.indexOf(u'=');
    if (current == nullptr || equals <= 0)
        return;
    const QString key = line.left(equals).trimmed();
    if (key.isEmpty())
        return;
    // The first of duplicate keys wins here, whereas Set replaces the value.
    for (const Entry& entry : current->entries)
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
            return;
    current->entries.push_back(Entry{key, DecodeValue(line.mid(equals + 1))});
}

bool CIniFile::Save(const QString& path)
{
    m_strLastError.clear();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        m_strLastError = QStringLiteral("Cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    const QByteArray text = ToText();
    std::string error;
    const bool ok = AtomicWriteFile(QFile::encodeName(info.absoluteFilePath()).toStdString(),
        [&text](FILE* file) {
            return std::fwrite(text.constData(), 1, size_t(text.size()), file) == size_t(text.size());
        },
        error);
    if (!ok)
        m_strLastError = QString::fromStdString(error);
    return ok;
}

QByteArray CIniFile::ToText() const
{
    QString text;
    for (const Section& section : m_sections) {
        if (!text.isEmpty())
            text += u'\n';
        text += u'[' + section.name + QStringLiteral("]\n");
        for (const Entry& entry : section.entries)
            text += entry.key + u'=' + EncodeValue(entry.value) + u'\n';
    }
    return text.toUtf8();
}

QString CIniFile::Get(const QString& section, const QString& key) const
{
    const Section* found = FindSection(section);
    if (found == nullptr)
        return QString();
    for (const Entry& entry : found->entries)
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
            return entry.value;
    return QString();
}

bool CIniFile::Set(const QString& section, const QString& key, const QString& value)
{
    // The checks come before the section is looked up, so a refused call adds no empty section.
    if (!IsCleanName(section) || section.contains(u']'))
        return false;
    // These characters would make ParseLine split the key early or take the line for a header or a
    // comment.
    if (!IsCleanName(key) || key.contains(u'=') || key.startsWith(u'[') || key.startsWith(u';') ||
        key.startsWith(u'#'))
        return false;
    // The line must stay short enough for Load to read it back.
    if (HasControl(value, true) ||
        key.toUtf8().size() + 1 + EncodeValue(value).toUtf8().size() > kMaxLineBytes)
        return false;
    Section* target = FindSection(section);
    if (target == nullptr) {
        m_sections.push_back(Section{section, {}});
        target = &m_sections.back();
    }
    for (Entry& entry : target->entries) {
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0) {
            entry.value = value;
            return true;
        }
    }
    target->entries.push_back(Entry{key, value});
    return true;
}

void CIniFile::Remove(const QString& section, const QString& key)
{
    Section* found = FindSection(section);
    if (found == nullptr)
        return;
    // The section remains even when its last entry goes, and ToText still writes its header.
    std::erase_if(found->entries,
        [&key](const Entry& entry) { return entry.key.compare(key, Qt::CaseInsensitive) == 0; });
}

void CIniFile::RemoveSection(const QString& section)
{
    std::erase_if(m_sections,
        [&section](const Section& s) { return s.name.compare(section, Qt::CaseInsensitive) == 0; });
}

CIniFile::Section* CIniFile::FindSection(const QString& name)
{
    for (Section& section : m_sections)
        if (section.name.compare(name, Qt::CaseInsensitive) == 0)
            return &section;
    return nullptr;
}

const CIniFile::Section* CIniFile::FindSection(const QString& name) const
{
    // The search changes nothing, so one loop serves both overloads; the result becomes const
    // again on return.
    return const_cast<CIniFile*>(this)->FindSection(name);
}
