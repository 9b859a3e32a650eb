// Quorlan's start to serving against a bare echo server's (echo_server, a Qt program with the same
// application object that serves a WebSocket echo and nothing else). Each round starts the program
// fresh and measures, the same way for both, from its start until the first getBatchInterval request
// is answered: the page tries to connect every millisecond, waits for Quorlan's greeting (the echo
// server has none), sends the request and waits for the reply. Quorlan runs from the road's program
// folder (appserver up, Config.ini in place), quit with SIGTERM after each round. Rounds are
// interleaved A B B A; every figure is a median.
// Usage: bench_quorlan_start [rounds, default 8]

#include "../BenchMedian.h"
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "E2ERoad.h"
#include "IniFile.h"
#include "TestSupport.h"

namespace {

const QString kRequest =
    QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":\"start\",\"version\":\"1\"}");

// Starts `program` and returns the ms until its first answer to the request on `port`; -1 on failure.
double TimeToServe(QProcess &process, const QString &program, const QStringList &args, quint16 port,
                   bool greeting)
{
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    while (clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        QWebSocket page;
        int messages = 0;
        bool gone = false;
        QObject::connect(&page, &QWebSocket::textMessageReceived, &page,
                         [&messages](const QString &) { ++messages; });
        QObject::connect(&page, &QWebSocket::disconnected, &page, [&gone] { gone = true; });
        page.open(url);
        while (!gone && page.state() != QAbstractSocket::ConnectedState && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 5);
        if (page.state() != QAbstractSocket::ConnectedState) {
            page.abort();
            QThread::msleep(1);
            continue;
        }
        // A page waits for the greeting before it sends (the greeting and a request may cross).
        const int before = greeting ? 1 : 0;
        if (!WaitFor([&] { return messages >= before || gone; }, 10000) || gone)
            return -1;
        page.sendTextMessage(kRequest);
        if (!WaitFor([&] { return messages > before || gone; }, 10000) || gone)
            return -1;
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        page.close();
        return ms;
    }
    return -1;
}

void Stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 8;

    E2ERoad road;
    QString error;
    if (!road.start(&error)) {
        std::fprintf(stderr, "cannot start the road: %s\n", qPrintable(error));
        return 1;
    }
    const QProcessEnvironment environment = road.quorlanEnvironment();
    const quint16 port =
        quint16(IniFile(road.app() + QStringLiteral("Config.ini")).readInteger(u"ParamConfig", u"Port", 0));
    if (!road.quitQuorlan()) {
        std::fprintf(stderr, "Quorlan did not quit\n");
        return 1;
    }
    const QString quorlan = road.app() + QStringLiteral("Quorlan");
    const QString echo = QCoreApplication::applicationDirPath() + QStringLiteral("/echo_server");

    const auto once = [&](bool isQuorlan) -> double {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        const double ms = isQuorlan ? TimeToServe(process, quorlan, {}, port, true)
                                    : TimeToServe(process, echo, {QString::number(port)}, port, false);
        Stop(process);
        return ms;
    };
    // Untimed first starts: the programs' files are then in the page cache.
    if (once(true) < 0 || once(false) < 0) {
        std::fprintf(stderr, "a first start did not serve\n");
        return 1;
    }
    std::vector<double> a, b;
    for (int round = 0; round < rounds; ++round) {
        for (const bool isQuorlan : {true, false, false, true}) {
            const double ms = once(isQuorlan);
            if (ms < 0) {
                std::fprintf(stderr, "%s did not serve\n", isQuorlan ? "Quorlan" : "the echo server");
                return 1;
            }
            (isQuorlan ? a : b).push_back(ms);
        }
    }
    const double ma = Median(a);
    const double mb = Median(b);
    std::printf("start to the first answer, %d rounds ABBA (median ms): Quorlan %.1f, echo server %.1f, "
                "ratio %.2f\n",
                rounds, ma, mb, ma / mb);
    return 0;
}
