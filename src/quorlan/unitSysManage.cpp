#include "unitSysManage.h"

#include "Autostart.h"
#include "DeviceCommands.h"
#include "Exception.h"
#include "IniFile.h"
#include "MsgBox.h"
#include "Process.h"
#include "ProgramFolder.h"
#include "unitDatabase.h"
#include "unitPublicData.h"
#include "unitQBServer.h"
#include "unitReportManage.h"
#include "unitWebSocketServer.h"

#include <QCoreApplication>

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
    FWebSocketServer->OnDiagnostic = [](const QString &text) { ShowMsgBox(text, 3); };
    RegisterDeviceCommands(*FWebSocketServer);
    // The data module connects once on creation; a failure is silent. The start does not wait for
    // the connection: the first call that needs the server waits for it.
    if (!dmQBServer) {
        dmQBServer = new TdmQBServer(QBServerSettings::fromProgramFolder(Folder()), false);
        dmQBServer->ConnectAsync();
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
    if (ini.valueExists(QStringLiteral("ParamConfig"), QStringLiteral("Port")) &&
        ini.readString(QStringLiteral("ParamConfig"), QStringLiteral("Port")) == text)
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
