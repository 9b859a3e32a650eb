/*
 * The inbound side of the message layer and each thread's state. Each thread gets its
 * ThreadContext on first use, and a process-wide Registry maps window ids to their window and
 * owning context. Messages reach windows in three ways: in-process sends and posts queued on the
 * context, handled by onWake; and frames read from accepted socket connections by readConnection,
 * called either from a QSocketNotifier in the event loop or from pump while a send waits. Sends
 * run at once and are answered with a Reply frame. Posts are only queued and reach the window from
 * the event loop through drainPosts.
 */
#include "MessageThreadContext.h"

#include "MessageFrame.h"
#include "MessageRuntimeDir.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace Messaging {

namespace {

using MessageFrame::Header;
using MessageFrame::HeaderSize;

// The bound on writing one reply frame to a peer that does not read.
constexpr int ReplyWriteTimeoutMs = 2000;

// One context per thread, made by threadContext on first use.
thread_local std::shared_ptr<ThreadContext> currentThreadContext;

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
            pollfd p{fd, POLLOUT, 0};
            // An expired deadline, a poll timeout or a poll error all end the write with false.
            const int wait = int(deadline.remainingTime());
            if (wait <= 0 || ::poll(&p, 1, wait) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

const std::shared_ptr<ThreadContext> &threadContext()
{
    if (!currentThreadContext)
        currentThreadContext = std::make_shared<ThreadContext>();
    return currentThreadContext;
}

Registry &registry()
{
    // Never deleted, so windows destroyed during static destruction still find it.
    static Registry *instance = new Registry; // outlives every window, also at exit
    return *instance;
}

std::shared_ptr<ThreadContext> ownerOf(HWND32 id)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    const auto it = r.windows.constFind(id);
    // The context is copied under the lock; the result is null for an unknown id.
    return it == r.windows.constEnd() ? nullptr : it->context;
}

// Disabled at once so no further activations arrive before the deferred deletion; the caller's
// pointer is nulled.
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
        // Only a window owned by the given context runs here; a window of another thread gives 0.
        // windowProc is called after the registry lock is released.
        if (it != r.windows.constEnd() && it->context.get() == &ctx)
            window = it->window;
    }
    if (!window)
        return 0;
    // An exception from a handler is logged and answered with 0, so it never unwinds through pump
    // or the event loop.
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
    // Takes one send at a time and releases the lock during the handler, so sends queued meanwhile
    // run in the same loop.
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
        // Queued becomes Running only if the sender has not cancelled.
        if (!send->state.compare_exchange_strong(expected, Running))
            continue; // the sender gave up before we began
        send->result = callWindow(ctx, send->target, send->message);
        // The release store pairs with the acquire load in pump, so the waiter sees the result.
        // The waiter is woken after that.
        send->state.store(Done, std::memory_order_release);
        send->waiter->wake();
    }
}

// Delivers the posts that are queued now; later ones wait for the next round of the event loop.
void drainPosts(ThreadContext &ctx)
{
    // The count is taken first, so posts queued by these handlers wait for the next round.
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
    // The wake is cleared before handling, so a wake that arrives during the handlers is not lost.
    // Sends run before posts.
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
    // Closing a second time does nothing. The caller's shared_ptr keeps the object alive after it
    // leaves the endpoint's list.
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

void acceptConnections(ThreadContext &ctx, Endpoint &ep)
{
    // Accepts until the backlog is empty (EAGAIN) or another error; EINTR and ECONNABORTED are
    // retried.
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
        // The weak pointer turns a pending activation of a closed connection into a no-op. Because
        // the notifier is the context object, the connection dies with it.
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
        // Reads at least 64 KiB. When a full header is already buffered, it asks for the rest of
        // that frame at once. Example: length 200000 with HeaderSize + 1000 bytes buffered gives
        // 199000.
        qsizetype want = 64 * 1024;
        Header pending;
        if (MessageFrame::decode(c->buffer.constData(), c->buffer.size(), pending) ==
            MessageFrame::Status::Complete)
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
        // An invalid frame, a Reply sent to a window, or a frame for another window closes the
        // connection.
        if (status == MessageFrame::Status::Invalid || h.kind == MessageFrame::Reply ||
            h.window != c->window) {
            qCWarning(lcMessages) << "window" << c->window
                                  << "dropped a connection that sent an invalid frame";
            closeConnection(ctx, c);
            break;
        }
        // The frame's data has not all arrived; its header stays buffered for the next read.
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
            ctx.posts.push_back(QueuedPost{c->window, std::move(m)});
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
        // A handler may have closed this connection; then no reply is written and the loop stops.
        if (c->closed)
            break;
        // An orphaned connection keeps its notifier off and is closed right after its reply.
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
    // Consumed frames are removed; a partial frame stays for the next read.
    if (!c->closed && pos > 0)
        c->buffer.remove(0, pos);
    // Closed only after the frames received before the end of the stream have been handled.
    if (ended)
        closeConnection(ctx, c);
    // Posts go to the window only from the event loop; a waiting send leaves them queued, and the
    // end of its wait wakes the event loop for them.
    if (postsAdded && fromEventLoop)
        drainPosts(ctx);
}

} // namespace Messaging
