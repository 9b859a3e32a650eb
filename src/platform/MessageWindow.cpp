/*
 * Creates and tears down the windows of this process: each MessageWindow gets an id, an entry in
 * the process registry and, when the runtime directory is usable, a listening Unix socket named
 * after that id plus an optional caption file. The constructor makes the socket first, so the id
 * it chooses becomes the window's id, then registers the window, then writes the caption and
 * starts watching the socket. The first window of a thread also starts watching the thread's wake
 * eventfd, and the last one to go stops watching it. destroyWindow undoes the registration and the
 * socket only once, and the destructor reaches it too.
 */
#include "MessageLayer.h"

#include "MessageRuntimeDir.h"
#include "MessageThreadContext.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Messaging;

struct MessageWindow::Private
{
    HWND32 id = 0;
    QString caption;
    Handler handler;
    std::shared_ptr<ThreadContext> context;
    // The endpoint lives inside Private; its address is what the thread context's endpoints list
    // holds, from the end of the constructor until destroyEndpoint erases it.
    Endpoint endpoint;
    bool reachable = false;
    bool destroyed = false; // taken down: no longer registered nor reachable
    QString error;
    // Inodes of the socket and caption names as this window created them; 0 means the name was
    // never recorded, and then destroyEndpoint leaves that name alone.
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
    const QByteArray temporary = folder + "/t" + QByteArray::number(getpid()) + '-' +
                                 QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    sockaddr_un addr;
    fillAddress(addr, temporary);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(temporary.constData(), 0600) != 0 || ::listen(fd, 128) != 0) {
        error = QStringLiteral("cannot listen in %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        ::unlink(temporary.constData());
        return false;
    }
    HWND32 chosen = 0;
    // Up to 100 random ids from 1 to 0x7fffffff are tried. link() creates the final name in one
    // step and fails with EEXIST when it is taken, so two processes cannot both claim a name. An
    // id already used by a window of this process is skipped without touching the directory.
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
            error = QStringLiteral("cannot name a socket in %1: %2")
                        .arg(dir, QString::fromLocal8Bit(strerror(errno)));
            break;
        }
        // When a taken name belongs to a stale socket, its files are removed, but the loop goes on
        // with a fresh random candidate rather than retrying this one.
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
    struct stat st
    {
    };
    // If lstat fails, socketInode stays 0 and this window never unlinks the socket name.
    if (lstat(socketPath(chosen).constData(), &st) == 0)
        socketInode = st.st_ino;
    id = chosen;
    endpoint.id = chosen;
    endpoint.listenFd = fd;
    return true;
}

void MessageWindow::Private::writeCaption(const QString &dir)
{
    const QByteArray temporary = QFile::encodeName(dir) + "/c" + QByteArray::number(getpid()) + '-' +
                                 QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // O_EXCL with a random suffix makes the open fail rather than reuse an existing file; on any
    // failure no caption is written and captionInode stays 0.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray text = caption.toUtf8();
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    const QByteArray path = captionPath(id);
    // rename swaps the caption in at once, so a reader sees either the old text or the whole new
    // one; a short write or a failed rename drops the temporary file instead.
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        ::unlink(temporary.constData());
        return;
    }
    struct stat st
    {
    };
    if (lstat(path.constData(), &st) == 0)
        captionInode = st.st_ino;
}

void MessageWindow::Private::destroyEndpoint()
{
    ThreadContext &ctx = *context;
    auto &list = ctx.endpoints;
    list.erase(std::remove(list.begin(), list.end(), &endpoint), list.end());
    // The loop walks a copy, and the endpoint's own list is already empty before any connection is
    // closed.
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
    struct stat st
    {
    };
    const QByteArray caption = captionPath(id);
    if (captionInode && lstat(caption.constData(), &st) == 0 && st.st_ino == captionInode)
        ::unlink(caption.constData());
    const QByteArray path = socketPath(id);
    if (socketInode && lstat(path.constData(), &st) == 0 && st.st_ino == socketInode)
        ::unlink(path.constData());
}

MessageWindow::MessageWindow(const QString &caption, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->caption = caption;
    d->context = threadContext();
    ThreadContext &ctx = *d->context;
    // Only the first window of a thread creates the wake notifier; the destructor retires it when
    // this count drops back to 0.
    if (ctx.windows++ == 0) {
        ctx.wakeNotifier = new QSocketNotifier(ctx.eventFd, QSocketNotifier::Read);
        ThreadContext *raw = &ctx;
        QObject::connect(ctx.wakeNotifier, &QSocketNotifier::activated, ctx.wakeNotifier,
                         [raw] { onWake(*raw); });
    }

    QString dirError;
    const QString dir = MessageRuntimeDir(&dirError);
    if (dir.isEmpty()) {
        d->error = dirError;
        qCWarning(lcMessages) << "windows are not reachable from other processes:" << dirError;
    } else {
        sweepRuntimeDir();
        // When this fails, d->id stays 0, and the registry loop below picks the id.
        d->reachable = d->createEndpoint(dir);
        if (!d->reachable)
            qCWarning(lcMessages) << "window not reachable from other processes:" << d->error;
    }

    Registry &r = registry();
    {
        QMutexLocker lock(&r.mutex);
        // After a successful createEndpoint, d->id is already set and this loop is skipped;
        // otherwise random ids are drawn until one is not in the registry. The draw and the insert
        // happen under the same lock.
        while (d->id == 0) {
            const HWND32 candidate = 1 + QRandomGenerator::global()->bounded(0x7fffffffu);
            if (!r.windows.contains(candidate))
                d->id = candidate;
        }
        r.windows.insert(d->id, LocalWindow{this, d->context, caption});
    }

    if (d->reachable) {
        if (!caption.isEmpty())
            d->writeCaption(dir);
        Endpoint *ep = &d->endpoint;
        ep->listenNotifier = new QSocketNotifier(ep->listenFd, QSocketNotifier::Read);
        ThreadContext *raw = &ctx;
        const HWND32 id = d->id;
        // The lambda looks the endpoint up by id instead of capturing ep, so an activation after
        // destroyEndpoint has removed it accepts nothing.
        QObject::connect(ep->listenNotifier, &QSocketNotifier::activated, ep->listenNotifier, [raw, id] {
            if (Endpoint *found = findEndpoint(*raw, id))
                acceptConnections(*raw, *found);
        });
        ctx.endpoints.push_back(ep);
    }
}

MessageWindow::~MessageWindow()
{
    // A destruction from another thread only gets a warning; teardown still runs on the context of
    // the creating thread.
    if (threadContext() != d->context)
        qCWarning(lcMessages) << "window" << d->id << "destroyed outside its own thread";
    destroyWindow();
    ThreadContext &ctx = *d->context;
    if (--ctx.windows == 0)
        retireNotifier(ctx.wakeNotifier);
}

void MessageWindow::destroyWindow()
{
    // A window already destroyed from its handler is not taken down a second time by the
    // destructor.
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
    // The copy keeps the callable alive while it runs, even if it calls setHandler or deletes the
    // window; with no handler set the result is 0.
    const Handler handler = d->handler; // the handler may destroy this window
    return handler(m);
}
