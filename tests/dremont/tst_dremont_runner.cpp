// Dremont as a program: its command line, the hand-over with a stand-in task manager, closing.

#include "TestMain.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "AppServerFixture.h"
#include "DremontTestSupport.h"
#include "IniFile.h"
#include "ReportEngine.h"
#include "TaskManagerStub.h"
#include "unitDatabase.h"
#include "unitPublicData.h"

namespace {

// Points a program folder at a running application server of its own (report folder "X:\R\") for one
// test, and back at nowhere afterwards.
class ServedFolder
{
public:
    // Reads Config.ini whole before start() lets writeClientConfig rewrite it, so the destructor
    // can put the same bytes back.
    explicit ServedFolder(DremontFolder &folder) : FFolder(folder)
    {
        QFile config(folder.path() + QStringLiteral("Config.ini"));
        if (config.open(QIODevice::ReadOnly))
            FConfig = config.readAll();
    }
    // The destructor body runs before the members are destroyed, so Config.ini gets its saved
    // bytes back while Server is still alive. Truncation drops whatever writeClientConfig left
    // there.
    ~ServedFolder()
    {
        QFile config(FFolder.path() + QStringLiteral("Config.ini"));
        if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            config.write(FConfig);
    }
    // The steps short-circuit. error is handed only to Server.start. A failed public-set row or
    // client config write returns false with no text, and the later step is then not tried.
    bool start(QString *error)
    {
        if (!Server.start(error))
            return false;
        // Every server path the tests use begins with the report folder written here, for example
        // "X:\R\产品\<company>\单据-通用.rmf".
        return Server.addPublicSetRow(QStringLiteral("qelQuorlan"), QStringLiteral("服务端报表保存目录"),
                                      QStringLiteral("X:\\R\\")) &&
               Server.writeClientConfig(FFolder.path());
    }
    // Public, so tests can map server paths to files on disk through Server.localPath.
    AppServerFixture Server;

private:
    // Held by reference. The folder must outlive this object, because the destructor writes
    // through it.
    DremontFolder &FFolder;
    // The bytes of Config.ini as they were at construction. They stay empty if the file could not
    // be opened.
    QByteArray FConfig;
};

// Runs one job in the folder's Dremont, handed over by a stand-in task manager; the result that
// Dremont reported with WM_TASK_DONE, or -1 when it reported none.
qint64 RunJob(const DremontFolder &folder, const TReportData &data, int taskId)
{
    // The stub's window handle goes into the parcel and onto the command line, together with
    // taskId. The parcel then names the same manager and task that Dremont was started for.
    TaskManagerStub manager;
    // answerHex is the text the stub hands to Dremont: the saved parcel as hex digits. Latin-1 is
    // enough because hex digits are ASCII.
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), taskId).save()).toLatin1();
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QString::number(taskId)});
    // This allows up to 60 s. On timeout the job counts as unreported, and the QProcess destructor
    // kills the Dremont that is still running.
    if (!WaitFor([&] { return dremont.state() == QProcess::NotRunning; }, 60000))
        return -1;
    // Posts that Dremont made before it exited are only counted once the event queue has been run.
    QCoreApplication::processEvents();
    // Exactly one WM_TASK_DONE must arrive, and its lParam must be this task. Its wParam is the
    // result, for example 3 for an upload of a company folder that does not exist.
    if (manager.count(WM_TASK_DONE) != 1 || manager.first(WM_TASK_DONE)->lParam != taskId)
        return -1;
    return qint64(manager.first(WM_TASK_DONE)->wParam);
}

// [ParamConfig] ParcelWaitSeconds=1 in the folder's Config.ini until the returned guard goes;
// *written tells whether it was written.
[[nodiscard]] auto OneSecondParcelWait(const DremontFolder &folder, bool *written)
{
    // path is captured by value into the guard, so the cleanup does not depend on the folder
    // reference.
    const QString path = folder.path() + QStringLiteral("Config.ini");
    *written =
        IniFile(path).writeInteger(QStringLiteral("ParamConfig"), QStringLiteral("ParcelWaitSeconds"), 1);
    // When the guard is destroyed it deletes the key, leaving ParcelWaitSeconds absent. Callers
    // must keep the guard in a named variable, or the key vanishes at once; [[nodiscard]] warns
    // when the result is dropped.
    return qScopeGuard([path] {
        IniFile(path).deleteKey(QStringLiteral("ParamConfig"), QStringLiteral("ParcelWaitSeconds"));
    });
}

// Creates every missing parent folder first. If the open fails, nothing is written and the caller
// is not told.
void WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

} // namespace

// All tests share one program folder. Tests that change its Config.ini, database or report files
// either restore them or use names unique to the test or row.
class TestDremontRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Clears the recorded message boxes, so each test compares only the boxes its own Dremont
    // showed.
    void init() { folder.clearMessageBoxes(); }
    void badCommandLineEndsSilently_data();
    void badCommandLineEndsSilently();
    void parcelForAnotherTaskCloses();
    void nonHexTextEndsWithRecord();
    void idleJobWaitsForTaskManager_data();
    void idleJobWaitsForTaskManager();
    void windowJobWaitsForTheUser_data();
    void windowJobWaitsForTheUser();
    void assistCommand();
    void onlyTheCallerCanCloseOrHandOver();
    void transferJobReportsResult();
    void taskManagerClosesAnOpenPreview();
    void windowThatExistsNowhereEndsAtOnce();
    void deadTaskManagerEndsTheJob();
    void noParcelInTimeEndsTheJob();
    void spareWaitsForItsJob();
    void deadTaskManagerClosesAnOpenPreview();
    void printJobReportsTheAutomaticDownload_data();
    void printJobReportsTheAutomaticDownload();
    void missingDatabaseShowsOneBox();
    void unreadableBindingFailsThePrint_data();
    void unreadableBindingFailsThePrint();
    void transferCreatesNothingWhereNothingIs_data();
    void transferCreatesNothingWhereNothingIs();
    void versionKeys_data();
    void versionKeys();

private:
    // Created once in initTestCase. Each test starts Dremont from it through start().
    DremontFolder folder;
};

void TestDremontRunner::initTestCase()
{
    // If the folder cannot be made, QtTest skips every test and reports folder.error.
    QVERIFY2(folder.create(), qPrintable(folder.error));
    folder.useInProcess(); // the stand-in task manager lives in Dremont's runtime folder
}

// Each row is a command line that Dremont must reject. %H is replaced by the stub's real window
// handle, so only the named fault makes the line bad, for example "%H x7" has a task id that is
// not a number.
void TestDremontRunner::badCommandLineEndsSilently_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::newRow("none") << QString();
    QTest::newRow("one number") << QStringLiteral("%H");
    QTest::newRow("window not a number") << QStringLiteral("abc 7");
    QTest::newRow("task not a number") << QStringLiteral("%H x7");
    QTest::newRow("window zero") << QStringLiteral("0 7");
    QTest::newRow("task zero") << QStringLiteral("%H 0");
    QTest::newRow("both zero") << QStringLiteral("0 0");
}

void TestDremontRunner::badCommandLineEndsSilently()
{
    QFETCH(QString, arguments);
    TaskManagerStub manager;
    // "%H" is replaced before splitting. SkipEmptyParts turns the "none" row into an empty
    // argument list.
    const QStringList args = arguments.replace(QStringLiteral("%H"), QString::number(manager.handle()))
                                 .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QProcess dremont;
    folder.start(dremont, args);
    // Rejection must be quick: 10 s, with no job and no window to wait for.
    QVERIFY(dremont.waitForFinished(10000));
    // A silent end means a normal exit with code 0. It also means no message reached the manager
    // and no box was shown.
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dremont.exitCode(), 0);
    // A post from the ended process would already be waiting for us.
    QCoreApplication::processEvents();
    // Not even WM_TASK_READY was posted, so Dremont gave up before it addressed the manager at
    // all.
    QVERIFY(manager.received.isEmpty());
    QVERIFY(folder.messageBoxes().isEmpty());
}

// The parcel names task 8, while Dremont was started for task 7.
void TestDremontRunner::parcelForAnotherTaskCloses()
{
    TaskManagerStub manager;
    TReportData data;
    data.ReportOperator = roPrint;
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), 8).save()).toLatin1();
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("7")});
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 10000);
    // Dremont announces readiness for the task on its command line, so lParam is 7.
    QCOMPARE(manager.count(WM_TASK_READY), 1);
    QCOMPARE(manager.first(WM_TASK_READY)->lParam, 7);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    // The foreign parcel is not run. Dremont reports result 0, and the report is for its own task
    // 7, not for 8.
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, 0u);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 7);
}

void TestDremontRunner::nonHexTextEndsWithRecord()
{
    TaskManagerStub manager;
    TReportData data;
    data.ReportOperator = roPrint;
    // Task 9 matches the command line, so only the bad hex text can make the job fail.
    QByteArray hex = StrToHex(BuildJobParcel(data, manager.handle(), 9).save()).toLatin1();
    // 'G' is not a hex digit. Putting it at offset 10 corrupts the parcel text without changing
    // its length.
    hex[10] = 'G';
    manager.answerHex = hex;
    // Counted before the run, so the check below looks only for the one record this job adds.
    const int before = folder.errorRecordCount();
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("9")});
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 10000);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, 0u);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 9);
    // One error record is added. Its info starts with the fixed prefix for a failure to get report
    // data.
    QCOMPARE(folder.errorRecordCount(), before + 1);
    QVERIFY(folder.lastErrorInfo().startsWith(QStringLiteral("获取报表数据报错：")));
}

void TestDremontRunner::idleJobWaitsForTaskManager_data()
{
    // Operators 6, 7 and 9 are given by number, as the cast on the fetched value does.
    QTest::addColumn<int>("reportOperator"); // -1: a parcel without "ReportOperator"
    QTest::newRow("6") << 6;
    QTest::newRow("7") << 7;
    QTest::newRow("9") << 9;
    QTest::newRow("no operator") << -1;
}

void TestDremontRunner::idleJobWaitsForTaskManager()
{
    QFETCH(int, reportOperator);
    TaskManagerStub manager;
    Parcel parcel;
    // For the -1 row the parcel holds only DataID 11. This checks that a missing ReportOperator is
    // handled like the operators in the other rows.
    if (reportOperator >= 0) {
        TReportData data;
        data.ReportOperator = TReportOperator(reportOperator);
        data.ProductName = QStringLiteral("产品");
        data.TotalCompany = QStringLiteral("公司");
        // Task 11 is the task on the command line, so the parcel is accepted.
        parcel = BuildJobParcel(data, manager.handle(), 11);
    } else {
        parcel.putInteger(QStringLiteral("DataID"), 11);
    }
    manager.answerHex = StrToHex(parcel.save()).toLatin1();
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("11")});
    // dremontWindow stays 0 until the stub has learned Dremont's window handle. Only after that
    // can messages be sent to Dremont.
    QTRY_VERIFY_WITH_TIMEOUT(manager.dremontWindow != 0, 10000);
    // The job has been taken and looked at: the window still answers and nothing came back.
    QTRY_COMPARE_WITH_TIMEOUT(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 1, 0), qint64(2), 5000);
    // The job has been taken but not finished: Dremont keeps running and waits.
    QCOMPARE(dremont.state(), QProcess::Running);
    // A WM_TASK_DONE sent to Dremont is the manager's close request. Dremont then ends without
    // posting a WM_TASK_DONE back, so the count stays 0.
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::windowJobWaitsForTheUser_data()
{
    // Operator 5 brings up the bind printer dialog and operator 8 the report window. stage is the
    // text Dremont prints when it reaches that point.
    QTest::addColumn<int>("reportOperator");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("box"); // what the window says of a job without data
    // An empty box text means only the number of boxes is checked for this row.
    QTest::newRow("bind printers") << 5 << QStringLiteral("showing bind printer") << QString();
    QTest::newRow("report window") << 8 << QStringLiteral("showing report window")
                                   << QStringLiteral("获取不到数据集1！\r请先查询！");
}

// The job's window stays open until the user closes it; the task manager's WM_TASK_DONE closes it
// without an answer.
void TestDremontRunner::windowJobWaitsForTheUser()
{
    QFETCH(int, reportOperator);
    QFETCH(QString, stage);
    QFETCH(QString, box);
    TaskManagerStub manager;
    TReportData data;
    data.ReportOperator = TReportOperator(reportOperator);
    data.ProductName = QStringLiteral("产品");
    data.TotalCompany = QStringLiteral("公司");
    data.PrintType = QStringLiteral("出库单");
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), 14).save()).toLatin1();
    QProcess dremont;
    // The third argument is true here, so the process output can be read. The stage is detected
    // with the readAll calls that follow.
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("14")}, true);
    QByteArray output;
    // readAll drains the output each time it is polled, so the text is gathered in output. That
    // way a stage line that arrives in pieces still matches.
    QTRY_VERIFY_WITH_TIMEOUT((output += dremont.readAll()).contains(stage.toUtf8()), 15000);
    // A short extra wait shows that Dremont does not end or answer on its own once the window is
    // up.
    QTest::qWait(200);
    QCOMPARE(dremont.state(), QProcess::Running);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    output += dremont.readAll();
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
    // On closing, Dremont prints its result and whether it answered. Both are 0 here because the
    // close came from the manager.
    QVERIFY(output.contains("closing result=0 answer=0"));
    const QStringList boxes = folder.messageBoxes();
    QCOMPARE(boxes.size(), 1); // the bind dialog cannot read a list the job did not bring
    // Only the report window row compares the box text: its box for a job without data set 1.
    if (!box.isEmpty())
        QCOMPARE(boxes.first(), box);
}

void TestDremontRunner::assistCommand()
{
    TaskManagerStub manager;
    // With answerReady false the stub does not hand over a parcel, so Dremont stays waiting with
    // its window open.
    manager.answerReady = false;
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("12")});
    QTRY_VERIFY_WITH_TIMEOUT(manager.dremontWindow != 0, 10000);
    // On a waiting Dremont, assist command 1 answers 2. Commands 2 and 3 answer 0.
    QCOMPARE(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 1, 0), qint64(2));
    QCOMPARE(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 2, 0), qint64(0));
    QCOMPARE(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 3, 0), qint64(0));
    // None of the assist commands ends the process.
    QCOMPARE(dremont.state(), QProcess::Running);
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    // The close request ends a waiting Dremont without a report, as it does a running job.
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
}

void TestDremontRunner::onlyTheCallerCanCloseOrHandOver()
{
    TaskManagerStub manager;
    // No parcel is handed over by the stub. The only parcel Dremont could get is the one sent from
    // the other process.
    manager.answerReady = false;
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("13")});
    QTRY_VERIFY_WITH_TIMEOUT(manager.dremontWindow != 0, 10000);

    // Another process of the same user: its close request and its parcel are ignored.
    TReportData data;
    data.ReportOperator = roUpload;
    // A well-formed upload parcel for this very task 13, so nothing in its content would lead
    // Dremont to refuse it.
    const QString hex = StrToHex(BuildJobParcel(data, manager.handle(), 13).save());
    // WM_COPYDATA with wParam 13 and the hex text: the same form as a real hand-over, but from the
    // wrong process.
    QVERIFY(folder.sendFromOtherProcess(manager.dremontWindow, WM_COPYDATA, 13, hex));
    QVERIFY(folder.sendFromOtherProcess(manager.dremontWindow, WM_TASK_DONE, 0, {}));
    // Checked after both foreign messages have been sent. The window still answers as a waiting
    // one, so the parcel was not taken and the close was not obeyed.
    QCOMPARE(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 1, 0), qint64(2));
    QCOMPARE(dremont.state(), QProcess::Running);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);

    // Only the manager that is named on the command line can end the process.
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
}

void TestDremontRunner::transferJobReportsResult()
{
    // An upload of a company folder that does not exist locally: the box, then result 3, without a server.
    TaskManagerStub manager;
    TReportData data;
    data.ReportOperator = roUpload;
    data.ProductName = QStringLiteral("上传产品");
    data.TotalCompany = QStringLiteral("没有的公司");
    data.Operator = QStringLiteral("张三");
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), 14).save()).toLatin1();
    QProcess dremont;
    // Up to 20 s, long enough for the upload to fail and for the box to be shown and recorded.
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("14")});
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 20000);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    // Result 3 is what a folder upload gives when the local folder is missing.
    // transferCreatesNothingWhereNothingIs expects the same for its folder rows.
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, 3u);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 14);
    QVERIFY(folder.messageBoxes().contains(QStringLiteral("上传失败，不存在该目录！")));
    // Dremont ends the quick way, but only after its own part has ended: a clean exit, and its window
    // has left the runtime folder.
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dremont.exitCode(), 0);
    // The window handle is needed to name the window's file in the runtime folder.
    QVERIFY(manager.dremontWindow != 0);
    // Each window has a file named "w" plus its handle in the runtime folder. Its absence shows
    // the window was torn down before the process left.
    QVERIFY(!QFile::exists(MessageRuntimeDir() + QStringLiteral("/w%1").arg(manager.dremontWindow)));
}

void TestDremontRunner::taskManagerClosesAnOpenPreview()
{
    ReportEngine engine;
    ReportTemplate report = BlankReportTemplate();
    report.title = QStringLiteral("preview");
    engine.setReportTemplate(report);
    // The path follows Report/<product>/<company>/<PrintType>-<UseRange>.rmf. Here that gives
    // Report/预览产品/公司/单据-通用.rmf for the job built below.
    const QString path = folder.path() + QStringLiteral("Report/预览产品/公司/单据-通用.rmf");
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Dremont must find a real template, or the preview would never open.
    QVERIFY(engine.saveToFile(path));

    TaskManagerStub manager;
    TReportData data;
    data.ReportOperator = roPreview;
    data.ProductName = QStringLiteral("预览产品");
    data.TotalCompany = QStringLiteral("公司");
    data.PrintType = QStringLiteral("单据");
    data.UseRange = QStringLiteral("通用");
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), 15).save()).toLatin1();
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("15")}, true);
    QByteArray output;
    // Output is gathered as in windowJobWaitsForTheUser. The close is sent only once the preview
    // is actually shown.
    QTRY_VERIFY_WITH_TIMEOUT((output += dremont.readAll()).contains("showing preview"), 20000);
    // The preview is modal: the close request arrives in its message loop and ends the process.
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    // A normal exit: the close path ends the process from inside the modal loop without a crash.
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::windowThatExistsNowhereEndsAtOnce()
{
    // The handle of a window that has certainly been destroyed.
    HWND32 gone = 0;
    {
        // The window lives only in this block, so its handle is already gone when Dremont starts.
        MessageWindow window{QString()};
        gone = window.handle();
    }
    QVERIFY(gone != 0);
    QVERIFY(!IsWindow(gone));
    QProcess dremont;
    // The manager's handle names no window at all. Dremont must find this out by itself and stop
    // before it starts any job.
    folder.start(dremont, {QString::number(gone), QStringLiteral("16")}, true);
    QVERIFY(dremont.waitForFinished(10000));
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dremont.exitCode(), 0);
    const QByteArray output = dremont.readAll();
    // "not found" must be printed, but not "closing". Dremont never got as far as opening a job
    // that would need closing.
    QVERIFY2(output.contains("not found"), output.constData());
    QVERIFY2(!output.contains("closing"), output.constData());
    // Checked again after Dremont has ended: the handle still names no window.
    QVERIFY(!IsWindow(gone));
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::deadTaskManagerEndsTheJob()
{
    // The task manager is a process of its own that dies without a word.
    QProcess manager;
    manager.setProcessEnvironment(folder.environment());
    // msgtool in listen mode first prints "window <handle>" on a line of its own. After that it
    // prints a line for each post it receives.
    manager.start(folder.path() + QStringLiteral("msgtool"), {QStringLiteral("listen")});
    // Kills msgtool on every way out of the test, failed checks included. Killing it again after a
    // successful kill is harmless.
    auto stopManager = qScopeGuard([&manager] {
        manager.kill();
        manager.waitForFinished(5000);
    });
    QByteArray listened;
    QTRY_VERIFY_WITH_TIMEOUT((listened += manager.readAllStandardOutput()).contains('\n'), 10000);
    QVERIFY2(listened.startsWith("window "), listened.constData());
    // Skips the seven characters of "window " and takes everything up to the first newline.
    // "window 4711\n" gives "4711".
    const QByteArray window = listened.mid(7, listened.indexOf('\n') - 7).trimmed();
    QVERIFY(window.toUInt() != 0);

    QProcess dremont;
    folder.start(dremont, {QString::fromLatin1(window), QStringLiteral("17")}, true);
    // The line msgtool prints for Dremont's WM_TASK_READY. Once it is seen, Dremont is waiting for
    // a parcel that will never come.
    const QByteArray ready = "post msg=" + QByteArray::number(WM_TASK_READY) + " wParam=";
    QTRY_VERIFY_WITH_TIMEOUT((listened += manager.readAllStandardOutput()).contains(ready), 10000);
    // msgtool never answers, so Dremont is still waiting when the manager dies.
    QCOMPARE(dremont.state(), QProcess::Running);

    // No message is sent on the way out. Dremont has to notice on its own that the manager's
    // process has gone.
    manager.kill(); // SIGKILL
    QVERIFY(manager.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dremont.exitCode(), 0);
    const QByteArray output = dremont.readAll();
    // Dremont closes with result 0 and no answer, since nobody is left to answer.
    QVERIFY2(output.contains("closing result=0 answer=0"), output.constData());
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::noParcelInTimeEndsTheJob()
{
    // The task manager lives on but never hands the parcel over: Dremont does not wait for ever.
    bool written = false;
    // Held until the end of the test. Dremont reads a parcel wait of 1 s from Config.ini.
    const auto restore = OneSecondParcelWait(folder, &written);
    QVERIFY(written);
    TaskManagerStub manager;
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("19")});
    // Dremont first announces readiness, then waits. The stub hands over nothing because answerHex
    // is never set.
    QTRY_COMPARE_WITH_TIMEOUT(manager.count(WM_TASK_READY), 1, 10000);
    QCOMPARE(dremont.state(), QProcess::Running);
    // 10 s covers the 1 s wait several times over. Dremont must end well before then.
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 10000);
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    // One WM_TASK_DONE for task 19. Its result is not checked; what matters is that the job was
    // reported as over.
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 19);
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::spareWaitsForItsJob()
{
    // Started ahead of its job, Dremont waits past the parcel's time limit for as long as the task
    // manager lives, then runs the job it is given.
    bool written = false;
    const auto restore = OneSecondParcelWait(folder, &written);
    QVERIFY(written);
    TaskManagerStub manager;
    manager.answerReady = false;
    QProcess dremont;
    // The third argument "spare" starts Dremont ahead of any job. This is what lifts the 1 s
    // parcel limit while the manager lives.
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("21"), QStringLiteral("spare")});
    QTRY_COMPARE_WITH_TIMEOUT(manager.count(WM_TASK_READY), 1, 10000);
    QCOMPARE(manager.first(WM_TASK_READY)->lParam, 21);
    // 2.5 s is well past the 1 s limit, yet Dremont must still be running and must not have
    // reported.
    QTest::qWait(2500);
    QCOMPARE(dremont.state(), QProcess::Running);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);

    TReportData data;
    data.ReportOperator = roUpload;
    data.ProductName = QStringLiteral("上传产品");
    data.TotalCompany = QStringLiteral("没有的公司");
    // The parcel names task 21, the task of the spare's command line.
    const QByteArray hex = StrToHex(BuildJobParcel(data, manager.handle(), 21).save()).toLatin1();
    bool answered = false;
    // Hands the parcel over directly: wParam is the task id, followed by the text's length and the
    // text. answered tells whether Dremont replied within 5 s.
    SendCopyData(manager.dremontWindow, 21, quint64(hex.size()), hex, 5000, &answered);
    QVERIFY(answered);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 20000);
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    // The job runs like any other upload of a company folder that does not exist: result 3 and the
    // upload-failure box.
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, 3u);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 21);
    QVERIFY(folder.messageBoxes().contains(QStringLiteral("上传失败，不存在该目录！")));
}

void TestDremontRunner::deadTaskManagerClosesAnOpenPreview()
{
    ReportEngine engine;
    ReportTemplate report = BlankReportTemplate();
    report.title = QStringLiteral("orphan preview");
    engine.setReportTemplate(report);
    const QString path = folder.path() + QStringLiteral("Report/孤儿产品/公司/单据-通用.rmf");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(engine.saveToFile(path));

    QProcess manager;
    manager.setProcessEnvironment(folder.environment());
    // The helper prints its window line like msgtool. It is given the parcel to hand over, so
    // Dremont gets its job from a separate process.
    manager.start(QStringLiteral(TASKMANAGER_HELPER), QStringList());
    auto stopManager = qScopeGuard([&manager] {
        manager.kill();
        manager.waitForFinished(5000);
    });
    QByteArray listened;
    QTRY_VERIFY_WITH_TIMEOUT((listened += manager.readAllStandardOutput()).contains('\n'), 10000);
    QVERIFY2(listened.startsWith("window "), listened.constData());
    // Same "window <handle>" parsing as in deadTaskManagerEndsTheJob.
    const HWND32 window = listened.mid(7, listened.indexOf('\n') - 7).trimmed().toUInt();
    QVERIFY(window != 0);
    TReportData data;
    data.ReportOperator = roPreview;
    data.ProductName = QStringLiteral("孤儿产品");
    data.TotalCompany = QStringLiteral("公司");
    data.PrintType = QStringLiteral("单据");
    data.UseRange = QStringLiteral("通用");
    // The parcel names the helper's window and task 18, matching Dremont's command line. It is
    // written as one line of hex text.
    manager.write(StrToHex(BuildJobParcel(data, window, 18).save()).toLatin1() + '\n');

    QProcess dremont;
    folder.start(dremont, {QString::number(window), QStringLiteral("18")}, true);
    QByteArray output;
    // Dremont has opened the modal preview before the manager is killed.
    QTRY_VERIFY_WITH_TIMEOUT((output += dremont.readAll()).contains("showing preview"), 20000);
    manager.kill(); // SIGKILL while the modal preview is open
    QVERIFY(manager.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    output += dremont.readAll();
    // Even inside the preview's modal loop, the manager's death ends the job with result 0 and no
    // answer.
    QVERIFY2(output.contains("closing result=0 answer=0"), output.constData());
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::printJobReportsTheAutomaticDownload_data()
{
    // The local template is always at version 1. serverVersion decides whether the server's copy
    // counts as newer.
    QTest::addColumn<int>("serverVersion"); // of the template on the server; the local one is 1
    QTest::addColumn<bool>("onServer");     // the template file is there
    QTest::addColumn<int>("result");
    // Result 1 means the newer template was fetched. Result 2 means it was newer but its file was
    // missing on the server. Result 0 means no download was needed.
    QTest::newRow("newer, fetched") << 2 << true << 1;
    QTest::newRow("newer, but the file is missing") << 2 << false << 2;
    QTest::newRow("not newer, no download") << 1 << true << 0;
}

void TestDremontRunner::printJobReportsTheAutomaticDownload()
{
    QFETCH(int, serverVersion);
    QFETCH(bool, onServer);
    QFETCH(int, result);
    // The program folder points at a running application server for this test only.
    DremontFolder &served = folder;
    QFile config(served.path() + QStringLiteral("Config.ini"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray unreachable = config.readAll();
    config.close();
    // Declared before server, so it runs after server is destroyed. Config.ini is restored once
    // the server has stopped.
    const auto restore = qScopeGuard([&] {
        QFile back(served.path() + QStringLiteral("Config.ini"));
        if (back.open(QIODevice::WriteOnly | QIODevice::Truncate))
            back.write(unreachable);
    });
    AppServerFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(server.addPublicSetRow(QStringLiteral("qelQuorlan"), QStringLiteral("服务端报表保存目录"),
                                   QStringLiteral("X:\\R\\")));
    QVERIFY(server.writeClientConfig(served.path()));

    // The title is unique to this process and row, so RemovePrintedPdfs deletes only this row's
    // PDFs. serverVersion * 10 + onServer gives, for example, 21 for version 2 with the file
    // present and 20 without it.
    const QString title = QStringLiteral("dremontrunner%1x%2z")
                              .arg(QCoreApplication::applicationPid())
                              .arg(serverVersion * 10 + onServer);
    ReportEngine engine;
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    engine.setReportTemplate(report);
    const QString local = served.path() + QStringLiteral("Report/产品/公司/单据-通用.rmf");
    QDir().mkpath(QFileInfo(local).absolutePath());
    QVERIFY(engine.saveToFile(local));
    QFile version(served.path() + QStringLiteral("Report/产品/公司/version.ini"));
    QVERIFY(version.open(QIODevice::WriteOnly));
    // The local version.ini gives the template key 单据-通用 version 1.
    version.write("[version]\n单据-通用=1\n");
    version.close();
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // In the missing-file row only version.ini is put on the server, so it announces a version
    // whose file is not there.
    if (onServer)
        QVERIFY(server.putFile(QStringLiteral("X:\\R\\产品\\公司\\单据-通用.rmf"), file.readAll()));
    QVERIFY(server.putFile(QStringLiteral("X:\\R\\产品\\公司\\version.ini"),
                           QStringLiteral("[version]\n单据-通用=%1\n").arg(serverVersion).toUtf8()));

    TaskManagerStub manager;
    TReportData data;
    data.ReportOperator = roPrint;
    data.ProductName = QStringLiteral("产品");
    data.TotalCompany = QStringLiteral("公司");
    data.PrintType = QStringLiteral("单据");
    data.UseRange = QStringLiteral("通用");
    // One copy is printed, so a fetched or local template produces output under the title.
    data.PrintNumber = 1;
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), 16).save()).toLatin1();
    QProcess dremont;
    served.start(dremont, {QString::number(manager.handle()), QStringLiteral("16")});
    // Up to 60 s, as a download from the server and the print may both take time.
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 60000);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    // The result must match the row: 1 for fetched, 2 for missing file, 0 for not newer.
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, quint64(result));
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 16);
    // Removes the PDFs this run printed under the row's title.
    RemovePrintedPdfs(title);
}

void TestDremontRunner::missingDatabaseShowsOneBox()
{
    // Without Quorlan.db: one error box at the start, then the job runs on (its own box and result).
    const QString db = folder.path() + QStringLiteral("Quorlan.db");
    const QString aside = db + QStringLiteral(".aside");
    // Moves the database aside instead of deleting it. The guard renames it back at the end of the
    // test.
    QVERIFY(QFile::rename(db, aside));
    const auto restore = qScopeGuard([&] { QFile::rename(aside, db); });
    TReportData data;
    data.ReportOperator = roUpload;
    data.ProductName = QStringLiteral("上传产品");
    data.TotalCompany = QStringLiteral("没有的公司");
    // The missing database does not stop the job: the upload of a missing company folder still
    // reports 3.
    QCOMPARE(RunJob(folder, data, 17), qint64(3));
    const QStringList boxes = folder.messageBoxes();
    QCOMPARE(boxes.size(), 2);
    // The first box reports that the database file is missing and names it by its full path. That
    // path ends in /Quorlan.db.
    QVERIFY2(boxes.at(0).startsWith(QStringLiteral("找不到数据库文件：")) &&
                 boxes.at(0).endsWith(QStringLiteral("/Quorlan.db")),
             qPrintable(boxes.at(0)));
    // The second box is the upload's own failure box.
    QCOMPARE(boxes.at(1), QStringLiteral("上传失败，不存在该目录！"));
    // Dremont did not create an empty database at the missing path.
    QVERIFY(!QFile::exists(db)); // nobody made a database in its place
}

void TestDremontRunner::unreadableBindingFailsThePrint_data()
{
    QTest::addColumn<QString>("printer"); // the job's printer
    QTest::addColumn<bool>("printed");
    // With no printer in the job, Dremont must read the printer binding and fails. An installed
    // printer such as "PDF" does not need the binding and prints.
    QTest::newRow("binding needed") << QString() << false;
    QTest::newRow("installed job printer, binding not needed") << QStringLiteral("PDF") << true;
}

// A copy of the program folder whose database cannot be read, as on a full disk, where SQLite cannot
// size the shared-memory file of its log (here a pipe stands in its place, on which that fails too):
// a print job that needs the printer binding fails with a message instead of going to the default
// printer.
void TestDremontRunner::unreadableBindingFailsThePrint()
{
    QFETCH(QString, printer);
    QFETCH(bool, printed);
    // A separate copy of the program folder, so breaking its database leaves the shared folder
    // untouched.
    TestProgramFolder broken(folder.path());
    QVERIFY(broken.isValid());
    const QString db = broken.filePath(QStringLiteral("Quorlan.db"));
    // The suffix "" removes the database itself. "-wal" and "-shm" remove its log files, so no
    // older log can be picked up.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(db + QLatin1StringView(suffix));
    // A fresh database from the distribution, which is readable until its shared-memory file is
    // needed.
    QVERIFY(QFile::copy(QStringLiteral(QUORLAN_DIST_DIR "/desktop/Quorlan.db"), db));
    // A FIFO named like the database's -shm file. mkfifo must return 0, or the database is not
    // broken as intended.
    QCOMPARE(::mkfifo(QFile::encodeName(db + QStringLiteral("-shm")).constData(), 0600), 0);

    // Unique to this process and row, for the template's file name and for finding the printed
    // PDFs.
    const QString title =
        QStringLiteral("dremontbinding%1x%2z").arg(QCoreApplication::applicationPid()).arg(printed);
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    // A title band with one text object gives the page something to print, so a print leaves a
    // trace.
    ReportBand band;
    band.type = BandType::ReportTitle;
    band.height = 12;
    ReportObject text;
    text.text = QStringLiteral("绑定");
    text.rect = QRectF(0, 0, 60, 8);
    band.objects << text;
    report.pages[0].bands = {band};
    ReportEngine engine;
    engine.setReportTemplate(report);
    // UseRange is the title, so the template file is named 单据-<title>.rmf after
    // <PrintType>-<UseRange>.
    const QString local =
        broken.filePath(QStringLiteral("Report/产品/公司/单据-") + title + QStringLiteral(".rmf"));
    QDir().mkpath(QFileInfo(local).absolutePath());
    QVERIFY(engine.saveToFile(local));

    TReportData data;
    data.ReportOperator = roPrint;
    data.ProductName = QStringLiteral("产品");
    data.TotalCompany = QStringLiteral("公司");
    data.PrintType = QStringLiteral("单据");
    data.UseRange = title;
    data.Printer = printer;
    TaskManagerStub manager;
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), 21).save()).toLatin1();
    QProcessEnvironment env = folder.environment();
    // Turns on Dremont's debug logging, so the trace shows whether a copy was spooled.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quorlan.dremont.debug=true"));
    QProcess dremont;
    dremont.setProcessEnvironment(env);
    // Merged channels put the log lines in the same stream that readAll reads.
    dremont.setProcessChannelMode(QProcess::MergedChannels);
    // Started from the broken copy, not through folder.start, so that copy's database is the one
    // opened.
    dremont.start(broken.filePath(QStringLiteral("Dremont")),
                  {QString::number(manager.handle()), QStringLiteral("21")});
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 60000);
    // Set up after the process has ended. Printed PDFs are removed even if a check below fails.
    const auto removePrinted = qScopeGuard([&] { RemovePrintedPdfs(title); });
    const QString trace = QString::fromUtf8(dremont.readAll());
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    // "spooled copy=1" appears only in the row where printing should happen.
    QCOMPARE(trace.contains(QStringLiteral("spooled copy=1")), printed);
    if (printed) {
        QVERIFY2(folder.messageBoxes().isEmpty(), qPrintable(folder.messageBoxes().join(u'\n')));
    } else {
        // Without a readable binding, the print fails with exactly one box saying the report was
        // not printed. It does not go to another printer.
        QCOMPARE(folder.messageBoxes(),
                 QStringList{
                     QStringLiteral("准备报表报错：无法读取打印机绑定（本地数据库不可用），报表未打印！")});
    }
}

void TestDremontRunner::transferCreatesNothingWhereNothingIs_data()
{
    QTest::addColumn<int>("reportOperator");
    QTest::addColumn<bool>("oneTemplate");
    QTest::addColumn<int>("result");
    // Only the template download row uses %S. Its box ends with the server path of the missing
    // template.
    QTest::addColumn<QString>("box"); // %S: the server path of the template
    // Folder transfers give result 3 and single-template transfers give result 2, whether
    // downloading from the server or uploading from the folder.
    QTest::newRow("folder download, company missing on the server")
        << int(roDownload) << false << 3 << QStringLiteral("下载失败，服务器不存在该目录！");
    QTest::newRow("template download, company missing on the server")
        << int(roDownload) << true << 2 << QStringLiteral("下载失败，服务器不存在该文件！\r%S");
    QTest::newRow("folder upload, local folder missing")
        << int(roUpload) << false << 3 << QStringLiteral("上传失败，不存在该目录！");
    QTest::newRow("template upload, local file missing")
        << int(roUpload) << true << 2 << QStringLiteral("上传失败，不存在该文件！");
}

void TestDremontRunner::transferCreatesNothingWhereNothingIs()
{
    QFETCH(int, reportOperator);
    QFETCH(bool, oneTemplate);
    QFETCH(int, result);
    QFETCH(QString, box);
    // The server and the folder's Config.ini are set up only for this test. Config.ini is restored
    // when served goes out of scope.
    ServedFolder served(folder);
    QString error;
    QVERIFY2(served.start(&error), qPrintable(error));
    // The company name takes the operator number and oneTemplate. Each row looks for a company
    // that exists on neither side.
    const QString company = QStringLiteral("无此公司%1%2").arg(reportOperator).arg(oneTemplate);
    TReportData data;
    data.ReportOperator = TReportOperator(reportOperator);
    data.ProductName = QStringLiteral("产品");
    data.TotalCompany = company;
    // Only one-template rows carry PrintType and UseRange. Without them the job moves the whole
    // company folder.
    if (oneTemplate) {
        data.PrintType = QStringLiteral("单据");
        data.UseRange = QStringLiteral("通用");
    }
    // Task 18 is used; RunJob gives the same task on the command line and in the parcel.
    QCOMPARE(RunJob(folder, data, 18), qint64(result));
    // %S becomes X:\R\产品\<company>\单据-通用.rmf. The list must hold exactly this one box.
    QCOMPARE(folder.messageBoxes(),
             QStringList{box.replace(QStringLiteral("%S"), QStringLiteral("X:\\R\\产品\\") + company +
                                                               QStringLiteral("\\单据-通用.rmf"))});
    // No company folder (nor version.ini) appeared on either side.
    QVERIFY(!QFileInfo::exists(served.Server.localPath(QStringLiteral("X:\\R\\产品\\") + company)));
    // The local company folder is absent too, which covers the download rows.
    QVERIFY(!QFileInfo::exists(folder.path() + QStringLiteral("Report/产品/") + company));
}

void TestDremontRunner::versionKeys_data()
{
    QTest::addColumn<QString>("printType");
    // An empty use range makes the job upload the whole company folder.
    QTest::addColumn<QString>("useRange");  // empty: the company folder
    QTest::addColumn<QStringList>("files"); // local templates of the company
    QTest::addColumn<int>("result");
    // A key is the template's file name without .rmf. For example, "发票[A]-默认.rmf" gives the key
    // 发票[A]-默认.
    QTest::addColumn<QStringList>("versioned"); // keys at version 1 on both sides afterwards
    QTest::addColumn<QString>("refused");       // the key refused with a record and a box, if any
    // Square brackets in a key are accepted and give result 1. An equals sign gets the key
    // refused: the single template gives 0, and the folder with one refused name gives 3.
    QTest::newRow("brackets in the print type") << QStringLiteral("发票[A]") << QStringLiteral("默认")
                                                << QStringList{QStringLiteral("发票[A]-默认.rmf")} << 1
                                                << QStringList{QStringLiteral("发票[A]-默认")} << QString();
    QTest::newRow("brackets in the use range")
        << QStringLiteral("发票") << QStringLiteral("]x[") << QStringList{QStringLiteral("发票-]x[.rmf")} << 1
        << QStringList{QStringLiteral("发票-]x[")} << QString();
    QTest::newRow("equals sign in the print type") << QStringLiteral("发票=A") << QStringLiteral("默认")
                                                   << QStringList{QStringLiteral("发票=A-默认.rmf")} << 0
                                                   << QStringList() << QStringLiteral("发票=A-默认");
    QTest::newRow("company folder with one name refused")
        << QStringLiteral("发票") << QString()
        << QStringList{QStringLiteral("好[1]-a.rmf"), QStringLiteral("坏=1-a.rmf")} << 3
        << QStringList{QStringLiteral("好[1]-a")} << QStringLiteral("坏=1-a");
}

void TestDremontRunner::versionKeys()
{
    QFETCH(QString, printType);
    QFETCH(QString, useRange);
    QFETCH(QStringList, files);
    QFETCH(int, result);
    QFETCH(QStringList, versioned);
    QFETCH(QString, refused);
    ServedFolder served(folder);
    QString error;
    QVERIFY2(served.start(&error), qPrintable(error));
    // The company is named after the row's data tag with spaces removed. "brackets in the print
    // type" gives 版本公司bracketsintheprinttype.
    const QString company =
        QStringLiteral("版本公司%1").arg(QString::fromUtf8(QTest::currentDataTag())).remove(u' ');
    const QString localDir = folder.path() + QStringLiteral("Report/产品/") + company + u'/';
    const QString serverDir = QStringLiteral("X:\\R\\产品\\") + company + u'\\';
    // Each template file only needs to exist, so its content is just "template " plus its name.
    for (const QString &name : std::as_const(files))
        WriteFile(localDir + name, "template " + name.toUtf8());
    // Counted before the upload, so a refusal must add exactly one record.
    const int recordsBefore = folder.errorRecordCount();

    TReportData data;
    data.ReportOperator = roUpload;
    data.ProductName = QStringLiteral("产品");
    data.TotalCompany = company;
    data.PrintType = printType;
    data.UseRange = useRange;
    // Uploads as task 19. The result must match the row.
    QCOMPARE(RunJob(folder, data, 19), qint64(result));

    // Read after the upload, from the server's version.ini as it lies on disk.
    const IniFile serverVersions(served.Server.localPath(serverDir + QStringLiteral("version.ini")));
    const IniFile localVersions(localDir + QStringLiteral("version.ini"));
    // Each accepted key is at version 1 on both sides, and its .rmf is on the server.
    for (const QString &key : std::as_const(versioned)) {
        QCOMPARE(serverVersions.readInteger(QStringLiteral("version"), key, 0), 1);
        QCOMPARE(localVersions.readInteger(QStringLiteral("version"), key, 0), 1);
        QVERIFY(QFileInfo::exists(served.Server.localPath(serverDir + key + QStringLiteral(".rmf"))));
    }
    // With no refused key, the upload shows no box and adds no record.
    if (refused.isEmpty()) {
        QVERIFY(folder.messageBoxes().isEmpty());
        QCOMPARE(folder.errorRecordCount(), recordsBefore);
        return;
    }
    // Refused before it moved: not on the server, no version anywhere, one record and one box.
    QVERIFY(!QFileInfo::exists(served.Server.localPath(serverDir + refused + QStringLiteral(".rmf"))));
    QVERIFY(!serverVersions.valueExists(QStringLiteral("version"), refused));
    QVERIFY(!localVersions.valueExists(QStringLiteral("version"), refused));
    // One record, ending with the refusal text and the refused key.
    QCOMPARE(folder.errorRecordCount(), recordsBefore + 1);
    QVERIFY2(folder.lastErrorInfo().endsWith(QStringLiteral("报表名称不能作为版本号的键名：") + refused),
             qPrintable(folder.lastErrorInfo()));
    // The single box shows the same text as the last record.
    QCOMPARE(folder.messageBoxes(), QStringList{folder.lastErrorInfo()});
    if (versioned.isEmpty()) // a refused single template leaves nothing behind on the server
        QVERIFY(!QFileInfo::exists(served.Server.localPath(serverDir)));
}

QUORLAN_TEST_GUILESS_MAIN(TestDremontRunner)
#include "tst_dremont_runner.moc"
