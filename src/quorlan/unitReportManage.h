#pragma once
// The report task manager: Quorlan's side of the job hand-over to Dremont.
//
// One instance lives for the life of Quorlan (the system manager owns it). It owns a hidden message
// window and the list of started jobs. Everything here runs on the thread that created it (Quorlan's
// main thread); worker threads reach AddTask only through a synchronous WM_ASSIST_COMMAND (6) sent to
// Handle() with lParam the address of a TReportData, which the window accepts from its own process only.
//
// Protocol, per task:
//   AddTask            -> task id (random, non-zero, 31-bit), parcel hex text, Dremont started with
//                         "<Handle> <task id>" as its two arguments. The executable is checked at once;
//                         the process itself is started on a starter thread of our own, in the order
//                         of the tasks, so that the caller's answer never waits for a process start.
//   WM_TASK_READY      <- Dremont (wParam its window, lParam task id): WM_COPYDATA with the hex text back
//   WM_TASK_DONE       <- Dremont (wParam TJobResult, lParam task id): result text for uploads/downloads
//   shut-down          -> WM_TASK_DONE (0, 0) to every announced Dremont
// WM_TASK_READY and WM_TASK_DONE count only when they come from the process started for that task.
//
// Spare (KeepSpare): one Dremont is started ahead of the next job, with "<Handle> <task id> spare". It
// announces itself like any other and then waits; the next AddTask after that gives its job that task
// id and hands the parcel over at once, without waiting for a process start. A spare that ends unused
// is forgotten without a record; one started before its executable or Config.ini last changed is
// closed, not used.
// Once the journal is open (OpenJournal), every task is written to it when it is added and removed
// from it when it ends (reported by its Dremont, or lost with an error record); the tasks alive at
// shut-down, or when the process dies, stay in it for the next start.

#include "MessageLayer.h"
#include "TaskJournal.h"
#include "unitPublicData.h"

#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <ctime>

#include <functional>
#include <memory>
#include <vector>

class TReportTask
{
public:
    HWND32 ExecutorWnd = 0; // Dremont's job window; 0 until WM_TASK_READY
    QString Data;           // the job parcel's hex text
    TReportOperator ReportOperator = roPrint;
    quint8 State = 0;         // 0 created, 1 parcel sent, 2 finished
    bool Spare = false;       // started ahead of its job: no job yet
    bool HandingOver = false; // the parcel is on its way (State is still 0)
    timespec StartedAt{};     // when its start was asked for (the system's clock)
    qint32 TaskId = 0;
    qint64 ExecutorPid = 0; // the Dremont process started for this task; 0 while it is being started
    int ExecutorPidFd = -1; // held while the task lives; readable once that process has ended
    std::unique_ptr<QSocketNotifier> ExecutorWatch;
    // Messages from another process that came while this task's start was not yet known (a Dremont
    // may announce itself before the starter thread has reported its pid); weighed once it is.
    std::vector<WindowMessage> EarlyMessages;

    TReportTask() = default;
    TReportTask(const TReportTask &) = delete;
    TReportTask &operator=(const TReportTask &) = delete;
    ~TReportTask();
};

class TReportManageWindow;

class TReportManage : public QObject
{
    Q_OBJECT
public:
    explicit TReportManage(QObject *parent = nullptr);
    ~TReportManage() override; // shut-down: see Destroy()

    // The hidden window: its decimal value goes on Dremont's command line and into the parcel.
    HWND32 Handle() const;

    // Called when a job's parcel has been handed over (main thread; may be empty).
    std::function<void(TReportOperator)> OnTaskStart;
    // Called with a result text when an upload or download job ends (main thread; may be empty).
    std::function<void(const QString &)> OnTaskEnd;
    // Called with a text for the user when a job was lost: its parcel could not be handed over, or its
    // Dremont ended without reporting the end (main thread; may be empty). The error record is written.
    std::function<void(const QString &)> OnTaskFailed;

    // Creates a task for the record, builds its parcel and has Dremont started. Returns the start
    // result (above 32: started; 2 or 5 when the executable is missing or may not be run, and then no
    // task is kept). When the start itself fails later, the task is removed with an error record and
    // OnTaskFailed.
    int AddTask(const TReportData &data);

    // Keeps one Dremont started ahead of the next job from now on: the first after firstDelayMs or with
    // the first job, whichever comes first; each next one as soon as a job has been added.
    void KeepSpare(int firstDelayMs);

    // The window procedure of the hidden window.
    qint64 WndProc(const WindowMessage &m);

    // Opens the journal of accepted jobs in folder (Quorlan's folder + "TaskJournal"). Each job that an
    // earlier run left unfinished gets an error record; the result is one text for the user that names
    // them, empty when there were none. Nothing is started again: a job may have printed before its
    // end went unreported. When the folder cannot be used, tasks go unjournaled (a warning says why).
    QString OpenJournal(const QString &folder);

    // Refuses new tasks from now on (AddTask returns 0 without starting anything). The system manager
    // calls it before it stops the command service, so that a hand-over in flight ends quickly.
    void BeginShutdown();

    // Tells every announced Dremont to close (WM_TASK_DONE 0, 0, in the order of creation), destroys the
    // window and forgets every task. Called by the destructor; safe to call twice.
    void Destroy();

    // The executable started per task; Quorlan's folder + "Dremont" unless changed.
    QString ExecutorPath;
    // Time limit of each synchronous send to a Dremont (the parcel, and the close at shut-down); the
    // parcel gets one second more per 8 MiB of its hex text, which Dremont decodes while we wait.
    int SendTimeoutMs = 5000;
    int ShutdownSendTimeoutMs = 2000;

    // Inspection: the tasks that have a job (a spare has none).
    int TaskCount() const { return int(TaskIds().size()); }
    const TReportTask *FindTask(qint32 taskId) const;
    QList<qint32> TaskIds() const;
    // The spare's task id; 0 when there is none.
    qint32 SpareId() const;

    // The error text for a failed start result (the Windows shell's codes).
    static QString StartErrorText(int code);
    // The tray text for the end of an upload (3) or download (4) job, empty when there is none.
    static QString TaskEndText(TReportOperator op, quint64 result);

private:
    qint64 WMAssistCommand(const WindowMessage &m);
    void WMTaskReady(const WindowMessage &m);
    void WMTaskDone(const WindowMessage &m);
    TReportTask *taskFor(qint32 taskId, const WindowMessage &m);
    qint32 NewTaskId() const;
    void RemoveTask(qint32 taskId);
    void StartExecutor(qint32 taskId, bool spare);
    void StartSpare();
    // The spare, to be given the next job; nullptr when there is none fit to use (an outdated one is
    // closed).
    TReportTask *TakeSpare();
    void CloseSpare(TReportTask &spare);
    // Sends the task's parcel to its announced Dremont; HandedOver takes the answer.
    void HandOver(qint32 taskId);
    void HandedOver(qint32 taskId, bool answered, qsizetype size);
    void ExecutorStarted(qint32 taskId, int result, qint64 pid, int pidfd);
    void WatchExecutor(TReportTask &task, int pidfd);
    void ExecutorEnded(qint32 taskId);
    // Removes the task, writes the error record (of errType; empty: a lost task) and tells the user.
    void TaskLost(qint32 taskId, const QString &errInfo, const QString &userText,
                  const QString &errType = {});

    std::unique_ptr<TReportManageWindow> FWindow;
    HWND32 FHandle = 0;
    std::vector<std::unique_ptr<TReportTask>> Tasks;
    bool FClosing = false;
    TaskJournal FJournal;
    QThreadPool FStarter;   // one thread: processes start in the order of their tasks
    QThreadPool FHandOvers; // the parcels' sends, each waiting for its Dremont
    QTimer FSpareTimer;     // starts the spare
    bool FKeepSpare = false;
};
