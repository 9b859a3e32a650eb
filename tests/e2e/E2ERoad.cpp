/*
 * Runs the Quorlan program from start to finish for end-to-end tests. start lays out a program
 * folder and an isolated environment and starts the application server. It writes Config.ini and
 * launches Quorlan with an offscreen display and a UI trace file, then waits for the trace to show
 * the service and for a greeting on the WebSocket. Once start has succeeded, ask and send talk to
 * Quorlan over that socket. uiTrace reads the trace file, while stages, stageSeen, jobDremont and
 * busyDremonts read Dremont's stage lines from Quorlan's merged output. Free helpers build page
 * requests, expected replies and dataset payloads.
 */
#include "E2ERoad.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "IniFile.h"
#include "ReportEngine.h"

namespace {

bool WaitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    return WaitFor(cond, timeoutMs);
}

} // namespace

E2ERoad::E2ERoad() = default;

// FPage is still null when start failed before opening the socket, hence the check. The process is
// then stopped, allowing up to ten seconds.
E2ERoad::~E2ERoad()
{
    if (FPage)
        FPage->close();
    StopProcess(FQuorlan, 10000);
}

bool E2ERoad::start(QString *error)
{
    FProgram = std::make_unique<TestProgramFolder>();
    FEnv = std::make_unique<IsolatedEnvironment>();
    FBoxes = std::make_unique<ScriptedMsgBox>();
    if (!FProgram->isValid() || !FEnv->isValid()) {
        *error = QStringLiteral("cannot lay out the program folder");
        return false;
    }
    // Both programs must already be laid out in the program folder; the test does not build them.
    for (const char *name : {"Quorlan", "Dremont"}) {
        if (!QFileInfo::exists(app() + QString::fromLatin1(name))) {
            *error = QStringLiteral("%1 is not laid out in dist/desktop").arg(QString::fromLatin1(name));
            return false;
        }
    }
    // No updater in these runs: Quorlan's start of Lumbrel finds a program that ends at once.
    QFile::remove(app() + QStringLiteral("Lumbrel"));
    QFile lumbrel(app() + QStringLiteral("Lumbrel"));
    if (lumbrel.open(QIODevice::WriteOnly)) {
        lumbrel.write("#!/bin/sh\nexit 0\n");
        lumbrel.close();
        // Owner execute permission lets the stub run as a shell script.
        lumbrel.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (!server.start(error))
        return false;
    if (!server.addPublicSetRow(QStringLiteral("qelQuorlan"), QStringLiteral("服务端报表保存目录"),
                                QStringLiteral("X:\\ReportServer\\")) ||
        !server.writeClientConfig(app())) {
        *error = QStringLiteral("cannot set the server up");
        return false;
    }
    // The free port goes into Config.ini for Quorlan to listen on, and the WebSocket below
    // connects to it.
    const quint16 port = FreeTcpPort();
    IniFile(app() + QStringLiteral("Config.ini")).writeInteger(u"ParamConfig", u"Port", port);
    if (!allowedOrigins.isEmpty())
        IniFile(app() + QStringLiteral("Config.ini"))
            .writeString(u"ParamConfig", u"AllowedOrigins", allowedOrigins.join(u','));

    FEnv->apply(); // this process talks to the programs' windows too
    FTracePath = FEnv->root() + QStringLiteral("/ui-trace.txt");
    // Layers the settings: the isolated environment first, the scripted message boxes over it,
    // then the test's keys, and extraEnvironment last, so it overrides all of them.
    QProcessEnvironment env = FBoxes->environment(FEnv->environment());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORLAN_UI_TRACE"), FTracePath);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quorlan.dremont.debug=true"));
    env.insert(extraEnvironment);
    FQuorlan.setProcessEnvironment(env);
    // Merging stderr into stdout sends the children's debug lines into FOutput, which the stage
    // readers parse.
    FQuorlan.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&FQuorlan, &QProcess::readyReadStandardOutput, &FQuorlan,
                     [this] { FOutput += FQuorlan.readAllStandardOutput(); });
    // With settledConfig, the start waits until 2100 ms past the later of Config.ini's
    // modification and metadata-change times. Written at 1000 ms with the clock at 1500 ms, that
    // is a wait of 1600 ms.
    if (settledConfig) {
        const QFileInfo config(app() + QStringLiteral("Config.ini"));
        const qint64 written =
            qMax(config.lastModified().toMSecsSinceEpoch(), config.metadataChangeTime().toMSecsSinceEpoch());
        const qint64 wait = written + 2100 - QDateTime::currentMSecsSinceEpoch();
        if (wait > 0)
            QTest::qWait(int(wait));
    }
    // Recorded just before the start, so it is never later than the moment the process starts.
    quorlanStartedAt = QDateTime::currentMSecsSinceEpoch();
    FQuorlan.start(app() + QStringLiteral("Quorlan"), {});
    if (!FQuorlan.waitForStarted(10000)) {
        *error = QStringLiteral("Quorlan did not start");
        return false;
    }
    // Stops waiting either when the trace shows a "service" line whose first field is "开启" or when
    // the process has exited. The extra check on Running then turns an early exit into an error
    // that carries the output.
    if (!WaitUntil(
            [this] {
                for (const QStringList &l : uiTrace(QStringLiteral("service")))
                    if (l.value(0) == QStringLiteral("开启"))
                        return true;
                return FQuorlan.state() == QProcess::NotRunning;
            },
            20000) ||
        FQuorlan.state() != QProcess::Running) {
        *error = QStringLiteral("Quorlan's service did not start: ") + QString::fromUtf8(FOutput);
        return false;
    }
    // The origin is the first allowed origin, or an empty string when none is set.
    FPage = std::make_unique<QWebSocket>(allowedOrigins.value(0));
    // Every text message is kept in order together with the time it arrived; ask works out its
    // reply from the position in FReceived.
    QObject::connect(FPage.get(), &QWebSocket::textMessageReceived, FPage.get(), [this](const QString &text) {
        FReceived << text;
        lastReplyAt = QDateTime::currentMSecsSinceEpoch();
        FReplies.append({text, lastReplyAt});
    });
    FPage->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    if (!WaitUntil([this] { return !FReceived.isEmpty(); }, 10000)) {
        *error = QStringLiteral("no greeting on the WebSocket");
        return false;
    }
    return true;
}

bool E2ERoad::quitQuorlan(int timeoutMs)
{
    // Sends a terminate request and reports whether Quorlan ended within the timeout.
    FQuorlan.terminate();
    return FQuorlan.waitForFinished(timeoutMs);
}

ReportTemplate E2ERoad::NamesTemplate(const QString &title, const QString &header, int rows)
{
    // Builds a title band with a Header text and a PrintNumber field starting at "0", and a
    // master-data band bound to DataSet1 that prints each row's Name.
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    ReportBand top;
    top.type = BandType::ReportTitle;
    top.height = 20;
    ReportObject head;
    head.name = QStringLiteral("Header");
    head.text = header;
    head.rect = QRectF(0, 0, 120, 8);
    ReportObject copy;
    copy.name = QStringLiteral("PrintNumber");
    copy.text = QStringLiteral("0");
    copy.rect = QRectF(0, 10, 40, 8);
    top.objects << head << copy;
    ReportBand data;
    data.type = BandType::MasterData;
    data.dataSet = QStringLiteral("DataSet1");
    data.height = rows > 1 ? 8 : 8;
    ReportObject name;
    name.name = QStringLiteral("Name");
    name.text = QStringLiteral("[DataSet1.\"Name\"]");
    name.rect = QRectF(0, 0, 100, 7);
    data.objects << name;
    report.pages[0].bands = {top, data};
    return report;
}

bool E2ERoad::writeLocalTemplate(const QString &relative, const ReportTemplate &report)
{
    // The path lies under app()/Report; missing parent folders are created before saving, and the
    // result of the save is returned.
    const QString path = app() + QStringLiteral("Report/") + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    ReportEngine engine;
    engine.setReportTemplate(report);
    return engine.saveToFile(path);
}

bool E2ERoad::writeServerTemplate(const QString &serverPath, const ReportTemplate &report)
{
    // The engine saves to a file, so the template is written to a temporary file and its bytes are
    // then uploaded. The temporary folder is removed on return.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.rmf"));
    ReportEngine engine;
    engine.setReportTemplate(report);
    QFile file(path);
    return engine.saveToFile(path) && file.open(QIODevice::ReadOnly) &&
           server.putFile(serverPath, file.readAll());
}

QString E2ERoad::ask(const QString &request, int timeoutMs)
{
    // Counts the messages before sending, so the reply is the first message that arrives after
    // this request, whatever it is. An empty string means none came in time.
    const qsizetype before = FReceived.size();
    lastSentAt = QDateTime::currentMSecsSinceEpoch();
    FPage->sendTextMessage(request);
    if (!WaitUntil([&] { return FReceived.size() > before; }, timeoutMs))
        return {};
    return FReceived.at(before);
}

void E2ERoad::send(const QString &request)
{
    // Sends without waiting; replies still collect in FReceived and FReplies.
    lastSentAt = QDateTime::currentMSecsSinceEpoch();
    FPage->sendTextMessage(request);
}

QList<QStringList> E2ERoad::uiTrace(const QString &kind, QList<qint64> *times) const
{
    QList<QStringList> out;
    if (times)
        times->clear();
    QFile file(FTracePath);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // Each trace line is read as its time, a tab, its kind, then the fields, all tab-separated.
    // Only the fields after the kind are returned; times, when given, receives the matching times
    // in the same order.
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(raw).split(u'\t');
        if (fields.value(1) == kind) {
            out << fields.mid(2);
            if (times)
                times->append(fields.value(0).toLongLong());
        }
    }
    return out;
}

namespace {
struct StageLine
{
    QString stage;
    qint64 at = 0;
    qint64 pid = 0;
};

// Dremont's lines "quorlan.dremont: <stage> pid=<pid> at=<ms>" in what Quorlan's children wrote.
QList<StageLine> StageLines(const QByteArray &output)
{
    QList<StageLine> out;
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype from = line.indexOf(QStringLiteral("quorlan.dremont"));
        if (from < 0)
            continue;
        QString stage = line.mid(from).section(u':', 1).trimmed();
        const qsizetype at = stage.lastIndexOf(QStringLiteral(" at="));
        const qsizetype pid = stage.lastIndexOf(QStringLiteral(" pid="), at);
        if (at < 0 || pid < 0)
            continue;
        out.append({stage.left(pid).trimmed(), stage.mid(at + 4).trimmed().toLongLong(),
                    stage.mid(pid + 5, at - pid - 5).toLongLong()});
    }
    return out;
}
} // namespace

QList<QPair<QString, qint64>> E2ERoad::stages(qint64 pid) const
{
    QList<QPair<QString, qint64>> out;
    // A pid of 0 selects every Dremont's lines; otherwise only that process's, in output order.
    for (const StageLine &l : StageLines(FOutput))
        if (pid == 0 || l.pid == pid)
            out.append({l.stage, l.at});
    return out;
}

bool E2ERoad::stageSeen(const QString &stage, qint64 pid) const
{
    // Unlike stages, a pid of 0 here matches only lines that carry pid 0.
    for (const StageLine &l : StageLines(FOutput))
        if (l.pid == pid && l.stage == stage)
            return true;
    return false;
}

qint64 E2ERoad::jobDremont(qint64 since) const
{
    // Returns the first Dremont, in output order, to report a received parcel at or after since,
    // and 0 when there is none.
    for (const StageLine &l : StageLines(FOutput))
        if (l.at >= since && l.stage == QLatin1StringView("parcel received"))
            return l.pid;
    return 0;
}

QList<qint64> E2ERoad::busyDremonts() const
{
    QList<qint64> spares;
    // A process counts as spare once it logs "started … spare" and stops counting once it logs a
    // received parcel. The running Dremont processes minus those still spare are the busy ones.
    for (const StageLine &l : StageLines(FOutput)) {
        if (l.stage.startsWith(QLatin1StringView("started ")) &&
            l.stage.endsWith(QLatin1StringView(" spare")))
            spares.append(l.pid);
        else if (l.stage == QLatin1StringView("parcel received"))
            spares.removeAll(l.pid);
    }
    QList<qint64> busy = ProcessesOf(app() + QStringLiteral("Dremont"));
    for (const qint64 pid : std::as_const(spares))
        busy.removeAll(pid);
    return busy;
}

QString PageRequest(const QString &action, const QString &id, const QString &params)
{
    // params goes in raw inside the braces, so the caller passes JSON members without the
    // enclosing braces. All three values are substituted in one pass.
    return QStringLiteral("{\"actionType\":\"%1\",\"requestId\":\"%2\",\"version\":\"1.0\",\"param\":{%3}}")
        .arg(action, id, params);
}

QString TakenReply(const QString &action, const QString &id)
{
    // The reply Quorlan is expected to send when it accepts the request with this action and id.
    return QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{"
                          "\"actionType\":\"%1\","
                          "\"requestId\":\"%2\"}}")
        .arg(action, id);
}

QString JsonNames(const QStringList &names)
{
    QStringList rows;
    for (const QString &name : names)
        rows << QStringLiteral("{\"Name\":\"%1\"}").arg(name);
    // For {"A","B"} this gives {"dataset1":[{"Name":"A"},{"Name":"B"}]}.
    return QStringLiteral("{\"dataset1\":[") + rows.join(u',') + QStringLiteral("]}");
}

QString CompressedXmlNames(const QStringList &names)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?><ROWSET>");
    for (const QString &name : names)
        xml += QStringLiteral("<ROW><Name>%1</Name></ROW>").arg(name);
    xml += QStringLiteral("</ROWSET>");
    // The XML text is encoded with the GB18030 codec before compression.
    QStringEncoder gbk("GB18030");
    const QByteArray bytes = gbk.encode(xml);
    // qCompress puts a four-byte length before the zlib stream.
    const QByteArray stream = qCompress(bytes).mid(4);
    QString base64 = QString::fromLatin1(stream.toBase64());
    // Pages break long Base64 texts into lines (written as JSON escapes: the text goes into a JSON string).
    for (qsizetype i = 76; i < base64.size(); i += 80)
        base64.insert(i, QStringLiteral("\\r\\n"));
    return base64;
}
