#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// An ini file as the programs keep their settings: "[Section]" lines and "Key=Value" lines, looked up
// without regard to letter case (file name, sections and keys), UTF-8 (a leading BOM is accepted and
// kept). Keys and values are trimmed of blanks, and a value in a pair of quotes ("..." or '...') reads
// without them; lines starting with ";" or "#" are comments. When a section or key appears twice the
// first one counts. An object is meant for one thread at a time; objects of several threads on the
// same file are fine.
//
// Every read sees the file as it is now (it is read again when it changed); every write goes through
// to the file at once and atomically (a temporary file renamed over the old one), keeping all other
// lines, comments and the line-end style. A write creates the file (not its folder) when it is missing.
// Sections and keys are looked up trimmed of blanks, as they are read. A write is refused (false) when
// the section is empty or holds a line break, "[", "]" or "=", when the key is not isValidKey, or when
// the value holds a line break: such texts could not be read back as the same entry.
class IniFile
{
public:
    // path: the file; its name (and folders) are looked up ignoring case.
    explicit IniFile(const QString &path);

    const QString &path() const { return m_path; }
    bool exists() const;

    QString readString(QStringView section, QStringView key, const QString &defaultValue = {}) const;
    // A value that is not a decimal integer (optional sign, digits, within int range) gives defaultValue.
    int readInteger(QStringView section, QStringView key, int defaultValue) const;
    // readInteger(section, key, defaultValue ? 1 : 0) != 0, as the Windows ini readers do.
    bool readBool(QStringView section, QStringView key, bool defaultValue) const;

    // A key that can be written and read back: not empty, no line break or "=", and (trimmed) not
    // beginning with "[" (a section line) or ";" or "#" (a comment). Brackets inside a key are fine.
    static bool isValidKey(QStringView key);

    bool writeString(QStringView section, QStringView key, const QString &value);
    bool writeInteger(QStringView section, QStringView key, int value);
    bool writeBool(QStringView section, QStringView key, bool value);

    bool sectionExists(QStringView section) const;
    bool valueExists(QStringView section, QStringView key) const;
    QStringList sections() const;
    QStringList keys(QStringView section) const;
    bool deleteKey(QStringView section, QStringView key);
    bool eraseSection(QStringView section);

private:
    struct Line
    {
        enum Kind { Other, Section, Entry } kind = Other;
        QString raw;   // the line as it stands in the file
        QString name;  // section name or key, trimmed
        QString value; // entry value, trimmed
    };

    void load() const;
    void resolvePath();
    bool save(const QList<Line> &lines);
    qsizetype findSection(const QList<Line> &lines, QStringView section) const;
    qsizetype findEntry(const QList<Line> &lines, QStringView section, QStringView key) const;
    static bool validName(QStringView name);

    QString m_folder;
    QString m_name;
    mutable QString m_path;
    mutable QList<Line> m_lines;
    mutable bool m_loaded = false;
    mutable bool m_bom = false;
    mutable bool m_crlf = false;
    mutable QByteArray m_stamp; // inode, size and change time of the file as last read
};
