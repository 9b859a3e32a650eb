#pragma once
// TFrmReportPrint: Dremont's job runner. A window that is never shown: it checks the command line
// (the task manager's window and the task id), announces itself with WM_TASK_READY, takes the job
// parcel by WM_COPYDATA, runs the job from a one-millisecond timer and reports the job's result with
// WM_TASK_DONE when it closes. Only the process that owns the window named on the command line may
// hand it a job or close it.

#include <QObject>
#include <QPrinterInfo>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include "MessageLayer.h"
#include "Parcel.h"
#include "unitReportJob.h"
#include "unitReportStore.h"

class TdmDatabase;
struct ReportJob;

class TFrmReportPrint : public MessageWindow
{
    Q_OBJECT
public:
    explicit TFrmReportPrint(QObject *parent = nullptr);
    ~TFrmReportPrint() override; // FormDestroy

    // Start-up with the program's arguments (without the program name). False: the command line is
    // not two non-zero integers, or no live process owns the window it names, and the program must
    // end at once, silently. From then on the task manager's process is watched: when it ends, the
    // form closes as if told to close without answer.
    bool FormCreate(const QStringList &arguments, const QString &programFolder);

    // Ends the job: reports JobResult to the task manager unless it asked us to close, then emits
    // closed(). Runs once.
    void Close();
    bool isClosed() const { return FClosed; }

    bool ReadJobParams();
    void BringToFront();

    // Print, preview and design (operators 0, 1, 2).
    bool LoadJobReport();
    // The job's printer, looked up: the job's own, else the bound one, when installed; a null one for
    // the system default ("默认打印机"). The report prints on it without looking it up again. Raises
    // Exception when ReportBind cannot be read.
    QPrinterInfo ChoosePrinter();
    static bool IsFileLocked(const QString &path);
    // What tells one state of a file from the next (empty when the file is missing).
    static QByteArray FileState(const QString &path);
    void PrintJob();
    void PreviewJob();
    void DesignJob();
    // The printer-binding dialog (operator 5) and the report window (operator 8), shown modally.
    void BindPrinterJob();
    void ShowReportWindow();

    TReportJob Job;
    TReportStore Store;
    Parcel FParcel;

    // How many times LoadJobReport tries and how long it waits between tries; a template that fails to
    // load and stays unchanged for LoadSettledMs is given up at once.
    int LoadAttempts = 300;
    int LoadRetryMs = 200;
    int LoadSettledMs = 1000;
    // How long the form waits for its parcel after announcing itself before it closes.
    int ParcelWaitMs = 120000;

signals:
    // The form closed: the application ends.
    void closed();

protected:
    qint64 windowProc(const WindowMessage &m) override;

private:
    void WMCopyData(const WindowMessage &m);
    void WMTaskDone();
    bool FromCaller(const WindowMessage &m) const;
    void tmrExecTimer();
    void tmrSetFrontTimer();
    void WatchCaller();
    void CallerGone();
    void ReportError(const QString &prefix, const QString &message);
    void RunReport(const ReportJob &job, const QString &prefix);

    QTimer tmrExec;
    QTimer tmrSetFront;
    QTimer tmrParcelWait;  // no parcel in time: the form closes
    QTimer tmrCallerWatch; // polls the caller's process where it cannot be watched by a pidfd
    QSocketNotifier *FCallerWatch = nullptr; // readable once the caller's process has ended
    int FCallerPidFd = -1;
    bool FCloseHandler = true; // cleared when the task manager asks us to close without answer
    bool FClosed = false;
    bool FJobTaken = false;
    bool FSpare = false;   // started ahead of its job (see FormCreate)
    qint64 FCallerPid = 0; // the process that owns CallerWnd
    bool FOwnsDatabase = false;
};
