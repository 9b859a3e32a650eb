// The report task manager against a stand-in executor that speaks the hand-over over the message layer.

#include "QuorlanTestSupport.h"
#include "TestMain.h"

#include "Parcel.h"
#include "unitDatabase.h"
#include "unitPublicData.h"
#include "unitReportManage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

using namespace QuorlanTest;

// Drives TReportManage end to end against the executor program built as STAND_IN_DREMONT. Each
// test writes a "mode" file into a shared control folder to steer the executors, then reads what
// every started process logged, through StandInLogs, to check the hand-over, the messages and how
// tasks end. initTestCase sets up the control folder, passes it to every started process through
// QUORLAN_TEST_DREMONT_DIR, and points the global dmDatabase at a database in the test folder so
// that ReadErrRecords can read error records back. init empties the control folder before each
// test and cleanup kills every process that logged in it, so no test sees another's mode, go file
// or logs. Results are watched through the callbacks OnTaskStart, OnTaskEnd and OnTaskFailed and
// through TaskCount, TaskIds, FindTask and SpareId.
class TestReportManage : public QObject
{
    Q_OBJECT

private:
    // Holds the database, the control folder and the files that the start-failure tests write;
    // error records are read back with ReadErrRecords(FDir.path()).
    TestProgramFolder FDir;
    // Control folder shared with the started executors: tests write "mode" and "go" into it, and
    // StandInLogs reads the executors' logs from it.
    QString FControl;
    // Owns the database that the global dmDatabase points to from initTestCase until
    // cleanupTestCase.
    std::unique_ptr<TdmDatabase> FDb;

    // Steers the executors started after this call. QVERIFY in a void helper only returns from the
    // helper, so a failed write marks the test failed but does not stop the calling test.
    void SetMode(const QString &mode)
    {
        QVERIFY(WriteText(QDir(FControl).filePath(QStringLiteral("mode")), mode.toUtf8()));
    }
    // Each test gets a fresh manager aimed at the test executor; tests that need another program
    // overwrite ExecutorPath before AddTask.
    std::unique_ptr<TReportManage> NewManager()
    {
        auto rm = std::make_unique<TReportManage>();
        rm->ExecutorPath = QStringLiteral(STAND_IN_DREMONT);
        return rm;
    }
    // The stand-in's log whose start line names this task id.
    QList<QStringList> LogOfTask(qint32 taskId)
    {
        // Each log is a list of lines split into fields, and its first line is the start event
        // with the task id in field 3. Returns an empty list while no executor has logged that id,
        // so callers can poll it.
        const auto logs = StandInLogs(FControl);
        for (auto it = logs.begin(); it != logs.end(); ++it)
            if (!it.value().isEmpty() && it.value().first().value(3) == QString::number(taskId))
                return it.value();
        return {};
    }
    // Returns the first line whose field 1 names the event kind, or an empty list; callers wait on
    // isEmpty(), and value() on the empty result still returns empty strings.
    static QStringList EventOf(const QList<QStringList> &log, const QString &kind)
    {
        for (const QStringList &l : log)
            if (l.value(1) == kind)
                return l;
        return {};
    }
    // The keys of StandInLogs are process ids. SIGKILL goes to each one that logged, whether it
    // still runs or not, and the result of kill is not checked.
    static void KillStandIns(const QString &dir)
    {
        const auto logs = StandInLogs(dir);
        for (auto it = logs.begin(); it != logs.end(); ++it)
            ::kill(pid_t(it.key()), SIGKILL);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FDb = std::make_unique<TdmDatabase>(FDir.path());
        QVERIFY(FDb->isConnected());
        // The manager writes its error records through this global; cleanupTestCase clears it
        // before FDb is destroyed.
        dmDatabase = FDb.get();
        FControl = FDir.filePath(QStringLiteral("control"));
        QVERIFY(QDir().mkpath(FControl));
        // Set before any manager exists, so every executor started later inherits the control
        // folder.
        qputenv("QUORLAN_TEST_DREMONT_DIR", FControl.toUtf8());
    }

    void init()
    {
        // Removes the mode, go and log files of the previous test, so LogOfTask and StandInLogs
        // see only this test's executors.
        for (const QString &f : QDir(FControl).entryList(QDir::Files))
            QFile::remove(QDir(FControl).filePath(f));
    }

    // Also ends executors left in hold or hang mode, which would otherwise outlive the test.
    void cleanup() { KillStandIns(FControl); }

    void cleanupTestCase()
    {
        // Cleared first so nothing reaches the database object after it is destroyed.
        dmDatabase = nullptr;
        FDb.reset();
    }

    void handOverCarriesTheParcel()
    {
        // "wait:0" keeps the executor from reporting its end until the test writes a "go" file, so
        // state 1 can be seen before the task goes.
        SetMode(QStringLiteral("wait:0"));
        auto rm = NewManager();
        QList<TReportOperator> started;
        rm->OnTaskStart = [&](TReportOperator op) { started.append(op); };

        TReportData data;
        data.ReportOperator = roPreview;
        data.ProductName = QStringLiteral("收费系统");
        data.TotalCompany = QStringLiteral("第一分公司");
        data.Operator = QStringLiteral("张三");
        data.PrintType = QStringLiteral("发票");
        data.UseRange = QStringLiteral("门诊");
        data.PrintNumber = 3;
        data.ReportSetPrinter = QStringLiteral("1");
        data.Dataset1.addField(QStringLiteral("Name"));
        data.Dataset1.createDataSet();
        data.Dataset1.appendRow();
        data.Dataset1.setValue(QStringLiteral("Name"), QStringLiteral("李四"));

        const int result = rm->AddTask(data);
        // AddTask returns a value above 32 on success; 32 or less means the start failed at once.
        QVERIFY2(result > 32, qPrintable(QString::number(result)));
        QCOMPARE(rm->TaskCount(), 1);
        const qint32 taskId = rm->TaskIds().first();
        QVERIFY(taskId > 0);

        // Dremont announces itself and takes the parcel: the start is reported.
        QTRY_COMPARE_WITH_TIMEOUT(started, QList<TReportOperator>{roPreview}, 15000);
        QCOMPARE(rm->FindTask(taskId)->State, quint8(1));
        // It reports its end: the task is gone.
        QVERIFY(WriteText(QDir(FControl).filePath(QStringLiteral("go")), "1"));
        QTRY_COMPARE_WITH_TIMEOUT(rm->TaskCount(), 0, 15000);

        const auto log = LogOfTask(taskId);
        const QStringList start = EventOf(log, QStringLiteral("start"));
        // Field 2 of the start line is the window handle the executor was given, which must be the
        // manager's own Handle().
        QCOMPARE(start.value(2), QString::number(rm->Handle()));
        // The copydata line holds wParam, dwData, the byte count and the payload in hex in fields
        // 2 to 5. For a payload of 10 hex characters, fields 3 and 4 must both read 10, which
        // shows the characters were sent with no terminating zero.
        const QStringList copy = EventOf(log, QStringLiteral("copydata"));
        QCOMPARE(copy.size(), 6);
        QCOMPARE(copy.at(2), QString::number(taskId)); // wParam: the task id
        const QString hex = copy.at(5);
        QCOMPARE(copy.at(3), QString::number(hex.size())); // dwData: the number of characters
        QCOMPARE(copy.at(4), QString::number(hex.size())); // exactly those bytes, no terminator
        // The payload is upper-case hex.
        QCOMPARE(hex, hex.toUpper());

        // Decodes the hex back into the parcel and checks each field of the data set above, plus
        // DataID and Handle, which the manager adds.
        Parcel parcel;
        QVERIFY(parcel.load(HexToStr(hex)));
        QCOMPARE(parcel.integer(u"DataID"), taskId);
        QCOMPARE(quint32(parcel.integer(u"Handle")), rm->Handle());
        QCOMPARE(parcel.integer(u"ReportOperator"), qint32(roPreview));
        QCOMPARE(parcel.text(u"ProductName"), data.ProductName);
        QCOMPARE(parcel.text(u"TotalCompany"), data.TotalCompany);
        QCOMPARE(parcel.text(u"Operator"), data.Operator);
        QCOMPARE(parcel.text(u"PrintType"), data.PrintType);
        QCOMPARE(parcel.text(u"UseRange"), data.UseRange);
        QCOMPARE(parcel.integer(u"PrintNumber"), 3);
        QCOMPARE(parcel.text(u"ReportSetPrinter"), QStringLiteral("1"));
        DataSet ds;
        QVERIFY(parcel.readDataSet(u"Dataset1", ds));
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.asString(u"Name"), QStringLiteral("李四"));
        // Dataset2, never filled here, is left out of the parcel.
        QVERIFY(!parcel.contains(u"Dataset2"));
    }

    void taskEndTexts_data()
    {
        // Each row pairs an operation with the result the executor reports and the text OnTaskEnd
        // must get; an empty text means the callback is not called at all. Upload 1 and 2 and
        // download 3 have texts, while upload 0, download 4 and print 1 have none.
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("upload success") << int(roUpload) << 1 << QStringLiteral("上传成功！");
        QTest::newRow("upload failure") << int(roUpload) << 2 << QStringLiteral("上传失败！");
        QTest::newRow("download partly") << int(roDownload) << 3 << QStringLiteral("批量下载部分失败！");
        QTest::newRow("upload nothing") << int(roUpload) << 0 << QString();
        QTest::newRow("download above 3") << int(roDownload) << 4 << QString();
        QTest::newRow("print success") << int(roPrint) << 1 << QString();
    }

    void taskEndTexts()
    {
        QFETCH(int, op);
        QFETCH(int, result);
        QFETCH(QString, text);
        // "done:N" makes the executor report its end with result N right after the hand-over.
        SetMode(QStringLiteral("done:%1").arg(result));
        auto rm = NewManager();
        QStringList ended;
        rm->OnTaskEnd = [&](const QString &t) { ended.append(t); };
        TReportData data;
        data.ReportOperator = TReportOperator(op);
        QVERIFY(rm->AddTask(data) > 32);
        QTRY_COMPARE_WITH_TIMEOUT(rm->TaskCount(), 0, 15000);
        // The whole list is compared, so a second call, or a call with an empty string, also fails
        // the row.
        QCOMPARE(ended, text.isEmpty() ? QStringList() : QStringList{text});
    }

    void failedStartIsRecordedAndForgotten_data()
    {
        // One row for a path that does not exist and one for a file without execute permission;
        // each expected error info carries result 2 or 5 with its text.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("info");
        QTest::newRow("missing") << false << QStringLiteral("iResult：2 | sResult：指定的文件没有找到");
        QTest::newRow("not executable") << true << QStringLiteral("iResult：5 | sResult：无权访问该文件");
    }

    void failedStartIsRecordedAndForgotten()
    {
        QFETCH(bool, exists);
        QFETCH(QString, info);
        const QString path = FDir.filePath(QStringLiteral("NoExecutor"));
        // Removed first so a file left by the other row cannot change the case; for "not
        // executable" it is recreated with read and write for the owner only.
        QFile::remove(path);
        if (exists) {
            QVERIFY(WriteText(path, "not a program"));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        }
        auto rm = NewManager();
        rm->ExecutorPath = path;
        TReportData data;
        data.ProductName = QStringLiteral("P");
        // Set before AddTask, which logs the warning with the path and the result code while it
        // runs.
        ExpectWarning(QStringLiteral("cannot start \"%1\" result %2").arg(path).arg(exists ? 5 : 2));
        const int result = rm->AddTask(data);
        // A start that fails at once is answered with 32 or less, and no task is kept.
        QVERIFY(result <= 32);
        QCOMPARE(rm->TaskCount(), 0);
        bool found = false;
        // The record is found by its type and info rather than by position, and it must carry
        // empty product, company and operator fields.
        for (const ErrRecordRow &row : ReadErrRecords(FDir.path())) {
            if (row.errType == QLatin1StringView("TReportManage.AddTask") && row.errInfo == info) {
                QCOMPARE((QStringList{row.productName, row.totalCompany, row.oper}),
                         (QStringList{QString(), QString(), QString()}));
                found = true;
            }
        }
        QVERIFY2(found, qPrintable(info));
    }

    // The executable is there and may be run, but the system cannot start it: the caller has already
    // been answered, so the task goes with an error record and a text for the user.
    void startThatFailsLaterIsReported()
    {
        const QString path = FDir.filePath(QStringLiteral("BrokenExecutor"));
        QVERIFY(WriteText(path, "not a program"));
        // With the execute bit set, AddTask itself succeeds; the failure to start comes
        // afterwards.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto rm = NewManager();
        rm->ExecutorPath = path;
        QStringList failed;
        rm->OnTaskFailed = [&](const QString &text) { failed.append(text); };
        TReportData data;
        // Both warnings are expected in advance: the second, for any task id, comes from the later
        // loss.
        ExpectWarning(QStringLiteral("cannot start \"%1\" result 5").arg(path));
        ExpectWarning(QRegularExpression(
            QStringLiteral("^task \\d+ lost: \"iResult：5 \\| sResult：无权访问该文件\"$")));
        // Unlike the not-executable case, AddTask reports success here, and the failure arrives
        // through OnTaskFailed.
        QVERIFY(rm->AddTask(data) > 32);
        QTRY_COMPARE_WITH_TIMEOUT(failed, QStringList{QStringLiteral("打印程序未能启动，任务未完成！")},
                                  10000);
        QCOMPARE(rm->TaskCount(), 0);
        // The newest error record belongs to this task.
        const ErrRecordRow last = ReadErrRecords(FDir.path()).last();
        QCOMPARE(last.errType, QStringLiteral("TReportManage.AddTask"));
        QCOMPARE(last.errInfo, QStringLiteral("iResult：5 | sResult：无权访问该文件"));
    }

    // A Dremont may announce itself before its start has been reported back to the task manager: what
    // it said is weighed once its pid is known, and only what its own process said counts.
    void announcementBeforeTheStartIsReportedCounts()
    {
        // In "silent" mode the test delivers the announcement itself, straight into WndProc.
        SetMode(QStringLiteral("silent"));
        auto rm = NewManager();
        int started = 0;
        rm->OnTaskStart = [&](TReportOperator) { ++started; };
        TReportData data;
        QVERIFY(rm->AddTask(data) > 32);
        const qint32 taskId = rm->TaskIds().first();
        // No event of this thread runs meanwhile, so the start has not been reported here yet.
        QDeadlineTimer deadline(15000);
        // Sleeps in a loop instead of using QTRY, which would process events and let the manager
        // learn the pid first; the loop also ends at the deadline if no start is logged.
        while (EventOf(LogOfTask(taskId), QStringLiteral("start")).isEmpty() && !deadline.hasExpired())
            QThread::msleep(5);
        const qint64 pid = PidOfTask(taskId);
        QVERIFY(pid > 0);
        // The pid is still unknown to the manager, because no event has run on this thread since
        // AddTask.
        QCOMPARE(rm->FindTask(taskId)->ExecutorPid, qint64(0));
        const QStringList start = EventOf(LogOfTask(taskId), QStringLiteral("start"));

        // Built like a posted message from another process: wParam is the executor window from
        // field 5 of the start line, and lParam is the task id.
        WindowMessage ready;
        ready.msg = WM_TASK_READY;
        ready.wParam = start.value(5).toUInt();
        ready.lParam = taskId;
        ready.fromOtherProcess = true;
        ready.sent = false;
        // Differs from the real announcement only in senderPid.
        WindowMessage impostor = ready;
        impostor.senderPid = qint64(::getpid()) + 1;
        ExpectWarning(QStringLiteral("message %1 for task %2 from a process that was not started for it: %3")
                          .arg(WM_TASK_READY)
                          .arg(taskId)
                          .arg(impostor.senderPid));
        // The impostor is rejected with the warning. The real announcement is taken but leaves
        // State at 0 until the pid of the task's own process is known.
        rm->WndProc(impostor);
        ready.senderPid = pid;
        rm->WndProc(ready);
        QCOMPARE(rm->FindTask(taskId)->State, quint8(0));

        QTRY_COMPARE_WITH_TIMEOUT(rm->FindTask(taskId)->ExecutorPid, pid, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rm->FindTask(taskId)->State, quint8(1), 10000);
        // Exactly one start is reported, so the impostor's message did not count.
        QCOMPARE(started, 1);
        QTRY_VERIFY(!EventOf(LogOfTask(taskId), QStringLiteral("copydata")).isEmpty());
    }

    void messagesFromOtherProcessesAreIgnored()
    {
        // "hold" keeps the executor running after the hand-over without reporting an end.
        SetMode(QStringLiteral("hold"));
        auto rm = NewManager();
        TReportData data;
        data.ReportOperator = roUpload;
        QVERIFY(rm->AddTask(data) > 32);
        const qint32 taskId = rm->TaskIds().first();
        QTRY_VERIFY_WITH_TIMEOUT(!EventOf(LogOfTask(taskId), QStringLiteral("copydata")).isEmpty(), 15000);
        QTRY_COMPARE(rm->FindTask(taskId)->State, quint8(1));

        // Another process that knows the id reports the end: the task stays.
        SetMode(QStringLiteral("done-now:1"));
        QStringList ended;
        rm->OnTaskEnd = [&](const QString &t) { ended.append(t); };
        // The same executor program is started again with the manager's handle and this task's id.
        // In "done-now:1" mode it reports an end for that id, which the manager refuses because it
        // did not start that process.
        QProcess impostor;
        impostor.start(QStringLiteral(STAND_IN_DREMONT),
                       {QString::number(rm->Handle()), QString::number(taskId)});
        QVERIFY(impostor.waitForStarted());
        ExpectWarning(QStringLiteral("message %1 for task %2 from a process that was not started for it: %3")
                          .arg(WM_TASK_DONE)
                          .arg(taskId)
                          .arg(impostor.processId()));
        QTRY_COMPARE_WITH_TIMEOUT(impostor.state(), QProcess::NotRunning, 15000);
        // One more pass over the events after the process has ended lets any message it sent be
        // handled before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(rm->TaskCount(), 1);
        QVERIFY(ended.isEmpty());

        // So does a message from inside Quorlan itself, and an unknown id.
        ExpectWarning(QStringLiteral("message %1 for task %2 from a process that was not started for it: %3")
                          .arg(WM_TASK_DONE)
                          .arg(taskId)
                          .arg(QCoreApplication::applicationPid()));
        // An end sent from this process for the task is refused in the same way, and an id that
        // has no task changes nothing.
        SendMessage(rm->Handle(), WM_TASK_DONE, 1, taskId);
        SendMessage(rm->Handle(), WM_TASK_DONE, 1, taskId + 1);
        QCOMPARE(rm->TaskCount(), 1);
        // The hidden window answers no other command than 6, and 6 only from its own process: another
        // process's lParam is no address here.
        QCOMPARE(SendMessage(rm->Handle(), WM_ASSIST_COMMAND, 1, 0), qint64(0));
        // MSGTOOL sends command 6 from another process with lParam 4096. The reply it prints must
        // be 0, and no task is added.
        QProcess tool;
        tool.start(QStringLiteral(MSGTOOL),
                   {QStringLiteral("send"), QString::number(rm->Handle()), QString::number(WM_ASSIST_COMMAND),
                    QStringLiteral("6"), QStringLiteral("4096")});
        QVERIFY(tool.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, 15000);
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(tool.readAllStandardOutput().trimmed(), QByteArray("0"));
        QCOMPARE(rm->TaskCount(), 1);
    }

    void addTaskFromAWorkerThread()
    {
        // Command 6 carries the address of a TReportData in lParam. Sent from another thread of
        // this process with a 10 s timeout, it is answered with the result of AddTask.
        SetMode(QStringLiteral("done:0"));
        auto rm = NewManager();
        TReportData data;
        const HWND32 wnd = rm->Handle();
        // -1 means no reply yet; the result of the send replaces it.
        std::atomic<qint64> result{-1};
        std::thread worker([&] {
            result = SendMessage(wnd, WM_ASSIST_COMMAND, 6, qint64(reinterpret_cast<quintptr>(&data)), 10000);
        });
        // Polling with QTRY keeps events running on this thread, which the worker's send needs in
        // order to be answered; joining first would block this thread while the send waits on it.
        QTRY_VERIFY_WITH_TIMEOUT(result.load() != -1, 15000);
        worker.join();
        QVERIFY2(result.load() > 32, qPrintable(QString::number(result.load())));
        QTRY_COMPARE_WITH_TIMEOUT(rm->TaskCount(), 0, 15000);
    }

    // The pid of the stand-in started for this task (0 while it has not logged its start).
    qint64 PidOfTask(qint32 taskId)
    {
        // Same search as LogOfTask, but it returns the map key, which is the process id.
        const auto logs = StandInLogs(FControl);
        for (auto it = logs.begin(); it != logs.end(); ++it)
            if (!it.value().isEmpty() && it.value().first().value(3) == QString::number(taskId))
                return it.key();
        return 0;
    }
    // Signal 0 only checks that the process exists. Only ESRCH counts as gone, so a permission
    // error is not taken as gone.
    static bool ProcessGone(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

    // A job that never reached its executor, or whose executor died, is lost: the task goes, an error
    // record and a text for the user say so, and a hung executor is ended. Quorlan never waits long.
    void lostTaskIsRemovedAndReported_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<QString>("userText");
        QTest::addColumn<QString>("warning"); // what is logged, a pattern
        // "hang" blocks the executor while it takes the parcel, so the loss comes from the
        // manager's send timeout and the process is ended. "hold" with kill lets the hand-over
        // finish, so the loss comes from the executor exiting without reporting an end.
        QTest::newRow("executor hangs in the hand-over")
            << QStringLiteral("hang") << false << QStringLiteral("任务数据未能交给打印程序，任务未完成！")
            << QStringLiteral(
                   "^task \\d+ lost: \"任务数据（\\d+字节）未能交给打印程序（进程\\d+），已结束该进程\"$");
        QTest::newRow("executor killed during its job")
            << QStringLiteral("hold") << true << QStringLiteral("打印程序意外结束，任务未完成！")
            << QStringLiteral(
                   "^task (\\d+) lost: \"打印程序（进程\\d+）未报告任务结束就退出了，任务\\1已移除\"$");
    }
    void lostTaskIsRemovedAndReported()
    {
        QFETCH(QString, mode);
        QFETCH(bool, kill);
        QFETCH(QString, userText);
        QFETCH(QString, warning);
        SetMode(mode);
        ExpectWarning(QRegularExpression(warning));
        auto rm = NewManager();
        // With 300 ms timeouts a hung hand-over is given up quickly; the hang row depends on this.
        rm->SendTimeoutMs = 300;
        rm->ShutdownSendTimeoutMs = 300;
        QStringList failed;
        rm->OnTaskFailed = [&](const QString &text) { failed.append(text); };
        // Counted before the task so the test can require exactly one new record.
        const int recordsBefore = int(ReadErrRecords(FDir.path()).size());
        QElapsedTimer timer;
        timer.start();
        TReportData data;
        QVERIFY(rm->AddTask(data) > 32);
        const qint32 taskId = rm->TaskIds().first();
        QTRY_VERIFY_WITH_TIMEOUT(!EventOf(LogOfTask(taskId), QStringLiteral("copydata")).isEmpty(), 15000);
        const qint64 pid = PidOfTask(taskId);
        QVERIFY(pid > 0);
        if (kill) {
            // FindTask returns null once the task is gone; the 9 avoids dereferencing it and stays
            // unequal to 1.
            QTRY_COMPARE_WITH_TIMEOUT(rm->FindTask(taskId) ? rm->FindTask(taskId)->State : quint8(9),
                                      quint8(1), 5000);
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rm->TaskCount(), 0, 10000);
        QCOMPARE(failed, QStringList{userText});
        // The hung executor would block for 30 s: it has been ended well before.
        QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 5000);
        // The whole run, counted from before AddTask, must stay under 20 s.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        const QList<ErrRecordRow> records = ReadErrRecords(FDir.path());
        QCOMPARE(int(records.size()), recordsBefore + 1);
        QCOMPARE(records.last().errType, QStringLiteral("TReportManage.TaskLost"));
        // The record names the executor's pid.
        QVERIFY2(records.last().errInfo.contains(QString::number(pid)), qPrintable(records.last().errInfo));
        QElapsedTimer destroy;
        destroy.start();
        rm->Destroy();
        // Shut-down after a hung executor must also return within 5 s.
        QVERIFY2(destroy.elapsed() < 5000, qPrintable(QString::number(destroy.elapsed())));
    }

    // A Dremont that hangs while it takes its parcel holds up neither this thread nor the next job's
    // hand-over.
    void hungHandOverHoldsUpNoOtherJob()
    {
        SetMode(QStringLiteral("hang"));
        auto rm = NewManager();
        // A 20 s send timeout is longer than the 15 s the second job is given, so the second job
        // reaches state 1 only if its hand-over does not wait behind the hung one.
        rm->SendTimeoutMs = 20000;
        TReportData data;
        QVERIFY(rm->AddTask(data) > 32);
        const qint32 hung = rm->TaskIds().first();
        QTRY_VERIFY_WITH_TIMEOUT(!EventOf(LogOfTask(hung), QStringLiteral("copydata")).isEmpty(), 15000);

        SetMode(QStringLiteral("hold"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rm->AddTask(data) > 32);
        // value(1) yields 0 when there is no second id, and the null check in the wait covers
        // FindTask then.
        const qint32 next = rm->TaskIds().value(1);
        QTRY_COMPARE_WITH_TIMEOUT(rm->FindTask(next) ? rm->FindTask(next)->State : quint8(9), quint8(1),
                                  15000);
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        // The hung task stays at state 0 because its send has not returned.
        QCOMPARE(rm->FindTask(hung)->State, quint8(0));
        // The hung one ends before its send's time runs out: that job is lost, as it would be then.
        ExpectWarning(QRegularExpression(QStringLiteral("^task %1 lost: ").arg(hung)));
        // Killing the hung executor makes the task lost before its 20 s timeout runs out.
        QCOMPARE(::kill(pid_t(PidOfTask(hung)), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!rm->FindTask(hung), 15000);
    }

    // An executor that reports its end is not reported as lost when its process ends afterwards.
    void reportedEndIsNotALoss()
    {
        SetMode(QStringLiteral("done:1"));
        auto rm = NewManager();
        QStringList failed;
        rm->OnTaskFailed = [&](const QString &text) { failed.append(text); };
        TReportData data;
        data.ReportOperator = roUpload;
        QVERIFY(rm->AddTask(data) > 32);
        const qint32 taskId = rm->TaskIds().first();
        QTRY_COMPARE_WITH_TIMEOUT(rm->TaskCount(), 0, 15000);
        const qint64 pid = PidOfTask(taskId);
        // Waits for the executor's exit, which comes after its reported end, when the task is
        // already gone.
        QTRY_VERIFY_WITH_TIMEOUT(pid > 0 && ProcessGone(pid), 10000);
        QTest::qWait(100); // a watch that fired late would report now
        QVERIFY(failed.isEmpty());
    }

    void shutdownTellsEveryExecutorInOrder()
    {
        SetMode(QStringLiteral("hold"));
        auto rm = NewManager();
        TReportData data;
        data.ReportOperator = roPrint;
        QVERIFY(rm->AddTask(data) > 32);
        QVERIFY(rm->AddTask(data) > 32);
        const QList<qint32> ids = rm->TaskIds();
        QCOMPARE(ids.size(), 2);
        // Two tasks with the same data get distinct ids.
        QVERIFY(ids.at(0) != ids.at(1));
        for (qint32 id : ids)
            QTRY_COMPARE_WITH_TIMEOUT(rm->FindTask(id) ? rm->FindTask(id)->State : quint8(9), quint8(1),
                                      15000);

        rm->Destroy();
        // On shut-down each executor logs a taskdone line whose fields 2 and 3 are both 0, then an
        // exit line.
        QStringList done[2];
        for (int i = 0; i < 2; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(!EventOf(LogOfTask(ids.at(i)), QStringLiteral("exit")).isEmpty(), 15000);
            done[i] = EventOf(LogOfTask(ids.at(i)), QStringLiteral("taskdone"));
            QCOMPARE(done[i].mid(2), (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
        }
        // Field 0 is compared as a number: the first task's executor must have been told no later
        // than the second's.
        QVERIFY(done[0].at(0).toLongLong() <= done[1].at(0).toLongLong());
    }

    // Kept ready ahead of the job, a spare takes the next job: no process is started for the job itself,
    // a new spare follows, and shut-down closes the spare that waits.
    void spareTakesTheNextJob()
    {
        SetMode(QStringLiteral("wait:0"));
        auto rm = NewManager();
        QList<TReportOperator> started;
        rm->OnTaskStart = [&](TReportOperator op) { started.append(op); };
        // A spare counts as announced once its task has an ExecutorWnd; this returns the spare's
        // id, or 0.
        const auto announcedSpare = [&rm] {
            const TReportTask *spare = rm->FindTask(rm->SpareId());
            return spare && spare->ExecutorWnd != 0 ? spare->TaskId : 0;
        };
        // KeepSpare(0) starts an executor with no job, and TaskCount does not count it.
        rm->KeepSpare(0);
        QTRY_VERIFY_WITH_TIMEOUT(announcedSpare() != 0, 15000);
        const qint32 spare = rm->SpareId();
        QCOMPARE(rm->TaskCount(), 0);
        // Field 6 of a spare's start line reads "spare".
        QCOMPARE(EventOf(LogOfTask(spare), QStringLiteral("start")).value(6), QStringLiteral("spare"));

        TReportData data;
        data.ReportOperator = roPreview;
        data.ProductName = QStringLiteral("收费系统");
        QVERIFY(rm->AddTask(data) > 32);
        // The job takes the spare's id: no new id and no new process.
        QCOMPARE(rm->TaskIds(), QList<qint32>{spare});
        QTRY_COMPARE_WITH_TIMEOUT(started, QList<TReportOperator>{roPreview}, 15000);
        const QStringList copy = EventOf(LogOfTask(spare), QStringLiteral("copydata"));
        Parcel parcel;
        QVERIFY(parcel.load(HexToStr(copy.value(5))));
        QCOMPARE(parcel.integer(u"DataID"), spare);
        QCOMPARE(parcel.text(u"ProductName"), data.ProductName);

        // Once the spare has been used, a new spare with a different id is announced.
        QTRY_VERIFY_WITH_TIMEOUT(announcedSpare() != 0 && announcedSpare() != spare, 15000);
        const qint32 next = rm->SpareId();
        QCOMPARE(StandInLogs(FControl).size(), 2); // the first spare, which ran the job, and the next
        QVERIFY(WriteText(QDir(FControl).filePath(QStringLiteral("go")), "1"));
        QTRY_COMPARE_WITH_TIMEOUT(rm->TaskCount(), 0, 15000);
        // The new spare is kept after the job ends.
        QCOMPARE(rm->SpareId(), next);

        rm->Destroy();
        QTRY_VERIFY_WITH_TIMEOUT(!EventOf(LogOfTask(next), QStringLiteral("exit")).isEmpty(), 15000);
        QCOMPARE(EventOf(LogOfTask(next), QStringLiteral("taskdone")).mid(2),
                 (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
        // The waiting spare was told to end on shut-down and never got a parcel.
        QVERIFY(EventOf(LogOfTask(next), QStringLiteral("copydata")).isEmpty());
    }

    // A spare that ends unused is forgotten without a record or a word to the user; one that started
    // before its program's Config.ini changed is closed and the job gets a Dremont of its own.
    void spareThatEndsOrIsOutdatedIsNotUsed()
    {
        SetMode(QStringLiteral("hold"));
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // Reached through a link in its own temporary folder, so the Config.ini written there
        // concerns only this executor.
        const QString executor = bin.filePath(QStringLiteral("Dremont"));
        QVERIFY(QFile::link(QStringLiteral(STAND_IN_DREMONT), executor));
        auto rm = NewManager();
        rm->ExecutorPath = executor;
        QStringList failed;
        rm->OnTaskFailed = [&](const QString &text) { failed.append(text); };
        const int recordsBefore = int(ReadErrRecords(FDir.path()).size());
        const auto announcedSpare = [&rm] {
            const TReportTask *spare = rm->FindTask(rm->SpareId());
            return spare && spare->ExecutorWnd != 0 ? spare->TaskId : 0;
        };

        rm->KeepSpare(0);
        QTRY_VERIFY_WITH_TIMEOUT(announcedSpare() != 0, 15000);
        const qint64 killed = PidOfTask(rm->SpareId());
        // An unused spare that is killed only causes this warning: SpareId drops to 0, and there
        // is no task, no OnTaskFailed and no new error record.
        ExpectWarning(QStringLiteral("the spare Dremont (process %1) ended unused").arg(killed));
        QCOMPARE(::kill(pid_t(killed), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rm->SpareId(), 0, 10000);
        QCOMPARE(rm->TaskCount(), 0);
        QVERIFY(failed.isEmpty());
        QCOMPARE(ReadErrRecords(FDir.path()).size(), recordsBefore);

        rm->KeepSpare(0);
        QTRY_VERIFY_WITH_TIMEOUT(announcedSpare() != 0, 15000);
        const qint32 outdated = rm->SpareId();
        // Config.ini is written next to the executor after the spare has started, so the job
        // starts an executor of its own while the spare exits without a parcel.
        QVERIFY(WriteText(bin.filePath(QStringLiteral("Config.ini")), "[ParamConfig]\r\nPort=9999\r\n"));
        TReportData data;
        data.ProductName = QStringLiteral("收费系统");
        QVERIFY(rm->AddTask(data) > 32);
        // value(0) gives 0 when no task exists, which the next check rejects.
        const qint32 job = rm->TaskIds().value(0);
        QVERIFY(job != 0 && job != outdated);
        QTRY_COMPARE_WITH_TIMEOUT(rm->FindTask(job) ? rm->FindTask(job)->State : quint8(9), quint8(1), 15000);
        QVERIFY(PidOfTask(job) != PidOfTask(outdated));
        QTRY_VERIFY_WITH_TIMEOUT(!EventOf(LogOfTask(outdated), QStringLiteral("exit")).isEmpty(), 15000);
        QVERIFY(EventOf(LogOfTask(outdated), QStringLiteral("copydata")).isEmpty());
        QVERIFY(failed.isEmpty());
        QCOMPARE(ReadErrRecords(FDir.path()).size(), recordsBefore);
    }

    // A task stays in the journal until it ends: one that Dremont reported ended, or one that was lost
    // (told then), is not told again; one still alive at shut-down is told by the next run over the
    // folder, once. Only one manager at a time uses a folder.
    void journalKeepsTasksUntilTheyEnd()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("TaskJournal"));
        // Hidden files are listed too, so every file left in the folder is seen.
        const auto journaled = [&folder] { return QDir(folder).entryList(QDir::Files | QDir::Hidden); };
        TReportData data;
        data.ProductName = QStringLiteral("收费系统");
        data.TotalCompany = QStringLiteral("总部");
        data.Operator = QStringLiteral("王五");
        data.PrintType = QStringLiteral("发票");
        data.UseRange = QStringLiteral("门诊");

        auto rm = NewManager();
        // OpenJournal returns the text for the user; it is empty when no earlier task remains.
        QCOMPARE(rm->OpenJournal(folder), QString());
        SetMode(QStringLiteral("done:0"));
        QVERIFY(rm->AddTask(data) > 32);
        const qint32 ended = rm->TaskIds().first();
        // Each task is journaled as its id plus ".job" as soon as AddTask returns, and the file is
        // removed when the task ends.
        QCOMPARE(journaled(), QStringList{QString::number(ended) + QStringLiteral(".job")});
        QTRY_COMPARE_WITH_TIMEOUT(rm->TaskCount(), 0, 15000);
        QCOMPARE(journaled(), QStringList());

        SetMode(QStringLiteral("hold"));
        QVERIFY(rm->AddTask(data) > 32);
        QVERIFY(rm->AddTask(data) > 32);
        const qint32 lost = rm->TaskIds().at(0);
        const qint32 alive = rm->TaskIds().at(1);
        for (qint32 id : {lost, alive})
            QTRY_COMPARE_WITH_TIMEOUT(rm->FindTask(id) ? rm->FindTask(id)->State : quint8(9), quint8(1),
                                      15000);
        const qint64 lostPid = PidOfTask(lost);
        ExpectWarning(
            QStringLiteral("task %1 lost: \"打印程序（进程%2）未报告任务结束就退出了，任务%1已移除\"")
                .arg(lost)
                .arg(lostPid));
        QCOMPARE(::kill(pid_t(lostPid), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rm->TaskCount(), 1, 10000);
        // The lost task's file is gone; only the live task's remains.
        QCOMPARE(journaled(), QStringList{QString::number(alive) + QStringLiteral(".job")});
        // Job files are readable and writable by their owner only.
        QCOMPARE(QFileInfo(folder + QStringLiteral("/") + journaled().first()).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        // Held: a second manager over the folder neither takes nor writes anything.
        auto other = NewManager();
        ExpectWarning(QStringLiteral("jobs are not journaled: \"%1: held by another process\"").arg(folder));
        // A held folder yields an empty text and only the warning.
        QCOMPARE(other->OpenJournal(folder), QString());
        QCOMPARE(journaled(), QStringList{QString::number(alive) + QStringLiteral(".job")});

        const int recordsBefore = int(ReadErrRecords(FDir.path()).size());
        rm->Destroy(); // shut down with a task alive
        rm.reset();
        // The live task's file survives shut-down and the manager's destruction.
        QCOMPARE(journaled(), QStringList{QString::number(alive) + QStringLiteral(".job")});
        auto next = NewManager();
        ExpectWarning(QStringLiteral("task %1 of an earlier run did not end").arg(alive));
        // The next manager tells of the unfinished task once: a user text built from its product,
        // print type and use range, a warning, and one TaskLost record with the task's operator;
        // then it removes the file.
        QCOMPARE(next->OpenJournal(folder), QStringLiteral("上次运行时有1个报表任务未完成，可能没有打印，请核"
                                                           "对（不会自动重新打印）：收费系统 发票（门诊）"));
        const QList<ErrRecordRow> records = ReadErrRecords(FDir.path()).mid(recordsBefore);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().errType, QStringLiteral("TReportManage.TaskLost"));
        QCOMPARE(records.first().oper, QStringLiteral("王五"));
        QVERIFY2(
            records.first().errInfo.startsWith(QStringLiteral("上次运行时未完成的任务%1（打印）").arg(alive)),
            qPrintable(records.first().errInfo));
        QCOMPARE(journaled(), QStringList());
        next.reset();
        // A third manager, opened after the second is gone, finds nothing to tell.
        QCOMPARE(NewManager()->OpenJournal(folder), QString());
    }
};

int main(int argc, char *argv[])
{
    // Applied before the application object exists, so its environment is in place for everything
    // the tests start.
    IsolatedEnvironment isolated;
    isolated.apply();
    QCoreApplication app(argc, argv);
    TestReportManage test;
    return RunTests(&test, argc, argv);
}

#include "tst_reportmanage.moc"
