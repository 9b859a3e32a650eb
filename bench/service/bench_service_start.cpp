// getBatchInterval on the real Quorlan process from its first second on, beside a bare
// QWebSocketServer echo server (in this process, on a thread of its own) that answers every request
// with a reply of the real reply's size. One page connection each; request and reply one after the
// other, the two servers interleaved request by request. For each window of time: the median
// request-to-reply time of both and their ratio.
//   settled (default): Quorlan's Config.ini is two seconds old when Quorlan starts, as on an installed
//                      system; windows of a second since Quorlan was started.
//   fresh:             Config.ini is written just before Quorlan starts (as make run does, or a user
//                      saving a new port); the first request goes 0.3 s after the start and the windows
//                      are 100 ms from that first served request.
// Usage: bench_service_start [seconds, default 10 (settled) or 3 (fresh)] [settled|fresh]

#include <QApplication>
#include <QDateTime>
#include <QThread>

#include <cstdio>
#include <map>
#include <vector>

#include "E2ERoad.h"
#include "EchoBaseline.h"
#include "IniFile.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool fresh = argc > 2 && QString::fromLocal8Bit(argv[2]) == QStringLiteral("fresh");
    const int seconds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : fresh ? 3 : 10;
    const int windowMs = fresh ? 100 : 1000;
    const QString request =
        QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":\"bench\",\"version\":\"1\"}");

    // The echo server: its reply is padded to the size of the real one (known after the first answer).
    QThread echoThread;
    echoThread.start();
    EchoServer *echo = nullptr;
    quint16 echoPort = 0;
    QObject echoContext;
    echoContext.moveToThread(&echoThread);
    QMetaObject::invokeMethod(
        &echoContext,
        [&] {
            echo = new EchoServer;
            echoPort = echo->listen();
        },
        Qt::BlockingQueuedConnection);
    QWebSocket echoClient;
    int echoReplies = 0;
    QObject::connect(&echoClient, &QWebSocket::textMessageReceived, &echoClient,
                     [&echoReplies](const QString &) { ++echoReplies; });
    echoClient.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(echoPort)));
    if (!Await([&] { return echoClient.state() == QAbstractSocket::ConnectedState; }, 10000)) {
        std::fprintf(stderr, "the echo server does not answer\n");
        return 1;
    }

    E2ERoad road;
    road.settledConfig = !fresh; // Config.ini as an installed system has it, or written a moment ago
    QString error;
    if (!road.start(&error)) {
        std::fprintf(stderr, "cannot start the road: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 started = road.quorlanStartedAt;
    if (fresh) {
        const qint64 wait = started + 300 - QDateTime::currentMSecsSinceEpoch();
        if (wait > 0)
            QThread::msleep(ulong(wait));
    }
    const QString first = road.ask(request);
    if (first.isEmpty()) {
        std::fprintf(stderr, "no reply from Quorlan\n");
        return 1;
    }
    echo->replySize = int(first.size());
    std::printf("Quorlan answered from %lld ms after its start; reply %d characters\n",
                static_cast<long long>(road.lastReplyAt - started), echo->replySize.load());

    // A page connection of our own: replies are taken as they come, not by polling.
    QWebSocket page;
    int pageMessages = 0;
    QObject::connect(&page, &QWebSocket::textMessageReceived, &page,
                     [&pageMessages](const QString &) { ++pageMessages; });
    const int port =
        IniFile(road.app() + QStringLiteral("Config.ini")).readInteger(u"ParamConfig", u"Port", 0);
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    if (!Await([&] { return pageMessages > 0; }, 10000)) { // the greeting
        std::fprintf(stderr, "no greeting from Quorlan\n");
        return 1;
    }

    std::map<int, std::vector<double>> real, bare;
    QElapsedTimer clock;
    clock.start();
    const qint64 firstAt = road.lastReplyAt;
    // Windows count from Quorlan's start (settled) or from its first served request (fresh).
    const qint64 windowsFrom = fresh ? firstAt : started;
    while (QDateTime::currentMSecsSinceEpoch() - firstAt < seconds * 1000LL) {
        const int window = int((QDateTime::currentMSecsSinceEpoch() - windowsFrom) / windowMs);
        const int expected = pageMessages + 1;
        qint64 t0 = clock.nsecsElapsed();
        page.sendTextMessage(request);
        if (!Await([&] { return pageMessages >= expected; }, 5000)) {
            std::fprintf(stderr, "Quorlan stopped answering\n");
            return 1;
        }
        real[window].push_back(double(clock.nsecsElapsed() - t0) / 1000.0);
        const int before = echoReplies;
        t0 = clock.nsecsElapsed();
        echoClient.sendTextMessage(request);
        if (!Await([&] { return echoReplies > before; }, 5000)) {
            std::fprintf(stderr, "the echo server stopped answering\n");
            return 1;
        }
        bare[window].push_back(double(clock.nsecsElapsed() - t0) / 1000.0);
    }
    std::printf("%-10s %8s %12s %12s %7s\n", fresh ? "from ms" : "second", "requests", "quorlan us",
                "echo us", "ratio");
    double worst = 0;
    for (const auto &[window, values] : real) {
        const double q = Median(values);
        const double e = Median(bare[window]);
        const double ratio = e > 0 ? q / e : -1.0;
        worst = std::max(worst, ratio);
        std::printf("%-10d %8zu %12.0f %12.0f %7.2f\n", fresh ? window * windowMs : window, values.size(), q,
                    e, ratio);
    }
    std::printf("highest ratio of a window: %.2f\n", worst);
    page.close();
    echoClient.close();
    QMetaObject::invokeMethod(
        &echoContext, [&] { delete echo; }, Qt::BlockingQueuedConnection);
    echoThread.quit();
    echoThread.wait();
    return 0;
}
