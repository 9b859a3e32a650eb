// Black-box runs of the real Quorlan, started from a temporary copy of dist/desktop with its own HOME,
// XDG folders and runtime folder, offscreen. A stand-in executor named Dremont and a stand-in updater
// named Lumbrel lie in the copy; the test talks to Quorlan only through its outside interfaces: the
// message layer, the WebSocket port, Config.ini, the autostart entry, the database and the UI trace.

#include "IniFile.h"
#include "MessageLayer.h"
#include "Parcel.h"
#include "TestSupport.h"
#include "unitPublicData.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QWebSocket>

#include <csignal>
#include <sys/stat.h>

namespace {
// Window caption that FindWindow looks for; the missing-database test also expects it as the
// second field of the logged message box.
const QString kCaption = QStringLiteral("OrviQuorlan");

// Set in main before QTest runs, and read by QuorlanRun::Environment, so it must stay valid for
// every test.
IsolatedEnvironment *gIsolated = nullptr;

// A listen on localhost succeeds only when nothing else holds the port. The probe server closes
// when it goes out of scope, so a true result leaves the port free again.
bool PortIsFree(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, quint16(port));
}

// Returns true only when the file opened and every byte was written. A short write counts as
// failure.
bool WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Each non-empty line becomes one list of tab-separated fields, so "a\tb\n\nc" gives [[a,b],[c]].
// A file that is missing or unreadable gives an empty list, which lets the callers poll it before
// it exists.
QList<QStringList> ReadLines(const QString &path)
{
    QList<QStringList> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &raw : f.readAll().split('\n'))
        if (!raw.isEmpty())
            out.append(QString::fromUtf8(raw).split(u'\t'));
    return out;
}

// QDir::System is needed for sockets to be listed at all. lstat keeps symlinks from counting as
// the sockets they point at. Only the names are returned, so two calls can be compared as plain
// lists.
QStringList SocketsIn(const QString &dir)
{
    QStringList out;
    for (const QString &name : QDir(dir).entryList(QDir::System | QDir::Files | QDir::Hidden)) {
        struct stat st;
        if (::lstat(QFile::encodeName(QDir(dir).filePath(name)).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            out.append(name);
    }
    return out;
}

// Each call opens its own connection under a fresh UUID name, so calls never share a connection.
// The result of fn is returned by value.
template <typename Fn> auto WithDatabase(const QString &dbPath, Fn fn)
{
    const QString name = QUuid::createUuid().toString();
    // Remover is declared before db, so db is destroyed first and the connection is no longer in
    // use when removeDatabase runs.
    struct Remover
    {
        QString name;
        ~Remover() { QSqlDatabase::removeDatabase(name); }
    } remover{name};
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(dbPath);
    db.open();
    return fn(db);
}

// One Quorlan in its own temporary installation.
class QuorlanRun
{
public:
    // Folder is the program's installation copy and gives App. Root holds everything else of this
    // run: control folder, home, XDG folders, trace and logs.
    TestProgramFolder Folder;
    QTemporaryDir Root;
    QString App, Control, TracePath, MsgBoxLog, UpdaterOut;
    int Port = 0;
    QProcess Proc;
    // Epoch milliseconds taken just before the process start, compared with the updater's own
    // timestamp.
    qint64 StartedAt = 0;

    bool Prepare()
    {
        if (!Root.isValid() || !Folder.isValid())
            return false;
        App = QDir(Folder.path()).absolutePath();
        Control = Root.filePath(QStringLiteral("control"));
        QDir().mkpath(Control);
        QDir().mkpath(Root.filePath(QStringLiteral("home")));
        TracePath = Root.filePath(QStringLiteral("trace.txt"));
        MsgBoxLog = Root.filePath(QStringLiteral("msgbox.txt"));
        UpdaterOut = Root.filePath(QStringLiteral("lumbrel.txt"));
        // The port is chosen free now and written into Config.ini below, so Quorlan and the Page
        // clients agree on it.
        Port = FreeTcpPort();

        // The stand-in executor and the stand-in updater.
        QFile::remove(App + QStringLiteral("/Dremont"));
        if (!QFile::copy(QStringLiteral(STAND_IN_DREMONT), App + QStringLiteral("/Dremont")))
            return false;
        const QByteArray out = UpdaterOut.toUtf8();
        const QString lumbrel = App + QStringLiteral("/Lumbrel");
        QFile::remove(lumbrel);
        // The script prints each value followed by '|': epoch milliseconds first, then every
        // argument, so the line always ends in '|'. It writes to a .tmp file and then renames it,
        // so UpdaterOut appears only with complete contents.
        WriteText(lumbrel, "#!/bin/sh\nprintf '%s|' \"$(date +%s%3N)\" \"$@\" > \"" + out + ".tmp\"\nmv \"" + out
                               + ".tmp\" \"" + out + "\"\n");
        // Without the owner execute bit the script could not be started as a program.
        QFile::setPermissions(lumbrel, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        IniFile ini(App + QStringLiteral("/Config.ini"));
        ini.writeInteger(QStringLiteral("ParamConfig"), QStringLiteral("Port"), Port);
        ini.writeString(QStringLiteral("ParamConfig"), QStringLiteral("Address"), QStringLiteral("127.0.0.254"));
        // Writes the default mode file. Tests that need other behaviour call SetMode again before
        // Start.
        SetMode(QStringLiteral("done:0"));
        return true;
    }

    void SetMode(const QString &mode) { WriteText(Control + QStringLiteral("/mode"), mode.toUtf8()); }

    // Environment is used both for the main run and for the second instance in startUpAndQuit, so
    // both see the same HOME, settings and trace files.
    QProcessEnvironment Environment() const
    {
        // The runtime folder is this test's (shared with it); home and settings are this run's own.
        QProcessEnvironment env = gIsolated->environment();
        // Each run gets its own HOME and XDG folders, so its autostart entry lands under
        // Root/config where startUpAndQuit reads it.
        env.insert(QStringLiteral("HOME"), Root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORLAN_UI_TRACE"), TracePath);
        env.insert(QStringLiteral("QUORLAN_MSGBOX_LOG"), MsgBoxLog);
        env.insert(QStringLiteral("QUORLAN_TEST_DREMONT_DIR"), Control);
        return env;
    }

    // Starts Quorlan and waits for its window and its service.
    HWND32 Start()
    {
        // Output of the child is forwarded, so Quorlan's own messages appear in the test log.
        Proc.setProcessEnvironment(Environment());
        Proc.setProcessChannelMode(QProcess::ForwardedChannels);
        StartedAt = QDateTime::currentMSecsSinceEpoch();
        // Returns 0 if the process never starts. Otherwise it polls every 20 ms for up to 20 s,
        // and stops early if the process exits.
        Proc.start(App + QStringLiteral("/Quorlan"), {QStringLiteral("UpgradeRestart")});
        if (!Proc.waitForStarted())
            return 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && Proc.state() == QProcess::Running) {
            const HWND32 wnd = FindWindow(kCaption);
            // The process id check keeps a window from another Quorlan with the same caption from
            // being taken for this run's.
            if (wnd && WindowProcessId(wnd) == Proc.processId()) {
                // The service state follows the start; wait for it.
                for (const QStringList &l : ReadLines(TracePath))
                    if (l.value(1) == QLatin1StringView("service") && l.value(2) == QStringLiteral("开启"))
                        return wnd;
            }
            // qWait keeps the test's event loop running while it polls.
            QTest::qWait(20);
        }
        return 0;
    }

    // Trace lines carry the kind in field 1. Fields 0 and 1 are cut off, so a line "t\ticon\t0"
    // yields ["0"].
    QList<QStringList> Trace(const QString &kind) const
    {
        QList<QStringList> out;
        for (const QStringList &l : ReadLines(TracePath))
            if (l.value(1) == kind)
                out.append(l.mid(2));
        return out;
    }

    // Executor logs: the start line's task id -> lines.
    QMap<QString, QList<QStringList>> Executors() const
    {
        QMap<QString, QList<QStringList>> out;
        for (const QString &name : QDir(Control).entryList({QStringLiteral("dremont-*.log")}, QDir::Files)) {
            const auto lines = ReadLines(Control + u'/' + name);
            if (!lines.isEmpty())
                out.insert(lines.first().value(3), lines);
        }
        return out;
    }
    // Returns the first line whose field 1 is kind, with all fields kept, or an empty list if
    // there is none yet.
    static QStringList Event(const QList<QStringList> &log, const QString &kind)
    {
        for (const QStringList &l : log)
            if (l.value(1) == kind)
                return l;
        return {};
    }

    // The pid is the middle of the file name: "dremont-4321.log" has 16 characters, so mid(8, 4)
    // gives "4321".
    void KillExecutors()
    {
        for (const QString &name : QDir(Control).entryList({QStringLiteral("dremont-*.log")}, QDir::Files))
            ::kill(pid_t(name.mid(8, name.size() - 12).toLongLong()), SIGKILL);
    }

    ~QuorlanRun()
    {
        if (Proc.state() != QProcess::NotRunning) {
            Proc.terminate(); // quits cleanly, leaving no socket behind
            // If the process has not finished within 10 s of terminate, it is killed and waited
            // for without a limit.
            if (!Proc.waitForFinished(10000)) {
                Proc.kill();
                Proc.waitForFinished();
            }
        }
        KillExecutors();
    }
};

// A WebSocket client that has seen the greeting.
class Page
{
public:
    // Page objects must not move, because the lambda below captures this. Callers keep them in
    // place or behind unique_ptr.
    QWebSocket Socket;
    QStringList Received;

    bool Open(int port)
    {
        // Connected before open, so the greeting cannot arrive unseen.
        QObject::connect(&Socket, &QWebSocket::textMessageReceived, &Socket,
                         [this](const QString &text) { Received.append(text); });
        Socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        QElapsedTimer t;
        t.start();
        // Waits up to 10 s for the first message. True only if that first message is exactly the
        // expected greeting text.
        while (t.elapsed() < 10000 && Received.isEmpty())
            QTest::qWait(10);
        return Received.value(0) == QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}");
    }

    // Sends one request and waits for its reply.
    QString Ask(const QString &request)
    {
        // The count taken before sending marks where this reply will start.
        const int before = int(Received.size());
        Socket.sendTextMessage(request);
        QElapsedTimer t;
        t.start();
        // Returns the newest message once any new one arrives, or an empty string after 15 s. If
        // several arrive before the loop wakes, only the last is returned.
        while (t.elapsed() < 15000 && Received.size() == before)
            QTest::qWait(10);
        return Received.size() > before ? Received.last() : QString();
    }
};

// The request has one dataset row and printCount 2. printHandsTheParcelToTheExecutor checks these
// values field by field in the parcel.
QString PrintRequest(const QString &action, const QString &requestId)
{
    return QStringLiteral("{\"actionType\":\"%1\",\"requestId\":\"%2\",\"version\":\"1.0\",\"param\":{"
                          "\"productName\":\"收费系统\",\"companyName\":\"总部\",\"operator\":\"王五\","
                          "\"printType\":\"发票\",\"useRange\":\"门诊\",\"printCount\":2,\"reportSetPrinter\":\"0\","
                          "\"datasetList\":{\"dataset1\":[{\"Name\":\"赵六\",\"Amount\":\"12.50\"}]}}}")
        .arg(action, requestId);
}

// Builds the exact reply text expected. ok gives result true with code 200; otherwise result false
// with code 500.
QString Reply(bool ok, const QString &message, const QString &action, const QString &requestId)
{
    return QStringLiteral("{\"result\":%1,\"code\":%2,\"message\":\"%3\",\"resultObject\":{\"actionType\":\"%4\",\"requestId\":\"%5\"}}")
        .arg(ok ? QStringLiteral("true") : QStringLiteral("false"), ok ? QStringLiteral("200") : QStringLiteral("500"),
             message, action, requestId);
}
} // namespace

class TestE2eQuorlan : public QObject
{
    Q_OBJECT

private slots:
    void startUpAndQuit()
    {
        // Runs the whole life of one instance, from start to clean quit.
        QuorlanRun run;
        QVERIFY(run.Prepare());
        const QString db = run.App + QStringLiteral("/Quorlan.db");
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(WithDatabase(db, [&](QSqlDatabase &d) {
            QSqlQuery q(d);
            bool ok = true;
            // Two rows are seeded before start, one 31 days old and one 1 day old, in the
            // "yyyy-MM-dd HH:mm:ss" form.
            for (const auto &[info, days] : {std::pair{"old", 31}, std::pair{"recent", 1}}) {
                q.prepare(QStringLiteral("INSERT INTO ErrRecord(ProductName, TotalCompany, Operator, ErrType, ErrInfo, ErrTime) VALUES('', '', '', 'seed', ?, ?)"));
                q.addBindValue(QString::fromLatin1(info));
                q.addBindValue(now.addDays(-days).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                ok = ok && q.exec();
            }
            return ok;
        }));
        // Config.ini without the port: Quorlan starts on the given one and writes it back.
        const QStringList socketsBefore = SocketsIn(MessageRuntimeDir());

        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        // Expects 2 for command 1 here. The same check after the second start shows the first
        // instance still answers.
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 1, 0), qint64(2));
        QCOMPARE(IniFile(run.App + QStringLiteral("/Config.ini")).readInteger(QStringLiteral("ParamConfig"), QStringLiteral("Port"), 0), run.Port);

        // The autostart entry holds the quoted path of the running program.
        QFile entry(run.Root.filePath(QStringLiteral("config/autostart/OrviQuorlan.desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The path must appear in double quotes, as "<App>/Quorlan".
        QVERIFY(QString::fromUtf8(entry.readAll()).contains(u'"' + run.App + QStringLiteral("/Quorlan\"")));

        // Of the two seeded error records, the 31-day-old one is gone.
        const QStringList infos = WithDatabase(db, [](QSqlDatabase &d) {
            QStringList out;
            QSqlQuery q(QStringLiteral("SELECT ErrInfo FROM ErrRecord WHERE ErrType = 'seed'"), d);
            while (q.next())
                out.append(q.value(0).toString());
            return out;
        });
        QCOMPARE(infos, QStringList{QStringLiteral("recent")});

        // The updater receives its command line about one second after start.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.UpdaterOut), 10000);
        QFile out(run.UpdaterOut);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QStringList parts = QString::fromUtf8(out.readAll()).split(u'|');
        // For output "<ms>|<wnd>|UpgradeInfo|Quorlan|Quorlan|", splitting on '|' gives the
        // timestamp, four arguments and an empty last field from the trailing '|'.
        QCOMPARE(parts.mid(1), (QStringList{QString::number(wnd), QStringLiteral("UpgradeInfo"), QStringLiteral("Quorlan"),
                                            QStringLiteral("Quorlan"), QString()}));
        // Both values are epoch milliseconds: the script's date +%s%3N and StartedAt. A 900 ms
        // margin allows the delay to come out a little under one second.
        QVERIFY2(parts.first().toLongLong() - run.StartedAt >= 900, "the updater waits about one second");

        // A second start finds the first, quits, and leaves it running.
        QProcess second;
        second.setProcessEnvironment(run.Environment());
        second.start(run.App + QStringLiteral("/Quorlan"), {});
        // The second instance must exit by itself within 20 s, normally and with code 0.
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 1, 0), qint64(2));
        // The window found by caption is still the first run's window.
        QCOMPARE(FindWindow(kCaption), wnd);

        // 3 shows the window, 4 hides it again; the window never showed by itself.
        QVERIFY(run.Trace(QStringLiteral("window")).isEmpty());
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 3, 0), qint64(0));
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 4, 0), qint64(0));
        // QTRY polls, because the trace entries may be written after SendMessage returns.
        QTRY_COMPARE(run.Trace(QStringLiteral("window")),
                     (QList<QStringList>{{QStringLiteral("shown")}, {QStringLiteral("hidden")}}));

        // 5 quits cleanly: the port is released and no socket is left behind.
        SendMessage(wnd, WM_ASSIST_COMMAND, 5, 0);
        QVERIFY(run.Proc.waitForFinished(15000));
        QCOMPARE(run.Proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.Proc.exitCode(), 0);
        // The socket list is compared with the snapshot taken before start. A leftover socket
        // would make it longer.
        QVERIFY(PortIsFree(run.Port));
        QCOMPARE(SocketsIn(MessageRuntimeDir()), socketsBefore);
        QVERIFY(!IsWindow(wnd));
    }

    // Without Quorlan.db the program says so once, in the error box, and runs on without its log.
    void missingDatabaseShowsOneBox()
    {
        // Same start as usual, but Quorlan.db is deleted from the installation copy first.
        QuorlanRun run;
        QVERIFY(run.Prepare());
        const QString db = run.App + QStringLiteral("/Quorlan.db");
        QVERIFY(QFile::remove(db));
        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 1, 0), qint64(2));
        // It goes on with its start: the updater is started about a second later.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.UpdaterOut), 10000);
        const QList<QStringList> boxes = ReadLines(run.MsgBoxLog);
        // Exactly one logged box. Its tab fields are a type value, the caption and the text naming
        // the database path.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().value(0), QStringLiteral("3"));
        QCOMPARE(boxes.first().value(1), kCaption);
        QVERIFY2(boxes.first().value(2).startsWith(QStringLiteral("找不到数据库文件："))
                     && boxes.first().value(2).endsWith(QStringLiteral("/Quorlan.db")),
                 qPrintable(boxes.first().value(2)));
        QVERIFY(!QFile::exists(db)); // nothing made one in its place
        SendMessage(wnd, WM_ASSIST_COMMAND, 5, 0);
        QVERIFY(run.Proc.waitForFinished(15000));
        QCOMPARE(run.Proc.exitCode(), 0);
    }

    // Each row runs quitSignals once, with a fresh run.
    void quitSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void quitSignals()
    {
        QFETCH(int, signal);
        QuorlanRun run;
        QVERIFY(run.Prepare());
        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        ::kill(pid_t(run.Proc.processId()), signal);
        QVERIFY(run.Proc.waitForFinished(15000));
        QCOMPARE(run.Proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.Proc.exitCode(), 0);
        QVERIFY(PortIsFree(run.Port));
        QVERIFY(!IsWindow(wnd));
    }

    void printHandsTheParcelToTheExecutor()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        // Start here uses the default mode written by Prepare.
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPrint"), QStringLiteral("r-1"))),
                 Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("toPrint"), QStringLiteral("r-1")));

        // Exactly one executor log must appear. Its first line's field 3 is the task id, which
        // must be a nonzero number.
        QTRY_COMPARE_WITH_TIMEOUT(run.Executors().size(), 1, 15000);
        const QString taskId = run.Executors().firstKey();
        QVERIFY(taskId.toLongLong() != 0);
        // In a copydata line, field 2 repeats the task id and field 5 holds the parcel as hex,
        // turned back into text by HexToStr.
        QTRY_VERIFY_WITH_TIMEOUT(!QuorlanRun::Event(run.Executors().value(taskId), QStringLiteral("copydata")).isEmpty(), 15000);
        const QStringList copy = QuorlanRun::Event(run.Executors().value(taskId), QStringLiteral("copydata"));
        QCOMPARE(copy.value(2), taskId);
        Parcel parcel;
        QVERIFY(parcel.load(HexToStr(copy.value(5))));
        QCOMPARE(QString::number(parcel.integer(u"DataID")), taskId);
        // The request's companyName shows up as TotalCompany and printCount as PrintNumber.
        // reportSetPrinter "0" leaves Printer empty.
        QCOMPARE(parcel.integer(u"ReportOperator"), 0);
        QCOMPARE(parcel.text(u"ProductName"), QStringLiteral("收费系统"));
        QCOMPARE(parcel.text(u"TotalCompany"), QStringLiteral("总部"));
        QCOMPARE(parcel.text(u"Operator"), QStringLiteral("王五"));
        QCOMPARE(parcel.text(u"PrintType"), QStringLiteral("发票"));
        QCOMPARE(parcel.text(u"UseRange"), QStringLiteral("门诊"));
        QCOMPARE(parcel.integer(u"PrintNumber"), 2);
        QCOMPARE(parcel.text(u"Printer"), QString());
        DataSet ds;
        // The request's "dataset1" is read back under the name "Dataset1".
        QVERIFY(parcel.readDataSet(u"Dataset1", ds));
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.asString(u"Name"), QStringLiteral("赵六"));
        // A print job shows neither animation nor balloon.
        QTRY_VERIFY_WITH_TIMEOUT(!QuorlanRun::Event(run.Executors().value(taskId), QStringLiteral("exit")).isEmpty(), 15000);
        QVERIFY(run.Trace(QStringLiteral("icon")).isEmpty());
        QVERIFY(run.Trace(QStringLiteral("balloon")).isEmpty());
    }

    void uploadShowsAnimationAndBalloon()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        // Creates the Report folder for the product and company named in the request.
        QVERIFY(QDir().mkpath(run.App + QStringLiteral("/Report/收费系统/总部")));
        // The "wait:1" mode is set before Start, so the executor reads it for this upload.
        run.SetMode(QStringLiteral("wait:1"));
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        const QString request = QStringLiteral("{\"actionType\":\"upload\",\"requestId\":\"u1\",\"version\":\"1\",\"param\":"
                                               "{\"productName\":\"收费系统\",\"companyName\":\"总部\"}}");
        QCOMPARE(page.Ask(request), Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("upload"), QStringLiteral("u1")));
        // The parcel is handed over: the icon flashes; the balloon waits for the job's end.
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("icon")).size(), 4, 15000);
        QStringList frames;
        for (const QStringList &l : run.Trace(QStringLiteral("icon")))
            frames.append(l.value(0));
        QCOMPARE(frames, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("normal")}));
        QVERIFY(run.Trace(QStringLiteral("balloon")).isEmpty());
        // The balloon is checked as absent before the go file is written and present after it. Its
        // fields are the caption, the text and 10000.
        QVERIFY(WriteText(run.Control + QStringLiteral("/go"), "1"));
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("balloon")).size(), 1, 15000);
        QCOMPARE(run.Trace(QStringLiteral("balloon")).first(),
                 (QStringList{QStringLiteral("OrviQuorlan"), QStringLiteral("上传成功！"), QStringLiteral("10000")}));
    }

    void realExecutorReportsItsEnd()
    {
        // The real Dremont of the installation: an upload without a reachable server ends in failure,
        // and the tray tells so.
        QuorlanRun run;
        QVERIFY(run.Prepare());
        QVERIFY(QFile::remove(run.App + QStringLiteral("/Dremont")));
        QVERIFY(QFile::copy(QStringLiteral(QUORLAN_DIST_DIR "/desktop/Dremont"), run.App + QStringLiteral("/Dremont")));
        QVERIFY(QDir().mkpath(run.App + QStringLiteral("/Report/收费系统/总部")));
        QVERIFY(WriteText(run.App + QStringLiteral("/Report/收费系统/总部/发票-门诊.rmf"), "{}"));
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        const QString request = QStringLiteral("{\"actionType\":\"upload\",\"requestId\":\"u2\",\"version\":\"1\",\"param\":"
                                               "{\"productName\":\"收费系统\",\"companyName\":\"总部\",\"printType\":\"发票\",\"useRange\":\"门诊\"}}");
        QCOMPARE(page.Ask(request), Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("upload"), QStringLiteral("u2")));
        // 60 s, longer than elsewhere, because the real executor has to fail its upload before the
        // balloon appears.
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("balloon")).size(), 1, 60000);
        QCOMPARE(run.Trace(QStringLiteral("balloon")).first().value(1), QStringLiteral("上传失败！"));
    }

    void missingExecutor()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        // With no executor present, the request must be refused with code 500.
        QVERIFY(QFile::remove(run.App + QStringLiteral("/Dremont")));
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPrint"), QStringLiteral("m1"))),
                 Reply(false, QStringLiteral("调用异常"), QStringLiteral("toPrint"), QStringLiteral("m1")));
        // The refusal must also leave exactly one ErrRecord row of this ErrType with this text.
        const QStringList rows = WithDatabase(run.App + QStringLiteral("/Quorlan.db"), [](QSqlDatabase &d) {
            QStringList out;
            QSqlQuery q(QStringLiteral("SELECT ErrInfo FROM ErrRecord WHERE ErrType = 'TReportManage.AddTask'"), d);
            while (q.next())
                out.append(q.value(0).toString());
            return out;
        });
        QCOMPARE(rows, QStringList{QStringLiteral("iResult：2 | sResult：指定的文件没有找到")});
    }

    void quitTellsEveryExecutor()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        // "hold" mode is set, then two preview jobs are started. The quit is sent only after both
        // executors have logged copydata.
        run.SetMode(QStringLiteral("hold"));
        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        Page page;
        QVERIFY(page.Open(run.Port));
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")})
            QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPreview"), id)),
                     Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("toPreview"), id));
        QTRY_COMPARE_WITH_TIMEOUT(run.Executors().size(), 2, 15000);
        for (const QString &id : run.Executors().keys())
            QTRY_VERIFY_WITH_TIMEOUT(!QuorlanRun::Event(run.Executors().value(id), QStringLiteral("copydata")).isEmpty(), 15000);

        SendMessage(wnd, WM_ASSIST_COMMAND, 5, 0);
        QVERIFY(run.Proc.waitForFinished(10000));
        QCOMPARE(run.Proc.exitCode(), 0);
        // The map is copied after Quorlan has ended, so exactly the executors that existed at the
        // quit are checked.
        const auto executors = run.Executors();
        for (auto it = executors.begin(); it != executors.end(); ++it) {
            QTRY_VERIFY_WITH_TIMEOUT(!QuorlanRun::Event(run.Executors().value(it.key()), QStringLiteral("exit")).isEmpty(), 10000);
            // Each executor must log exit and a taskdone line whose fields after the first two are
            // "0", "0".
            QCOMPARE(QuorlanRun::Event(run.Executors().value(it.key()), QStringLiteral("taskdone")).mid(2),
                     (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
        }
    }

    void quitWhileRequestsArrive()
    {
        // Hand-overs in flight on worker threads while Quorlan is told to quit: it still ends.
        QuorlanRun run;
        QVERIFY(run.Prepare());
        run.SetMode(QStringLiteral("hold"));
        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        // Pages are kept behind unique_ptr so each stays at one address while the vector grows.
        // Their message lambdas capture this.
        std::vector<std::unique_ptr<Page>> pages;
        for (int i = 0; i < 3; ++i) {
            pages.push_back(std::make_unique<Page>());
            QVERIFY(pages.back()->Open(run.Port));
        }
        // 3 pages times 4 requests gives 12 requests, all sent without waiting for replies.
        for (int n = 0; n < 4; ++n)
            for (auto &p : pages)
                p->Socket.sendTextMessage(PrintRequest(QStringLiteral("toPrint"), QString::number(n)));
        // More than one message on the first page means a reply has come after the greeting. The
        // quit is then sent while other requests may still be in progress.
        QTRY_VERIFY_WITH_TIMEOUT(pages.front()->Received.size() > 1, 15000);
        SendMessage(wnd, WM_ASSIST_COMMAND, 5, 0);
        // The process must end within 20 s, normally, and the port must be free again.
        QVERIFY(run.Proc.waitForFinished(20000));
        QCOMPARE(run.Proc.exitStatus(), QProcess::NormalExit);
        QVERIFY(PortIsFree(run.Port));
    }
};

int main(int argc, char *argv[])
{
    // The isolated environment is applied before the QCoreApplication exists, and gIsolated is set
    // before any test reads it in Environment.
    IsolatedEnvironment isolated;
    isolated.apply();
    gIsolated = &isolated;
    QCoreApplication app(argc, argv);
    TestE2eQuorlan test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_e2e_quorlan.moc"
