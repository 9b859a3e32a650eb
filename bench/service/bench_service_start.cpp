// getBatchInterval on the real Quorlan process from its first second on, beside a bare
// QWebSocketServer echo server (in this process, on a thread of its own) that answers every request
// with a reply of the real reply's size. One page connection each; request and reply one after the
// other, the two servers interleaved request by request. For each second since Quorlan was started:
// the median request-to-reply time of both and their ratio. Quorlan's Config.ini is two seconds old
// when Quorlan starts, as on an installed system, not written a moment before.
// Usage: bench_service_start [seconds, default 10]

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
    const int seconds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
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
    road.settledConfig = true; // Config.ini as an installed system has it, not written a moment ago
    QString error;
    if (!road.start(&error)) {
        std::fprintf(stderr, "cannot start the road: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 started = road.quorlanStartedAt;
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
    while (QDateTime::currentMSecsSinceEpoch() - firstAt < seconds * 1000LL) {
        const int second = int((QDateTime::currentMSecsSinceEpoch() - started) / 1000);
        const int expected = pageMessages + 1;
        qint64 t0 = clock.nsecsElapsed();
        page.sendTextMessage(request);
        if (!Await([&] { return pageMessages >= expected; }, 5000)) {
            std::fprintf(stderr, "Quorlan stopped answering\n");
            return 1;
        }
        real[second].push_back(double(clock.nsecsElapsed() - t0) / 1000.0);
        const int before = echoReplies;
        t0 = clock.nsecsElapsed();
        echoClient.sendTextMessage(request);
        if (!Await([&] { return echoReplies > before; }, 5000)) {
            std::fprintf(stderr, "the echo server stopped answering\n");
            return 1;
        }
        bare[second].push_back(double(clock.nsecsElapsed() - t0) / 1000.0);
    }
    std::printf("%-8s %8s %12s %12s %7s\n", "second", "requests", "quorlan us", "echo us", "ratio");
    for (const auto &[second, values] : real) {
        const double q = Median(values);
        const double e = Median(bare[second]);
        std::printf("%-8d %8zu %12.0f %12.0f %7.2f\n", second, values.size(), q, e, e > 0 ? q / e : -1.0);
    }
    page.close();
    echoClient.close();
    QMetaObject::invokeMethod(
        &echoContext, [&] { delete echo; }, Qt::BlockingQueuedConnection);
    echoThread.quit();
    echoThread.wait();
    return 0;
}
