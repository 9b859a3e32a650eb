/*
 * Installs files into one program folder as a single all-or-nothing step, using a write-ahead
 * journal. replace(), preserve() and listFolder() each call begin() to open the journal on first
 * use. Each then appends a line describing its step, records the step in m_done, and only after
 * that touches the disk. commit() deletes the journal as the point of no return and then clears
 * the backups and listings. rollback() and the static RecoverInterrupted() walk the steps newest
 * first through undo(). The helpers in the anonymous namespace write files through to the disk and
 * fsync the containing folder, so each create, rename or unlink survives a crash.
 */
#include "UpdateTransaction.h"

#include "unitPublicData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each file must begin with exactly this line. readJournal() and removeAdded() treat a file
// without it as having no steps or no listing.
const QByteArray JournalHeader = "Lumbrel journal 1\n";
const QByteArray ListingHeader = "Lumbrel listing 1\n";
// Both contain ".lumbrel-", so IsReservedName() matches every temporary and backup name built from
// them, whatever the file's own name is.
const QString NewSuffix = QStringLiteral(".lumbrel-new");
const QString OldInfix = QStringLiteral(".lumbrel-old-");

// Turns a QString into the local 8-bit file name that the POSIX calls below expect.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool exists(const QString &path)
{
    // lstat does not follow links, so a dangling symbolic link still counts as existing here.
    struct stat st
    {
    };
    return ::lstat(native(path).constData(), &st) == 0;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Fsyncing the directory makes a new, renamed or removed entry in it durable. If the folder cannot
// be opened, the sync is skipped without reporting an error.
void syncFolderOf(const QString &path)
{
    const int fd = ::open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Only the first four bytes are read. A file shorter than four bytes, or one that cannot be
// opened, is not a program.
bool looksLikeProgram(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    return head == QByteArray("\x7f"
                              "ELF",
                              4) ||
           head.startsWith("#!");
}

// Copies source to target (created anew) and writes it through to the disk.
bool copyThrough(const QString &source, const QString &target, mode_t mode, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    // The target starts as 0600 and only receives its final mode through fchmod after all bytes
    // are written, so a half-written file is never executable.
    const int fd = ::open(native(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    bool ok = true;
    while (ok && !in.atEnd()) {
        // Copies in chunks of at most 1 MiB, so large files never need to be held in memory whole.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            ok = false;
        const char *p = chunk.constData();
        qsizetype left = chunk.size();
        while (ok && left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            // A write interrupted by a signal is retried with the same pointer and count. A zero
            // or negative result for any other reason fails the copy.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= n;
        }
    }
    // The mode is set and the data is flushed before close. A failure at either point fails the
    // copy just like a write error.
    if (ok && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        ok = false;
    if (!ok)
        *error = in.error() != QFileDevice::NoError ? in.errorString() : systemError();
    ::close(fd);
    // A failed copy removes the partial target, so no truncated file is left under the temporary
    // name.
    if (!ok)
        ::unlink(native(target).constData());
    return ok;
}

// True when path names an entry below folder (both canonical where they exist, so a folder reached
// through a link still counts as the same folder).
bool inside(const QString &folder, const QString &path)
{
    // Only the parent folder is canonicalised, because the entry itself may not exist yet. A
    // backup that has not been created still resolves through its existing folder.
    const QString canonicalFolder = QDir(folder).canonicalPath();
    const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    QString canonicalParent = QDir(parent).canonicalPath();
    // If the parent does not exist either, its cleaned absolute path is compared as it stands.
    if (canonicalParent.isEmpty())
        canonicalParent = parent;
    // A path ending in a separator has no file name and is refused, as is a folder that cannot be
    // resolved.
    if (canonicalFolder.isEmpty() || QFileInfo(path).fileName().isEmpty())
        return false;
    // The '/' is appended before the prefix test. Otherwise, with folder "/opt/q", a parent
    // "/opt/qx" would pass startsWith("/opt/q"); with "/opt/q/" it does not.
    return canonicalParent == canonicalFolder || canonicalParent.startsWith(canonicalFolder + u'/');
}

// True when path is folder itself or a folder below it.
bool sameOrBelow(const QString &folder, const QString &path)
{
    // canonicalPath() is empty for a missing path, so both folders must exist for the result to be
    // true.
    const QString canonicalFolder = QDir(folder).canonicalPath();
    const QString canonicalPath = QDir(path).canonicalPath();
    return !canonicalFolder.isEmpty() && !canonicalPath.isEmpty() &&
           (canonicalPath == canonicalFolder || canonicalPath.startsWith(canonicalFolder + u'/'));
}

// Writes content to path through a temporary name and a rename, so path is either whole or missing.
bool writeWhole(const QString &path, const QByteArray &content, QString *error)
{
    const QString temp = path + NewSuffix;
    const int fd = ::open(native(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    const char *p = content.constData();
    qsizetype left = content.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= n;
        }
    }
    // The data must be on disk before the rename, or a crash could leave path naming an empty or
    // partial file.
    ok = ok && ::fsync(fd) == 0;
    if (!ok)
        *error = systemError();
    ::close(fd);
    if (ok && ::rename(native(temp).constData(), native(path).constData()) != 0) {
        *error = systemError();
        ok = false;
    }
    if (!ok)
        ::unlink(native(temp).constData());
    else
        syncFolderOf(path);
    return ok;
}

// Every entry below folder (not following links) as paths relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    // Entries are returned relative to this prefix. For example, "/opt/q/lib/a.so" under folder
    // "/opt/q" becomes "lib/a.so".
    const QString prefix = QDir(folder).absolutePath() + u'/';
    // Hidden and system entries are included. Without QDirIterator::FollowSymlinks, a link to a
    // folder is listed but never entered.
    QDirIterator it(prefix, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(prefix))
            entries.append(path.mid(prefix.size()));
    }
    return entries;
}

} // namespace

QString UpdateTransaction::JournalName()
{
    return QString::fromLatin1(UpdateJournalName);
}

bool UpdateTransaction::IsReservedName(const QString &fileName)
{
    // Names beginning with the journal's name cover the listing files, named journal + ".list-N",
    // as well as the journal itself.
    return fileName.startsWith(JournalName(), Qt::CaseInsensitive) ||
           fileName.contains(QLatin1String(".lumbrel-"), Qt::CaseInsensitive);
}

UpdateTransaction::UpdateTransaction(const QString &programFolder, const QString &selfPath)
    : m_folder(programFolder), m_self(QFileInfo(selfPath).absoluteFilePath())
{
    // m_folder always ends in '/'. Its comparisons with "Lumbrel.Del" and the journal path depend
    // on this.
    if (!m_folder.endsWith(u'/'))
        m_folder += u'/';
    m_journal = m_folder + JournalName();
}

UpdateTransaction::~UpdateTransaction()
{
    // A transaction dropped while open takes back every step. If that rollback fails, the journal
    // stays for RecoverInterrupted().
    if (m_open)
        rollback();
}

bool UpdateTransaction::begin(QString *error)
{
    // begin() is called by every step, so only the first call creates the journal. A transaction
    // with no steps never creates one.
    if (m_open)
        return true;
    // A journal left behind means a rollback is still owed. Starting anew would mix its steps with
    // this one's, so the caller must run RecoverInterrupted() first.
    if (exists(m_journal)) {
        *error = QStringLiteral("an unfinished update is still recorded in ") + m_journal;
        return false;
    }
    // O_EXCL makes creation fail if another process created the journal between the check above
    // and this call.
    const int fd = ::open(native(m_journal).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    const bool ok =
        ::write(fd, JournalHeader.constData(), size_t(JournalHeader.size())) == JournalHeader.size() &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        *error = systemError();
        ::unlink(native(m_journal).constData());
        return false;
    }
    // The journal's directory entry must be durable before any file is touched. Otherwise a crash
    // could lose the journal while its changes remain.
    syncFolderOf(m_journal);
    m_open = true;
    return true;
}

bool UpdateTransaction::appendJournal(const Step &step, QString *error)
{
    // Percent-encoding hides tabs and newlines inside paths, so a line splits into exactly two
    // fields, or three for a listing step.
    QByteArray line = QUrl::toPercentEncoding(step.destination) + '\t' + QUrl::toPercentEncoding(step.backup);
    if (!step.folder.isEmpty())
        line += '\t' + QUrl::toPercentEncoding(step.folder);
    line += '\n';
    // O_APPEND adds each step after the previous ones. Each line is fsynced before the step's
    // change is made on disk.
    const int fd = ::open(native(m_journal).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    const bool ok = ::write(fd, line.constData(), size_t(line.size())) == line.size() && ::fsync(fd) == 0;
    if (!ok)
        *error = systemError();
    ::close(fd);
    return ok;
}

bool UpdateTransaction::replace(const QString &destination, const QString &source, QString *error)
{
    QString dummy;
    // error may be null. Messages then go to a local string, so the code below can always write
    // through the pointer.
    if (!error)
        error = &dummy;
    if (!begin(error))
        return false;
    // A relative destination is made absolute so it can be compared with m_self and recorded in
    // the journal as a full path.
    const QString dest = QFileInfo(destination).absoluteFilePath();
    struct stat st
    {
    };
    // lstat lets a symbolic link at the destination be seen and refused rather than followed.
    const bool had = ::lstat(native(dest).constData(), &st) == 0;
    if (had && !S_ISREG(st.st_mode)) {
        *error = dest + QStringLiteral(" is not a regular file");
        return false;
    }
    // An existing file keeps its permission bits, including set-id and sticky bits. A new file
    // gets 0755 or 0644.
    mode_t mode = 0644;
    if (had)
        mode = st.st_mode & 07777;
    else if (looksLikeProgram(source) || dest.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        mode = 0755;

    Step step{dest, QString(), QString()};
    if (had) {
        // The fixed name "Lumbrel.Del" is used only once per transaction. If the running
        // executable is replaced a second time, it falls back to a numbered backup.
        const bool selfUsed = std::any_of(m_done.cbegin(), m_done.cend(), [this](const Step &s) {
            return s.backup == m_folder + QStringLiteral("Lumbrel.Del");
        });
        if (dest == m_self && !selfUsed) {
            step.backup = m_folder + QStringLiteral("Lumbrel.Del");
            ::unlink(native(step.backup).constData());
        } else {
            step.backup = backupName(dest);
            ::unlink(native(step.backup).constData());
        }
    }
    // The step is journalled before anything changes, so a crash at any later point leaves a line
    // for the rollback to act on.
    if (!appendJournal(step, error))
        return false;
    // The step joins m_done before the copy, so a failure below is also taken back by rollback();
    // undo() tolerates a step that got only partway.
    m_done.append(step);

    const QString temp = dest + NewSuffix;
    // The destination stays untouched while the new content is copied under the temporary name.
    if (!copyThrough(source, temp, mode, error))
        return false;
    // From this rename until the next, the destination is missing. A crash in between is repaired
    // by undo(), which renames the backup back.
    if (had && ::rename(native(dest).constData(), native(step.backup).constData()) != 0) {
        *error = systemError();
        ::unlink(native(temp).constData());
        return false;
    }
    if (::rename(native(temp).constData(), native(dest).constData()) != 0) {
        *error = systemError();
        ::unlink(native(temp).constData());
        return false;
    }
    syncFolderOf(dest);
    return true;
}

QString UpdateTransaction::backupName(const QString &destination) const
{
    // The number is the step's position, so two backups of one file in one transaction never
    // collide. For example, a third step on "a.so" gives "a.so.lumbrel-old-3".
    return destination + OldInfix + QString::number(m_done.size() + 1);
}

bool UpdateTransaction::preserve(const QString &path, QString *error)
{
    if (!begin(error))
        return false;
    const QString dest = QFileInfo(path).absoluteFilePath();
    struct stat st
    {
    };
    const bool had = ::lstat(native(dest).constData(), &st) == 0;
    if (had && !S_ISREG(st.st_mode)) {
        *error = dest + QStringLiteral(" is not a regular file");
        return false;
    }
    // An empty backup records that the file did not exist. undo() then removes whatever was
    // written at that path later.
    const Step step{dest, had ? backupName(dest) : QString(), QString()};
    if (had)
        ::unlink(native(step.backup).constData());
    if (!appendJournal(step, error))
        return false;
    m_done.append(step);
    if (!had)
        return true;
    // The copy is made under the temporary name and renamed, so a backup is always whole.
    const QString temp = dest + NewSuffix;
    // The file is copied rather than moved aside, because the caller goes on writing to it in
    // place.
    if (!copyThrough(dest, temp, st.st_mode & 07777, error))
        return false;
    if (::rename(native(temp).constData(), native(step.backup).constData()) != 0) {
        *error = systemError();
        ::unlink(native(temp).constData());
        return false;
    }
    syncFolderOf(step.backup);
    return true;
}

bool UpdateTransaction::listFolder(const QString &folder, QString *error)
{
    if (!begin(error))
        return false;
    // The listing is stored beside the journal and its name begins with the journal's name. This
    // makes it reserved, so removeAdded() never deletes it as an added entry.
    const Step step{m_journal + QStringLiteral(".list-") + QString::number(m_done.size() + 1), QString(),
                    QDir(folder).absolutePath()};
    // Journalled first: a listing that is missing or cut short is never used.
    if (!appendJournal(step, error))
        return false;
    m_done.append(step);
    QByteArray listing = ListingHeader;
    for (const QString &entry : entriesBelow(step.folder))
        listing += QUrl::toPercentEncoding(entry) + '\n';
    // The listing is written via writeWhole(), so it either has every line or does not exist.
    return writeWhole(step.destination, listing, error);
}

bool UpdateTransaction::commit(QString *error)
{
    if (!m_open)
        return true;
    // Removing the journal is the commit point. Before it, a crash rolls back; after it, the new
    // files stand even if the cleanup below never runs.
    if (::unlink(native(m_journal).constData()) != 0) {
        if (error)
            *error = systemError();
        rollback();
        return false;
    }
    syncFolderOf(m_journal);
    m_open = false;
    // Cleanup after the commit ignores failures. Listings are always removed, and backups are
    // removed except "Lumbrel.Del", which outlives the commit.
    for (const Step &step : std::as_const(m_done)) {
        if (!step.folder.isEmpty())
            ::unlink(native(step.destination).constData());
        else if (!step.backup.isEmpty() && step.backup != m_folder + QStringLiteral("Lumbrel.Del"))
            ::unlink(native(step.backup).constData());
    }
    m_done.clear();
    return true;
}

bool UpdateTransaction::removeAdded(const Step &step, QString *error)
{
    QFile file(step.destination);
    if (!file.open(QIODevice::ReadOnly) || file.readLine() != ListingHeader)
        return true; // never written whole: nothing ran after it
    QSet<QString> before;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            return true;
        before.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(line.chopped(1))));
    }
    QStringList added;
    for (const QString &entry : entriesBelow(step.folder)) {
        // Only the last component is tested, so the journal, listings, temporary files and backups
        // are left in place wherever they are in the tree.
        if (!before.contains(entry) && !IsReservedName(entry.section(u'/', -1)))
            added.append(entry);
    }
    // The deepest first, so a folder is empty when its turn comes.
    std::sort(added.begin(), added.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    const QString prefix = step.folder + u'/';
    bool ok = true;
    for (const QString &entry : std::as_const(added)) {
        const QByteArray path = native(prefix + entry);
        struct stat st
        {
        };
        // An entry that has already gone, for example inside a folder removed earlier, is skipped.
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ::rmdir(path.constData()); // left when something in it had to stay
        } else if (::unlink(path.constData()) != 0 && errno != ENOENT) {
            *error = prefix + entry + QStringLiteral(": ") + systemError();
            ok = false;
        }
    }
    return ok;
}

bool UpdateTransaction::undo(const Step &step, QString *error)
{
    ::unlink(native(step.destination + NewSuffix).constData());
    // For a listing step, the entries added after the listing are removed first and the listing
    // file last.
    if (!step.folder.isEmpty()) {
        if (!removeAdded(step, error))
            return false;
        ::unlink(native(step.destination).constData());
        return true;
    }
    // With no backup, the destination did not exist before the step, so whatever is there now is
    // removed.
    if (step.backup.isEmpty()) {
        if (exists(step.destination) && ::unlink(native(step.destination).constData()) != 0) {
            *error = step.destination + QStringLiteral(": ") + systemError();
            return false;
        }
        return true;
    }
    if (!exists(step.backup))
        return true; // never moved aside (or already back): the destination is the old file
    // Renaming the backup over the destination restores both the old content and the old inode in
    // one atomic step.
    if (::rename(native(step.backup).constData(), native(step.destination).constData()) != 0) {
        *error = step.destination + QStringLiteral(": ") + systemError();
        return false;
    }
    return true;
}

bool UpdateTransaction::rollback(QString *error)
{
    if (!m_open)
        return true;
    bool ok = true;
    QString problem;
    // Steps are undone newest first. If a file was replaced at step 1 (backup -1 holds the
    // original) and step 2 (backup -2 holds step 1's version), step 2 restores the first version
    // and step 1 then restores the original.
    for (auto it = m_done.crbegin(); it != m_done.crend(); ++it) {
        if (!undo(*it, &problem))
            ok = false;
    }
    // Only a complete rollback removes the journal and closes the transaction. Otherwise both
    // stay, so the destructor or the next start tries again.
    if (ok) {
        ::unlink(native(m_journal).constData());
        syncFolderOf(m_journal);
        m_open = false;
        m_done.clear();
    } else if (error) {
        *error = problem;
    }
    return ok;
}

QList<UpdateTransaction::Step> UpdateTransaction::readJournal(const QString &path)
{
    QList<Step> steps;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return steps;
    // A journal with a wrong or missing header yields no steps. The caller then undoes nothing and
    // still removes the journal.
    if (file.readLine() != JournalHeader)
        return steps;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            break; // cut short by a crash: that step never began
        const QList<QByteArray> parts = line.chopped(1).split('\t');
        // A line with the wrong number of fields ends the list, as a truncated line does.
        if (parts.size() != 2 && parts.size() != 3)
            break;
        steps.append(Step{QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(0))),
                          QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(1))),
                          parts.size() == 3 ? QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(2)))
                                            : QString()});
    }
    return steps;
}

bool UpdateTransaction::RecoverInterrupted(const QString &programFolder, QStringList *restored,
                                           QString *error)
{
    QString folder = QFileInfo(programFolder).absoluteFilePath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    const QString journal = folder + JournalName();
    // Returning false here is the only way to report that no update was interrupted.
    if (!exists(journal))
        return false;
    const QList<Step> steps = readJournal(journal);
    bool ok = true;
    QString problem;
    // Newest first, as in rollback(), so a file replaced more than once ends up as its oldest
    // copy.
    for (auto it = steps.crbegin(); it != steps.crend(); ++it) {
        // Only files of this program folder are ever touched, whatever the journal says.
        if (!inside(folder, it->destination) || (!it->backup.isEmpty() && !inside(folder, it->backup)) ||
            (!it->folder.isEmpty() && !sameOrBelow(folder, it->folder)))
            continue;
        if (!undo(*it, &problem))
            ok = false;
        else if (restored)
            restored->append(it->destination);
    }
    // Any failed step leaves the journal in place, so the next start tries the remaining undos
    // again.
    if (ok) {
        ::unlink(native(journal).constData());
        syncFolderOf(journal);
    } else if (error) {
        *error = problem;
    }
    // True whenever a journal existed, whether or not every step could be undone. Failures are
    // reported only through error.
    return true;
}
