#include "Process.h"

#include "ProgramFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <vector>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QString fileNameOf(const QString &path)
{
    const int slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

bool sameName(const QString &candidate, const QString &name, const QString &stem)
{
    if (candidate.isEmpty())
        return false;
    return candidate.compare(name, Qt::CaseInsensitive) == 0
        || (!stem.isEmpty() && candidate.compare(stem, Qt::CaseInsensitive) == 0);
}

// True while the process exists and is not a zombie.
bool isRunning(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return false;
    const char state = text.at(close + 2);
    return state != 'Z' && state != 'X';
}

// A process to end, held by a pidfd where the kernel has them: a pidfd always names the process it
// was opened for, so a signal can never reach another process that got the same number meanwhile.
struct Target
{
    pid_t pid = 0;
    int pidfd = -1;
};

bool signalTarget(const Target &t, int sig)
{
    if (t.pidfd >= 0)
        return ::syscall(SYS_pidfd_send_signal, t.pidfd, sig, nullptr, 0) == 0;
    return ::kill(t.pid, sig) == 0;
}

bool hasEnded(const Target &t)
{
    if (t.pidfd >= 0) {
        pollfd p { t.pidfd, POLLIN, 0 };
        return ::poll(&p, 1, 0) > 0; // readable once the process has ended
    }
    return !isRunning(t.pid);
}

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

} // namespace

int StartProgram(const QString &program, const QStringList &args, qint64 *pid)
{
    if (program.isEmpty())
        return 2;
    QString path = program;
    if (!path.contains(u'/'))
        path = ProgramFolder() + program;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return errno == EACCES ? 5 : 2;
    if (!S_ISREG(st.st_mode) || ::access(native.constData(), X_OK) != 0)
        return 5;
    QProcess process;
    process.setProgram(path);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 started = 0;
    if (!process.startDetached(&started))
        return 0;
    if (pid)
        *pid = started;
    return StartResultStarted;
}

int KillProcessByName(const QString &exeName, int waitMs, const QString &inFolder)
{
    const QString onlyIn = inFolder.isEmpty() ? QString() : QDir(inFolder).canonicalPath();
    if (!inFolder.isEmpty() && onlyIn.isEmpty())
        return 0;
    const QString name = exeName.trimmed();
    if (name.isEmpty())
        return 0;
    const QString bare = fileNameOf(name);
    QString stem;
    if (bare.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        stem = bare.left(bare.size() - 4);
    const uid_t me = geteuid();
    const pid_t self = getpid();

    std::vector<Target> matched;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || pid <= 0 || pid == self)
            continue;
        // Hold the process first, then look at it: what we examine is what we signal.
        Target target { pid, int(::syscall(SYS_pidfd_open, pid, 0)) };
        auto skip = [&target] {
            if (target.pidfd >= 0)
                ::close(target.pidfd);
        };
        const QString folder = QStringLiteral("/proc/") + entry;
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid != me) {
            skip();
            continue;
        }
        QString exe = QFile::symLinkTarget(folder + QStringLiteral("/exe"));
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        QString first;
        QFile cmdline(folder + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly))
            first = QFile::decodeName(cmdline.read(4096).split('\0').value(0));
        const bool match = sameName(fileNameOf(exe), bare, stem) || sameName(exe, name, {})
            || sameName(fileNameOf(first), bare, stem) || sameName(first, name, {});
        const bool inPlace = onlyIn.isEmpty() || QFileInfo(exe).canonicalPath() == onlyIn
                             || QFileInfo(exe).absolutePath() == onlyIn;
        if (match && inPlace && isRunning(pid) && signalTarget(target, SIGTERM))
            matched.push_back(target);
        else
            skip();
    }
    const int count = int(matched.size());
    if (!waitForExits(matched, qMax(0, waitMs))) {
        for (const Target &t : matched)
            signalTarget(t, SIGKILL);
        waitForExits(matched, 2000);
    }
    for (const Target &t : matched) {
        if (t.pidfd >= 0)
            ::close(t.pidfd);
    }
    return count;
}

int RunAndWait(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForStarted(30000))
        return -1;
    if (!process.waitForFinished(timeoutMs <= 0 ? -1 : timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}
