// The message layer between real processes and between threads of one process.

#include "MessageFrame.h"
#include "MessageLayer.h"
#include "PeerMessages.h"
#include "PeerProcess.h"
#include "TestMain.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds the path of a window's socket in the message runtime directory: id 42 gives "<runtime
// dir>/w42". Tests add ".caption" to this path to reach the window's caption file.
QByteArray socketFile(HWND32 id)
{
    return QFile::encodeName(MessageRuntimeDir()) + "/w" + QByteArray::number(id);
}

// A window of the test process that records what it gets.
struct Recorder
{
    MessageWindow window;
    QList<WindowMessage> posts;
    QList<WindowMessage> sends;
    // Decides the answer to a sent message. When it is unset, every send is recorded and answered
    // 0.
    std::function<qint64(const WindowMessage &)> onSend;

    explicit Recorder(const QString &caption = {}) : window(caption)
    {
        // Posts and sends go into separate lists, so tests can tell which messages came through
        // which path and in what order. A post is always answered 0, because no one waits for its
        // result.
        window.setHandler([this](const WindowMessage &m) -> qint64 {
            if (!m.sent) {
                posts.append(m);
                return 0;
            }
            sends.append(m);
            return onSend ? onSend(m) : 0;
        });
    }
};

// Waits for a forked child while the event loop runs; its exit status, -1 on a timeout.
int waitChild(pid_t pid, int timeoutMs)
{
    // The loop polls with WNOHANG and pumps events in 10 ms slices, so windows of this process can
    // still serve while the child runs.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        int status = 0;
        // A child that ended by a signal counts as 100. For example, a child killed by its own
        // alarm() after a read that never returned gets 100, never 0.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // On timeout the child is killed and then reaped, so no zombie is left behind. Callers see -1.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

void dropToNobody()
{
    // Runs only in forked children. Where the user lookup finds nothing, the fallback ids are
    // used.
    const passwd *nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    // setgid has to come first, because once the uid is dropped the process may no longer change
    // its group. If either call fails, the child exits with 90, which makes the test's comparison
    // with 0 fail.
    if (setgid(gid) != 0 || setuid(uid) != 0)
        _exit(90);
}

} // namespace

// QTest runs the private slots in the order they are declared. Most of them share the one peer
// process started in initTestCase.
class TestMessageLayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendReturnsResult_data();
    void sendReturnsResult();
    void sendBackToWaitingSender();
    void nestedSendsBothWays();
    void postsArriveInOrderAfterTheSend();
    void postsFromUsArriveInOrder();
    void copyDataArrivesByteExact_data();
    void copyDataArrivesByteExact();
    void bigCopiesBothWaysAtOnce();
    void copyDataCannotBePosted();
    void vanishedPeerAnswersZeroAtOnce_data();
    void vanishedPeerAnswersZeroAtOnce();
    void peerDyingInHandlerAnswersZero();
    void answerArrivesWhenPeerQuitsRightAfter();
    void windowDestroyedInItsHandlerStillAnswers();
    void hungPeerAnswersZeroAfterTimeout();
    void findByCaptionAndStaleCleanup();
    void staleFilesSweptByNewWindow_data();
    void staleFilesSweptByNewWindow();
    void otherUserCannotSend();
    void otherUserWindowIsRefused();
    void rawFrames_data();
    void rawFrames();
    void sameThreadSendCallsHandlerDirectly();
    void workerSendRunsOnMainThread();
    void workersAreServedOneAtATime();
    void workerSendHandledWhileMainWaitsForPeer();
    void workerSendGivesUpBeforeHandlerStarts();
    void windowOfAWorkerThreadRunsThere();
    void postsFromWorkersKeepTheirOrder();
    void destroyedWindowRemovesItsSocket();
    void msgtoolListensAndSends();
    void cleanupTestCase();

private:
    // Lives as long as the test object. Every window's socket and caption file lands in this
    // directory.
    QTemporaryDir m_runtime;
    // Started once and kept across tests. Tests that kill, stop or close a peer make their own
    // PeerProcess instead, so this one stays usable.
    PeerProcess m_peer;
};

void TestMessageLayer::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // The variable is set before anything asks for the runtime directory or starts the peer. The
    // comparison below checks that MessageRuntimeDir follows it.
    qputenv("QUORLAN_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    QString error;
    QCOMPARE(MessageRuntimeDir(&error), m_runtime.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(m_peer.start());
    QVERIFY(m_peer.window != 0);
}

void TestMessageLayer::cleanupTestCase()
{
    // Stops the shared peer. Peers made inside single tests are handled by their own PeerProcess
    // objects when they go out of scope.
    m_peer.stop();
}

void TestMessageLayer::sendReturnsResult_data()
{
    QTest::addColumn<quint32>("msg");
    QTest::addColumn<quint64>("wParam");
    QTest::addColumn<qint64>("lParam");
    QTest::addColumn<qint64>("expected");
    // Each row names a peer message, its two parameters and the answer it should bring back, so
    // 64-bit values can be checked crossing the process boundary.
    QTest::newRow("small") << Peer::EchoL << quint64(1) << qint64(42) << qint64(42);
    QTest::newRow("negative lParam") << Peer::EchoL << quint64(0) << qint64(-7) << qint64(-7);
    // The largest and smallest qint64 show that lParam keeps every bit and its sign on the way
    // there and back.
    QTest::newRow("largest lParam") << Peer::EchoL << quint64(0) << std::numeric_limits<qint64>::max()
                                    << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest lParam") << Peer::EchoL << quint64(0) << std::numeric_limits<qint64>::min()
                                     << std::numeric_limits<qint64>::min();
    // EchoW answers with wParam, so a value above 32 bits proves wParam is not cut to 32 bits.
    QTest::newRow("64-bit wParam") << Peer::EchoW << quint64(0x123456789abcdefULL) << qint64(0)
                                   << qint64(0x123456789abcdefLL);
    // A message the peer has no case for is answered 0, not with an error.
    QTest::newRow("unknown message") << quint32(0x7777) << quint64(5) << qint64(5) << qint64(0);
}

void TestMessageLayer::sendReturnsResult()
{
    QFETCH(quint32, msg);
    QFETCH(quint64, wParam);
    QFETCH(qint64, lParam);
    QFETCH(qint64, expected);
    QCOMPARE(SendMessage(m_peer.window, msg, wParam, lParam), expected);
    // The window id alone is enough to get the pid of the process that owns it.
    QCOMPARE(WindowProcessId(m_peer.window), m_peer.process.processId());
    QVERIFY(IsWindow(m_peer.window));
}

void TestMessageLayer::sendBackToWaitingSender()
{
    Recorder me;
    // The peer answers with our result plus one, so 21 doubled to 42 comes back as 43. Any other
    // message gets -1 and would spoil the total.
    me.onSend = [](const WindowMessage &m) -> qint64 { return m.msg == Peer::Callback ? m.lParam * 2 : -1; };
    // The peer's handler sends to us while we wait in our send: both complete.
    QCOMPARE(SendMessage(m_peer.window, Peer::CallBack, me.window.handle(), 21), qint64(43));
    QCOMPARE(me.sends.size(), 1);
    // The nested send reached our handler while we were blocked in our own send, and it is marked
    // as coming from the peer's pid.
    QVERIFY(me.sends.at(0).fromOtherProcess);
    QCOMPARE(me.sends.at(0).senderPid, m_peer.process.processId());
}

void TestMessageLayer::nestedSendsBothWays()
{
    // us -> peer (CallBack) -> us (Callback) -> peer (EchoL) -> answer travels back down the chain.
    Recorder me;
    me.onSend = [this](const WindowMessage &m) -> qint64 {
        // The peer sends back the same lParam it was given. 5 becomes 105, EchoL returns 105, our
        // handler gives 1050, and the peer adds one for 1051.
        return SendMessage(m_peer.window, Peer::EchoL, 0, m.lParam + 100) * 10;
    };
    QCOMPARE(SendMessage(m_peer.window, Peer::CallBack, me.window.handle(), 5), qint64((5 + 100) * 10 + 1));
    // And the connections are fine for a plain send afterwards.
    QCOMPARE(SendMessage(m_peer.window, Peer::EchoL, 0, 9), qint64(9));
}

void TestMessageLayer::postsArriveInOrderAfterTheSend()
{
    Recorder me;
    const int count = 50;
    // Starts at -1, so a handler that never runs cannot pass the check against 0.
    qsizetype postsSeenBySend = -1;
    me.onSend = [&](const WindowMessage &) -> qint64 {
        // Records how many posts had already arrived when the peer's send was handled inside our
        // waiting send.
        postsSeenBySend = me.posts.size();
        return 0;
    };
    // The peer posts to us while we wait in our send, then sends to us; the send is handled during
    // the wait, the posts reach us only after our send has returned.
    QCOMPARE(SendMessage(m_peer.window, Peer::PostThenReply, me.window.handle(), count), qint64(count));
    // Exactly one send arrived, and no post was delivered during the wait. The posts arrive only
    // once the event loop runs again.
    QCOMPARE(me.sends.size(), 1);
    QCOMPARE(postsSeenBySend, qsizetype(0));
    QCOMPARE(me.posts.size(), 0);
    // QTRY_COMPARE pumps the event loop until all count posts have arrived, and each wParam must
    // equal its index.
    QTRY_COMPARE(me.posts.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(me.posts.at(i).msg, Peer::Posted);
        QCOMPARE(me.posts.at(i).wParam, quint64(i));
        QVERIFY(!me.posts.at(i).sent);
    }
}

void TestMessageLayer::postsFromUsArriveInOrder()
{
    const int count = 2000;
    // Each post carries its index in wParam, so the peer can check the order in which the posts
    // reach it.
    for (int i = 0; i < count; ++i)
        QVERIFY(PostMessage(m_peer.window, Peer::Record, quint64(i), 0));
    // The Report send is repeated until it answers count or QTRY_COMPARE's timeout runs out.
    QTRY_COMPARE(SendMessage(m_peer.window, Peer::Report, 0, 0), qint64(count));
}

void TestMessageLayer::copyDataArrivesByteExact_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("hex text, no terminator") << QByteArrayLiteral("0A1B2C3D4E5F");
    QTest::newRow("inner NULs") << QByteArray("a\0b\0\0c", 6);
    // The size is 3 MiB plus 17 bytes, so it is not a round size, and Qt::Uninitialized is fine
    // because every byte is written below.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator gen(7);
    for (char &c : big)
        c = char(gen.bounded(256));
    QTest::newRow("3 MiB of random bytes") << big;
}

void TestMessageLayer::copyDataArrivesByteExact()
{
    QFETCH(QByteArray, data);
    const quint64 wParam = 0x1122334455ULL;
    // dwData is the data size, so it differs from wParam. LastCopy can then report each field
    // without mixing them up.
    const quint64 dwData = quint64(data.size());
    // The peer answers a copy with a hash of the bytes it received, so one wrong, lost or added
    // byte changes the answer.
    QCOMPARE(SendCopyData(m_peer.window, wParam, dwData, data), Peer::hashOf(data));
    // LastCopy with wParam 0, 1 or 2 asks the peer for the last copy's wParam, its dwData, or its
    // byte count.
    QCOMPARE(SendMessage(m_peer.window, Peer::LastCopy, 0, 0), qint64(wParam));
    QCOMPARE(SendMessage(m_peer.window, Peer::LastCopy, 1, 0), qint64(dwData));
    QCOMPARE(SendMessage(m_peer.window, Peer::LastCopy, 2, 0), qint64(data.size()));
}

void TestMessageLayer::bigCopiesBothWaysAtOnce()
{
    // Both sides write more than a socket holds to each other at the same moment: each keeps
    // reading what arrives for its window while it writes, so neither waits for the other forever.
    Recorder me;
    // Our handler answers with the size of the data it got. The check below compares the bytes
    // themselves.
    me.onSend = [](const WindowMessage &m) -> qint64 { return m.data.size(); };
    const int size = 8 * 1024 * 1024;
    const QByteArray ours(size, 'u');
    // The post asks the peer to send size bytes back to our window. Our own 8 MiB copy then goes
    // out while that one is on its way.
    QVERIFY(PostMessage(m_peer.window, Peer::CopyBack, me.window.handle(), size));
    // The timeout is 10000 instead of the default, so a large transfer has time to finish.
    QCOMPARE(SendCopyData(m_peer.window, 1, 2, ours, 10000), Peer::hashOf(ours));
    // The peer's copy may still arrive after our send returns, so the check waits. The data must
    // be all 'q', and dwData must carry the size.
    QTRY_COMPARE(me.sends.size(), 1);
    QCOMPARE(me.sends.at(0).data, QByteArray(size, 'q'));
    QCOMPARE(me.sends.at(0).dwData, quint64(size));
}

void TestMessageLayer::copyDataCannotBePosted()
{
    // Copy data can only be sent, because its bytes must outlive the call. Posting it is refused
    // with false.
    QVERIFY(!PostMessage(m_peer.window, WindowMessage::CopyData, 1, 0));
    // Window id 0 is never a window: a post to it fails, and a send to it answers 0.
    QVERIFY(!PostMessage(0, Peer::Record, 0, 0));
    QCOMPARE(SendMessage(0, Peer::EchoL, 0, 1), qint64(0));
}

void TestMessageLayer::vanishedPeerAnswersZeroAtOnce_data()
{
    QTest::addColumn<bool>("connectedBefore");
    QTest::newRow("never talked to") << false;
    QTest::newRow("connection kept from before") << true;
}

void TestMessageLayer::vanishedPeerAnswersZeroAtOnce()
{
    QFETCH(bool, connectedBefore);
    PeerProcess doomed;
    QVERIFY(doomed.start());
    // In the "kept" row, an earlier send leaves an open connection behind, so the dead peer is met
    // on an existing socket instead of at connect time.
    if (connectedBefore)
        QCOMPARE(SendMessage(doomed.window, Peer::EchoL, 0, 3), qint64(3));
    doomed.process.kill();
    QVERIFY(doomed.process.waitForFinished(10000));

    QElapsedTimer timer;
    timer.start();
    // The timeout is 5000 ms, yet the answer must come within 100 ms. A dead peer is found out at
    // once instead of by waiting.
    QCOMPARE(SendMessage(doomed.window, Peer::EchoL, 0, 3, 5000), qint64(0));
    QVERIFY2(timer.elapsed() < 100, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!PostMessage(doomed.window, Peer::Record, 0, 0));
    QVERIFY(!IsWindow(doomed.window));
    // The failed attempt also removes the dead window's socket file from the runtime directory.
    QVERIFY(!QFile::exists(QFile::decodeName(socketFile(doomed.window))));
}

void TestMessageLayer::peerDyingInHandlerAnswersZero()
{
    PeerProcess doomed;
    QVERIFY(doomed.start());
    QElapsedTimer timer;
    timer.start();
    // The peer dies inside its handler. The broken connection ends the wait well before the 5000
    // ms timeout.
    QCOMPARE(SendMessage(doomed.window, Peer::Die, 0, 0, 5000), qint64(0));
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
}

void TestMessageLayer::answerArrivesWhenPeerQuitsRightAfter()
{
    // The reply and the end of the connection come together; the reply still counts.
    PeerProcess quitting;
    QVERIFY(quitting.start());
    // Quit answers 1 and the peer then exits with code 0. The reply must still be read even though
    // the socket closes right after it.
    QCOMPARE(SendMessage(quitting.window, Peer::Quit, 0, 0), qint64(1));
    QVERIFY(quitting.process.waitForFinished(10000));
    QCOMPARE(quitting.process.exitCode(), 0);
}

void TestMessageLayer::windowDestroyedInItsHandlerStillAnswers()
{
    PeerProcess closing;
    QVERIFY(closing.start());
    QCOMPARE(SendMessage(closing.window, Peer::EchoL, 0, 1), qint64(1));
    // CloseWindow destroys the peer's window inside its handler and still answers 5. The process
    // keeps running without the window.
    QCOMPARE(SendMessage(closing.window, Peer::CloseWindow, 0, 0), qint64(5));
    QVERIFY(!IsWindow(closing.window));
    QElapsedTimer timer;
    timer.start();
    // The window is gone, so a new send answers 0 quickly, even though the process is alive.
    QCOMPARE(SendMessage(closing.window, Peer::EchoL, 0, 1), qint64(0));
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(closing.process.state(), QProcess::Running);

    // The same in process, on our own thread.
    auto own = std::make_unique<MessageWindow>();
    // The handler destroys its own window through the unique_ptr. The answer 6 must still reach
    // the caller after the window is gone.
    own->setHandler([&own](const WindowMessage &) -> qint64 {
        own.reset();
        return 6;
    });
    // handle() is read before the send, while own still holds the window.
    QCOMPARE(SendMessage(own->handle(), 1, 0, 0), qint64(6));
    QVERIFY(!own);
}

void TestMessageLayer::hungPeerAnswersZeroAfterTimeout()
{
    PeerProcess hung;
    QVERIFY(hung.start());
    QCOMPARE(SendMessage(hung.window, Peer::EchoL, 0, 1), qint64(1));
    // SIGSTOP freezes the peer without closing its sockets, so only the timeout can end the send.
    hung.signal(SIGSTOP);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(SendMessage(hung.window, Peer::EchoL, 0, 2, 300), qint64(0));
    const qint64 waited = timer.elapsed();
    // The lower bound of 290 instead of 300 allows for timer granularity. The upper bound shows
    // the send does not wait far past its timeout.
    QVERIFY2(waited >= 290 && waited < 3000, qPrintable(QString::number(waited)));
    hung.signal(SIGCONT);
    // The late answer to the abandoned send is never taken for the answer to a new one.
    QCOMPARE(SendMessage(hung.window, Peer::EchoL, 0, 3), qint64(3));
    QCOMPARE(SendMessage(hung.window, Peer::EchoL, 0, 4), qint64(4));
}

void TestMessageLayer::findByCaptionAndStaleCleanup()
{
    // The random number keeps the caption from matching any other window in the runtime directory.
    const QString caption = QStringLiteral("Peer Caption %1").arg(QRandomGenerator::global()->generate());
    PeerProcess found;
    QVERIFY(found.start({QStringLiteral("--caption"), caption}));
    QCOMPARE(FindWindow(caption), found.window);
    // The caption lookup ignores case but matches whole captions only, so the added "x" finds
    // nothing.
    QCOMPARE(FindWindow(caption.toUpper()), found.window);
    QCOMPARE(FindWindow(caption + QStringLiteral("x")), HWND32(0));

    found.process.kill();
    QVERIFY(found.process.waitForFinished(10000));
    QVERIFY(QFile::exists(QFile::decodeName(socketFile(found.window)))); // left behind by the killed process
    // The lookup finds the caption of the killed window, finds no one listening, removes both of
    // its files, and returns 0.
    QCOMPARE(FindWindow(caption), HWND32(0));
    QVERIFY(!QFile::exists(QFile::decodeName(socketFile(found.window))));
    QVERIFY(!QFile::exists(QFile::decodeName(socketFile(found.window) + ".caption")));

    // The caption is free again for a new window.
    Recorder again(caption);
    QCOMPARE(FindWindow(caption), again.window.handle());
}

void TestMessageLayer::staleFilesSweptByNewWindow_data()
{
    // How long ago the folder was last swept, when at all; whether a new process sweeps it again.
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<int>("sweptSecondsAgo");
    QTest::addColumn<bool>("sweeps");
    // Each row gives whether a .swept stamp exists, how many seconds old its time is, and whether
    // a new process should sweep. Ten seconds ago is within the minute, so no sweep happens. A
    // stamp an hour in the future counts as old enough.
    QTest::newRow("never swept") << false << 0 << true;
    QTest::newRow("swept two minutes ago") << true << 120 << true;
    QTest::newRow("swept ten seconds ago") << true << 10 << false;
    QTest::newRow("stamp from the future (clock set back)") << true << -3600 << true;
}

void TestMessageLayer::staleFilesSweptByNewWindow()
{
    QFETCH(bool, stamped);
    QFETCH(int, sweptSecondsAgo);
    QFETCH(bool, sweeps);

    // A socket nobody listens on, with a caption, as a process that was killed leaves them.
    const HWND32 staleId = 2000000000u + QRandomGenerator::global()->bounded(100000u);
    const QByteArray path = socketFile(staleId);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // bind creates the socket file. Closing the socket without listen leaves a file that nobody
    // answers on.
    QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    QFile caption(QFile::decodeName(path + ".caption"));
    QVERIFY(caption.open(QIODevice::WriteOnly));
    caption.write("Stale");
    caption.close();

    const QByteArray stamp = QFile::encodeName(MessageRuntimeDir()) + "/.swept";
    ::unlink(stamp.constData());
    if (stamped) {
        QFile made(QFile::decodeName(stamp));
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        // Both access and modification times are set back by sweptSecondsAgo. A negative value
        // puts the stamp in the future.
        const timespec when{::time(nullptr) - sweptSecondsAgo, 0};
        const timespec times[2] = {when, when};
        QCOMPARE(::utimensat(AT_FDCWD, stamp.constData(), times, 0), 0);
    }

    // A new process sweeps when it makes its first window, unless the folder was swept within the
    // minute; it works normally either way.
    PeerProcess fresh;
    QVERIFY(fresh.start({QStringLiteral("--caption"), QStringLiteral("Stale")}));
    // If the new process swept, the stale socket and caption are gone. If it did not, both are
    // still there.
    QCOMPARE(QFile::exists(QFile::decodeName(path)), !sweeps);
    QCOMPARE(caption.exists(), !sweeps);
    struct stat st
    {
    };
    QCOMPARE(::stat(stamp.constData(), &st), 0);
    // A sweep renews the stamp to now. For example, with the ten-second row the stamp stays ten
    // seconds old, outside the last five seconds, which matches sweeps being false.
    QCOMPARE(st.st_mtime >= ::time(nullptr) - 5 && st.st_mtime <= ::time(nullptr), sweeps);

    // Left for a later sweep, the stale window is still never found, and is removed on the way.
    QCOMPARE(FindWindow(QStringLiteral("Stale")), fresh.window);
    QVERIFY(!QFile::exists(QFile::decodeName(path)));
    QVERIFY(!caption.exists());
    QCOMPARE(SendMessage(staleId, Peer::EchoL, 0, 1), qint64(0));
}

void TestMessageLayer::otherUserCannotSend()
{
    // Changing to another user's uid needs root. Without it the test is skipped.
    if (geteuid() != 0)
        QSKIP("needs root to run a process as another user");
    Recorder me;
    me.onSend = [](const WindowMessage &) -> qint64 { return 77; };
    // Open the folder and the socket to everybody, so that only the peer check stands in the way.
    const QByteArray dir = QFile::encodeName(MessageRuntimeDir());
    const QByteArray path = socketFile(me.window.handle());
    // 0711 lets other users pass through the directory without listing it, and 0666 lets them
    // connect to the socket. So the window's check of the connecting peer is the only thing that
    // can refuse.
    QCOMPARE(chmod(dir.constData(), 0711), 0);
    QCOMPARE(chmod(path.constData(), 0666), 0);

    // A header-only Send frame with seq 1. If it were served, the child would read an answer.
    char frame[MessageFrame::HeaderSize];
    MessageFrame::Header h;
    h.kind = MessageFrame::Send;
    h.window = me.window.handle();
    h.msg = Peer::EchoL;
    h.lParam = 5;
    h.seq = 1;
    MessageFrame::encode(h, frame);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));

    // The expected warning is registered before the fork, because the window logs it when it
    // refuses the connection while waitChild pumps events.
    ExpectWarning(
        QStringLiteral("window %1 refused a connection from another user's process").arg(me.window.handle()));
    const pid_t child = fork();
    if (child == 0) {
        dropToNobody();
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            _exit(2); // could not even reach it: the test would prove nothing
        if (write(fd, frame, sizeof frame) != sizeof frame)
            _exit(0); // already closed on us
        // The alarm ends a child whose read never returns. waitChild then reports 100, not 0.
        alarm(10);
        char reply[MessageFrame::HeaderSize];
        const ssize_t n = read(fd, reply, sizeof reply);
        // The child exits 0 when the window closed the connection or the read failed, and 1 when
        // an answer came.
        _exit(n <= 0 ? 0 : 1);
    }
    const int status = waitChild(child, 15000);
    // The permissions are put back before the checks, because a failing QCOMPARE returns at once
    // and would leave them open.
    chmod(dir.constData(), 0700);
    chmod(path.constData(), 0600);
    QCOMPARE(status, 0);
    QCOMPARE(me.sends.size(), 0);
    QCOMPARE(me.posts.size(), 0);
    // Our own user is still served.
    QCOMPARE(SendMessage(m_peer.window, Peer::CallBack, me.window.handle(), 1), qint64(78));
}

void TestMessageLayer::otherUserWindowIsRefused()
{
    if (geteuid() != 0)
        QSKIP("needs root to run a process as another user");
    // Another user's process listens; a name in our folder points at its socket.
    QTemporaryDir theirs(QStringLiteral("/tmp/quorlan-other-XXXXXX"));
    QVERIFY(theirs.isValid());
    const passwd *nobody = getpwnam("nobody");
    QVERIFY(chown(QFile::encodeName(theirs.path()).constData(), nobody ? nobody->pw_uid : 65534, 0) == 0);
    chmod(QFile::encodeName(theirs.path()).constData(), 0755);
    const QByteArray theirSocket = QFile::encodeName(theirs.path()) + "/s";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, theirSocket.constData(), size_t(theirSocket.size()));

    // The pipe tells the parent when the child is listening, so the symlink is not used before the
    // socket exists.
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        dropToNobody();
        alarm(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // Exit 2 means the child could not set up its listener, 3 means accept failed, and 1 means
        // it received bytes. Only 0 means both connections were closed unused.
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
            _exit(2);
        [[maybe_unused]] const auto w = write(ready[1], "r", 1);
        // One connection for SendMessage, one for WindowProcessId: the listener is still there for both.
        for (int i = 0; i < 2; ++i) {
            const int conn = accept(fd, nullptr, nullptr);
            if (conn < 0)
                _exit(3);
            char buf[64];
            if (read(conn, buf, sizeof buf) != 0)
                _exit(1); // 0: the connection was closed without a single byte
            ::close(conn);
        }
        _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    QCOMPARE(read(ready[0], &c, 1), ssize_t(1));
    ::close(ready[0]);

    // These ids start at 2100000000, so they never meet the stale ids of
    // staleFilesSweptByNewWindow.
    const HWND32 fakeId = 2100000000u + QRandomGenerator::global()->bounded(100000u);
    // The symlink makes the other user's socket look like window fakeId in our directory.
    QCOMPARE(symlink(theirSocket.constData(), socketFile(fakeId).constData()), 0);
    const QString refused =
        QStringLiteral("window %1 belongs to another user's process: refused").arg(fakeId);
    ExpectWarning(refused); // by SendMessage
    ExpectWarning(refused); // by WindowProcessId
    // Both calls refuse the window, log the warning once each, and close their connection without
    // writing a byte.
    QCOMPARE(SendMessage(fakeId, Peer::EchoL, 0, 1, 2000), qint64(0));
    QCOMPARE(WindowProcessId(fakeId), qint64(0));
    QCOMPARE(waitChild(child, 15000), 0);
    ::unlink(socketFile(fakeId).constData());
}

void TestMessageLayer::rawFrames_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("answered");
    // Each row names a way to damage a hand-built frame and says whether the window should still
    // answer it.
    QTest::newRow("whole frame") << QString() << true;
    QTest::newRow("one byte at a time") << QStringLiteral("bytewise") << true;
    QTest::newRow("another window's id") << QStringLiteral("target") << false;
    QTest::newRow("wrong magic") << QStringLiteral("magic") << false;
    QTest::newRow("unknown kind") << QStringLiteral("kind") << false;
    QTest::newRow("a reply sent to a window") << QStringLiteral("reply") << false;
    QTest::newRow("length above the cap") << QStringLiteral("length") << false;
}

void TestMessageLayer::rawFrames()
{
    QFETCH(QString, fault);
    QFETCH(bool, answered);
    Recorder me;
    // With lParam 21, the doubled answer 42 proves the frame reached the handler.
    me.onSend = [](const WindowMessage &m) -> qint64 { return m.lParam * 2; };
    const QByteArray path = socketFile(me.window.handle());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    char frame[MessageFrame::HeaderSize];
    MessageFrame::Header h;
    h.kind = MessageFrame::Send;
    h.window = me.window.handle();
    h.msg = Peer::EchoL;
    h.lParam = 21;
    h.seq = 9;
    if (fault == QLatin1String("target"))
        h.window ^= 1;
    if (fault == QLatin1String("reply"))
        h.kind = MessageFrame::Reply;
    if (fault == QLatin1String("length"))
        h.length = MessageFrame::MaxData + 1;
    MessageFrame::encode(h, frame);
    if (!answered) {
        // Registered before any byte is written, because the window may reject the frame while
        // events are pumped.
        ExpectWarning(QStringLiteral("window %1 dropped a connection that sent an invalid frame")
                          .arg(me.window.handle()));
    }
    // These two faults are made after encoding: byte 0 is changed for the magic row and byte 5 for
    // the kind row, so encode cannot mend them.
    if (fault == QLatin1String("magic"))
        frame[0] = 'X';
    if (fault == QLatin1String("kind"))
        frame[5] = 9;
    if (fault == QLatin1String("bytewise")) {
        for (char byte : frame) {
            QCOMPARE(::write(fd, &byte, 1), ssize_t(1));
            // Pumping after each byte makes the window read many partial frames before the last
            // byte comes.
            QCoreApplication::processEvents(); // the window sees every piece on its own
        }
    } else {
        QCOMPARE(::write(fd, frame, sizeof frame), ssize_t(sizeof frame));
    }

    auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        // A zero timeout makes poll only look. QTRY_VERIFY repeats it while the event loop lets
        // the window act.
        return ::poll(&p, 1, 0) > 0;
    };
    QTRY_VERIFY(readable());
    char reply[MessageFrame::HeaderSize];
    // MSG_DONTWAIT keeps the read from blocking. 0 means the window closed the connection, and a
    // full header means it answered.
    const ssize_t n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    ::close(fd);
    if (!answered) {
        QCOMPARE(n, ssize_t(0)); // closed without an answer
        QCOMPARE(me.sends.size(), 0);
        return;
    }
    QCOMPARE(n, ssize_t(sizeof reply));
    MessageFrame::Header r;
    // The answer must keep seq 9, so the sender can tell which of its sends it belongs to.
    QCOMPARE(MessageFrame::decode(reply, n, r), MessageFrame::Status::Complete);
    QCOMPARE(r.kind, quint8(MessageFrame::Reply));
    QCOMPARE(r.seq, quint32(9));
    QCOMPARE(r.lParam, qint64(42));
    QCOMPARE(me.sends.size(), 1);
}

void TestMessageLayer::sameThreadSendCallsHandlerDirectly()
{
    Recorder me;
    bool inside = false;
    me.onSend = [&inside](const WindowMessage &m) -> qint64 {
        inside = true;
        // A send from this thread never counts as from another process, so the sum 41 plus 1 comes
        // back instead of -1.
        return m.fromOtherProcess ? -1 : m.lParam + 1;
    };
    QCOMPARE(SendMessage(me.window.handle(), Peer::EchoL, 0, 41), qint64(42));
    QVERIFY(inside);
    // The handler ran during the SendMessage call itself, without a trip through the event loop.
    QCOMPARE(me.sends.at(0).senderPid, qint64(getpid()));
    // A post to a window of our own thread waits for the event loop.
    QVERIFY(PostMessage(me.window.handle(), Peer::Record, 1, 2));
    // The post is only queued for now, and it is delivered when QTRY_COMPARE runs the loop.
    QCOMPARE(me.posts.size(), 0);
    QTRY_COMPARE(me.posts.size(), 1);
}

void TestMessageLayer::workerSendRunsOnMainThread()
{
    Recorder me;
    QThread *handlerThread = nullptr;
    me.onSend = [&handlerThread](const WindowMessage &m) -> qint64 {
        handlerThread = QThread::currentThread();
        return m.lParam * 3;
    };
    std::atomic<qint64> result{-1};
    const HWND32 target = me.window.handle();
    std::unique_ptr<QThread> worker(
        QThread::create([&result, target] { result = SendMessage(target, 1, 0, 14); }));
    worker->start();
    // QTRY_COMPARE pumps the main event loop, which is how the worker's send gets served.
    QTRY_COMPARE(result.load(), qint64(42));
    QVERIFY(worker->wait(5000));
    QCOMPARE(handlerThread, QThread::currentThread());
}

void TestMessageLayer::workersAreServedOneAtATime()
{
    Recorder me;
    int inside = 0;
    int mostInside = 0;
    me.onSend = [&](const WindowMessage &m) -> qint64 {
        // inside counts handlers running at once. mostInside of 1 at the end shows no send ever
        // started during another.
        mostInside = qMax(mostInside, ++inside);
        const qint64 r = m.lParam + qint64(m.wParam);
        --inside;
        return r;
    };
    const HWND32 target = me.window.handle();
    constexpr int threads = 6;
    constexpr int perThread = 200;
    std::atomic<int> wrong{0};
    std::atomic<int> finished{0};
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Each answer must equal i + t, so an answer given to the wrong thread or the
                // wrong call is counted as wrong.
                if (SendMessage(target, 1, quint64(t), i) != i + t)
                    ++wrong;
            }
            ++finished;
        }));
        workers.back()->start();
    }
    // 6 threads times 200 sends make 1200 handler calls, which is why the timeout is long.
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), threads, 20000);
    for (auto &w : workers)
        QVERIFY(w->wait(5000));
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(me.sends.size(), threads * perThread);
    QCOMPARE(mostInside, 1);
}

void TestMessageLayer::workerSendHandledWhileMainWaitsForPeer()
{
    Recorder me;
    std::atomic<bool> workerDone{false};
    bool doneBeforeMainReturned = false;
    me.onSend = [](const WindowMessage &m) -> qint64 { return m.lParam; };
    const HWND32 target = me.window.handle();
    // The semaphore makes sure the worker is running before the main thread starts its own wait.
    QSemaphore started;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        started.release();
        if (SendMessage(target, 1, 0, 99, 10000) == 99)
            workerDone = true;
    }));
    worker->start();
    QVERIFY(started.tryAcquire(1, 5000));
    // The main thread waits in a send to a peer that takes its time; the worker's send to our window
    // must be served during that wait, not after it.
    QCOMPARE(SendMessage(m_peer.window, Peer::Slow, 8, 1500, 10000), qint64(8));
    // Read right after the main send returns, so it shows whether the worker finished during that
    // wait.
    doneBeforeMainReturned = workerDone.load();
    QVERIFY(worker->wait(10000));
    QVERIFY(doneBeforeMainReturned);
}

void TestMessageLayer::workerSendGivesUpBeforeHandlerStarts()
{
    Recorder me;
    me.onSend = [](const WindowMessage &) -> qint64 { return 5; };
    const HWND32 target = me.window.handle();
    QSemaphore finished;
    std::atomic<qint64> result{-1};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // The timeout is 150 ms. The main thread is blocked on the semaphore, not in the event
        // loop, so nothing serves this send.
        result = SendMessage(target, 1, 0, 0, 150);
        finished.release();
    }));
    worker->start();
    // The main thread does not pump messages until the worker has given up.
    QVERIFY(finished.tryAcquire(1, 10000));
    QCOMPARE(result.load(), qint64(0));
    QVERIFY(worker->wait(5000));
    // Two passes give any queued delivery a chance to run. The abandoned send must have been
    // dropped, not handled late.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(me.sends.size(), 0); // the abandoned send never runs
}

void TestMessageLayer::windowOfAWorkerThreadRunsThere()
{
    QThread thread;
    thread.start();
    QObject context;
    // The context object lives on the worker thread, so the queued calls below run there.
    context.moveToThread(&thread);
    std::unique_ptr<MessageWindow> window;
    std::atomic<QThread *> ranOn{nullptr};
    // BlockingQueuedConnection creates the window on the worker thread and waits until it exists
    // before going on.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            window = std::make_unique<MessageWindow>();
            window->setHandler([&ranOn](const WindowMessage &m) -> qint64 {
                ranOn = QThread::currentThread();
                return m.lParam + 1000;
            });
        },
        Qt::BlockingQueuedConnection);

    // From another process: the peer sends back to the worker's window while we wait.
    QCOMPARE(SendMessage(m_peer.window, Peer::CallBack, window->handle(), 5), qint64(1006));
    QCOMPARE(ranOn.load(), &thread);
    // From our main thread.
    ranOn = nullptr;
    // A send from the main thread is also carried out on the window's own thread: 7 + 1000 = 1007.
    QCOMPARE(SendMessage(window->handle(), 1, 0, 7), qint64(1007));
    QCOMPARE(ranOn.load(), &thread);

    // The window is destroyed on the thread that made it, before that thread's loop stops.
    QMetaObject::invokeMethod(
        &context, [&] { window.reset(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void TestMessageLayer::postsFromWorkersKeepTheirOrder()
{
    Recorder me;
    const HWND32 target = me.window.handle();
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([target, t] {
            for (int i = 0; i < perThread; ++i)
                PostMessage(target, 1, quint64(t), i);
        }));
        workers.back()->start();
    }
    for (auto &w : workers)
        QVERIFY(w->wait(10000));
    QTRY_COMPARE(me.posts.size(), threads * perThread);
    // next holds the count expected from each thread. Posts from different threads may interleave,
    // but each thread's own posts must stay in order.
    QList<qint64> next(threads, 0);
    for (const WindowMessage &m : std::as_const(me.posts)) {
        QCOMPARE(m.lParam, next[int(m.wParam)]);
        ++next[int(m.wParam)];
        QVERIFY(!m.fromOtherProcess);
    }
}

void TestMessageLayer::destroyedWindowRemovesItsSocket()
{
    HWND32 id = 0;
    {
        Recorder me(QStringLiteral("Short-lived"));
        id = me.window.handle();
        QVERIFY(me.window.isReachable());
        QVERIFY(QFile::exists(QFile::decodeName(socketFile(id))));
        // The caption lookup ignores case, so the lowercase name finds this window.
        QCOMPARE(FindWindow(QStringLiteral("short-lived")), id);
        // Another process can reach it now.
        QCOMPARE(SendMessage(m_peer.window, Peer::CallBack, id, 1), qint64(1));
    }
    // Leaving the scope destroyed the window, which removed both its socket and its caption file.
    QVERIFY(!QFile::exists(QFile::decodeName(socketFile(id))));
    QVERIFY(!QFile::exists(QFile::decodeName(socketFile(id) + ".caption")));
    QVERIFY(!IsWindow(id));
    QCOMPARE(FindWindow(QStringLiteral("Short-lived")), HWND32(0));

    // Taken down while the object lives on (a program about to end at once): gone for everyone,
    // and the object's later destruction leaves a newer window alone.
    auto kept = std::make_unique<Recorder>(QStringLiteral("Taken down"));
    kept->onSend = [](const WindowMessage &) -> qint64 { return 41; };
    id = kept->window.handle();
    QCOMPARE(SendMessage(m_peer.window, Peer::CallBack, id, 1), qint64(42));
    // destroyWindow takes the window down while the Recorder object still lives.
    kept->window.destroyWindow();
    QVERIFY(!kept->window.isReachable());
    QVERIFY(!QFile::exists(QFile::decodeName(socketFile(id))));
    QVERIFY(!QFile::exists(QFile::decodeName(socketFile(id) + ".caption")));
    QVERIFY(!IsWindow(id));
    QCOMPARE(FindWindow(QStringLiteral("Taken down")), HWND32(0));
    // The peer's send to the destroyed window got 0, so the peer answered 1 instead of 42.
    QCOMPARE(SendMessage(m_peer.window, Peer::CallBack, id, 1), qint64(1)); // the peer's send got 0
    QCOMPARE(SendMessage(id, 1, 0, 1), qint64(0));
    QVERIFY(!PostMessage(id, 1, 0, 1));
    kept->window.destroyWindow(); // a second time does nothing
    // A new window takes the same caption before the old object is destroyed. That destruction
    // must not remove the new window's entry.
    Recorder newer(QStringLiteral("Taken down"));
    kept.reset();
    QCOMPARE(FindWindow(QStringLiteral("Taken down")), newer.window.handle());
    QVERIFY(IsWindow(newer.window.handle()));
}

void TestMessageLayer::msgtoolListensAndSends()
{
    // QUORLAN_DIST_DIR comes from the build, so the tool is taken from the build's output.
    const QString tool = QStringLiteral(QUORLAN_DIST_DIR "/desktop/msgtool");
    const QString caption = QStringLiteral("Tool %1").arg(QRandomGenerator::global()->generate());
    QProcess listener;
    // With --count 3 the listener exits after three messages: the send, the post and the copy
    // below.
    listener.start(tool, {QStringLiteral("listen"), QStringLiteral("--caption"), caption,
                          QStringLiteral("--answer"), QStringLiteral("7"), QStringLiteral("--count"),
                          QStringLiteral("3")});
    QVERIFY(listener.waitForStarted(10000));
    // Waits up to 10 s for one full line of the listener's output, without its line ending.
    auto line = [&listener]() -> QByteArray {
        QDeadlineTimer deadline(10000);
        while (!listener.canReadLine() && !deadline.hasExpired())
            listener.waitForReadyRead(100);
        return listener.readLine().trimmed();
    };
    const QByteArray first = line();
    QVERIFY2(first.startsWith("window "), first.constData());
    // mid(7) skips the "window " prefix and leaves the number.
    const HWND32 window = first.mid(7).toUInt();
    QCOMPARE(FindWindow(caption), window);

    const QByteArray pid = QByteArray::number(getpid());
    // 0x0400 + 89 is 1113, which is the value the listener prints. The --answer option makes it
    // answer 7.
    QCOMPARE(SendMessage(window, 0x0400 + 89, 1, -5), qint64(7));
    QCOMPARE(line(), "send msg=1113 wParam=1 lParam=-5 pid=" + pid);
    QVERIFY(PostMessage(window, 0x0400 + 90, 12, 34));
    QCOMPARE(line(), "post msg=1114 wParam=12 lParam=34 pid=" + pid);
    QCOMPARE(SendCopyData(window, 3, 4, QByteArray("ab\0d", 4)), qint64(7));
    // The data is printed as two hex digits per byte, and the inner NUL is kept.
    QCOMPARE(line(), "copydata wParam=3 dwData=4 cbData=4 data=61620064 pid=" + pid);
    QVERIFY(listener.waitForFinished(10000));
    QCOMPARE(listener.exitCode(), 0);

    // The sending side of the tool, against the test peer.
    QProcess sender;
    // The send mode prints the answer it gets. The peer returns -42, the lParam it was sent.
    sender.start(tool, {QStringLiteral("send"), QString::number(m_peer.window), QStringLiteral("WM_USER+1"),
                        QStringLiteral("0"), QStringLiteral("-42")});
    QVERIFY(sender.waitForFinished(10000));
    QCOMPARE(sender.readAllStandardOutput().trimmed(), QByteArray("-42"));
    // "00ff" gives the two bytes 0x00 and 0xff. The tool prints the peer's hash, and LastCopy
    // confirms the wParam of 9.
    sender.start(tool, {QStringLiteral("copydata"), QString::number(m_peer.window), QStringLiteral("9"),
                        QStringLiteral("2"), QStringLiteral("--hex"), QStringLiteral("00ff")});
    QVERIFY(sender.waitForFinished(10000));
    QCOMPARE(sender.readAllStandardOutput().trimmed(),
             QByteArray::number(Peer::hashOf(QByteArray("\0\xff", 2))));
    QCOMPARE(SendMessage(m_peer.window, Peer::LastCopy, 0, 0), qint64(9));
}

QUORLAN_TEST_GUILESS_MAIN(TestMessageLayer)
#include "tst_messagelayer.moc"
