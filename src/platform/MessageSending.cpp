/*
 * Carries sends and posts from this thread to any window. sendTo picks the route: a window of this
 * thread is called directly, a window of another thread gets an InProcessSend queued on its
 * owner's context, and any other window gets a frame over a per-thread cached Unix socket
 * connection (transmit). Every wait goes through pump, which polls the thread's wake descriptor,
 * the outgoing socket, and the listening and inbound sockets of the thread's own windows, so this
 * thread answers sends for its windows while it waits. A connection is marked busy while its frame
 * is in flight, and a connection whose exchange failed or ran out of time is dropped, never
 * reused.
 */
#include "MessageSending.h"

#include "MessageRuntimeDir.h"
#include "MessageThreadContext.h"

#include <QMutex>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Messaging {

namespace {

using MessageFrame::Header;
using MessageFrame::HeaderSize;

// The limit on cached outgoing connections per thread. When the limit is reached, the oldest idle
// connection is evicted; if every connection is busy, the list grows past the limit.
constexpr int MaxCachedConnections = 64;

// Busy connections are skipped, so a nested send to the same target (from a handler that runs
// during pump) opens its own connection. *reused lets transmit retry once with a fresh connection.
OutConnection *acquireConnection(ThreadContext &ctx, HWND32 target, const QDeadlineTimer &deadline,
                                 bool *reused)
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
    // Eviction happens only after a new connection has been made, so a failed connect never costs
    // a cached one.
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
    // No-op when the connection is no longer in the list. After a drop, the pointer must not be
    // used.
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
    // The wait is either a socket exchange (out set) or an in-process send (pending set); pump
    // ends on whichever is present.
    OutConnection *out = nullptr;
    char header[HeaderSize]{};
    QByteArray data;
    // written counts bytes across header and data together; total is HeaderSize plus the data
    // size.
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
        // While the header is incomplete, the rest of the header and all the data go in one
        // gathered sendmsg; after that only the data is left. Example: written = HeaderSize + 40
        // with 100 data bytes gives offset 40 and 60 bytes to write.
        if (w.written < size_t(HeaderSize)) {
            parts[count++] = iovec{w.header + w.written, size_t(HeaderSize) - w.written};
            if (!w.data.isEmpty())
                parts[count++] = iovec{const_cast<char *>(w.data.constData()), size_t(w.data.size())};
        } else {
            const size_t offset = w.written - size_t(HeaderSize);
            parts[count++] =
                iovec{const_cast<char *>(w.data.constData()) + offset, size_t(w.data.size()) - offset};
        }
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = size_t(count);
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of SIGPIPE.
        const ssize_t n = ::sendmsg(w.out->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            w.written += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the socket is full: true, and pump resumes on POLLOUT. A zero write or any
        // other error means the connection is broken.
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

// Reads the reply. False on a broken connection or a frame that is not our reply.
bool readReply(Wait &w)
{
    // Appends to the connection's buffer until a short read, EAGAIN or the end of the stream.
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
    // Replies whose seq differs from ours are discarded as late answers to earlier frames. Only
    // header-only Reply frames are accepted. A reply that arrived before the peer closed is still
    // taken. An incomplete frame is only an error once the peer has closed.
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
    // sources[i] describes fds[i]; both vectors are rebuilt in step every round.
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
        // Checked before each poll, so a send completed by a handler in the previous round ends
        // the wait without polling again.
        if (w.pending && w.pending->state.load(std::memory_order_acquire) == Done) {
            result = WaitResult::Done;
            break;
        }
        if (w.out && w.written == w.total && (!w.wantReply || w.replied)) {
            result = WaitResult::Done;
            break;
        }
        // Rebuilt every round, because handlers run here may add or remove windows and
        // connections.
        fds.clear();
        sources.clear();
        fds.push_back(pollfd{ctx.eventFd, POLLIN, 0});
        sources.push_back(Source{SourceKind::Wake, 0, nullptr});
        if (w.out) {
            // POLLOUT until the frame is fully written, then POLLIN for the reply. A post has
            // wantReply false and finishes once written.
            const short events = short(w.written < w.total ? POLLOUT : POLLIN);
            fds.push_back(pollfd{w.out->fd, events, 0});
            sources.push_back(Source{SourceKind::Out, 0, nullptr});
        }
        for (Endpoint *ep : ctx.endpoints) {
            fds.push_back(pollfd{ep->listenFd, POLLIN, 0});
            sources.push_back(Source{SourceKind::Listen, ep->id, nullptr});
            for (const auto &c : ep->connections) {
                // A connection that is dispatching has a handler running deeper in this stack;
                // reading it again would dispatch frames out of order.
                if (c->closed || c->dispatching)
                    continue;
                fds.push_back(pollfd{c->fd, POLLIN, 0});
                sources.push_back(Source{SourceKind::Connection, ep->id, c});
            }
        }
        const qint64 remaining = deadline.remainingTime();
        // A deadline that has already passed ends the wait without polling. Forever (-1) makes the
        // poll wait without limit.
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
        // The first failure stops handling the rest of this round's ready sources.
        for (size_t i = 0; i < fds.size() && !failed; ++i) {
            const short revents = fds[i].revents;
            if (revents == 0)
                continue;
            Source &src = sources[i];
            switch (src.kind) {
            case SourceKind::Wake:
                ctx.clearWake();
                // Only in-process sends run here; posts stay queued for the event loop.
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
                // Looked up again by id because a handler earlier in this round may have destroyed
                // the window.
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

QDeadlineTimer deadlineFor(int timeoutMs)
{
    // timeoutMs <= 0 means no limit, as SendMessage promises.
    return timeoutMs <= 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
}

} // namespace

int connectWindow(HWND32 id, const QDeadlineTimer &deadline)
{
    // An empty path means there is no usable runtime folder, so no window of another process can
    // be reached.
    if (runtimeDir().path.isEmpty())
        return -1;
    const QByteArray path = socketPath(id);
    sockaddr_un addr;
    if (!fillAddress(addr, path))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // SO_SNDTIMEO bounds a connect that blocks on a full backlog. It is at least 1 ms, because a
    // zero timeout would mean no limit. Example: 1500 ms left gives {1 s, 500000 µs}.
    if (!deadline.isForever()) {
        const qint64 ms = qMax<qint64>(1, deadline.remainingTime());
        timeval tv{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        // ECONNREFUSED means the owner process has gone, so its files are removed here as well as
        // by the sweep.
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
    // The timeout is cleared and the socket made non-blocking, because later writes run through
    // writeSome and pump under their own deadline.
    const timeval none{};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends or posts a frame to a window of another process.
bool transmit(ThreadContext &ctx, HWND32 target, MessageFrame::Kind kind, const WindowMessage &m,
              const QDeadlineTimer &deadline, qint64 *result)
{
    // A second attempt happens only when a reused cached connection failed before any byte was
    // written.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool reused = false;
        OutConnection *out = acquireConnection(ctx, target, deadline, &reused);
        if (!out)
            return false;
        Wait w;
        w.out = out;
        w.wantReply = kind == MessageFrame::Send;
        // The per-thread sequence number lets readReply match the reply to this frame.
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
        // Marked busy before writing so nested sends inside pump pick another connection; leftover
        // buffered bytes are cleared.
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
        // The connection becomes idle again only after a complete exchange.
        out->busy = false;
        if (result)
            *result = w.result;
        return true;
    }
    return false;
}

qint64 sendTo(HWND32 target, WindowMessage m, int timeoutMs, bool *answered)
{
    if (answered)
        *answered = false;
    // Ids outside 1..0x7fffffff answer 0 without any lookup.
    if (target == 0 || target > 0x7fffffff)
        return 0;
    const std::shared_ptr<ThreadContext> &ctx = threadContext();
    const QDeadlineTimer deadline = deadlineFor(timeoutMs);
    m.sent = true;
    // ownerOf knows only windows of this process; every other id goes over a socket.
    if (const std::shared_ptr<ThreadContext> owner = ownerOf(target)) {
        m.fromOtherProcess = false;
        m.senderPid = getpid();
        // A direct call counts as answered even when the window has just gone and callWindow
        // returns 0.
        if (owner == ctx) {
            const qint64 result = callWindow(*ctx, target, m);
            if (answered)
                *answered = true;
            return result;
        }
        // Shared ownership keeps the record alive for the owner thread even after this sender has
        // returned.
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
        // This exchange races runQueuedSends' Queued to Running. If the sender wins, the handler
        // never runs. If it loses, the handler is running or done, and the unlimited pump returns
        // as soon as the state is Done.
        int expected = Queued;
        if (send->state.compare_exchange_strong(expected, Cancelled))
            return 0;
        // The handler is running: it may be using what lParam points to, so wait for its end.
        pump(*ctx, w, QDeadlineTimer(QDeadlineTimer::Forever));
        if (answered)
            *answered = true;
        return send->result;
    }
    // Another process's window: answered is exactly whether transmit got a reply.
    qint64 result = 0;
    const bool done = transmit(*ctx, target, MessageFrame::Send, m, deadline, &result);
    if (answered)
        *answered = done;
    return done ? result : 0;
}

} // namespace Messaging
