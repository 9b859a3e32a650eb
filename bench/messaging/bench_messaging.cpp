// Measures, between two processes in the same run:
//   - the round trip of a raw Unix stream socket (48 bytes there, 48 bytes back, blocking calls);
//   - the round trip of SendMessage to a window of another process (answered from its event loop);
//   - the rate of PostMessage to a window of another process (until the peer has handled them all);
//   - the round trip of SendMessage from a worker thread to a window of the main thread (in process).
// The send round trip should stay within 5 times the raw one; the exit code is 1 when it does not.
//
//   bench_messaging [round trips, default 20000] [posts, default 200000]

#include "MessageLayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The three message ids the peer's handler tells apart: an echo answers its lParam plus one, a
// count adds one to the peer's tally of posts, and a report answers that tally.
constexpr quint32 MsgEcho = 0x0400 + 1;
constexpr quint32 MsgCount = 0x0400 + 2;
constexpr quint32 MsgReport = 0x0400 + 3;
// Bytes in each frame of the raw socket test, both the request and the echo.
constexpr int FrameSize = 48;

// Flushes after every line so that the parent's canReadLine in startHelper sees the ready line at
// once rather than when the buffer fills.
void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Loops because a stream socket's read may return fewer bytes than asked for. It returns false on
// end of stream (0) or an error (<0), which is how the echo loop ends once the parent closes its
// end.
bool readFull(int fd, char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buf + done, size - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The zero-initialised address keeps a terminating zero, because at most sizeof sun_path - 1 bytes
// are copied. A longer path is cut short without any error.
sockaddr_un addressOf(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), qMin(size_t(path.size()), sizeof addr.sun_path - 1));
    return addr;
}

// Prints the ready line only after listen succeeds, so the parent connects only once the socket
// exists. It accepts a single connection and echoes each 48-byte frame back until a read ends or a
// write comes up short.
int runRawEcho(const QByteArray &path)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = addressOf(path);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0)
        return 1;
    say("ready 0");
    const int fd = accept(listener, nullptr, nullptr);
    char buf[FrameSize];
    while (readFull(fd, buf, sizeof buf)) {
        if (::write(fd, buf, sizeof buf) != ssize_t(sizeof buf))
            break;
    }
    return 0;
}

int runPeer(QCoreApplication &app)
{
    MessageWindow window;
    qint64 posts = 0;
    // posts is captured by reference, so the count that MsgReport returns is the number of
    // MsgCount messages this window has handled so far.
    window.setHandler([&posts](const WindowMessage &m) -> qint64 {
        switch (m.msg) {
        case MsgEcho:
            return m.lParam + 1;
        case MsgCount:
            ++posts;
            return 0;
        case MsgReport:
            return posts;
        default:
            return 0;
        }
    });
    // The handle goes out as the second word of the ready line, and startHelper parses it into the
    // parent's peer id.
    say("ready " + QByteArray::number(window.handle()));
    return app.exec();
}

// Starts this same executable again with the mode arguments and allows up to 10 s each for the
// start and for one full output line. The second word of the line goes to *window (0 if it is
// missing), and the call succeeds only when the first word is "ready".
bool startHelper(QProcess &process, const QStringList &args, quint32 *window)
{
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(args);
    process.start();
    if (!process.waitForStarted(10000))
        return false;
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return false;
    }
    const QList<QByteArray> parts = process.readLine().trimmed().split(' ');
    *window = parts.value(1).toUInt();
    return parts.value(0) == "ready";
}

// Sorts a copy and takes the element at size/2, which is the upper middle for an even count. With
// the five rounds used here that is index 2.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The helper modes are chosen by the first argument before anything else is set up, since
    // startHelper relaunches this binary with them.
    if (args.value(1) == QLatin1String("--peer"))
        return runPeer(app);
    if (args.value(1) == QLatin1String("--raw-echo"))
        return runRawEcho(QFile::encodeName(args.value(2)));

    // A missing or non-numeric argument converts to 0, and each count has a floor of 100.
    const int roundTrips = qMax(100, args.value(1, QStringLiteral("20000")).toInt());
    const int postCount = qMax(100, args.value(2, QStringLiteral("200000")).toInt());

    QTemporaryDir runtime;
    // Set before the helpers start, so both children inherit it through QProcess's default
    // environment.
    qputenv("QUORLAN_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QByteArray rawPath = QFile::encodeName(runtime.path()) + "/raw";

    QProcess rawProcess;
    QProcess peerProcess;
    quint32 unused = 0;
    quint32 peer = 0;
    // A peer handle of 0 counts as failure even when the ready line arrived.
    if (!startHelper(rawProcess, {QStringLiteral("--raw-echo"), QFile::decodeName(rawPath)}, &unused) ||
        !startHelper(peerProcess, {QStringLiteral("--peer")}, &peer) || peer == 0) {
        std::fprintf(stderr, "cannot start the helper processes\n");
        return 2;
    }
    const int raw = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = addressOf(rawPath);
    if (::connect(raw, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "cannot reach the raw echo\n");
        return 2;
    }

    // Returns the mean microseconds per round trip over count frames, or -1 on any short write or
    // failed read. buf[0] changes on each trip.
    auto rawRound = [&](int count) {
        char buf[FrameSize] = {};
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            buf[0] = char(i);
            if (::write(raw, buf, sizeof buf) != ssize_t(sizeof buf) || !readFull(raw, buf, sizeof buf))
                return -1.0;
        }
        return double(timer.nsecsElapsed()) / count / 1000.0;
    };
    auto sendRound = [&](int count) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            // Checking for i + 1 confirms that this particular message reached the peer's handler
            // and came back.
            if (SendMessage(peer, MsgEcho, 0, i) != i + 1)
                return -1.0;
        }
        return double(timer.nsecsElapsed()) / count / 1000.0;
    };

    rawRound(1000); // warm up both paths
    sendRound(1000);
    std::vector<double> rawTimes;
    std::vector<double> sendTimes;
    // Raw and send runs alternate across five rounds of roundTrips/5 trips each, for example 4000
    // each by default. Each path's figure is the median of its five means.
    const int rounds = 5;
    for (int r = 0; r < rounds; ++r) {
        rawTimes.push_back(rawRound(roundTrips / rounds));
        sendTimes.push_back(sendRound(roundTrips / rounds));
    }
    // -1.0 is the failure value that rawRound and sendRound return.
    if (std::find(sendTimes.begin(), sendTimes.end(), -1.0) != sendTimes.end() ||
        std::find(rawTimes.begin(), rawTimes.end(), -1.0) != rawTimes.end()) {
        std::fprintf(stderr, "a round trip failed\n");
        return 2;
    }
    const double rawUs = median(rawTimes);
    const double sendUs = median(sendTimes);

    QElapsedTimer postTimer;
    postTimer.start();
    for (int i = 0; i < postCount; ++i) {
        if (!PostMessage(peer, MsgCount, 0, i)) {
            std::fprintf(stderr, "post %d failed\n", i);
            return 2;
        }
    }
    // This covers only the posting loop. The time until the peer has handled every post is taken
    // below.
    const double postedMs = double(postTimer.nsecsElapsed()) / 1e6;
    while (SendMessage(peer, MsgReport, 0, 0) < postCount)
        ; // the peer handles its sends before its posts, so ask until all posts are counted
    const double handledMs = double(postTimer.nsecsElapsed()) / 1e6;

    // In process: a worker thread sends to a window of the main thread, which runs its event loop.
    MessageWindow local;
    local.setHandler([](const WindowMessage &m) -> qint64 { return m.lParam + 1; });
    const HWND32 localWindow = local.handle();
    double workerUs = -1.0;
    // The worker sends while the main thread runs app.exec, which lets the local window's handler
    // answer. After roundTrips/2 sends (or at the first wrong reply), the worker queues quit so
    // that exec returns.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        const int count = roundTrips / 2;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            if (SendMessage(localWindow, MsgEcho, 0, i) != i + 1)
                break;
        }
        workerUs = double(timer.nsecsElapsed()) / count / 1000.0;
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    }));
    worker->start();
    app.exec();
    worker->wait();

    // The pass rule: the send round trip may be at most 5 times the raw one.
    const double ratio = sendUs / rawUs;
    std::printf("raw unix-socket round trip : %8.2f us\n", rawUs);
    std::printf("SendMessage round trip     : %8.2f us  (%.2f x raw, limit 5 x)\n", sendUs, ratio);
    std::printf("PostMessage                : %8.0f posts/s written, %8.0f posts/s handled by the peer\n",
                postCount / (postedMs / 1000.0), postCount / (handledMs / 1000.0));
    std::printf("worker -> main thread send  : %8.2f us\n", workerUs);
    std::printf("%s\n", ratio <= 5.0 ? "PASS" : "FAIL: the send round trip is above 5 times the raw one");

    ::close(raw);
    // Message 0 falls to the peer handler's default case, which answers 0, before both helpers are
    // killed.
    SendMessage(peer, 0, 0, 0);
    peerProcess.kill();
    rawProcess.kill();
    peerProcess.waitForFinished();
    rawProcess.waitForFinished();
    // Exit codes are 0 for a pass, 1 when the ratio is above the limit, and 2 for setup or
    // transfer failures earlier on.
    return ratio <= 5.0 ? 0 : 1;
}
