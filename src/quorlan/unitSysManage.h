#pragma once
// The system manager: puts Quorlan's services together and takes them apart again.
//
// Creation order: the report task manager, the command service (given the task manager's window), the
// application-server data module `dmQBServer` (settings from Config.ini of Folder(); it connects once
// and stays silent when that fails). A module that already exists is used and left to its owner.
// Tear-down order: new hand-overs are refused, the command service stops, the server data module is
// freed, and the task manager tells every running Dremont to close.
//
// The caller's side of the outside downloader, TOSSDownload, is shared with Lumbrel (TOSSDownload.h).

#include "MessageLayer.h"
#include "TOSSDownload.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

class TReportManage;
class TWebSocketServer;

class TSysManage
{
public:
    TSysManage();
    ~TSysManage(); // the tear-down
    TSysManage(const TSysManage &) = delete;
    TSysManage &operator=(const TSysManage &) = delete;

    // A message for the user (the tray form's status line).
    std::function<void(const QString &)> OnMessage;

    // The command service reports every start and stop with (active, port).
    void SetServerStateEvent(std::function<void(bool, int)> event);

    // Starts the service on the port. A port in use or refused ends in OnMessage ("端口被占用！" /
    // "无法打开端口！") with the service stopped; any other failure raises the service's exception.
    void StartServer(int port);

    // [ParamConfig] Port of Config.ini in the program folder, 8889 when missing.
    int ReadPort() const;
    bool WritePort(int port);

    // The autostart entry "OrviQuorlan" holding exactly the quoted path of the running program.
    bool IsAutoRun() const;
    // Writes the entry; a failure writes the error record "自启动" and raises Exception.
    void SetAutoRun(bool on);

    TReportManage *ReportManage() const { return FReportManage.get(); }
    TWebSocketServer *WebSocketServer() const { return FWebSocketServer.get(); }

    // Tear-down as the destructor does it; safe to call twice.
    void Free();

    // Folder of Config.ini and of the programs; ProgramFolder() unless a test points elsewhere.
    static QString Folder();
    static void SetFolder(const QString &folder);

private:
    std::unique_ptr<TReportManage> FReportManage;
    std::unique_ptr<TWebSocketServer> FWebSocketServer;
    bool FFreed = false;
    bool FOwnsQBServer = false; // a module that existed before (a test's) is left to its owner
};

// The process-wide system manager (created by the program entry before anything else).
extern TSysManage *SysManage;
