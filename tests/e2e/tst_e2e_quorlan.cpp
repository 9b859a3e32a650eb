// Black-box runs of the real Quorlan, started from a temporary copy of dist/desktop with its own HOME,
// XDG folders and runtime folder, offscreen. A stand-in executor named Dremont and a stand-in updater
// named Lumbrel lie in the copy; the test talks to Quorlan only through its outside interfaces: the
// message layer, the WebSocket port, Config.ini, the autostart entry, the database and the UI trace.

#include "IniFile.h"
#include "MessageLayer.h"
#include "Parcel.h"
#include "TestMain.h"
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

#include "QuorlanRun.h"

using namespace QuorlanE2E;

// Each slot builds its own QuorlanRun and reaches the program only through window messages, the
// WebSocket port, files and the database. The message runtime folder is the only state shared
// between slots, and startUpAndQuit compares its sockets before and after.
class TestE2eQuorlan : public QObject
{
    Q_OBJECT

private slots:
    // Checks the start sequence in order: old errors pruned, the port written back, the autostart
    // entry, the delayed updater call, refusal of a second instance, show and hide on command, and
    // a clean quit on command 5.
    void startUpAndQuit()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        // The database is seeded before Start so that whatever Quorlan does with old records at
        // start-up acts on these rows.
        const QString db = run.App + QStringLiteral("/Quorlan.db");
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(WithDatabase(db, [&](QSqlDatabase &d) {
            QSqlQuery q(d);
            bool ok = true;
            // One row is dated 31 days back and one 1 day back. The later check expects only
            // "recent" to survive, which puts the cut-off somewhere between 1 and 31 days.
            for (const auto &[info, days] : {std::pair{"old", 31}, std::pair{"recent", 1}}) {
                q.prepare(QStringLiteral("INSERT INTO ErrRecord(ProductName, TotalCompany, Operator, "
                                         "ErrType, ErrInfo, ErrTime) VALUES('', '', '', 'seed', ?, ?)"));
                q.addBindValue(QString::fromLatin1(info));
                // Text in yyyy-MM-dd HH:mm:ss form sorts in the same order as the times it holds.
                q.addBindValue(now.addDays(-days).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                // Because of ok && q.exec(), once one insert fails the later ones are skipped and
                // the lambda returns false, so the QVERIFY fails.
                ok = ok && q.exec();
            }
            return ok;
        }));
        // Config.ini without the port: Quorlan starts on the given one and writes it back.
        const QStringList socketsBefore = SocketsIn(MessageRuntimeDir());

        // A zero handle means the window never came up, and the QVERIFY below stops the test.
        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        // Throughout this file, command 1 answering 2 is taken as the sign that the main window is
        // up and handling commands.
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 1, 0), qint64(2));
        // Read after the start. A result of 0, the default passed for an absent key, would mean
        // the port was never written back.
        QCOMPARE(IniFile(run.App + QStringLiteral("/Config.ini"))
                     .readInteger(QStringLiteral("ParamConfig"), QStringLiteral("Port"), 0),
                 run.Port);

        // The autostart entry holds the quoted path of the running program.
        QFile entry(run.Root.filePath(QStringLiteral("config/autostart/OrviQuorlan.desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The path is quoted on both sides, so a program folder with spaces still stays one
        // argument in the entry's command.
        QVERIFY(QString::fromUtf8(entry.readAll()).contains(u'"' + run.App + QStringLiteral("/Quorlan\"")));

        // Of the two seeded error records, the 31-day-old one is gone.
        const QStringList infos = WithDatabase(db, [](QSqlDatabase &d) {
            QStringList out;
            QSqlQuery q(QStringLiteral("SELECT ErrInfo FROM ErrRecord WHERE ErrType = 'seed'"), d);
            while (q.next())
                out.append(q.value(0).toString());
            return out;
        });
        // An exact list compare: a surviving old row or a lost recent row both fail here.
        QCOMPARE(infos, QStringList{QStringLiteral("recent")});

        // The updater receives its command line about one second after start.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.UpdaterOut), 10000);
        QFile out(run.UpdaterOut);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // Fields are separated by '|'. The first is a time compared with run.StartedAt, and the
        // rest are the arguments. The empty last element is what split yields when the text ends
        // with '|'.
        const QStringList parts = QString::fromUtf8(out.readAll()).split(u'|');
        QCOMPARE(parts.mid(1),
                 (QStringList{QString::number(wnd), QStringLiteral("UpgradeInfo"), QStringLiteral("Quorlan"),
                              QStringLiteral("Quorlan"), QString()}));
        // The bound is 900 rather than 1000 to allow for slack between the two time readings.
        QVERIFY2(parts.first().toLongLong() - run.StartedAt >= 900, "the updater waits about one second");

        // A second start finds the first, quits, and leaves it running.
        QProcess second;
        second.setProcessEnvironment(run.Environment());
        second.start(run.App + QStringLiteral("/Quorlan"), {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The first instance still answers, and the caption still finds its window, so the second
        // start neither replaced it nor stopped it.
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 1, 0), qint64(2));
        QCOMPARE(FindWindow(kCaption), wnd);

        // 3 shows the window, 4 hides it again; the window never showed by itself.
        QVERIFY(run.Trace(QStringLiteral("window")).isEmpty());
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 3, 0), qint64(0));
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 4, 0), qint64(0));
        // The trace is polled because it may be written after SendMessage has returned.
        QTRY_COMPARE(run.Trace(QStringLiteral("window")),
                     (QList<QStringList>{{QStringLiteral("shown")}, {QStringLiteral("hidden")}}));

        // 5 quits cleanly: the port is released and no socket is left behind.
        SendMessage(wnd, WM_ASSIST_COMMAND, 5, 0);
        QVERIFY(run.Proc.waitForFinished(15000));
        QCOMPARE(run.Proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.Proc.exitCode(), 0);
        // A free port and an unchanged socket list show that the listener was closed and no socket
        // file was left behind.
        QVERIFY(PortIsFree(run.Port));
        QCOMPARE(SocketsIn(MessageRuntimeDir()), socketsBefore);
        QVERIFY(!IsWindow(wnd));
    }

    // Without Quorlan.db the program says so once, in the error box, and runs on without its log.
    void missingDatabaseShowsOneBox()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        const QString db = run.App + QStringLiteral("/Quorlan.db");
        // The QVERIFY also proves Prepare had copied a database there, so the run really starts
        // without one.
        QVERIFY(QFile::remove(db));
        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 1, 0), qint64(2));
        // It goes on with its start: the updater is started about a second later.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.UpdaterOut), 10000);
        // Each line of MsgBoxLog is one box split into fields: field 0 must be "3", field 1 the
        // caption and field 2 the text.
        const QList<QStringList> boxes = ReadLines(run.MsgBoxLog);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().value(0), QStringLiteral("3"));
        QCOMPARE(boxes.first().value(1), kCaption);
        // The text is the missing-file message followed by the full path, so only its start and
        // the path's end are compared; on failure the actual text is printed.
        QVERIFY2(boxes.first().value(2).startsWith(QStringLiteral("找不到数据库文件：")) &&
                     boxes.first().value(2).endsWith(QStringLiteral("/Quorlan.db")),
                 qPrintable(boxes.first().value(2)));
        QVERIFY(!QFile::exists(db)); // nothing made one in its place
        // Even after the database failure, command 5 must end the program with code 0.
        SendMessage(wnd, WM_ASSIST_COMMAND, 5, 0);
        QVERIFY(run.Proc.waitForFinished(15000));
        QCOMPARE(run.Proc.exitCode(), 0);
    }

    // Where the service listens is said on stderr; so is a port that is taken, with the program that
    // holds it, while the settings window's status line says "端口被占用！".
    void listeningIsToldOnStderr()
    {
        // Accumulates stderr across polls, because each readAllStandardError call returns only
        // what arrived since the previous read.
        QByteArray said;
        {
            // This run lives in its own block, so it is done with before the port-conflict part
            // begins.
            QuorlanRun run;
            QVERIFY(run.Prepare());
            // Separate channels let stderr be read apart from stdout.
            run.Channels = QProcess::SeparateChannels;
            QVERIFY(run.Start());
            const QByteArray serving =
                "Quorlan serves ws://127.0.0.1:" + QByteArray::number(run.Port) + "/\n";
            QTRY_VERIFY2((said += run.Proc.readAllStandardError()).contains(serving), said.constData());
        }

        QTcpServer holder; // this test holds the port Quorlan is set to
        // Listening without a port lets the system pick a free one, which serverPort then reports.
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        QuorlanRun run;
        QVERIFY(run.Prepare());
        run.Port = holder.serverPort();
        // The held port goes into Config.ini before launch, so Quorlan is forced onto a taken
        // port.
        IniFile(run.App + QStringLiteral("/Config.ini")).writeInteger(u"ParamConfig", u"Port", run.Port);
        run.Channels = QProcess::SeparateChannels;
        QVERIFY(run.Launch());
        // Reads this test process's own name, which Quorlan must report as the holder along with
        // this process's pid. On Linux, comm is at most 15 characters, so a longer name appears
        // cut.
        QFile comm(QStringLiteral("/proc/self/comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        const QByteArray taken = "Quorlan cannot serve on 127.0.0.1:" + QByteArray::number(run.Port) +
                                 ": the port is taken by " + comm.readAll().trimmed() + " (pid " +
                                 QByteArray::number(QCoreApplication::applicationPid()) + ")\n";
        // Cleared so that output from the first run cannot satisfy this check.
        said.clear();
        QTRY_VERIFY2_WITH_TIMEOUT((said += run.Proc.readAllStandardError()).contains(taken), said.constData(),
                                  20000);
        // Reporting the conflict must not be accompanied by a claim of serving.
        QVERIFY(!said.contains("Quorlan serves"));
        QTRY_VERIFY(
            run.Trace(QStringLiteral("status")).contains(QStringList{QStringLiteral("端口被占用！")}));
    }

    void quitSignals_data()
    {
        // One row per signal. Both signals end a process by default with a crash status, so
        // NormalExit with code 0 below shows that Quorlan handled the signal.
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
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        QCOMPARE(
            page.Ask(PrintRequest(QStringLiteral("toPrint"), QStringLiteral("r-1"))),
            Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("toPrint"), QStringLiteral("r-1")));

        // Executors() is read again on every poll and holds one entry per started executor, keyed
        // by task id.
        QTRY_COMPARE_WITH_TIMEOUT(run.Executors().size(), 1, 15000);
        const QString taskId = run.Executors().firstKey();
        // The task id must be a nonzero number, because the parcel's DataID is compared with it.
        QVERIFY(taskId.toLongLong() != 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            !QuorlanRun::Event(run.Executors().value(taskId), QStringLiteral("copydata")).isEmpty(), 15000);
        const QStringList copy = QuorlanRun::Event(run.Executors().value(taskId), QStringLiteral("copydata"));
        // In the copydata event, field 2 carries the task id and field 5 the parcel as hex, which
        // HexToStr turns back into the image before load.
        QCOMPARE(copy.value(2), taskId);
        Parcel parcel;
        QVERIFY(parcel.load(HexToStr(copy.value(5))));
        QCOMPARE(QString::number(parcel.integer(u"DataID")), taskId);
        QCOMPARE(parcel.integer(u"ReportOperator"), 0);
        QCOMPARE(parcel.text(u"ProductName"), QStringLiteral("收费系统"));
        QCOMPARE(parcel.text(u"TotalCompany"), QStringLiteral("总部"));
        QCOMPARE(parcel.text(u"Operator"), QStringLiteral("王五"));
        QCOMPARE(parcel.text(u"PrintType"), QStringLiteral("发票"));
        QCOMPARE(parcel.text(u"UseRange"), QStringLiteral("门诊"));
        QCOMPARE(parcel.integer(u"PrintNumber"), 2);
        QCOMPARE(parcel.text(u"Printer"), QString());
        DataSet ds;
        // Dataset1 must decode into one record whose Name is checked.
        QVERIFY(parcel.readDataSet(u"Dataset1", ds));
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.asString(u"Name"), QStringLiteral("赵六"));
        // A print job shows neither animation nor balloon.
        QTRY_VERIFY_WITH_TIMEOUT(
            !QuorlanRun::Event(run.Executors().value(taskId), QStringLiteral("exit")).isEmpty(), 15000);
        // These are checked only after the exit event, so the empty traces cover the whole job and
        // not just its start.
        QVERIFY(run.Trace(QStringLiteral("icon")).isEmpty());
        QVERIFY(run.Trace(QStringLiteral("balloon")).isEmpty());
    }

    void uploadShowsAnimationAndBalloon()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        QVERIFY(QDir().mkpath(run.App + QStringLiteral("/Report/收费系统/总部")));
        // The mode is set before Start. The job ends only once the go file is written, so its end
        // is under the test's control.
        run.SetMode(QStringLiteral("wait:1"));
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        const QString request =
            QStringLiteral("{\"actionType\":\"upload\",\"requestId\":\"u1\",\"version\":\"1\",\"param\":"
                           "{\"productName\":\"收费系统\",\"companyName\":\"总部\"}}");
        QCOMPARE(page.Ask(request),
                 Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("upload"), QStringLiteral("u1")));
        // The parcel is handed over: the icon flashes; the balloon waits for the job's end.
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("icon")).size(), 4, 15000);
        QStringList frames;
        for (const QStringList &l : run.Trace(QStringLiteral("icon")))
            frames.append(l.value(0));
        QCOMPARE(frames, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0"),
                                      QStringLiteral("normal")}));
        QVERIFY(run.Trace(QStringLiteral("balloon")).isEmpty());
        // Writing the go file lets the job end, and only after that may the balloon appear.
        QVERIFY(WriteText(run.Control + QStringLiteral("/go"), "1"));
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("balloon")).size(), 1, 15000);
        QCOMPARE(run.Trace(QStringLiteral("balloon")).first(),
                 (QStringList{QStringLiteral("OrviQuorlan"), QStringLiteral("上传成功！"),
                              QStringLiteral("10000")}));
    }

    void realExecutorReportsItsEnd()
    {
        // The real Dremont of the installation: an upload without a reachable server ends in failure,
        // and the tray tells so.
        QuorlanRun run;
        QVERIFY(run.Prepare());
        // The executor in the copy is replaced by the installed one from QUORLAN_DIST_DIR.
        QVERIFY(QFile::remove(run.App + QStringLiteral("/Dremont")));
        QVERIFY(QFile::copy(QStringLiteral(QUORLAN_DIST_DIR "/desktop/Dremont"),
                            run.App + QStringLiteral("/Dremont")));
        QVERIFY(QDir().mkpath(run.App + QStringLiteral("/Report/收费系统/总部")));
        // A minimal template named after the request's printType and useRange, under the product
        // and company folders.
        QVERIFY(WriteText(run.App + QStringLiteral("/Report/收费系统/总部/发票-门诊.rmf"), "{}"));
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        const QString request =
            QStringLiteral("{\"actionType\":\"upload\",\"requestId\":\"u2\",\"version\":\"1\",\"param\":"
                           "{\"productName\":\"收费系统\",\"companyName\":\"总部\",\"printType\":\"发票\","
                           "\"useRange\":\"门诊\"}}");
        QCOMPARE(page.Ask(request),
                 Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("upload"), QStringLiteral("u2")));
        // The 60 s timeout allows the installed executor time to give up on an unreachable server.
        QTRY_COMPARE_WITH_TIMEOUT(run.Trace(QStringLiteral("balloon")).size(), 1, 60000);
        QCOMPARE(run.Trace(QStringLiteral("balloon")).first().value(1), QStringLiteral("上传失败！"));
    }

    void missingExecutor()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        // With no executor in the copy, the hand-over fails and the page must get false with
        // "调用异常".
        QVERIFY(QFile::remove(run.App + QStringLiteral("/Dremont")));
        QVERIFY(run.Start());
        Page page;
        QVERIFY(page.Open(run.Port));
        QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPrint"), QStringLiteral("m1"))),
                 Reply(false, QStringLiteral("调用异常"), QStringLiteral("toPrint"), QStringLiteral("m1")));
        const QStringList rows = WithDatabase(run.App + QStringLiteral("/Quorlan.db"), [](QSqlDatabase &d) {
            QStringList out;
            QSqlQuery q(
                QStringLiteral("SELECT ErrInfo FROM ErrRecord WHERE ErrType = 'TReportManage.AddTask'"), d);
            while (q.next())
                out.append(q.value(0).toString());
            return out;
        });
        // Exactly one logged row is expected, with this exact text.
        QCOMPARE(rows, QStringList{QStringLiteral("iResult：2 | sResult：指定的文件没有找到")});
    }

    void quitTellsEveryExecutor()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        // In this mode both executors are still running when command 5 arrives.
        run.SetMode(QStringLiteral("hold"));
        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        Page page;
        QVERIFY(page.Open(run.Port));
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")})
            QCOMPARE(page.Ask(PrintRequest(QStringLiteral("toPreview"), id)),
                     Reply(true, QStringLiteral("接口调用成功"), QStringLiteral("toPreview"), id));
        // Each of the two preview requests starts its own executor.
        QTRY_COMPARE_WITH_TIMEOUT(run.Executors().size(), 2, 15000);
        // Waits until every executor holds its parcel, so the quit meets jobs that were fully
        // handed over.
        for (const QString &id : run.Executors().keys())
            QTRY_VERIFY_WITH_TIMEOUT(
                !QuorlanRun::Event(run.Executors().value(id), QStringLiteral("copydata")).isEmpty(), 15000);

        SendMessage(wnd, WM_ASSIST_COMMAND, 5, 0);
        QVERIFY(run.Proc.waitForFinished(10000));
        QCOMPARE(run.Proc.exitCode(), 0);
        // A snapshot of the keys; the events are read afresh inside the loop because they keep
        // arriving.
        const auto executors = run.Executors();
        for (auto it = executors.begin(); it != executors.end(); ++it) {
            QTRY_VERIFY_WITH_TIMEOUT(
                !QuorlanRun::Event(run.Executors().value(it.key()), QStringLiteral("exit")).isEmpty(), 10000);
            // From field 2 on, each executor's taskdone event must read "0" and "0".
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
        // Pages are held by unique_ptr so each one, with its socket, stays in place while the
        // vector grows.
        std::vector<std::unique_ptr<Page>> pages;
        for (int i = 0; i < 3; ++i) {
            pages.push_back(std::make_unique<Page>());
            QVERIFY(pages.back()->Open(run.Port));
        }
        // Twelve requests are sent without waiting for replies: ids 0 to 3 on each of the three
        // pages.
        for (int n = 0; n < 4; ++n)
            for (auto &p : pages)
                p->Socket.sendTextMessage(PrintRequest(QStringLiteral("toPrint"), QString::number(n)));
        // Quitting once the first page has more than one reply leaves the remaining requests in
        // flight.
        QTRY_VERIFY_WITH_TIMEOUT(pages.front()->Received.size() > 1, 15000);
        SendMessage(wnd, WM_ASSIST_COMMAND, 5, 0);
        // Only a normal end and a free port are required here; the exit code is not checked.
        QVERIFY(run.Proc.waitForFinished(20000));
        QCOMPARE(run.Proc.exitStatus(), QProcess::NormalExit);
        QVERIFY(PortIsFree(run.Port));
    }
};

int main(int argc, char *argv[])
{
    // The isolated environment is applied before QCoreApplication is built, and gIsolated makes it
    // reachable from the tests.
    IsolatedEnvironment isolated;
    isolated.apply();
    gIsolated = &isolated;
    QCoreApplication app(argc, argv);
    TestE2eQuorlan test;
    return RunTests(&test, argc, argv);
}

#include "tst_e2e_quorlan.moc"
