// Dremont's own windows on the road through the real programs: a page asks for "bindPrinter" and
// "toCustomPrint", Quorlan starts Dremont, and Dremont shows the printer-binding dialog and the report
// window; a "toPrint" of a template with a dialog page shows that page before printing. The programs
// run on a virtual X screen (Xvfb), where the test clicks the windows' "关闭" buttons with xdotool as a
// user would; closing ends the job, Dremont answers WM_TASK_DONE and ends.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "DremontTestSupport.h"
#include "E2ERoad.h"
#include "ReportPrinting.h"
#include "TestMain.h"
#include "VirtualScreen.h"

class E2EWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void bindPrinterDialogEndsTheJobWhenClosed();
    void reportWindowEndsTheJobWhenClosed();
    void escapeAsksBeforeChangedBindingsAreLost();
    void escapeClosesTheReportWindowsPanelFirst();
    void printJobAsksItsDialogPageOnce();
    void quittingQuorlanClosesAnOpenReportWindow(); // last: Quorlan is gone afterwards

private:
    // Waits until the Dremont that took a job's parcel after `since` (pid receives it) traces `stage`.
    bool waitForStage(const QString &stage, qint64 since, qint64 &pid);
    // Asks for the report window of the "窗口系统" invoice with one row `name` and waits until it shows.
    void openReportWindow(const QString &id, const QString &name, qint64 since, qint64 &pid);

    E2ERoad road;
    VirtualScreen screen;
};

void E2EWindows::initTestCase()
{
    QString error;
    QVERIFY2(screen.start(&error), qPrintable(error));
    road.extraEnvironment.insert(screen.environment());
    QVERIFY2(road.start(&error), qPrintable(error));
}

void E2EWindows::cleanupTestCase()
{
    road.quitQuorlan();
}

bool E2EWindows::waitForStage(const QString &stage, qint64 since, qint64 &pid)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        pid = road.jobDremont(since);
        if (pid > 0 && road.stageSeen(stage, pid))
            return true;
        QTest::qWait(50);
    }
    // For the person who reads the failure: what Quorlan and its Dremonts said meanwhile.
    qInfo().noquote() << "output of Quorlan and its Dremonts:\n" << road.output().right(6000);
    return false;
}

void E2EWindows::bindPrinterDialogEndsTheJobWhenClosed()
{
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("bindPrinter"), QStringLiteral("b1"),
                 QStringLiteral("\"productName\":\"窗口系统\",\"companyName\":\"总部\",\"datasetList\":"
                                "{\"printTypeList\":[{\"PrintType\":\"发票\",\"UseRange\":\"门诊\"}]}"))),
             TakenReply(QStringLiteral("bindPrinter"), QStringLiteral("b1")));
    qint64 pid = 0;
    QVERIFY2(waitForStage(QStringLiteral("showing bind printer"), since, pid), "the dialog did not open");
    QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    QVERIFY(!road.stageSeen(QStringLiteral("bind printer closed"), pid)); // it waits for the user
    // "关闭" at the bottom right of the 569 x 557 dialog.
    QVERIFY(screen.clickInWindow(QStringLiteral("绑定打印机"), QPoint(569 - 48, 557 - 20)));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(road.stageSeen(QStringLiteral("bind printer closed"), pid), 5000);
    // The job ended with its answer to the task manager.
    QTRY_VERIFY_WITH_TIMEOUT(road.stageSeen(QStringLiteral("closing result=0 answer=1"), pid), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(road.busyDremonts().isEmpty(), 5000);
    QVERIFY(road.messageBoxes().isEmpty());
}

void E2EWindows::openReportWindow(const QString &id, const QString &name, qint64 since, qint64 &pid)
{
    QCOMPARE(
        road.ask(PageRequest(
            QStringLiteral("toCustomPrint"), id,
            QStringLiteral("\"productName\":\"窗口系统\",\"companyName\":\"总部\",\"printType\":\"发票\","
                           "\"datasetList\":%1")
                .arg(JsonNames({name})))),
        TakenReply(QStringLiteral("toCustomPrint"), id));
    QVERIFY2(waitForStage(QStringLiteral("showing report window"), since, pid), "the window did not open");
}

void E2EWindows::reportWindowEndsTheJobWhenClosed()
{
    QVERIFY(road.writeLocalTemplate(
        QStringLiteral("窗口系统/总部/发票-门诊.rmf"),
        E2ERoad::NamesTemplate(QStringLiteral("e2ewindows"), QStringLiteral("HEADER"))));
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    qint64 pid = 0;
    openReportWindow(QStringLiteral("c1"), QStringLiteral("张三"), since, pid);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!road.stageSeen(QStringLiteral("report window closed"), pid));
    // " 关闭": the right button of the second row of the 294 x 305 window.
    QVERIFY(screen.clickInWindow(QStringLiteral("报表打印"), QPoint(294 - 12 - 66, 225 + 4 + 30 + 6 + 15)));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(road.stageSeen(QStringLiteral("report window closed"), pid), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(road.stageSeen(QStringLiteral("closing result=0 answer=1"), pid), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(road.busyDremonts().isEmpty(), 5000);
    const QList<ScriptedMsgBox::Entry> boxes = road.messageBoxes();
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.isEmpty() ? QString() : boxes.first().text));
}

void E2EWindows::escapeAsksBeforeChangedBindingsAreLost()
{
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("bindPrinter"), QStringLiteral("b2"),
                 QStringLiteral("\"productName\":\"窗口系统\",\"companyName\":\"总部\",\"datasetList\":"
                                "{\"printTypeList\":[{\"PrintType\":\"发票\",\"UseRange\":\"急诊\"}]}"))),
             TakenReply(QStringLiteral("bindPrinter"), QStringLiteral("b2")));
    const qsizetype earlier = road.messageBoxes().size();
    qint64 pid = 0;
    QVERIFY2(waitForStage(QStringLiteral("showing bind printer"), since, pid), "the dialog did not open");
    // A double click on the first row opens the printer menu at the pointer; its first item is
    // "默认打印机". The row changes; Escape then asks, and the default answer (OK) closes.
    const QPoint row(16 + 70, 33 + 24 + 11);
    QVERIFY(screen.clickInWindow(QStringLiteral("绑定打印机"), row, 2));
    QVERIFY(screen.clickInWindow(QStringLiteral("绑定打印机"), row + QPoint(40, 12)));
    QVERIFY(screen.pressKeys(QStringLiteral("绑定打印机"), {QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)), 15000);
    QCOMPARE(road.messageBoxes().size(), earlier + 1);
    QCOMPARE(road.messageBoxes().last().text, QStringLiteral("有改动未保存，是否关闭？"));
    QTRY_VERIFY_WITH_TIMEOUT(road.stageSeen(QStringLiteral("bind printer closed"), pid), 5000);
}

void E2EWindows::escapeClosesTheReportWindowsPanelFirst()
{
    QVERIFY(road.writeLocalTemplate(
        QStringLiteral("窗口系统/总部/发票-门诊.rmf"),
        E2ERoad::NamesTemplate(QStringLiteral("e2ewindows"), QStringLiteral("HEADER"))));
    const QList<ScriptedMsgBox::Entry> earlier = road.messageBoxes();
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    qint64 pid = 0;
    openReportWindow(QStringLiteral("c3"), QStringLiteral("王五"), since, pid);
    if (QTest::currentTestFailed())
        return;
    const QString caption = QStringLiteral("报表打印");
    // "更多功能" (row 2, left), then "添加报表" (row 3, left): the add panel lies over the window.
    QVERIFY(screen.clickInWindow(caption, QPoint(12 + 66, 225 + 4 + 36 + 15)));
    QVERIFY(screen.clickInWindow(caption, QPoint(12 + 66, 225 + 4 + 2 * 36 + 15)));
    QVERIFY(screen.pressKeys(caption, {QStringLiteral("Escape")})); // closes the panel only
    // The window still takes clicks: "删除报表" (row 3, right) asks, and the default answer is No.
    QVERIFY(screen.clickInWindow(caption, QPoint(294 - 12 - 66, 225 + 4 + 2 * 36 + 15)));
    QTRY_VERIFY_WITH_TIMEOUT(road.messageBoxes().size() == earlier.size() + 1, 15000);
    QCOMPARE(road.messageBoxes().last().text, QStringLiteral("确实要删除报表【门诊】吗？"));
    QVERIFY(!road.stageSeen(QStringLiteral("report window closed"), pid));
    QVERIFY(screen.pressKeys(caption, {QStringLiteral("Escape")})); // now the window
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(road.stageSeen(QStringLiteral("closing result=0 answer=1"), pid), 5000);
    QVERIFY(QFileInfo::exists(road.app() + QStringLiteral("Report/窗口系统/总部/发票-门诊.rmf")));
}

// The template asks "经办人" on a dialog page: the print job shows it once on the desk, and each of the
// two copies that reach the raw queue carries what the user typed.
void E2EWindows::printJobAsksItsDialogPageOnce()
{
    if (!ReportPrinting::isInstalled(QStringLiteral("QuorlanCopy")))
        QSKIP("the raw CUPS queue \"QuorlanCopy\" is missing (scripts/start-cups.sh)");
    const QString title = QStringLiteral("e2edialog%1z").arg(QCoreApplication::applicationPid());
    ReportTemplate report = E2ERoad::NamesTemplate(title, QStringLiteral("HEADER"));
    report.printerName = QStringLiteral("QuorlanCopy");
    ReportObject handler;
    handler.name = QStringLiteral("Handler");
    handler.text = QStringLiteral("经办：[Edit1]");
    handler.rect = QRectF(130, 0, 60, 8);
    report.pages[0].bands[0].objects << handler;
    ReportObject edit;
    edit.type = ObjectType::DialogEdit;
    edit.name = QStringLiteral("Edit1");
    edit.rect = QRectF(5, 5, 40, 7);
    ReportObject ok;
    ok.type = ObjectType::DialogButton;
    ok.name = QStringLiteral("btnOk");
    ok.text = QStringLiteral("确定");
    ok.result = QStringLiteral("ok");
    ok.rect = QRectF(50, 5, 20, 8);
    ReportPage dialog;
    dialog.dialog = true;
    dialog.caption = QStringLiteral("打印条件");
    ReportBand controls;
    controls.type = BandType::Dialog;
    controls.objects << edit << ok;
    dialog.bands << controls;
    report.pages.prepend(dialog);
    QVERIFY(road.writeLocalTemplate(QStringLiteral("窗口系统/总部/发票-经办.rmf"), report));
    RemovePrintedPdfs(title);

    const qsizetype boxesBefore = road.messageBoxes().size();
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("toPrint"), QStringLiteral("d1"),
                 QStringLiteral(
                     "\"productName\":\"窗口系统\",\"companyName\":\"总部\",\"printType\":\"发票\","
                     "\"useRange\":\"经办\",\"reportSetPrinter\":\"1\",\"printCount\":2,\"datasetList\":%1")
                     .arg(JsonNames({QStringLiteral("张三")})))),
             TakenReply(QStringLiteral("toPrint"), QStringLiteral("d1")));
    qint64 pid = 0;
    QVERIFY2(waitForStage(QStringLiteral("template loaded"), since, pid), "the job did not start");
    // Into the edit (5 mm from the corner), as a user would: click, type, Enter.
    QVERIFY2(screen.clickInWindow(QStringLiteral("打印条件"), QPoint(40, 30)),
             "the dialog page did not come up");
    screen.xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Wang5")});
    screen.xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    QStringList texts;
    QTRY_VERIFY_WITH_TIMEOUT((texts = PrintedPdfTexts(title, QStringLiteral("QuorlanCopy"))).size() >= 2,
                             60000);
    QCOMPARE(texts.size(), 2);
    QStringList copies;
    for (const QString &text : std::as_const(texts)) {
        QVERIFY2(text.contains(QStringLiteral("经办：Wang5")) && text.contains(QStringLiteral("张三")),
                 qPrintable(text));
        for (const QString &line : text.split(u'\n'))
            if (line.trimmed() == QStringLiteral("1") || line.trimmed() == QStringLiteral("2"))
                copies << line.trimmed();
    }
    copies.sort();
    QCOMPARE(copies, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    // Both copies printed, and the job ended: the page was not asked again for the second copy.
    QTRY_VERIFY_WITH_TIMEOUT(road.stageSeen(QStringLiteral("closing result=0 answer=1"), pid), 15000);
    QVERIFY(road.stageSeen(QStringLiteral("spooled copy=2"), pid));
    QCOMPARE(road.messageBoxes().size(), boxesBefore);
    // The first copy as it lies on paper, for a person to look at.
    const QFileInfoList printed =
        QDir(PrintedPdfFolder(QStringLiteral("QuorlanCopy")))
            .entryInfoList({title + QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
    QVERIFY(!printed.isEmpty());
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                       QStringLiteral("-singlefile"), printed.last().absoluteFilePath(),
                       TestOutputDir() + QStringLiteral("/e2e-dialog-page-copy")});
    RemovePrintedPdfs(title);
}

void E2EWindows::quittingQuorlanClosesAnOpenReportWindow()
{
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    qint64 pid = 0;
    openReportWindow(QStringLiteral("c2"), QStringLiteral("李四"), since, pid);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(road.quitQuorlan());
    // Quorlan's WM_TASK_DONE closes the window; Dremont ends without an answer.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(road.stageSeen(QStringLiteral("closing result=0 answer=0"), pid), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(road.busyDremonts().isEmpty(), 5000);
}

QUORLAN_TEST_MAIN(E2EWindows)
#include "e2e_windows.moc"
