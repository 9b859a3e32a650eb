// Processor time per request: the same getBatchInterval requests, one at a time, to the real Quorlan
// process and to the echo server in a process of its own (its reply padded to the real reply's size),
// interleaved request by request. For each server: the processor time its process used over the
// requests (utime + stime of /proc/<pid>/stat), and the request-to-reply median and 99th percentile;
// then Quorlan's ratios to the echo server, and where Quorlan's processor time went, by thread.
// Usage: bench_service_cpu [requests, default 10000]
// (Started with --echo <reply size> it is the echo server's process, and prints its port.)

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "E2ERoad.h"
#include "EchoBaseline.h"
#include "IniFile.h"

namespace {

// utime + stime in milliseconds of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat; -1 when unreadable.
double StatCpuMs(const QString &statPath, QString *name = nullptr)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return -1;
    if (name)
        *name = QString::fromLocal8Bit(stat.mid(open + 1, close - open - 1));
    // After the name: state is field 3, utime field 14, stime field 15.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double ProcessCpuMs(qint64 pid)
{
    return StatCpuMs(QStringLiteral("/proc/%1/stat").arg(pid));
}

// Processor milliseconds of the process's threads, summed by thread name.
QMap<QString, double> ThreadCpuMs(qint64 pid)
{
    QMap<QString, double> byName;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : ids) {
        QString name;
        const double ms = StatCpuMs(tasks + u'/' + tid + QStringLiteral("/stat"), &name);
        if (ms >= 0)
            byName[name] += ms;
    }
    return byName;
}

struct Latencies
{
    double median = 0;
    double p99 = 0;
};

Latencies Summarise(std::vector<double> v)
{
    Latencies l;
    if (v.empty())
        return l;
    l.median = Median(v);
    std::sort(v.begin(), v.end());
    l.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return l;
}

// A client that sends one request and waits for its reply.
class Client
{
public:
    explicit Client(quint16 port, bool greeting) : m_expected(greeting ? 1 : 0)
    {
        QObject::connect(&m_ws, &QWebSocket::textMessageReceived, &m_ws,
                         [this](const QString &) { ++m_received; });
        m_ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    }
    bool ready()
    {
        return Await(
            [this] { return m_ws.state() == QAbstractSocket::ConnectedState && m_received >= m_expected; },
            10000);
    }
    // Request-to-reply time in microseconds; negative when no reply came.
    double ask(const QString &request)
    {
        const int expected = m_received + 1;
        QElapsedTimer clock;
        clock.start();
        m_ws.sendTextMessage(request);
        if (!Await([&] { return m_received >= expected; }, 5000))
            return -1;
        return double(clock.nsecsElapsed()) / 1000.0;
    }
    void close() { m_ws.close(); }

private:
    QWebSocket m_ws;
    int m_received = 0;
    const int m_expected;
};

int RunEcho(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EchoServer echo;
    echo.replySize = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    const quint16 port = echo.listen();
    std::printf("%u\n", unsigned(port));
    std::fflush(stdout);
    if (!port)
        return 1;
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--echo")
        return RunEcho(argc, argv);
    QApplication app(argc, argv);
    const int requests = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10000;
    const QString request =
        QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":\"bench\",\"version\":\"1\"}");

    E2ERoad road;
    road.settledConfig = true; // Config.ini as an installed system has it, not written a moment ago
    QString error;
    if (!road.start(&error)) {
        std::fprintf(stderr, "cannot start the road: %s\n", qPrintable(error));
        return 1;
    }
    const QString first = road.ask(request);
    if (first.isEmpty()) {
        std::fprintf(stderr, "no reply from Quorlan\n");
        return 1;
    }

    QProcess echoProcess;
    echoProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    echoProcess.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--echo"), QString::number(first.size())});
    if (!echoProcess.waitForStarted(10000) ||
        !Await([&] { return echoProcess.canReadLine() || echoProcess.state() == QProcess::NotRunning; },
               10000)) {
        std::fprintf(stderr, "the echo server did not start\n");
        return 1;
    }
    const quint16 echoPort = quint16(echoProcess.readLine().trimmed().toUInt());
    const quint16 quorlanPort =
        quint16(IniFile(road.app() + QStringLiteral("Config.ini")).readInteger(u"ParamConfig", u"Port", 0));
    Client quorlan(quorlanPort, true);
    Client echo(echoPort, false);
    if (!echoPort || !quorlan.ready() || !echo.ready()) {
        std::fprintf(stderr, "cannot connect to both servers\n");
        return 1;
    }

    // Both warm, and Quorlan past its first second, before the count starts.
    for (int i = 0; i < 500; ++i) {
        if (quorlan.ask(request) < 0 || echo.ask(request) < 0) {
            std::fprintf(stderr, "no reply while warming up\n");
            return 1;
        }
    }
    QThread::msleep(1000);

    const qint64 quorlanPid = road.quorlanPid();
    const qint64 echoPid = echoProcess.processId();
    std::vector<double> quorlanTimes, echoTimes;
    quorlanTimes.reserve(size_t(requests));
    echoTimes.reserve(size_t(requests));
    const QMap<QString, double> threadsBefore = ThreadCpuMs(quorlanPid);
    const double quorlanBefore = ProcessCpuMs(quorlanPid);
    const double echoBefore = ProcessCpuMs(echoPid);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < requests; ++i) {
        // Each goes first every other time.
        Client &a = i % 2 ? echo : quorlan;
        Client &b = i % 2 ? quorlan : echo;
        const double ta = a.ask(request);
        const double tb = b.ask(request);
        if (ta < 0 || tb < 0) {
            std::fprintf(stderr, "a server stopped answering\n");
            return 1;
        }
        quorlanTimes.push_back(i % 2 ? tb : ta);
        echoTimes.push_back(i % 2 ? ta : tb);
    }
    const double quorlanCpu = ProcessCpuMs(quorlanPid) - quorlanBefore;
    const double echoCpu = ProcessCpuMs(echoPid) - echoBefore;
    const QMap<QString, double> threadsAfter = ThreadCpuMs(quorlanPid);
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;

    const Latencies q = Summarise(quorlanTimes);
    const Latencies e = Summarise(echoTimes);
    std::printf("%d getBatchInterval requests to each server, one at a time, interleaved (%.0f ms in all)\n",
                requests, wallMs);
    std::printf("%-10s %12s %12s %12s %12s\n", "server", "cpu ms", "cpu us/req", "median us", "p99 us");
    std::printf("%-10s %12.0f %12.1f %12.1f %12.1f\n", "quorlan", quorlanCpu, quorlanCpu * 1000.0 / requests,
                q.median, q.p99);
    std::printf("%-10s %12.0f %12.1f %12.1f %12.1f\n", "echo", echoCpu, echoCpu * 1000.0 / requests, e.median,
                e.p99);
    std::printf("%-10s %12.2f %12s %12.2f %12.2f\n", "ratio", echoCpu > 0 ? quorlanCpu / echoCpu : -1.0, "",
                e.median > 0 ? q.median / e.median : -1.0, e.p99 > 0 ? q.p99 / e.p99 : -1.0);
    std::printf("Quorlan's processor time by thread (ms):");
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
        const double ms = it.value() - threadsBefore.value(it.key());
        if (ms > 0)
            std::printf(" %s %.0f;", qPrintable(it.key()), ms);
    }
    std::printf("\n");

    quorlan.close();
    echo.close();
    echoProcess.terminate();
    echoProcess.waitForFinished(5000);
    return 0;
}
