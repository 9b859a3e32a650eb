/*
 * Reads and rewrites an ini file while keeping every line it does not touch. load() parses the
 * file into a list of Line records (raw text plus parsed kind, name and value) and keeps that list
 * until the file's stat stamp changes; readers search it through findSection and findEntry. Each
 * write takes a process-wide mutex, forces a fresh load, edits a copy of the list and hands it to
 * save(). save() writes all raw lines back through QSaveFile and marks the cache stale.
 */
#include "IniFile.h"

#include "ProgramFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <sys/stat.h>

namespace {
// Writes of one process are serialised so that two threads do not lose each other's change.
QMutex &writeMutex()
{
    // One mutex for all IniFile objects of the process, whatever file they name, so writes to
    // different files also wait for each other.
    static QMutex mutex;
    return mutex;
}
} // namespace

IniFile::IniFile(const QString &path)
{
    // The folder and bare name are kept apart so the path can be looked up again later, by
    // resolvePath and by load when the file is not found as spelt.
    const QFileInfo info(path);
    m_folder = info.path();
    m_name = info.fileName();
    resolvePath();
}

void IniFile::resolvePath()
{
    m_path = FindPathIgnoringCase(m_folder, m_name);
}

bool IniFile::exists() const
{
    return QFileInfo(m_path).isFile();
}

void IniFile::load() const
{
    struct stat st
    {
    };
    const QByteArray native = QFile::encodeName(m_path);
    // A failed stat, or a path that is not a regular file, counts as a missing file.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // the file may have appeared since, spelt another way
        const QString found = FindPathIgnoringCase(m_folder, m_name);
        // Only a different path that now names a file starts a reload; clearing m_loaded makes
        // that nested load parse it instead of comparing stamps.
        if (found != m_path && QFileInfo(found).isFile()) {
            m_path = found;
            m_loaded = false;
            load();
            return;
        }
        // Missing file: an empty, loaded list with no stamp, so readers get their defaults, and
        // the next successful stat always differs from the cleared stamp and reloads.
        m_lines.clear();
        m_loaded = true;
        m_stamp.clear();
        m_bom = false;
        return;
    }
    // Stamp example: inode 12, 340 bytes, modified at 5 s and 7 ns gives "12:340:5.7".
    const QByteArray stamp = QByteArray::number(qulonglong(st.st_ino)) + ':' +
                             QByteArray::number(qlonglong(st.st_size)) + ':' +
                             QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
                             QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
    // An unchanged stamp keeps the parsed list; any change of inode (a file renamed over this
    // one), size or time reparses.
    if (m_loaded && stamp == m_stamp)
        return;

    // If open fails after a successful stat, the list stays empty but the stamp is recorded, so
    // the file is not read again until it changes.
    m_lines.clear();
    m_loaded = true;
    m_stamp = stamp;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = file.readAll();
    // The BOM is removed before parsing and remembered so that save() writes it back.
    m_bom = bytes.startsWith("\xEF\xBB\xBF");
    if (m_bom)
        bytes.remove(0, 3);
    // A single CRLF anywhere makes save() end every line with CRLF.
    m_crlf = bytes.contains("\r\n");
    const QString text = QString::fromUtf8(bytes);
    const QStringList raws = text.split(u'\n');
    m_lines.reserve(raws.size());
    for (qsizetype i = 0; i < raws.size(); ++i) {
        QString raw = raws.at(i);
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        if (i == raws.size() - 1 && raw.isEmpty())
            break; // the text ended with a line break
        Line line;
        line.raw = raw;
        const QString t = raw.trimmed();
        // A line is a section only when its trimmed text starts with '[' and has a ']' later; text
        // after the ']' is ignored, so "[A] ;x" names A. Anything else that is not an entry stays
        // Other and is kept as raw text.
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            if (close > 0) {
                line.kind = Line::Section;
                line.name = t.mid(1, close - 1).trimmed();
            }
        } else if (!t.isEmpty() && !t.startsWith(u';') && !t.startsWith(u'#')) {
            const qsizetype eq = t.indexOf(u'=');
            // eq > 0 needs some text before '=', so "=1" stays Other and never matches a key.
            if (eq > 0) {
                line.kind = Line::Entry;
                line.name = t.left(eq).trimmed();
                line.value = t.mid(eq + 1).trimmed();
                // a value in a pair of quotes reads without them, as the Windows ini readers do
                if (line.value.size() >= 2 && (line.value.front() == u'"' || line.value.front() == u'\'') &&
                    line.value.back() == line.value.front())
                    line.value = line.value.mid(1, line.value.size() - 2);
            }
        }
        m_lines.append(std::move(line));
    }
}

qsizetype IniFile::findSection(const QList<Line> &lines, QStringView section) const
{
    // The first section line whose trimmed name matches, ignoring case, wins, so entries under a
    // later duplicate section are never found.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).kind == Line::Section &&
            QStringView(lines.at(i).name).compare(section.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniFile::findEntry(const QList<Line> &lines, QStringView section, QStringView key) const
{
    const qsizetype start = findSection(lines, section);
    if (start < 0)
        return -1;
    // Only the lines up to the next section line belong to the section; the first matching key in
    // that span counts.
    for (qsizetype i = start + 1; i < lines.size() && lines.at(i).kind != Line::Section; ++i) {
        if (lines.at(i).kind == Line::Entry &&
            QStringView(lines.at(i).name).compare(key.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString IniFile::readString(QStringView section, QStringView key, const QString &defaultValue) const
{
    load();
    const qsizetype i = findEntry(m_lines, section, key);
    return i < 0 ? defaultValue : m_lines.at(i).value;
}

int IniFile::readInteger(QStringView section, QStringView key, int defaultValue) const
{
    load();
    const qsizetype i = findEntry(m_lines, section, key);
    if (i < 0)
        return defaultValue;
    // Only an optional sign followed by at least one ASCII digit passes: "-42" gives -42, while
    // "+", "4 2", "0x10" or "1.5" give defaultValue.
    const QString &v = m_lines.at(i).value;
    qsizetype p = 0;
    if (p < v.size() && (v.at(p) == u'+' || v.at(p) == u'-'))
        ++p;
    if (p >= v.size())
        return defaultValue;
    for (qsizetype k = p; k < v.size(); ++k) {
        if (v.at(k) < u'0' || v.at(k) > u'9')
            return defaultValue;
    }
    bool ok = false;
    // toInt reports overflow through ok, so "99999999999" also gives defaultValue.
    const int n = v.toInt(&ok, 10);
    return ok ? n : defaultValue;
}

bool IniFile::readBool(QStringView section, QStringView key, bool defaultValue) const
{
    // Any integer other than 0 is true; a value such as "yes" is not an integer and gives
    // defaultValue.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::validName(QStringView name)
{
    // Used for section names: besides line breaks and '=', brackets are refused anywhere because a
    // ']' would end the section line early when it is read back.
    if (name.trimmed().isEmpty())
        return false;
    for (QChar c : name) {
        if (c == u'\r' || c == u'\n' || c == u'[' || c == u']' || c == u'=')
            return false;
    }
    return true;
}

bool IniFile::isValidKey(QStringView key)
{
    const QStringView k = key.trimmed();
    // A line that begins with "[" is a section, one with ";" or "#" a comment.
    if (k.isEmpty() || k.front() == u'[' || k.front() == u';' || k.front() == u'#')
        return false;
    for (QChar c : k) {
        if (c == u'\r' || c == u'\n' || c == u'=')
            return false;
    }
    return true;
}

bool IniFile::save(const QList<Line> &lines)
{
    // Every line, the last included, is followed by the file's line end, so a written file always
    // ends with one.
    QByteArray out;
    if (m_bom)
        out += "\xEF\xBB\xBF";
    const char *eol = m_crlf ? "\r\n" : "\n";
    for (const Line &line : lines) {
        out += line.raw.toUtf8();
        out += eol;
    }
    // QSaveFile writes a temporary file and commit() renames it over m_path; cancelWriting after a
    // short write leaves the old file as it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // Clearing m_loaded makes the next read parse the new file whatever its stamp; m_lines still
    // holds the old list until then.
    m_loaded = false;
    return true;
}

bool IniFile::writeString(QStringView section, QStringView key, const QString &value)
{
    // Checks come before the mutex is taken; a refused write changes nothing and returns false.
    if (!validName(section) || !isValidKey(key) || value.contains(u'\r') || value.contains(u'\n'))
        return false;
    QMutexLocker locker(&writeMutex());
    // When nothing is at the remembered path it is looked up again, so a file created meanwhile
    // under another spelling is updated instead of a second one being made.
    if (!exists())
        resolvePath();
    // Forces a full reread under the lock instead of trusting the stamp, so the list edited below
    // is the file as it is now.
    m_loaded = false;
    load();
    QList<Line> lines = m_lines;
    const QString sec = section.trimmed().toString();
    const QString k = key.trimmed().toString();
    // The stored value is trimmed, matching how load() reads values back.
    const QString v = value.trimmed();
    const qsizetype entry = findEntry(lines, sec, k);
    if (entry >= 0) {
        Line &line = lines[entry];
        // The line is rebuilt from the stored key spelling and the new value, so its former
        // spacing and any quotes around the old value are dropped.
        line.value = v;
        line.raw = line.name + u'=' + v;
    } else {
        Line line;
        line.kind = Line::Entry;
        line.name = k;
        line.value = v;
        line.raw = k + u'=' + v;
        const qsizetype start = findSection(lines, sec);
        // A missing section is appended at the end of the file, followed by its first entry.
        if (start < 0) {
            Line head;
            head.kind = Line::Section;
            head.name = sec;
            head.raw = u'[' + sec + u']';
            lines.append(head);
            lines.append(line);
        } else {
            // after the last entry of the section (blank lines and comments before the next section stay
            // where they are)
            qsizetype at = start + 1;
            // Example: [A], x=1, ;note, a blank line, [B] puts the new entry right after x=1; a
            // section without entries gets it directly below its header.
            for (qsizetype i = start + 1; i < lines.size() && lines.at(i).kind != Line::Section; ++i) {
                if (lines.at(i).kind == Line::Entry)
                    at = i + 1;
            }
            lines.insert(at, line);
        }
    }
    return save(lines);
}

bool IniFile::writeInteger(QStringView section, QStringView key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(QStringView section, QStringView key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::sectionExists(QStringView section) const
{
    load();
    return findSection(m_lines, section) >= 0;
}

bool IniFile::valueExists(QStringView section, QStringView key) const
{
    load();
    return findEntry(m_lines, section, key) >= 0;
}

QStringList IniFile::sections() const
{
    load();
    QStringList out;
    for (const Line &line : std::as_const(m_lines)) {
        // Duplicates are dropped ignoring case, and the first spelling is kept.
        if (line.kind == Line::Section && !out.contains(line.name, Qt::CaseInsensitive))
            out.append(line.name);
    }
    return out;
}

QStringList IniFile::keys(QStringView section) const
{
    load();
    QStringList out;
    const qsizetype start = findSection(m_lines, section);
    if (start < 0)
        return out;
    for (qsizetype i = start + 1; i < m_lines.size() && m_lines.at(i).kind != Line::Section; ++i) {
        if (m_lines.at(i).kind == Line::Entry && !out.contains(m_lines.at(i).name, Qt::CaseInsensitive))
            out.append(m_lines.at(i).name);
    }
    return out;
}

bool IniFile::deleteKey(QStringView section, QStringView key)
{
    QMutexLocker locker(&writeMutex());
    m_loaded = false;
    load();
    QList<Line> lines = m_lines;
    const qsizetype entry = findEntry(lines, section, key);
    // A key that is not there counts as deleted: true, and the file is not written.
    if (entry < 0)
        return true;
    lines.removeAt(entry);
    return save(lines);
}

bool IniFile::eraseSection(QStringView section)
{
    QMutexLocker locker(&writeMutex());
    m_loaded = false;
    load();
    QList<Line> lines = m_lines;
    const qsizetype start = findSection(lines, section);
    if (start < 0)
        return true;
    // The section ends at the next section line, so comments and blank lines after its last entry
    // go with it; only the first matching section is removed.
    qsizetype end = start + 1;
    while (end < lines.size() && lines.at(end).kind != Line::Section)
        ++end;
    lines.remove(start, end - start);
    return save(lines);
}
