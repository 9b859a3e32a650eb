#pragma once

#include "QBProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>

class AppServer;
class Parcel;
class QBTlsSocket;
struct ServerTransfer;

// One authenticated TLS connection, served on one of the server's connection threads: reads frames,
// requires a login first and answers each request in order. Transfer blocks are handled right here;
// queries and plug-ins run on the server's thread. The transfers begun on this connection end with it
// (unfinished uploads are thrown away); blocks of any of the client's transfers may come over it.
class ServerSession : public QObject
{
    Q_OBJECT

public:
    ServerSession(QBTlsSocket *socket, AppServer &server);
    ~ServerSession() override;

    // Server error codes (seven digits) sent as "ErrorCode".
    enum ErrorCode {
        PathRefused = 2000001,
        NotFound = 2000002,
        WriteFailed = 2000003,
        BadHandle = 2000004,
        BadBlock = 2000005,
        UnknownService = 2000006,
        QueryRefused = 2000007,
        TooManyTransfers = 2000008,
        ReadFailed = 2000009,
        BadRequest = 2000010,
    };

private:
    void onReadyRead();
    void handle(const QByteArray &image);
    void dispatch(const Parcel &request, Parcel &reply);
    void close(const char *why);

    void serveShared(const Parcel &request, Parcel &reply, const QString &localAddress);
    bool mapTransferPath(const QString &name, Parcel &reply, QString *path);
    bool openTransfer(const std::shared_ptr<ServerTransfer> &t, Parcel &reply);
    void uploadBegin(const Parcel &request, Parcel &reply);
    void uploadBlock(const Parcel &request, Parcel &reply);
    void uploadEnd(const Parcel &request, Parcel &reply);
    void endTransfer(const Parcel &request, Parcel &reply);
    void downloadBegin(const Parcel &request, Parcel &reply);
    void downloadBlock(const Parcel &request, Parcel &reply);
    static quint64 nextSessionId();

    const quint64 m_id;

    QBTlsSocket *m_socket;
    AppServer &m_server;
    QBFrameReader m_frames;
    bool m_loggedIn = false;
    bool m_closing = false;
    QTimer m_idle;
};
