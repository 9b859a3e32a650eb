/*
 * Client of an application server over a TLS socket keyed by a pre-shared key. QBClientLink holds
 * one connection on its own I/O thread; TdmQBServer builds blocking calls on it. A caller queues a
 * framed request with a sequence number, then waits on the link's condition variable until
 * ioRead() stores the answer or the link goes down. An attempt counter tags every queued I/O job,
 * so late events of an older connection are dropped. File transfers split a file into blocks in a
 * shared BlockTransfer that links pull from, while moveBlocks() reports progress and applies the
 * answer timeout.
 */
#include "unitQBServer.h"

#include "BlockFile.h"
#include "DataSet.h"
#include "IniFile.h"
#include "Parcel.h"
#include "QBProtocol.h"
#include "QBTlsSocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcQBClient, "quorlan.qbserver", QtWarningMsg)

TdmQBServer *dmQBServer = nullptr;

namespace {

// Client-side transfer error codes (seven digits, like the server's 2xxxxxx codes).
const QString ErrNotConnected = QStringLiteral("1000001");
const QString ErrLocalRead = QStringLiteral("1000002");
const QString ErrLocalWrite = QStringLiteral("1000003");
const QString ErrLinkLost = QStringLiteral("1000004");
const QString ErrProtocol = QStringLiteral("1000005");

// False when no application object exists, so without one the waiting code never processes events.
bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A request as the client's debug trace names it: its service, and for a plug-in call the plug-in and
// the function (e.g. "Plugin remotefiles 19").
QString Describe(const Parcel &request)
{
    QString text = request.text(u"Service");
    if (request.contains(u"PluginId")) {
        text += u' ' + request.text(u"PluginId");
        Parcel body;
        // The body is parsed only for the trace; a body that cannot be read just leaves the
        // function number out.
        if (body.load(request.stream(u"Body")) && body.contains(u"FunctionId"))
            text += u' ' + QString::number(body.integer(u"FunctionId"));
    }
    return text;
}

} // namespace

// A block transfer, shared by the links that move its blocks (one or several connections). Each link's
// I/O thread takes the next block number, sends its request (a few in flight per link) and reads or
// writes that block of the local file at the block's offset, so the pace depends neither on how soon
// the calling thread is scheduled nor on a single connection.
struct BlockTransfer
{
    // Set by the caller before the start.
    bool upload = false;
    qint32 handle = 0;
    qint64 size = 0;
    qint64 blockSize = 0;
    qint64 blocks = 0;
    QString localPath;
    int in = -1;              // upload: the local file, read with pread
    BlockFile *out = nullptr; // download: the local file, written at each block's offset

    // Atomic so that links can take numbers without the mutex. It keeps counting past blocks, and
    // take() reports every such number as false.
    std::atomic<qint64> next{0}; // the next block to hand out
    std::mutex mutex;
    std::condition_variable changed;
    // Under mutex.
    qint64 done = 0;
    int linksAtWork = 0;
    bool failed = false;
    bool timedOut = false; // the server stopped answering its blocks
    QString errCode;
    QString errText;

    // The next block for a link; false when every block is handed out or the transfer failed.
    bool take(qint64 *block)
    {
        {
            std::lock_guard lock(mutex);
            if (failed)
                return false;
        }
        *block = next++;
        // Example: with blocks 3, calls yield 0, 1 and 2 and then false.
        return *block < blocks;
    }
    void blockDone()
    {
        std::lock_guard lock(mutex);
        ++done;
        changed.notify_all();
    }
    void fail(const QString &code, const QString &text)
    {
        std::lock_guard lock(mutex);
        // Only the first failure's code and text are kept; later calls still wake the waiter.
        if (!failed) {
            failed = true;
            errCode = code;
            errText = text;
        }
        changed.notify_all();
    }
    void linkFinished()
    {
        std::lock_guard lock(mutex);
        // moveBlocks() waits until this count reaches 0 and every done block has been reported.
        --linksAtWork;
        changed.notify_all();
    }
};

// The connection, kept by an I/O thread of its own. Callers (any thread) send requests and wait for
// their answers; the I/O thread owns the socket, reads frames and hands answers to the waiters.
class QBClientLink
{
public:
    explicit QBClientLink(const QBServerSettings &settings);
    ~QBClientLink();

    // Starts connecting (when down) without waiting; connectBlocking() then waits for that attempt.
    void connectAsync();
    bool connectBlocking(int timeoutMs);
    bool isUp() const;
    bool isConnecting() const;
    void disconnectLink();

    // Adds "Seq" to request and queues it; returns the sequence number, 0 when the link is down.
    qint32 send(Parcel &request);
    // Sends request without waiting for its answer, which is dropped when it comes.
    void post(Parcel &request);
    // Waits for the answer of seq. processEvents: keep the calling thread's events flowing meanwhile.
    bool wait(qint32 seq, Parcel &reply, int timeoutMs, bool processEvents, QString *error);

    // Starts moving blocks of t, up to window in flight; t->linksAtWork is counted down when this link
    // is done with it (every block answered, the transfer failed, or the link went down).
    void startTransfer(const std::shared_ptr<BlockTransfer> &t, int window);
    // Stops the link's work on its transfer and waits until it has stopped.
    void stopTransfer();

private:
    enum class State { Down, Connecting, Up };
    struct Pending
    {
        bool done = false;
        bool failed = false;
        QByteArray image;
    };

    // I/O thread only.
    void ioConnect(quint64 attempt);
    void ioWrite(quint64 attempt, const QByteArray &frame);
    void ioRead(quint64 attempt);
    void ioDown(quint64 attempt, const QString &why);
    void ioTick();
    void ioClose();
    void startAttemptLocked();
    void ioFillTransfer();
    void ioTransferAnswer(qint64 block, const Parcel &reply);
    void ioEndTransfer(const QString &code = {}, const QString &text = {});
    qint32 nextSeqLocked();
    qint32 queue(Parcel &request, bool awaitAnswer);

    const QBServerSettings m_settings;
    QThread m_thread;
    QObject *m_context = nullptr; // lives in m_thread
    QBTlsSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    QBFrameReader m_frames;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Down;
    quint64 m_attempt = 0; // current connection attempt (and, once up, the connection)
    // Set by a successful login and cleared by disconnectLink(). ioTick reconnects only a link
    // that was up once and was not disconnected on purpose.
    bool m_everUp = false;
    bool m_reconnect = false;
    qint32 m_nextSeq = 0;
    // Milliseconds since the epoch of the last frame written. A ping is due once this is a full
    // timer interval old.
    qint64 m_lastTraffic = 0;
    QString m_lastError;
    // Answers awaited, by sequence number. The I/O thread only marks entries; wait() removes them.
    QHash<qint32, Pending> m_pending;
    // I/O thread only: the transfer this link works on, and its blocks in flight by sequence number.
    std::shared_ptr<BlockTransfer> m_transfer;
    int m_window = 1;
    QHash<qint32, qint64> m_blockOfSeq;
};

QBClientLink::QBClientLink(const QBServerSettings &settings) : m_settings(settings)
{
    m_thread.setObjectName(QStringLiteral("QBClientLink"));
    // The context object lives in m_thread, so every lambda invoked on it runs on the I/O thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    // Blocking so that m_timer exists before any later call can queue work that uses it.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_timer = new QTimer(m_context);
            // The same tick drives reconnects and pings, never more often than once a second.
            m_timer->setInterval(qMax(1000, m_settings.reconnectIntervalMs));
            QObject::connect(m_timer, &QTimer::timeout, m_context, [this] { ioTick(); });
        },
        Qt::BlockingQueuedConnection);
}

QBClientLink::~QBClientLink()
{
    // Blocking so that the socket and the context are gone before the thread's loop stops.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            if (m_socket) {
                // Deleted here: the thread's loop ends before a deferred delete would run.
                m_socket->disconnect(m_context);
                m_socket->abort();
                delete m_socket;
                m_socket = nullptr;
            }
            ioClose();
            delete m_context;
            m_context = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool QBClientLink::isUp() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Up;
}

bool QBClientLink::isConnecting() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Connecting;
}

// The caller holds m_mutex. The new attempt number makes work queued for older attempts return
// early.
void QBClientLink::startAttemptLocked()
{
    m_state = State::Connecting;
    const quint64 attempt = ++m_attempt;
    QMetaObject::invokeMethod(
        m_context, [this, attempt] { ioConnect(attempt); }, Qt::QueuedConnection);
}

void QBClientLink::connectAsync()
{
    std::lock_guard lock(m_mutex);
    if (m_state == State::Down)
        startAttemptLocked();
}

bool QBClientLink::connectBlocking(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::Up)
        return true;
    if (m_state == State::Down)
        startAttemptLocked();
    const quint64 attempt = m_attempt;
    // Settles when the attempt is superseded or leaves Connecting, or when timeoutMs runs out.
    const bool settled = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_attempt != attempt || m_state != State::Connecting;
    });
    if (m_state == State::Up)
        return true;
    // Only an attempt still pending at the deadline is abandoned; the bumped counter makes that
    // socket's ioRead and ioDown do nothing.
    if (!settled && m_state == State::Connecting && m_attempt == attempt) {
        m_state = State::Down;
        ++m_attempt; // the attempt's late events are ignored from now on
        QMetaObject::invokeMethod(
            m_context, [this] { ioClose(); }, Qt::QueuedConnection);
        qCInfo(lcQBClient) << "connect timed out";
    }
    return false;
}

void QBClientLink::disconnectLink()
{
    std::lock_guard lock(m_mutex);
    m_reconnect = false;
    m_everUp = false;
    m_state = State::Down;
    ++m_attempt;
    // Waiters get failed answers at once instead of sitting out their timeouts.
    for (Pending &p : m_pending) {
        p.done = true;
        p.failed = true;
    }
    m_changed.notify_all();
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            // The transfer and the socket are dropped on the I/O thread, which owns them.
            ioEndTransfer(ErrLinkLost, QStringLiteral("与应用服务器的连接已断开"));
            ioClose();
            if (m_timer)
                m_timer->stop();
        },
        Qt::QueuedConnection);
}

qint32 QBClientLink::send(Parcel &request)
{
    return queue(request, true);
}

void QBClientLink::post(Parcel &request)
{
    queue(request, false);
}

qint32 QBClientLink::queue(Parcel &request, bool awaitAnswer)
{
    quint64 attempt = 0;
    qint32 seq = 0;
    {
        std::lock_guard lock(m_mutex);
        // A link that is connecting or down takes no request, and the caller sees 0.
        if (m_state != State::Up)
            return 0;
        seq = nextSeqLocked();
        attempt = m_attempt;
        if (awaitAnswer)
            m_pending.insert(seq, Pending{});
    }
    // Seq is written into the caller's parcel, which is changed by the call.
    request.putInteger(QStringLiteral("Seq"), seq);
    QByteArray frame = QBProtocol::frame(request);
    QMetaObject::invokeMethod(
        m_context, [this, attempt, frame = std::move(frame)] { ioWrite(attempt, frame); },
        Qt::QueuedConnection);
    return seq;
}

bool QBClientLink::wait(qint32 seq, Parcel &reply, int timeoutMs, bool processEvents, QString *error)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto it = m_pending.find(seq);
        // A missing entry means the sequence was never sent awaiting an answer, or its answer was
        // already taken or timed out.
        if (it == m_pending.end()) {
            if (error)
                *error = QStringLiteral("no such request");
            return false;
        }
        if (it->done) {
            const bool failed = it->failed;
            // The entry is erased before the lock is released, so each answer is handed out once
            // only.
            const QByteArray image = std::move(it->image);
            m_pending.erase(it);
            lock.unlock();
            if (failed) {
                if (error)
                    *error = QStringLiteral("与应用服务器的连接已断开");
                return false;
            }
            if (!reply.load(image)) {
                if (error)
                    *error = QStringLiteral("应用服务器的应答无法读取");
                return false;
            }
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            // On timeout the entry goes, and ioRead then ignores a late answer for it.
            m_pending.erase(it);
            if (error)
                *error = QStringLiteral("等待应用服务器应答超时");
            return false;
        }
        // On the main thread the wait is cut into slices of at most 20 ms. Events are processed
        // between slices with the mutex released, so the I/O thread can store answers meanwhile.
        if (processEvents) {
            m_changed.wait_for(lock,
                               std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20)));
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        } else {
            m_changed.wait_until(lock, deadline);
        }
    }
}

void QBClientLink::ioClose()
{
    if (m_socket) {
        m_socket->disconnect(m_context);
        m_socket->abort();
        // deleteLater, because this can run inside one of the socket's own signal handlers
        // (readyRead or disconnected via ioDown).
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // Partial data of the old socket must not be joined to the next connection's frames.
    m_frames.clear();
}

void QBClientLink::ioConnect(quint64 attempt)
{
    {
        std::lock_guard lock(m_mutex);
        // An attempt superseded before this job ran is dropped.
        if (attempt != m_attempt)
            return;
    }
    ioClose();
    auto *socket = new QBTlsSocket;
    m_socket = socket;
    // The login is written straight to the socket because ioWrite would drop it while the state is
    // still Connecting. Its Seq of -1 marks the answer for ioRead.
    QObject::connect(socket, &QBTlsSocket::encrypted, m_context, [this, socket] {
        Parcel login;
        login.putText(QStringLiteral("Service"), QStringLiteral("Login"));
        login.putText(QStringLiteral("UserId"), m_settings.userId);
        login.putText(QStringLiteral("NodeId"), m_settings.userNodeId);
        login.putInteger(QStringLiteral("Seq"), -1);
        socket->write(QBProtocol::frame(login));
    });
    // Each handler carries its attempt, so a socket of an older attempt cannot change the current
    // state.
    QObject::connect(socket, &QBTlsSocket::readyRead, m_context, [this, attempt] { ioRead(attempt); });
    QObject::connect(socket, &QBTlsSocket::disconnected, m_context,
                     [this, socket, attempt] { ioDown(attempt, socket->errorString()); });
    socket->connectToHost(
        m_settings.userNodeAddress, m_settings.userNodeTaskPort, m_settings.userId.toUtf8(),
        QBProtocol::preSharedKey(m_settings.transferKey, m_settings.userId, m_settings.userPassword));
}

void QBClientLink::ioWrite(quint64 attempt, const QByteArray &frame)
{
    {
        std::lock_guard lock(m_mutex);
        // Frames for another attempt, or for a link that is not up, are dropped. A waiting caller
        // was then already failed by ioDown, or it times out.
        if (attempt != m_attempt || m_state != State::Up)
            return;
        m_lastTraffic = QDateTime::currentMSecsSinceEpoch();
    }
    if (m_socket)
        m_socket->write(frame);
}

void QBClientLink::ioRead(quint64 attempt)
{
    if (!m_socket)
        return;
    m_frames.append(m_socket->readAll());
    QByteArray image;
    for (;;) {
        // 0 means no complete frame yet; a negative value means a frame over the reader's limit,
        // which ends the connection.
        const int got = m_frames.next(&image);
        if (got == 0)
            return;
        if (got < 0) {
            ioDown(attempt, QStringLiteral("oversized frame"));
            return;
        }
        Parcel reply;
        if (!reply.load(image)) {
            ioDown(attempt, QStringLiteral("malformed frame"));
            return;
        }
        const qint32 seq = reply.integer(u"Seq");
        // Block answers are matched first and without m_mutex, since m_blockOfSeq belongs to the
        // I/O thread alone.
        if (const auto block = m_blockOfSeq.find(seq); block != m_blockOfSeq.end()) {
            const qint64 number = *block;
            m_blockOfSeq.erase(block);
            ioTransferAnswer(number, reply);
            continue;
        }
        std::unique_lock lock(m_mutex);
        if (attempt != m_attempt)
            return;
        // Seq -1 is the login answer: success moves the link to Up and wakes connectBlocking(),
        // and a refusal takes it down.
        if (seq == -1) {
            if (m_state == State::Connecting && reply.boolean(u"Success")) {
                m_state = State::Up;
                m_everUp = true;
                m_reconnect = true;
                m_lastTraffic = QDateTime::currentMSecsSinceEpoch();
                m_changed.notify_all();
                lock.unlock();
                // The timer starts on the first login and keeps running across later reconnects.
                if (m_timer && !m_timer->isActive())
                    m_timer->start();
            } else {
                lock.unlock();
                ioDown(attempt, QStringLiteral("login refused"));
                return;
            }
            continue;
        }
        // Answers with no pending entry are dropped: posts, pings and timed-out requests.
        auto it = m_pending.find(seq);
        if (it != m_pending.end()) {
            it->done = true;
            it->image = image;
            m_changed.notify_all();
        }
    }
}

void QBClientLink::ioDown(quint64 attempt, const QString &why)
{
    {
        std::lock_guard lock(m_mutex);
        // A disconnect of a superseded socket must not mark the current connection down.
        if (attempt != m_attempt)
            return;
        if (m_state != State::Down)
            qCInfo(lcQBClient) << "application server connection down:" << why;
        m_state = State::Down;
        m_lastError = why;
        for (Pending &p : m_pending) {
            p.done = true;
            p.failed = true;
        }
        m_changed.notify_all();
    }
    ioEndTransfer(ErrLinkLost, QStringLiteral("与应用服务器的连接已断开"));
    ioClose();
}

void QBClientLink::ioTick()
{
    std::unique_lock lock(m_mutex);
    // Reconnects only a link that logged in before and was not disconnected on purpose; each tick
    // starts at most one attempt.
    if (m_state == State::Down && m_everUp && m_reconnect) {
        startAttemptLocked();
        return;
    }
    // A ping follows a full interval without any frame written. Its answer is not awaited; a dead
    // link shows up as a disconnect.
    if (m_state == State::Up && QDateTime::currentMSecsSinceEpoch() - m_lastTraffic >= m_timer->interval()) {
        // Keep the link alive and find out early when it is gone.
        m_lastTraffic = QDateTime::currentMSecsSinceEpoch();
        lock.unlock();
        Parcel ping;
        ping.putText(QStringLiteral("Service"), QStringLiteral("Ping"));
        ping.putInteger(QStringLiteral("Seq"), 0);
        if (m_socket)
            m_socket->write(QBProtocol::frame(ping));
    }
}

qint32 QBClientLink::nextSeqLocked()
{
    // Numbers run from 1 to 0x3fffffff and then wrap to 1, so they never meet 0 (the ping and a
    // failed send) or -1 (the login).
    m_nextSeq = m_nextSeq >= 0x3fffffff ? 1 : m_nextSeq + 1;
    return m_nextSeq;
}

void QBClientLink::startTransfer(const std::shared_ptr<BlockTransfer> &t, int window)
{
    quint64 attempt = 0;
    {
        std::lock_guard lock(m_mutex);
        // The attempt at call time; if the link reconnects before the queued job runs, the
        // transfer is refused.
        attempt = m_attempt;
    }
    QMetaObject::invokeMethod(
        m_context,
        [this, t, window, attempt] {
            {
                std::lock_guard lock(m_mutex);
                // A link that already holds a transfer also refuses. Either way it counts itself
                // finished so that moveBlocks() is not left waiting for it.
                if (attempt != m_attempt || m_state != State::Up || !m_socket || m_transfer) {
                    t->fail(ErrLinkLost, QStringLiteral("与应用服务器的连接已断开"));
                    t->linkFinished();
                    return;
                }
            }
            m_transfer = t;
            m_window = qMax(1, window);
            ioFillTransfer();
        },
        Qt::QueuedConnection);
}

void QBClientLink::stopTransfer()
{
    QMetaObject::invokeMethod(
        m_context, [this] { ioEndTransfer(); }, Qt::BlockingQueuedConnection);
}

// Lets go of the transfer; with a code, the transfer fails with it.
void QBClientLink::ioEndTransfer(const QString &code, const QString &text)
{
    if (!m_transfer)
        return;
    // m_transfer is cleared before fail() and linkFinished(), so ioTransferAnswer ignores any
    // answer that still arrives.
    const std::shared_ptr<BlockTransfer> t = std::move(m_transfer);
    m_transfer.reset();
    m_blockOfSeq.clear();
    if (!code.isEmpty())
        t->fail(code, text);
    t->linkFinished();
}

void QBClientLink::ioFillTransfer()
{
    BlockTransfer *t = m_transfer.get();
    qint64 block = 0;
    // Keeps up to m_window requests in flight; each answer frees one slot for the next block.
    while (qsizetype(m_blockOfSeq.size()) < m_window && t->take(&block)) {
        Parcel request;
        if (t->upload) {
            request.putText(QStringLiteral("Service"), QStringLiteral("UploadBlock"));
            // The last block may be short: size 10 with blockSize 4 gives lengths 4, 4 and 2.
            const qint64 length = qMin(t->blockSize, t->size - block * t->blockSize);
            QByteArray data(length, Qt::Uninitialized);
            // A short read fails the whole transfer, for every link working on it.
            if (::pread(t->in, data.data(), size_t(length), off_t(block * t->blockSize)) != length)
                return ioEndTransfer(ErrLocalRead, QStringLiteral("读取本地文件失败：") + t->localPath);
            request.putStream(QStringLiteral("Data"), data);
        } else {
            request.putText(QStringLiteral("Service"), QStringLiteral("DownloadBlock"));
        }
        request.putInteger(QStringLiteral("Handle"), t->handle);
        request.putInteger(QStringLiteral("BlockNo"), qint32(block));
        qint32 seq = 0;
        {
            std::lock_guard lock(m_mutex);
            seq = nextSeqLocked();
            m_lastTraffic = QDateTime::currentMSecsSinceEpoch();
        }
        request.putInteger(QStringLiteral("Seq"), seq);
        m_blockOfSeq.insert(seq, block);
        m_socket->write(QBProtocol::frame(request));
    }
    // With nothing in flight and nothing left to take, this link is done and reports it through
    // linkFinished().
    if (m_blockOfSeq.isEmpty())
        ioEndTransfer(); // nothing left for this link
}

void QBClientLink::ioTransferAnswer(qint64 block, const Parcel &reply)
{
    BlockTransfer *t = m_transfer.get();
    if (!t)
        return;
    if (!reply.boolean(u"Success")) {
        const int code = reply.integer(u"ErrorCode");
        // A seven-digit server code is passed on; any other code becomes ErrProtocol.
        return ioEndTransfer(code >= 1000000 && code <= 9999999 ? QString::number(code) : ErrProtocol,
                             reply.text(u"Error"));
    }
    if (!t->upload) {
        const QByteArray data = reply.stream(u"Data");
        // The answer must hold exactly the block's expected length before it is written at the
        // block's offset.
        if (data.size() != qMin(t->blockSize, t->size - block * t->blockSize) ||
            !t->out->writeAt(block * t->blockSize, data.constData(), data.size()))
            return ioEndTransfer(ErrLocalWrite, QStringLiteral("写入本地文件失败：") + t->localPath);
    }
    t->blockDone();
    // Each answered block is counted, and another request is sent to keep the window full.
    ioFillTransfer();
}

// ---------------------------------------------------------------------------------------------------

QBServerSettings QBServerSettings::builtIn()
{
    // Fields not set here keep the defaults of QBServerSettings.
    QBServerSettings s;
    s.rootNodeId = QBProtocol::builtInNodeId();
    s.rootNodeAddress = QBProtocol::builtInHost();
    s.userNodeId = QBProtocol::builtInNodeId();
    s.userNodeAddress = QBProtocol::builtInHost();
    s.userId = QBProtocol::builtInUserId();
    s.transferKey = QBProtocol::builtInTransferKey();
    s.userPassword = QBProtocol::builtInUserPassword();
    s.databaseId = QBProtocol::databaseId();
    return s;
}

QBServerSettings QBServerSettings::fromProgramFolder(const QString &folder)
{
    QBServerSettings s = builtIn();
    QString base = folder;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const IniFile config(base + QStringLiteral("Config.ini"));
    // Without a Config.ini the built-in values stay; with one, the single Address serves as both
    // the root and the user node address.
    if (config.exists()) {
        const QString address = config.readString(u"ParamConfig", u"Address", QBProtocol::builtInHost());
        s.rootNodeAddress = address;
        s.userNodeAddress = address;
        s.transferKey = config.readString(u"ParamConfig", u"TransferKey", s.transferKey);
        s.userPassword = config.readString(u"ParamConfig", u"UserPassword", s.userPassword);
    }
    return s;
}

// ---------------------------------------------------------------------------------------------------

TdmQBServer::TdmQBServer(const QBServerSettings &settings, bool connectNow, QObject *parent)
    : QObject(parent), m_settings(settings), m_link(std::make_unique<QBClientLink>(settings))
{
    setObjectName(QStringLiteral("dmQBServer"));
    // connectNow makes the constructor block for up to connectTimeoutMs.
    if (connectNow)
        Connect();
}

TdmQBServer::~TdmQBServer() = default;

bool TdmQBServer::Connect()
{
    QMutexLocker locker(&m_lock);
    // A link that is already up is not timed as an attempt, so the retry interval of
    // ensureConnected is left alone.
    if (m_link->isUp())
        return true;
    m_lastAttempt.start();
    return m_link->connectBlocking(m_settings.connectTimeoutMs);
}

void TdmQBServer::ConnectAsync()
{
    QMutexLocker locker(&m_lock);
    if (m_link->isUp())
        return;
    m_lastAttempt.start();
    m_link->connectAsync();
}

bool TdmQBServer::Connected() const
{
    return m_link->isUp();
}

void TdmQBServer::Disconnect()
{
    QMutexLocker locker(&m_lock);
    m_link->disconnectLink();
}

bool TdmQBServer::ensureConnected()
{
    if (m_link->isUp())
        return true;
    // An attempt on its way (one that ConnectAsync started) is waited for.
    if (m_link->isConnecting())
        return m_link->connectBlocking(m_settings.connectTimeoutMs);
    // After a failed attempt, further calls within retryIntervalMs fail at once instead of
    // blocking again for the connect timeout.
    if (m_lastAttempt.isValid() && m_lastAttempt.elapsed() < m_settings.retryIntervalMs)
        return false;
    m_lastAttempt.start();
    return m_link->connectBlocking(m_settings.connectTimeoutMs);
}

bool TdmQBServer::request(Parcel &request, Parcel &reply, int *errorCode, QString *error)
{
    if (!ensureConnected()) {
        if (errorCode)
            *errorCode = ErrNotConnected.toInt();
        if (error)
            *error = QStringLiteral("未连接应用服务器");
        return false;
    }
    // On the application's main thread the windows stay alive while the server is slow to answer.
    qCDebug(lcQBClient).noquote() << "asks" << Describe(request);
    // send() gives 0 when the link dropped between the check above and the send.
    const qint32 seq = m_link->send(request);
    if (seq == 0 || !m_link->wait(seq, reply, m_settings.taskTimeoutMs, onMainThread(), error)) {
        if (errorCode)
            *errorCode = ErrLinkLost.toInt();
        if (error && error->isEmpty())
            *error = QStringLiteral("与应用服务器的连接已断开");
        return false;
    }
    if (!reply.boolean(u"Success")) {
        // A refusal passes on the server's own code and text unchanged.
        if (errorCode)
            *errorCode = reply.integer(u"ErrorCode");
        if (error)
            *error = reply.text(u"Error");
        qCInfo(lcQBClient) << "server refused" << request.text(u"Service") << reply.text(u"Error");
        return false;
    }
    return true;
}

void TdmQBServer::post(Parcel &request)
{
    // A post on a link that is not up is dropped silently, with no connect attempt.
    if (!m_link->isUp())
        return;
    qCDebug(lcQBClient).noquote() << "posts" << Describe(request);
    m_link->post(request);
}

Parcel TdmQBServer::functionCall(int functionId)
{
    Parcel call;
    call.putInteger(QStringLiteral("FunctionId"), functionId);
    return call;
}

bool TdmQBServer::remoteFiles(const Parcel &call, Parcel &answer)
{
    // Success needs three things: the call reached the server, the plug-in's own result flag is
    // set, and the answer has no Error entry.
    return CallPlugin(QStringLiteral("remotefiles"), call, answer) && answer.boolean(u"RemoteResult") &&
           !answer.contains(u"Error");
}

bool TdmQBServer::remoteIni(const Parcel &call, Parcel &answer)
{
    return CallPlugin(QStringLiteral("RemoteIniFile"), call, answer) && answer.boolean(u"ProcessResult") &&
           !answer.contains(u"Error");
}

bool TdmQBServer::CallPlugin(const QString &pluginId, const Parcel &call, Parcel &answer)
{
    QMutexLocker locker(&m_lock);
    Parcel envelope;
    envelope.putText(QStringLiteral("Service"), QStringLiteral("Plugin"));
    envelope.putText(QStringLiteral("PluginId"), pluginId);
    // The plug-in call travels as a saved parcel in the envelope's Body stream, and its answer
    // comes back the same way.
    envelope.putStream(QStringLiteral("Body"), call.save());
    Parcel reply;
    if (!request(envelope, reply))
        return false;
    return answer.load(reply.stream(u"Body"));
}

bool TdmQBServer::RemoteDirectoryExists(const QString &directory)
{
    Parcel call = functionCall(20);
    call.putText(QStringLiteral("DirectoryName"), directory);
    Parcel answer;
    return remoteFiles(call, answer) && answer.boolean(u"DirectoryExists");
}

bool TdmQBServer::RemoteFileExists(const QString &fileName)
{
    Parcel call = functionCall(19);
    call.putText(QStringLiteral("FileName"), fileName);
    Parcel answer;
    return remoteFiles(call, answer) && answer.boolean(u"FileExists");
}

bool TdmQBServer::RemoteCreateDir(const QString &directory)
{
    Parcel call = functionCall(24);
    call.putText(QStringLiteral("DirName"), directory);
    Parcel answer;
    return remoteFiles(call, answer);
}

bool TdmQBServer::RemoteFileMD5(const QString &fileName, QString &md5)
{
    Parcel call = functionCall(25);
    call.putText(QStringLiteral("FileName"), fileName);
    Parcel answer;
    if (!remoteFiles(call, answer) || !answer.contains(u"FileMD5Value"))
        return false;
    md5 = answer.text(u"FileMD5Value");
    return true;
}

bool TdmQBServer::RemoteFileList(const QString &path, const QString &fileMask, DataSet &dataSet)
{
    Parcel call = functionCall(3);
    call.putText(QStringLiteral("Path"), path);
    call.putInteger(QStringLiteral("FileAttributes"), 63);
    call.putText(QStringLiteral("FileMask"), fileMask);
    Parcel answer;
    if (!remoteFiles(call, answer))
        return false;
    DataSet list;
    // A list without a FileName column is rejected, and dataSet is left unchanged.
    if (!answer.readDataSet(u"FileList", list) || list.fieldIndex(u"FileName") < 0)
        return false;
    dataSet.copyFrom(list);
    return true;
}

bool TdmQBServer::RemoteFileInfo(const QString &fileName, TRemoteFileInfo &info, bool *answered)
{
    Parcel call = functionCall(14);
    call.putText(QStringLiteral("FileName"), fileName);
    Parcel answer;
    // answered tells the caller whether the server was reached at all, so a missing file can be
    // told apart from a broken link.
    const bool reached = CallPlugin(QStringLiteral("remotefiles"), call, answer);
    if (answered)
        *answered = reached;
    if (!reached || !answer.boolean(u"RemoteResult") || answer.contains(u"Error") ||
        !answer.contains(u"FileModifyTime"))
        return false;
    info.FileModifyTime = QBProtocol::timeFromWire(answer.text(u"FileModifyTime"));
    info.FileCreateTime = QBProtocol::timeFromWire(answer.text(u"FileCreateTime"));
    // FileSize arrives as text and parses to 0 when it is not a number.
    info.FileSize = answer.text(u"FileSize").toLongLong();
    info.FileAttribute = answer.integer(u"FileAttribute");
    info.FileVersion = answer.text(u"FileVersion");
    // info may be partly filled even when the result is false; true needs a modify time that
    // parses.
    return info.FileModifyTime.isValid();
}

bool TdmQBServer::RemoteSetFileModifyTime(const QString &fileName, const QDateTime &time)
{
    // An invalid time is refused before any request is made.
    if (!time.isValid())
        return false;
    Parcel call = functionCall(15);
    call.putText(QStringLiteral("FileName"), fileName);
    call.putText(QStringLiteral("FileModifyTime"), QBProtocol::timeToWire(time));
    Parcel answer;
    return remoteFiles(call, answer);
}

bool TdmQBServer::OpenSQL(const QString &sql, DataSet &dataSet)
{
    QMutexLocker locker(&m_lock);
    Parcel envelope;
    envelope.putText(QStringLiteral("Service"), QStringLiteral("OpenSQL"));
    envelope.putText(QStringLiteral("DatabaseId"), m_settings.databaseId);
    envelope.putText(QStringLiteral("SQL"), sql);
    Parcel reply;
    if (!request(envelope, reply))
        return false;
    DataSet result;
    // The packet is loaded into a scratch data set first, so a bad packet leaves dataSet
    // unchanged.
    if (!result.loadPacket(reply.stream(u"Data")))
        return false;
    dataSet.copyFrom(result);
    return true;
}

bool TdmQBServer::CreateRemoteIniFile(const QString &iniFileName)
{
    Parcel call = functionCall(1);
    call.putText(QStringLiteral("IniFileName"), iniFileName);
    Parcel answer;
    return remoteIni(call, answer);
}

bool TdmQBServer::RemoteIniReadInteger(const QString &iniFileName, const QString &section, const QString &key,
                                       int defaultValue, int &value)
{
    Parcel call = functionCall(8);
    call.putText(QStringLiteral("IniFileName"), iniFileName);
    call.putText(QStringLiteral("SectionName"), section);
    call.putText(QStringLiteral("KeyName"), key);
    call.putInteger(QStringLiteral("DefaultValue"), defaultValue);
    Parcel answer;
    if (!remoteIni(call, answer) || !answer.contains(u"IntegerValue"))
        return false;
    value = answer.integer(u"IntegerValue");
    return true;
}

bool TdmQBServer::RemoteIniWriteInteger(const QString &iniFileName, const QString &section,
                                        const QString &key, int value)
{
    Parcel call = functionCall(11);
    call.putText(QStringLiteral("IniFileName"), iniFileName);
    call.putText(QStringLiteral("SectionName"), section);
    call.putText(QStringLiteral("KeyName"), key);
    call.putInteger(QStringLiteral("IntegerValue"), value);
    Parcel answer;
    return remoteIni(call, answer);
}

bool TdmQBServer::RemoteIniIncInteger(const QString &iniFileName, const QString &section, const QString &key,
                                      int delta, int defaultValue, int &newValue)
{
    Parcel call = functionCall(QBProtocol::RemoteIniIncInteger);
    call.putText(QStringLiteral("IniFileName"), iniFileName);
    call.putText(QStringLiteral("SectionName"), section);
    call.putText(QStringLiteral("KeyName"), key);
    call.putInteger(QStringLiteral("DefaultValue"), defaultValue);
    // The delta travels in IntegerValue, and the answer's IntegerValue is read as the new value.
    call.putInteger(QStringLiteral("IntegerValue"), delta);
    Parcel answer;
    if (!remoteIni(call, answer) || !answer.contains(u"IntegerValue"))
        return false;
    newValue = answer.integer(u"IntegerValue");
    return true;
}

void TdmQBServer::setTransferError(const QString &code, const QString &text)
{
    TransferErrCode = code;
    TransferErrText = text;
}

bool TdmQBServer::FailNotConnected()
{
    QMutexLocker locker(&m_lock);
    setTransferError(ErrNotConnected, QStringLiteral("未连接应用服务器"));
    return false;
}

// A request of a transfer (begin or end); when it fails, TransferErrCode/TransferErrText say why.
bool TdmQBServer::transferRequest(Parcel &call, Parcel &reply)
{
    int code = 0;
    QString error;
    if (request(call, reply, &code, &error))
        return true;
    // Codes that are not seven digits, including 0 when request() set none, become ErrProtocol.
    setTransferError(code >= 1000000 && code <= 9999999 ? QString::number(code) : ErrProtocol, error);
    return false;
}

bool TdmQBServer::UploadFile(const QString &localFile, const QString &remoteFile)
{
    QMutexLocker locker(&m_lock);
    if (!ensureConnected())
        return FailNotConnected();
    auto t = std::make_shared<BlockTransfer>();
    t->upload = true;
    t->localPath = localFile;
    const QFileInfo info(localFile);
    // Only a regular file is opened; a directory or a missing path fails with ErrLocalRead.
    t->in = info.isFile() ? ::open(QFile::encodeName(localFile).constData(), O_RDONLY | O_CLOEXEC) : -1;
    // The guard closes the descriptor on every return. By then moveBlocks has returned, and every
    // link has let go of the transfer.
    const auto closeLocal = qScopeGuard([&] {
        if (t->in >= 0)
            ::close(t->in);
    });
    if (t->in < 0) {
        setTransferError(ErrLocalRead, QStringLiteral("打开本地文件失败：") + localFile);
        return false;
    }
    t->size = info.size();
    t->blockSize = qMax(1, m_settings.blockSize);
    // Rounds up: 10 bytes in blocks of 4 give 3 blocks. An empty file gives 0 blocks, and
    // moveBlocks returns at once.
    t->blocks = (t->size + t->blockSize - 1) / t->blockSize;

    Parcel begin;
    begin.putText(QStringLiteral("Service"), QStringLiteral("UploadBegin"));
    begin.putText(QStringLiteral("FileName"), remoteFile);
    // FileSize is sent as text, so sizes over 32 bits keep every digit.
    begin.putText(QStringLiteral("FileSize"), QString::number(t->size));
    begin.putInteger(QStringLiteral("BlockSize"), qint32(t->blockSize));
    Parcel beginReply;
    if (!transferRequest(begin, beginReply))
        return false;
    t->handle = beginReply.integer(u"Handle");

    const bool ok = moveBlocks(t);
    Parcel end;
    // After a failed block move the server is told to abort instead of end.
    end.putText(QStringLiteral("Service"), ok ? QStringLiteral("UploadEnd") : QStringLiteral("UploadAbort"));
    end.putInteger(QStringLiteral("Handle"), t->handle);
    Parcel endReply;
    bool ended = false;
    // After a timeout the end is only posted, so the caller is not held for another taskTimeoutMs.
    if (t->timedOut)
        post(end); // a server that stopped answering is not waited for a second time
    else
        ended = transferRequest(end, endReply);
    if (!ok) {
        setTransferError(t->errCode, t->errText); // the blocks' failure, not the abort's
        return false;
    }
    // A successful move still fails when the end request fails; transferRequest has set the error
    // in that case.
    return ended;
}

bool TdmQBServer::DownloadFile(const QString &remoteFile, const QString &localFile)
{
    QMutexLocker locker(&m_lock);
    if (!ensureConnected())
        return FailNotConnected();
    auto t = std::make_shared<BlockTransfer>();
    t->blockSize = qMax(1, m_settings.blockSize);
    t->localPath = localFile;

    Parcel begin;
    begin.putText(QStringLiteral("Service"), QStringLiteral("DownloadBegin"));
    begin.putText(QStringLiteral("FileName"), remoteFile);
    begin.putInteger(QStringLiteral("BlockSize"), qint32(t->blockSize));
    Parcel beginReply;
    if (!transferRequest(begin, beginReply))
        return false;
    t->handle = beginReply.integer(u"Handle");
    // The size comes from the server's text; a missing or unreadable value gives 0 blocks.
    t->size = beginReply.text(u"FileSize").toLongLong();
    t->blocks = (t->size + t->blockSize - 1) / t->blockSize;

    // t->out points at this stack object. Links stop using it before moveBlocks returns, because
    // each link lets go of the transfer before the count of links at work reaches 0.
    BlockFile out(localFile);
    t->out = &out;
    bool ok = out.open();
    if (!ok)
        t->fail(ErrLocalWrite, QStringLiteral("写入本地文件失败：") + localFile);
    else
        ok = moveBlocks(t);
    // The end lets the server close its file; its answer says nothing the download needs.
    Parcel end;
    end.putText(QStringLiteral("Service"), QStringLiteral("DownloadEnd"));
    end.putInteger(QStringLiteral("Handle"), t->handle);
    post(end); // the end of a download is not waited for: the blocks are all in
    // commit runs only after every block has arrived, and a failed commit fails the download.
    if (ok && !out.commit())
        t->fail(ErrLocalWrite, QStringLiteral("写入本地文件失败：") + localFile);
    if (t->failed) {
        setTransferError(t->errCode, t->errText);
        return false;
    }
    return true;
}

// Moves the blocks of t over the link and, for a file of many blocks, over further connections opened
// for it (up to threadCount in all), reporting progress; false with t->errCode/errText when it failed.
bool TdmQBServer::moveBlocks(const std::shared_ptr<BlockTransfer> &t)
{
    using Clock = std::chrono::steady_clock;
    // Progress starts at 0 of blocks, even for an empty file.
    Q_EMIT FileTransferProgress(t->blocks, 0);
    if (t->blocks == 0)
        return true;

    // The further connections connect all at once; those not up within one connect timeout stay out.
    std::vector<std::unique_ptr<QBClientLink>> extra;
    // blocks / MinBlocksPerConnection, clamped to 1..threadCount. For example, 1000 blocks with a
    // minimum of 100 and threadCount 4 give 4 links in all, three of them new.
    const qint64 wanted =
        qBound(qint64(1), t->blocks / MinBlocksPerConnection, qint64(qMax(1, m_settings.threadCount)));
    for (qint64 i = 1; i < wanted; ++i) {
        extra.push_back(std::make_unique<QBClientLink>(m_settings));
        extra.back()->connectAsync();
    }
    // One deadline for all the further links, so waiting for them costs at most one connect
    // timeout in total.
    const auto connectDeadline = Clock::now() + std::chrono::milliseconds(m_settings.connectTimeoutMs);
    std::vector<QBClientLink *> links{m_link.get()};
    for (const auto &link : extra) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(connectDeadline - Clock::now());
        if (link->connectBlocking(int(qMax<qint64>(0, left.count()))))
            links.push_back(link.get());
    }
    // Set before any link starts, so a link that finishes early cannot bring the count to 0 while
    // others are still being started.
    t->linksAtWork = int(links.size());
    for (QBClientLink *link : links)
        link->startTransfer(t, m_settings.blocksInFlight);

    const bool processEvents = onMainThread();
    qint64 reported = 0;
    auto lastProgress = Clock::now();
    std::unique_lock lock(t->mutex);
    // Runs until every link has finished and every completed block has been reported, with one
    // signal per block.
    while (t->linksAtWork > 0 || reported < t->done) {
        while (reported < t->done) {
            ++reported;
            lastProgress = Clock::now();
            // The lock is released while emitting, so slots run without blocking the links'
            // blockDone() calls.
            lock.unlock();
            Q_EMIT FileTransferProgress(t->blocks, reported);
            lock.lock();
        }
        if (t->linksAtWork == 0)
            break;
        // The timeout counts from the last reported block, not from the start, so a large transfer
        // that keeps moving never times out.
        const auto deadline = lastProgress + std::chrono::milliseconds(m_settings.taskTimeoutMs);
        if (Clock::now() >= deadline) {
            lock.unlock();
            // Stop every link's work on it before giving up, so nothing is written afterwards.
            for (QBClientLink *link : links)
                link->stopTransfer();
            t->fail(ErrLinkLost, QStringLiteral("等待应用服务器应答超时"));
            lock.lock();
            // timedOut makes the caller post its end request instead of waiting for its answer.
            t->timedOut = true;
            // The loop goes on: each stopped link has counted itself finished, so linksAtWork
            // reaches 0 and the loop ends.
            continue;
        }
        if (processEvents) {
            t->changed.wait_for(
                lock, std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(20)));
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        } else {
            t->changed.wait_until(lock, deadline);
        }
    }
    // Success needs both no failure and every block done.
    return !t->failed && t->done == t->blocks;
}
