// A template's download and upload on the real road against curl over loopback. Road: the page's
// "down" (or "upload") request for one template of 10.6 KB, through Quorlan and its Dremont to the
// appserver and back, until the tray's balloon ("下载成功！", "上传成功！") is shown. Baseline: curl,
// started fresh each round, fetching (or sending with PUT) a file of the same size from a bare HTTP
// server on loopback in this process. Rounds are interleaved A B B A; every figure is a median. Each
// transfer begins 200 ms after the one before it ended, at the pace of a person's clicks: the road's
// previous Dremont has gone by then and the next one waits ready (jobs back to back are the burst's
// case in bench_e2e_ratio).
// Usage: bench_e2e_transfer [rounds, default 8]

#include "../BenchMedian.h"
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "E2ERoad.h"
#include "ReportEngine.h"
#include "TestSupport.h"

namespace {

constexpr qint64 kTemplateBytes = 10854; // 10.6 KB

qint64 Now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The road's names template, with further text objects until its file holds at least `bytes`.
ReportTemplate TemplateOfSize(qint64 bytes, QByteArray *file)
{
    ReportTemplate report = E2ERoad::NamesTemplate(QStringLiteral("传输"), QStringLiteral("传输"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.rmf"));
    for (int i = 0;; ++i) {
        ReportEngine engine;
        engine.setReportTemplate(report);
        QFile f(path);
        if (!engine.saveToFile(path) || !f.open(QIODevice::ReadOnly))
            return report;
        *file = f.readAll();
        if (file->size() >= bytes || i > 1000)
            return report;
        ReportObject extra;
        extra.name = QStringLiteral("Note%1").arg(i);
        extra.text = QStringLiteral("备注%1").arg(i);
        extra.rect = QRectF(130, (i % 20) * 1.0, 40, 1);
        report.pages[0].bands[0].objects << extra;
    }
}

// A bare HTTP/1.1 server on its own thread: GET answers the file's bytes, PUT stores the body.
class BareHttp : public QObject
{
public:
    explicit BareHttp(const QByteArray &content) : m_content(content) {}

    quint16 start()
    {
        moveToThread(&m_thread);
        m_thread.start();
        quint16 port = 0;
        QMetaObject::invokeMethod(
            this,
            [this, &port] {
                m_server = new QTcpServer(this);
                m_server->listen(QHostAddress::LocalHost, 0);
                port = m_server->serverPort();
                connect(m_server, &QTcpServer::newConnection, this, [this] {
                    while (QTcpSocket *socket = m_server->nextPendingConnection())
                        serve(socket);
                });
            },
            Qt::BlockingQueuedConnection);
        return port;
    }

    ~BareHttp() override
    {
        QMetaObject::invokeMethod(
            this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QByteArray lastPut() const { return m_lastPut; } // read after the client has ended

private:
    void serve(QTcpSocket *socket)
    {
        auto *buffer = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray head = buffer->left(headEnd);
            if (head.startsWith("GET ")) {
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    QByteArray::number(m_content.size()) + "\r\n\r\n" + m_content);
                buffer->clear();
                return;
            }
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer->size() - headEnd - 4 < length)
                return;
            m_lastPut = buffer->mid(headEnd + 4, length);
            buffer->clear();
            socket->write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        });
    }

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    const QByteArray m_content;
    QByteArray m_lastPut;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 8;

    QByteArray content;
    const ReportTemplate report = TemplateOfSize(kTemplateBytes, &content);
    E2ERoad road;
    QString error;
    if (!road.start(&error)) {
        std::fprintf(stderr, "cannot start the road: %s\n", qPrintable(error));
        return 1;
    }
    const QString company = QStringLiteral("基准/总部/");
    const QString serverCompany = QStringLiteral("X:\\ReportServer\\基准\\总部\\");
    if (!road.writeServerTemplate(serverCompany + QStringLiteral("标签-下载.rmf"), report) ||
        !road.server.putFile(serverCompany + QStringLiteral("version.ini"), "[version]\n标签-下载=1\n") ||
        !road.writeLocalTemplate(company + QStringLiteral("标签-上传.rmf"), report)) {
        std::fprintf(stderr, "cannot lay out the templates\n");
        return 1;
    }
    const QString downloaded =
        road.app() + QStringLiteral("Report/") + company + QStringLiteral("标签-下载.rmf");

    BareHttp http(content);
    const quint16 port = http.start();
    QTemporaryDir scratch;
    const QString upFile = scratch.filePath(QStringLiteral("up.rmf"));
    {
        QFile f(upFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);

    int serial = 0;
    // Dremont's stages of the road's transfers, ms after the request ("started" is before it when the
    // job went to the spare Dremont).
    const char *const stageNames[] = {"started", "parcel received", "job started", "closing"};
    std::vector<std::vector<double>> stages(std::size(stageNames));
    // One road transfer: the request, then the balloon; ms from the request to the balloon, -1 on failure.
    const auto roadRound = [&](bool upload) -> double {
        if (!upload)
            QFile::remove(downloaded);
        QList<qint64> times;
        const qsizetype before = road.uiTrace(QStringLiteral("balloon")).size();
        const QString request = PageRequest(
            upload ? QStringLiteral("upload") : QStringLiteral("down"), QStringLiteral("t%1").arg(++serial),
            QStringLiteral("\"productName\":\"基准\",\"companyName\":\"总部\","
                           "\"printType\":\"标签\",\"useRange\":\"%1\"")
                .arg(upload ? QStringLiteral("上传") : QStringLiteral("下载")));
        road.send(request);
        const qint64 sent = road.lastSentAt;
        QList<QStringList> balloons;
        if (!WaitFor(
                [&] { return (balloons = road.uiTrace(QStringLiteral("balloon"), &times)).size() > before; },
                30000))
            return -1;
        const QString text = balloons.at(before).value(1);
        if (text != (upload ? QStringLiteral("上传成功！") : QStringLiteral("下载成功！"))) {
            std::fprintf(stderr, "balloon: %s\n", qPrintable(text));
            return -1;
        }
        for (size_t i = 0; i < std::size(stageNames); ++i) {
            for (const auto &[stage, at] : road.stages(road.jobDremont(sent))) {
                if (stage.startsWith(QLatin1StringView(stageNames[i]))) {
                    stages[i].push_back(double(at - sent));
                    break;
                }
            }
        }
        return double(times.at(before) - sent);
    };
    // One curl run: ms from its start to its end, -1 on failure.
    const auto curlRound = [&](bool upload) -> double {
        const QString out = scratch.filePath(QStringLiteral("down%1.rmf").arg(++serial));
        QProcess curl;
        const QStringList args = upload ? QStringList{QStringLiteral("-sS"),
                                                      QStringLiteral("-H"),
                                                      QStringLiteral("Expect:"),
                                                      QStringLiteral("-T"),
                                                      upFile,
                                                      url + QStringLiteral("up.rmf")}
                                        : QStringList{QStringLiteral("-sS"), QStringLiteral("-o"), out,
                                                      url + QStringLiteral("t.rmf")};
        const qint64 started = Now();
        curl.start(QStringLiteral("curl"), args);
        if (!curl.waitForFinished(30000) || curl.exitCode() != 0)
            return -1;
        const double ms = double(Now() - started);
        if (upload ? http.lastPut() != content : QFileInfo(out).size() != content.size())
            return -1;
        QFile::remove(out);
        return ms;
    };

    // Untimed first runs: the programs' files are then in the page cache.
    if (roadRound(false) < 0 || roadRound(true) < 0 || curlRound(false) < 0 || curlRound(true) < 0) {
        std::fprintf(stderr, "a first transfer failed\n");
        return 1;
    }
    std::printf("template of %lld bytes, %d rounds ABBA (median ms):\n",
                static_cast<long long>(content.size()), rounds);
    for (const bool upload : {false, true}) {
        std::vector<double> a, b;
        for (auto &stage : stages)
            stage.clear();
        for (int round = 0; round < rounds; ++round) {
            for (const bool isRoad : {true, false, false, true}) {
                QThread::msleep(200);
                const double ms = isRoad ? roadRound(upload) : curlRound(upload);
                if (ms < 0) {
                    std::fprintf(stderr, "a transfer failed\n");
                    return 1;
                }
                (isRoad ? a : b).push_back(ms);
            }
        }
        const double ma = Median(a);
        const double mb = Median(b);
        std::printf("  %-34s road %7.1f ms   curl %7.1f ms   ratio %.2f\n",
                    upload ? "upload, request -> balloon" : "download, request -> balloon", ma, mb, ma / mb);
        std::printf("    Dremont's stages, ms after the request:");
        for (size_t i = 0; i < std::size(stageNames); ++i)
            std::printf(" %s %.0f%s", stageNames[i], Median(stages[i]),
                        i + 1 < std::size(stageNames) ? "," : "\n");
    }
    return 0;
}
