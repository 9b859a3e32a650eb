#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

class AppServer;
class Parcel;
class QFile;
class QSaveFile;
class QSslSocket;

// One authenticated TLS connection: reads frames, requires a login first, answers each request in
// order and keeps the connection's open transfers (closed, and unfinished uploads thrown away, when the
// connection ends).
class ServerSession : public QObject
{
    Q_OBJECT

public:
    ServerSession(QSslSocket *socket, AppServer &server);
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
    struct Upload
    {
        std::unique_ptr<QSaveFile> file;
        QString name;
        qint64 size = 0;
        qint64 written = 0;
        qint32 nextBlock = 0;
    };
    struct Download
    {
        std::unique_ptr<QFile> file;
        qint64 size = 0;
        qint32 blockSize = 0;
    };

    void onReadyRead();
    void handle(const QByteArray &image);
    void dispatch(const Parcel &request, Parcel &reply);
    void close(const char *why);

    bool beginTransfer(const QString &name, Parcel &reply, QString *path);
    void uploadBegin(const Parcel &request, Parcel &reply);
    void uploadBlock(const Parcel &request, Parcel &reply);
    void uploadEnd(const Parcel &request, Parcel &reply);
    void downloadBegin(const Parcel &request, Parcel &reply);
    void downloadBlock(const Parcel &request, Parcel &reply);

    QSslSocket *m_socket;
    AppServer &m_server;
    QByteArray m_buffer;
    bool m_loggedIn = false;
    bool m_closing = false;
    QTimer m_idle;
    qint32 m_nextHandle = 0;
    std::map<qint32, Upload> m_uploads;
    std::map<qint32, Download> m_downloads;
};
