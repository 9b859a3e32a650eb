#pragma once
// The message layer's state of one thread (ThreadContext), the registry of the windows of this
// process, and the inbound side: connections accepted on a window's socket, the frames read from them
// and the window procedures they call. Internal to the message layer; MessageLayer.h is its public face.

#include "MessageLayer.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

class QSocketNotifier;

namespace Messaging {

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
    std::atomic<int> state{Queued};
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

// The calling thread's context, made on first use.
const std::shared_ptr<ThreadContext> &threadContext();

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

Registry &registry();
// The context of the thread that owns window `id` in this process; null when it is not ours.
std::shared_ptr<ThreadContext> ownerOf(HWND32 id);
void retireNotifier(QSocketNotifier *&notifier);

// Runs the window procedure of a window of this thread; 0 when the window has gone.
qint64 callWindow(ThreadContext &ctx, HWND32 id, const WindowMessage &m);
void runQueuedSends(ThreadContext &ctx);
// Delivers the posts that are queued now; later ones wait for the next round of the event loop.
void drainPosts(ThreadContext &ctx);
void onWake(ThreadContext &ctx);
Endpoint *findEndpoint(ThreadContext &ctx, HWND32 id);
void closeConnection(ThreadContext &ctx, const std::shared_ptr<InConnection> &c);
void acceptConnections(ThreadContext &ctx, Endpoint &ep);
void readConnection(ThreadContext &ctx, const std::shared_ptr<InConnection> &c, bool fromEventLoop);

} // namespace Messaging
