/*
 * Runs one client connection. Frames read from the TLS socket are parsed into Parcels. Until a
 * Login for the configured user and node succeeds, any other request closes the connection. After
 * that, transfer services run here and all other services run on the server's thread. Uploads and
 * downloads are ServerTransfer objects kept in the server's transfer table under handles. Each
 * transfer's gate is shared by block requests and taken exclusively by the requests that end it. A
 * single-shot timer first limits the wait for a login and then idle time, and close ends the
 * connection once.
 */
#include "ServerSession.h"

#include "AppServer.h"
#include "DataSet.h"
#include "Parcel.h"
#include "QBProtocol.h"
#include "QBTlsSocket.h"
#include "TransferTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSession, "quorlan.appserver", QtInfoMsg)

namespace {

// Until login, a frame may hold at most 4096 bytes; the limit is raised to the configured one
// afterwards.
constexpr quint32 LoginFrameLimit = 4096;
constexpr int MaxOpenTransfers = 16;
constexpr qint32 MaxBlockSize = 16 * 1024 * 1024;

void fail(Parcel &reply, int code, const QString &text)
{
    reply.putBoolean(QStringLiteral("Success"), false);
    reply.putInteger(QStringLiteral("ErrorCode"), code);
    reply.putText(QStringLiteral("Error"), text);
}

void succeed(Parcel &reply)
{
    reply.putBoolean(QStringLiteral("Success"), true);
}

} // namespace

ServerSession::ServerSession(QBTlsSocket *socket, AppServer &server)
    : QObject(socket), m_id(nextSessionId()), m_socket(socket), m_server(server), m_frames(LoginFrameLimit)
{
    connect(socket, &QBTlsSocket::readyRead, this, &ServerSession::onReadyRead);
    connect(socket, &QBTlsSocket::disconnected, this, [this] {
        if (!m_loggedIn)
            qCInfo(lcSession) << "refused a connection:" << m_socket->errorString();
        m_socket->deleteLater();
    });
    m_idle.setSingleShot(true);
    m_idle.setInterval(server.settings().loginTimeoutSeconds * 1000);
    // The same timer serves both phases: its interval is the login timeout until handle switches
    // it to the idle timeout.
    connect(&m_idle, &QTimer::timeout, this, [this] { close(m_loggedIn ? "idle" : "no login"); });
    m_idle.start();
    // Bytes that arrived before the connection was made would raise no readyRead, so they are read
    // in a queued call.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ServerSession::onReadyRead, Qt::QueuedConnection);
}

ServerSession::~ServerSession()
{
    // Any transfer this connection still holds is dropped from the shared table by its owner id.
    m_server.transfers().dropOwner(m_id);
}

quint64 ServerSession::nextSessionId()
{
    // The counter is atomic and pre-incremented, so ids start at 1 and stay unique across threads.
    static std::atomic<quint64> next{0};
    return ++next;
}

void ServerSession::close(const char *why)
{
    // close can be reached from the timer, a bad frame or a refused login; only the first call
    // acts.
    if (m_closing)
        return;
    m_closing = true;
    qCInfo(lcSession) << "closing connection from" << m_socket->peerAddress() << why;
    m_socket->abort();
    m_socket->deleteLater();
}

void ServerSession::onReadyRead()
{
    if (m_closing)
        return;
    m_frames.append(m_socket->readAll());
    QByteArray image;
    // handle can close the session, so the loop stops then. next gives 0 for an incomplete frame
    // and a negative count for one over the limit.
    while (!m_closing) {
        const int got = m_frames.next(&image);
        if (got == 0)
            return;
        if (got < 0) {
            close("oversized frame");
            return;
        }
        handle(image);
    }
}

void ServerSession::handle(const QByteArray &image)
{
    Parcel request;
    if (!request.load(image)) {
        close("malformed frame");
        return;
    }
    const QString service = request.text(u"Service");
    Parcel reply;
    // Every reply echoes the request's Seq so the client can pair them.
    reply.putInteger(QStringLiteral("Seq"), request.integer(u"Seq"));
    if (!m_loggedIn) {
        // Only a login of the user the channel was keyed for; anything else ends the connection unanswered.
        // (The channel itself only lets in the user id whose key it was given.)
        const AppServerSettings &s = m_server.settings();
        if (service != QLatin1String("Login") || request.text(u"UserId") != s.userId ||
            request.text(u"NodeId") != s.nodeId) {
            close("login refused");
            return;
        }
        m_loggedIn = true;
        m_frames.setMaxFrame(s.maxFrameBytes);
        m_idle.setInterval(s.idleTimeoutSeconds * 1000);
        m_idle.start();
        succeed(reply);
        m_socket->write(QBProtocol::frame(reply));
        qCInfo(lcSession) << "login from" << m_socket->peerAddress();
        return;
    }
    m_idle.start();
    // An exception replaces the reply with a fresh one holding only Seq and BadRequest, so no
    // half-filled fields are sent.
    try {
        dispatch(request, reply);
    } catch (const std::exception &e) {
        Parcel failed;
        failed.putInteger(QStringLiteral("Seq"), request.integer(u"Seq"));
        fail(failed, BadRequest, QString::fromUtf8(e.what()));
        reply = failed;
    }
    // A Ping with Seq 0 gets no answer; every other request does.
    if (request.integer(u"Seq") != 0 || service != QLatin1String("Ping"))
        m_socket->write(QBProtocol::frame(reply));
}

void ServerSession::dispatch(const Parcel &request, Parcel &reply)
{
    const QString service = request.text(u"Service");
    if (service == QLatin1String("Ping"))
        succeed(reply);
    else if (service == QLatin1String("UploadBegin"))
        uploadBegin(request, reply);
    else if (service == QLatin1String("UploadBlock"))
        uploadBlock(request, reply);
    else if (service == QLatin1String("UploadEnd"))
        uploadEnd(request, reply);
    else if (service == QLatin1String("UploadAbort") || service == QLatin1String("DownloadEnd"))
        endTransfer(request, reply);
    else if (service == QLatin1String("DownloadBegin"))
        downloadBegin(request, reply);
    else if (service == QLatin1String("DownloadBlock"))
        downloadBlock(request, reply);
    else {
        // Queries and plug-ins run on the server's own thread, one at a time.
        const QString localAddress = m_socket->localAddress();
        m_server.runOnServerThread([&] { serveShared(request, reply, localAddress); });
    }
}

// Runs on the server's thread.
void ServerSession::serveShared(const Parcel &request, Parcel &reply, const QString &localAddress)
{
    const QString service = request.text(u"Service");
    if (service == QLatin1String("OpenSQL")) {
        if (request.text(u"DatabaseId").compare(QBProtocol::databaseId(), Qt::CaseInsensitive) != 0) {
            fail(reply, QueryRefused, QStringLiteral("数据库不存在"));
            return;
        }
        DataSet result;
        QString error;
        if (!m_server.database().openNamedQuery(request.text(u"SQL"), result, &error)) {
            fail(reply, QueryRefused, error);
            return;
        }
        succeed(reply);
        reply.putDataSet(QStringLiteral("Data"), result);
    } else if (service == QLatin1String("Plugin")) {
        const QString plugin = request.text(u"PluginId");
        Parcel call;
        // The plug-in request travels as a nested Parcel in Body. Success only says the plug-in
        // was reached; its own result key is inside the returned Body.
        if (!call.load(request.stream(u"Body"))) {
            fail(reply, BadRequest, QStringLiteral("请求不完整"));
            return;
        }
        Parcel answer;
        if (plugin.compare(QLatin1String("remotefiles"), Qt::CaseInsensitive) == 0)
            answer = m_server.remoteFiles().call(call);
        else if (plugin.compare(QLatin1String("RemoteIniFile"), Qt::CaseInsensitive) == 0)
            answer = m_server.remoteIni().call(call);
        else if (plugin.compare(QLatin1String("Q7_Server_Update"), Qt::CaseInsensitive) == 0)
            answer = m_server.update().call(call, localAddress);
        else {
            fail(reply, UnknownService, QStringLiteral("插件不存在：") + plugin);
            return;
        }
        succeed(reply);
        reply.putStream(QStringLiteral("Body"), answer.save());
    } else {
        fail(reply, UnknownService, QStringLiteral("不支持的请求：") + service);
    }
}

// The server path of a transfer mapped under the data root; on failure the reply says why.
bool ServerSession::mapTransferPath(const QString &name, Parcel &reply, QString *path)
{
    QString error;
    if (!m_server.dataRoot().map(name, path, &error)) {
        fail(reply, PathRefused, error);
        return false;
    }
    return true;
}

// Registers t for this connection; false (with the reply saying why) when too many are open.
bool ServerSession::openTransfer(const std::shared_ptr<ServerTransfer> &t, Parcel &reply)
{
    // owner is set before the transfer enters the table, so dropOwner in the destructor finds it.
    t->owner = m_id;
    // A handle of 0 means the table refused the transfer because this connection already has 16
    // open.
    const qint32 handle = m_server.transfers().add(t, MaxOpenTransfers);
    if (handle == 0) {
        fail(reply, TooManyTransfers, QStringLiteral("同时传输的文件过多"));
        return false;
    }
    succeed(reply);
    reply.putInteger(QStringLiteral("Handle"), handle);
    return true;
}

void ServerSession::uploadBegin(const Parcel &request, Parcel &reply)
{
    const QString name = request.text(u"FileName");
    QString path;
    if (!mapTransferPath(name, reply, &path))
        return;
    bool sizeOk = false;
    const qint64 size = request.text(u"FileSize").toLongLong(&sizeOk);
    if (!sizeOk || size < 0) {
        fail(reply, BadRequest, QStringLiteral("文件大小不合法"));
        return;
    }
    const qint32 blockSize = request.integer(u"BlockSize");
    if (blockSize <= 0 || blockSize > MaxBlockSize) {
        fail(reply, BadRequest, QStringLiteral("数据块大小不合法"));
        return;
    }
    // The data root itself is refused as a target even though it is a folder that maps.
    if (QFileInfo(path).isDir() || path == m_server.dataRoot().folder()) {
        fail(reply, WriteFailed, QStringLiteral("目标是目录：") + name);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto t = std::make_shared<ServerTransfer>();
    t->upload = true;
    t->name = name;
    t->size = size;
    t->blockSize = blockSize;
    // The block count rounds up: size 10 with blockSize 4 gives 3 blocks, and size 0 gives 0
    // blocks, so an empty file needs only UploadEnd.
    t->blocks = (size + blockSize - 1) / blockSize;
    t->received.assign(size_t(t->blocks), false);
    t->out = std::make_unique<BlockFile>(path);
    if (!t->out->open()) {
        fail(reply, WriteFailed, QStringLiteral("无法写入服务端文件：") + name);
        return;
    }
    openTransfer(t, reply);
}

void ServerSession::uploadBlock(const Parcel &request, Parcel &reply)
{
    // find leaves the transfer in the table, so several block requests can use it at once.
    const std::shared_ptr<ServerTransfer> t = m_server.transfers().find(request.integer(u"Handle"));
    if (!t || !t->upload) {
        fail(reply, BadHandle, QStringLiteral("传输不存在"));
        return;
    }
    const qint64 block = request.integer(u"BlockNo");
    const QByteArray data = request.stream(u"Data");
    // Block writes share the gate, while UploadEnd and endTransfer take it exclusively. Ending
    // therefore waits for blocks in progress, and later blocks see ended.
    std::shared_lock gate(t->gate);
    if (t->ended) {
        fail(reply, BadHandle, QStringLiteral("传输不存在"));
        return;
    }
    const qint64 expected =
        block >= 0 && block < t->blocks ? qMin(t->blockSize, t->size - block * t->blockSize) : -1;
    bool fresh = false;
    {
        std::lock_guard lock(t->blocksMutex);
        // A repeated block is refused like a wrong-sized one, so receivedCount counts distinct
        // blocks.
        if (data.size() == expected && !t->received[size_t(block)]) {
            t->received[size_t(block)] = true;
            fresh = true;
        }
    }
    if (!fresh) {
        // One bad block marks the whole upload failed, and UploadEnd then discards it.
        t->failed = true;
        fail(reply, BadBlock, QStringLiteral("数据块不正确"));
        return;
    }
    if (!t->out->writeAt(block * t->blockSize, data.constData(), data.size())) {
        t->failed = true;
        fail(reply, WriteFailed, QStringLiteral("写入服务端文件失败"));
        return;
    }
    ++t->receivedCount;
    succeed(reply);
}

void ServerSession::uploadEnd(const Parcel &request, Parcel &reply)
{
    // take removes the handle first, so block requests arriving afterwards find no transfer.
    const std::shared_ptr<ServerTransfer> t = m_server.transfers().take(request.integer(u"Handle"));
    if (!t || !t->upload) {
        fail(reply, BadHandle, QStringLiteral("传输不存在"));
        return;
    }
    std::unique_lock gate(t->gate);
    t->ended = true;
    // The upload is committed only when no block failed and every block arrived; otherwise the
    // partial file is discarded.
    if (t->failed || t->receivedCount != t->blocks) {
        t->out->cancel();
        fail(reply, BadBlock, QStringLiteral("文件不完整"));
        return;
    }
    if (!t->out->commit()) {
        fail(reply, WriteFailed, QStringLiteral("写入服务端文件失败：") + t->name);
        return;
    }
    qCInfo(lcSession) << "uploaded" << t->name << t->size << "bytes";
    succeed(reply);
}

// UploadAbort and DownloadEnd: the transfer ends (an unfinished upload is thrown away).
void ServerSession::endTransfer(const Parcel &request, Parcel &reply)
{
    // An unknown handle still succeeds, so ending twice does no harm.
    if (const std::shared_ptr<ServerTransfer> t = m_server.transfers().take(request.integer(u"Handle"))) {
        std::unique_lock gate(t->gate);
        t->ended = true;
        // Downloads have no output file; only an upload has anything to discard.
        if (t->out)
            t->out->cancel();
    }
    succeed(reply);
}

void ServerSession::downloadBegin(const Parcel &request, Parcel &reply)
{
    const QString name = request.text(u"FileName");
    QString path;
    if (!mapTransferPath(name, reply, &path))
        return;
    const qint32 blockSize = request.integer(u"BlockSize");
    // The block plus 1024 bytes must fit in the frame limit. With a limit of 1048576, blocks of up
    // to 1047552 bytes are accepted.
    if (blockSize <= 0 || blockSize > MaxBlockSize ||
        quint32(blockSize) + 1024 > m_server.settings().maxFrameBytes) {
        fail(reply, BadRequest, QStringLiteral("数据块大小不合法"));
        return;
    }
    auto t = std::make_shared<ServerTransfer>();
    t->name = name;
    // fstat runs on the opened descriptor, so the file checked for being regular is the one later
    // read; folders and other kinds are refused.
    t->in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    if (t->in < 0 || ::fstat(t->in, &info) != 0 || !S_ISREG(info.st_mode)) {
        fail(reply, NotFound, QStringLiteral("服务端文件不存在：") + name);
        return;
    }
    t->size = info.st_size;
    t->blockSize = blockSize;
    // As for uploads, the count rounds up, and an empty file has 0 blocks, so every block number
    // is refused.
    t->blocks = (t->size + blockSize - 1) / blockSize;
    if (!openTransfer(t, reply))
        return;
    reply.putText(QStringLiteral("FileSize"), QString::number(t->size));
    reply.putText(QStringLiteral("BlockCount"), QString::number(t->blocks));
}

void ServerSession::downloadBlock(const Parcel &request, Parcel &reply)
{
    const std::shared_ptr<ServerTransfer> t = m_server.transfers().find(request.integer(u"Handle"));
    if (!t || t->upload) {
        fail(reply, BadHandle, QStringLiteral("传输不存在"));
        return;
    }
    const qint64 block = request.integer(u"BlockNo");
    std::shared_lock gate(t->gate);
    if (t->ended) {
        fail(reply, BadHandle, QStringLiteral("传输不存在"));
        return;
    }
    if (block < 0 || block >= t->blocks) {
        fail(reply, BadBlock, QStringLiteral("数据块不正确"));
        return;
    }
    // The length uses the size taken at DownloadBegin, and only the last block is short.
    const qint64 length = qMin(t->blockSize, t->size - block * t->blockSize);
    QByteArray data(length, Qt::Uninitialized);
    qint64 done = 0;
    // pread reads at an offset without a shared file position, so blocks of one download can be
    // read at once. EINTR is retried, and end of file or an error stops the loop, which yields
    // ReadFailed when the file has shrunk.
    while (done < length) {
        const ssize_t n =
            ::pread(t->in, data.data() + done, size_t(length - done), off_t(block * t->blockSize + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    if (done != length) {
        fail(reply, ReadFailed, QStringLiteral("读取服务端文件失败"));
        return;
    }
    succeed(reply);
    reply.putStream(QStringLiteral("Data"), data);
}
