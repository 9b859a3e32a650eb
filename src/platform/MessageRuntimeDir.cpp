/*
 * Decides the message layer's runtime folder once per process and derives each window's socket and
 * caption paths from it. It also checks peers through SO_PEERCRED, tells live sockets from stale
 * ones by trying to connect, and removes what dead processes left behind. Sweeps are limited
 * twice: an atomic flag allows one per process, and the mtime of a ".swept" stamp in the folder is
 * shared by all processes.
 */
#include "MessageRuntimeDir.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Messaging {

Q_LOGGING_CATEGORY(lcMessages, "quorlan.messages")

namespace {

// The shortest gap between two sweeps of one folder by any process, measured against the stamp's
// mtime in claimSweep.
constexpr time_t SweepIntervalSeconds = 60;

// Order of choice: $QUORLAN_RUNTIME_DIR, then $XDG_RUNTIME_DIR plus "/quorlan", then
// /tmp/quorlan-<euid>. For example, XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/quorlan.
// Every check that fails returns an empty path with error set.
RuntimeDir decideRuntimeDir()
{
    RuntimeDir result;
    QString dir;
    const QByteArray own = qgetenv("QUORLAN_RUNTIME_DIR");
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!own.isEmpty())
        dir = QFile::decodeName(own);
    else if (!xdg.isEmpty())
        dir = QFile::decodeName(xdg) + QStringLiteral("/quorlan");
    else
        dir = QStringLiteral("/tmp/quorlan-%1").arg(geteuid());
    // Trailing slashes are stripped so "/a/b/" and "/a/b" give the same socket paths; a lone "/"
    // is kept because of the size > 1 test.
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);

    const QByteArray native = QFile::encodeName(dir);
    struct stat st
    {
    };
    // lstat does not follow a symlink, so a link placed at the path fails the S_ISDIR test below
    // instead of leading elsewhere.
    if (lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            result.error =
                QStringLiteral("cannot examine %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
            return result;
        }
        // Only the folder itself is made with mode 0700; missing parents come from mkpath with
        // default modes. slash > 0 skips that step for a top-level path.
        const int slash = dir.lastIndexOf(u'/');
        if (slash > 0)
            QDir().mkpath(dir.left(slash));
        // EEXIST is accepted because another process may create the folder between the lstat and
        // the mkdir; the second lstat then examines whatever is there.
        if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            result.error =
                QStringLiteral("cannot create %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
            return result;
        }
        if (lstat(native.constData(), &st) != 0) {
            result.error =
                QStringLiteral("cannot examine %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
            return result;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        result.error = QStringLiteral("%1 is not a folder").arg(dir);
        return result;
    }
    if (st.st_uid != geteuid()) {
        result.error = QStringLiteral("%1 belongs to another user").arg(dir);
        return result;
    }
    // Any group or other bit triggers chmod. Ownership was already checked, so only a folder of
    // our own user is narrowed.
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) {
        result.error = QStringLiteral("cannot restrict %1 to its owner").arg(dir);
        return result;
    }
    // Room for "/w2147483647.caption" and the NUL in a socket address.
    if (size_t(native.size()) + 24 > sizeof(sockaddr_un::sun_path)) {
        result.error = QStringLiteral("%1 is too long a path for a socket").arg(dir);
        return result;
    }
    result.path = dir;
    return result;
}

// Claims the folder's next sweep: false when another process swept it less than SweepIntervalSeconds
// ago. The stamp's time is the last sweep's; a stamp from the future (the clock was set back) is old.
bool claimSweep(const QByteArray &dir)
{
    // The stamp's name starts with '.', so the sweep never deletes it.
    const QByteArray stamp = dir + "/.swept";
    struct stat st
    {
    };
    const time_t now = ::time(nullptr);
    // Skips only when the stamp exists, its mtime is not ahead of now, and less than the interval
    // has passed. With mtime 100: at now 130 it skips, at now 160 it claims.
    if (::stat(stamp.constData(), &st) == 0 && st.st_mtime <= now && now - st.st_mtime < SweepIntervalSeconds)
        return false;
    // When the stamp cannot be opened, the sweep still goes ahead, but the stamp keeps its old
    // time.
    const int fd = ::open(stamp.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::futimens(fd, nullptr);
        ::close(fd);
    }
    return true;
}

} // namespace

// Static local initialisation runs once even with threads racing, so later changes to the
// environment, or an error, are never looked at again.
const RuntimeDir &runtimeDir()
{
    static const RuntimeDir dir = decideRuntimeDir();
    return dir;
}

QByteArray socketPath(HWND32 id)
{
    return QFile::encodeName(runtimeDir().path) + "/w" + QByteArray::number(id);
}

QByteArray captionPath(HWND32 id)
{
    return socketPath(id) + ".caption";
}

// Zeroes the whole address first, so sun_path ends in NUL. Rejects a path that leaves no room for
// that terminator.
bool fillAddress(sockaddr_un &addr, const QByteArray &path)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// A failed getsockopt yields false, so a peer that cannot be identified is treated like another
// user. *pid is filled even when the uids differ.
bool peerIsSameUser(int fd, qint64 *pid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == geteuid();
}

// The connect is non-blocking so a busy listener cannot stall the probe. A full backlog (EAGAIN)
// or EINPROGRESS counts as alive. The probe connection is closed at once, without any frame.
Liveness probeSocket(const QByteArray &path)
{
    sockaddr_un addr;
    if (!fillAddress(addr, path))
        return Liveness::Missing;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Liveness::Alive; // cannot tell; never remove on doubt
    const int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    const int err = errno;
    ::close(fd);
    if (rc == 0 || err == EAGAIN || err == EINPROGRESS)
        return Liveness::Alive;
    if (err == ECONNREFUSED)
        return Liveness::Stale;
    if (err == ENOENT)
        return Liveness::Missing;
    return Liveness::Alive;
}

void removeWindowFiles(HWND32 id)
{
    ::unlink(socketPath(id).constData());
    ::unlink(captionPath(id).constData());
}

// Accepts 'w', then up to 11 digits with a value from 1 to 0x7fffffff, then either the end of the
// name or ".caption". "w42.caption" gives 42 as a caption; "w0" and "w12x" are rejected. Capping
// the digits keeps the value far from overflowing quint64.
bool parseWindowName(const char *name, HWND32 *id, bool *isCaption)
{
    if (name[0] != 'w')
        return false;
    const char *p = name + 1;
    quint64 value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 11) {
        value = value * 10 + quint64(*p - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || value == 0 || value > 0x7fffffff)
        return false;
    if (*p == 0)
        *isCaption = false;
    else if (std::strcmp(p, ".caption") == 0)
        *isCaption = true;
    else
        return false;
    *id = HWND32(value);
    return true;
}

void sweepRuntimeDir()
{
    // The first caller in the process wins the exchange. Every later call returns at once, even
    // when the first one was declined by claimSweep.
    static std::atomic<bool> swept{false};
    if (swept.exchange(true))
        return;
    const QByteArray dir = QFile::encodeName(runtimeDir().path);
    if (!claimSweep(dir))
        return;
    DIR *handle = opendir(dir.constData());
    if (!handle)
        return;
    // Names are collected first and files are removed only after closedir, so no unlinking happens
    // while readdir is walking the folder.
    std::vector<HWND32> sockets;
    std::vector<HWND32> captions;
    std::vector<QByteArray> temporaries;
    while (dirent *entry = readdir(handle)) {
        HWND32 id = 0;
        bool isCaption = false;
        if (parseWindowName(entry->d_name, &id, &isCaption)) {
            (isCaption ? captions : sockets).push_back(id);
        } else if ((entry->d_name[0] == 't' || entry->d_name[0] == 'c') && std::strchr(entry->d_name, '-')) {
            const long pid = std::strtol(entry->d_name + 1, nullptr, 10);
            if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                temporaries.push_back(dir + '/' + entry->d_name);
        }
    }
    closedir(handle);
    // Only Stale sockets go, together with their captions; a socket that is Missing by now is left
    // alone.
    for (HWND32 id : sockets) {
        if (probeSocket(socketPath(id)) == Liveness::Stale) {
            qCDebug(lcMessages) << "removing the stale socket of window" << id;
            removeWindowFiles(id);
        }
    }
    for (HWND32 id : captions) {
        struct stat st
        {
        };
        // A caption is deleted only when its socket is confirmed absent (ENOENT). Any other lstat
        // error keeps it.
        if (lstat(socketPath(id).constData(), &st) != 0 && errno == ENOENT)
            ::unlink(captionPath(id).constData());
    }
    for (const QByteArray &path : temporaries)
        ::unlink(path.constData());
}

} // namespace Messaging

QString MessageRuntimeDir(QString *error)
{
    const Messaging::RuntimeDir &dir = Messaging::runtimeDir();
    // The error is copied even on success, where it is the empty string of a folder that passed
    // every check.
    if (error)
        *error = dir.error;
    return dir.path;
}
