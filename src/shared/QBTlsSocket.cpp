#include "QBTlsSocket.h"

#include <QPointer>
#include <QSocketNotifier>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A name lookup in flight for a socket. The socket clears `owner` (under the lock) when it stops
// waiting for the answer or goes away.
struct QBTlsLookup
{
    std::mutex mutex;
    QBTlsSocket *owner = nullptr;
};

namespace {

// OpenSSL's own read buffer: records are read from the socket this much at a time.
constexpr qsizetype ReadAhead = 256 * 1024;
// What one SSL_read can give: the plaintext of one record. The buffer handed to the user grows by
// this much at a time, so that a small answer never costs a large allocation (which the allocator
// would map and unmap for every read).
constexpr qsizetype RecordSlice = 16 * 1024;
// Decrypted data taken in one go before the event loop gets its turn again.
constexpr qsizetype ReadBurst = 16 * 1024 * 1024;

} // namespace

// The socket under the TLS session (a BIO of our own). Records are gathered and sent together, one
// system call for all the records of a write instead of one each; send() never raises SIGPIPE (the
// programs using the channel do not ignore the signal).
struct QBTlsWire
{
    static constexpr qsizetype HighWater = 1024 * 1024;

    int fd = -1;
    QByteArray out;
    qsizetype sent = 0;

    qsizetype pending() const { return out.size() - sent; }

    // Sends what is gathered; false on a connection error (errno says which). Stops early, returning
    // true, when the socket takes no more now.
    bool send()
    {
        while (pending() > 0) {
            const ssize_t n = ::send(fd, out.constData() + sent, size_t(pending()), MSG_NOSIGNAL);
            if (n < 0)
                return wouldBlock(errno);
            sent += n;
        }
        out.resize(0); // keeps the capacity for the next records
        sent = 0;
        return true;
    }

    static bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
    static QBTlsWire *of(BIO *bio) { return static_cast<QBTlsWire *>(BIO_get_data(bio)); }
};

namespace {

int bioWrite(BIO *bio, const char *data, int length)
{
    BIO_clear_retry_flags(bio);
    QBTlsWire *wire = QBTlsWire::of(bio);
    if (wire->pending() >= QBTlsWire::HighWater) {
        if (!wire->send())
            return -1;
        if (wire->pending() >= QBTlsWire::HighWater) {
            BIO_set_retry_write(bio);
            return -1;
        }
    }
    wire->out.append(data, length);
    return length;
}

int bioRead(BIO *bio, char *data, int length)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(QBTlsWire::of(bio)->fd, data, size_t(length), 0);
    if (n < 0 && QBTlsWire::wouldBlock(errno))
        BIO_set_retry_read(bio);
    return int(n);
}

// OpenSSL flushes after handshake messages: send them, or ask to be called again when the socket
// takes more.
long bioControl(BIO *bio, int command, long, void *)
{
    if (command != BIO_CTRL_FLUSH)
        return 0;
    BIO_clear_retry_flags(bio);
    QBTlsWire *wire = QBTlsWire::of(bio);
    if (!wire->send())
        return -1;
    if (wire->pending() > 0) {
        BIO_set_retry_write(bio);
        return 0;
    }
    return 1;
}

int bioCreate(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD *socketMethod()
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "quorlan socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

SSL_CTX *makeContext(bool server)
{
    SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "ECDHE-PSK-CHACHA20-POLY1305:ECDHE-PSK-AES256-CBC-SHA384");
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Read whole bursts of records per system call instead of a header and a body each.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, ReadAhead);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr); // the pre-shared key authenticates both ends
    return ctx;
}

// Made on first use, each side on its own: a program that only connects never builds the server's.
SSL_CTX *context(bool server)
{
    if (server) {
        static SSL_CTX *const serverContext = makeContext(true);
        return serverContext;
    }
    static SSL_CTX *const client = makeContext(false);
    return client;
}

// The first stream socket address the resolver gives for host and port; false when it gives none.
// With AI_NUMERICHOST in flags only a numeric host (IPv4 or IPv6) is taken, and nothing is asked of
// the network.
bool firstAddress(const QByteArray &host, quint16 port, int flags, sockaddr_storage *address,
                  socklen_t *length)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &list) != 0)
        return false;
    std::memcpy(address, list->ai_addr, list->ai_addrlen);
    *length = list->ai_addrlen;
    ::freeaddrinfo(list);
    return true;
}

} // namespace

void QBTlsSocket::prepareClient()
{
    context(false);
}

QBTlsSocket::QBTlsSocket(QObject *parent) : QObject(parent) {}

QBTlsSocket::~QBTlsSocket()
{
    release();
}

unsigned int QBTlsSocket::clientKey(ssl_st *ssl, const char *, char *identity, unsigned int maxIdentity,
                                    unsigned char *psk, unsigned int maxPsk)
{
    const auto *self = static_cast<const QBTlsSocket *>(SSL_get_app_data(ssl));
    if (!self || quint64(self->m_identity.size()) + 1 > maxIdentity || quint64(self->m_key.size()) > maxPsk)
        return 0;
    std::memcpy(identity, self->m_identity.constData(), size_t(self->m_identity.size()) + 1);
    std::memcpy(psk, self->m_key.constData(), size_t(self->m_key.size()));
    return unsigned(self->m_key.size());
}

unsigned int QBTlsSocket::serverKey(ssl_st *ssl, const char *identity, unsigned char *psk,
                                    unsigned int maxPsk)
{
    const auto *self = static_cast<const QBTlsSocket *>(SSL_get_app_data(ssl));
    // An unknown identity gets no key, so its handshake fails.
    if (!self || !identity || self->m_identity != QByteArrayView(identity) ||
        quint64(self->m_key.size()) > maxPsk)
        return 0;
    std::memcpy(psk, self->m_key.constData(), size_t(self->m_key.size()));
    return unsigned(self->m_key.size());
}

void QBTlsSocket::connectToHost(const QString &host, quint16 port, const QByteArray &identity,
                                const QByteArray &key)
{
    release();
    m_error.clear();
    m_identity = identity;
    m_key = key;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (firstAddress(host.toUtf8(), port, AI_NUMERICHOST, &address, &length)) {
        connectTo(address, length);
        return;
    }
    // A name: the system's resolver blocks, so it runs on a thread of its own. Its answer comes back
    // through this object's event loop, and only while this very attempt still waits for it.
    m_state = State::Resolving;
    auto lookup = std::make_shared<QBTlsLookup>();
    lookup->owner = this;
    m_lookup = lookup;
    std::thread([lookup, name = host.toUtf8(), port] {
        sockaddr_storage found{};
        socklen_t foundLength = 0;
        const bool resolved = firstAddress(name, port, AI_ADDRCONFIG, &found, &foundLength);
        const std::lock_guard lock(lookup->mutex);
        if (QBTlsSocket *owner = lookup->owner)
            QMetaObject::invokeMethod(
                owner,
                [owner, lookup, resolved, found, foundLength, name] {
                    if (owner->m_lookup != lookup || owner->m_state != State::Resolving)
                        return;
                    owner->forgetLookup();
                    if (!resolved)
                        return owner->fail(QStringLiteral("host not found: ") + QString::fromUtf8(name));
                    owner->connectTo(found, foundLength);
                },
                Qt::QueuedConnection);
    }).detach();
}

void QBTlsSocket::forgetLookup()
{
    if (!m_lookup)
        return;
    const std::lock_guard lock(m_lookup->mutex);
    m_lookup->owner = nullptr;
    m_lookup.reset();
}

void QBTlsSocket::connectTo(const sockaddr_storage &storage, socklen_t length)
{
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || !adopt(fd, false))
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    SSL_set_connect_state(m_ssl);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&storage), length) == 0) {
        m_state = State::Handshaking;
        handshake();
        return;
    }
    if (errno != EINPROGRESS)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_state = State::Connecting;
    watch(false, true);
}

bool QBTlsSocket::startServer(qintptr descriptor, const QByteArray &identity, const QByteArray &key)
{
    release();
    m_error.clear();
    m_identity = identity;
    m_key = key;
    const int fd = int(descriptor);
    m_fd = fd; // closed by release() from here on
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 ||
        !adopt(fd, true)) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        release();
        return false;
    }
    SSL_set_accept_state(m_ssl);
    m_state = State::Handshaking;
    watch(true, false);
    return true;
}

// Takes fd over: socket options, the TLS session and the notifiers.
bool QBTlsSocket::adopt(int fd, bool server)
{
    m_fd = fd;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // small requests must not wait
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    m_ssl = SSL_new(context(server));
    if (!m_ssl)
        return false;
    SSL_set_app_data(m_ssl, this);
    if (server)
        SSL_set_psk_server_callback(m_ssl, serverKey);
    else
        SSL_set_psk_client_callback(m_ssl, clientKey);
    BIO *bio = BIO_new(socketMethod());
    if (!bio)
        return false;
    m_wire = std::make_unique<QBTlsWire>();
    m_wire->fd = fd;
    BIO_set_data(bio, m_wire.get());
    SSL_set_bio(m_ssl, bio, bio);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &QBTlsSocket::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &QBTlsSocket::onWritable);
    return true;
}

void QBTlsSocket::watch(bool read, bool write)
{
    if (m_readNotifier && m_readNotifier->isEnabled() != read)
        m_readNotifier->setEnabled(read);
    if (m_writeNotifier && m_writeNotifier->isEnabled() != write)
        m_writeNotifier->setEnabled(write);
}

void QBTlsSocket::onReadable()
{
    if (m_state == State::Handshaking)
        handshake();
    else if (m_state == State::Encrypted)
        readAvailable();
}

void QBTlsSocket::onWritable()
{
    if (m_state == State::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
            error = errno;
        if (error != 0)
            return fail(QString::fromLocal8Bit(std::strerror(error)));
        m_state = State::Handshaking;
        handshake();
    } else if (m_state == State::Handshaking) {
        handshake();
    } else if (m_state == State::Encrypted) {
        flush();
        // A read that had to write first may go on now.
        if (m_state == State::Encrypted && m_readWaitsForWrite)
            readAvailable();
    }
}

QString QBTlsSocket::sslError(int result, const char *what)
{
    const int code = SSL_get_error(m_ssl, result);
    const unsigned long queued = ERR_get_error();
    ERR_clear_error();
    if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && errno == 0) || queued == 0)
        return code == SSL_ERROR_SYSCALL && errno != 0
                   ? QString::fromLocal8Bit(std::strerror(errno))
                   : QStringLiteral("the remote host closed the connection");
    char text[256];
    ERR_error_string_n(queued, text, sizeof text);
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLatin1(text);
}

void QBTlsSocket::handshake()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_state = State::Encrypted;
        watch(true, !m_writeQueue.empty());
        QPointer<QBTlsSocket> self(this);
        Q_EMIT encrypted();
        if (!self || m_state != State::Encrypted)
            return;
        flush();
        if (m_state == State::Encrypted && SSL_has_pending(m_ssl))
            readAvailable();
        return;
    }
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        watch(true, false);
        return;
    case SSL_ERROR_WANT_WRITE:
        watch(false, true);
        return;
    default:
        fail(sslError(result, "handshake failed"));
    }
}

void QBTlsSocket::readAvailable()
{
    m_readWaitsForWrite = false;
    const qsizetype before = m_readBuffer.size();
    bool ended = false;
    QString why;
    while (m_readBuffer.size() - before < ReadBurst) {
        const qsizetype used = m_readBuffer.size();
        m_readBuffer.resize(used + RecordSlice);
        ERR_clear_error();
        const int n = SSL_read(m_ssl, m_readBuffer.data() + used, int(RecordSlice));
        m_readBuffer.resize(used + qMax(0, n));
        if (n > 0)
            continue;
        const int code = SSL_get_error(m_ssl, n);
        if (code == SSL_ERROR_WANT_READ)
            break;
        if (code == SSL_ERROR_WANT_WRITE) {
            m_readWaitsForWrite = true;
            watch(true, true);
            break;
        }
        ended = true;
        why = sslError(n, "read failed");
        break;
    }
    if (!ended && m_readBuffer.size() - before >= ReadBurst && SSL_has_pending(m_ssl) && !m_readAgainQueued) {
        // Records already inside OpenSSL do not make the socket readable again: come back for them.
        m_readAgainQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_readAgainQueued = false;
                if (m_state == State::Encrypted)
                    readAvailable();
            },
            Qt::QueuedConnection);
    }
    if (!ended && m_wire->pending() > 0 && !sendGathered())
        return;
    QPointer<QBTlsSocket> self(this);
    if (m_readBuffer.size() > before)
        Q_EMIT readyRead();
    if (self && ended && m_state == State::Encrypted)
        fail(why);
}

QByteArray QBTlsSocket::readAll()
{
    return std::exchange(m_readBuffer, QByteArray());
}

void QBTlsSocket::write(QByteArray data)
{
    if (m_state == State::Closed || data.isEmpty())
        return;
    m_bytesToWrite += data.size();
    m_writeQueue.push_back(std::move(data));
    if (m_state == State::Encrypted)
        flush();
}

void QBTlsSocket::flush()
{
    if (!sendGathered())
        return;
    while (!m_writeQueue.empty()) {
        const QByteArray &front = m_writeQueue.front();
        const qsizetype left = front.size() - m_writeOffset;
        ERR_clear_error();
        const int n =
            SSL_write(m_ssl, front.constData() + m_writeOffset, int(qMin<qsizetype>(left, 1 << 30)));
        if (n > 0) {
            m_writeOffset += n;
            m_bytesToWrite -= n;
            if (m_writeOffset == front.size()) {
                m_writeQueue.pop_front();
                m_writeOffset = 0;
            }
            continue;
        }
        const int code = SSL_get_error(m_ssl, n);
        if (code == SSL_ERROR_WANT_WRITE) {
            watch(true, true);
            return;
        }
        if (code == SSL_ERROR_WANT_READ) {
            watch(true, false);
            return;
        }
        return fail(sslError(n, "write failed"));
    }
    sendGathered();
}

// Sends the records gathered in the wire; watches for the socket to take more while anything is
// left to send (gathered records or queued data) or a read waits for it. False (and the connection
// failed) on an error.
bool QBTlsSocket::sendGathered()
{
    if (!m_wire->send()) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    watch(true, m_wire->pending() > 0 || !m_writeQueue.empty() || m_readWaitsForWrite);
    return true;
}

void QBTlsSocket::fail(const QString &why)
{
    if (m_state == State::Closed)
        return;
    m_error = why;
    release();
    Q_EMIT disconnected();
}

void QBTlsSocket::abort()
{
    release();
}

void QBTlsSocket::release()
{
    m_state = State::Closed;
    forgetLookup();
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (m_ssl) {
        SSL_free(m_ssl); // frees the BIO as well
        m_ssl = nullptr;
    }
    m_wire.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_writeQueue.clear();
    m_writeOffset = 0;
    m_bytesToWrite = 0;
    m_readWaitsForWrite = false;
}

static QString addressOf(int fd, bool peer)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto *address = reinterpret_cast<sockaddr *>(&storage);
    if (fd < 0 || (peer ? ::getpeername(fd, address, &length) : ::getsockname(fd, address, &length)) != 0)
        return {};
    char text[NI_MAXHOST];
    if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QString::fromLatin1(text);
}

QString QBTlsSocket::peerAddress() const
{
    return addressOf(m_fd, true);
}

QString QBTlsSocket::localAddress() const
{
    return addressOf(m_fd, false);
}
