/*
 * Writes a file in pieces into a hidden temporary beside the target and renames it over the target
 * on commit. Calls go open(), any number of writeAt(), then commit() or cancel(); the destructor
 * cancels. An exclusive flock on the temporary marks it as in use: removeAbandoned unlinks only
 * temporaries it can lock without waiting, and open() notices when that happened to its own file.
 */
#include "BlockFile.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

BlockFile::BlockFile(const QString &target) : m_target(target) {}

BlockFile::~BlockFile()
{
    cancel();
}

bool BlockFile::open()
{
    cancel();
    const QFileInfo info(m_target);
    struct stat existing
    {
    };
    // The target's mode is read first so that the temporary can take its permission bits once it
    // exists.
    const bool replaces = ::stat(QFile::encodeName(m_target).constData(), &existing) == 0;
    // Only a name clash (EEXIST, also set below when the file vanished) leads to another attempt,
    // at most 100; any other error stops the loop.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' +
                      QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part");
        m_fd =
            ::open(QFile::encodeName(m_temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
        if (m_fd < 0)
            continue;
        // Held from now on. Between the creation and the lock, removeAbandoned() may have taken the
        // file for a killed writer's: then it is gone, and another name is tried.
        int rc;
        do
            rc = ::flock(m_fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            ::close(m_fd);
            m_fd = -1;
            ::unlink(QFile::encodeName(m_temporary).constData());
            // close and unlink may overwrite errno, which m_error is built from after the loop.
            errno = error;
            break;
        }
        struct stat created
        {
        };
        // A link count of 0 means removeAbandoned unlinked the file before the lock was taken; it
        // is already gone, so only the descriptor is closed.
        if (::fstat(m_fd, &created) != 0 || created.st_nlink == 0) {
            ::close(m_fd);
            m_fd = -1;
            errno = EEXIST;
        }
    }
    if (m_fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        // Cleared so that cancel() cannot unlink a name this object does not own, such as the
        // clashing file of the last attempt.
        m_temporary.clear();
        return false;
    }
    // Copies all permission bits, setuid, setgid and sticky included; the owner is not copied.
    if (replaces)
        ::fchmod(m_fd, existing.st_mode & 07777);
    return true;
}

bool BlockFile::writeAt(qint64 offset, const char *data, qint64 length)
{
    while (length > 0) {
        // pwrite leaves the file offset alone, so threads writing different ranges do not disturb
        // each other. A short write goes on where it stopped: 10 bytes at 100 with 4 written
        // continue as 6 bytes at 104. A zero return is reported as ENOSPC.
        const ssize_t n = ::pwrite(m_fd, data, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            return false;
        }
        data += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool BlockFile::commit()
{
    if (m_fd < 0)
        return false;
    // The lock stays (on a second descriptor) until the file has its name: until then it is ours.
    const int held = ::dup(m_fd);
    // The duplicate keeps the flock, which belongs to the open file, until the rename is done; a
    // failing close stops the rename.
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    const bool renamed = closed && ::rename(QFile::encodeName(m_temporary).constData(),
                                            QFile::encodeName(m_target).constData()) == 0;
    if (!renamed) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(QFile::encodeName(m_temporary).constData());
    }
    if (held >= 0)
        ::close(held);
    m_temporary.clear();
    return renamed;
}

void BlockFile::cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
}

bool BlockFile::isTemporaryName(QStringView fileName)
{
    // "." + a name + "." + the random part in base 36 + ".part"
    static constexpr QStringView suffix = u".part";
    // The shortest match is 9 characters, such as ".a.0.part". For ".f.bin.k3z.part" the rest is
    // "f.bin.k3z", and "k3z", after its last dot, must be lowercase base-36 digits as
    // QString::number writes them.
    if (fileName.size() < 2 + 1 + 1 + suffix.size() || !fileName.startsWith(u'.') ||
        !fileName.endsWith(suffix))
        return false;
    const QStringView rest = fileName.sliced(1, fileName.size() - 1 - suffix.size());
    const qsizetype dot = rest.lastIndexOf(u'.');
    if (dot <= 0 || dot == rest.size() - 1)
        return false;
    for (const QChar c : rest.sliced(dot + 1)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

int BlockFile::removeAbandoned(const QString &folder)
{
    int removed = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!isTemporaryName(it.fileName()))
            continue;
        const QByteArray path = QFile::encodeName(it.filePath());
        // System entries may be links, sockets or FIFOs: O_NOFOLLOW refuses links, O_NONBLOCK
        // keeps a FIFO from blocking the open, and S_ISREG skips the rest.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The unlink happens while the lock is held, so a writer that created the file but had not
        // locked it yet finds its link count at 0 in open().
        struct stat st
        {
        };
        // A writer holds its file locked: only what nobody holds goes.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}
