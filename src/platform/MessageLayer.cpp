#include "MessageLayer.h"

#include "MessageFrame.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <atomic>
#include <deque>
#include <vector>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcMessages, "quorlan.messages")

using MessageFrame::Header;
using MessageFrame::HeaderSize;

constexpr int MaxCachedConnections = 64;
constexpr int PostTimeoutMs = 5000;
constexpr int ReplyWriteTimeoutMs = 2000;
constexpr time_t SweepIntervalSeconds = 60;

// ---------------------------------------------------------------------------------------------------
// The runtime folder

struct RuntimeDir
{
    QString path;
    QString error;
};

RuntimeDir decideRuntimeDir()
{
    RuntimeDir result;
    QString dir;
    const QByteArray own = qgetenv("QUORLAN_RUNTIME_DIR");
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!own.isEmpty())
        dir = QFile::decodeName(own);
    else if (!xdg.isEmpty())
        dir = QFile::decodeName(xdg) + QStringLiteral("/quorlan");
    else
        dir = QStringLiteral("/tmp/quorlan-%1").arg(geteuid());
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);

    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            result.error = QStringLiteral("cannot examine %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
            return result;
        }
        const int slash = dir.lastIndexOf(u'/');
        if (slash > 0)
            QDir().mkpath(dir.left(slash));
        if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            result.error = QStringLiteral("cannot create %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
            return result;
        }
        if (lstat(native.constData(), &st) != 0) {
            result.error = QStringLiteral("cannot examine %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
            return result;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        result.error = QStringLiteral("%1 is not a folder").arg(dir);
        return result;
    }
    if (st.st_uid != geteuid()) {
        result.error = QStringLiteral("%1 belongs to another user").arg(dir);
        return result;
    }
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) {
        result.error = QStringLiteral("cannot restrict %1 to its owner").arg(dir);
        return result;
    }
    // Room for "/w2147483647.caption" and the NUL in a socket address.
    if (size_t(native.size()) + 24 > sizeof(sockaddr_un::sun_path)) {
        result.error = QStringLiteral("%1 is too long a path for a socket").arg(dir);
        return result;
    }
    result.path = dir;
    return result;
}

const RuntimeDir &runtimeDir()
{
    static const RuntimeDir dir = decideRuntimeDir();
    return dir;
}

QByteArray socketPath(HWND32 id)
{
    return QFile::encodeName(runtimeDir().path) + "/w" + QByteArray::number(id);
}

QByteArray captionPath(HWND32 id)
{
    return socketPath(id) + ".caption";
}

bool fillAddress(sockaddr_un &addr, const QByteArray &path)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return true;
}

bool peerIsSameUser(int fd, qint64 *pid = nullptr)
{
    ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == geteuid();
}

enum class Liveness { Alive, Stale, Missing };

// Whether a listener answers on the path. ECONNREFUSED means the process that bound it has gone.
Liveness probeSocket(const QByteArray &path)
{
    sockaddr_un addr;
    if (!fillAddress(addr, path))
        return Liveness::Missing;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Liveness::Alive; // cannot tell; never remove on doubt
    const int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    const int err = errno;
    ::close(fd);
    if (rc == 0 || err == EAGAIN || err == EINPROGRESS)
        return Liveness::Alive;
    if (err == ECONNREFUSED)
        return Liveness::Stale;
    if (err == ENOENT)
        return Liveness::Missing;
    return Liveness::Alive;
}

void removeWindowFiles(HWND32 id)
{
    ::unlink(socketPath(id).constData());
    ::unlink(captionPath(id).constData());
}

bool parseWindowName(const char *name, HWND32 *id, bool *isCaption)
{
    if (name[0] != 'w')
        return false;
    const char *p = name + 1;
    quint64 value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 11) {
        value = value * 10 + quint64(*p - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || value == 0 || value > 0x7fffffff)
        return false;
    if (*p == 0)
        *isCaption = false;
    else if (std::strcmp(p, ".caption") == 0)
        *isCaption = true;
    else
        return false;
    *id = HWND32(value);
    return true;
}

// Claims the folder's next sweep: false when another process swept it less than SweepIntervalSeconds
// ago. The stamp's time is the last sweep's; a stamp from the future (the clock was set back) is old.
bool claimSweep(const QByteArray &dir)
{
    const QByteArray stamp = dir + "/.swept";
    struct stat st {};
    const time_t now = ::time(nullptr);
    if (::stat(stamp.constData(), &st) == 0 && st.st_mtime <= now && now - st.st_mtime < SweepIntervalSeconds)
        return false;
    const int fd = ::open(stamp.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::futimens(fd, nullptr);
        ::close(fd);
    }
    return true;
}

// Removes what processes that died left behind: sockets nobody listens on, captions without a
// socket, half-made sockets of processes that no longer exist. Once per process, and at most once per
// SweepIntervalSeconds in the folder: telling a live socket from a dead one takes a connection that its
// window must accept, so programs starting together (a burst of print jobs) would each connect to every
// window of the others. Until the next sweep, FindWindow removes what it meets on the way.
void sweepRuntimeDir()
{
    static std::atomic<bool> swept { false };
    if (swept.exchange(true))
        return;
    const QByteArray dir = QFile::encodeName(runtimeDir().path);
    if (!claimSweep(dir))
        return;
    DIR *handle = opendir(dir.constData());
    if (!handle)
        return;
    std::vector<HWND32> sockets;
    std::vector<HWND32> captions;
    std::vector<QByteArray> temporaries;
    while (dirent *entry = readdir(handle)) {
        HWND32 id = 0;
        bool isCaption = false;
        if (parseWindowName(entry->d_name, &id, &isCaption)) {
            (isCaption ? captions : sockets).push_back(id);
        } else if ((entry->d_name[0] == 't' || entry->d_name[0] == 'c') && std::strchr(entry->d_name, '-')) {
            const long pid = std::strtol(entry->d_name + 1, nullptr, 10);
            if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                temporaries.push_back(dir + '/' + entry->d_name);
        }
    }
    closedir(handle);
    for (HWND32 id : sockets) {
        if (probeSocket(socketPath(id)) == Liveness::Stale) {
            qCDebug(lcMessages) << "removing the stale socket of window" << id;
            removeWindowFiles(id);
        }
    }
    for (HWND32 id : captions) {
        struct stat st {};
        if (lstat(socketPath(id).constData(), &st) != 0 && errno == ENOENT)
            ::unlink(captionPath(id).constData());
    }
    for (const QByteArray &path : temporaries)
        ::unlink(path.constData());
}

// ---------------------------------------------------------------------------------------------------
// Per-thread state

struct ThreadContext;

struct InConnection
{
    int fd = -1;
    HWND32 window = 0;
    qint64 peerPid = 0;
    QByteArray buffer;
    bool dispatching = false;
    bool closed = false;
    bool orphaned = false; // its window went away during a handler: answer, then close
    QSocketNotifier *notifier = nullptr;
};

struct Endpoint
{
    HWND32 id = 0;
    int listenFd = -1;
    QSocketNotifier *listenNotifier = nullptr;
    std::vector<std::shared_ptr<InConnection>> connections;
};

struct OutConnection
{
    int fd = -1;
    HWND32 target = 0;
    bool busy = false;
    QByteArray buffer;
};

enum SendState : int { Queued, Running, Done, Cancelled };

struct InProcessSend
{
    HWND32 target = 0;
    WindowMessage message;
    std::atomic<int> state { Queued };
    qint64 result = 0;
    std::shared_ptr<ThreadContext> waiter;
};

struct QueuedPost
{
    HWND32 target = 0;
    WindowMessage message;
};

struct ThreadContext
{
    int eventFd = -1;

    // Filled by any thread, emptied by the owner thread.
    QMutex mutex;
    std::deque<std::shared_ptr<InProcessSend>> sends;
    std::deque<QueuedPost> posts;

    // Owner thread only.
    std::vector<Endpoint *> endpoints;
    std::vector<std::unique_ptr<OutConnection>> outgoing;
    int windows = 0;
    QSocketNotifier *wakeNotifier = nullptr;
    quint32 nextSeq = 1;

    ThreadContext() { eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~ThreadContext()
    {
        for (const auto &out : outgoing)
            ::close(out->fd);
        if (eventFd >= 0)
            ::close(eventFd);
    }

    void wake() const
    {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(eventFd, &one, sizeof one);
    }
    void clearWake() const
    {
        quint64 value = 0;
        [[maybe_unused]] const auto n = ::read(eventFd, &value, sizeof value);
    }
    bool hasPosts()
    {
        QMutexLocker lock(&mutex);
        return !posts.empty();
    }
};

thread_local std::shared_ptr<ThreadContext> currentThreadContext;

const std::shared_ptr<ThreadContext> &threadContext()
{
    if (!currentThreadContext)
        currentThreadContext = std::make_shared<ThreadContext>();
    return currentThreadContext;
}

struct LocalWindow
{
    MessageWindow *window = nullptr;
    std::shared_ptr<ThreadContext> context;
    QString caption;
};

struct Registry
{
    QMutex mutex;
    QHash<HWND32, LocalWindow> windows;
};

Registry &registry()
{
    static Registry *instance = new Registry; // outlives every window, also at exit
    return *instance;
}

std::shared_ptr<ThreadContext> ownerOf(HWND32 id)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    const auto it = r.windows.constFind(id);
    return it == r.windows.constEnd() ? nullptr : it->context;
}

void retireNotifier(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater(); // it may be the one whose signal is running now
    notifier = nullptr;
}

// Runs the window procedure of a window of this thread; 0 when the window has gone.
qint64 callWindow(ThreadContext &ctx, HWND32 id, const WindowMessage &m)
{
    MessageWindow *window = nullptr;
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        const auto it = r.windows.constFind(id);
        if (it != r.windows.constEnd() && it->context.get() == &ctx)
            window = it->window;
    }
    if (!window)
        return 0;
    try {
        return window->windowProc(m);
    } catch (const std::exception &e) {
        qCWarning(lcMessages) << "window" << id << "message" << m.msg << "raised:" << e.what();
    } catch (...) {
        qCWarning(lcMessages) << "window" << id << "message" << m.msg << "raised an exception";
    }
    return 0;
}

void runQueuedSends(ThreadContext &ctx)
{
    for (;;) {
        std::shared_ptr<InProcessSend> send;
        {
            QMutexLocker lock(&ctx.mutex);
            if (ctx.sends.empty())
                return;
            send = std::move(ctx.sends.front());
            ctx.sends.pop_front();
        }
        int expected = Queued;
        if (!send->state.compare_exchange_strong(expected, Running))
            continue; // the sender gave up before we began
        send->result = callWindow(ctx, send->target, send->message);
        send->state.store(Done, std::memory_order_release);
        send->waiter->wake();
    }
}

// Delivers the posts that are queued now; later ones wait for the next round of the event loop.
void drainPosts(ThreadContext &ctx)
{
    size_t count = 0;
    {
        QMutexLocker lock(&ctx.mutex);
        count = ctx.posts.size();
    }
    for (size_t i = 0; i < count; ++i) {
        QueuedPost post;
        {
            QMutexLocker lock(&ctx.mutex);
            if (ctx.posts.empty())
                break;
            post = std::move(ctx.posts.front());
            ctx.posts.pop_front();
        }
        callWindow(ctx, post.target, post.message);
    }
    if (ctx.hasPosts())
        ctx.wake();
}

void onWake(ThreadContext &ctx)
{
    ctx.clearWake();
    runQueuedSends(ctx);
    drainPosts(ctx);
}

Endpoint *findEndpoint(ThreadContext &ctx, HWND32 id)
{
    for (Endpoint *ep : ctx.endpoints)
        if (ep->id == id)
            return ep;
    return nullptr;
}

void closeConnection(ThreadContext &ctx, const std::shared_ptr<InConnection> &c)
{
    if (c->closed)
        return;
    c->closed = true;
    retireNotifier(c->notifier);
    ::close(c->fd);
    c->fd = -1;
    if (Endpoint *ep = findEndpoint(ctx, c->window)) {
        auto &list = ep->connections;
        list.erase(std::remove(list.begin(), list.end(), c), list.end());
    }
}

// Writes a small frame completely, waiting a little when the socket is full.
bool writeSmall(int fd, const char *data, size_t size)
{
    QDeadlineTimer deadline(ReplyWriteTimeoutMs);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p { fd, POLLOUT, 0 };
            const int wait = int(deadline.remainingTime());
            if (wait <= 0 || ::poll(&p, 1, wait) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void readConnection(ThreadContext &ctx, const std::shared_ptr<InConnection> &c, bool fromEventLoop);

void acceptConnections(ThreadContext &ctx, Endpoint &ep)
{
    for (;;) {
        const int fd = ::accept4(ep.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        auto c = std::make_shared<InConnection>();
        if (!peerIsSameUser(fd, &c->peerPid)) {
            qCWarning(lcMessages) << "window" << ep.id << "refused a connection from another user's process";
            ::close(fd);
            continue;
        }
        c->fd = fd;
        c->window = ep.id;
        c->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        ThreadContext *raw = &ctx;
        std::weak_ptr<InConnection> weak = c;
        QObject::connect(c->notifier, &QSocketNotifier::activated, c->notifier, [raw, weak] {
            if (const auto conn = weak.lock())
                readConnection(*raw, conn, true);
        });
        ep.connections.push_back(std::move(c));
    }
}

void readConnection(ThreadContext &ctx, const std::shared_ptr<InConnection> &c, bool fromEventLoop)
{
    if (c->closed || c->dispatching)
        return;
    bool ended = false;
    for (;;) {
        qsizetype want = 64 * 1024;
        Header pending;
        if (MessageFrame::decode(c->buffer.constData(), c->buffer.size(), pending) == MessageFrame::Status::Complete)
            want = qMax(want, qsizetype(HeaderSize) + qsizetype(pending.length) - c->buffer.size());
        const qsizetype old = c->buffer.size();
        c->buffer.resize(old + want);
        const ssize_t n = ::recv(c->fd, c->buffer.data() + old, size_t(want), MSG_DONTWAIT);
        if (n > 0) {
            c->buffer.resize(old + n);
            if (n < want)
                break;
            continue;
        }
        c->buffer.resize(old);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        ended = true; // end of stream or a socket error
        break;
    }

    bool postsAdded = false;
    qsizetype pos = 0;
    for (;;) {
        Header h;
        const auto status = MessageFrame::decode(c->buffer.constData() + pos, c->buffer.size() - pos, h);
        if (status == MessageFrame::Status::Incomplete)
            break;
        if (status == MessageFrame::Status::Invalid || h.kind == MessageFrame::Reply || h.window != c->window) {
            qCWarning(lcMessages) << "window" << c->window << "dropped a connection that sent an invalid frame";
            closeConnection(ctx, c);
            break;
        }
        if (c->buffer.size() - pos - HeaderSize < qsizetype(h.length))
            break;
        WindowMessage m;
        m.msg = h.msg;
        m.wParam = h.wParam;
        m.lParam = h.lParam;
        m.dwData = h.dwData;
        if (h.length > 0)
            m.data = c->buffer.mid(pos + HeaderSize, h.length);
        m.fromOtherProcess = true;
        m.senderPid = c->peerPid;
        pos += HeaderSize + h.length;
        if (h.kind == MessageFrame::Post) {
            m.sent = false;
            QMutexLocker lock(&ctx.mutex);
            ctx.posts.push_back(QueuedPost { c->window, std::move(m) });
            postsAdded = true;
            continue;
        }
        m.sent = true;
        // The frames behind this one stay in the buffer; nobody reads this connection meanwhile.
        c->dispatching = true;
        if (c->notifier)
            c->notifier->setEnabled(false);
        const qint64 result = callWindow(ctx, c->window, m);
        c->dispatching = false;
        if (c->closed)
            break;
        if (c->notifier && !c->orphaned)
            c->notifier->setEnabled(true);
        Header reply;
        reply.kind = MessageFrame::Reply;
        reply.window = c->window;
        reply.msg = h.msg;
        reply.lParam = result;
        reply.seq = h.seq;
        char frame[HeaderSize];
        MessageFrame::encode(reply, frame);
        if (!writeSmall(c->fd, frame, sizeof frame) || c->orphaned) {
            closeConnection(ctx, c); // an orphan still gave its answer, as a destroyed window does
            break;
        }
    }
    if (!c->closed && pos > 0)
        c->buffer.remove(0, pos);
    if (ended)
        closeConnection(ctx, c);
    // Posts go to the window only from the event loop; a waiting send leaves them queued, and the
    // end of its wait wakes the event loop for them.
    if (postsAdded && fromEventLoop)
        drainPosts(ctx);
}

// ---------------------------------------------------------------------------------------------------
// Sending

int connectWindow(HWND32 id, const QDeadlineTimer &deadline)
{
    if (runtimeDir().path.isEmpty())
        return -1;
    const QByteArray path = socketPath(id);
    sockaddr_un addr;
    if (!fillAddress(addr, path))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!deadline.isForever()) {
        const qint64 ms = qMax<qint64>(1, deadline.remainingTime());
        timeval tv { time_t(ms / 1000), suseconds_t((ms % 1000) * 1000) };
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == ECONNREFUSED) {
            qCDebug(lcMessages) << "removing the stale socket of window" << id;
            removeWindowFiles(id);
        }
        return -1;
    }
    if (!peerIsSameUser(fd)) {
        qCWarning(lcMessages) << "window" << id << "belongs to another user's process: refused";
        ::close(fd);
        return -1;
    }
    const timeval none {};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

OutConnection *acquireConnection(ThreadContext &ctx, HWND32 target, const QDeadlineTimer &deadline, bool *reused)
{
    for (const auto &out : ctx.outgoing) {
        if (out->target == target && !out->busy) {
            *reused = true;
            return out.get();
        }
    }
    *reused = false;
    const int fd = connectWindow(target, deadline);
    if (fd < 0)
        return nullptr;
    if (int(ctx.outgoing.size()) >= MaxCachedConnections) {
        for (auto it = ctx.outgoing.begin(); it != ctx.outgoing.end(); ++it) {
            if (!(*it)->busy) {
                ::close((*it)->fd);
                ctx.outgoing.erase(it);
                break;
            }
        }
    }
    auto out = std::make_unique<OutConnection>();
    out->fd = fd;
    out->target = target;
    ctx.outgoing.push_back(std::move(out));
    return ctx.outgoing.back().get();
}

void dropConnection(ThreadContext &ctx, OutConnection *out)
{
    for (auto it = ctx.outgoing.begin(); it != ctx.outgoing.end(); ++it) {
        if (it->get() == out) {
            ::close(out->fd);
            ctx.outgoing.erase(it);
            return;
        }
    }
}

// What a thread waits for: a frame to write out (and its reply), or an in-process send to finish.
struct Wait
{
    OutConnection *out = nullptr;
    char header[HeaderSize] {};
    QByteArray data;
    size_t written = 0;
    size_t total = 0;
    bool wantReply = false;
    quint32 seq = 0;
    bool replied = false;
    qint64 result = 0;
    InProcessSend *pending = nullptr;
};

enum class WaitResult { Done, Failed, TimedOut };

// Writes as much of the frame as the socket takes. False on a broken connection.
bool writeSome(Wait &w)
{
    while (w.written < w.total) {
        iovec parts[2];
        int count = 0;
        if (w.written < size_t(HeaderSize)) {
            parts[count++] = iovec { w.header + w.written, size_t(HeaderSize) - w.written };
            if (!w.data.isEmpty())
                parts[count++] = iovec { const_cast<char *>(w.data.constData()), size_t(w.data.size()) };
        } else {
            const size_t offset = w.written - size_t(HeaderSize);
            parts[count++] = iovec { const_cast<char *>(w.data.constData()) + offset, size_t(w.data.size()) - offset };
        }
        msghdr msg {};
        msg.msg_iov = parts;
        msg.msg_iovlen = size_t(count);
        const ssize_t n = ::sendmsg(w.out->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            w.written += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

// Reads the reply. False on a broken connection or a frame that is not our reply.
bool readReply(Wait &w)
{
    QByteArray &buf = w.out->buffer;
    bool ended = false;
    for (;;) {
        char chunk[256];
        const ssize_t n = ::recv(w.out->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buf.append(chunk, n);
            if (size_t(n) < sizeof chunk)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        ended = true; // the peer closed, possibly right after answering (a handler that quits)
        break;
    }
    while (!w.replied) {
        Header h;
        const auto status = MessageFrame::decode(buf.constData(), buf.size(), h);
        if (status == MessageFrame::Status::Incomplete)
            return !ended;
        if (status == MessageFrame::Status::Invalid || h.kind != MessageFrame::Reply || h.length != 0)
            return false;
        buf.remove(0, HeaderSize);
        if (h.seq == w.seq) {
            w.replied = true;
            w.result = h.lParam;
        }
    }
    return true;
}

enum class SourceKind { Wake, Out, Listen, Connection };

struct Source
{
    SourceKind kind;
    HWND32 endpoint = 0;
    std::shared_ptr<InConnection> connection;
};

// The heart of every wait: runs the sends that arrive for this thread's windows (from other threads
// and from other processes) until what we wait for is done. Posts that arrive are only queued.
WaitResult pump(ThreadContext &ctx, Wait &w, const QDeadlineTimer &deadline)
{
    std::vector<pollfd> fds;
    std::vector<Source> sources;
    WaitResult result = WaitResult::TimedOut;
    for (;;) {
        if (w.pending && w.pending->state.load(std::memory_order_acquire) == Done) {
            result = WaitResult::Done;
            break;
        }
        if (w.out && w.written == w.total && (!w.wantReply || w.replied)) {
            result = WaitResult::Done;
            break;
        }
        fds.clear();
        sources.clear();
        fds.push_back(pollfd { ctx.eventFd, POLLIN, 0 });
        sources.push_back(Source { SourceKind::Wake, 0, nullptr });
        if (w.out) {
            const short events = short(w.written < w.total ? POLLOUT : POLLIN);
            fds.push_back(pollfd { w.out->fd, events, 0 });
            sources.push_back(Source { SourceKind::Out, 0, nullptr });
        }
        for (Endpoint *ep : ctx.endpoints) {
            fds.push_back(pollfd { ep->listenFd, POLLIN, 0 });
            sources.push_back(Source { SourceKind::Listen, ep->id, nullptr });
            for (const auto &c : ep->connections) {
                if (c->closed || c->dispatching)
                    continue;
                fds.push_back(pollfd { c->fd, POLLIN, 0 });
                sources.push_back(Source { SourceKind::Connection, ep->id, c });
            }
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0) {
            result = WaitResult::TimedOut;
            break;
        }
        const int timeout = remaining < 0 ? -1 : int(qMin<qint64>(remaining, INT_MAX));
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            result = WaitResult::Failed;
            break;
        }
        if (ready == 0) {
            result = WaitResult::TimedOut;
            break;
        }
        bool failed = false;
        for (size_t i = 0; i < fds.size() && !failed; ++i) {
            const short revents = fds[i].revents;
            if (revents == 0)
                continue;
            Source &src = sources[i];
            switch (src.kind) {
            case SourceKind::Wake:
                ctx.clearWake();
                runQueuedSends(ctx);
                break;
            case SourceKind::Out:
                if (w.written < w.total) {
                    if ((revents & (POLLERR | POLLHUP)) || !writeSome(w))
                        failed = true;
                } else if (!readReply(w)) {
                    failed = true;
                }
                break;
            case SourceKind::Listen:
                if (Endpoint *ep = findEndpoint(ctx, src.endpoint))
                    acceptConnections(ctx, *ep);
                break;
            case SourceKind::Connection:
                readConnection(ctx, src.connection, false);
                break;
            }
        }
        if (failed) {
            result = WaitResult::Failed;
            break;
        }
    }
    if (ctx.hasPosts())
        ctx.wake(); // the event loop delivers them once we are back in it
    return result;
}

// Sends or posts a frame to a window of another process.
bool transmit(ThreadContext &ctx, HWND32 target, MessageFrame::Kind kind, const WindowMessage &m,
              const QDeadlineTimer &deadline, qint64 *result)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool reused = false;
        OutConnection *out = acquireConnection(ctx, target, deadline, &reused);
        if (!out)
            return false;
        Wait w;
        w.out = out;
        w.wantReply = kind == MessageFrame::Send;
        w.seq = ctx.nextSeq++;
        w.data = m.data;
        w.total = size_t(HeaderSize) + size_t(m.data.size());
        Header h;
        h.kind = kind;
        h.window = target;
        h.msg = m.msg;
        h.wParam = m.wParam;
        h.lParam = m.lParam;
        h.dwData = m.dwData;
        h.seq = w.seq;
        h.length = quint32(m.data.size());
        MessageFrame::encode(h, w.header);
        out->busy = true;
        out->buffer.clear();
        if (!writeSome(w)) {
            dropConnection(ctx, out);
            if (reused && w.written == 0)
                continue; // the cached connection had gone stale; try a fresh one
            return false;
        }
        const WaitResult r = pump(ctx, w, deadline);
        if (r != WaitResult::Done) {
            // A late answer must not be taken for the next one: this connection is finished.
            dropConnection(ctx, out);
            if (r == WaitResult::TimedOut)
                qCDebug(lcMessages) << "window" << target << "did not answer message" << m.msg << "in time";
            return false;
        }
        out->busy = false;
        if (result)
            *result = w.result;
        return true;
    }
    return false;
}

QDeadlineTimer deadlineFor(int timeoutMs)
{
    return timeoutMs <= 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
}

qint64 sendTo(HWND32 target, WindowMessage m, int timeoutMs, bool *answered = nullptr)
{
    if (answered)
        *answered = false;
    if (target == 0 || target > 0x7fffffff)
        return 0;
    const std::shared_ptr<ThreadContext> &ctx = threadContext();
    const QDeadlineTimer deadline = deadlineFor(timeoutMs);
    m.sent = true;
    if (const std::shared_ptr<ThreadContext> owner = ownerOf(target)) {
        m.fromOtherProcess = false;
        m.senderPid = getpid();
        if (owner == ctx) {
            const qint64 result = callWindow(*ctx, target, m);
            if (answered)
                *answered = true;
            return result;
        }
        auto send = std::make_shared<InProcessSend>();
        send->target = target;
        send->message = std::move(m);
        send->waiter = ctx;
        {
            QMutexLocker lock(&owner->mutex);
            owner->sends.push_back(send);
        }
        owner->wake();
        Wait w;
        w.pending = send.get();
        if (pump(*ctx, w, deadline) == WaitResult::Done) {
            if (answered)
                *answered = true;
            return send->result;
        }
        int expected = Queued;
        if (send->state.compare_exchange_strong(expected, Cancelled))
            return 0;
        // The handler is running: it may be using what lParam points to, so wait for its end.
        pump(*ctx, w, QDeadlineTimer(QDeadlineTimer::Forever));
        if (answered)
            *answered = true;
        return send->result;
    }
    qint64 result = 0;
    const bool done = transmit(*ctx, target, MessageFrame::Send, m, deadline, &result);
    if (answered)
        *answered = done;
    return done ? result : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

QString MessageRuntimeDir(QString *error)
{
    const RuntimeDir &dir = runtimeDir();
    if (error)
        *error = dir.error;
    return dir.path;
}

struct MessageWindow::Private
{
    HWND32 id = 0;
    QString caption;
    Handler handler;
    std::shared_ptr<ThreadContext> context;
    Endpoint endpoint;
    bool reachable = false;
    bool destroyed = false; // taken down: no longer registered nor reachable
    QString error;
    ino_t socketInode = 0;
    ino_t captionInode = 0;

    bool createEndpoint(const QString &dir);
    void writeCaption(const QString &dir);
    void destroyEndpoint();
};

bool MessageWindow::Private::createEndpoint(const QString &dir)
{
    const QByteArray folder = QFile::encodeName(dir);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QStringLiteral("cannot create a socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Bound and listening under a temporary name first, so that the window's own name appears only
    // once it answers: a socket that refuses connections is always a stale one.
    const QByteArray temporary = folder + "/t" + QByteArray::number(getpid()) + '-'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    sockaddr_un addr;
    fillAddress(addr, temporary);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::chmod(temporary.constData(), 0600) != 0
        || ::listen(fd, 128) != 0) {
        error = QStringLiteral("cannot listen in %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        ::unlink(temporary.constData());
        return false;
    }
    HWND32 chosen = 0;
    for (int attempt = 0; attempt < 100 && chosen == 0; ++attempt) {
        const HWND32 candidate = 1 + QRandomGenerator::global()->bounded(0x7fffffffu);
        if (ownerOf(candidate))
            continue;
        const QByteArray path = socketPath(candidate);
        if (::link(temporary.constData(), path.constData()) == 0) {
            chosen = candidate;
            break;
        }
        if (errno != EEXIST) {
            error = QStringLiteral("cannot name a socket in %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
            break;
        }
        if (probeSocket(path) == Liveness::Stale)
            removeWindowFiles(candidate);
    }
    ::unlink(temporary.constData());
    if (chosen == 0) {
        if (error.isEmpty())
            error = QStringLiteral("no free window id");
        ::close(fd);
        return false;
    }
    struct stat st {};
    if (lstat(socketPath(chosen).constData(), &st) == 0)
        socketInode = st.st_ino;
    id = chosen;
    endpoint.id = chosen;
    endpoint.listenFd = fd;
    return true;
}

void MessageWindow::Private::writeCaption(const QString &dir)
{
    const QByteArray temporary = QFile::encodeName(dir) + "/c" + QByteArray::number(getpid()) + '-'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray text = caption.toUtf8();
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    const QByteArray path = captionPath(id);
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        ::unlink(temporary.constData());
        return;
    }
    struct stat st {};
    if (lstat(path.constData(), &st) == 0)
        captionInode = st.st_ino;
}

void MessageWindow::Private::destroyEndpoint()
{
    ThreadContext &ctx = *context;
    auto &list = ctx.endpoints;
    list.erase(std::remove(list.begin(), list.end(), &endpoint), list.end());
    const auto connections = endpoint.connections;
    endpoint.connections.clear();
    for (const auto &c : connections) {
        if (c->dispatching) {
            // Its handler is running further up the stack (the window destroys itself from a
            // handler): the answer is still sent, then the connection is closed.
            c->orphaned = true;
            retireNotifier(c->notifier);
        } else {
            closeConnection(ctx, c);
        }
    }
    retireNotifier(endpoint.listenNotifier);
    ::close(endpoint.listenFd);
    endpoint.listenFd = -1;
    // Remove our names only while they are still ours.
    struct stat st {};
    const QByteArray caption = captionPath(id);
    if (captionInode && lstat(caption.constData(), &st) == 0 && st.st_ino == captionInode)
        ::unlink(caption.constData());
    const QByteArray path = socketPath(id);
    if (socketInode && lstat(path.constData(), &st) == 0 && st.st_ino == socketInode)
        ::unlink(path.constData());
}

MessageWindow::MessageWindow(const QString &caption, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->caption = caption;
    d->context = threadContext();
    ThreadContext &ctx = *d->context;
    if (ctx.windows++ == 0) {
        ctx.wakeNotifier = new QSocketNotifier(ctx.eventFd, QSocketNotifier::Read);
        ThreadContext *raw = &ctx;
        QObject::connect(ctx.wakeNotifier, &QSocketNotifier::activated, ctx.wakeNotifier, [raw] { onWake(*raw); });
    }

    QString dirError;
    const QString dir = MessageRuntimeDir(&dirError);
    if (dir.isEmpty()) {
        d->error = dirError;
        qCWarning(lcMessages) << "windows are not reachable from other processes:" << dirError;
    } else {
        sweepRuntimeDir();
        d->reachable = d->createEndpoint(dir);
        if (!d->reachable)
            qCWarning(lcMessages) << "window not reachable from other processes:" << d->error;
    }

    Registry &r = registry();
    {
        QMutexLocker lock(&r.mutex);
        while (d->id == 0) {
            const HWND32 candidate = 1 + QRandomGenerator::global()->bounded(0x7fffffffu);
            if (!r.windows.contains(candidate))
                d->id = candidate;
        }
        r.windows.insert(d->id, LocalWindow { this, d->context, caption });
    }

    if (d->reachable) {
        if (!caption.isEmpty())
            d->writeCaption(dir);
        Endpoint *ep = &d->endpoint;
        ep->listenNotifier = new QSocketNotifier(ep->listenFd, QSocketNotifier::Read);
        ThreadContext *raw = &ctx;
        const HWND32 id = d->id;
        QObject::connect(ep->listenNotifier, &QSocketNotifier::activated, ep->listenNotifier, [raw, id] {
            if (Endpoint *found = findEndpoint(*raw, id))
                acceptConnections(*raw, *found);
        });
        ctx.endpoints.push_back(ep);
    }
}

MessageWindow::~MessageWindow()
{
    if (threadContext() != d->context)
        qCWarning(lcMessages) << "window" << d->id << "destroyed outside its own thread";
    destroyWindow();
    ThreadContext &ctx = *d->context;
    if (--ctx.windows == 0)
        retireNotifier(ctx.wakeNotifier);
}

void MessageWindow::destroyWindow()
{
    if (d->destroyed)
        return;
    d->destroyed = true;
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        r.windows.remove(d->id);
    }
    if (d->reachable)
        d->destroyEndpoint();
    d->reachable = false;
}

HWND32 MessageWindow::handle() const
{
    return d->id;
}

QString MessageWindow::caption() const
{
    return d->caption;
}

bool MessageWindow::isReachable() const
{
    return d->reachable;
}

QString MessageWindow::errorString() const
{
    return d->error;
}

void MessageWindow::setHandler(Handler handler)
{
    d->handler = std::move(handler);
}

qint64 MessageWindow::windowProc(const WindowMessage &m)
{
    if (!d->handler)
        return 0;
    const Handler handler = d->handler; // the handler may destroy this window
    return handler(m);
}

bool PostMessage(HWND32 window, quint32 msg, quint64 wParam, qint64 lParam)
{
    if (window == 0 || window > 0x7fffffff || msg == WindowMessage::CopyData)
        return false;
    WindowMessage m;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    if (const std::shared_ptr<ThreadContext> owner = ownerOf(window)) {
        m.senderPid = getpid();
        {
            QMutexLocker lock(&owner->mutex);
            owner->posts.push_back(QueuedPost { window, std::move(m) });
        }
        owner->wake();
        return true;
    }
    return transmit(*threadContext(), window, MessageFrame::Post, m, QDeadlineTimer(PostTimeoutMs), nullptr);
}

qint64 SendMessage(HWND32 window, quint32 msg, quint64 wParam, qint64 lParam, int timeoutMs)
{
    WindowMessage m;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    return sendTo(window, std::move(m), timeoutMs);
}

qint64 SendCopyData(HWND32 window, quint64 wParam, quint64 dwData, const QByteArray &data, int timeoutMs,
                    bool *answered)
{
    if (answered)
        *answered = false;
    if (quint64(data.size()) > MessageFrame::MaxData)
        return 0;
    WindowMessage m;
    m.msg = WindowMessage::CopyData;
    m.wParam = wParam;
    m.dwData = dwData;
    m.data = data;
    return sendTo(window, std::move(m), timeoutMs, answered);
}

HWND32 FindWindow(const QString &caption)
{
    if (caption.isEmpty())
        return 0;
    HWND32 best = 0;
    timespec bestTime {};
    const QString dir = MessageRuntimeDir();
    if (!dir.isEmpty()) {
        const QByteArray folder = QFile::encodeName(dir);
        if (DIR *handle = opendir(folder.constData())) {
            std::vector<HWND32> ids;
            while (dirent *entry = readdir(handle)) {
                HWND32 id = 0;
                bool isCaption = false;
                if (parseWindowName(entry->d_name, &id, &isCaption) && isCaption)
                    ids.push_back(id);
            }
            closedir(handle);
            for (HWND32 id : ids) {
                QFile file(QFile::decodeName(captionPath(id)));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QString text = QString::fromUtf8(file.read(4096));
                struct stat st {};
                if (text.compare(caption, Qt::CaseInsensitive) != 0 || fstat(file.handle(), &st) != 0)
                    continue;
                if (!ownerOf(id)) {
                    const Liveness alive = probeSocket(socketPath(id));
                    if (alive != Liveness::Alive) {
                        removeWindowFiles(id);
                        continue;
                    }
                }
                if (best == 0 || st.st_mtim.tv_sec > bestTime.tv_sec
                    || (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec > bestTime.tv_nsec)) {
                    best = id;
                    bestTime = st.st_mtim;
                }
            }
        }
    }
    if (best == 0) {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        for (auto it = r.windows.constBegin(); it != r.windows.constEnd(); ++it) {
            if (it->caption.compare(caption, Qt::CaseInsensitive) == 0)
                best = it.key();
        }
    }
    return best;
}

bool IsWindow(HWND32 window)
{
    if (window == 0 || window > 0x7fffffff)
        return false;
    if (ownerOf(window))
        return true;
    if (MessageRuntimeDir().isEmpty())
        return false;
    switch (probeSocket(socketPath(window))) {
    case Liveness::Alive:
        return true;
    case Liveness::Stale:
        removeWindowFiles(window);
        return false;
    case Liveness::Missing:
        break;
    }
    return false;
}

qint64 WindowProcessId(HWND32 window)
{
    if (window == 0 || window > 0x7fffffff)
        return 0;
    if (ownerOf(window))
        return getpid();
    const int fd = connectWindow(window, QDeadlineTimer(PostTimeoutMs));
    if (fd < 0)
        return 0;
    qint64 pid = 0;
    peerIsSameUser(fd, &pid);
    ::close(fd);
    return pid;
}

qint64 MaxCopyDataSize()
{
    return qint64(MessageFrame::MaxData);
}
