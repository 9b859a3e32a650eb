// Benchmarks of the command service (built with the project, never run by the tests):
//  1. request-to-reply time of getBatchInterval with 1, 100 and 1000 concurrent connections, beside a
//     bare QWebSocketServer echo server measured the same way in the same run;
//  2. parse time of a 10 MB XML dataset and of its compressed form, in several passes.
// Usage: bench_service [rounds]   (default 20 rounds per connection count)

#include "CompressedText.h"
#include "DataSet.h"
#include "DataSetLoaders.h"
#include "EchoBaseline.h"
#include "unitWebSocketServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

void RaiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Runs fn on the thread of context and waits for it.
template <typename Fn> void RunOn(QObject *context, Fn fn)
{
    QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection);
}

bool WaitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Stats
{
    double median = 0;
    double p95 = 0;
    double max = 0;
    qsizetype count = 0;
};

Stats Summarise(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.count = qsizetype(v.size());
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    s.max = v.back();
    return s;
}

// Opens n clients to port; with a greeting expected, waits for it on every client.
// Then runs rounds: every client sends message at once; each latency is send-to-reply in microseconds.
std::vector<double> Measure(quint16 port, int n, int rounds, const QString &message, bool greeting)
{
    std::vector<std::unique_ptr<QWebSocket>> clients;
    std::vector<qint64> sentAt(size_t(n), 0);
    std::vector<double> latencies;
    int received = 0;
    QElapsedTimer clock;
    clock.start();
    std::vector<int> greeted(size_t(n), greeting ? 0 : 1);
    for (int i = 0; i < n; ++i) {
        auto ws = std::make_unique<QWebSocket>();
        QWebSocket *raw = ws.get();
        QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [&, i](const QString &) {
            if (!greeted[size_t(i)]) {
                greeted[size_t(i)] = 1;
                return;
            }
            latencies.push_back(double(clock.nsecsElapsed() / 1000 - sentAt[size_t(i)]));
            ++received;
        });
        raw->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        clients.push_back(std::move(ws));
    }
    const auto allReady = [&] {
        for (int i = 0; i < n; ++i) {
            if (clients[size_t(i)]->state() != QAbstractSocket::ConnectedState || !greeted[size_t(i)])
                return false;
        }
        return true;
    };
    if (!WaitUntil(allReady, 60000)) {
        std::fprintf(stderr, "not every client connected\n");
        return {};
    }
    for (int r = 0; r < rounds; ++r) {
        const int target = received + n;
        for (int i = 0; i < n; ++i) {
            sentAt[size_t(i)] = clock.nsecsElapsed() / 1000;
            clients[size_t(i)]->sendTextMessage(message);
        }
        if (!WaitUntil([&] { return received >= target; }, 60000)) {
            std::fprintf(stderr, "replies missing in round %d\n", r);
            break;
        }
    }
    for (auto &c : clients)
        c->close();
    WaitUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto &c) { return c->state() == QAbstractSocket::UnconnectedState; });
        },
        10000);
    return latencies;
}

QString XmlDataset(qsizetype targetBytes)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<ROWSET>\r\n");
    int row = 0;
    while (xml.toUtf8().size() < targetBytes || row == 0) {
        QString chunk;
        for (int k = 0; k < 500; ++k, ++row) {
            chunk +=
                QStringLiteral("<ROW><XH>%1</XH><MC>北京市第一中学 教材 %1</MC><DJ>12.50</DJ><SL>%2</SL>"
                               "<JE>%3</JE><BZ>备注&amp;说明 %1</BZ><RQ>2026-12-14</RQ><DW>册</DW></ROW>\r\n")
                    .arg(row)
                    .arg(row % 97)
                    .arg((row % 97) * 12.5);
        }
        xml += chunk;
    }
    xml += QStringLiteral("</ROWSET>\r\n");
    return xml;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RaiseFileLimit();
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 20;

    // The service and the echo server each run on a thread of their own; the clients on this one.
    QThread serviceThread;
    QThread echoThread;
    serviceThread.setObjectName(QStringLiteral("service-io"));
    echoThread.setObjectName(QStringLiteral("echo-io"));
    serviceThread.start();
    echoThread.start();
    QObject serviceContext;
    QObject echoContext;
    serviceContext.moveToThread(&serviceThread);
    echoContext.moveToThread(&echoThread);

    // An installed program folder has its Config.ini; let its times settle as they would.
    QTemporaryDir folder;
    {
        QFile config(folder.path() + QStringLiteral("/Config.ini"));
        config.open(QIODevice::WriteOnly);
        config.write("[ParamConfig]\r\nPort=8889\r\n[Config]\r\nBatchInterval=1500\r\n");
    }
    QThread::sleep(3);
    TWebSocketServer *service = nullptr;
    quint16 servicePort = 0;
    RunOn(&serviceContext, [&] {
        service = new TWebSocketServer(folder.path() + u'/');
        for (quint16 port = 41000; port < 42000 && !service->Active(); ++port) {
            try {
                service->Start(port);
                servicePort = port;
            } catch (const EWebSocketServer &) {
            }
        }
    });
    EchoServer *echo = nullptr;
    quint16 echoPort = 0;
    RunOn(&echoContext, [&] {
        echo = new EchoServer;
        echoPort = echo->listen();
    });
    if (!servicePort || !echoPort) {
        std::fprintf(stderr, "could not listen\n");
        return 1;
    }

    const QString request =
        QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":\"bench\",\"version\":\"1.0\"}");
    {
        // The handler alone, without transport: what a request costs on its worker.
        TWebSocketServer direct(folder.path() + u'/');
        QElapsedTimer t;
        t.start();
        const int calls = 2000;
        for (int i = 0; i < calls; ++i)
            direct.HandleText(request);
        std::printf("getBatchInterval handler alone: %.1f us per request\n",
                    t.nsecsElapsed() / 1000.0 / calls);
    }
    std::printf("Request-to-reply time in microseconds, %d rounds, every connection sending at once\n",
                rounds);
    std::printf("%-12s %-18s %10s %10s %10s %10s %8s\n", "connections", "server", "replies", "median", "p95",
                "max", "ratio");
    for (int n : {1, 100, 1000}) {
        // A single connection gives one sample a round: more rounds for a steady median.
        const int r = n == 1 ? rounds * 50 : rounds;
        const Stats e = Summarise(Measure(echoPort, n, r, request, false));
        const Stats s = Summarise(Measure(servicePort, n, r, request, true));
        std::printf("%-12d %-18s %10lld %10.0f %10.0f %10.0f\n", n, "echo", qlonglong(e.count), e.median,
                    e.p95, e.max);
        std::printf("%-12d %-18s %10lld %10.0f %10.0f %10.0f %8.2f\n", n, "getBatchInterval",
                    qlonglong(s.count), s.median, s.p95, s.max, e.median > 0 ? s.median / e.median : 0.0);
    }

    RunOn(&serviceContext, [&] { delete service; });
    RunOn(&echoContext, [&] { delete echo; });
    serviceThread.quit();
    echoThread.quit();
    serviceThread.wait();
    echoThread.wait();

    // Parsing a 10 MB XML dataset and its compressed form.
    const QString xml = XmlDataset(10 * 1024 * 1024);
    const double mb = double(xml.toUtf8().size()) / (1024.0 * 1024.0);
    QStringEncoder gbk("GB18030");
    const QString compressed = QString::fromLatin1(qCompress(gbk.encode(xml)).mid(4).toBase64());

    std::printf("\nXML dataset: %.1f MB of text (UTF-8), %.1f MB compressed Base64\n", mb,
                compressed.size() / (1024.0 * 1024.0));
    // The first pass meets cold memory and builds the GBK table; the summary takes the median of all.
    constexpr int Passes = 5;
    std::vector<double> plainSpeeds;
    std::vector<double> zipSpeeds;
    for (int pass = 0; pass < Passes; ++pass) {
        QString message;
        QElapsedTimer t;
        int rows = -1;
        double plainMs = 0;
        {
            DataSet ds;
            t.start();
            if (cdsLoadXmlData(ds, xml, message))
                rows = ds.recordCount();
            plainMs = t.nsecsElapsed() / 1e6;
        }
        double inflateMs = 0;
        double zipMs = 0;
        int zipRows = -1;
        {
            DataSet dz;
            t.restart();
            const QString inflated = UnzipBase64Text(compressed, 256LL << 20);
            inflateMs = t.nsecsElapsed() / 1e6;
            if (cdsLoadXmlData(dz, inflated, message))
                zipRows = dz.recordCount();
            zipMs = t.nsecsElapsed() / 1e6;
        }
        std::printf("pass %d: plain %.0f ms (%.0f MB/s, %d rows); compressed %.0f ms (inflate %.0f ms; %.0f "
                    "MB/s of XML%s)\n",
                    pass + 1, plainMs, mb / (plainMs / 1000.0), rows, zipMs, inflateMs, mb / (zipMs / 1000.0),
                    zipRows == rows ? "" : ", MISMATCH");
        plainSpeeds.push_back(mb / (plainMs / 1000.0));
        zipSpeeds.push_back(mb / (zipMs / 1000.0));
    }
    std::printf("median of %d passes: plain %.0f MB/s, compressed %.0f MB/s of XML (target: over 50)\n",
                Passes, Summarise(plainSpeeds).median, Summarise(zipSpeeds).median);
    return 0;
}
