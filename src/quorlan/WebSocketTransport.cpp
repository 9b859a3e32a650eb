#include "WebSocketTransport.h"

#include "HttpRequestHead.h"
#include "MemoryBudget.h"
#include "TcpPeerOwner.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <limits>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcService, "quorlan.service")

namespace {
// A request head larger than this, or slower than the timeout, is not a request we serve.
constexpr qsizetype kMaxHeadSize = 64 * 1024;
constexpr int kHeadTimeoutMs = 10000;
constexpr int kCloseGraceMs = 2000;
constexpr int kMaxIoThreads = 4;
// After accepting failed (no descriptor left), the listening socket rests this long.
constexpr int kAcceptRetryMs = 100;
// While the service is over its memory budget, a connection that leaves at least this many reply
// bytes unread is a slow reader, and may be closed.
constexpr qint64 kSlowReaderBytes = 64 * 1024;
// Refusals are logged at most once per this many milliseconds.
constexpr qint64 kRefusalLogIntervalMs = 5000;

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

// Sends a close frame and gives the peer a moment to answer it.
void CloseGently(QWebSocket *ws, QWebSocketProtocol::CloseCode code)
{
    if (ws->state() != QAbstractSocket::ConnectedState)
        return;
    ws->close(code);
    QTimer::singleShot(kCloseGraceMs, ws, [ws] { ws->abort(); });
}
} // namespace

// The listening socket, on a thread of its own: every accepted connection goes to the next I/O thread
// in turn. Qt stops accepting when accept fails (no descriptor left); it starts again a moment later.
class TWebSocketFront : public QTcpServer
{
public:
    explicit TWebSocketFront(TWebSocketTransport *transport) : m_transport(transport)
    {
        connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            if (!m_lastWarning.isValid() || m_lastWarning.elapsed() > kRefusalLogIntervalMs) {
                qCWarning(lcService) << "accepting a connection failed:" << errorString();
                m_lastWarning.start();
            }
            QTimer::singleShot(kAcceptRetryMs, this, [this] {
                if (isListening())
                    resumeAccepting();
            });
        });
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_transport->accept(descriptor); }

private:
    TWebSocketTransport *m_transport;
    QElapsedTimer m_lastWarning;
};

// The socket of one accepted connection.
//
// It counts itself among the open connections for as long as it exists, whoever ends up owning it:
// the lane, or Qt's WebSocket, which deletes it when the handshake fails or the connection ends (and
// cuts every connection of its signals on the way, so the count cannot follow a signal of it).
//
// Until the handshake is done it is a plain socket that buffers at most kMaxHeadSize + 1 bytes. Then it
// checks every WebSocket frame before Qt may read any byte of it: whatever the socket read from the
// kernel is taken out of its buffer at once (pull, the first to hear of new bytes) and walked frame
// by frame, and Qt reads (readData, bytesAvailable) only the bytes walked. A frame that a client sent
// without a mask is a protocol error (RFC 6455 section 5.1), and a frame that does not come whole
// within its time limit holds the connection for nothing: either is a violation, after which nothing
// more is handed to Qt, and the lane closes the connection with the code given.
//
// With a memory budget, the bytes taken are held in it, kInFlightFactor times (the bytes, then Qt's
// copy of a payload and the text it makes of it), until the lane has the message they belong to
// (messageDelivered). When the budget is used up, the socket takes nothing more (the kernel holds the
// rest, and the peer waits) and tries again a moment later; a message that is still small may go a
// little over (kSmallMessageBytes, kSmallOverdraft), so that small requests are still read and then
// refused or served. Messages that came in part hold the budget while they wait, and may be all that
// holds it: one that finds no room within kRoomWaitMs is a violation too, and gives its room to the
// others.
class TServiceSocket : public QTcpSocket
{
public:
    // What ends a connection: a frame without a mask, a frame not whole in time, a message there is no
    // memory for.
    enum class Violation { Unmasked, SlowFrame, NoMemory };
    using OnViolation = std::function<void(Violation)>;

    // Takes over the count that accepting its descriptor added.
    TServiceSocket(TWebSocketTransport *transport, std::shared_ptr<std::atomic<int>> openCount,
                   int frameTimeoutMs, std::shared_ptr<TMemoryBudget> memory)
        : m_transport(transport), m_openCount(std::move(openCount)), m_frameTimeoutMs(frameTimeoutMs),
          m_memory(std::move(memory))
    {
        // Connected first, so that new bytes are taken and checked before anyone else hears of them.
        connect(this, &QIODevice::readyRead, this, &TServiceSocket::pull);
        m_frameTimer.setSingleShot(true);
        connect(&m_frameTimer, &QTimer::timeout, this, [this] { violate(Violation::SlowFrame); });
        m_retryTimer.setSingleShot(true);
        connect(&m_retryTimer, &QTimer::timeout, this, &TServiceSocket::retry);
    }
    ~TServiceSocket() override
    {
        --*m_openCount;
        if (m_memory) {
            qint64 held = m_unwalkedHeld + m_messageHeld;
            for (qint64 message : m_deliveries)
                held += message;
            m_memory->Release(held);
        }
    }

    bool adopt(qintptr descriptor)
    {
        // Unbuffered keeps QIODevice from reading ahead into its own buffer: Qt's reads come to
        // readData. (The socket's reading from the kernel stays buffered.)
        if (!setSocketDescriptor(descriptor, ConnectedState, ReadWrite | Unbuffered))
            return false;
        setReadBufferSize(kMaxHeadSize + 1);
        return true;
    }

    // The handshake is done: from here on the bytes are WebSocket frames, and a violation is told to
    // onViolation.
    void startFrames(OnViolation onViolation)
    {
        m_onViolation = std::move(onViolation);
        m_framing = true;
        setReadBufferSize(kPullChunk);
        pull();
        // Frames that came with the handshake: Qt hears of them now.
        if (m_checked > m_readPos)
            QMetaObject::invokeMethod(
                this, [this] { emit readyRead(); }, Qt::QueuedConnection);
    }

    // The lane has the next message: what its bytes held goes back to the budget (the lane holds the
    // message itself from here on).
    void messageDelivered()
    {
        if (m_deliveries.empty())
            return;
        if (m_memory)
            m_memory->Release(m_deliveries.front());
        m_deliveries.pop_front();
    }

    qint64 bytesAvailable() const override
    {
        if (!m_framing)
            return QTcpSocket::bytesAvailable();
        return isOpen() ? m_checked - m_readPos : 0;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_framing)
            return QTcpSocket::readData(data, maxSize);
        if (m_pulling)
            return 0; // pull takes only what the socket's buffer holds
        const qint64 n = qMin(maxSize, m_checked - m_readPos);
        if (n <= 0)
            return state() == ConnectedState ? 0 : -1;
        std::memcpy(data, m_in.constData() + m_readPos, size_t(n));
        m_readPos += n;
        compact();
        return n;
    }

private:
    // Takes what the socket read from the kernel and checks it. False when the budget had no room.
    bool pull()
    {
        if (!m_framing || m_violation)
            return true;
        const qint64 raw = QIODevice::bytesAvailable();
        if (raw <= 0)
            return true;
        if (m_memory) {
            const qint64 cost = kInFlightFactor * raw;
            const bool small = m_messageHeld + cost <= kInFlightFactor * kSmallMessageBytes;
            if (!m_memory->TryHold(cost, small ? kSmallOverdraft : 0)) {
                // The socket's buffer fills up, and then it stops reading from the kernel. Messages that
                // came in part and wait for room hold it, so one that finds none in time gives way.
                if (!m_waitingForRoom.isValid())
                    m_waitingForRoom.start();
                if (m_waitingForRoom.elapsed() >= kRoomWaitMs) {
                    violate(Violation::NoMemory);
                } else if (!m_retryTimer.isActive()) {
                    m_transport->shedSlowReaders(cost); // pages that do not read their replies go first
                    m_retryTimer.start(kRetryMs);
                }
                return false;
            }
            m_waitingForRoom.invalidate();
            m_unwalkedHeld += cost;
        }
        const qsizetype before = m_in.size();
        m_in.resize(before + raw);
        m_pulling = true;
        const qint64 n = QIODevice::read(m_in.data() + before, raw);
        m_pulling = false;
        m_in.resize(before + qMax<qint64>(n, 0));
        checkFrames();
        return true;
    }

    // After the budget had no room: takes what waits, has the socket read from the kernel again, and
    // has Qt read what was walked.
    void retry()
    {
        if (!pull() || state() != ConnectedState)
            return;
        QTcpSocket::readData(nullptr, 0); // the socket, its buffer full, had stopped reading
        if (m_checked > m_readPos)
            emit readyRead();
    }

    // Walks the frames from m_checked over the bytes taken; every byte walked may be read.
    void checkFrames()
    {
        while (!m_violation && m_checked < m_in.size()) {
            if (m_payloadLeft > 0) {
                const qint64 n = qMin(m_payloadLeft, qint64(m_in.size()) - m_checked);
                m_checked += n;
                m_payloadLeft -= n;
                walked(n, !m_controlFrame);
                if (m_payloadLeft == 0)
                    frameDone();
                continue;
            }
            // A frame begins here; its time runs from its first byte.
            if (!m_frameStarted.isValid())
                startFrameClock(m_frameTimeoutMs);
            const auto *head = reinterpret_cast<const uchar *>(m_in.constData() + m_checked);
            const qint64 have = m_in.size() - m_checked;
            if (have < 2)
                break;
            if (!(head[1] & 0x80)) {
                violate(Violation::Unmasked);
                return;
            }
            const int lengthBytes = (head[1] & 0x7F) == 126 ? 2 : (head[1] & 0x7F) == 127 ? 8 : 0;
            const int headSize = 2 + lengthBytes + 4;
            if (have < headSize)
                break;
            quint64 length = head[1] & 0x7F;
            if (lengthBytes > 0) {
                length = 0;
                for (int i = 0; i < lengthBytes; ++i)
                    length = (length << 8) | head[2 + i];
            }
            m_finalFrame = (head[0] & 0x80) != 0;
            m_controlFrame = (head[0] & 0x08) != 0;
            // A length past Qt's frame cap is refused by Qt as soon as it reads the head.
            length = qMin<quint64>(length, quint64(std::numeric_limits<qint64>::max()));
            m_checked += headSize;
            walked(headSize, false);
            m_payloadLeft = qint64(length);
            if (m_payloadLeft == 0)
                frameDone();
            else
                startFrameClock(m_frameTimeoutMs + qint64(qMin<quint64>(length >> 20, 24 * 3600)) * 1000);
        }
        // A frame still under way when the bytes run out: its clock runs on the timer.
        if (m_frameStarted.isValid() && (!m_frameTimer.isActive() || m_frameTimerLimitMs != m_frameLimitMs)) {
            m_frameTimerLimitMs = m_frameLimitMs;
            m_frameTimer.start(
                int(qBound<qint64>(0, m_frameLimitMs - m_frameStarted.elapsed(), qint64(INT_MAX))));
        }
    }

    // Bytes walked: those of a message's payload stay held with their message; frame heads and control
    // frames (which Qt answers as it reads them) hold nothing.
    void walked(qint64 bytes, bool messagePayload)
    {
        if (!m_memory)
            return;
        const qint64 cost = kInFlightFactor * bytes;
        m_unwalkedHeld -= cost;
        if (messagePayload)
            m_messageHeld += cost;
        else
            m_memory->Release(cost);
    }

    // The time limit of the current frame, counted from its first byte: the base limit, then a second
    // more for every MiB of its payload once its head is known.
    void startFrameClock(qint64 limitMs)
    {
        if (!m_frameStarted.isValid())
            m_frameStarted.start();
        m_frameLimitMs = limitMs;
    }

    void frameDone()
    {
        m_frameStarted.invalidate();
        m_frameTimer.stop();
        if (m_finalFrame && !m_controlFrame) {
            // The last frame of a message: the lane is handed the message when Qt has read it.
            m_deliveries.push_back(m_messageHeld);
            m_messageHeld = 0;
        }
    }

    void violate(Violation violation)
    {
        if (m_violation)
            return;
        m_violation = violation;
        m_retryTimer.stop();
        m_frameTimer.stop();
        m_in.truncate(m_checked); // nothing from here on is handed out
        // Not from inside the socket's own signal: the lane closes the connection.
        QMetaObject::invokeMethod(
            this, [this] { m_onViolation(*m_violation); }, Qt::QueuedConnection);
    }

    // Drops the bytes read out from the front of the buffer once they are many.
    void compact()
    {
        if (m_readPos == m_in.size()) {
            m_in.clear();
        } else if (m_readPos >= kPullChunk && m_readPos >= m_in.size() / 2) {
            m_in.remove(0, m_readPos);
        } else {
            return;
        }
        m_checked -= m_readPos;
        m_readPos = 0;
    }

    static constexpr qint64 kPullChunk = 64 * 1024;
    static constexpr qint64 kInFlightFactor = 3;
    static constexpr qint64 kSmallMessageBytes = 64 * 1024;
    static constexpr qint64 kSmallOverdraft = 16 << 20;
    static constexpr int kRetryMs = 20;
    static constexpr int kRoomWaitMs = 2000;

    TWebSocketTransport *const m_transport;
    const std::shared_ptr<std::atomic<int>> m_openCount;
    const int m_frameTimeoutMs;
    const std::shared_ptr<TMemoryBudget> m_memory; // may be null: no budget
    bool m_framing = false;
    bool m_pulling = false;
    QByteArray m_in;          // bytes taken and not yet read out (from m_readPos)
    qsizetype m_readPos = 0;  // the next byte to hand out
    qsizetype m_checked = 0;  // bytes before this have been walked and may be read
    qint64 m_payloadLeft = 0; // bytes of the current frame's payload still to come
    bool m_finalFrame = false;
    bool m_controlFrame = false;
    QElapsedTimer m_frameStarted; // invalid between frames
    qint64 m_frameLimitMs = 0;
    QTimer m_frameTimer;
    qint64 m_frameTimerLimitMs = 0; // the limit the timer was started for
    QTimer m_retryTimer;
    QElapsedTimer m_waitingForRoom;  // since the budget had no room; invalid while it had
    qint64 m_unwalkedHeld = 0;       // held for the bytes taken and not yet walked
    qint64 m_messageHeld = 0;        // held for the message under way
    std::deque<qint64> m_deliveries; // held for each message that came whole and is not yet delivered
    std::optional<Violation> m_violation;
    OnViolation m_onViolation;
};

// A WebSocket connection as the workers see it. pending, busy and closed are guarded by mutex;
// socket is touched only on the connection's I/O thread.
struct TWebSocketTransport::Connection
{
    Connection(TWebSocketLane *owner, QWebSocket *ws, int waitingLimit, std::shared_ptr<TMemoryBudget> budget)
        : lane(owner), socket(ws), maxWaiting(waitingLimit), memory(std::move(budget))
    {
    }
    void hold(qint64 bytes) const
    {
        if (memory)
            memory->Hold(bytes);
    }
    void release(qint64 bytes) const
    {
        if (memory)
            memory->Release(bytes);
    }
    TWebSocketLane *const lane;
    QWebSocket *socket;              // null once the connection is dropped
    QPointer<TServiceSocket> stream; // the socket under it (I/O thread only)
    const int maxWaiting;
    const std::shared_ptr<TMemoryBudget> memory; // may be null: no budget
    QMutex mutex;
    std::deque<Message> pending;
    qint64 pendingBytes = 0; // of the waiting messages
    // Reply bytes handed to the socket and not yet written: changed on the I/O thread only, read by
    // any thread that looks for slow readers.
    std::atomic<qint64> unsent{0};
    std::atomic<bool> shedding{false}; // to be closed as a slow reader
    bool busy = false;   // the connection stands in the workers' line, or a worker runs its message
    bool closed = false; // the connection is gone: drop what waits
};

// A reply that a handler gives later (see Defer). Whichever comes last, the worker that ran the
// handler or the later reply, hands the reply over.
struct TWebSocketTransport::Later
{
    QMutex mutex;
    bool handled = false;  // the worker has returned from the handler
    bool answered = false; // the later reply has come
    std::optional<QString> reply;
    std::vector<std::shared_ptr<void>> keep;
    qint64 messageBytes = 0; // what the message held of the budget, given back with the reply
};

// Later replies reach the transport through this while it exists; its end closes it under the lock.
struct TWebSocketTransport::Gate
{
    QMutex mutex;
    TWebSocketTransport *transport = nullptr;
};

namespace {
// The size of a waiting message, as the connection's bound on them counts it.
qint64 WaitingBytes(const TWebSocketTransport::Message &m)
{
    return m.binary ? m.bytes.size() : 2 * m.text.size();
}

// What a message takes in memory while it waits and runs (the handler reads a binary one as text).
qint64 MessageBytes(const TWebSocketTransport::Message &m)
{
    return m.binary ? 3 * m.bytes.size() : 2 * m.text.size();
}
} // namespace

// The worker threads and their line of connections with messages waiting. A sleeping worker is woken
// only when work waits and no other worker is already on its way to the line; a woken worker that
// finds more work behind its own wakes the next. So a burst of messages wakes as many workers as it
// keeps busy, and the I/O thread pays for at most one wake-up while the workers catch up. A worker
// without work sleeps at once. Threads are started as needed, up to the maximum, and kept (with their
// database connections).
class TWebSocketTransport::Workers
{
public:
    explicit Workers(TWebSocketTransport *transport) : m_transport(transport) {}

    ~Workers()
    {
        std::vector<Sleeper *> sleeping;
        std::vector<QThread *> threads;
        {
            QMutexLocker lock(&m_mutex);
            m_quit = true;
            sleeping.swap(m_sleeping);
            threads = m_threads;
        }
        for (Sleeper *sleeper : sleeping)
            sleeper->wake.release();
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
    }

    void setMaxCount(int count)
    {
        QMutexLocker lock(&m_mutex);
        m_maxCount = count;
    }

    // The connection has a message to run and is not in the line yet.
    void push(std::shared_ptr<Connection> connection)
    {
        Sleeper *next = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            addToLineLocked(std::move(connection));
            next = claimWakeLocked();
        }
        if (next)
            next->wake.release();
    }

    // Returns when no worker runs a message and the line is empty.
    void waitUntilIdle()
    {
        QMutexLocker lock(&m_mutex);
        ++m_idleWaiters;
        while (m_running > 0 || !m_line.empty())
            m_idle.wait(&m_mutex);
        --m_idleWaiters;
    }

private:
    struct Sleeper
    {
        QSemaphore wake;
    };

    void addToLineLocked(std::shared_ptr<Connection> connection) { m_line.push_back(std::move(connection)); }

    std::shared_ptr<Connection> takeFromLineLocked()
    {
        std::shared_ptr<Connection> connection = std::move(m_line.front());
        m_line.pop_front();
        return connection;
    }

    // The sleeper to wake (after unlocking) when work waits and no worker is on its way to it; starts
    // a new worker instead when none sleeps and the maximum allows one.
    Sleeper *claimWakeLocked()
    {
        if (m_quit || m_line.empty() || m_waking > 0)
            return nullptr;
        if (!m_sleeping.empty()) {
            Sleeper *sleeper = m_sleeping.back();
            m_sleeping.pop_back();
            ++m_waking;
            return sleeper;
        }
        if (qsizetype(m_threads.size()) < m_maxCount) {
            ++m_waking;
            QThread *thread = QThread::create([this] { run(); });
            thread->setObjectName(QStringLiteral("quorlan-worker"));
            m_threads.push_back(thread);
            thread->start();
        }
        return nullptr;
    }

    void run()
    {
        Sleeper self;
        QMutexLocker lock(&m_mutex);
        --m_waking;
        for (;;) {
            if (m_quit)
                return;
            if (m_line.empty()) {
                sleep(lock, self);
                continue;
            }
            std::shared_ptr<Connection> connection = takeFromLineLocked();
            Sleeper *next = claimWakeLocked();
            ++m_running;
            lock.unlock();
            if (next)
                next->wake.release();
            const bool more = m_transport->runNext(connection);
            lock.relock();
            --m_running;
            if (more)
                addToLineLocked(std::move(connection)); // behind the connections that waited meanwhile
            else if (m_running == 0 && m_line.empty() && m_idleWaiters > 0)
                m_idle.wakeAll();
        }
    }

    void sleep(QMutexLocker<QMutex> &lock, Sleeper &self)
    {
        m_sleeping.push_back(&self); // the last to sleep is the first woken: it is warm
        lock.unlock();
        self.wake.acquire();
        lock.relock();
        --m_waking;
    }

    TWebSocketTransport *const m_transport;
    QMutex m_mutex;
    std::deque<std::shared_ptr<Connection>> m_line;
    std::vector<Sleeper *> m_sleeping;
    std::vector<QThread *> m_threads;
    qsizetype m_maxCount = 1;
    int m_waking = 0;  // workers woken or started that have not reached the line yet
    int m_running = 0; // workers running a message
    int m_idleWaiters = 0;
    bool m_quit = false;
    QWaitCondition m_idle;
};

// The connections of one I/O thread, from the accepted socket to its close; everything here runs on
// that thread except postReply. Qt sets TCP_NODELAY only on client sockets, so accepted sockets get it
// here: small replies must not wait for delayed acknowledgements.
class TWebSocketLane : public QObject
{
    using Connection = TWebSocketTransport::Connection;
    using Message = TWebSocketTransport::Message;

public:
    explicit TWebSocketLane(TWebSocketTransport *transport)
        : m_transport(transport),
          m_webSockets(new QWebSocketServer(QStringLiteral("HttpSVR"), QWebSocketServer::NonSecureMode, this))
    {
        connect(m_webSockets, &QWebSocketServer::newConnection, this, &TWebSocketLane::onWebSocketConnected);
    }

    void adopt(qintptr descriptor, std::shared_ptr<const TWebSocketTransport::Options> options)
    {
        m_options = std::move(options);
        auto *socket = new TServiceSocket(m_transport, m_transport->m_openCount, m_options->frameTimeoutMs,
                                          m_options->memory);
        if (!socket->adopt(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        if (m_options->sameUserOnly && !PeerIsOurUser(socket, int(descriptor))) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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

    void closeAll()
    {
        for (TServiceSocket *socket : std::as_const(m_plain)) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        m_plain.clear();
        const QList<std::shared_ptr<Connection>> connections = m_connections.values();
        for (const std::shared_ptr<Connection> &connection : connections) {
            QWebSocket *ws = connection->socket;
            drop(connection);
            CloseGently(ws, QWebSocketProtocol::CloseCodeGoingAway);
        }
    }

    // Runs on the I/O thread once it has started.
    void started()
    {
        connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock, this,
                &TWebSocketLane::flushBeforeBlocking);
    }

    // A slow reader while the service is over its memory budget: closed.
    void shed(const std::shared_ptr<Connection> &connection)
    {
        QWebSocket *ws = connection->socket;
        if (!ws)
            return;
        if (connection->unsent.load(std::memory_order_relaxed) < kSlowReaderBytes) {
            connection->shedding = false; // it read its replies meanwhile
            return;
        }
        qCWarning(lcService) << "connection from port" << ws->peerPort() << "leaves"
                             << connection->unsent.load()
                             << "reply bytes unread while the service holds all the memory it may: closed";
        drop(connection);
        ws->abort();
    }

    // From a worker: the reply goes out on this thread, in the order the replies came.
    void postReply(std::shared_ptr<Connection> connection, QString reply)
    {
        bool wake = false;
        {
            QMutexLocker lock(&m_replyMutex);
            wake = m_replies.empty() && !m_handedOver;
            m_replies.emplace_back(std::move(connection), std::move(reply));
        }
        if (wake)
            QMetaObject::invokeMethod(this, &TWebSocketLane::flushReplies, Qt::QueuedConnection);
    }

private:
    // A peer on this machine must be a socket of our own user; one the kernel does not know is on
    // another machine, unless it came over loopback.
    bool PeerIsOurUser(QTcpSocket *socket, int descriptor)
    {
        uid_t owner = 0;
        if (TcpPeerOwner(descriptor, &owner) ? owner == ::geteuid() : !IsLoopback(socket->peerAddress()))
            return true;
        if (!m_lastRefusal.isValid() || m_lastRefusal.elapsed() > kRefusalLogIntervalMs) {
            qCWarning(lcService) << "connection from" << socket->peerAddress().toString() << "port"
                                 << socket->peerPort() << "refused: it belongs to another user";
            m_lastRefusal.start();
        }
        return false;
    }

    static bool IsLoopback(const QHostAddress &address)
    {
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        return address.isLoopback() || (isV4 && (v4 >> 24) == 127);
    }

    void inspectHead(TServiceSocket *socket)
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
        // Closes the connection; the socket goes once it is closed.
        const auto closeAfter = [socket](const char *answer, qsizetype size) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            if (size > 0)
                socket->write(answer, size);
            socket->disconnectFromHost();
        };

        if (status != HttpHeadStatus::Complete) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (QByteArrayView(head.path).compare("/hello", Qt::CaseInsensitive) == 0) {
            closeAfter(kHelloReply, sizeof(kHelloReply) - 1);
            return;
        }
        if (QByteArrayView(head.header("Upgrade")).compare("websocket", Qt::CaseInsensitive) == 0) {
            if (!m_options->allowedOrigins.isEmpty()) {
                const QString origin = NormalisedOrigin(QString::fromUtf8(head.header("Origin")));
                bool allowed = false;
                for (const QString &entry : std::as_const(m_options->allowedOrigins))
                    allowed = allowed || (!origin.isEmpty() && NormalisedOrigin(entry) == origin);
                if (!allowed) {
                    qCInfo(lcService) << "handshake refused for origin" << origin;
                    closeAfter(kForbiddenReply, sizeof(kForbiddenReply) - 1);
                    return;
                }
            }
            // From here Qt owns the socket (it deletes it when the handshake fails).
            m_upgrading.append(socket);
            m_webSockets->handleConnection(socket);
            return;
        }
        closeAfter(nullptr, 0);
    }

    void onWebSocketConnected()
    {
        while (m_webSockets->hasPendingConnections()) {
            QWebSocket *ws = m_webSockets->nextPendingConnection();
            if (!ws)
                break;
            if (!m_transport->m_open) {
                // A handshake that finished after the service stopped.
                ws->abort();
                ws->deleteLater();
                continue;
            }
            ws->setParent(this);
            ws->setMaxAllowedIncomingMessageSize(m_options->maxMessageSize);
            ws->setMaxAllowedIncomingFrameSize(
                qMin<quint64>(m_options->maxMessageSize, QWebSocket::maxIncomingFrameSize()));
            ws->setOutgoingFrameSize(QWebSocket::maxOutgoingFrameSize()); // one reply, one frame
            const auto connection =
                std::make_shared<Connection>(this, ws, m_options->maxWaiting, m_options->memory);
            m_connections.insert(ws, connection);
            connect(ws, &QWebSocket::textMessageReceived, this, [this, connection](const QString &text) {
                Message m;
                m.text = text;
                enqueue(connection, std::move(m));
            });
            connect(ws, &QWebSocket::binaryMessageReceived, this,
                    [this, connection](const QByteArray &bytes) {
                        Message m;
                        m.binary = true;
                        m.bytes = bytes;
                        enqueue(connection, std::move(m));
                    });
            connect(ws, &QWebSocket::disconnected, this, [this, connection] { drop(connection); });
            m_transport->registerConnection(connection);
            if (TServiceSocket *socket = takeUpgrading(ws)) {
                connection->stream = socket;
                socket->startFrames([this, connection](TServiceSocket::Violation violation) {
                    QWebSocket *closing = connection->socket;
                    if (!closing)
                        return;
                    const char *what = violation == TServiceSocket::Violation::Unmasked
                                           ? "sent a frame without a mask"
                                       : violation == TServiceSocket::Violation::SlowFrame
                                           ? "did not send a frame whole in time"
                                           : "sent a message there is no memory for";
                    qCWarning(lcService)
                        << "connection from port" << closing->peerPort() << what << ": closed";
                    drop(connection);
                    CloseGently(closing, violation == TServiceSocket::Violation::Unmasked
                                             ? QWebSocketProtocol::CloseCodeProtocolError
                                             : QWebSocketProtocol::CloseCodePolicyViolated);
                });
            }
            connect(ws, &QWebSocket::bytesWritten, this, [this, connection](qint64 written) {
                const qint64 unsent = connection->unsent.load(std::memory_order_relaxed);
                const qint64 done = qMin(written, unsent);
                connection->unsent.store(unsent - done, std::memory_order_relaxed);
                connection->release(done);
            });
            if (ws->state() != QAbstractSocket::ConnectedState) {
                drop(connection);
                continue;
            }
            send(connection, m_options->greeting);
        }
    }

    // Hands a reply to the socket; its bytes are held until they are written.
    void send(const std::shared_ptr<Connection> &connection, const QString &text)
    {
        const qint64 queued = connection->socket->sendTextMessage(text);
        connection->unsent.fetch_add(queued, std::memory_order_relaxed);
        connection->hold(queued);
    }

    // The socket under the WebSocket Qt made of it (Qt does not tell): the one upgraded from the same
    // peer address and port.
    TServiceSocket *takeUpgrading(QWebSocket *ws)
    {
        TServiceSocket *found = nullptr;
        m_upgrading.removeIf([&](const QPointer<TServiceSocket> &socket) {
            if (!socket)
                return true; // its handshake failed
            if (found || socket->peerPort() != ws->peerPort() || socket->peerAddress() != ws->peerAddress())
                return false;
            found = socket;
            return true;
        });
        return found;
    }

    void enqueue(const std::shared_ptr<Connection> &connection, Message message)
    {
        if (connection->stream)
            connection->stream->messageDelivered();
        if (m_transport->m_stopping)
            return;
        const bool quick = m_transport->m_quick && m_transport->m_quick(message);
        {
            QMutexLocker lock(&connection->mutex);
            if (connection->closed)
                return;
            const qint64 size = WaitingBytes(message);
            const bool tooMany = qsizetype(connection->pending.size()) >= connection->maxWaiting;
            if (tooMany || connection->pendingBytes + size > 2 * qint64(m_options->maxMessageSize)) {
                lock.unlock();
                QWebSocket *ws = connection->socket;
                qCWarning(lcService) << "connection from port" << ws->peerPort()
                                     << "has too many waiting requests" << (tooMany ? "" : "(bytes)")
                                     << ": closed";
                drop(connection);
                CloseGently(ws, QWebSocketProtocol::CloseCodePolicyViolated);
                return;
            }
            connection->pendingBytes += size;
            connection->hold(MessageBytes(message)); // until it has run, or is dropped
            connection->pending.push_back(std::move(message));
            if (connection->busy)
                return;
            connection->busy = true;
        }
        {
            QMutexLocker lock(&m_replyMutex);
            m_handedOver = true;
        }
        m_flushBeforeBlocking = true;
        // Nothing of the connection waits or runs: its quick message runs here and now.
        if (quick && !m_transport->runNext(connection))
            return;
        m_transport->m_workers->push(connection);
    }

    // Before the thread blocks in its event loop, after a message was handed over: the replies that
    // came meanwhile are sent now; those that come later wake the event loop.
    void flushBeforeBlocking()
    {
        if (!m_flushBeforeBlocking)
            return;
        m_flushBeforeBlocking = false;
        flushReplies();
    }

    void flushReplies()
    {
        std::vector<std::pair<std::shared_ptr<Connection>, QString>> batch;
        {
            QMutexLocker lock(&m_replyMutex);
            batch.swap(m_replies);
            m_handedOver = false;
        }
        for (const auto &[connection, text] : batch) {
            if (connection->socket)
                send(connection, text);
        }
        // Written now rather than at the next turn of the event loop.
        for (const auto &[connection, text] : batch) {
            if (connection->socket)
                connection->socket->flush();
        }
        // The replies' texts, held since they were posted, go.
        for (auto &[connection, text] : batch) {
            const qint64 bytes = 2 * text.size();
            text = QString();
            connection->release(bytes);
        }
        // A peer that does not read its replies must not make us hold them without end.
        for (const auto &[connection, text] : batch) {
            QWebSocket *ws = connection->socket;
            if (ws && connection->unsent > m_options->maxUnsentBytes) {
                qCWarning(lcService) << "connection from port" << ws->peerPort() << "leaves"
                                     << connection->unsent.load() << "reply bytes unread: closed";
                drop(connection);
                ws->abort();
            }
        }
        if (m_options->memory && m_options->memory->Held() > m_options->memory->Limit())
            m_transport->shedSlowReaders();
    }

    void drop(const std::shared_ptr<Connection> &connection)
    {
        QWebSocket *ws = connection->socket;
        if (!ws)
            return;
        connection->socket = nullptr;
        m_connections.remove(ws);
        m_transport->unregisterConnection(connection.get());
        qint64 held = 0;
        {
            QMutexLocker lock(&connection->mutex);
            connection->closed = true;
            for (const Message &message : connection->pending)
                held += MessageBytes(message);
            connection->pending.clear();
            connection->pendingBytes = 0;
        }
        ws->disconnect(this); // no more bytesWritten: what is unsent goes with the socket
        held += connection->unsent.exchange(0, std::memory_order_relaxed);
        connection->release(held);
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        if (ws->state() == QAbstractSocket::UnconnectedState)
            ws->deleteLater();
    }

    TWebSocketTransport *const m_transport;
    QWebSocketServer *const m_webSockets;
    std::shared_ptr<const TWebSocketTransport::Options> m_options; // as given with the latest connection
    QList<TServiceSocket *> m_plain;             // connections whose head is still being read
    QList<QPointer<TServiceSocket>> m_upgrading; // handed to Qt for the handshake
    QHash<QWebSocket *, std::shared_ptr<Connection>> m_connections;
    bool m_flushBeforeBlocking = false; // a message went to the workers since the last flush
    QElapsedTimer m_lastRefusal;
    QMutex m_replyMutex;
    std::vector<std::pair<std::shared_ptr<Connection>, QString>> m_replies;
    // From a hand-over to the next flush: the thread takes the replies before it blocks, so they need
    // not wake its event loop.
    bool m_handedOver = false;
};

TWebSocketTransport::TWebSocketTransport(Handler handler, Quick quick, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_quick(std::move(quick)),
      m_gate(std::make_shared<Gate>()), m_acceptThread(new QThread), m_front(new TWebSocketFront(this)),
      m_workers(std::make_unique<Workers>(this))
{
    m_gate->transport = this;
    setOptions(Options());
    m_acceptThread->setObjectName(QStringLiteral("quorlan-accept"));
    m_front->moveToThread(m_acceptThread);
    connect(m_acceptThread, &QThread::finished, m_front, &QObject::deleteLater);
    m_acceptThread->start();
}

TWebSocketTransport::~TWebSocketTransport()
{
    {
        QMutexLocker lock(&m_gate->mutex); // a later reply that comes from now on is dropped
        m_gate->transport = nullptr;
    }
    close();
    m_acceptThread->quit(); // the listening socket is deleted as the thread finishes
    m_acceptThread->wait();
    delete m_acceptThread;
    m_front = nullptr;
    waitForWorkers();
    m_workers.reset();
    for (QThread *thread : m_ioThreads) {
        thread->quit(); // its lane is deleted as the thread finishes
        thread->wait();
        delete thread;
    }
}

void TWebSocketTransport::setOptions(const Options &options)
{
    {
        QMutexLocker lock(&m_optionsMutex);
        m_options = std::make_shared<const Options>(options);
    }
    const int workers =
        options.workerCount > 0 ? options.workerCount : qMax(1, 2 * QThread::idealThreadCount() - 1);
    m_workers->setMaxCount(workers);
}

bool TWebSocketTransport::listen(const QHostAddress &address, quint16 port, int *socketError,
                                 QString *errorText)
{
    m_stopping = false;
    if (m_listening) {
        bool same = false;
        QMetaObject::invokeMethod(
            m_front, [&] { same = m_front->serverPort() == port && m_front->serverAddress() == address; },
            Qt::BlockingQueuedConnection);
        if (same)
            return true;
        close();
    }
    if (m_lanes.empty()) {
        const int count = m_options->ioThreadCount > 0
                              ? m_options->ioThreadCount
                              : qBound(1, QThread::idealThreadCount(), kMaxIoThreads);
        for (int i = 0; i < count; ++i) {
            auto *thread = new QThread;
            thread->setObjectName(QStringLiteral("quorlan-io"));
            auto *lane = new TWebSocketLane(this);
            lane->moveToThread(thread);
            connect(thread, &QThread::finished, lane, &QObject::deleteLater);
            thread->start();
            QMetaObject::invokeMethod(lane, &TWebSocketLane::started, Qt::QueuedConnection);
            m_ioThreads.push_back(thread);
            m_lanes.push_back(lane);
        }
    }
    bool ok = false;
    QMetaObject::invokeMethod(
        m_front,
        [&] {
            ok = m_front->listen(address, port);
            if (ok) {
                m_port = m_front->serverPort();
                return;
            }
            if (socketError)
                *socketError = int(m_front->serverError());
            if (errorText)
                *errorText = m_front->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!ok)
        return false;
    m_listening = true;
    m_open = true;
    return true;
}

void TWebSocketTransport::close()
{
    m_open = false;
    m_listening = false;
    m_port = 0;
    QMetaObject::invokeMethod(
        m_front, [this] { m_front->close(); }, Qt::BlockingQueuedConnection);
    for (TWebSocketLane *lane : m_lanes)
        QMetaObject::invokeMethod(lane, &TWebSocketLane::closeAll, Qt::BlockingQueuedConnection);
}

bool TWebSocketTransport::isListening() const
{
    return m_listening;
}

quint16 TWebSocketTransport::serverPort() const
{
    return m_port;
}

std::shared_ptr<const TWebSocketTransport::Options> TWebSocketTransport::options() const
{
    QMutexLocker lock(&m_optionsMutex);
    return m_options;
}

void TWebSocketTransport::waitForWorkers()
{
    m_stopping = true;
    m_workers->waitUntilIdle();
}

bool TWebSocketTransport::isStopping() const
{
    return m_stopping;
}

// On the accepting thread.
void TWebSocketTransport::accept(qintptr descriptor)
{
    std::shared_ptr<const Options> current = options();
    if (m_openCount->load() >= current->maxConnections) {
        ::close(int(descriptor));
        if (!m_lastCapWarning.isValid() || m_lastCapWarning.elapsed() > kRefusalLogIntervalMs) {
            qCWarning(lcService) << current->maxConnections
                                 << "connections are open: further ones are refused";
            m_lastCapWarning.start();
        }
        return;
    }
    ++*m_openCount; // until its socket takes it over
    TWebSocketLane *lane = m_lanes[m_nextLane++ % m_lanes.size()];
    QMetaObject::invokeMethod(
        lane, [lane, descriptor, options = std::move(current)] { lane->adopt(descriptor, options); },
        Qt::QueuedConnection);
}

void TWebSocketTransport::registerConnection(const std::shared_ptr<Connection> &connection)
{
    QMutexLocker lock(&m_registryMutex);
    m_registry.emplace(connection.get(), connection);
}

void TWebSocketTransport::unregisterConnection(Connection *connection)
{
    QMutexLocker lock(&m_registryMutex);
    m_registry.erase(connection);
}

// Any thread, while the memory held (and room more bytes) is over the budget: closes the slowest
// readers, those that leave the most reply bytes unread (and at least kSlowReaderBytes), until what
// they leave would bring it back within the budget.
void TWebSocketTransport::shedSlowReaders(qint64 room)
{
    std::vector<std::pair<qint64, std::shared_ptr<Connection>>> readers;
    qint64 over = 0;
    {
        QMutexLocker lock(&m_registryMutex);
        const std::shared_ptr<TMemoryBudget> memory = options()->memory;
        if (!memory)
            return;
        over = memory->Held() + room - memory->Limit();
        if (over <= 0)
            return;
        for (const auto &[key, weak] : m_registry) {
            std::shared_ptr<Connection> connection = weak.lock();
            if (!connection)
                continue;
            const qint64 unsent = connection->unsent.load(std::memory_order_relaxed);
            if (connection->shedding.load())
                over -= unsent; // already on its way out
            else if (unsent >= kSlowReaderBytes)
                readers.emplace_back(unsent, std::move(connection));
        }
    }
    std::sort(readers.begin(), readers.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &[unsent, connection] : readers) {
        if (over <= 0)
            break;
        if (connection->shedding.exchange(true))
            continue;
        over -= unsent;
        TWebSocketLane *lane = connection->lane;
        QMetaObject::invokeMethod(
            lane, [lane, connection = std::move(connection)] { lane->shed(connection); },
            Qt::QueuedConnection);
    }
}

// Runs on a worker: the next message of the connection. True when more of its messages wait.
bool TWebSocketTransport::runNext(const std::shared_ptr<Connection> &connection)
{
    Message message;
    qint64 messageBytes = 0; // held until the message and what its request keeps are gone
    {
        QMutexLocker lock(&connection->mutex);
        if (connection->closed || m_stopping || !m_open || connection->pending.empty()) {
            connection->busy = false;
            return false;
        }
        message = std::move(connection->pending.front());
        connection->pending.pop_front();
        messageBytes = MessageBytes(message);
        connection->pendingBytes -= WaitingBytes(message);
    }
    std::vector<std::shared_ptr<void>> keep;
    std::optional<QString> reply;
    std::shared_ptr<Later> later;
    const Defer defer = [&later, connection, gate = m_gate]() -> LaterReply {
        later = std::make_shared<Later>();
        return [later, connection, gate](std::optional<QString> laterReply) {
            {
                QMutexLocker lock(&later->mutex);
                later->answered = true;
                later->reply = std::move(laterReply);
                if (!later->handled)
                    return; // the worker is still in the handler and hands it over itself
            }
            QMutexLocker lock(&gate->mutex);
            TWebSocketTransport *transport = gate->transport;
            if (transport && transport->finishMessage(connection, std::move(later->reply),
                                                      std::move(later->keep), later->messageBytes))
                transport->m_workers->push(connection);
            later->keep.clear();
        };
    };
    try {
        reply = m_handler(message, keep, defer);
    } catch (const std::exception &e) {
        qCWarning(lcService) << "a command raised:" << e.what();
    } catch (...) {
        qCWarning(lcService) << "a command raised an unknown exception";
    }
    message = Message(); // what the request keeps holds copies of what it needs
    if (later) {
        QMutexLocker lock(&later->mutex);
        later->handled = true;
        if (!later->answered) {
            // The connection stays busy (out of the line) until the later reply comes.
            later->keep = std::move(keep);
            later->messageBytes = messageBytes;
            return false;
        }
        reply = std::move(later->reply);
    }
    return finishMessage(connection, std::move(reply), std::move(keep), messageBytes);
}

// The reply goes to the connection's I/O thread, and what the message held of the memory budget goes
// back; true when more of the connection's messages wait (it is then still busy and goes back into the
// workers' line), false when it is idle now.
bool TWebSocketTransport::finishMessage(const std::shared_ptr<Connection> &connection,
                                        std::optional<QString> reply, std::vector<std::shared_ptr<void>> keep,
                                        qint64 messageBytes)
{
    if (reply) {
        connection->hold(2 * reply->size()); // until the lane has handed it to the socket
        connection->lane->postReply(connection, std::move(*reply));
    }
    keep.clear(); // the request's data goes only now that its reply is on its way
    connection->release(messageBytes);
    QMutexLocker lock(&connection->mutex);
    const bool more = !connection->closed && !connection->pending.empty();
    if (!more)
        connection->busy = false;
    return more;
}
