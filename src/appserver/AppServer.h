#pragma once

#include "AppServerSettings.h"
#include "DataRoot.h"
#include "RemoteFilesPlugin.h"
#include "RemoteIniPlugin.h"
#include "ServerDatabase.h"
#include "UpdatePlugin.h"

#include <QObject>

#include <memory>
#include <vector>

class QSslServer;

// The application server: listens on the addressing, message and task ports (each speaks the whole
// protocol of QBProtocol), authenticates peers by TLS-PSK and a login, and serves the named queries,
// the plug-ins and block transfers on the data root. Everything runs on the thread that owns it, one
// request at a time.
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

private:
    bool listen(quint16 port, QString *error);

    AppServerSettings m_settings;
    DataRoot m_root;
    ServerDatabase m_database;
    RemoteFilesPlugin m_remoteFiles;
    RemoteIniPlugin m_remoteIni;
    UpdatePlugin m_update;
    std::vector<QSslServer *> m_servers;
};
