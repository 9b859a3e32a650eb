#include "ServerSession.h"

#include "AppServer.h"
#include "DataSet.h"
#include "Parcel.h"
#include "QBProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSslSocket>

Q_LOGGING_CATEGORY(lcSession, "quorlan.appserver", QtInfoMsg)

namespace {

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

ServerSession::ServerSession(QSslSocket *socket, AppServer &server)
    : QObject(socket)
    , m_socket(socket)
    , m_server(server)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(socket, &QSslSocket::readyRead, this, &ServerSession::onReadyRead);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    m_idle.setSingleShot(true);
    m_idle.setInterval(server.settings().loginTimeoutSeconds * 1000);
    connect(&m_idle, &QTimer::timeout, this, [this] { close(m_loggedIn ? "idle" : "no login"); });
    m_idle.start();
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ServerSession::onReadyRead, Qt::QueuedConnection);
}

ServerSession::~ServerSession()
{
    for (auto &[handle, upload] : m_uploads)
        upload.file->cancelWriting();
}

void ServerSession::close(const char *why)
{
    if (m_closing)
        return;
    m_closing = true;
    qCInfo(lcSession) << "closing connection from" << m_socket->peerAddress().toString() << why;
    m_socket->abort();
    m_socket->deleteLater();
}

void ServerSession::onReadyRead()
{
    if (m_closing)
        return;
    m_buffer.append(m_socket->readAll());
    QByteArray image;
    while (!m_closing) {
        const int got = QBProtocol::takeFrame(m_buffer, &image,
                                              m_loggedIn ? m_server.settings().maxFrameBytes : LoginFrameLimit);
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
    reply.putInteger(QStringLiteral("Seq"), request.integer(u"Seq"));
    if (!m_loggedIn) {
        // Only a login of the user the channel was keyed for; anything else ends the connection unanswered.
        const AppServerSettings &s = m_server.settings();
        const QString identity = m_socket->property("pskIdentity").toString();
        if (service != QLatin1String("Login") || request.text(u"UserId") != s.userId || identity != s.userId
            || request.text(u"NodeId") != s.nodeId) {
            close("login refused");
            return;
        }
        m_loggedIn = true;
        m_idle.setInterval(s.idleTimeoutSeconds * 1000);
        m_idle.start();
        succeed(reply);
        m_socket->write(QBProtocol::frame(reply));
        qCInfo(lcSession) << "login from" << m_socket->peerAddress().toString();
        return;
    }
    m_idle.start();
    try {
        dispatch(request, reply);
    } catch (const std::exception &e) {
        Parcel failed;
        failed.putInteger(QStringLiteral("Seq"), request.integer(u"Seq"));
        fail(failed, BadRequest, QString::fromUtf8(e.what()));
        reply = failed;
    }
    if (request.integer(u"Seq") != 0 || service != QLatin1String("Ping"))
        QBProtocol::write(m_socket, reply);
}

void ServerSession::dispatch(const Parcel &request, Parcel &reply)
{
    const QString service = request.text(u"Service");
    if (service == QLatin1String("Ping")) {
        succeed(reply);
    } else if (service == QLatin1String("OpenSQL")) {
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
            answer = m_server.update().call(call, m_socket->localAddress().toString());
        else {
            fail(reply, UnknownService, QStringLiteral("插件不存在：") + plugin);
            return;
        }
        succeed(reply);
        reply.putStream(QStringLiteral("Body"), answer.save());
    } else if (service == QLatin1String("UploadBegin")) {
        uploadBegin(request, reply);
    } else if (service == QLatin1String("UploadBlock")) {
        uploadBlock(request, reply);
    } else if (service == QLatin1String("UploadEnd")) {
        uploadEnd(request, reply);
    } else if (service == QLatin1String("UploadAbort")) {
        const auto it = m_uploads.find(request.integer(u"Handle"));
        if (it != m_uploads.end()) {
            it->second.file->cancelWriting();
            m_uploads.erase(it);
        }
        succeed(reply);
    } else if (service == QLatin1String("DownloadBegin")) {
        downloadBegin(request, reply);
    } else if (service == QLatin1String("DownloadBlock")) {
        downloadBlock(request, reply);
    } else if (service == QLatin1String("DownloadEnd")) {
        m_downloads.erase(request.integer(u"Handle"));
        succeed(reply);
    } else {
        fail(reply, UnknownService, QStringLiteral("不支持的请求：") + service);
    }
}

// The checks every transfer starts with: a free transfer slot and a server path inside the data root.
// On failure the reply says why and false is returned.
bool ServerSession::beginTransfer(const QString &name, Parcel &reply, QString *path)
{
    if (m_uploads.size() + m_downloads.size() >= size_t(MaxOpenTransfers)) {
        fail(reply, TooManyTransfers, QStringLiteral("同时传输的文件过多"));
        return false;
    }
    QString error;
    if (!m_server.dataRoot().map(name, path, &error)) {
        fail(reply, PathRefused, error);
        return false;
    }
    return true;
}

void ServerSession::uploadBegin(const Parcel &request, Parcel &reply)
{
    const QString name = request.text(u"FileName");
    QString path;
    if (!beginTransfer(name, reply, &path))
        return;
    bool sizeOk = false;
    const qint64 size = request.text(u"FileSize").toLongLong(&sizeOk);
    if (!sizeOk || size < 0) {
        fail(reply, BadRequest, QStringLiteral("文件大小不合法"));
        return;
    }
    if (QFileInfo(path).isDir() || path == m_server.dataRoot().folder()) {
        fail(reply, WriteFailed, QStringLiteral("目标是目录：") + name);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    Upload upload;
    upload.file = std::make_unique<QSaveFile>(path);
    upload.name = name;
    upload.size = size;
    if (!upload.file->open(QIODevice::WriteOnly)) {
        fail(reply, WriteFailed, QStringLiteral("无法写入服务端文件：") + name);
        return;
    }
    const qint32 handle = ++m_nextHandle;
    m_uploads.emplace(handle, std::move(upload));
    succeed(reply);
    reply.putInteger(QStringLiteral("Handle"), handle);
}

void ServerSession::uploadBlock(const Parcel &request, Parcel &reply)
{
    const auto it = m_uploads.find(request.integer(u"Handle"));
    if (it == m_uploads.end()) {
        fail(reply, BadHandle, QStringLiteral("传输不存在"));
        return;
    }
    Upload &upload = it->second;
    const QByteArray data = request.stream(u"Data");
    if (request.integer(u"BlockNo") != upload.nextBlock || data.isEmpty()
        || upload.written + data.size() > upload.size) {
        upload.file->cancelWriting();
        m_uploads.erase(it);
        fail(reply, BadBlock, QStringLiteral("数据块不正确"));
        return;
    }
    if (upload.file->write(data) != data.size()) {
        upload.file->cancelWriting();
        m_uploads.erase(it);
        fail(reply, WriteFailed, QStringLiteral("写入服务端文件失败"));
        return;
    }
    upload.written += data.size();
    ++upload.nextBlock;
    succeed(reply);
}

void ServerSession::uploadEnd(const Parcel &request, Parcel &reply)
{
    const auto it = m_uploads.find(request.integer(u"Handle"));
    if (it == m_uploads.end()) {
        fail(reply, BadHandle, QStringLiteral("传输不存在"));
        return;
    }
    Upload upload = std::move(it->second);
    m_uploads.erase(it);
    if (upload.written != upload.size) {
        upload.file->cancelWriting();
        fail(reply, BadBlock, QStringLiteral("文件不完整"));
        return;
    }
    if (!upload.file->commit()) {
        fail(reply, WriteFailed, QStringLiteral("写入服务端文件失败：") + upload.name);
        return;
    }
    qCInfo(lcSession) << "uploaded" << upload.name << upload.size << "bytes";
    succeed(reply);
}

void ServerSession::downloadBegin(const Parcel &request, Parcel &reply)
{
    const QString name = request.text(u"FileName");
    QString path;
    if (!beginTransfer(name, reply, &path))
        return;
    const qint32 blockSize = request.integer(u"BlockSize");
    if (blockSize <= 0 || blockSize > MaxBlockSize || quint32(blockSize) + 1024 > m_server.settings().maxFrameBytes) {
        fail(reply, BadRequest, QStringLiteral("数据块大小不合法"));
        return;
    }
    Download download;
    download.file = std::make_unique<QFile>(path);
    if (!QFileInfo(path).isFile() || !download.file->open(QIODevice::ReadOnly)) {
        fail(reply, NotFound, QStringLiteral("服务端文件不存在：") + name);
        return;
    }
    download.size = download.file->size();
    download.blockSize = blockSize;
    const qint32 handle = ++m_nextHandle;
    const qint64 blocks = (download.size + blockSize - 1) / blockSize;
    m_downloads.emplace(handle, std::move(download));
    succeed(reply);
    reply.putInteger(QStringLiteral("Handle"), handle);
    reply.putText(QStringLiteral("FileSize"), QString::number(m_downloads[handle].size));
    reply.putText(QStringLiteral("BlockCount"), QString::number(blocks));
}

void ServerSession::downloadBlock(const Parcel &request, Parcel &reply)
{
    const auto it = m_downloads.find(request.integer(u"Handle"));
    if (it == m_downloads.end()) {
        fail(reply, BadHandle, QStringLiteral("传输不存在"));
        return;
    }
    Download &download = it->second;
    const qint64 offset = qint64(request.integer(u"BlockNo")) * download.blockSize;
    if (request.integer(u"BlockNo") < 0 || offset >= download.size) {
        fail(reply, BadBlock, QStringLiteral("数据块不正确"));
        return;
    }
    const qint64 length = qMin<qint64>(download.blockSize, download.size - offset);
    QByteArray data;
    if (!download.file->seek(offset) || (data = download.file->read(length)).size() != length) {
        fail(reply, ReadFailed, QStringLiteral("读取服务端文件失败"));
        return;
    }
    succeed(reply);
    reply.putStream(QStringLiteral("Data"), data);
}
