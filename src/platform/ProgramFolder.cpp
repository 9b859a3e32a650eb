/*
 * Path helpers around the program folder: where the executable lives, which names may be one path
 * component, how a relative path is found without regard to case, and narrowing the permissions of
 * files that hold secrets. ProtectPrivateFiles finds each file through FindPathIgnoringCase, so
 * one stored as "config.ini" is still reached, and both protectors go through NarrowMode, which
 * only clears mode bits.
 */
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

QString ProgramFolder()
{
    // Computed on the first call and then cached; the /proc/self/exe link names the real
    // executable, and applicationDirPath is used only when that link cannot be read.
    static const QString folder = [] {
        QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        QString dir = exe.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(exe).absolutePath();
        if (!dir.endsWith(u'/'))
            dir += u'/';
        return dir;
    }();
    return folder;
}

bool IsSafePathComponent(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Below 0x20 includes NUL; 0x7f is DEL.
        if (u < 0x20 || u == 0x7f || u == u'/' || u == u'\\' || u == u':')
            return false;
    }
    return true;
}

QString FindPathIgnoringCase(const QString &folder, const QString &relative)
{
    QString base = folder;
    if (!base.isEmpty() && !base.endsWith(u'/'))
        base += u'/';
    const QString asGiven = base + relative;
    // An empty relative, or a path that exists exactly as given, is returned without listing any
    // folder.
    if (relative.isEmpty() || QFileInfo::exists(asGiven))
        return asGiven;

    // Each component is resolved in the folder built so far: an existing exact name wins, else the
    // first entry equal ignoring case in listing order. An empty base starts at "./", stripped
    // again at the end. Folder "/a" with "Data/X.ini" and "/a/data/x.ini" on disk gives
    // "/a/data/x.ini".
    QString current = base.isEmpty() ? QStringLiteral("./") : base;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        QString found;
        if (QFileInfo::exists(current + part)) {
            found = part;
        } else {
            const QStringList entries = QDir(current).entryList(QDir::AllEntries | QDir::Hidden |
                                                                QDir::System | QDir::NoDotAndDotDot);
            for (const QString &entry : entries) {
                if (entry.compare(part, Qt::CaseInsensitive) == 0) {
                    found = entry;
                    break;
                }
            }
        }
        if (found.isEmpty())
            return asGiven;
        current += found;
        if (i + 1 < parts.size())
            current += u'/';
    }
    if (base.isEmpty() && current.startsWith(QLatin1StringView("./")))
        current.remove(0, 2);
    // split dropped the empty part after a trailing "/", so it is put back here.
    if (relative.endsWith(u'/'))
        current += u'/';
    return current;
}

namespace {
// Clears every mode bit not in keep. lstat is used so a path that is a symbolic link is left
// alone, as are missing paths and files of other users; chmod runs only when some bit would be
// taken away.
void NarrowMode(const QString &path, mode_t keep)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0 || st.st_uid != ::geteuid() || S_ISLNK(st.st_mode))
        return;
    // 07777 keeps permission, setuid, setgid and sticky bits; 0644 with keep 0700 becomes 0600.
    const mode_t mode = st.st_mode & 07777;
    if ((mode & ~keep) != 0)
        ::chmod(native.constData(), mode & keep);
}
} // namespace

void ProtectPrivateFile(const QString &path)
{
    NarrowMode(path, 0700);
}

void ProtectPrivateFiles(const QString &folder)
{
    QString dir = folder;
    // One trailing "/" is dropped so the folder itself is checked, but "/" alone stays as it is.
    if (dir.endsWith(u'/') && dir.size() > 1)
        dir.chop(1);
    NarrowMode(dir, 0700);
    for (const char *name : {"Config.ini", "Quorlan.db", "Quorlan.db-wal", "Quorlan.db-shm"})
        ProtectPrivateFile(FindPathIgnoringCase(dir, QString::fromLatin1(name)));
}
