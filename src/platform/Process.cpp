/*
 * Starts, checks and ends local programs through the Linux process interfaces. StartProgram checks
 * the file with CheckNativeProgram, spawns it with posix_spawn and hands the child to the Reaper
 * singleton. The Reaper's background thread polls an eventfd plus one pidfd per child and collects
 * each child with waitpid as it ends. KillProcessByName walks /proc, holds each candidate by a
 * pidfd before reading its owner, exe link and cmdline, sends SIGTERM to the matches and escalates
 * to SIGKILL through waitForExits. RunAndWait instead uses QProcess, which waits for its child
 * itself.
 */
#include "Process.h"

#include "ProgramFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString fileNameOf(const QString &path)
{
    // Only '/' separates here, so a name with backslashes stays whole; a text without any slash is
    // its own file name.
    const int slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

bool sameName(const QString &candidate, const QString &name, const QString &stem)
{
    // An empty candidate, such as an unreadable exe link or cmdline, never matches anything.
    if (candidate.isEmpty())
        return false;
    return candidate.compare(name, Qt::CaseInsensitive) == 0 ||
           (!stem.isEmpty() && candidate.compare(stem, Qt::CaseInsensitive) == 0);
}

// True while the process exists and is not a zombie.
bool isRunning(pid_t pid)
{
    // /proc/<pid>/stat reads "pid (comm) state ..."; comm may itself hold ')' or blanks, so the
    // state letter is taken two characters after the last ')'. A missing file (the process is
    // gone) reads as not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // For "12 (a) S" the last ')' is at 5 and the state at 7, which must lie inside the text.
    if (close < 0 || close + 2 >= text.size())
        return false;
    const char state = text.at(close + 2);
    // Z is a zombie and X a dead process; every other state letter counts as running.
    return state != 'Z' && state != 'X';
}

// A process to end, held by a pidfd where the kernel has them: a pidfd always names the process it
// was opened for, so a signal can never reach another process that got the same number meanwhile.
struct Target
{
    pid_t pid = 0;
    // -1 when pidfd_open failed; then only the number identifies the process.
    int pidfd = -1;
};

bool signalTarget(const Target &t, int sig)
{
    // With a pidfd the signal goes through pidfd_send_signal, otherwise through kill by number;
    // true when it was delivered.
    if (t.pidfd >= 0)
        return ::syscall(SYS_pidfd_send_signal, t.pidfd, sig, nullptr, 0) == 0;
    return ::kill(t.pid, sig) == 0;
}

bool hasEnded(const Target &t)
{
    // A pidfd polls readable once the process has ended, even before it is collected; without one,
    // /proc is checked by number.
    if (t.pidfd >= 0) {
        pollfd p{t.pidfd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0; // readable once the process has ended
    }
    return !isRunning(t.pid);
}

// Checks every 10 ms until all targets have ended or ms has passed; ms 0 still makes one pass.
// Ended targets are removed here and their pidfds closed, so the caller closes only those still
// left in targets. True when none are left.
bool waitForExits(std::vector<Target> &targets, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        std::erase_if(targets, [](const Target &t) {
            if (!hasEnded(t))
                return false;
            if (t.pidfd >= 0)
                ::close(t.pidfd);
            return true;
        });
        if (targets.empty())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

// Started programs are our children, but nobody waits for them: a reaper thread collects each one
// when it ends, so that no zombie stays behind. It waits on each child's pidfd and collects only the
// children handed to it, so QProcess's own children are left alone.
class Reaper
{
public:
    static Reaper &instance()
    {
        static Reaper *reaper = new Reaper; // lives until exit: the thread may outlive static objects
        return *reaper;
    }

    // Opens a pidfd for the new child, queues it under the lock and writes 1 to the eventfd, so
    // the thread's poll wakes and builds its next set with this child. When pidfd_open fails or
    // the eventfd could not be made, a detached thread blocks in waitpid for that one child
    // instead.
    void add(pid_t pid)
    {
        const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        std::lock_guard lock(m_mutex);
        if (fd < 0 || m_wake < 0) {
            if (fd >= 0)
                ::close(fd);
            // No pidfd: wait for that child by its number on a thread of its own.
            std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
            return;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        m_children.push_back({pid, fd});
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }

private:
    Reaper()
    {
        // The eventfd exists before the thread starts, so run() sees its final value; m_wake stays
        // -1 when eventfd fails, and add() then uses a thread per child.
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread([this] { run(); }).detach();
    }

    // Each round copies the child list under the lock, polls the eventfd at index 0 and the pidfd
    // of watched[i-1] at index i with no timeout, then collects every child whose pidfd signalled.
    // Working on a copy lets add() take the lock while this thread sleeps in poll.
    void run()
    {
        std::vector<pollfd> fds;
        std::vector<Target> watched;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                watched = m_children;
            }
            fds.assign(1, pollfd{m_wake, POLLIN, 0});
            for (const Target &t : watched)
                fds.push_back(pollfd{t.pidfd, POLLIN, 0});
            // EINTR starts the round again; any other poll error ends the thread for good.
            if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // One read takes the whole eventfd counter, all pending wakes at once, so the next
            // poll does not return at once for the same wake.
            if (fds[0].revents & POLLIN) {
                quint64 count = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // The pidfd having signalled means the child has ended, so waitpid with WNOHANG
                // collects it without blocking; the entry is then removed by its pidfd, which no
                // other open entry shares.
                const Target ended = watched[i - 1];
                ::waitpid(ended.pid, nullptr, WNOHANG);
                ::close(ended.pidfd);
                std::lock_guard lock(m_mutex);
                std::erase_if(m_children, [&](const Target &t) { return t.pidfd == ended.pidfd; });
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Target> m_children;
    int m_wake = -1;
};

void ReapWhenEnded(pid_t pid)
{
    Reaper::instance().add(pid);
}

QByteArray NativeProgramPath(const QString &program)
{
    QString path = program;
    // A program without '/' is taken from the program folder, never searched in PATH: "tool"
    // becomes ProgramFolder() + "tool", while "bin/tool" stays relative to the current folder.
    if (!path.contains(u'/'))
        path = ProgramFolder() + program;
    return QFile::encodeName(path);
}

int CheckNativeProgram(const QByteArray &native)
{
    struct stat st
    {
    };
    // stat failing with EACCES gives 5, any other stat failure 2 (missing); a file that is not
    // regular, or not executable for us, gives 5.
    if (::stat(native.constData(), &st) != 0)
        return errno == EACCES ? 5 : 2;
    if (!S_ISREG(st.st_mode) || ::access(native.constData(), X_OK) != 0)
        return 5;
    return StartResultStarted;
}

} // namespace

int CheckProgram(const QString &program)
{
    // An empty name counts as a missing file.
    return program.isEmpty() ? 2 : CheckNativeProgram(NativeProgramPath(program));
}

int StartProgram(const QString &program, const QStringList &args, qint64 *pid, int *pidfd)
{
    // Set first, so every failure return leaves *pidfd defined.
    if (pidfd)
        *pidfd = -1;
    if (program.isEmpty())
        return 2;
    const QByteArray native = NativeProgramPath(program);
    // The check gives the common failures their results 2 and 5 before anything is spawned; spawn
    // errors are mapped the same way further down.
    if (const int check = CheckNativeProgram(native); check != StartResultStarted)
        return check;
    // posix_spawn starts the program without copying this (large, many-threaded) process: the child
    // shares our memory only until it runs the program. It gets a session of its own, standard input
    // from /dev/null, default signal handling and no blocked signals.
    const QByteArray devNull = QFile::encodeName(QProcess::nullDevice());
    // argv[0] is the native path and the arguments follow in the local 8-bit encoding; argv points
    // into storage, which is not changed afterwards, and ends with the null pointer posix_spawn
    // needs.
    std::vector<QByteArray> storage;
    storage.reserve(size_t(args.size()) + 1);
    storage.push_back(native);
    for (const QString &arg : args)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Set-up failures give 0, the result for any other failure.
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Each later step runs only while rc is 0, so the first failing step decides rc and the spawn
    // is skipped.
    int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, devNull.constData(), O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr,
                                      POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &all);
    pid_t child = 0;
    if (rc == 0)
        rc = ::posix_spawn(&child, native.constData(), &actions, &attr, argv.data(), environ);
    // Attributes and actions are destroyed on every path once both were initialised.
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number rather than setting errno: ENOENT gives 2, EACCES or
    // ENOEXEC 5, anything else 0.
    if (rc != 0)
        return rc == ENOENT ? 2 : (rc == EACCES || rc == ENOEXEC) ? 5 : 0;
    // Opened before the reaper may collect the child, so it names this process and no other.
    if (pidfd) {
        *pidfd = int(::syscall(SYS_pidfd_open, child, 0));
        if (*pidfd >= 0)
            ::fcntl(*pidfd, F_SETFD, FD_CLOEXEC);
    }
    ReapWhenEnded(child);
    if (pid)
        *pid = child;
    return StartResultStarted;
}

int KillProcessByName(const QString &exeName, int waitMs, const QString &inFolder)
{
    // The executable's folder is later compared with this canonical path; a folder that does not
    // resolve ends the call with 0 before any process is looked at.
    const QString onlyIn = inFolder.isEmpty() ? QString() : QDir(inFolder).canonicalPath();
    if (!inFolder.isEmpty() && onlyIn.isEmpty())
        return 0;
    const QString name = exeName.trimmed();
    if (name.isEmpty())
        return 0;
    // For "tools/Agent.exe" bare is "Agent.exe" and stem "Agent", so an executable named "agent"
    // also matches.
    const QString bare = fileNameOf(name);
    QString stem;
    if (bare.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        stem = bare.left(bare.size() - 4);
    // Candidates are processes whose /proc folder belongs to our effective uid; our own pid is
    // skipped.
    const uid_t me = geteuid();
    const pid_t self = getpid();

    std::vector<Target> matched;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        // Only numeric /proc entries are processes.
        if (!ok || pid <= 0 || pid == self)
            continue;
        // Hold the process first, then look at it: what we examine is what we signal.
        Target target{pid, int(::syscall(SYS_pidfd_open, pid, 0))};
        // Closes the pidfd of a process that is not signalled; matched ones keep theirs for
        // waitForExits.
        auto skip = [&target] {
            if (target.pidfd >= 0)
                ::close(target.pidfd);
        };
        const QString folder = QStringLiteral("/proc/") + entry;
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid != me) {
            skip();
            continue;
        }
        QString exe = QFile::symLinkTarget(folder + QStringLiteral("/exe"));
        // The exe link ends in " (deleted)" when the executable file was removed or replaced;
        // those 10 characters are cut so the name can still match.
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        QString first;
        QFile cmdline(folder + QStringLiteral("/cmdline"));
        // Only the first 4096 bytes are read; the first NUL-separated field is argv[0], a bare
        // name or a path.
        if (cmdline.open(QIODevice::ReadOnly))
            first = QFile::decodeName(cmdline.read(4096).split('\0').value(0));
        // Four tries: the exe file name against bare or stem, the whole exe path against the full
        // name, and the same two for argv[0]; whole paths never match by stem.
        const bool match = sameName(fileNameOf(exe), bare, stem) || sameName(exe, name, {}) ||
                           sameName(fileNameOf(first), bare, stem) || sameName(first, name, {});
        // The executable's folder must equal onlyIn either with links resolved or as written; with
        // no folder given every match is in place.
        const bool inPlace = onlyIn.isEmpty() || QFileInfo(exe).canonicalPath() == onlyIn ||
                             QFileInfo(exe).absolutePath() == onlyIn;
        // isRunning skips zombies, and a process is counted only once SIGTERM was delivered, so
        // the count is of processes that got SIGTERM.
        if (match && inPlace && isRunning(pid) && signalTarget(target, SIGTERM))
            matched.push_back(target);
        else
            skip();
    }
    const int count = int(matched.size());
    // qMax turns a negative waitMs into a single check. Survivors get SIGKILL and up to 2000 ms
    // more; the return value does not depend on whether they then ended.
    if (!waitForExits(matched, qMax(0, waitMs))) {
        for (const Target &t : matched)
            signalTarget(t, SIGKILL);
        waitForExits(matched, 2000);
    }
    // waitForExits already closed and removed the ended targets; only the pidfds still left are
    // closed here.
    for (const Target &t : matched) {
        if (t.pidfd >= 0)
            ::close(t.pidfd);
    }
    return count;
}

int RunAndWait(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess process;
    // Output is forwarded to ours and input is the null device; QProcess collects the child
    // itself, so the reaper is not involved.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    // A program that has not started within 30 seconds gives -1.
    if (!process.waitForStarted(30000))
        return -1;
    if (!process.waitForFinished(timeoutMs <= 0 ? -1 : timeoutMs)) {
        // On timeout the program is killed and given 5 seconds to be collected; the result is -1
        // either way.
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    // An end by signal gives -1; otherwise the program's own exit code is returned.
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}
