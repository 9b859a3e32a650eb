/*
 * Single-instance detection built on flock: SingleInstanceLock derives "<name>.lock" in the
 * message runtime folder when constructed, and tryLock opens and locks that file without waiting.
 * The descriptor is the lock, so closing it in unlock or the destructor releases it.
 * IsAlreadyRunning keeps one lock object for the whole process and asks the named window through
 * AskWindowIsRunning whenever the lock does not show another holder.
 */
#include "SingleInstance.h"

#include "ProgramFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// An unusable runtime folder or a name that fails IsSafePathComponent leaves m_path empty with the
// reason in m_error; tryLock then always gives false.
SingleInstanceLock::SingleInstanceLock(const QString &name)
{
    QString error;
    const QString dir = MessageRuntimeDir(&error);
    if (dir.isEmpty())
        m_error = error;
    else if (!IsSafePathComponent(name))
        m_error = QStringLiteral("not a usable lock name: %1").arg(name);
    else
        m_path = dir + u'/' + name + QStringLiteral(".lock");
}

SingleInstanceLock::~SingleInstanceLock()
{
    unlock();
}

bool SingleInstanceLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    if (m_path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(m_path);
    // O_NOFOLLOW refuses a symbolic link at the lock path; mode 0600 applies only when the file is
    // created.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    int rc;
    // LOCK_NB makes a lock held by another process fail at once with EWOULDBLOCK; EINTR is
    // retried.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Only EWOULDBLOCK counts as held elsewhere; other errors leave it false, so
        // IsAlreadyRunning goes on to ask the window.
        m_heldElsewhere = errno == EWOULDBLOCK;
        m_error = m_heldElsewhere ? QStringLiteral("held by another process")
                                  : QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return false;
    }
    // Note who holds it, for people looking at the folder.
    const QByteArray pid = QByteArray::number(getpid()) + '\n';
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const auto n = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    m_fd = fd;
    m_heldElsewhere = false;
    m_error.clear();
    return true;
}

bool SingleInstanceLock::isHeldElsewhere() const
{
    return m_heldElsewhere;
}

bool SingleInstanceLock::isLocked() const
{
    return m_fd >= 0;
}

void SingleInstanceLock::unlock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd); // releases the lock; the file stays, so nobody can lock a second inode
    m_fd = -1;
}

QString SingleInstanceLock::errorString() const
{
    return m_error;
}

bool AskWindowIsRunning(const QString &caption, quint32 message, int timeoutMs)
{
    const HWND32 window = FindWindow(caption);
    return window != 0 && SendMessage(window, message, 1, 0, timeoutMs) == 2;
}

bool IsAlreadyRunning(const QString &caption, quint32 message, int timeoutMs)
{
    // Never deleted, so the descriptor stays open and the lock held until the process ends; later
    // calls get true from tryLock at once.
    static SingleInstanceLock *lock = new SingleInstanceLock(caption); // held until the process ends
    if (!lock->tryLock() && lock->isHeldElsewhere())
        return true; // it runs, or is starting right now
    // Also reached when this process has just taken the lock.
    return AskWindowIsRunning(caption, message, timeoutMs);
}
