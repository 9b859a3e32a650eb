#include "unitReportManage.h"

#include "Process.h"
#include "ProgramFolder.h"
#include "unitDatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

Q_LOGGING_CATEGORY(lcReportManage, "quorlan.reportmanage")

class TReportManageWindow : public MessageWindow
{
public:
    explicit TReportManageWindow(TReportManage *owner) : MessageWindow(QString()), FOwner(owner) {}
    qint64 windowProc(const WindowMessage &m) override { return FOwner->WndProc(m); }
    qint64 defaultProc(const WindowMessage &m) { return MessageWindow::windowProc(m); }

private:
    TReportManage *FOwner;
};

namespace {
const QString kAddTaskErrType = QStringLiteral("TReportManage.AddTask");
const QString kTaskLostErrType = QStringLiteral("TReportManage.TaskLost");

void WriteTaskError(const QString &errType, const QString &errInfo)
{
    if (dmDatabase)
        dmDatabase->WriteErrRecord(QString(), QString(), QString(), errType, errInfo);
}

// What a job does, for the user: the operation of its operator.
QString OperationWord(TReportOperator op)
{
    switch (op) {
    case roPrint:
        return QStringLiteral("打印");
    case roPreview:
        return QStringLiteral("预览");
    case roDesign:
        return QStringLiteral("设计");
    case roUpload:
        return QStringLiteral("上传");
    case roDownload:
        return QStringLiteral("下载");
    case roBindPrinter:
        return QStringLiteral("绑定打印机");
    case roCustomPrint:
        return QStringLiteral("报表窗口");
    default:
        return QStringLiteral("任务");
    }
}

// The user's text about jobs that an earlier run left unfinished (empty for none).
QString UnfinishedJobsText(const QList<TaskJournal::Job> &jobs)
{
    if (jobs.isEmpty())
        return {};
    // The same report named once, with its count, in the order of the jobs.
    constexpr int MaxNamed = 5;
    QStringList names;
    QList<int> counts;
    for (const TaskJournal::Job &job : jobs) {
        QString name = job.ProductName;
        if (!job.PrintType.isEmpty())
            name += (name.isEmpty() ? QString() : QStringLiteral(" ")) + job.PrintType +
                    (job.UseRange.isEmpty() ? QString()
                                            : QStringLiteral("（") + job.UseRange + QStringLiteral("）"));
        if (name.isEmpty())
            name = QStringLiteral("未知报表");
        if (job.ReportOperator != roPrint)
            name += QStringLiteral(" ") + OperationWord(job.ReportOperator);
        const qsizetype at = names.indexOf(name);
        if (at >= 0) {
            ++counts[at];
        } else {
            names.append(name);
            counts.append(1);
        }
    }
    QStringList shown;
    for (qsizetype i = 0; i < names.size() && i < MaxNamed; ++i)
        shown.append(counts[i] > 1 ? names[i] + QStringLiteral("×%1").arg(counts[i]) : names[i]);
    QString list = shown.join(QStringLiteral("；"));
    if (names.size() > MaxNamed)
        list += QStringLiteral("等%1项").arg(names.size());
    return QStringLiteral("上次运行时有%1个报表任务未完成，可能没有打印，请核对（不会自动重新打印）：%2")
        .arg(jobs.size())
        .arg(list);
}

// The error record's text for a start that failed with `code`.
QString StartFailureRecord(int code)
{
    return QStringLiteral("iResult：") + QString::number(code) + QStringLiteral(" | sResult：") +
           TReportManage::StartErrorText(code);
}
} // namespace

TReportTask::~TReportTask()
{
    // The task may go from inside the notifier's own signal: the notifier goes later.
    if (ExecutorWatch) {
        ExecutorWatch->setEnabled(false);
        ExecutorWatch.release()->deleteLater();
    }
    if (ExecutorPidFd >= 0)
        ::close(ExecutorPidFd);
}

TReportManage::TReportManage(QObject *parent)
    : QObject(parent), ExecutorPath(ProgramFolder() + QStringLiteral("Dremont")),
      FWindow(std::make_unique<TReportManageWindow>(this))
{
    FHandle = FWindow->handle();
    FStarter.setMaxThreadCount(1);
    FStarter.setExpiryTimeout(-1);
    FHandOvers.setMaxThreadCount(16);
    FSpareTimer.setSingleShot(true);
    connect(&FSpareTimer, &QTimer::timeout, this, &TReportManage::StartSpare);
}

TReportManage::~TReportManage()
{
    Destroy();
}

HWND32 TReportManage::Handle() const
{
    return FHandle;
}

void TReportManage::BeginShutdown()
{
    FClosing = true;
}

qint64 TReportManage::WndProc(const WindowMessage &m)
{
    switch (m.msg) {
    case WM_ASSIST_COMMAND:
        return WMAssistCommand(m);
    case WM_TASK_READY:
        WMTaskReady(m);
        return 0;
    case WM_TASK_DONE:
        WMTaskDone(m);
        return 0;
    default:
        return FWindow ? FWindow->defaultProc(m) : 0;
    }
}

qint64 TReportManage::WMAssistCommand(const WindowMessage &m)
{
    if (m.wParam != 6)
        return 0;
    // lParam is an address in this process: never take it from another one.
    if (m.fromOtherProcess || m.lParam == 0)
        return 0;
    const auto *data = reinterpret_cast<const TReportData *>(static_cast<quintptr>(m.lParam));
    return AddTask(*data);
}

QString TReportManage::StartErrorText(int code)
{
    switch (code) {
    case 2:
        return QStringLiteral("指定的文件没有找到");
    case 3:
        return QStringLiteral("指定的地址没有找到");
    case 5:
        return QStringLiteral("无权访问该文件");
    case 8:
        return QStringLiteral("内存不够，无法完成响应");
    case 11:
        return QStringLiteral("EXE文件是一个无效的PE文件格式，或者EXE文件损坏了");
    case 26:
        return QStringLiteral("共享越界异常");
    case 27:
        return QStringLiteral("文件关联无效");
    case 28:
        return QStringLiteral("DDE事务无法完成响应，因为请求超时");
    case 29:
        return QStringLiteral("DDE事务失败");
    case 30:
        return QStringLiteral("DDE事物无法完成相应，因为DDE事物正在被处理");
    case 31:
        return QStringLiteral("没有关联程序");
    case 32:
        return QStringLiteral("指定的DLL文件没找到");
    default:
        return QStringLiteral("未知异常");
    }
}

QString TReportManage::TaskEndText(TReportOperator op, quint64 result)
{
    QString word;
    if (op == roUpload)
        word = QStringLiteral("上传");
    else if (op == roDownload)
        word = QStringLiteral("下载");
    else
        return {};
    switch (result) {
    case 1:
        return word + QStringLiteral("成功！");
    case 2:
        return word + QStringLiteral("失败！");
    case 3:
        return QStringLiteral("批量") + word + QStringLiteral("部分失败！");
    default:
        return {};
    }
}

qint32 TReportManage::NewTaskId() const
{
    // Random, so that no other program can guess the id of a live task; distinct among live tasks.
    for (;;) {
        const auto id = qint32(QRandomGenerator::system()->bounded(1, 0x7FFFFFFF));
        if (!FindTask(id))
            return id;
    }
}

int TReportManage::AddTask(const TReportData &data)
{
    if (FClosing || !FWindow)
        return 0;
    if (!FWindow->isReachable()) {
        // Dremont could never announce itself: nothing is started.
        WriteTaskError(kAddTaskErrType,
                       QStringLiteral("消息通道不可用，无法启动打印程序：") + FWindow->errorString());
        return 0;
    }
    if (const int check = CheckProgram(ExecutorPath); check <= 32) {
        // Nothing will ever announce this task, so none is kept.
        qCWarning(lcReportManage) << "cannot start" << ExecutorPath << "result" << check;
        WriteTaskError(kAddTaskErrType, StartFailureRecord(check));
        return check;
    }

    TReportTask *task = TakeSpare();
    const bool spare = task != nullptr;
    if (!task) {
        auto created = std::make_unique<TReportTask>();
        created->TaskId = NewTaskId();
        task = created.get();
        Tasks.push_back(std::move(created));
    }
    task->Spare = false;
    task->ReportOperator = data.ReportOperator;
    task->State = 0;
    task->Data = StrToHex(BuildJobParcel(data, qint32(FHandle), task->TaskId).save());
    const qint32 taskId = task->TaskId;
    QString journalError;
    if (FJournal.IsOpen() && !FJournal.Add(taskId, data, qint32(FHandle), &journalError))
        qCWarning(lcReportManage) << "task" << taskId << "is not in the journal:" << journalError;
    if (spare) // the caller's answer does not wait for the hand-over
        QMetaObject::invokeMethod(
            this, [this, taskId] { HandOver(taskId); }, Qt::QueuedConnection);
    else
        StartExecutor(taskId, false);
    if (FKeepSpare) { // the next spare, once this job is on its way
        FSpareTimer.stop();
        QMetaObject::invokeMethod(this, &TReportManage::StartSpare, Qt::QueuedConnection);
    }
    return StartResultStarted;
}

void TReportManage::KeepSpare(int firstDelayMs)
{
    FKeepSpare = true;
    FSpareTimer.start(firstDelayMs);
}

qint32 TReportManage::SpareId() const
{
    for (const auto &t : Tasks)
        if (t->Spare)
            return t->TaskId;
    return 0;
}

void TReportManage::StartSpare()
{
    if (FClosing || !FWindow || !FWindow->isReachable() || SpareId() != 0 || CheckProgram(ExecutorPath) <= 32)
        return;
    auto task = std::make_unique<TReportTask>();
    task->TaskId = NewTaskId();
    task->Spare = true;
    ::clock_gettime(CLOCK_REALTIME, &task->StartedAt);
    const qint32 taskId = task->TaskId;
    Tasks.push_back(std::move(task));
    StartExecutor(taskId, true);
}

namespace {
// Whether the file was changed at or after `when` (false when it cannot be read).
bool ChangedSince(const QString &path, const timespec &when)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return st.st_mtim.tv_sec > when.tv_sec ||
           (st.st_mtim.tv_sec == when.tv_sec && st.st_mtim.tv_nsec >= when.tv_nsec);
}
} // namespace

TReportTask *TReportManage::TakeSpare()
{
    auto *spare = const_cast<TReportTask *>(FindTask(SpareId()));
    // One still starting is no quicker than a Dremont of the job's own, which meets the server while it
    // starts: in a burst of jobs the spare waits for the next job after it.
    if (!spare || spare->ExecutorWnd == 0)
        return nullptr;
    // A spare runs the program and the settings as they were when it started.
    const QString folder = QFileInfo(ExecutorPath).absolutePath() + u'/';
    if (ChangedSince(ExecutorPath, spare->StartedAt) ||
        ChangedSince(folder + QStringLiteral("Config.ini"), spare->StartedAt)) {
        CloseSpare(*spare);
        return nullptr;
    }
    return spare;
}

void TReportManage::CloseSpare(TReportTask &spare)
{
    const qint32 taskId = spare.TaskId;
    if (spare.ExecutorWnd != 0)
        PostMessage(spare.ExecutorWnd, WM_TASK_DONE, 0, 0);
    else if (spare.ExecutorPidFd >= 0)
        ::syscall(SYS_pidfd_send_signal, spare.ExecutorPidFd, SIGKILL, nullptr, 0);
    // Not started yet: ExecutorStarted finds no task and ends the process.
    RemoveTask(taskId);
}

QString TReportManage::OpenJournal(const QString &folder)
{
    QString error;
    if (!FJournal.Open(folder, &error)) {
        qCWarning(lcReportManage) << "jobs are not journaled:" << error;
        return {};
    }
    const QList<TaskJournal::Job> jobs = FJournal.TakeLeftovers();
    for (const TaskJournal::Job &job : jobs) {
        qCWarning(lcReportManage) << "task" << job.TaskId << "of an earlier run did not end";
        if (dmDatabase)
            dmDatabase->WriteErrRecord(
                job.ProductName, job.TotalCompany, job.Operator, kTaskLostErrType,
                QStringLiteral(
                    "上次运行时未完成的任务%1（%2）：打印类型“%3”，使用范围“%4”，份数%5，于%6接受；"
                    "可能没有完成，未重新执行")
                    .arg(QString::number(job.TaskId), OperationWord(job.ReportOperator), job.PrintType,
                         job.UseRange, QString::number(job.PrintNumber),
                         job.Accepted.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
    return UnfinishedJobsText(jobs);
}

// Starting a process costs milliseconds, many more while other programs start, so it happens on the
// starter thread; the result comes back to this thread.
void TReportManage::StartExecutor(qint32 taskId, bool spare)
{
    const QString program = ExecutorPath;
    QStringList args{QString::number(FHandle), QString::number(taskId)};
    if (spare)
        args.append(QStringLiteral("spare"));
    FStarter.start([this, program, args, taskId] {
        qint64 pid = 0;
        int pidfd = -1;
        const int result = StartProgram(program, args, &pid, &pidfd);
        QMetaObject::invokeMethod(
            this, [this, taskId, result, pid, pidfd] { ExecutorStarted(taskId, result, pid, pidfd); },
            Qt::QueuedConnection);
    });
}

void TReportManage::ExecutorStarted(qint32 taskId, int result, qint64 pid, int pidfd)
{
    auto *task = const_cast<TReportTask *>(FindTask(taskId));
    if (result <= 32) {
        qCWarning(lcReportManage) << "cannot start" << ExecutorPath << "result" << result;
        if (task && task->Spare)
            RemoveTask(taskId);
        else if (task)
            TaskLost(taskId, StartFailureRecord(result), QStringLiteral("打印程序未能启动，任务未完成！"),
                     kAddTaskErrType);
        return;
    }
    if (!task) {
        // The task went meanwhile (shut-down): nobody will ever hand this Dremont its job.
        if (pidfd >= 0) {
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            ::close(pidfd);
        }
        return;
    }
    task->ExecutorPid = pid;
    WatchExecutor(*task, pidfd);
    // What this Dremont said before its pid was known, now that it can be checked.
    const std::vector<WindowMessage> early = std::exchange(task->EarlyMessages, {});
    for (const WindowMessage &m : early)
        WndProc(m);
}

// The task's Dremont is held by a pidfd from its start: when that process ends while the task is
// still listed, it ended without reporting (killed, crashed), and the task is lost.
void TReportManage::WatchExecutor(TReportTask &task, int pidfd)
{
    const qint32 taskId = task.TaskId;
    const int fd = pidfd >= 0 ? pidfd : int(::syscall(SYS_pidfd_open, pid_t(task.ExecutorPid), 0));
    if (fd < 0) {
        if (errno == ESRCH) // already gone
            QTimer::singleShot(0, this, [this, taskId] { ExecutorEnded(taskId); });
        else
            qCWarning(lcReportManage) << "cannot watch process" << task.ExecutorPid << ":" << strerror(errno);
        return;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    task.ExecutorPidFd = fd;
    task.ExecutorWatch = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
    connect(task.ExecutorWatch.get(), &QSocketNotifier::activated, this,
            [this, taskId] { ExecutorEnded(taskId); });
}

void TReportManage::ExecutorEnded(qint32 taskId)
{
    const TReportTask *task = FindTask(taskId);
    if (!task)
        return;
    if (task->ExecutorWatch)
        task->ExecutorWatch->setEnabled(false);
    if (task->Spare) {
        // Unused: nothing is lost. The next job starts its own Dremont and asks for a new spare.
        qCWarning(lcReportManage, "the spare Dremont (process %lld) ended unused", task->ExecutorPid);
        RemoveTask(taskId);
        return;
    }
    TaskLost(taskId,
             QStringLiteral("打印程序（进程%1）未报告任务结束就退出了，任务%2已移除")
                 .arg(task->ExecutorPid)
                 .arg(taskId),
             QStringLiteral("打印程序意外结束，任务未完成！"));
}

void TReportManage::TaskLost(qint32 taskId, const QString &errInfo, const QString &userText,
                             const QString &errType)
{
    qCWarning(lcReportManage) << "task" << taskId << "lost:" << errInfo;
    RemoveTask(taskId);
    WriteTaskError(errType.isEmpty() ? kTaskLostErrType : errType, errInfo);
    if (OnTaskFailed)
        OnTaskFailed(userText);
}

const TReportTask *TReportManage::FindTask(qint32 taskId) const
{
    for (const auto &t : Tasks)
        if (t->TaskId == taskId)
            return t.get();
    return nullptr;
}

QList<qint32> TReportManage::TaskIds() const
{
    QList<qint32> ids;
    for (const auto &t : Tasks)
        if (!t->Spare)
            ids.append(t->TaskId);
    return ids;
}

void TReportManage::RemoveTask(qint32 taskId)
{
    for (auto it = Tasks.begin(); it != Tasks.end(); ++it) {
        if ((*it)->TaskId == taskId) {
            Tasks.erase(it);
            FJournal.Remove(taskId);
            return;
        }
    }
}

// The live task with this id, when the message comes from the Dremont process started for it.
TReportTask *TReportManage::taskFor(qint32 taskId, const WindowMessage &m)
{
    auto *task = const_cast<TReportTask *>(FindTask(taskId));
    if (!task)
        return nullptr;
    if (m.fromOtherProcess && task->ExecutorPid == 0) {
        // Its start is still being reported: weighed then (a Dremont says at most two things).
        if (task->EarlyMessages.size() < 2)
            task->EarlyMessages.push_back(m);
        return nullptr;
    }
    if (!m.fromOtherProcess || m.senderPid != task->ExecutorPid) {
        qCWarning(lcReportManage) << "message" << m.msg << "for task" << taskId
                                  << "from a process that was not started for it:" << m.senderPid;
        return nullptr;
    }
    return task;
}

void TReportManage::WMTaskReady(const WindowMessage &m)
{
    const auto taskId = qint32(m.lParam);
    TReportTask *task = taskFor(taskId, m);
    if (!task || task->ExecutorWnd != 0)
        return;
    task->ExecutorWnd = HWND32(m.wParam);
    if (!task->Spare)
        HandOver(taskId);
}

// The parcel goes on a thread of the hand-over pool: each send waits for its Dremont to take the
// parcel, which in a burst of jobs means waiting for that process to be scheduled at all. Side by
// side, a burst's Dremonts are handed their jobs together, not one after the other, and this thread
// stays free for the next announcement.
void TReportManage::HandOver(qint32 taskId)
{
    auto *task = const_cast<TReportTask *>(FindTask(taskId));
    if (!task || task->Spare || task->State != 0 || task->HandingOver || task->ExecutorWnd == 0)
        return;
    task->HandingOver = true;
    const HWND32 wnd = task->ExecutorWnd;
    // Only the text's characters travel; the receiver takes exactly dwData of them.
    const QByteArray hex = task->Data.toLatin1();
    const int timeoutMs = SendTimeoutMs + int(qMin<qsizetype>(hex.size() >> 23, 600) * 1000);
    FHandOvers.start([this, taskId, wnd, hex, timeoutMs] {
        bool answered = false;
        SendCopyData(wnd, quint64(quint32(taskId)), quint64(hex.size()), hex, timeoutMs, &answered);
        const qsizetype size = hex.size();
        QMetaObject::invokeMethod(
            this, [this, taskId, answered, size] { HandedOver(taskId, answered, size); },
            Qt::QueuedConnection);
    });
}

void TReportManage::HandedOver(qint32 taskId, bool answered, qsizetype size)
{
    auto *task = const_cast<TReportTask *>(FindTask(taskId));
    if (!task)
        return; // it ended meanwhile
    task->HandingOver = false;
    if (!answered) {
        // The job never reached its Dremont, which would otherwise wait for it: end that process.
        const int fd = task->ExecutorPidFd;
        if (fd >= 0)
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        TaskLost(taskId,
                 QStringLiteral("任务数据（%1字节）未能交给打印程序（进程%2），已结束该进程")
                     .arg(size)
                     .arg(task->ExecutorPid),
                 QStringLiteral("任务数据未能交给打印程序，任务未完成！"));
        return;
    }
    task->State = 1;
    const TReportOperator op = task->ReportOperator;
    if (OnTaskStart)
        OnTaskStart(op);
}

void TReportManage::WMTaskDone(const WindowMessage &m)
{
    const auto taskId = qint32(m.lParam);
    TReportTask *task = taskFor(taskId, m);
    if (!task)
        return;
    task->State = 2;
    const QString text = TaskEndText(task->ReportOperator, m.wParam);
    RemoveTask(taskId);
    if (!text.isEmpty() && OnTaskEnd)
        OnTaskEnd(text);
}

void TReportManage::Destroy()
{
    if (!FWindow && Tasks.empty())
        return;
    FClosing = true;
    FSpareTimer.stop();
    if (auto *spare = const_cast<TReportTask *>(FindTask(SpareId())))
        CloseSpare(*spare);
    // Processes not yet started never will be; those just started are seen to (see ExecutorStarted).
    FStarter.clear();
    FStarter.waitForDone();
    // A parcel on its way is waited for (at most the send's time limit); one not yet on its way stays.
    FHandOvers.clear();
    FHandOvers.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // No further message of the hand-over reaches the task manager.
    FWindow.reset();
    // Each Dremont closes without answering; a hung one costs at most the send's time limit.
    std::vector<std::unique_ptr<TReportTask>> tasks;
    tasks.swap(Tasks);
    for (const auto &t : tasks) {
        if (t->ExecutorWnd != 0)
            SendMessage(t->ExecutorWnd, WM_TASK_DONE, 0, 0, ShutdownSendTimeoutMs);
    }
}
