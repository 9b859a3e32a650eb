// The tray form in process: start-up, WM_ASSIST_COMMAND, the port edit, hiding and bringing back a
// minimised window, tray animation and balloons (through the UI trace), and the updater's start and
// error records.

#include "QuorlanTestSupport.h"
#include "TestMain.h"

#include "IniFile.h"
#include "unitDatabase.h"
#include "unitQuorlan.h"
#include "unitReportManage.h"
#include "unitSysManage.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

using namespace QuorlanTest;

namespace {
// Points at the folder object built in main, which outlives every test. The form's Config.ini, the
// UI trace, the updater script and the error records all live in this folder.
TestProgramFolder *gDir = nullptr;
// Points at main's ScriptedMsgBox. Tests read entries() to see the message boxes the form raised,
// in the order they were raised.
ScriptedMsgBox *gMsgBox = nullptr;

// main exports this path through QUORLAN_UI_TRACE before the QApplication and the form exist, so
// the form's UI trace lands here.
QString TracePath()
{
    return gDir->filePath(QStringLiteral("trace.txt"));
}

// The trace lines of one kind, without their times.
QList<QStringList> Trace(const QString &kind)
{
    // Each line comes as fields: 0 is the time, 1 is the kind, and the rest is the payload.
    // value(1) gives an empty string for a short line, so such a line never matches a kind. For a
    // line {"t", "icon", "0"}, Trace("icon") yields {"0"}.
    QList<QStringList> out;
    for (const QStringList &l : ReadLines(TracePath()))
        if (l.value(1) == kind)
            out.append(l.mid(2));
    return out;
}

// Narrows the free port to int, so it compares directly with ReadPort() and QString::number in the
// checks.
int FreePort()
{
    return int(FreeTcpPort());
}
} // namespace

// The slots run in declaration order on one shared form and one SysManage. Later tests depend on
// earlier ones: the updater must still be absent when updaterMissingAtStart runs, and every test
// that changes the port puts FPort back.
class TestQuorlan : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase after SysManage and deleted in cleanupTestCase.
    TFrmQuorlan *FForm = nullptr;
    // The port written to Config.ini before the form exists. Port-changing tests restore it, so
    // later checks can compare against it.
    int FPort = 0;

    // Removing the file means the next Trace or ReadLines call only sees lines written after this
    // point.
    void ClearTrace() { QFile::remove(TracePath()); }

private slots:
    // Order matters here. The folder is set before TSysManage is built, and Config.ini is written
    // before the form is created, so the form starts its service on FPort.
    void initTestCase()
    {
        FPort = FreePort();
        QVERIFY(gDir->isValid());
        QFile::remove(gDir->filePath(QStringLiteral("Lumbrel"))); // the updater is added by a test below
        TSysManage::SetFolder(gDir->path());
        QVERIFY(WriteText(gDir->filePath(QStringLiteral("Config.ini")),
                          "[ParamConfig]\nAddress=127.0.0.254\nPort=" + QByteArray::number(FPort) + "\n"));
        // Assigned to the global SysManage, which the tests below reach directly. It is built
        // before the form and deleted after it.
        SysManage = new TSysManage;
        FForm = new TFrmQuorlan;
    }

    // Free() runs while the form still exists, then the form goes, then SysManage. The last check
    // confirms the teardown left the global dmDatabase null.
    void cleanupTestCase()
    {
        SysManage->Free();
        delete FForm;
        delete SysManage;
        SysManage = nullptr;
        QVERIFY(!dmDatabase);
    }

    // Checks the state straight after construction. The form is still hidden, the service shows as
    // running on FPort and is traced as such, auto-run is set, and the class name "OrviQuorlan"
    // finds this form's window handle.
    void startUp()
    {
        QVERIFY(FForm->isHidden());
        QCOMPARE(FForm->rpnServiceStatus->text(), QStringLiteral("开启"));
        QCOMPARE(FForm->rpnPort->text(), QString::number(FPort));
        QVERIFY(Trace(QStringLiteral("service"))
                    .contains(QStringList{QStringLiteral("开启"), QString::number(FPort)}));
        QCOMPARE(FForm->PortText(), QString::number(FPort));
        QVERIFY(SysManage->IsAutoRun());
        QVERIFY(FForm->lblVersion->text().startsWith(QStringLiteral("版本号：")));
        QCOMPARE(FindWindow(QStringLiteral("OrviQuorlan")), FForm->WindowHandle());
    }

    void updaterMissingAtStart()
    {
        // One second after start: no updater in the folder, an error record and a warning.
        QTRY_VERIFY_WITH_TIMEOUT(!gMsgBox->entries().isEmpty(), 10000);
        // The first entry is used because this is the first box of the run; the later updater test
        // appends after it.
        const ScriptedMsgBox::Entry box = gMsgBox->entries().first();
        QCOMPARE(box.kind, 1);
        QCOMPARE(box.caption, QStringLiteral("系统提示"));
        QCOMPARE(box.text, QStringLiteral("找不到升级模块，请联系系统管理人员解决！"));
        QVERIFY(HasErrRecord(gDir->path(), QStringLiteral("升级"),
                             QStringLiteral("找不到升级模块，请联系系统管理人员解决！")));
    }

    // Installs a shell script as Lumbrel. It writes its arguments, each followed by '|', to a
    // temporary file and then renames it, so the wait below never reads a half-written file. A
    // window handle of 42 would give "42|UpgradeInfo|Quorlan|Quorlan|".
    void updaterGetsItsArguments()
    {
        const QString out = gDir->filePath(QStringLiteral("lumbrel-args.txt"));
        const QString program = gDir->filePath(QStringLiteral("Lumbrel"));
        QVERIFY(MakeExecutable(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out.toUtf8() +
                                            ".tmp\"\nmv \"" + out.toUtf8() + ".tmp\" \"" + out.toUtf8() +
                                            "\"\n"));
        // RunUpdater returns true once the process is launched. The script finishes on its own
        // time, hence the timed wait for its output.
        QVERIFY(FForm->RunUpdater());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()),
                 QString::number(FForm->WindowHandle()) + QStringLiteral("|UpgradeInfo|Quorlan|Quorlan|"));

        // Present but not startable.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
        // Without the execute bit, RunUpdater returns false. It then shows the return-value
        // message and writes the matching error record.
        QVERIFY(!FForm->RunUpdater());
        QCOMPARE(gMsgBox->entries().last().text,
                 QStringLiteral("调用升级模块时返回值异常，请联系系统管理人员解决！"));
        QVERIFY(HasErrRecord(gDir->path(), QStringLiteral("升级"),
                             QStringLiteral("调用升级模块时返回值异常，请联系系统管理人员解决！")));
        // Leaves the folder without an updater again.
        QFile::remove(program);
    }

    // Maps wParam to the expected return value and the visibility afterwards. Query 1 answers 2, 2
    // is unknown and returns 0, 3 shows the form, and 4 hides it.
    void assistCommand_data()
    {
        QTest::addColumn<int>("wParam");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("visible");
        QTest::newRow("running?") << 1 << 2 << false;
        QTest::newRow("unknown") << 2 << 0 << false;
        QTest::newRow("show") << 3 << 0 << true;
        QTest::newRow("hide") << 4 << 0 << false;
    }

    void assistCommand()
    {
        QFETCH(int, wParam);
        QFETCH(int, result);
        QFETCH(bool, visible);
        // Each row starts hidden, and the closing hide leaves the form hidden for the next row or
        // test.
        FForm->hide();
        QCOMPARE(SendMessage(FForm->WindowHandle(), WM_ASSIST_COMMAND, quint64(wParam), 0), qint64(result));
        QCOMPARE(FForm->isVisible(), visible);
        FForm->hide();
    }

    // Empty text, and one value on each side of the range 1-65535.
    void badPortKeepsTheService_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("zero") << QStringLiteral("0");
        QTest::newRow("too big") << QStringLiteral("65536");
    }

    // A refused port only sets the status text. The running service, its port label and the port
    // stored in Config.ini all keep FPort.
    void badPortKeepsTheService()
    {
        QFETCH(QString, text);
        FForm->SetPortText(text);
        FForm->SaveAndStart();
        QCOMPARE(FForm->StatusText(), QStringLiteral("请输入正确的端口号，范围（1-65535）"));
        QCOMPARE(FForm->rpnServiceStatus->text(), QStringLiteral("开启"));
        QCOMPARE(FForm->rpnPort->text(), QString::number(FPort));
        QCOMPARE(SysManage->ReadPort(), FPort);
    }

    // A valid port is written to the config, clears the status and restarts the service on it. The
    // second save puts FPort back for later tests.
    void newPortIsSavedAndServed()
    {
        const int port = FreePort();
        FForm->SetPortText(QString::number(port));
        FForm->SaveAndStart();
        QCOMPARE(FForm->StatusText(), QString());
        QCOMPARE(FForm->rpnPort->text(), QString::number(port));
        QCOMPARE(SysManage->ReadPort(), port);
        FForm->SetPortText(QString::number(FPort));
        FForm->SaveAndStart();
        QCOMPARE(FForm->rpnPort->text(), QString::number(FPort));
    }

    // Typed keys go through the edit's filter. end(false) puts the cursor after "88" without a
    // selection, so the refused 'a' leaves "88" and '9' gives "889". setText with "12x" bypasses
    // typing and leaves the edit empty, not "12".
    void portEditTakesDigitsOnly()
    {
        FForm->show();
        FForm->SetPortText(QStringLiteral("88"));
        FForm->redtPort->setFocus();
        FForm->redtPort->end(false);
        QTest::keyClicks(FForm->redtPort, QStringLiteral("a"));
        QCOMPARE(FForm->PortText(), QStringLiteral("88"));
        QTest::keyClicks(FForm->redtPort, QStringLiteral("9"));
        QCOMPARE(FForm->PortText(), QStringLiteral("889"));
        // Pasted text that is not a number empties the edit.
        FForm->redtPort->setText(QStringLiteral("12x"));
        QCOMPARE(FForm->PortText(), QString());
        FForm->hide();
    }

    // Both Return and the keypad's Enter must trigger the save.
    void enterInThePortFieldSaves_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter);
    }

    // selectAll makes the typed digits replace the old text instead of appending to it. The form
    // stays visible after a save by key.
    void enterInThePortFieldSaves()
    {
        QFETCH(int, key);
        FForm->show();
        FForm->redtPort->setFocus();
        const int port = FreePort();
        FForm->redtPort->selectAll();
        QTest::keyClicks(FForm->redtPort, QString::number(port));
        QTest::keyClick(FForm->redtPort, Qt::Key(key));
        QCOMPARE(FForm->rpnPort->text(), QString::number(port));
        QCOMPARE(SysManage->ReadPort(), port);
        QVERIFY(FForm->isVisible());

        // A bad port is refused as by "保存": the service stays where it is.
        FForm->redtPort->selectAll();
        // "0" replaces the selection and is refused. The port label keeps the port saved just
        // before, not FPort.
        QTest::keyClicks(FForm->redtPort, QStringLiteral("0"));
        QTest::keyClick(FForm->redtPort, Qt::Key(key));
        QCOMPARE(FForm->StatusText(), QStringLiteral("请输入正确的端口号，范围（1-65535）"));
        QCOMPARE(FForm->rpnPort->text(), QString::number(port));

        // Restores FPort through the normal save path for later tests.
        FForm->SetPortText(QString::number(FPort));
        FForm->SaveAndStart();
        QCOMPARE(FForm->rpnPort->text(), QString::number(FPort));
        FForm->hide();
    }

    // Closing hides the form instead of ending the program, and Escape hides it as well. The tray
    // menu's miShow is enabled only while the form is not showing.
    void closingHides()
    {
        FForm->show();
        QVERIFY(FForm->isVisible());
        FForm->close();
        QVERIFY(FForm->isHidden());
        // Emitting aboutToShow runs the handler that updates miShow without opening the menu.
        emit FForm->pmTrayIcon->aboutToShow();
        QVERIFY(FForm->miShow->isEnabled());
        FForm->miShow->trigger();
        QVERIFY(FForm->isVisible());
        emit FForm->pmTrayIcon->aboutToShow();
        QVERIFY(!FForm->miShow->isEnabled());
        QTest::keyClick(FForm, Qt::Key_Escape);
        QVERIFY(FForm->isHidden());
        QVERIFY(QApplication::instance());
    }

    void minimisedFormComesBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("tray menu 设置") << QStringLiteral("menu");
        QTest::newRow("tray double click") << QStringLiteral("double click");
        QTest::newRow("WM_ASSIST_COMMAND 3") << QStringLiteral("message");
    }

    // Tries each of the three ways to bring back a minimised form. show() comes first so the
    // window exists before it is minimised. Afterwards the form is restored and visible, and
    // miShow is disabled again.
    void minimisedFormComesBack()
    {
        QFETCH(QString, how);
        FForm->show();
        FForm->showMinimized();
        QVERIFY(FForm->isMinimized());
        if (how == u"menu") {
            emit FForm->pmTrayIcon->aboutToShow();
            QVERIFY(FForm->miShow->isEnabled());
            FForm->miShow->trigger();
        } else if (how == u"double click") {
            // Emitting activated directly stands for the user's double click on the tray icon.
            emit FForm->RzTrayIcon->activated(QSystemTrayIcon::DoubleClick);
        } else {
            // 3 is the show command, as in the assistCommand rows.
            QCOMPARE(SendMessage(FForm->WindowHandle(), WM_ASSIST_COMMAND, 3, 0), qint64(0));
        }
        QVERIFY(!FForm->isMinimized());
        QVERIFY(FForm->isVisible());
        emit FForm->pmTrayIcon->aboutToShow();
        QVERIFY(!FForm->miShow->isEnabled());
        FForm->hide();
    }

    // Lists the icon frames the trace must show, in order. Upload alternates 0, 1, 0 and then
    // "normal"; download uses 2, 3, 2 and then "normal".
    void trayAnimation_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QStringList>("frames");
        QTest::newRow("upload") << int(roUpload)
                                << QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0"),
                                               QStringLiteral("normal")};
        QTest::newRow("download") << int(roDownload)
                                  << QStringList{QStringLiteral("2"), QStringLiteral("3"),
                                                 QStringLiteral("2"), QStringLiteral("normal")};
    }

    void trayAnimation()
    {
        QFETCH(int, op);
        QFETCH(QStringList, frames);
        // Clears the trace so only this row's icon lines are counted.
        ClearTrace();
        // A print job shows nothing; the task manager's report of a handed-over job drives the form.
        SysManage->ReportManage()->OnTaskStart(roPrint);
        SysManage->ReportManage()->OnTaskStart(TReportOperator(op));
        // Four icon lines are the three animation frames plus the return to "normal".
        QTRY_COMPARE_WITH_TIMEOUT(Trace(QStringLiteral("icon")).size(), 4, 5000);
        QStringList shown;
        QList<qint64> times;
        for (const QStringList &l : ReadLines(TracePath()))
            if (l.value(1) == QLatin1StringView("icon")) {
                shown.append(l.value(2));
                times.append(l.value(0).toLongLong());
            }
        QCOMPARE(shown, frames);
        // Each gap between consecutive frames must be at least 150 ms. For example, times 1000,
        // 1200, 1400 and 1600 pass.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= 150, "each picture stays about 200 ms");
    }

    // Ending a task with a message traces one balloon: the title "OrviQuorlan", the given text and
    // 10000, in that order.
    void balloon()
    {
        ClearTrace();
        SysManage->ReportManage()->OnTaskEnd(QStringLiteral("批量下载部分失败！"));
        QCOMPARE(
            Trace(QStringLiteral("balloon")),
            QList<QStringList>{(QStringList{QStringLiteral("OrviQuorlan"),
                                            QStringLiteral("批量下载部分失败！"), QStringLiteral("10000")})});
    }
};

// The environment is isolated first, and the message box and the folder are built before the
// application so they outlive it and the tests. The trace variable is set before the form reads it
// in initTestCase.
int main(int argc, char *argv[])
{
    IsolatedEnvironment isolated;
    isolated.apply();
    ScriptedMsgBox msgBox;
    gMsgBox = &msgBox;
    TestProgramFolder folder;
    gDir = &folder;
    qputenv("QUORLAN_UI_TRACE", TracePath().toUtf8());
    QApplication app(argc, argv);
    TestQuorlan test;
    return RunTests(&test, argc, argv);
}

#include "tst_quorlan.moc"
