#include "Process.h"

#include "ProgramFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <vector>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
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

bool waitForExits(std::vector<pid_t> &pids, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        std::erase_if(pids, [](pid_t pid) { return !isRunning(pid); });
        if (pids.empty())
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

int KillProcessByName(const QString &exeName, int waitMs)
{
    const QString name = exeName.trimmed();
    if (name.isEmpty())
        return 0;
    const QString bare = fileNameOf(name);
    QString stem;
    if (bare.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        stem = bare.left(bare.size() - 4);
    const uid_t me = geteuid();
    const pid_t self = getpid();

    std::vector<pid_t> matched;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || pid <= 0 || pid == self)
            continue;
        const QString folder = QStringLiteral("/proc/") + entry;
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid != me)
            continue;
        QString exe = QFile::symLinkTarget(folder + QStringLiteral("/exe"));
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        QString first;
        QFile cmdline(folder + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly))
            first = QFile::decodeName(cmdline.read(4096).split('\0').value(0));
        const bool match = sameName(fileNameOf(exe), bare, stem) || sameName(exe, name, {})
            || sameName(fileNameOf(first), bare, stem) || sameName(first, name, {});
        if (match && isRunning(pid) && ::kill(pid, SIGTERM) == 0)
            matched.push_back(pid);
    }
    const int count = int(matched.size());
    if (!waitForExits(matched, qMax(0, waitMs))) {
        for (pid_t pid : matched)
            ::kill(pid, SIGKILL);
        waitForExits(matched, 2000);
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
