#pragma once
// The transport of the command service.
//
// Threads:
// - A thread of its own runs the listening socket only: it accepts each connection and hands it to
//   the next of a few I/O threads in turn (ioThreadCount), so no work of any other thread (a job's
//   hand-over on the main thread included) holds up new connections or "/hello". Past maxConnections
//   open connections a new one is closed at once; when accepting fails (no descriptor left), the
//   socket waits a moment before it accepts again, so the thread never spins.
// - An I/O thread owns the connections it was given, from the first byte to the close. It reads the
//   request head (without consuming it), answers "/hello" itself, closes any other plain HTTP request
//   without an answer, refuses a handshake from an origin that is not allowed, hands WebSocket
//   upgrades to its own QWebSocketServer, reads the messages and sends the greeting and the replies.
//   A connection from this machine is served only when the connecting socket belongs to our own user
//   (sameUserOnly; the kernel's socket diagnostics tell its owner); peers on other machines are not
//   asked. A connection whose replies stay unread past maxUnsentBytes, or whose waiting messages
//   exceed twice maxMessageSize, is closed. Every client frame is checked before Qt reads a byte of
//   it: one without a mask closes the connection with 1002 (RFC 6455), and so does one that does not
//   come whole within frameTimeoutMs plus a second per MiB of its payload, with 1008.
//   Reading, framing and writing of many connections so run in parallel.
// - Memory: with a budget (memory), what the service holds is held in it: a message while it comes
//   (three times its bytes, for Qt's copies), waits and runs, a reply until the socket has written it,
//   and whatever the handler holds in the budget itself. While the budget is used up, no connection
//   reads more (but for a little for small messages), and the connections that leave the most reply
//   bytes unread are closed, the slowest first, until what is left fits; a message that still finds
//   no room within two seconds closes its connection (1008).
// - The worker threads (workerCount, started as needed and kept) run the handler. A connection with
//   messages waiting stands in one line shared by all workers; a worker takes the connection at the
//   front, runs its next message and puts the connection at the back of the line again while more
//   wait. So the messages of one connection run one at a time in arrival order, different connections
//   in parallel, and a slow message holds up only its own connection. More than maxWaiting waiting
//   messages close the connection. A sleeping worker is woken only when no other is on its way to the
//   line, so a burst of messages costs the I/O thread one wake-up, not one per message.
// - A quick message (quick says which: one that answers at once without waiting for anything) of a
//   connection with nothing else waiting or running is run by its I/O thread itself, as it came: no
//   worker is woken for it and its reply goes out before the thread waits again.
// - A worker hands its reply to the I/O thread of the connection, which sends the replies that are
//   ready together and writes them to the socket at once.
// - No thread spins while it waits: a worker without work sleeps at once, and an I/O thread waits in
//   its event loop only. Replies that come after a hand-over and before the I/O thread blocks are sent
//   just before it would; only a reply that comes later wakes it.
// - A handler may answer later instead (Defer): it returns no reply and calls the function it got
//   exactly once, from any thread, when the reply is ready. Meanwhile no worker waits for it; the
//   connection's next message runs only after that reply, so replies keep their order.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QThread;
class TMemoryBudget;
class TWebSocketFront;
class TServiceSocket;
class TWebSocketLane;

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
    // A reply given after the handler has returned: the text, or none (no reply at all).
    using LaterReply = std::function<void(std::optional<QString> reply)>;
    // Called by a handler that answers later: it then returns nothing and calls the LaterReply it got
    // exactly once. What it put into keep is held until that reply has been handed over.
    using Defer = std::function<LaterReply()>;
    // A handler answers a message with a reply (or none) and may put into keep what is to be released
    // only after the reply has been handed to the connection (a large request is freed after its reply).
    using Handler = std::function<std::optional<QString>(
        const Message &, std::vector<std::shared_ptr<void>> &keep, const Defer &defer)>;
    // Whether the handler answers the message at once, so that an I/O thread may run it (see above).
    using Quick = std::function<bool(const Message &)>;

    struct Options
    {
        QString greeting;                   // sent right after the handshake
        QStringList allowedOrigins;         // empty: any origin
        quint64 maxMessageSize = 64u << 20; // larger messages close the connection (1009)
        int maxWaiting = 1000;              // more waiting messages close the connection
        int workerCount = 0;                // 0: twice the processors minus one
        int ioThreadCount = 0;              // 0: one per processor, at most 4; taken at the first listen
        qint64 maxUnsentBytes = 64 << 20;   // replies a peer leaves unread past this close the connection
        int maxConnections = 4000;          // further connections are closed at once
        int frameTimeoutMs = 10000; // a frame must come whole within this, plus 1 s per MiB of payload
        // What the service may hold at once (messages received, waiting and run, unsent replies, and
        // whatever the handler holds in it too); none: no bound of the kind.
        std::shared_ptr<TMemoryBudget> memory;
        bool sameUserOnly = true; // loopback peers must be sockets of our own user
    };

    TWebSocketTransport(Handler handler, Quick quick = {}, QObject *parent = nullptr);
    ~TWebSocketTransport() override;

    void setOptions(const Options &options);

    // Binds and listens. On failure returns false with the socket error (QAbstractSocket::SocketError)
    // and its text.
    bool listen(const QHostAddress &address, quint16 port, int *socketError = nullptr,
                QString *errorText = nullptr);
    // Closes every connection and releases the port. Messages still waiting are dropped.
    void close();
    bool isListening() const;
    quint16 serverPort() const;

    // Waits until no worker runs a message any more (at shut-down); messages still waiting are dropped.
    void waitForWorkers();
    bool isStopping() const;

private:
    struct Connection;
    class Workers;
    struct Later;
    struct Gate;
    friend class TWebSocketFront;
    friend class TWebSocketLane;
    friend class TServiceSocket;

    void accept(qintptr descriptor);
    std::shared_ptr<const Options> options() const;
    void registerConnection(const std::shared_ptr<Connection> &connection);
    void unregisterConnection(Connection *connection);
    void shedSlowReaders(qint64 room = 0);
    void enqueue(const std::shared_ptr<Connection> &connection, Message message);
    bool runNext(const std::shared_ptr<Connection> &connection);
    // Hands over a later reply and lets the connection go on with its next message.
    bool finishMessage(const std::shared_ptr<Connection> &connection, std::optional<QString> reply,
                       std::vector<std::shared_ptr<void>> keep, qint64 messageBytes);

    Handler m_handler;
    Quick m_quick;
    std::shared_ptr<Gate> m_gate;  // lets a later reply reach the transport while it exists
    mutable QMutex m_optionsMutex; // m_options is read on the accepting thread
    std::shared_ptr<const Options> m_options;
    QThread *m_acceptThread = nullptr;
    TWebSocketFront *m_front = nullptr; // lives in m_acceptThread
    std::atomic<bool> m_listening{false};
    std::atomic<quint16> m_port{0};
    // Accepted connections whose socket still exists (shared with the sockets, which may outlive us).
    std::shared_ptr<std::atomic<int>> m_openCount = std::make_shared<std::atomic<int>>(0);
    QElapsedTimer m_lastCapWarning;                                         // accepting thread only
    QMutex m_registryMutex;                                                 // guards m_registry
    std::unordered_map<Connection *, std::weak_ptr<Connection>> m_registry; // the open WebSocket connections
    std::unique_ptr<Workers> m_workers;
    std::vector<QThread *> m_ioThreads;
    std::vector<TWebSocketLane *> m_lanes; // one per I/O thread, living in it
    size_t m_nextLane = 0;
    std::atomic<bool> m_open{
        false}; // listening; while closed, no waiting message is run and no handshake accepted
    std::atomic<bool> m_stopping{false};
};
