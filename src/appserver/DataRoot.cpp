/*
 * Maps a client's server path to a local path below one root folder. The constructor creates that
 * folder and caches its canonical path. If canonicalization fails, it keeps the cleaned absolute
 * path instead. map strips an optional drive prefix and refuses the other absolute forms, then
 * splits the rest on either separator and checks each component. It then hands the components to
 * resolve, which matches existing names ignoring case, and to confined, which checks where the
 * result really lies after links are followed.
 */
#include "DataRoot.h"

#include "BlockFile.h"
#include "ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

DataRoot::DataRoot(const QString &folder) : m_folder(QDir::cleanPath(QDir(folder).absolutePath()))
{
    // The folder is made first because canonicalFilePath gives an empty string for a path that
    // does not exist.
    QDir().mkpath(m_folder);
    m_canonical = QFileInfo(m_folder).canonicalFilePath();
    if (m_canonical.isEmpty())
        m_canonical = m_folder;
}

bool DataRoot::map(const QString &serverPath, QString *localPath, QString *error) const
{
    auto refuse = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QString rest = serverPath;
    // A drive prefix needs an ASCII letter, then nothing or a separator. "D:" and "D:\a" pass, and
    // "D:\a\b" leaves "\a\b". "Da:" has no colon at position 1 and is split as an ordinary
    // relative path.
    if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':')) {
        if (!rest.at(0).isLetter() || rest.at(0).unicode() > 0x7f)
            return refuse(QStringLiteral("路径不合法：") + serverPath);
        if (rest.size() > 2 && rest.at(2) != QLatin1Char('\\') && rest.at(2) != QLatin1Char('/'))
            return refuse(QStringLiteral("路径不合法：") + serverPath);
        rest = rest.mid(2);
    } else if (rest.startsWith(QLatin1Char('/'))) {
        // These two tests run only when there was no drive prefix, so "D:/a" is accepted while
        // "/a" and "\\host" are refused. A single leading "\" passes as a root-relative path.
        return refuse(QStringLiteral("路径不合法：") + serverPath);
    } else if (rest.startsWith(QLatin1String("\\\\"))) {
        return refuse(QStringLiteral("路径不合法：") + serverPath);
    }
    QStringList parts;
    qsizetype start = 0;
    // The loop runs one past the end so that the last component is flushed without a trailing
    // separator. For "\a\\b\" the empty pieces are skipped and parts becomes a, b.
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest.at(i) == QLatin1Char('\\') || rest.at(i) == QLatin1Char('/')) {
            const QString part = rest.mid(start, i - start);
            start = i + 1;
            if (part.isEmpty())
                continue;
            if (!IsSafePathComponent(part))
                return refuse(QStringLiteral("路径不合法：") + serverPath);
            // An upload still being written (or one that was cut off) is nobody's to read.
            if (BlockFile::isTemporaryName(part))
                return refuse(QStringLiteral("文件不存在：") + serverPath);
            parts.append(part);
        }
    }
    const QString local = resolve(parts);
    // Components are already free of "." and "..", so this check is what stops a symbolic link
    // inside the root from pointing outside it.
    if (!confined(local))
        return refuse(QStringLiteral("路径不合法：") + serverPath);
    *localPath = local;
    return true;
}

QString DataRoot::resolve(const QStringList &parts) const
{
    // Unlike FindPathIgnoringCase, a missing component keeps the components before it as found, so a
    // new file lands in the existing folder whatever the letter case the caller used for it.
    QString current = m_folder;
    bool matching = true;
    for (const QString &part : parts) {
        QString found = part;
        // The exact spelling is tried first and the folder is scanned only when it is missing.
        // Once a component matches nothing, later components are kept as given, since their parent
        // does not exist. For example, with "Data" in the root, parts data, new, x.ini give
        // root/Data/new/x.ini.
        if (matching && !QFileInfo::exists(current + QLatin1Char('/') + part)) {
            matching = false;
            const QStringList entries = QDir(current).entryList(QDir::AllEntries | QDir::Hidden |
                                                                QDir::System | QDir::NoDotAndDotDot);
            for (const QString &entry : entries) {
                if (entry.compare(part, Qt::CaseInsensitive) == 0) {
                    found = entry;
                    matching = true;
                    break;
                }
            }
        }
        current += QLatin1Char('/') + found;
    }
    return current;
}

bool DataRoot::confined(const QString &localPath) const
{
    // The deepest existing ancestor (or the path itself) must lie in the root after resolving links.
    QString probe = localPath;
    // Walks up from the path to its deepest existing ancestor. Reaching a path with no "/" past
    // the first character means no ancestor exists, and the path is refused.
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        probe.truncate(slash);
    }
    const QString canonical = QFileInfo(probe).canonicalFilePath();
    // Appending "/" before the prefix test keeps a sibling such as "/srv/rootX" from passing for
    // the root "/srv/root".
    return canonical == m_canonical || canonical.startsWith(m_canonical + QLatin1Char('/'));
}
