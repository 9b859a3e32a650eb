#include "unitSysManage.h"

#include "Autostart.h"
#include "Exception.h"
#include "IniFile.h"
#include "Process.h"
#include "ProgramFolder.h"
#include "unitDatabase.h"
#include "unitPublicData.h"
#include "unitQBServer.h"
#include "unitReportManage.h"
#include "unitWebSocketServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSysManage, "quorlan.sysmanage")

TSysManage *SysManage = nullptr;

namespace {
const QString kAutoRunName = QStringLiteral("OrviQuorlan");
QString gFolder;
} // namespace

QString TSysManage::Folder()
{
    return gFolder.isEmpty() ? ProgramFolder() : gFolder;
}

void TSysManage::SetFolder(const QString &folder)
{
    gFolder = folder;
    if (!gFolder.isEmpty() && !gFolder.endsWith(u'/'))
        gFolder += u'/';
}

TSysManage::TSysManage()
{
    FReportManage = std::make_unique<TReportManage>();
    FReportManage->ExecutorPath = Folder() + QStringLiteral("Dremont");
    FWebSocketServer = std::make_unique<TWebSocketServer>(Folder());
    FWebSocketServer->ReportWnd = FReportManage->Handle();
    // The data module connects once on creation; a failure is silent and not retried.
    if (!dmQBServer) {
        dmQBServer = new TdmQBServer(QBServerSettings::fromProgramFolder(Folder()));
        FOwnsQBServer = true;
    }
}

TSysManage::~TSysManage()
{
    Free();
}

void TSysManage::Free()
{
    if (FFreed)
        return;
    FFreed = true;
    // A worker thread that is handing a request over gets a refusal from now on instead of a new task.
    if (FReportManage)
        FReportManage->BeginShutdown();
    if (FWebSocketServer) {
        // Close the port and the connections first, then answer the hand-overs already waiting for
        // this thread, so that the workers end at once; the service's tear-down then waits for them.
        FWebSocketServer->OnStateChange = nullptr;
        FWebSocketServer->Stop();
        QCoreApplication::processEvents();
    }
    FWebSocketServer.reset(); // stops the service and waits for its workers
    if (FOwnsQBServer) {
        delete dmQBServer;
        dmQBServer = nullptr;
        FOwnsQBServer = false;
    }
    FReportManage.reset(); // tells every running Dremont to close
}

void TSysManage::SetServerStateEvent(std::function<void(bool, int)> event)
{
    FWebSocketServer->OnStateChange = std::move(event);
}

void TSysManage::StartServer(int port)
{
    try {
        FWebSocketServer->Start(port);
    } catch (const Exception &e) {
        if (e.message().contains(QLatin1StringView("10048"))) {
            if (OnMessage)
                OnMessage(QStringLiteral("端口被占用！"));
        } else if (e.message().contains(QLatin1StringView("10013"))) {
            if (OnMessage)
                OnMessage(QStringLiteral("无法打开端口！"));
        } else {
            throw;
        }
    }
}

int TSysManage::ReadPort() const
{
    IniFile ini(Folder() + QStringLiteral("Config.ini"));
    return ini.readInteger(QStringLiteral("ParamConfig"), QStringLiteral("Port"), 8889);
}

bool TSysManage::WritePort(int port)
{
    IniFile ini(Folder() + QStringLiteral("Config.ini"));
    // An unchanged port leaves the file as it is: a rewrite would make every reader of the settings
    // load the file again.
    const QString text = QString::number(port);
    if (ini.valueExists(QStringLiteral("ParamConfig"), QStringLiteral("Port"))
        && ini.readString(QStringLiteral("ParamConfig"), QStringLiteral("Port")) == text)
        return true;
    return ini.writeString(QStringLiteral("ParamConfig"), QStringLiteral("Port"), text);
}

bool TSysManage::IsAutoRun() const
{
    return AutostartHoldsRunningProgram(kAutoRunName);
}

void TSysManage::SetAutoRun(bool on)
{
    if (!on)
        return;
    QString error;
    if (!WriteAutostartEntry(kAutoRunName, &error)) {
        if (dmDatabase)
            dmDatabase->WriteErrRecord(QString(), QString(), QString(), QStringLiteral("自启动"),
                                       QStringLiteral("设置自动启动时报错：") + error);
        throw Exception(error);
    }
}

// ---------------------------------------------------------------------------------------------------
// The outside downloader

TOSSDownload::TOSSDownload(const QString &programFolder)
    : MessageWindow(QString()), FFolder(programFolder)
{
    if (!FFolder.endsWith(u'/'))
        FFolder += u'/';
    IniFile ini(FFolder + QStringLiteral("Config.ini"));
    TimeoutMs = ini.readInteger(QStringLiteral("Config"), QStringLiteral("OSSDownTimeout"), 60000);
    if (TimeoutMs <= 0)
        TimeoutMs = 60000;
}

QString TOSSDownload::ErrorReason(quint64 code)
{
    switch (code) {
    case 1: return QStringLiteral("打开文件失败！");
    case 2: return QStringLiteral("下载文件过程异常，请检查网络后重试！");
    case 3: return QStringLiteral("参数不正确！");
    default: return QStringLiteral("下载文件过程异常！");
    }
}

qint64 TOSSDownload::windowProc(const WindowMessage &m)
{
    if (m.msg < WM_OSSDOWN_START || m.msg > WM_OSSDOWN_ERROR)
        return MessageWindow::windowProc(m);
    // Only the downloader this object started may report.
    if (FPid == 0 || !m.fromOtherProcess || m.senderPid != FPid || FState >= 3)
        return 0;
    FSinceHeard.restart();
    switch (m.msg) {
    case WM_OSSDOWN_START:
        TotalSize = qint64(m.wParam);
        if (OnStart)
            OnStart(TotalSize);
        break;
    case WM_OSSDOWN_PROGRESS:
        DoneSize = m.lParam;
        if (OnProgress)
            OnProgress(DoneSize);
        break;
    case WM_OSSDOWN_FINISH:
        FState = 3;
        break;
    case WM_OSSDOWN_ERROR:
        ErrorText = ErrorReason(m.wParam);
        FState = 4;
        break;
    default:
        break;
    }
    return 0;
}

bool TOSSDownload::Download(const QString &url, const QString &targetPath)
{
    const QString program = FindPathIgnoringCase(FFolder, QStringLiteral("OSSDown"));
    ErrorText.clear();
    TotalSize = 0;
    DoneSize = 0;
    if (!QFileInfo(program).isFile()) {
        ErrorText = QStringLiteral("OSS下载文件不存在！");
        return false;
    }
    FState = 0;
    FPid = 0;
    qint64 pid = 0;
    // Separate arguments: the address and the path never pass through a shell.
    const int result = StartProgram(program, {QString::number(handle()), url, targetPath}, &pid);
    if (result <= 32) {
        ErrorText = ErrorReason(0);
        qCWarning(lcSysManage) << "cannot start the downloader, result" << result;
        return false;
    }
    FPid = pid;
    FState = 1;
    FSinceHeard.start();

    QEventLoop loop;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (FState >= 3 || FSinceHeard.elapsed() > TimeoutMs)
            loop.quit();
    });
    tick.start();
    loop.exec();
    tick.stop();

    const bool ok = FState == 3;
    if (FState < 3)
        ErrorText = QStringLiteral("下载超时！");
    FState = 5;
    FPid = 0;
    return ok;
}
