// The real Quorlan against what a hostile page, another local user or a crashing executor would do:
// requests that would make it take gigabytes, a page that never reads its replies, a connection from
// another user, an executor killed during its job, a runtime folder it may not use, and the modes of
// the files that can hold secrets. Every flood here goes to loopback and is bounded in count.

#include "QuorlanRun.h"
#include "TestMain.h"

#include <QCryptographicHash>
#include <QStringEncoder>
#include <QTcpSocket>

#include <cerrno>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace QuorlanE2E;

namespace {

// How much a process's peak (VmHWM) grew, in kB, for the bounds below. Under AddressSanitizer freed
// memory waits in a quarantine and every allocation has shadow memory besides, so the peak says nothing
// of the service's own bounds there: those are checked by the plain build.
#ifdef __SANITIZE_ADDRESS__
constexpr bool PeakTellsTheBounds = false;
#else
constexpr bool PeakTellsTheBounds = true;
#endif

QString Command(const QString &action, const QString &requestId, const QString &param)
{
    return QStringLiteral("{\"actionType\":\"%1\",\"requestId\":\"%2\",\"version\":\"1.0\",\"param\":%3}")
        .arg(action, requestId, param);
}

QString Params(const QString &more)
{
    return QStringLiteral("{\"productName\":\"收费系统\",\"companyName\":\"总部\",\"operator\":\"王五\","
                          "\"printType\":\"发票\",\"useRange\":\"门诊\"") +
           more + u'}';
}

// Base64 of the zlib stream of text in GBK, as pages send compressed datasets.
QString Compressed(const QString &text)
{
    QStringEncoder gbk("GB18030");
    return QString::fromLatin1(qCompress(gbk.encode(text), 9).mid(4).toBase64());
}

// One masked client text frame (RFC 6455) with a 64-bit length.
QByteArray TextFrame(const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    frame.append(char(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
        frame.append(char((quint64(payload.size()) >> shift) & 0xFF));
    frame.append(QByteArray(4, '\0')); // a zero mask leaves the payload as it is
    return frame + payload;
}

// A page on a plain TCP socket that reads next to nothing of what it is sent: what it leaves unread
// stays with the kernel, then with Quorlan.
struct UnreadingPage
{
    QTcpSocket socket;

    bool open(int port)
    {
        socket.setReadBufferSize(4096);
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (!socket.waitForConnected(5000))
            return false;
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        const QByteArray key = QByteArray("0123456789abcdef").toBase64();
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                     key + "\r\n\r\n");
        return socket.waitForReadyRead(5000);
    }
    bool closed() const { return socket.state() != QAbstractSocket::ConnectedState; }
};

// In a forked child that dropped to nobody: asks "/hello" on the port. Exit status 0: refused (closed
// without an answer), 1: answered, 2: could not connect, 90: could not drop.
int HelloAsNobody(int port)
{
    const passwd *nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(gid) != 0 || setuid(uid) != 0)
            _exit(90);
        alarm(10);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            _exit(2);
        const char request[] = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, request, sizeof request - 1) != ssize_t(sizeof request - 1))
            _exit(0);
        char buffer[256];
        ssize_t total = 0, n;
        while ((n = read(fd, buffer + total, sizeof buffer - 1 - size_t(total))) > 0)
            total += n;
        buffer[total] = 0;
        _exit(std::strstr(buffer, "hello world") ? 1 : 0);
    }
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        QTest::qWait(10);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

QByteArray HelloAsUs(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

void WriteSettings(QuorlanRun &run, const QList<QPair<QString, int>> &settings)
{
    IniFile ini(run.App + QStringLiteral("/Config.ini"));
    for (const auto &[key, value] : settings)
        ini.writeInteger(QStringLiteral("ParamConfig"), key, value);
}

mode_t ModeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(07777);
}

} // namespace

class TestE2eLimits : public QObject
{
    Q_OBJECT

private slots:
    // Requests that would make Quorlan take gigabytes get the parameter failure, and its peak memory
    // stays within a bound.
    void bigRequestsAreRefusedWithinBoundedMemory()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        WriteSettings(run, {{QStringLiteral("MaxInflatedSize"), 16 << 20},
                            {QStringLiteral("MaxRequestInflatedSize"), 24 << 20},
                            {QStringLiteral("MaxRequestRows"), 200000}});
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        const qint64 pid = run.Proc.processId();
        const qint64 before = ProcStatusKb(pid, "VmHWM");
        QVERIFY(before > 0);
        const qsizetype recordsBefore = ReadErrRecords(run.App).size();
        const QString failure =
            Reply(false, QStringLiteral("获取参数报错"), QStringLiteral("toPrint"), QStringLiteral("r"));

        // One record of 1000 fields repeated by an index list of 100000 entries: 10^8 values.
        QStringList fields;
        for (int i = 0; i < 1000; ++i)
            fields.append(QStringLiteral("\"F%1\":\"v\"").arg(i));
        QCOMPARE(
            page.Ask(Command(
                QStringLiteral("toPrint"), QStringLiteral("r"),
                Params(QStringLiteral(",\"indexList\":\"1-100000\",\"datasetList\":{\"dataset1\":[{%1}]}")
                           .arg(fields.join(u','))))),
            failure);

        // Ten datasets that each inflate to almost the per-dataset cap.
        const QString row = QStringLiteral("<ROW><A>") + QString(8000, u'x') + QStringLiteral("</A></ROW>");
        const QString big = Compressed(QStringLiteral("<ROWSET>") + row.repeated((15 << 20) / 8000) +
                                       QStringLiteral("</ROWSET>"));
        QStringList ten;
        for (int i = 1; i <= 10; ++i)
            ten.append(QStringLiteral("\"dataset%1\":\"%2\"").arg(i).arg(big));
        QCOMPARE(page.Ask(Command(
                     QStringLiteral("toPrint"), QStringLiteral("r"),
                     Params(QStringLiteral(
                                ",\"datasetType\":\"xml\",\"datasetCompress\":true,\"datasetList\":{%1}")
                                .arg(ten.join(u','))))),
                 failure);

        // Millions of tiny XML records from a small message.
        const QString tiny =
            Compressed(QStringLiteral("<ROWSET>") + QStringLiteral("<ROW></ROW>").repeated(1000000) +
                       QStringLiteral("</ROWSET>"));
        QVERIFY(tiny.size() < 1000000);
        QCOMPARE(page.Ask(Command(QStringLiteral("toPrint"), QStringLiteral("r"),
                                  Params(QStringLiteral(",\"datasetType\":\"xml\",\"datasetCompress\":true,"
                                                        "\"datasetList\":{\"dataset1\":\"%1\"}")
                                             .arg(tiny)))),
                 failure);

        const qint64 grown = ProcStatusKb(pid, "VmHWM") - before;
        QVERIFY2(!PeakTellsTheBounds || grown < 400 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
        const QList<ErrRecordRow> records = ReadErrRecords(run.App).mid(recordsBefore);
        QCOMPARE(int(records.size()), 3);
        for (const ErrRecordRow &r : records)
            QCOMPARE(r.errType, QStringLiteral("TWebSocketServer.GetPrintParams"));
        // The service still answers.
        QCOMPARE(
            page.Ask(Command(QStringLiteral("getBatchInterval"), QStringLiteral("b"), QStringLiteral("{}"))),
            QStringLiteral(
                "{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                "\"getBatchInterval\",\"requestId\":\"b\",\"batchInterval\":2000}}"));
    }

    // What a dataset will hold (every record times every field of the whole dataset, the text of its
    // values, its field declarations) is counted before it is built: a small request that would make
    // hundreds of megabytes gets the parameter failure, whatever its shape, and Quorlan's peak memory
    // stays within MaxRequestsMemoryMB and a margin.
    void datasetShapesAreCountedBeforeBuilding_data()
    {
        QTest::addColumn<QString>("datasetParams"); // "datasetType", "datasetCompress", "datasetList"
        const auto xml = [](const QString &text) {
            return QStringLiteral("\"datasetType\":\"xml\",\"datasetCompress\":true,"
                                  "\"datasetList\":{\"dataset1\":\"%1\"}")
                .arg(Compressed(text));
        };
        QStringList lines;
        for (int i = 0; i < 2000; ++i)
            lines.append(QStringLiteral("<F%1></F%1>").arg(i));
        QTest::newRow("XML: 2000 field lines, then 5000 empty rows")
            << xml(QStringLiteral("<ROWSET><ROW>") + lines.join(QString()) + QStringLiteral("</ROW>") +
                   QStringLiteral("<ROW></ROW>").repeated(5000) + QStringLiteral("</ROWSET>"));
        QStringList keys;
        for (int i = 0; i < 2000; ++i)
            keys.append(QStringLiteral("\"k%1\":\"\"").arg(i));
        QTest::newRow("JSON: one row of 2000 keys among 5000 of one key")
            << QStringLiteral("\"datasetList\":{\"dataset1\":[{\"a\":\"\"},{%1}%2]}")
                   .arg(keys.join(u','), QStringLiteral(",{\"a\":\"\"}").repeated(5000));
        QTest::newRow("XML: a row of 4000 characters closed 40000 times")
            << xml(QStringLiteral("<ROWSET><ROW><A>") + QString(4000, u'x') + QStringLiteral("</A></ROW>") +
                   QStringLiteral("</ROW>").repeated(40000) + QStringLiteral("</ROWSET>"));
        QStringList names;
        for (int i = 0; i < 600000; ++i)
            names.append(QStringLiteral("<N%1></N%1>").arg(i));
        QTest::newRow("XML: 600000 field names and no row") << xml(names.join(QString()));
    }
    void datasetShapesAreCountedBeforeBuilding()
    {
        QFETCH(QString, datasetParams);
        constexpr int budgetMb = 64;
        QuorlanRun run;
        QVERIFY(run.Prepare());
        WriteSettings(run, {{QStringLiteral("MaxRequestsMemoryMB"), budgetMb}});
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        const qint64 pid = run.Proc.processId();
        const qint64 before = ProcStatusKb(pid, "VmHWM");
        QVERIFY(before > 0);
        const qsizetype recordsBefore = ReadErrRecords(run.App).size();

        QCOMPARE(
            page.Ask(Command(QStringLiteral("toPrint"), QStringLiteral("d"), Params(u',' + datasetParams))),
            Reply(false, QStringLiteral("获取参数报错"), QStringLiteral("toPrint"), QStringLiteral("d")));
        const qint64 grown = ProcStatusKb(pid, "VmHWM") - before;
        qInfo("peak memory grew by %lld kB (bound %d MiB and a margin of 64 MiB)", grown, budgetMb);
        QVERIFY2(!PeakTellsTheBounds || grown < (budgetMb + 64) * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
        const QList<ErrRecordRow> records = ReadErrRecords(run.App).mid(recordsBefore);
        QCOMPARE(int(records.size()), 1);
        QVERIFY2(records.first().errInfo.contains(QStringLiteral("内存")),
                 qPrintable(records.first().errInfo));
        QVERIFY(
            page.Ask(Command(QStringLiteral("getBatchInterval"), QStringLiteral("b"), QStringLiteral("{}")))
                .contains(QStringLiteral("\"batchInterval\":2000")));
    }

    // One memory budget for the whole service (MaxRequestsMemoryMB). A request that would parse into
    // hundreds of megabytes is refused before it is parsed; then pages that leave their replies unread
    // and compressed requests that inflate at the same time are held within it together: the slowest
    // readers are closed, the requests that do not fit get the failure reply, a page that reads its
    // replies is served, and Quorlan's peak memory stays within the budget and a margin.
    void oneMemoryBudgetForTheWholeService()
    {
        constexpr int budgetMb = 64;
        constexpr int marginMb = 64;
        QuorlanRun run;
        QVERIFY(run.Prepare());
        WriteSettings(run, {{QStringLiteral("MaxRequestsMemoryMB"), budgetMb}});
        QVERIFY(run.Start());
        const qint64 pid = run.Proc.processId();
        Page reader;
        QVERIFY(reader.Open(run.Port));
        const QString batchReply = QStringLiteral(
            "{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
            "\"getBatchInterval\",\"requestId\":\"b\",\"batchInterval\":2000}}");
        QCOMPARE(reader.Ask(
                     Command(QStringLiteral("getBatchInterval"), QStringLiteral("b"), QStringLiteral("{}"))),
                 batchReply);
        const qint64 before = ProcStatusKb(pid, "VmHWM");
        QVERIFY(before > 0);

        // 300000 records as JSON: 3 MB that would parse into some hundred megabytes.
        const QString records = QStringLiteral("[") + QStringLiteral("{\"a\":\"1\"},").repeated(300000) +
                                QStringLiteral("{\"a\":\"1\"}]");
        QCOMPARE(
            reader.Ask(Command(QStringLiteral("toPrint"), QStringLiteral("j"),
                               Params(QStringLiteral(",\"datasetList\":{\"dataset1\":%1}").arg(records)))),
            Reply(false,
                  QStringLiteral("正在处理的请求占用的内存超过%1字节的上限").arg(qint64(budgetMb) << 20),
                  QStringLiteral("toPrint"), QStringLiteral("j")));
        const qint64 parsing = ProcStatusKb(pid, "VmHWM") - before;

        // Eight pages each ask for sixteen replies of 1 MiB (the request id comes back) and read none;
        // four send a compressed dataset of 16 MiB each at the same time.
        std::vector<std::unique_ptr<UnreadingPage>> hogs;
        for (int i = 0; i < 8; ++i) {
            hogs.push_back(std::make_unique<UnreadingPage>());
            QVERIFY(hogs.back()->open(run.Port));
        }
        const QString row = QStringLiteral("<ROW><A>") + QString(1000, u'x') + QStringLiteral("</A></ROW>");
        const QString inflating = Compressed(QStringLiteral("<ROWSET>") + row.repeated((16 << 20) / 1017) +
                                             QStringLiteral("</ROWSET>"));
        std::vector<std::unique_ptr<Page>> inflaters;
        for (int i = 0; i < 4; ++i) {
            inflaters.push_back(std::make_unique<Page>());
            QVERIFY(inflaters.back()->Open(run.Port));
        }
        const QByteArray hogRequest = TextFrame(
            Command(QStringLiteral("getBatchInterval"), QString(1 << 20, u'i'), QStringLiteral("{}"))
                .toUtf8());
        for (int i = 0; i < 4; ++i)
            inflaters[size_t(i)]->Socket.sendTextMessage(
                Command(QStringLiteral("toPrint"), QStringLiteral("z%1").arg(i),
                        Params(QStringLiteral(",\"datasetType\":\"xml\",\"datasetCompress\":true,"
                                              "\"datasetList\":{\"dataset1\":\"%1\"}")
                                   .arg(inflating))));
        for (int round = 0; round < 16; ++round) {
            for (const auto &hog : hogs)
                hog->socket.write(hogRequest);
        }
        const auto hogsClosed = [&hogs] {
            int n = 0;
            for (const auto &hog : hogs)
                n += hog->closed() ? 1 : 0;
            return n;
        };
        const auto answered = [&] {
            bool all = true;
            for (const auto &page : inflaters)
                all = all && page->Received.size() > 1;
            return all;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered() && hogsClosed() > 0, 60000);

        // Refused as they inflated, or before they were parsed: the failure reply either way.
        for (int i = 0; i < 4; ++i) {
            const QString reply = inflaters[size_t(i)]->Received.value(1);
            QVERIFY2(reply == Reply(false, QStringLiteral("获取参数报错"), QStringLiteral("toPrint"),
                                    QStringLiteral("z%1").arg(i)) ||
                         reply == Reply(false,
                                        QStringLiteral("正在处理的请求占用的内存超过%1字节的上限")
                                            .arg(qint64(budgetMb) << 20),
                                        QStringLiteral("toPrint"), QStringLiteral("z%1").arg(i)),
                     qPrintable(reply));
        }
        QTRY_COMPARE_WITH_TIMEOUT(reader.Ask(Command(QStringLiteral("getBatchInterval"), QStringLiteral("b"),
                                                     QStringLiteral("{}"))),
                                  batchReply, 20000);
        const qint64 grown = ProcStatusKb(pid, "VmHWM") - before;
        qInfo("peak memory grew by %lld kB for the large JSON request and by %lld kB in all under the "
              "attack; %d "
              "of 8 unread pages were closed (bound %d MiB and a margin of %d MiB)",
              parsing, grown, hogsClosed(), budgetMb, marginMb);
        QVERIFY2(!PeakTellsTheBounds || grown < (budgetMb + marginMb) * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
    }

    // A page that sends and never reads: its connection is closed before Quorlan holds its replies.
    void unreadRepliesCloseTheConnection()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        WriteSettings(run, {{QStringLiteral("MaxUnsentBytes"), 4 << 20}});
        QVERIFY(run.Start());
        const qint64 pid = run.Proc.processId();
        const qint64 before = ProcStatusKb(pid, "VmHWM");

        QTcpSocket socket;
        socket.setReadBufferSize(4096); // what we do not read stays in the kernel, then with Quorlan
        socket.connectToHost(QHostAddress::LocalHost, quint16(run.Port));
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray key = QByteArray("0123456789abcdef").toBase64();
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                     key + "\r\n\r\n");
        QVERIFY(socket.waitForReadyRead(5000));
        // Each request's id comes back in its reply: 1 MiB of reply per request.
        const QByteArray request = TextFrame(
            Command(QStringLiteral("getBatchInterval"), QString(1 << 20, u'i'), QStringLiteral("{}"))
                .toUtf8());
        int sent = 0;
        for (; sent < 250 && socket.state() == QAbstractSocket::ConnectedState; ++sent) {
            socket.write(request);
            while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState)
                socket.waitForBytesWritten(1000);
        }
        QVERIFY2(sent < 250, "the connection stayed open for every request");
        const qint64 grown = ProcStatusKb(pid, "VmHWM") - before;
        QVERIFY2(!PeakTellsTheBounds || grown < 100 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
        QVERIFY(HelloAsUs(run.Port).contains("hello world"));
    }

    // Held connections past the cap are closed at once; the service goes on serving.
    void heldConnectionsAreCapped()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        WriteSettings(run, {{QStringLiteral("MaxConnections"), 20}});
        QVERIFY(run.Start());
        // Quorlan may open as many descriptors as the system lets it.
        QFile limits(QStringLiteral("/proc/%1/limits").arg(run.Proc.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        QByteArray files;
        for (const QByteArray &line : limits.readAll().split('\n'))
            if (line.startsWith("Max open files"))
                files = line.mid(14).simplified();
        const QList<QByteArray> softHard = files.split(' ');
        QVERIFY2(softHard.size() >= 2 && softHard[0] == softHard[1], files.constData());
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 30; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, quint16(run.Port));
            QVERIFY(held.back()->waitForConnected(5000));
        }
        // The first 20 stay open (they wait for their request head); the others are closed.
        const auto closed = [&held] {
            int n = 0;
            for (const auto &socket : held)
                n += socket->state() == QAbstractSocket::ConnectedState ? 0 : 1;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 10, 10000);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(held[size_t(i)]->state(), QAbstractSocket::ConnectedState);
        QVERIFY(HelloAsUs(run.Port).isEmpty());
        held.clear();
        QTRY_VERIFY_WITH_TIMEOUT(HelloAsUs(run.Port).contains("hello world"), 10000);
    }

    // "/hello" is answered while the main thread waits in a job's hand-over.
    void helloWhileAHandOverWaits()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        run.SetMode(QStringLiteral("hang")); // takes the parcel and does not answer for 30 s
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPrint"), QStringLiteral("h"))),
                 Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("toPrint"), QStringLiteral("h")));
        QTRY_VERIFY_WITH_TIMEOUT(
            !run.Executors().isEmpty() &&
                !QuorlanRun::Event(run.Executors().first(), QStringLiteral("copydata")).isEmpty(),
            15000);
        QVERIFY(HelloAsUs(run.Port).contains("hello world"));
        // The hand-over was still waiting when "/hello" was answered; then it gave up on the executor.
        QVERIFY(run.Trace(QStringLiteral("balloon")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("balloon")).size(), 1, 20000);
        QCOMPARE(run.Trace(QStringLiteral("balloon")).first().value(1),
                 QStringLiteral("任务数据未能交给打印程序，任务未完成！"));
    }

    // Loopback connections from another user are refused unless the setting allows them.
    void otherUsersAreRefused_data()
    {
        QTest::addColumn<bool>("sameUserOnly");
        QTest::newRow("default") << true;
        QTest::newRow("setting off") << false;
    }
    void otherUsersAreRefused()
    {
        QFETCH(bool, sameUserOnly);
        if (geteuid() != 0)
            QSKIP("needs root to become another user");
        QuorlanRun run;
        QVERIFY(run.Prepare());
        if (!sameUserOnly)
            WriteSettings(run, {{QStringLiteral("SameUserOnly"), 0}});
        QVERIFY(run.Start());
        QCOMPARE(HelloAsNobody(run.Port), sameUserOnly ? 0 : 1);
        QVERIFY(HelloAsUs(run.Port).contains("hello world"));
    }

    // An executor killed during its job: its task goes, with an error record and a balloon.
    void killedExecutorIsReported()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        run.SetMode(QStringLiteral("hold"));
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPrint"), QStringLiteral("k"))),
                 Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("toPrint"), QStringLiteral("k")));
        QTRY_COMPARE_WITH_TIMEOUT(run.Executors().size(), 1, 15000);
        const QString taskId = run.Executors().firstKey();
        QTRY_VERIFY_WITH_TIMEOUT(
            !QuorlanRun::Event(run.Executors().value(taskId), QStringLiteral("copydata")).isEmpty(), 15000);
        const qsizetype recordsBefore = ReadErrRecords(run.App).size();
        run.KillExecutors();
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("balloon")).size(), 1, 10000);
        QCOMPARE(run.Trace(QStringLiteral("balloon")).first().value(1),
                 QStringLiteral("打印程序意外结束，任务未完成！"));
        const QList<ErrRecordRow> records = ReadErrRecords(run.App).mid(recordsBefore);
        QCOMPARE(int(records.size()), 1);
        QCOMPARE(records.first().errType, QStringLiteral("TReportManage.TaskLost"));
        QVERIFY2(records.first().errInfo.contains(taskId), qPrintable(records.first().errInfo));
    }

    // Quorlan killed (SIGKILL) while jobs arrive: at its next start every job it had answered with
    // success and never saw end gets an error record, and one balloon names the reports; a job that
    // ended is not among them, nothing is started again, and a later start finds nothing left.
    void killedQuorlanTellsItsUnfinishedJobs()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        const QString ok = QStringLiteral("接口调用成功");
        // One job that ends as it should.
        QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPrint"), QStringLiteral("ended"))),
                 Reply(true, ok, QStringLiteral("toPrint"), QStringLiteral("ended")));
        QTRY_VERIFY_WITH_TIMEOUT(
            run.Executors().size() == 1 &&
                !QuorlanRun::Event(run.Executors().first(), QStringLiteral("exit")).isEmpty(),
            15000);
        const QString endedTask = run.Executors().firstKey();

        // Jobs whose executors wait for Quorlan: a preview, then a burst of prints, killed mid-way.
        run.SetMode(QStringLiteral("hold"));
        QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPreview"), QStringLiteral("preview"))),
                 Reply(true, ok, QStringLiteral("toPreview"), QStringLiteral("preview")));
        const int burst = 20;
        const qsizetype before = page.Received.size();
        for (int i = 0; i < burst; ++i)
            page.Socket.sendTextMessage(
                PrintRequest(QStringLiteral("toPrint"), QStringLiteral("b%1").arg(i)));
        QTRY_VERIFY_WITH_TIMEOUT(page.Received.size() >= before + burst / 2, 15000);
        QCOMPARE(::kill(pid_t(run.Proc.processId()), SIGKILL), 0);
        QVERIFY(run.Proc.waitForFinished(10000));
        const QStringList answered = page.Received.mid(before);
        for (const QString &reply : answered)
            QVERIFY2(reply.contains(ok), qPrintable(reply));
        const qsizetype recordsBefore = ReadErrRecords(run.App).size();
        // The executors that Quorlan had started, but for the one that ended.
        QStringList started = run.Executors().keys();
        started.removeOne(endedTask);
        run.KillExecutors();

        QFile::remove(run.TracePath); // so that Start() waits for the new run's service
        QVERIFY(run.Start());
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("balloon")).size(), 1, 10000);
        const QList<ErrRecordRow> records = ReadErrRecords(run.App).mid(recordsBefore);
        // The preview and every print that was answered, perhaps a few more that were accepted as
        // Quorlan died; each once.
        QVERIFY2(
            records.size() >= 1 + answered.size() && records.size() <= 1 + burst,
            qPrintable(QStringLiteral("%1 records, %2 answered").arg(records.size()).arg(answered.size())));
        QStringList recordedTasks;
        for (const ErrRecordRow &r : records) {
            QCOMPARE(r.errType, QStringLiteral("TReportManage.TaskLost"));
            QCOMPARE(r.productName, QStringLiteral("收费系统"));
            QCOMPARE(r.totalCompany, QStringLiteral("总部"));
            QCOMPARE(r.oper, QStringLiteral("王五"));
            const QString id = r.errInfo.section(QStringLiteral("任务"), 1).section(u'（', 0, 0);
            QVERIFY2(!recordedTasks.contains(id), qPrintable(r.errInfo));
            recordedTasks.append(id);
        }
        QVERIFY(!recordedTasks.contains(endedTask));
        for (const QString &task : std::as_const(started))
            QVERIFY2(recordedTasks.contains(task), qPrintable(task));
        const QString balloon = run.Trace(QStringLiteral("balloon")).first().value(1);
        QVERIFY2(balloon.startsWith(
                     QStringLiteral("上次运行时有%1个报表任务未完成，可能没有打印").arg(records.size())),
                 qPrintable(balloon));
        QVERIFY2(balloon.contains(QStringLiteral("收费系统 发票（门诊）×%1").arg(records.size() - 1)),
                 qPrintable(balloon));
        QVERIFY2(balloon.contains(QStringLiteral("收费系统 发票（门诊） 预览")), qPrintable(balloon));
        // Nothing started again: every executor was started by the first run's task manager.
        const QString firstManager = run.Executors().value(endedTask).first().value(2);
        for (const auto &log : run.Executors())
            QCOMPARE(log.first().value(2), firstManager);

        // Told once: the next start finds nothing.
        run.Proc.terminate();
        QVERIFY(run.Proc.waitForFinished(10000));
        QFile::remove(run.TracePath);
        QVERIFY(run.Start());
        QVERIFY(run.Trace(QStringLiteral("balloon")).isEmpty());
        QCOMPARE(ReadErrRecords(run.App).size(), recordsBefore + records.size());
    }

    // A runtime folder that belongs to another user: said at start, and jobs answer the failure.
    void refusedRuntimeFolder()
    {
        if (geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        QuorlanRun run;
        QVERIFY(run.Prepare());
        const QString theirs = run.Root.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(theirs));
        const passwd *nobody = getpwnam("nobody");
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), nobody ? nobody->pw_uid : 65534, 0), 0);
        QProcessEnvironment env = run.Environment();
        env.insert(QStringLiteral("QUORLAN_RUNTIME_DIR"), theirs);
        run.Proc.setProcessEnvironment(env);
        run.Proc.setProcessChannelMode(QProcess::ForwardedChannels);
        run.Proc.start(run.App + QStringLiteral("/Quorlan"), {});
        QVERIFY(run.Proc.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!run.Trace(QStringLiteral("service")).isEmpty(), 20000);
        Page page;
        QVERIFY(page.Open(run.Port));
        QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPrint"), QStringLiteral("x"))),
                 Reply(false, QStringLiteral("调用异常"), QStringLiteral("toPrint"), QStringLiteral("x")));
        QVERIFY(run.Executors().isEmpty());
        QFile boxes(run.MsgBoxLog);
        QVERIFY(boxes.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(boxes.readAll()).contains(QStringLiteral("消息目录不可用，无法打印：")));
        bool recorded = false;
        for (const ErrRecordRow &r : ReadErrRecords(run.App))
            recorded = recorded || r.errInfo.startsWith(QStringLiteral("消息目录不可用，无法打印："));
        QVERIFY(recorded);
    }

    // The files that can hold secrets are our user's alone, in the build and after the program ran.
    void privateFileModes()
    {
        QCOMPARE(ModeOf(QStringLiteral(QUORLAN_DIST_DIR "/desktop")), mode_t(0700));
        QCOMPARE(ModeOf(QStringLiteral(QUORLAN_DIST_DIR "/desktop/Config.ini")), mode_t(0600));
        QCOMPARE(ModeOf(QStringLiteral(QUORLAN_DIST_DIR "/desktop/Quorlan.db")), mode_t(0600));

        QuorlanRun run;
        QVERIFY(run.Prepare());
        // An installation laid out by an older build.
        for (const char *name : {"Config.ini", "Quorlan.db"})
            QVERIFY(QFile::setPermissions(run.App + u'/' + QLatin1StringView(name),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                              QFile::ReadOther));
        QCOMPARE(::chmod(QFile::encodeName(run.App).constData(), 0755), 0);
        QVERIFY(run.Start()); // it purges old error records: the database is written
        QCOMPARE(ModeOf(run.App), mode_t(0700));
        for (const char *name : {"Config.ini", "Quorlan.db", "Quorlan.db-wal", "Quorlan.db-shm"}) {
            const QString path = run.App + u'/' + QLatin1StringView(name);
            QVERIFY2(QFile::exists(path) || QByteArrayView(name).endsWith("-shm"), name);
            if (QFile::exists(path))
                QCOMPARE(ModeOf(path), mode_t(0600));
        }
    }
};

int main(int argc, char *argv[])
{
    IsolatedEnvironment isolated;
    isolated.apply();
    gIsolated = &isolated;
    QCoreApplication app(argc, argv);
    TestE2eLimits test;
    return RunTests(&test, argc, argv);
}

#include "tst_e2e_limits.moc"
