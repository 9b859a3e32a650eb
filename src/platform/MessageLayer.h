#pragma once
// The message layer: windows as message endpoints, and post / send / copy data between them, in one
// process or between processes of the same user.
//
// A window (`MessageWindow`) is an endpoint with a non-zero 31-bit id, written in decimal on command
// lines. It belongs to the thread that created it; its window procedure always runs on that thread.
// Other processes reach it through a Unix socket in the private runtime folder (see
// MessageRuntimeDir); the frames on that socket are described in docs/message-frames.md.
//
//   post          queued, no answer. The message is handled by the owner thread's event loop, in
//                 the order posted (per sender).
//   send          synchronous with a 64-bit result. A send to a window of the calling thread calls
//                 its window procedure directly. A send to another thread or process waits for the
//                 answer; while it waits, the calling thread still handles the sends that arrive for
//                 its own windows (so a handler may send back to its sender), and posts that arrive
//                 meanwhile wait until the send has returned and the event loop runs again.
//   copy data     a send of WM_COPYDATA (74) with wParam, dwData and exactly the given bytes (no
//                 terminator is added). Copy data cannot be posted.
//
// A send answers 0 when the window does not exist, its process has gone (at once), the peer belongs to
// another user (refused), or no answer came within timeoutMs. timeoutMs <= 0 waits without limit.
//
// Peers are checked with SO_PEERCRED on both ends: only processes of the same effective user can talk.
// Pointers in lParam mean something only in process: a handler that takes a pointer must check
// `!m.fromOtherProcess` first.
//
// In process, a send from a worker thread to a window of the main thread runs the window procedure on
// the main thread (from its event loop, or from inside a send it is waiting in) and returns its result.
// Once the handler has begun, the sender waits for its end even when timeoutMs passes, so a record
// passed by pointer is never released under a running handler.
//
// Library: `messaging` (links `platform`). The frame format is in docs/message-frames.md, and the
// program `msgtool` (dist/desktop) speaks it from the command line. Inside the library:
// MessageRuntimeDir (the runtime folder), MessageThreadContext (each thread's state and the inbound
// side), MessageSending (the outbound side), MessageWindow.cpp and MessageLayer.cpp (this header).
//
// Changes to the first sketch: WindowMessage also says whether the message was sent (`sent`);
// MessageWindow can take a handler function instead of a subclass (`setHandler`); it reports whether
// other processes can reach it (`isReachable`, `errorString`); FindWindow compares captions ignoring
// case, as the platform it stands in for did. Windows must be created and destroyed on their own thread
// while a QCoreApplication exists; moving a MessageWindow to another thread is not supported.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

using HWND32 = quint32;

struct WindowMessage
{
    // The message number of WM_COPYDATA; the other numbers of the system live with its protocol.
    static constexpr quint32 CopyData = 74;

    quint32 msg = 0;
    quint64 wParam = 0;
    qint64 lParam = 0;
    quint64 dwData = 0; // WM_COPYDATA only
    QByteArray data;    // WM_COPYDATA bytes, exactly cbData of them
    bool fromOtherProcess = false;
    qint64 senderPid = 0; // the sending process (this one when in process)
    bool sent = false;    // true for a send (an answer is awaited), false for a post
};

class MessageWindow : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<qint64(const WindowMessage &)>;

    explicit MessageWindow(const QString &caption = {}, QObject *parent = nullptr);
    // Destroys the window (destroyWindow) when it is still up.
    ~MessageWindow() override;

    // Takes the window down while the object lives on, as DestroyWindow does: its socket and caption
    // leave the runtime folder, and no process (this one included) finds or reaches it any more. For
    // a program that then ends at once, without destroying its objects.
    void destroyWindow();

    HWND32 handle() const;
    QString caption() const;

    // True when other processes can reach this window (its socket exists in the runtime folder).
    // In-process messages work either way.
    bool isReachable() const;
    QString errorString() const;

    // Called by the default windowProc; unset, windowProc answers 0.
    void setHandler(Handler handler);

    // The window procedure; runs on the window's thread. Its result is the answer to a send.
    virtual qint64 windowProc(const WindowMessage &m);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

bool PostMessage(HWND32 window, quint32 msg, quint64 wParam, qint64 lParam);
qint64 SendMessage(HWND32 window, quint32 msg, quint64 wParam, qint64 lParam, int timeoutMs = 5000);
// *answered (when given) tells whether the receiver took the data and answered: false when the window
// does not exist, the data is larger than MaxCopyDataSize, the peer is refused or the time ran out.
qint64 SendCopyData(HWND32 window, quint64 wParam, quint64 dwData, const QByteArray &data,
                    int timeoutMs = 5000, bool *answered = nullptr);
// The most bytes one copy data can carry.
qint64 MaxCopyDataSize();

// The newest live window whose caption equals `caption` ignoring case; 0 when none. Sockets left
// behind by processes that died are removed on the way.
HWND32 FindWindow(const QString &caption);
bool IsWindow(HWND32 window);
// The process that owns the window; 0 when the window does not exist.
qint64 WindowProcessId(HWND32 window);

// The private runtime folder: $QUORLAN_RUNTIME_DIR, else $XDG_RUNTIME_DIR/quorlan, else
// /tmp/quorlan-<uid>; created with mode 0700 when missing. It must be a real folder owned by the
// effective user with no access for others (a wider mode of our own folder is narrowed to 0700);
// otherwise the result is empty and *error says why. Decided once per process.
QString MessageRuntimeDir(QString *error = nullptr);
