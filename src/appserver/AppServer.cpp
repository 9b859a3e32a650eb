#include "AppServer.h"

#include "QBProtocol.h"
#include "ServerSession.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslServer>
#include <QSslSocket>

Q_LOGGING_CATEGORY(lcServer, "quorlan.appserver.net", QtInfoMsg)

AppServer::AppServer(const AppServerSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_root(settings.dataRoot)
    , m_remoteFiles(m_root)
    , m_remoteIni(m_root)
    , m_update(m_settings, m_database, m_root)
{
}

AppServer::~AppServer() = default;

bool AppServer::start(QString *error)
{
    if (!m_database.open(m_settings, error))
        return false;
    for (quint16 port : {m_settings.addressingPort, m_settings.messagePort, m_settings.taskPort}) {
        if (!listen(port, error))
            return false;
    }
    return true;
}

bool AppServer::listen(quint16 port, QString *error)
{
    auto *server = new QSslServer(this);
    server->setSslConfiguration(QBProtocol::tlsConfiguration());
    server->setHandshakeTimeout(m_settings.loginTimeoutSeconds * 1000);
    const QByteArray psk = QBProtocol::preSharedKey(m_settings.transferKey, m_settings.userId, m_settings.userPassword);
    const QByteArray userId = m_settings.userId.toUtf8();
    connect(server, &QSslServer::preSharedKeyAuthenticationRequired, this,
            [psk, userId](QSslSocket *socket, QSslPreSharedKeyAuthenticator *auth) {
                // An unknown identity gets no key, so its handshake fails.
                if (auth->identity() == userId) {
                    auth->setPreSharedKey(psk);
                    socket->setProperty("pskIdentity", QString::fromUtf8(userId));
                }
            });
    connect(server, &QSslServer::errorOccurred, this, [](QSslSocket *socket, QAbstractSocket::SocketError) {
        qCInfo(lcServer) << "refused" << socket->peerAddress().toString() << socket->errorString();
        socket->deleteLater(); // a failed handshake leaves nothing behind
    });
    connect(server, &QSslServer::pendingConnectionAvailable, this, [this, server] {
        while (server->hasPendingConnections()) {
            auto *socket = qobject_cast<QSslSocket *>(server->nextPendingConnection());
            if (socket)
                new ServerSession(socket, *this);
        }
    });
    const QHostAddress address(m_settings.listenAddress);
    if (address.isNull()) {
        *error = QStringLiteral("not an address: ") + m_settings.listenAddress;
        return false;
    }
    if (!server->listen(address, port)) {
        *error = QStringLiteral("cannot listen on %1 port %2: %3")
                     .arg(m_settings.listenAddress)
                     .arg(port)
                     .arg(server->errorString());
        return false;
    }
    m_servers.push_back(server);
    return true;
}
