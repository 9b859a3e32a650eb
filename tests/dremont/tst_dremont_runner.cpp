// Dremont as a program: its command line, the hand-over with a stand-in task manager, closing.

#include "IniFile.h"
#include <QDir>
#include <QScopeGuard>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AppServerFixture.h"
#include "ReportEngine.h"
#include "TaskManagerStub.h"
#include "unitDatabase.h"
#include "unitPublicData.h"
#include "DremontTestSupport.h"

class TestDremontRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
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
    void deadTaskManagerClosesAnOpenPreview();
    void printJobReportsTheAutomaticDownload_data();
    void printJobReportsTheAutomaticDownload();

private:
    DremontFolder folder;
};

void TestDremontRunner::initTestCase()
{
    QVERIFY2(folder.create(), qPrintable(folder.error));
    folder.useInProcess(); // the stand-in task manager lives in Dremont's runtime folder
}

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
    const QStringList args = arguments.replace(QStringLiteral("%H"), QString::number(manager.handle()))
                                 .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QProcess dremont;
    folder.start(dremont, args);
    QVERIFY(dremont.waitForFinished(10000));
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dremont.exitCode(), 0);
    // A post from the ended process would already be waiting for us.
    QCoreApplication::processEvents();
    QVERIFY(manager.received.isEmpty());
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::parcelForAnotherTaskCloses()
{
    TaskManagerStub manager;
    TReportData data;
    data.ReportOperator = roPrint;
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), 8).save()).toLatin1();
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("7")});
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 10000);
    QCOMPARE(manager.count(WM_TASK_READY), 1);
    QCOMPARE(manager.first(WM_TASK_READY)->lParam, 7);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, 0u);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 7);
}

void TestDremontRunner::nonHexTextEndsWithRecord()
{
    TaskManagerStub manager;
    TReportData data;
    data.ReportOperator = roPrint;
    QByteArray hex = StrToHex(BuildJobParcel(data, manager.handle(), 9).save()).toLatin1();
    hex[10] = 'G';
    manager.answerHex = hex;
    const int before = folder.errorRecordCount();
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("9")});
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 10000);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, 0u);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 9);
    QCOMPARE(folder.errorRecordCount(), before + 1);
    QVERIFY(folder.lastErrorInfo().startsWith(QStringLiteral("获取报表数据报错：")));
}

void TestDremontRunner::idleJobWaitsForTaskManager_data()
{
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
    if (reportOperator >= 0) {
        TReportData data;
        data.ReportOperator = TReportOperator(reportOperator);
        data.ProductName = QStringLiteral("产品");
        data.TotalCompany = QStringLiteral("公司");
        parcel = BuildJobParcel(data, manager.handle(), 11);
    } else {
        parcel.putInteger(QStringLiteral("DataID"), 11);
    }
    manager.answerHex = StrToHex(parcel.save()).toLatin1();
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("11")});
    QTRY_VERIFY_WITH_TIMEOUT(manager.dremontWindow != 0, 10000);
    // The job has been taken and looked at: the window still answers and nothing came back.
    QTRY_COMPARE_WITH_TIMEOUT(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 1, 0), qint64(2), 5000);
    QCOMPARE(dremont.state(), QProcess::Running);
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::windowJobWaitsForTheUser_data()
{
    QTest::addColumn<int>("reportOperator");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("box"); // what the window says of a job without data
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
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("14")}, true);
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += dremont.readAll()).contains(stage.toUtf8()), 15000);
    QTest::qWait(200);
    QCOMPARE(dremont.state(), QProcess::Running);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    output += dremont.readAll();
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
    QVERIFY(output.contains("closing result=0 answer=0"));
    const QStringList boxes = folder.messageBoxes();
    QCOMPARE(boxes.size(), 1); // the bind dialog cannot read a list the job did not bring
    if (!box.isEmpty())
        QCOMPARE(boxes.first(), box);
}

void TestDremontRunner::assistCommand()
{
    TaskManagerStub manager;
    manager.answerReady = false;
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("12")});
    QTRY_VERIFY_WITH_TIMEOUT(manager.dremontWindow != 0, 10000);
    QCOMPARE(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 1, 0), qint64(2));
    QCOMPARE(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 2, 0), qint64(0));
    QCOMPARE(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 3, 0), qint64(0));
    QCOMPARE(dremont.state(), QProcess::Running);
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
}

void TestDremontRunner::onlyTheCallerCanCloseOrHandOver()
{
    TaskManagerStub manager;
    manager.answerReady = false;
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("13")});
    QTRY_VERIFY_WITH_TIMEOUT(manager.dremontWindow != 0, 10000);

    // Another process of the same user: its close request and its parcel are ignored.
    TReportData data;
    data.ReportOperator = roUpload;
    const QString hex = StrToHex(BuildJobParcel(data, manager.handle(), 13).save());
    QVERIFY(folder.sendFromOtherProcess(manager.dremontWindow, WM_COPYDATA, 13, hex));
    QVERIFY(folder.sendFromOtherProcess(manager.dremontWindow, WM_TASK_DONE, 0, {}));
    QCOMPARE(SendMessage(manager.dremontWindow, WM_ASSIST_COMMAND, 1, 0), qint64(2));
    QCOMPARE(dremont.state(), QProcess::Running);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);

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
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("14")});
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 20000);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, 3u);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 14);
    QVERIFY(folder.messageBoxes().contains(QStringLiteral("上传失败，不存在该目录！")));
}

void TestDremontRunner::taskManagerClosesAnOpenPreview()
{
    ReportEngine engine;
    ReportTemplate report = BlankReportTemplate();
    report.title = QStringLiteral("preview");
    engine.setReportTemplate(report);
    const QString path = folder.path() + QStringLiteral("Report/预览产品/公司/单据-通用.rmf");
    QDir().mkpath(QFileInfo(path).absolutePath());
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
    QTRY_VERIFY_WITH_TIMEOUT((output += dremont.readAll()).contains("showing preview"), 20000);
    // The preview is modal: the close request arrives in its message loop and ends the process.
    SendMessage(manager.dremontWindow, WM_TASK_DONE, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(manager.count(WM_TASK_DONE), 0);
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::windowThatExistsNowhereEndsAtOnce()
{
    HWND32 gone = 0;
    {
        MessageWindow window { QString() };
        gone = window.handle();
    }
    QVERIFY(gone != 0);
    QVERIFY(!IsWindow(gone));
    QProcess dremont;
    folder.start(dremont, {QString::number(gone), QStringLiteral("16")}, true);
    QVERIFY(dremont.waitForFinished(10000));
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dremont.exitCode(), 0);
    const QByteArray output = dremont.readAll();
    QVERIFY2(output.contains("not found"), output.constData());
    QVERIFY2(!output.contains("closing"), output.constData());
    QVERIFY(!IsWindow(gone));
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::deadTaskManagerEndsTheJob()
{
    // The task manager is a process of its own that dies without a word.
    QProcess manager;
    manager.setProcessEnvironment(folder.environment());
    manager.start(folder.path() + QStringLiteral("msgtool"), {QStringLiteral("listen")});
    auto stopManager = qScopeGuard([&manager] {
        manager.kill();
        manager.waitForFinished(5000);
    });
    QByteArray listened;
    QTRY_VERIFY_WITH_TIMEOUT((listened += manager.readAllStandardOutput()).contains('\n'), 10000);
    QVERIFY2(listened.startsWith("window "), listened.constData());
    const QByteArray window = listened.mid(7, listened.indexOf('\n') - 7).trimmed();
    QVERIFY(window.toUInt() != 0);

    QProcess dremont;
    folder.start(dremont, {QString::fromLatin1(window), QStringLiteral("17")}, true);
    const QByteArray ready = "post msg=" + QByteArray::number(WM_TASK_READY) + " wParam=";
    QTRY_VERIFY_WITH_TIMEOUT((listened += manager.readAllStandardOutput()).contains(ready), 10000);
    QCOMPARE(dremont.state(), QProcess::Running);

    manager.kill(); // SIGKILL
    QVERIFY(manager.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(dremont.exitCode(), 0);
    const QByteArray output = dremont.readAll();
    QVERIFY2(output.contains("closing result=0 answer=0"), output.constData());
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::noParcelInTimeEndsTheJob()
{
    // The task manager lives on but never hands the parcel over: Dremont does not wait for ever.
    IniFile ini(folder.path() + QStringLiteral("Config.ini"));
    QVERIFY(ini.writeInteger(QStringLiteral("ParamConfig"), QStringLiteral("ParcelWaitSeconds"), 1));
    auto restore = qScopeGuard([&ini] { ini.deleteKey(QStringLiteral("ParamConfig"), QStringLiteral("ParcelWaitSeconds")); });
    TaskManagerStub manager;
    QProcess dremont;
    folder.start(dremont, {QString::number(manager.handle()), QStringLiteral("19")});
    QTRY_COMPARE_WITH_TIMEOUT(manager.count(WM_TASK_READY), 1, 10000);
    QCOMPARE(dremont.state(), QProcess::Running);
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 10000);
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 19);
    QVERIFY(folder.messageBoxes().isEmpty());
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
    manager.start(QStringLiteral(TASKMANAGER_HELPER), QStringList());
    auto stopManager = qScopeGuard([&manager] {
        manager.kill();
        manager.waitForFinished(5000);
    });
    QByteArray listened;
    QTRY_VERIFY_WITH_TIMEOUT((listened += manager.readAllStandardOutput()).contains('\n'), 10000);
    QVERIFY2(listened.startsWith("window "), listened.constData());
    const HWND32 window = listened.mid(7, listened.indexOf('\n') - 7).trimmed().toUInt();
    QVERIFY(window != 0);
    TReportData data;
    data.ReportOperator = roPreview;
    data.ProductName = QStringLiteral("孤儿产品");
    data.TotalCompany = QStringLiteral("公司");
    data.PrintType = QStringLiteral("单据");
    data.UseRange = QStringLiteral("通用");
    manager.write(StrToHex(BuildJobParcel(data, window, 18).save()).toLatin1() + '\n');

    QProcess dremont;
    folder.start(dremont, {QString::number(window), QStringLiteral("18")}, true);
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += dremont.readAll()).contains("showing preview"), 20000);
    manager.kill(); // SIGKILL while the modal preview is open
    QVERIFY(manager.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 5000);
    QCOMPARE(dremont.exitStatus(), QProcess::NormalExit);
    output += dremont.readAll();
    QVERIFY2(output.contains("closing result=0 answer=0"), output.constData());
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontRunner::printJobReportsTheAutomaticDownload_data()
{
    QTest::addColumn<int>("serverVersion"); // of the template on the server; the local one is 1
    QTest::addColumn<bool>("onServer");     // the template file is there
    QTest::addColumn<int>("result");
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
    const auto restore = qScopeGuard([&] {
        QFile back(served.path() + QStringLiteral("Config.ini"));
        if (back.open(QIODevice::WriteOnly | QIODevice::Truncate))
            back.write(unreachable);
    });
    AppServerFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(server.addPublicSetRow(QStringLiteral("qelQuorlan"), QStringLiteral("服务端报表保存目录"), QStringLiteral("X:\\R\\")));
    QVERIFY(server.writeClientConfig(served.path()));

    const QString title = QStringLiteral("dremontrunner%1x%2z").arg(QCoreApplication::applicationPid()).arg(serverVersion * 10 + onServer);
    ReportEngine engine;
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    engine.setReportTemplate(report);
    const QString local = served.path() + QStringLiteral("Report/产品/公司/单据-通用.rmf");
    QDir().mkpath(QFileInfo(local).absolutePath());
    QVERIFY(engine.saveToFile(local));
    QFile version(served.path() + QStringLiteral("Report/产品/公司/version.ini"));
    QVERIFY(version.open(QIODevice::WriteOnly));
    version.write("[version]\n单据-通用=1\n");
    version.close();
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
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
    data.PrintNumber = 1;
    manager.answerHex = StrToHex(BuildJobParcel(data, manager.handle(), 16).save()).toLatin1();
    QProcess dremont;
    served.start(dremont, {QString::number(manager.handle()), QStringLiteral("16")});
    QTRY_COMPARE_WITH_TIMEOUT(dremont.state(), QProcess::NotRunning, 60000);
    QCOMPARE(manager.count(WM_TASK_DONE), 1);
    QCOMPARE(manager.first(WM_TASK_DONE)->wParam, quint64(result));
    QCOMPARE(manager.first(WM_TASK_DONE)->lParam, 16);
    RemovePrintedPdfs(title);
}

QTEST_GUILESS_MAIN(TestDremontRunner)
#include "tst_dremont_runner.moc"
