/*
 * The journal is held as one open, locked descriptor of its folder, and every file operation after
 * Open goes through openat and unlinkat relative to it, so later calls do not depend on the
 * folder's path. Open has to succeed first; until then each other call returns at once.
 * TakeLeftovers reads and deletes whatever .job files are there. Add writes one whole file per
 * task, and Remove deletes it.
 */
#include "TaskJournal.h"

#include "Parcel.h"
#include "ProgramFolder.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// What a task's file may hold at most (a parcel without datasets takes a few hundred bytes).
constexpr qint64 MaxJobFileBytes = 1 << 20;

QByteArray FileName(qint32 taskId)
{
    return QByteArray::number(taskId) + ".job";
}

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

TaskJournal::~TaskJournal()
{
    if (FDir >= 0)
        ::close(FDir); // lets go of the lock
}

bool TaskJournal::Open(const QString &folder, QString *error)
{
    // A second Open keeps the first folder and its lock, even when it is given another folder.
    if (FDir >= 0)
        return true;
    const auto fail = [&](const QString &why) {
        if (error)
            *error = folder + QStringLiteral(": ") + why;
        return false;
    };
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is accepted; a non-folder of that name then fails the O_DIRECTORY open
    // below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return fail(SystemError());
    ProtectPrivateFile(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(SystemError());
    // LOCK_NB fails at once instead of waiting for the other holder; the lock lasts as long as
    // FDir stays open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const QString why = errno == EWOULDBLOCK ? QStringLiteral("held by another process") : SystemError();
        ::close(fd);
        return fail(why);
    }
    FDir = fd;
    return true;
}

QList<TaskJournal::Job> TaskJournal::TakeLeftovers()
{
    QList<Job> jobs;
    if (FDir < 0)
        return jobs;
    // closedir closes the descriptor fdopendir was given, so a duplicate is listed and FDir, with
    // its lock, stays open.
    const int listFd = ::dup(FDir);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return jobs;
    }
    // Names are gathered first and files removed only afterwards, so unlinking does not disturb
    // the directory walk.
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.endsWith(".job"))
            names.append(name);
    }
    ::closedir(dir);

    for (const QByteArray &name : std::as_const(names)) {
        bool isId = false;
        // "12.job" gives 12; a name such as "x.job" fails toInt, is skipped and stays in the
        // folder.
        const qint32 taskId = name.chopped(4).toInt(&isId);
        // O_NONBLOCK keeps a FIFO from blocking the open, O_NOFOLLOW refuses a symlink, and
        // S_ISREG below skips anything that is not a plain file.
        const int fd = ::openat(FDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st
        {
        };
        if (!isId || fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        // At most MaxJobFileBytes is read: a 3 MiB file gives a 1 MiB buffer, and only that part
        // is parsed.
        QByteArray image(qsizetype(std::min<qint64>(st.st_size, MaxJobFileBytes)), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < image.size()) {
            const ssize_t n = ::read(fd, image.data() + got, size_t(image.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        ::close(fd);
        // got falls short of the buffer when the file shrank or a read failed.
        image.truncate(got);
        // A file cut short (the process died while writing it) still names a job: its details are lost.
        Parcel parcel;
        parcel.load(image);
        Job job;
        job.TaskId = taskId;
        job.ReportOperator = TReportOperator(quint8(parcel.integer(u"ReportOperator") & 0xFF));
        job.ProductName = parcel.text(u"ProductName");
        job.TotalCompany = parcel.text(u"TotalCompany");
        job.Operator = parcel.text(u"Operator");
        job.PrintType = parcel.text(u"PrintType");
        job.UseRange = parcel.text(u"UseRange");
        job.PrintNumber = parcel.integer(u"PrintNumber");
        // Seconds plus nanoseconds cut to milliseconds: a tv_nsec of 123456789 adds 123 ms.
        job.Accepted =
            QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).addMSecs(st.st_mtim.tv_nsec / 1000000);
        // The file is removed right after it is read, so each leftover is returned by one call
        // only.
        jobs.append(job);
        ::unlinkat(FDir, name.constData(), 0);
    }
    // std::sort is not stable, so jobs with the same time come in no fixed order.
    std::sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) { return a.Accepted < b.Accepted; });
    return jobs;
}

bool TaskJournal::Add(qint32 taskId, const TReportData &data, qint32 handle, QString *error)
{
    if (FDir < 0) {
        if (error)
            *error = QStringLiteral("not open");
        return false;
    }
    const QByteArray image = BuildJobParcel(data, handle, taskId, false).save();
    const QByteArray name = FileName(taskId);
    // O_TRUNC overwrites a file left for the same task id.
    const int fd =
        ::openat(FDir, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = SystemError();
        return false;
    }
    qsizetype written = 0;
    while (written < image.size()) {
        const ssize_t n = ::write(fd, image.constData() + written, size_t(image.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 is reported as a full disk.
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        written += n;
    }
    // A failing close also counts as a failure.
    if (written == image.size() && ::close(fd) == 0)
        return true;
    if (error)
        *error = SystemError();
    // When every byte was written, close has already run in the test above, so it is not called
    // twice; the failed file is then unlinked.
    if (written != image.size())
        ::close(fd);
    ::unlinkat(FDir, name.constData(), 0);
    return false;
}

void TaskJournal::Remove(qint32 taskId)
{
    // The unlinkat result is ignored, so a task without a file does nothing.
    if (FDir >= 0)
        ::unlinkat(FDir, FileName(taskId).constData(), 0);
}
