#include "unitQBServer.h"

#include "DataSet.h"
#include "IniFile.h"
#include "Parcel.h"
#include "ProgramFolder.h"
#include "QBProtocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

Q_LOGGING_CATEGORY(lcQBClient, "quorlan.qbserver", QtWarningMsg)

TdmQBServer *dmQBServer = nullptr;

namespace {

// Client-side transfer error codes (seven digits, like the server's 2xxxxxx codes).
const QString ErrNotConnected = QStringLiteral("1000001");
const QString ErrLocalRead = QStringLiteral("1000002");
const QString ErrLocalWrite = QStringLiteral("1000003");
const QString ErrLinkLost = QStringLiteral("1000004");
const QString ErrProtocol = QStringLiteral("1000005");

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

// The connection, kept by an I/O thread of its own. Callers (any thread) send requests and wait for
// their answers; the I/O thread owns the socket, reads frames and hands answers to the waiters.
class QBClientLink
{
public:
    explicit QBClientLink(const QBServerSettings &settings);
    ~QBClientLink();

    bool connectBlocking(int timeoutMs);
    bool isUp() const;
    void disconnectLink();

    // Adds "Seq" to request and queues it; returns the sequence number, 0 when the link is down.
    qint32 send(Parcel &request);
    // Waits for the answer of seq. processEvents: keep the calling thread's events flowing meanwhile.
    bool wait(qint32 seq, Parcel &reply, int timeoutMs, bool processEvents, QString *error);
    void forget(qint32 seq);

    // A block transfer, driven by the I/O thread: it sends the next block request as soon as an answer
    // arrives (up to `window` in flight) and reads or writes the local file itself, so the pace does
    // not depend on how soon the calling thread is scheduled.
    struct Transfer
    {
        // Set by the caller before the start.
        bool upload = false;
        qint32 handle = 0;
        qint64 size = 0;
        qint64 blockSize = 0;
        qint64 blocks = 0;
        int window = 1;
        QString localPath;
        // I/O thread.
        std::unique_ptr<QFile> in;
        std::unique_ptr<QSaveFile> out;
        qint64 next = 0;
        std::deque<qint32> inFlight;
        // Shared, under the link's mutex.
        qint64 done = 0;
        bool finished = false;
        bool failed = false;
        QString errCode;
        QString errText;
    };
    // Runs t to its end; progress(k) is called on the calling thread after block k. False with
    // t->errCode/errText when it failed.
    bool runTransfer(const std::shared_ptr<Transfer> &t, const std::function<void(qint64)> &progress,
                     int idleTimeoutMs, bool processEvents);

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
    void ioStartTransfer(const std::shared_ptr<Transfer> &t, quint64 attempt);
    void ioFillTransfer(const std::shared_ptr<Transfer> &t);
    void ioTransferAnswer(const std::shared_ptr<Transfer> &t, qint32 seq, const Parcel &reply);
    void ioEndTransfer(const std::shared_ptr<Transfer> &t, const QString &code, const QString &text);
    qint32 nextSeqLocked();

    const QBServerSettings m_settings;
    QThread m_thread;
    QObject *m_context = nullptr; // lives in m_thread
    QSslSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    QByteArray m_buffer;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Down;
    quint64 m_attempt = 0; // current connection attempt (and, once up, the connection)
    bool m_everUp = false;
    bool m_reconnect = false;
    qint32 m_nextSeq = 0;
    qint64 m_lastTraffic = 0;
    QString m_lastError;
    QHash<qint32, Pending> m_pending;
    QHash<qint32, std::shared_ptr<Transfer>> m_transferSeqs; // I/O thread only
};

QBClientLink::QBClientLink(const QBServerSettings &settings)
    : m_settings(settings)
{
    m_thread.setObjectName(QStringLiteral("QBClientLink"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_context, [this] {
        m_timer = new QTimer(m_context);
        m_timer->setInterval(qMax(1000, m_settings.reconnectIntervalMs));
        QObject::connect(m_timer, &QTimer::timeout, m_context, [this] { ioTick(); });
    }, Qt::BlockingQueuedConnection);
}

QBClientLink::~QBClientLink()
{
    QMetaObject::invokeMethod(m_context, [this] {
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
    }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool QBClientLink::isUp() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Up;
}

void QBClientLink::startAttemptLocked()
{
    m_state = State::Connecting;
    const quint64 attempt = ++m_attempt;
    QMetaObject::invokeMethod(m_context, [this, attempt] { ioConnect(attempt); }, Qt::QueuedConnection);
}

bool QBClientLink::connectBlocking(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::Up)
        return true;
    if (m_state == State::Down)
        startAttemptLocked();
    const quint64 attempt = m_attempt;
    const bool settled = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_attempt != attempt || m_state != State::Connecting;
    });
    if (m_state == State::Up)
        return true;
    if (!settled && m_state == State::Connecting && m_attempt == attempt) {
        m_state = State::Down;
        ++m_attempt; // the attempt's late events are ignored from now on
        QMetaObject::invokeMethod(m_context, [this] { ioClose(); }, Qt::QueuedConnection);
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
    for (Pending &p : m_pending) {
        p.done = true;
        p.failed = true;
    }
    m_changed.notify_all();
    QMetaObject::invokeMethod(m_context, [this] {
        const auto transfers = m_transferSeqs.values();
        for (const auto &t : transfers)
            ioEndTransfer(t, ErrLinkLost, QStringLiteral("与应用服务器的连接已断开"));
        ioClose();
        if (m_timer)
            m_timer->stop();
    }, Qt::QueuedConnection);
}

qint32 QBClientLink::send(Parcel &request)
{
    quint64 attempt = 0;
    qint32 seq = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Up)
            return 0;
        seq = nextSeqLocked();
        attempt = m_attempt;
        m_pending.insert(seq, Pending{});
    }
    request.putInteger(QStringLiteral("Seq"), seq);
    QByteArray frame = QBProtocol::frame(request);
    QMetaObject::invokeMethod(m_context, [this, attempt, frame = std::move(frame)] { ioWrite(attempt, frame); },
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
        if (it == m_pending.end()) {
            if (error)
                *error = QStringLiteral("no such request");
            return false;
        }
        if (it->done) {
            const bool failed = it->failed;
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
            m_pending.erase(it);
            if (error)
                *error = QStringLiteral("等待应用服务器应答超时");
            return false;
        }
        if (processEvents) {
            m_changed.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20)));
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        } else {
            m_changed.wait_until(lock, deadline);
        }
    }
}

void QBClientLink::forget(qint32 seq)
{
    std::lock_guard lock(m_mutex);
    m_pending.remove(seq);
}

void QBClientLink::ioClose()
{
    if (m_socket) {
        m_socket->disconnect(m_context);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_buffer.clear();
}

void QBClientLink::ioConnect(quint64 attempt)
{
    {
        std::lock_guard lock(m_mutex);
        if (attempt != m_attempt)
            return;
    }
    ioClose();
    auto *socket = new QSslSocket;
    m_socket = socket;
    socket->setSslConfiguration(QBProtocol::tlsConfiguration());
    QObject::connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, m_context,
                     [this](QSslPreSharedKeyAuthenticator *auth) {
                         auth->setIdentity(m_settings.userId.toUtf8());
                         auth->setPreSharedKey(QBProtocol::preSharedKey(m_settings.transferKey, m_settings.userId,
                                                                        m_settings.userPassword));
                     });
    QObject::connect(socket, &QSslSocket::connected, m_context, [socket] {
        // Requests are small and answered one by one: do not let Nagle hold them back.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    });
    QObject::connect(socket, &QSslSocket::encrypted, m_context, [this, socket] {
        Parcel login;
        login.putText(QStringLiteral("Service"), QStringLiteral("Login"));
        login.putText(QStringLiteral("UserId"), m_settings.userId);
        login.putText(QStringLiteral("NodeId"), m_settings.userNodeId);
        login.putInteger(QStringLiteral("Seq"), -1);
        socket->write(QBProtocol::frame(login));
    });
    QObject::connect(socket, &QSslSocket::readyRead, m_context, [this, attempt] { ioRead(attempt); });
    QObject::connect(socket, &QSslSocket::errorOccurred, m_context, [this, socket, attempt] {
        ioDown(attempt, socket->errorString());
    });
    QObject::connect(socket, &QSslSocket::disconnected, m_context, [this, attempt] {
        ioDown(attempt, QStringLiteral("disconnected"));
    });
    socket->connectToHostEncrypted(m_settings.userNodeAddress, m_settings.userNodeTaskPort);
}

void QBClientLink::ioWrite(quint64 attempt, const QByteArray &frame)
{
    {
        std::lock_guard lock(m_mutex);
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
    m_buffer.append(m_socket->readAll());
    QByteArray image;
    for (;;) {
        const int got = QBProtocol::takeFrame(m_buffer, &image);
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
        if (const auto t = m_transferSeqs.take(seq)) {
            ioTransferAnswer(t, seq, reply);
            continue;
        }
        std::unique_lock lock(m_mutex);
        if (attempt != m_attempt)
            return;
        if (seq == -1) {
            if (m_state == State::Connecting && reply.boolean(u"Success")) {
                m_state = State::Up;
                m_everUp = true;
                m_reconnect = true;
                m_lastTraffic = QDateTime::currentMSecsSinceEpoch();
                m_changed.notify_all();
                lock.unlock();
                if (m_timer && !m_timer->isActive())
                    m_timer->start();
            } else {
                lock.unlock();
                ioDown(attempt, QStringLiteral("login refused"));
                return;
            }
            continue;
        }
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
    const auto transfers = m_transferSeqs.values();
    for (const auto &t : transfers)
        ioEndTransfer(t, ErrLinkLost, QStringLiteral("与应用服务器的连接已断开"));
    ioClose();
}

void QBClientLink::ioTick()
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::Down && m_everUp && m_reconnect) {
        startAttemptLocked();
        return;
    }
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
    m_nextSeq = m_nextSeq >= 0x3fffffff ? 1 : m_nextSeq + 1;
    return m_nextSeq;
}

bool QBClientLink::runTransfer(const std::shared_ptr<Transfer> &t, const std::function<void(qint64)> &progress,
                               int idleTimeoutMs, bool processEvents)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    if (m_state != State::Up) {
        t->failed = true;
        t->errCode = ErrLinkLost;
        t->errText = QStringLiteral("与应用服务器的连接已断开");
        return false;
    }
    const quint64 attempt = m_attempt;
    QMetaObject::invokeMethod(m_context, [this, t, attempt] { ioStartTransfer(t, attempt); }, Qt::QueuedConnection);
    qint64 reported = 0;
    auto lastProgress = Clock::now();
    for (;;) {
        while (reported < t->done) {
            ++reported;
            lastProgress = Clock::now();
            lock.unlock();
            progress(reported);
            lock.lock();
        }
        if (t->finished)
            return !t->failed;
        const auto deadline = lastProgress + std::chrono::milliseconds(idleTimeoutMs);
        if (Clock::now() >= deadline) {
            lock.unlock();
            // Stop the I/O thread's work on it before giving up, so nothing is written afterwards.
            QMetaObject::invokeMethod(m_context, [this, t] {
                ioEndTransfer(t, ErrLinkLost, QStringLiteral("等待应用服务器应答超时"));
            }, Qt::BlockingQueuedConnection);
            lock.lock();
            continue;
        }
        if (processEvents) {
            m_changed.wait_for(lock, std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(20)));
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        } else {
            m_changed.wait_until(lock, deadline);
        }
    }
}

void QBClientLink::ioEndTransfer(const std::shared_ptr<Transfer> &t, const QString &code, const QString &text)
{
    for (qint32 seq : t->inFlight)
        m_transferSeqs.remove(seq);
    t->inFlight.clear();
    const bool failed = !code.isEmpty();
    if (t->out) {
        if (failed)
            t->out->cancelWriting();
        else if (!t->out->commit())
            return ioEndTransfer(t, ErrLocalWrite, QStringLiteral("写入本地文件失败：") + t->localPath);
        t->out.reset();
    }
    t->in.reset();
    std::lock_guard lock(m_mutex);
    if (t->finished)
        return;
    t->finished = true;
    t->failed = failed;
    t->errCode = code;
    t->errText = text;
    m_changed.notify_all();
}

void QBClientLink::ioStartTransfer(const std::shared_ptr<Transfer> &t, quint64 attempt)
{
    {
        std::lock_guard lock(m_mutex);
        if (attempt != m_attempt || m_state != State::Up || !m_socket) {
            t->finished = true;
            t->failed = true;
            t->errCode = ErrLinkLost;
            t->errText = QStringLiteral("与应用服务器的连接已断开");
            m_changed.notify_all();
            return;
        }
    }
    if (t->upload) {
        t->in = std::make_unique<QFile>(t->localPath);
        if (!t->in->open(QIODevice::ReadOnly))
            return ioEndTransfer(t, ErrLocalRead, QStringLiteral("打开本地文件失败：") + t->localPath);
    } else {
        t->out = std::make_unique<QSaveFile>(t->localPath);
        if (!t->out->open(QIODevice::WriteOnly))
            return ioEndTransfer(t, ErrLocalWrite, QStringLiteral("写入本地文件失败：") + t->localPath);
    }
    if (t->blocks == 0)
        return ioEndTransfer(t, {}, {});
    ioFillTransfer(t);
}

void QBClientLink::ioFillTransfer(const std::shared_ptr<Transfer> &t)
{
    while (t->next < t->blocks && qsizetype(t->inFlight.size()) < t->window) {
        Parcel block;
        if (t->upload) {
            block.putText(QStringLiteral("Service"), QStringLiteral("UploadBlock"));
            block.putInteger(QStringLiteral("Handle"), t->handle);
            block.putInteger(QStringLiteral("BlockNo"), qint32(t->next));
            const QByteArray data = t->in->read(t->blockSize);
            if (data.size() != qMin(t->blockSize, t->size - t->next * t->blockSize))
                return ioEndTransfer(t, ErrLocalRead, QStringLiteral("读取本地文件失败：") + t->localPath);
            block.putStream(QStringLiteral("Data"), data);
        } else {
            block.putText(QStringLiteral("Service"), QStringLiteral("DownloadBlock"));
            block.putInteger(QStringLiteral("Handle"), t->handle);
            block.putInteger(QStringLiteral("BlockNo"), qint32(t->next));
        }
        qint32 seq = 0;
        {
            std::lock_guard lock(m_mutex);
            seq = nextSeqLocked();
            m_lastTraffic = QDateTime::currentMSecsSinceEpoch();
        }
        block.putInteger(QStringLiteral("Seq"), seq);
        if (m_socket)
            QBProtocol::write(m_socket, block);
        m_transferSeqs.insert(seq, t);
        t->inFlight.push_back(seq);
        ++t->next;
    }
}

void QBClientLink::ioTransferAnswer(const std::shared_ptr<Transfer> &t, qint32 seq, const Parcel &reply)
{
    if (t->inFlight.empty() || t->inFlight.front() != seq)
        return ioEndTransfer(t, ErrProtocol, QStringLiteral("应用服务器的应答顺序不正确"));
    t->inFlight.pop_front();
    if (!reply.boolean(u"Success")) {
        const int code = reply.integer(u"ErrorCode");
        return ioEndTransfer(t, code >= 1000000 && code <= 9999999 ? QString::number(code) : ErrProtocol,
                             reply.text(u"Error"));
    }
    qint64 done = 0;
    {
        std::lock_guard lock(m_mutex);
        done = t->done;
    }
    if (!t->upload) {
        const QByteArray data = reply.stream(u"Data");
        if (data.size() != qMin(t->blockSize, t->size - done * t->blockSize) || t->out->write(data) != data.size())
            return ioEndTransfer(t, ErrLocalWrite, QStringLiteral("写入本地文件失败：") + t->localPath);
    }
    {
        std::lock_guard lock(m_mutex);
        ++t->done;
        done = t->done;
        m_changed.notify_all();
    }
    if (done == t->blocks)
        return ioEndTransfer(t, {}, {});
    ioFillTransfer(t);
}

// ---------------------------------------------------------------------------------------------------

QBServerSettings QBServerSettings::builtIn()
{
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

TdmQBServer::TdmQBServer(QObject *parent)
    : TdmQBServer(QBServerSettings::fromProgramFolder(ProgramFolder()), true, parent)
{
}

TdmQBServer::TdmQBServer(const QBServerSettings &settings, bool connectNow, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_link(std::make_unique<QBClientLink>(settings))
{
    setObjectName(QStringLiteral("dmQBServer"));
    if (connectNow)
        Connect();
}

TdmQBServer::~TdmQBServer() = default;

bool TdmQBServer::Connect()
{
    QMutexLocker locker(&m_lock);
    if (m_link->isUp())
        return true;
    m_lastAttempt.start();
    return m_link->connectBlocking(m_settings.connectTimeoutMs);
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
    const qint32 seq = m_link->send(request);
    if (seq == 0 || !m_link->wait(seq, reply, m_settings.taskTimeoutMs, false, error)) {
        if (errorCode)
            *errorCode = ErrLinkLost.toInt();
        if (error && error->isEmpty())
            *error = QStringLiteral("与应用服务器的连接已断开");
        return false;
    }
    if (!reply.boolean(u"Success")) {
        if (errorCode)
            *errorCode = reply.integer(u"ErrorCode");
        if (error)
            *error = reply.text(u"Error");
        qCInfo(lcQBClient) << "server refused" << request.text(u"Service") << reply.text(u"Error");
        return false;
    }
    return true;
}

Parcel TdmQBServer::functionCall(int functionId)
{
    Parcel call;
    call.putInteger(QStringLiteral("FunctionId"), functionId);
    return call;
}

bool TdmQBServer::remoteFiles(const Parcel &call, Parcel &answer)
{
    return CallPlugin(QStringLiteral("remotefiles"), call, answer) && answer.boolean(u"RemoteResult")
        && !answer.contains(u"Error");
}

bool TdmQBServer::remoteIni(const Parcel &call, Parcel &answer)
{
    return CallPlugin(QStringLiteral("RemoteIniFile"), call, answer) && answer.boolean(u"ProcessResult")
        && !answer.contains(u"Error");
}

bool TdmQBServer::CallPlugin(const QString &pluginId, const Parcel &call, Parcel &answer)
{
    QMutexLocker locker(&m_lock);
    Parcel envelope;
    envelope.putText(QStringLiteral("Service"), QStringLiteral("Plugin"));
    envelope.putText(QStringLiteral("PluginId"), pluginId);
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
    if (!answer.readDataSet(u"FileList", list) || list.fieldIndex(u"FileName") < 0)
        return false;
    dataSet.copyFrom(list);
    return true;
}

bool TdmQBServer::RemoteFileInfo(const QString &fileName, TRemoteFileInfo &info)
{
    Parcel call = functionCall(14);
    call.putText(QStringLiteral("FileName"), fileName);
    Parcel answer;
    if (!remoteFiles(call, answer) || !answer.contains(u"FileModifyTime"))
        return false;
    info.FileModifyTime = QBProtocol::timeFromWire(answer.text(u"FileModifyTime"));
    info.FileCreateTime = QBProtocol::timeFromWire(answer.text(u"FileCreateTime"));
    info.FileSize = answer.text(u"FileSize").toLongLong();
    info.FileAttribute = answer.integer(u"FileAttribute");
    info.FileVersion = answer.text(u"FileVersion");
    return info.FileModifyTime.isValid();
}

bool TdmQBServer::RemoteSetFileModifyTime(const QString &fileName, const QDateTime &time)
{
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

bool TdmQBServer::RemoteIniWriteInteger(const QString &iniFileName, const QString &section, const QString &key,
                                        int value)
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

static QString codeText(int code, const QString &fallback)
{
    if (code >= 1000000 && code <= 9999999)
        return QString::number(code);
    return fallback;
}

bool TdmQBServer::UploadFile(const QString &localFile, const QString &remoteFile)
{
    QMutexLocker locker(&m_lock);
    if (!ensureConnected()) {
        setTransferError(ErrNotConnected, QStringLiteral("未连接应用服务器"));
        return false;
    }
    QFile file(localFile);
    if (!QFileInfo(localFile).isFile() || !file.open(QIODevice::ReadOnly)) {
        setTransferError(ErrLocalRead, QStringLiteral("打开本地文件失败：") + localFile);
        return false;
    }
    auto t = std::make_shared<QBClientLink::Transfer>();
    t->upload = true;
    t->size = file.size();
    t->blockSize = qMax(1, m_settings.blockSize);
    t->blocks = (t->size + t->blockSize - 1) / t->blockSize;
    t->window = qMax(1, m_settings.threadCount);
    t->localPath = localFile;
    file.close();

    int code = 0;
    QString error;
    Parcel begin;
    begin.putText(QStringLiteral("Service"), QStringLiteral("UploadBegin"));
    begin.putText(QStringLiteral("FileName"), remoteFile);
    begin.putText(QStringLiteral("FileSize"), QString::number(t->size));
    Parcel beginReply;
    if (!request(begin, beginReply, &code, &error)) {
        setTransferError(codeText(code, ErrProtocol), error);
        return false;
    }
    t->handle = beginReply.integer(u"Handle");

    Q_EMIT FileTransferProgress(t->blocks, 0);
    const bool ok = m_link->runTransfer(
        t, [&](qint64 done) { Q_EMIT FileTransferProgress(t->blocks, done); }, m_settings.taskTimeoutMs,
        onMainThread());
    Parcel end;
    end.putText(QStringLiteral("Service"), ok ? QStringLiteral("UploadEnd") : QStringLiteral("UploadAbort"));
    end.putInteger(QStringLiteral("Handle"), t->handle);
    Parcel endReply;
    const bool ended = request(end, endReply, &code, &error);
    if (!ok) {
        setTransferError(t->errCode, t->errText);
        return false;
    }
    if (!ended) {
        setTransferError(codeText(code, ErrProtocol), error);
        return false;
    }
    return true;
}

bool TdmQBServer::DownloadFile(const QString &remoteFile, const QString &localFile)
{
    QMutexLocker locker(&m_lock);
    if (!ensureConnected()) {
        setTransferError(ErrNotConnected, QStringLiteral("未连接应用服务器"));
        return false;
    }
    auto t = std::make_shared<QBClientLink::Transfer>();
    t->blockSize = qMax(1, m_settings.blockSize);
    t->window = qMax(1, m_settings.threadCount);
    t->localPath = localFile;

    int code = 0;
    QString error;
    Parcel begin;
    begin.putText(QStringLiteral("Service"), QStringLiteral("DownloadBegin"));
    begin.putText(QStringLiteral("FileName"), remoteFile);
    begin.putInteger(QStringLiteral("BlockSize"), qint32(t->blockSize));
    Parcel beginReply;
    if (!request(begin, beginReply, &code, &error)) {
        setTransferError(codeText(code, ErrProtocol), error);
        return false;
    }
    t->handle = beginReply.integer(u"Handle");
    t->size = beginReply.text(u"FileSize").toLongLong();
    t->blocks = (t->size + t->blockSize - 1) / t->blockSize;

    Q_EMIT FileTransferProgress(t->blocks, 0);
    const bool ok = m_link->runTransfer(
        t, [&](qint64 done) { Q_EMIT FileTransferProgress(t->blocks, done); }, m_settings.taskTimeoutMs,
        onMainThread());
    Parcel end;
    end.putText(QStringLiteral("Service"), QStringLiteral("DownloadEnd"));
    end.putInteger(QStringLiteral("Handle"), t->handle);
    Parcel ignored;
    request(end, ignored);
    if (!ok) {
        setTransferError(t->errCode, t->errText);
        return false;
    }
    return true;
}
