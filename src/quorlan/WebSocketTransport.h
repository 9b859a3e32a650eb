#pragma once
// The transport of the command service: a TCP listener whose front reads the request head of every new
// connection (without consuming it), answers "/hello" itself, hands WebSocket upgrades to a
// QWebSocketServer and closes any other plain HTTP request without an answer. Messages of a WebSocket
// connection are handled on a worker pool, one at a time per connection in arrival order; the replies
// are sent on the connection from the thread that owns the transport.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class TWebSocketFront;

class TWebSocketTransport : public QObject
{
    Q_OBJECT
public:
    // One message as it came: text frames give text, binary frames give bytes.
    struct Message
    {
        bool binary = false;
        QString text;
        QByteArray bytes;
    };
    using Handler = std::function<std::optional<QString>(const Message &)>;

    struct Options
    {
        QString greeting;                    // sent right after the handshake
        QStringList allowedOrigins;          // empty: any origin
        quint64 maxMessageSize = 64u << 20;  // larger messages close the connection (1009)
        int maxWaiting = 1000;               // more waiting messages close the connection
        int workerCount = 0;                 // 0: twice the processors minus one
    };

    TWebSocketTransport(Handler handler, QObject *parent = nullptr);
    ~TWebSocketTransport() override;

    void setOptions(const Options &options);

    // Binds and listens. On failure returns false with the socket error (QAbstractSocket::SocketError)
    // and its text.
    bool listen(const QHostAddress &address, quint16 port, int *socketError = nullptr, QString *errorText = nullptr);
    // Closes every connection and releases the port. Messages still waiting are dropped.
    void close();
    bool isListening() const;
    quint16 serverPort() const;

    // Waits until no worker runs a message any more (at shut-down).
    void waitForWorkers();
    bool isStopping() const;

private:
    struct Queue;
    friend class TWebSocketFront;

    void acceptSocket(QTcpSocket *socket);
    void inspectHead(QTcpSocket *socket);
    void onWebSocketConnected();
    void enqueue(quint64 id, Message message);
    void runNext(std::shared_ptr<Queue> queue);
    void postReply(quint64 id, QString reply);
    void flushReplies();
    void dropConnection(quint64 id);

    Handler m_handler;
    Options m_options;
    TWebSocketFront *m_front = nullptr;
    QWebSocketServer *m_webSockets = nullptr;
    QThreadPool m_pool;
    quint64 m_nextId = 1;
    QHash<quint64, QWebSocket *> m_sockets;
    QHash<quint64, std::shared_ptr<Queue>> m_queues;
    QList<QTcpSocket *> m_plain; // connections whose head is still being read
    std::atomic<bool> m_stopping{false};
    // Replies from the workers, sent by the owning thread in the order they came (one wake-up for
    // as many replies as are ready).
    QMutex m_replyMutex;
    std::vector<std::pair<quint64, QString>> m_replies;
};
