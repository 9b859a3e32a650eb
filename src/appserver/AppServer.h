#pragma once

#include "AppServerSettings.h"
#include "DataRoot.h"
#include "RemoteFilesPlugin.h"
#include "RemoteIniPlugin.h"
#include "ServerDatabase.h"
#include "TransferTable.h"
#include "UpdatePlugin.h"

#include <QObject>

#include <functional>

#include <memory>
#include <vector>

class QTcpServer;
class QThread;

// The application server: listens on the addressing, message and task ports (each speaks the whole
// protocol of QBProtocol), authenticates peers by TLS-PSK and a login, and serves the named queries,
// the plug-ins and block transfers on the data root.
//
// Threads: the connections are spread over a few connection threads, which run the TLS channel and
// the transfer blocks, so several connections move data at once. Queries and plug-in calls run on the
// thread that owns the server, one at a time (runOnServerThread).
class AppServer : public QObject
{
    Q_OBJECT

public:
    explicit AppServer(const AppServerSettings &settings, QObject *parent = nullptr);
    ~AppServer() override;

    // Opens the database and listens; false with a reason when either fails.
    bool start(QString *error);

    const AppServerSettings &settings() const { return m_settings; }
    const DataRoot &dataRoot() const { return m_root; }
    ServerDatabase &database() { return m_database; }
    const RemoteFilesPlugin &remoteFiles() const { return m_remoteFiles; }
    const RemoteIniPlugin &remoteIni() const { return m_remoteIni; }
    const UpdatePlugin &update() const { return m_update; }
    TransferTable &transfers() { return m_transfers; }

    // Runs fn on the server's thread and waits for it (called from the connection threads).
    void runOnServerThread(const std::function<void()> &fn);

private:
    bool listen(quint16 port, QString *error);
    void accept(qintptr descriptor);

    AppServerSettings m_settings;
    DataRoot m_root;
    ServerDatabase m_database;
    RemoteFilesPlugin m_remoteFiles;
    RemoteIniPlugin m_remoteIni;
    UpdatePlugin m_update;
    TransferTable m_transfers;
    std::vector<QTcpServer *> m_servers;
    std::vector<QThread *> m_threads;  // connection threads
    std::vector<QObject *> m_contexts; // one in each connection thread: the parent of its connections
    std::vector<int> m_load;           // connections on each thread (this thread only)
};
