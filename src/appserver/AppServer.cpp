/*
 * Accepts TCP connections on the configured ports and spreads them over a pool of connection
 * threads, where each descriptor becomes a TLS-PSK socket and, when its server handshake can
 * start, a ServerSession. start opens the database, removes abandoned uploads, then calls listen
 * once per port. Each Listener forwards raw descriptors to accept, which creates the thread pool
 * on the first connection. m_load is changed only on the server's thread: accept raises it, and
 * the socket's destroyed signal, delivered to this object's thread, lowers it.
 */
#include "AppServer.h"

#include "BlockFile.h"
#include "QBProtocol.h"
#include "ServerSession.h"

#include "QBTlsSocket.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QThread>

#include <algorithm>

#include <functional>

Q_LOGGING_CATEGORY(lcAppServer, "quorlan.appserver.start", QtInfoMsg)

namespace {

// A listener that hands the accepted sockets over as they are (the TLS channel takes them from there).
class Listener : public QTcpServer
{
public:
    Listener(std::function<void(qintptr)> accept, QObject *parent)
        : QTcpServer(parent), m_accept(std::move(accept))
    {
    }

protected:
    // Passes the bare descriptor on without building a socket here, so the socket is created later
    // on the chosen connection thread.
    void incomingConnection(qintptr descriptor) override { m_accept(descriptor); }

private:
    std::function<void(qintptr)> m_accept;
};

} // namespace

AppServer::AppServer(const AppServerSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_root(settings.dataRoot), m_remoteFiles(m_root),
      m_remoteIni(m_root), m_update(m_settings, m_database, m_root)
{
}

AppServer::~AppServer()
{
    // Closing the listeners first stops new descriptors from reaching accept while the threads
    // wind down.
    for (QTcpServer *server : m_servers)
        server->close();
    // The connections end with their threads; meanwhile this thread keeps serving their calls.
    for (QThread *thread : m_threads)
        thread->quit();
    for (QThread *thread : m_threads) {
        // A plain wait could deadlock, because a session inside runOnServerThread blocks until
        // this thread runs its call; polling every 10 ms keeps serving those calls until each
        // thread ends.
        while (!thread->wait(10))
            QCoreApplication::processEvents();
        delete thread;
    }
}

void AppServer::runOnServerThread(const std::function<void()> &fn)
{
    // A BlockingQueuedConnection to the caller's own thread would never be served, so a call from
    // the server's thread runs directly.
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void AppServer::accept(qintptr descriptor)
{
    if (m_threads.empty()) {
        // idealThreadCount clamped to 2..16: 8 cores give 8 threads, 1 core gives 2, 32 cores give
        // 16.
        const int count = qBound(2, QThread::idealThreadCount(), 16);
        for (int i = 0; i < count; ++i) {
            auto *thread = new QThread;
            thread->setObjectName(QStringLiteral("connections-%1").arg(i));
            auto *context = new QObject;
            context->moveToThread(thread);
            // The context, and with it every socket it parents, is deleted once its thread has
            // finished.
            connect(thread, &QThread::finished, context, &QObject::deleteLater);
            thread->start();
            m_threads.push_back(thread);
            m_contexts.push_back(context);
            m_load.push_back(0);
        }
    }
    // The thread with the fewest connections: a client moving a large file keeps several busy at once.
    const size_t chosen = size_t(std::min_element(m_load.begin(), m_load.end()) - m_load.begin());
    ++m_load[chosen];
    QObject *context = m_contexts[chosen];
    const QByteArray psk =
        QBProtocol::preSharedKey(m_settings.transferKey, m_settings.userId, m_settings.userPassword);
    const QByteArray userId = m_settings.userId.toUtf8();
    QMetaObject::invokeMethod(
        context,
        [this, context, chosen, descriptor, psk, userId] {
            auto *socket = new QBTlsSocket(context);
            // The receiver is this object, so the decrement runs on the server's thread even
            // though the socket dies on a connection thread; the delete after a failed start also
            // triggers it, balancing the increment above.
            connect(socket, &QObject::destroyed, this, [this, chosen] { --m_load[chosen]; });
            if (socket->startServer(descriptor, userId, psk))
                new ServerSession(socket, *this);
            else
                delete socket;
        },
        Qt::QueuedConnection);
}

bool AppServer::start(QString *error)
{
    // The database is opened before any port listens, so no session arrives before queries can
    // run.
    if (!m_database.open(m_settings, error))
        return false;
    // What uploads cut off by a killed server left behind; those another server is writing stay.
    if (const int removed = BlockFile::removeAbandoned(m_root.folder()))
        qCInfo(lcAppServer) << "removed" << removed << "unfinished uploads";
    // On a failure the listeners opened for earlier ports stay in m_servers until the destructor
    // closes them.
    for (quint16 port : {m_settings.addressingPort, m_settings.messagePort, m_settings.taskPort}) {
        if (!listen(port, error))
            return false;
    }
    return true;
}

bool AppServer::listen(quint16 port, QString *error)
{
    // Parented to this, so a listener that fails and is not stored is still deleted with the
    // server.
    auto *server = new Listener([this](qintptr descriptor) { accept(descriptor); }, this);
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
