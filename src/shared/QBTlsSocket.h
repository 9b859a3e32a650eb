#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

#include <sys/socket.h>

class QSocketNotifier;
struct ssl_st;
struct QBTlsWire;
struct QBTlsLookup;

// The encrypted channel between TdmQBServer and appserver: TLS 1.2 with a pre-shared key and an
// ECDHE-PSK cipher (see QBProtocol) over a non-blocking TCP socket, driven by the event loop of the
// thread that owns the object.
//
// It is built on OpenSSL directly because block transfers need more than QSslSocket gives: a read
// decrypts everything the kernel holds in one go and a write goes out at once, without an event-loop
// round per buffered chunk.
//
// Only the identity and key given to it are accepted: a peer that does not know the key cannot finish
// the handshake. Closing (abort() or the destructor) is immediate and signals nothing; a connection
// that fails or that the peer ends signals disconnected() once, with the reason in errorString().
class QBTlsSocket : public QObject
{
    Q_OBJECT

public:
    explicit QBTlsSocket(QObject *parent = nullptr);
    ~QBTlsSocket() override;

    // Builds what every client connection shares (OpenSSL's start-up and the client's TLS context),
    // which takes milliseconds: meant for a thread of its own while a program starts. Any thread.
    static void prepareClient();

    // Client side: resolves host, connects and runs the handshake as identity with key.
    void connectToHost(const QString &host, quint16 port, const QByteArray &identity, const QByteArray &key);
    // Server side: takes an accepted socket and runs the handshake; only identity with key gets in.
    // False (and the descriptor closed) when the socket cannot be used.
    bool startServer(qintptr descriptor, const QByteArray &identity, const QByteArray &key);

    bool isEncrypted() const { return m_state == State::Encrypted; }
    bool isOpen() const { return m_state != State::Closed; }

    // Queues data and sends what the socket takes now; the rest goes out as the socket drains. Data
    // written before the handshake ends waits for it.
    void write(QByteArray data);
    qint64 bytesToWrite() const { return m_bytesToWrite; }

    QByteArray readAll();
    qint64 bytesAvailable() const { return m_readBuffer.size(); }

    void abort();
    QString errorString() const { return m_error; }

    // The numeric addresses of the two ends (as "127.0.0.1" or "::1"); empty when not connected.
    QString peerAddress() const;
    QString localAddress() const;

Q_SIGNALS:
    void encrypted();
    void readyRead();
    void disconnected();

private:
    enum class State { Closed, Resolving, Connecting, Handshaking, Encrypted };

    void connectTo(const sockaddr_storage &address, socklen_t length);
    void forgetLookup();
    bool adopt(int fd, bool server);
    void onReadable();
    void onWritable();
    void handshake();
    void readAvailable();
    void flush();
    bool sendGathered();
    void watch(bool read, bool write);
    void fail(const QString &why);
    void release();
    QString sslError(int result, const char *what);

    static unsigned int clientKey(ssl_st *ssl, const char *hint, char *identity, unsigned int maxIdentity,
                                  unsigned char *psk, unsigned int maxPsk);
    static unsigned int serverKey(ssl_st *ssl, const char *identity, unsigned char *psk, unsigned int maxPsk);

    State m_state = State::Closed;
    int m_fd = -1;
    ssl_st *m_ssl = nullptr;
    std::unique_ptr<QBTlsWire> m_wire;
    std::shared_ptr<QBTlsLookup> m_lookup; // while the host's name is looked up
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_identity;
    QByteArray m_key;
    QString m_error;
    QByteArray m_readBuffer;
    std::deque<QByteArray> m_writeQueue;
    qsizetype m_writeOffset = 0; // already sent of m_writeQueue.front()
    qint64 m_bytesToWrite = 0;
    bool m_readWaitsForWrite = false; // a read stopped until the socket takes more data
    bool m_readAgainQueued = false;   // records wait inside OpenSSL: a read is queued for them
};
