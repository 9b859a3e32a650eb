#pragma once
// The command service as Quorlan runs it, for tests: a private program folder (a copy of the laid-out
// desktop folder with Config.ini and Quorlan.db), the local database module, a stand-in for the task
// manager's window and the service on a free port, with a connected page.
//
// The stand-in answers WM_ASSIST_COMMAND 6 with startResult and keeps a copy of the request record it
// was handed (recorded, handOvers), as the task manager would read it.

#include "ServiceClient.h"
#include "TestSupport.h"
#include "unitPublicData.h"

#include <QString>

#include <functional>
#include <memory>

class MessageWindow;
class TWebSocketServer;
class TdmDatabase;

class ServiceFixture
{
public:
    ServiceFixture();
    ~ServiceFixture();

    // Makes the folder, database and window, then starts the service and connects the page.
    bool setUp();
    // A new service (after a change of Config.ini) and a new page.
    bool restart();

    TestProgramFolder &folder() { return *m_folder; }
    TWebSocketServer &server() { return *m_server; }
    ServiceClient &client() { return *m_client; }
    MessageWindow &taskWindow() { return *m_taskWindow; }
    QList<ErrRecordRow> errRecords() const;

    // Sends one command and returns its reply ("<no reply>" when none came).
    QString call(const QString &actionType, const QString &paramJson,
                 const QString &requestId = QStringLiteral("r1"));
    // Creates a file (and its folders) below the program folder.
    bool makeFile(const QString &relative);
    // Clears what the stand-in recorded and sets its answer.
    void reset(qint64 startResult = 42);

    // Called with every new service before it starts (e.g. to add commands).
    std::function<void(TWebSocketServer &)> beforeStart;

    qint64 startResult = 42;
    int handOvers = 0;
    TReportData recorded;

private:
    IsolatedEnvironment m_env;
    std::unique_ptr<TestProgramFolder> m_folder;
    std::unique_ptr<TdmDatabase> m_db;
    std::unique_ptr<MessageWindow> m_taskWindow;
    std::unique_ptr<TWebSocketServer> m_server;
    std::unique_ptr<ServiceClient> m_client;
    quint16 m_port = 0;
};

// The reply shapes of the commands (the message JSON-escaped).
QString OkReply(const QString &actionType, const QString &requestId,
                const QString &message = QStringLiteral("接口调用成功"));
QString FailReply(const QString &actionType, const QString &requestId, const QString &message);
