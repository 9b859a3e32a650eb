#include "unitReportPrint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "DataSet.h"
#include "Exception.h"
#include "IniFile.h"
#include "MsgBox.h"
#include "ProgramFolder.h"
#include "unitBindPrinter.h"
#include "unitDMPrint.h"
#include "unitDatabase.h"
#include "unitPrint.h"
#include "unitPublicData.h"

namespace {

QString MessageOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

TFrmReportPrint::TFrmReportPrint(QObject *parent) : MessageWindow(QString(), parent), Store(Job)
{
    tmrExec.setInterval(1);
    tmrExec.setSingleShot(true);
    connect(&tmrExec, &QTimer::timeout, this, &TFrmReportPrint::tmrExecTimer);
    tmrSetFront.setInterval(200);
    tmrSetFront.setSingleShot(true);
    connect(&tmrSetFront, &QTimer::timeout, this, &TFrmReportPrint::tmrSetFrontTimer);
    tmrParcelWait.setSingleShot(true);
    connect(&tmrParcelWait, &QTimer::timeout, this, [this] {
        if (FClosed || FJobTaken)
            return;
        TraceStage(QStringLiteral("no parcel within %1 ms").arg(ParcelWaitMs));
        Close();
    });
    tmrCallerWatch.setInterval(1000);
    connect(&tmrCallerWatch, &QTimer::timeout, this, [this] {
        if (::kill(pid_t(FCallerPid), 0) != 0 && errno == ESRCH)
            CallerGone();
    });
}

TFrmReportPrint::~TFrmReportPrint()
{
    delete FCallerWatch;
    if (FCallerPidFd >= 0)
        ::close(FCallerPidFd);
    if (FOwnsDatabase) {
        TdmDatabase *db = dmDatabase;
        dmDatabase = nullptr;
        delete db;
    }
}

bool TFrmReportPrint::FormCreate(const QStringList &arguments, const QString &programFolder)
{
    if (arguments.isEmpty())
        return false;
    bool ok = false;
    const quint32 caller = arguments.at(0).toUInt(&ok, 10);
    if (!ok)
        return false;
    const qint32 dataId = arguments.size() > 1 ? arguments.at(1).toInt(&ok, 10) : 0;
    if (!ok || caller == 0 || dataId == 0)
        return false;
    Job.CallerWnd = caller;
    Job.DataID = dataId;
    // A spare is started ahead of its job, which may come much later or never: it waits for as long
    // as the task manager lives, and meets the server only once there is a job.
    FSpare = arguments.value(2) == QLatin1StringView("spare");
    TraceStage(
        QStringLiteral("started task=%1%2").arg(dataId).arg(FSpare ? QStringLiteral(" spare") : QString()));

    // The process behind the caller's window is the only one that may hand us the job or close us;
    // it is remembered now, because its window may be gone by the time it tells us to close.
    FCallerPid = WindowProcessId(Job.CallerWnd);
    if (FCallerPid <= 0) {
        // No such window, or nobody behind it: no task manager will ever hand us a job or close us.
        TraceStage(QStringLiteral("task manager window %1 not found").arg(Job.CallerWnd));
        return false;
    }
    WatchCaller();
    // Nearly every job asks the server first: the connection is made while the job is handed over.
    if (!FSpare)
        Store.ConnectServerSoon();
    const int waitSeconds =
        IniFile(programFolder + QStringLiteral("Config.ini"))
            .readInteger(QStringLiteral("ParamConfig"), QStringLiteral("ParcelWaitSeconds"), 0);
    if (waitSeconds > 0)
        ParcelWaitMs = waitSeconds * 1000;

    FParcel.clear();
    Job.LocalReportDir = programFolder + QStringLiteral("Report/");
    if (!dmDatabase) {
        dmDatabase = new TdmDatabase(programFolder);
        FOwnsDatabase = true;
        // Told once, in the error box; the job runs on without its log.
        if (!dmDatabase->isConnected())
            ShowMsgBox(dmDatabase->openError(), 3, nullptr, QApplication::applicationDisplayName());
    }
    // Announced from the event loop, once the whole process is set up: the task manager hands the job
    // over with a send that waits for our answer, and it is then answered at once. (Announcing earlier
    // made the task manager wait for the rest of our start, one Dremont after the other in a burst.)
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (FClosed)
                return;
            PostMessage(Job.CallerWnd, WM_TASK_READY, handle(), Job.DataID);
            if (!FSpare)
                tmrParcelWait.start(ParcelWaitMs);
        },
        Qt::QueuedConnection);
    return true;
}

bool TFrmReportPrint::FromCaller(const WindowMessage &m) const
{
    if (!m.fromOtherProcess)
        return true;
    return FCallerPid > 0 && m.senderPid == FCallerPid;
}

qint64 TFrmReportPrint::windowProc(const WindowMessage &m)
{
    switch (m.msg) {
    case WM_COPYDATA:
        WMCopyData(m);
        return 0;
    case WM_TASK_DONE:
        if (FromCaller(m))
            WMTaskDone();
        return 0;
    case WM_ASSIST_COMMAND:
        return m.wParam == 1 ? 2 : 0;
    default:
        return MessageWindow::windowProc(m);
    }
}

void TFrmReportPrint::WMCopyData(const WindowMessage &m)
{
    // One process runs one job: a parcel that comes after the job was scheduled is not read.
    if (FClosed || FJobTaken || !FromCaller(m))
        return;
    const qsizetype length = qsizetype(qMin<quint64>(m.dwData, quint64(m.data.size())));
    const QString hex = QString::fromLatin1(m.data.left(length));
    QByteArray image;
    try {
        image = HexToStr(hex);
    } catch (const std::exception &e) {
        Job.WriteErrRecord(QStringLiteral("报表"), QStringLiteral("获取报表数据报错：") + MessageOf(e));
        Close();
        return;
    }
    FParcel.load(image);
    TraceStage(QStringLiteral("parcel received"));
    if (FParcel.integer(u"DataID") == Job.DataID) {
        FJobTaken = true;
        tmrParcelWait.stop();
        if (FSpare)
            Store.ConnectServerSoon();
        tmrExec.start();
    } else {
        Close();
    }
}

void TFrmReportPrint::WatchCaller()
{
    FCallerPidFd = int(::syscall(SYS_pidfd_open, pid_t(FCallerPid), 0));
    if (FCallerPidFd < 0) {
        tmrCallerWatch.start();
        return;
    }
    ::fcntl(FCallerPidFd, F_SETFD, FD_CLOEXEC);
    FCallerWatch = new QSocketNotifier(qintptr(FCallerPidFd), QSocketNotifier::Read, this);
    connect(FCallerWatch, &QSocketNotifier::activated, this, &TFrmReportPrint::CallerGone);
}

// The task manager's process has ended: nobody waits for our answer any more, and nobody would
// ever tell us to close.
void TFrmReportPrint::CallerGone()
{
    tmrCallerWatch.stop();
    if (FCallerWatch)
        FCallerWatch->setEnabled(false);
    if (FClosed)
        return;
    TraceStage(QStringLiteral("task manager process %1 ended").arg(FCallerPid));
    WMTaskDone();
}

void TFrmReportPrint::WMTaskDone()
{
    FCloseHandler = false;
    Close();
}

void TFrmReportPrint::Close()
{
    if (FClosed)
        return;
    FClosed = true;
    tmrParcelWait.stop();
    tmrExec.stop();
    tmrSetFront.stop();
    TraceStage(QStringLiteral("closing result=%1 answer=%2").arg(Job.JobResult).arg(FCloseHandler ? 1 : 0));
    if (FCloseHandler && Job.CallerWnd)
        SendMessage(Job.CallerWnd, WM_TASK_DONE, quint64(quint32(Job.JobResult)), Job.DataID);
    emit closed();
}

void TFrmReportPrint::ReportError(const QString &prefix, const QString &message)
{
    const QString text = prefix + message;
    Job.WriteErrRecord(QStringLiteral("报表"), text);
    if (!FClosed)
        ShowJobMessage(text);
}

bool TFrmReportPrint::ReadJobParams()
{
    try {
        Job.ReportOperator = quint8(FParcel.integer(u"ReportOperator") & 0xFF);
        Job.ProductName = FParcel.text(u"ProductName");
        Job.TotalCompany = FParcel.text(u"TotalCompany");
        Job.Operator = FParcel.text(u"Operator");
        Job.UseRange = FParcel.text(u"UseRange");
        Job.PrintType = FParcel.text(u"PrintType");
        Job.PrintNumber = FParcel.integer(u"PrintNumber");
        Job.Printer = FParcel.text(u"Printer");
        Job.ReportSetPrinter = FParcel.text(u"ReportSetPrinter");
        Job.ExportExcel = FParcel.boolean(u"ExportExcel");
        if (DMPrint) {
            for (int i = 1; i <= 10; ++i)
                FParcel.readDataSet(QStringLiteral("Dataset%1").arg(i), DMPrint->cds(i));
            FParcel.readDataSet(u"PrintTypeList", DMPrint->cdsBind);
        }
        return true;
    } catch (const std::exception &e) {
        ReportError(QStringLiteral("获取报表数据报错："), MessageOf(e));
        return false;
    }
}

void TFrmReportPrint::BringToFront()
{
    QWidget *front = QApplication::activePopupWidget();
    if (!front)
        front = QApplication::activeModalWidget();
    if (front) {
        front->raise();
        front->activateWindow();
    }
}

void TFrmReportPrint::tmrSetFrontTimer()
{
    tmrSetFront.stop();
    BringToFront();
}

void TFrmReportPrint::tmrExecTimer()
{
    tmrExec.stop();
    if (FClosed || !FParcel.contains(u"ReportOperator"))
        return; // idle until the task manager closes us
    if (!ReadJobParams()) {
        Close();
        return;
    }
    try {
        BringToFront();
        tmrSetFront.start();
        const quint8 op = Job.ReportOperator;
        TraceStage(QStringLiteral("job started operator=%1").arg(op));
        // Operators 6, 7 and above 8 are not run here: the job stays idle until the task manager
        // closes us.
        if (op == 6 || op == 7 || op > roCustomPrint)
            return;
        if (op < roBindPrinter || op == roCustomPrint)
            Store.EnsureServer();
        if (op < roBindPrinter)
            Store.PrepareVersionFiles();
        if (op < 3 && Store.ServerVersionNewer())
            Store.DownloadReports();
        if (FClosed)
            return;
        switch (op) {
        case roPrint:
            PrintJob();
            break;
        case roPreview:
            PreviewJob();
            break;
        case roDesign:
            DesignJob();
            break;
        case roUpload:
            Store.UploadReports();
            break;
        case roDownload:
            Store.DownloadReports();
            break;
        case roBindPrinter:
            BindPrinterJob();
            break;
        case roCustomPrint:
            ShowReportWindow();
            break;
        default:
            break;
        }
    } catch (const std::exception &e) {
        ReportError(QStringLiteral("报表任务执行报错："), MessageOf(e));
    }
    Close();
}

// --- printing, preview and design --------------------------------------------------------------

bool TFrmReportPrint::IsFileLocked(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    // Another program that holds the file under a lock of its own has it "without sharing".
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

QByteArray TFrmReportPrint::FileState(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // A rewrite changes the size or the time, a rename over the file its inode.
    return QByteArray::number(quint64(st.st_ino)) + ':' + QByteArray::number(qint64(st.st_size)) + ':' +
           QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

QPrinterInfo TFrmReportPrint::ChoosePrinter()
{
    // Installed printers are compared ignoring letter case.
    if (const QPrinterInfo asked = ReportPrinting::lookUp(Job.Printer); !asked.isNull())
        return asked;
    QString bound;
    // A binding that cannot be read is not the same as none: the default printer may be the wrong one.
    if (!ReadReportBind(Job.ProductName, Job.TotalCompany, Job.PrintType, Job.UseRange, bound))
        throw Exception(QStringLiteral("无法读取打印机绑定（本地数据库不可用），报表未打印！"));
    if (const QPrinterInfo printer = ReportPrinting::lookUp(bound); !printer.isNull())
        return printer;
    return {};
}

bool TFrmReportPrint::LoadJobReport()
{
    QString path;
    if (!Store.LocateReportFile(path))
        return false;
    try {
        ReportEngine &report = DMPrint->RMReport;
        QByteArray failedState;  // the file as it was when it failed to load
        QElapsedTimer unchanged; // since when it has stayed so
        for (int attempt = 1;; ++attempt) {
            // A template another program still holds (or is still writing) is tried again shortly; one
            // that nobody holds and that stays as it is while it fails to load will never load.
            QString error;
            if (!IsFileLocked(path)) {
                const QByteArray state = FileState(path);
                if (report.loadFromFile(path, &error))
                    break;
                if (state.isEmpty() || state != failedState) {
                    failedState = state;
                    unchanged.start();
                } else if (unchanged.elapsed() >= LoadSettledMs) {
                    throw Exception(error);
                }
            }
            if (attempt >= LoadAttempts)
                throw Exception(error.isEmpty() ? QStringLiteral("加载报表失败！") : error);
            QThread::msleep(ulong(LoadRetryMs));
        }
        TraceStage(QStringLiteral("template loaded"));
        if (!DMPrint->cds(1).isEmpty())
            report.setReportDataSet(1);
        report.setShowPrintDialog(false);
        if (Job.ReportSetPrinter != QLatin1String("1"))
            report.setPrinter(ChoosePrinter());
        return true;
    } catch (const std::exception &e) {
        ReportError(QStringLiteral("准备报表报错："), MessageOf(e));
        return false;
    }
}

// Runs a job of the report. A cancel in its dialogs prints, shows and records nothing; an error is
// recorded and shown after `prefix`, for a preview only while the task manager has not closed us (which
// closes the preview, too).
void TFrmReportPrint::RunReport(const ReportJob &job, const QString &prefix)
{
    try {
        QString error;
        switch (DMPrint->RMReport.run(job, &error)) {
        case ReportJobResult::Done:
            break;
        case ReportJobResult::Cancelled:
            TraceStage(QStringLiteral("cancelled: nothing printed or shown"));
            break;
        case ReportJobResult::Failed:
            if (job.output == ReportJob::Print || !FClosed)
                throw Exception(error);
            break;
        }
    } catch (const std::exception &e) {
        ReportError(prefix, MessageOf(e));
    }
}

void TFrmReportPrint::PrintJob()
{
    if (!LoadJobReport())
        return;
    ReportEngine &report = DMPrint->RMReport;
    ReportJob job;
    // One print job per copy, each with its copy number in the template's "PrintNumber".
    if (Job.PrintNumber > 1) {
        job.jobs = Job.PrintNumber;
        job.numberObject = QStringLiteral("PrintNumber");
    }
    job.stopped = [this] { return FClosed; };
    job.onPrepared = [&report](int copy) {
        TraceStage(
            QStringLiteral("rendered copy=%1 pages=%2").arg(copy).arg(report.preparedReport().pages.size()));
    };
    job.onPrinted = [](int copy) { TraceStage(QStringLiteral("spooled copy=%1").arg(copy)); };
    RunReport(job, QStringLiteral("报表打印报错："));
}

void TFrmReportPrint::PreviewJob()
{
    if (!LoadJobReport())
        return;
    ReportJob job;
    job.output = ReportJob::Preview;
    TraceStage(QStringLiteral("showing preview"));
    RunReport(job, QStringLiteral("报表预览报错："));
}

void TFrmReportPrint::DesignJob()
{
    if (!LoadJobReport())
        return;
    ReportEngine &report = DMPrint->RMReport;
    report.setPreviewButtons(report.previewButtons() | pbDesign);
    ReportJob job;
    job.output = ReportJob::Preview;
    TraceStage(QStringLiteral("showing preview for design"));
    RunReport(job, QStringLiteral("报表设计报错："));
}

// --- the job's windows -------------------------------------------------------------------------

void TFrmReportPrint::BindPrinterJob()
{
    try {
        TFrmBindPrinter dialog;
        dialog.PrintTypeList = &DMPrint->cdsBind;
        dialog.ProductName = Job.ProductName;
        dialog.TotalCompany = Job.TotalCompany;
        TraceStage(QStringLiteral("showing bind printer"));
        dialog.exec();
        TraceStage(QStringLiteral("bind printer closed"));
    } catch (const std::exception &e) {
        ReportError(QStringLiteral("绑定打印机报错："), MessageOf(e));
    }
}

void TFrmReportPrint::ShowReportWindow()
{
    TFrmPrint window(Store);
    window.PrintType = Job.PrintType;
    QString companyDir = Store.LocalCompanyDir();
    companyDir.chop(1);
    window.LocalDir = companyDir;
    QString serverDir = Store.ServerCompanyDir();
    serverDir.chop(1);
    window.ServerDir = serverDir;
    window.TemplateDir =
        FindPathIgnoringCase(Job.LocalReportDir, Job.ProductName + QStringLiteral("/报表模版"));
    window.ExportExcel = Job.ExportExcel;
    window.Aborted = [this] { return FClosed; };
    TraceStage(QStringLiteral("showing report window"));
    window.exec();
    TraceStage(QStringLiteral("report window closed"));
}
