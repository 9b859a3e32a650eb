#include "WebSocketTransport.h"

#include "HttpRequestHead.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <deque>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcService, "quorlan.service")

namespace {
// A request head larger than this, or slower than the timeout, is not a request we serve.
constexpr qsizetype kMaxHeadSize = 64 * 1024;
constexpr int kHeadTimeoutMs = 10000;
constexpr int kCloseGraceMs = 2000;

const char kHelloReply[] = "HTTP/1.1 200 OK\r\n"
                           "Content-Type: text/html;charset=UTF-8\r\n"
                           "Content-Length: 11\r\n"
                           "Connection: close\r\n"
                           "\r\n"
                           "hello world";
const char kForbiddenReply[] = "HTTP/1.1 403 Forbidden\r\n"
                               "Content-Length: 0\r\n"
                               "Connection: close\r\n"
                               "\r\n";

QString NormalisedOrigin(QString origin)
{
    origin = origin.trimmed();
    while (origin.endsWith(u'/'))
        origin.chop(1);
    return origin.toLower();
}
} // namespace

// The listening socket. Qt sets TCP_NODELAY only on client sockets, so accepted sockets get it here:
// small replies must not wait for delayed acknowledgements.
class TWebSocketFront : public QTcpServer
{
public:
    explicit TWebSocketFront(TWebSocketTransport *transport)
        : QTcpServer(transport)
        , m_transport(transport)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_transport->acceptSocket(socket);
    }

private:
    TWebSocketTransport *m_transport;
};

struct TWebSocketTransport::Queue
{
    explicit Queue(quint64 connectionId)
        : id(connectionId)
    {
    }
    const quint64 id;
    QMutex mutex;
    std::deque<Message> pending;
    bool busy = false;   // a worker owns the next message
    bool closed = false; // the connection is gone: drop what waits
};

TWebSocketTransport::TWebSocketTransport(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    m_front = new TWebSocketFront(this);
    m_webSockets = new QWebSocketServer(QStringLiteral("HttpSVR"), QWebSocketServer::NonSecureMode, this);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &TWebSocketTransport::onWebSocketConnected);
    setOptions(m_options);
}

TWebSocketTransport::~TWebSocketTransport()
{
    close();
    waitForWorkers();
}

void TWebSocketTransport::setOptions(const Options &options)
{
    m_options = options;
    int workers = options.workerCount;
    if (workers <= 0)
        workers = qMax(1, 2 * QThread::idealThreadCount() - 1);
    m_pool.setMaxThreadCount(workers);
    m_pool.setExpiryTimeout(-1); // keep the workers (and their database connections)
}

bool TWebSocketTransport::listen(const QHostAddress &address, quint16 port, int *socketError, QString *errorText)
{
    m_stopping = false;
    if (m_front->isListening()) {
        if (m_front->serverPort() == port && m_front->serverAddress() == address)
            return true;
        close();
    }
    if (!m_front->listen(address, port)) {
        if (socketError)
            *socketError = int(m_front->serverError());
        if (errorText)
            *errorText = m_front->errorString();
        return false;
    }
    return true;
}

void TWebSocketTransport::close()
{
    m_front->close();
    for (QTcpSocket *socket : std::as_const(m_plain)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_plain.clear();
    const QList<quint64> ids = m_sockets.keys();
    for (quint64 id : ids) {
        QWebSocket *ws = m_sockets.value(id);
        dropConnection(id);
        if (ws->state() == QAbstractSocket::ConnectedState) {
            ws->close(QWebSocketProtocol::CloseCodeGoingAway);
            QTimer::singleShot(kCloseGraceMs, ws, [ws] { ws->abort(); });
        }
    }
}

bool TWebSocketTransport::isListening() const
{
    return m_front->isListening();
}

quint16 TWebSocketTransport::serverPort() const
{
    return m_front->serverPort();
}

void TWebSocketTransport::waitForWorkers()
{
    m_stopping = true;
    for (const auto &queue : std::as_const(m_queues)) {
        QMutexLocker lock(&queue->mutex);
        queue->closed = true;
        queue->pending.clear();
    }
    m_pool.waitForDone();
}

bool TWebSocketTransport::isStopping() const
{
    return m_stopping;
}

void TWebSocketTransport::acceptSocket(QTcpSocket *socket)
{
    m_plain.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectHead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_plain.removeOne(socket);
        socket->deleteLater();
    });
    QTimer::singleShot(kHeadTimeoutMs, socket, [this, socket] {
        if (m_plain.removeOne(socket)) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    });
}

void TWebSocketTransport::inspectHead(QTcpSocket *socket)
{
    if (!m_plain.contains(socket))
        return;
    const QByteArray data = socket->peek(qMin<qint64>(socket->bytesAvailable(), kMaxHeadSize + 1));
    HttpRequestHead head;
    const HttpHeadStatus status = ParseHttpRequestHead(data, head);
    if (status == HttpHeadStatus::Incomplete && data.size() <= kMaxHeadSize)
        return;

    m_plain.removeOne(socket);
    socket->disconnect(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

    if (status != HttpHeadStatus::Complete) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (QByteArrayView(head.path).compare("/hello", Qt::CaseInsensitive) == 0) {
        socket->write(kHelloReply, sizeof(kHelloReply) - 1);
        socket->disconnectFromHost();
        return;
    }
    if (QByteArrayView(head.header("Upgrade")).compare("websocket", Qt::CaseInsensitive) == 0) {
        if (!m_options.allowedOrigins.isEmpty()) {
            const QString origin = NormalisedOrigin(QString::fromUtf8(head.header("Origin")));
            bool allowed = false;
            for (const QString &entry : std::as_const(m_options.allowedOrigins))
                allowed = allowed || (!origin.isEmpty() && NormalisedOrigin(entry) == origin);
            if (!allowed) {
                qCInfo(lcService) << "handshake refused for origin" << origin;
                socket->write(kForbiddenReply, sizeof(kForbiddenReply) - 1);
                socket->disconnectFromHost();
                return;
            }
        }
        // From here Qt owns the socket (it deletes it when the handshake fails).
        socket->disconnect();
        m_webSockets->handleConnection(socket);
        return;
    }
    socket->disconnectFromHost();
}

void TWebSocketTransport::onWebSocketConnected()
{
    while (m_webSockets->hasPendingConnections()) {
        QWebSocket *ws = m_webSockets->nextPendingConnection();
        if (!ws)
            break;
        if (!m_front->isListening()) {
            // A handshake that finished after the service stopped.
            ws->abort();
            ws->deleteLater();
            continue;
        }
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(m_options.maxMessageSize);
        ws->setMaxAllowedIncomingFrameSize(qMin<quint64>(m_options.maxMessageSize, QWebSocket::maxIncomingFrameSize()));
        ws->setOutgoingFrameSize(QWebSocket::maxOutgoingFrameSize()); // one reply, one frame
        const quint64 id = m_nextId++;
        m_sockets.insert(id, ws);
        m_queues.insert(id, std::make_shared<Queue>(id));
        connect(ws, &QWebSocket::textMessageReceived, this, [this, id](const QString &text) {
            Message m;
            m.text = text;
            enqueue(id, std::move(m));
        });
        connect(ws, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray &bytes) {
            Message m;
            m.binary = true;
            m.bytes = bytes;
            enqueue(id, std::move(m));
        });
        connect(ws, &QWebSocket::disconnected, this, [this, id] { dropConnection(id); });
        if (ws->state() != QAbstractSocket::ConnectedState) {
            dropConnection(id);
            continue;
        }
        ws->sendTextMessage(m_options.greeting);
    }
}

void TWebSocketTransport::enqueue(quint64 id, Message message)
{
    const std::shared_ptr<Queue> queue = m_queues.value(id);
    if (!queue || m_stopping)
        return;
    bool start = false;
    {
        QMutexLocker lock(&queue->mutex);
        if (queue->closed)
            return;
        if (qsizetype(queue->pending.size()) >= m_options.maxWaiting) {
            lock.unlock();
            qCWarning(lcService) << "connection" << id << "has too many waiting requests: closed";
            QWebSocket *ws = m_sockets.value(id);
            dropConnection(id);
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
            QTimer::singleShot(kCloseGraceMs, ws, [ws] { ws->abort(); });
            return;
        }
        queue->pending.push_back(std::move(message));
        if (!queue->busy) {
            queue->busy = true;
            start = true;
        }
    }
    if (start)
        m_pool.start([this, queue] { runNext(queue); });
}

// Runs on a worker: one message of the queue, then the queue goes to the back of the pool's line.
void TWebSocketTransport::runNext(std::shared_ptr<Queue> queue)
{
    Message message;
    {
        QMutexLocker lock(&queue->mutex);
        if (queue->closed || queue->pending.empty()) {
            queue->busy = false;
            return;
        }
        message = std::move(queue->pending.front());
        queue->pending.pop_front();
    }
    std::optional<QString> reply;
    try {
        reply = m_handler(message);
    } catch (const std::exception &e) {
        qCWarning(lcService) << "a command raised:" << e.what();
    } catch (...) {
        qCWarning(lcService) << "a command raised an unknown exception";
    }
    if (reply)
        postReply(queue->id, std::move(*reply));
    bool again = false;
    {
        QMutexLocker lock(&queue->mutex);
        again = !queue->closed && !queue->pending.empty();
        if (!again)
            queue->busy = false;
    }
    if (again)
        m_pool.start([this, queue] { runNext(queue); });
}

void TWebSocketTransport::postReply(quint64 id, QString reply)
{
    bool wake = false;
    {
        QMutexLocker lock(&m_replyMutex);
        wake = m_replies.empty();
        m_replies.emplace_back(id, std::move(reply));
    }
    if (wake)
        QMetaObject::invokeMethod(this, &TWebSocketTransport::flushReplies, Qt::QueuedConnection);
}

void TWebSocketTransport::flushReplies()
{
    std::vector<std::pair<quint64, QString>> batch;
    {
        QMutexLocker lock(&m_replyMutex);
        batch.swap(m_replies);
    }
    for (const auto &[id, text] : batch) {
        if (QWebSocket *ws = m_sockets.value(id))
            ws->sendTextMessage(text);
    }
}

void TWebSocketTransport::dropConnection(quint64 id)
{
    QWebSocket *ws = m_sockets.take(id);
    if (const std::shared_ptr<Queue> queue = m_queues.take(id)) {
        QMutexLocker lock(&queue->mutex);
        queue->closed = true;
        queue->pending.clear();
    }
    if (ws) {
        ws->disconnect(this);
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        if (ws->state() == QAbstractSocket::UnconnectedState)
            ws->deleteLater();
    }
}
