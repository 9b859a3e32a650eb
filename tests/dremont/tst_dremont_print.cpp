// Printing, printer choice and template loading of Dremont's jobs, in process, through the CUPS
// "PDF" queue (cups-pdf writes each job as a PDF named after its title).

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "DremontTestSupport.h"
#include "ReportEngine.h"
#include "TestMain.h"
#include "unitDMPrint.h"
#include "unitDatabase.h"
#include "unitReportPrint.h"

// Each test gets a new TDMPrint and TFrmReportPrint from init, and cleanup destroys them, so no
// job state carries from one test or data row to the next.
class TestDremontPrint : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all tests; if the folder cannot be set up or the "PDF" queue is not
    // installed, every test stops here with the message given.
    void initTestCase();
    void init();
    void cleanup();
    void printsOneJobPerCopy_data();
    void printsOneJobPerCopy();
    void choosePrinter_data();
    void choosePrinter();
    void reportSetPrinterKeepsTheTemplatePrinter();
    void lockedTemplateIsWaitedFor();
    void templateThatStaysLockedFails();
    void dialogPageAskedOncePerJob_data();
    void dialogPageAskedOncePerJob();
    void brokenTemplateEndsTheJobAtOnce_data();
    void brokenTemplateEndsTheJobAtOnce();
    void templateStillBeingWrittenIsWaitedFor();

private:
    // With `withDialog`, the template's first page is a dialog page asking for "Edit1", which the
    // report prints as "经办：" followed by its value.
    QString writeTemplate(const QString &storedPrinter = QStringLiteral("默认打印机"),
                          bool withDialog = false);
    void fillNames();

    // The tests read back message boxes and error records through this object.
    DremontFolder folder;
    std::unique_ptr<TDMPrint> dm;
    std::unique_ptr<TFrmReportPrint> form;
    std::unique_ptr<QTemporaryDir> tree;
    // Used as the template's title, as the job's UseRange, and as the name used to find and remove
    // printed PDFs.
    QString title;
    // Counts init calls, so each test function and each data row gets its own title.
    int serial = 0;
};

void TestDremontPrint::initTestCase()
{
    QVERIFY2(folder.create(), qPrintable(folder.error));
    folder.useInProcess();
    QVERIFY2(ReportPrinting::isInstalled(QStringLiteral("PDF")),
             "the CUPS queue \"PDF\" is missing (scripts/start-cups.sh)");
}

void TestDremontPrint::init()
{
    ++serial;
    // The pid and serial are both kept, and the separating letters stop one title from being a
    // prefix of another. For example, pid 12 with serial 34 gives "dremontprint12x34z" and pid 123
    // with serial 4 gives "dremontprint123x4z"; "…x1z" is also no prefix of "…x12z".
    title = QStringLiteral("dremontprint%1x%2z").arg(QCoreApplication::applicationPid()).arg(serial);
    // Assigning a new QTemporaryDir destroys the previous one, and with it the previous test's
    // report tree.
    tree = std::make_unique<QTemporaryDir>();
    dm = std::make_unique<TDMPrint>();
    // The global is pointed at this test's TDMPrint; cleanup clears it before dm is destroyed.
    DMPrint = dm.get();
    form = std::make_unique<TFrmReportPrint>();
    form->Store.setServerFactory(UnreachableServerFactory());
    TReportJob &job = form->Job;
    // writeTemplate joins these job fields into the template path. Because UseRange is the
    // per-test title, every test reads a template file of its own.
    job.LocalReportDir = tree->path() + QStringLiteral("/Report/");
    job.ProductName = QStringLiteral("打印产品");
    job.TotalCompany = QStringLiteral("打印公司");
    job.Operator = QStringLiteral("测试员");
    job.PrintType = QStringLiteral("出库单");
    job.UseRange = title;
    // Message boxes left from earlier tests are cleared, so each assertion on messageBoxes sees
    // only this test's.
    folder.clearMessageBoxes();
}

void TestDremontPrint::cleanup()
{
    // The form is destroyed first, then the global pointer is cleared, then dm. The global
    // therefore never points at a freed TDMPrint while the form still exists.
    form.reset();
    DMPrint = nullptr;
    dm.reset();
    // This test's PDFs are removed, so they cannot be counted by a later test.
    RemovePrintedPdfs(title);
}

// Builds a report with a title band holding "PrintNumber" and a master-data band listing
// DataSet1's Name values. It saves the report where the job looks for it and returns that path; a
// failed save is only logged, so the test fails later, at load.
QString TestDremontPrint::writeTemplate(const QString &storedPrinter, bool withDialog)
{
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    report.printerName = storedPrinter;
    ReportBand header;
    header.type = BandType::ReportTitle;
    header.height = 12;
    ReportObject copy;
    copy.name = QStringLiteral("PrintNumber");
    // This text shows whether printing overwrote the object. printsOneJobPerCopy expects 1, 2 and
    // 3 for three copies, and this text for any other count.
    copy.text = QStringLiteral("UNTOUCHED");
    copy.rect = QRectF(0, 0, 60, 8);
    header.objects << copy;
    ReportBand rows;
    rows.type = BandType::MasterData;
    rows.dataSet = QStringLiteral("DataSet1");
    rows.height = 8;
    ReportObject name;
    name.name = QStringLiteral("Name");
    name.text = QStringLiteral("[DataSet1.\"Name\"]");
    name.rect = QRectF(0, 0, 80, 7);
    rows.objects << name;
    // Replaces the bands of the blank template's first page, so that page must exist.
    report.pages[0].bands = {header, rows};
    if (withDialog) {
        ReportObject handler;
        handler.name = QStringLiteral("Handler");
        handler.text = QStringLiteral("经办：[Edit1]");
        handler.rect = QRectF(70, 0, 60, 8);
        report.pages[0].bands[0].objects << handler;
        ReportObject edit;
        edit.type = ObjectType::DialogEdit;
        edit.name = QStringLiteral("Edit1");
        edit.text = QStringLiteral("默认");
        edit.rect = QRectF(5, 5, 40, 7);
        ReportObject ok;
        ok.type = ObjectType::DialogButton;
        ok.name = QStringLiteral("btnOk");
        ok.text = QStringLiteral("确定");
        ok.result = QStringLiteral("ok");
        ok.rect = QRectF(50, 5, 20, 8);
        ReportBand controls;
        controls.type = BandType::Dialog;
        controls.height = 20;
        controls.objects << edit << ok;
        ReportPage dialog;
        dialog.dialog = true;
        dialog.caption = QStringLiteral("打印条件");
        dialog.bands << controls;
        report.pages.prepend(dialog);
    }
    ReportEngine engine;
    engine.setReportTemplate(report);
    // Example: "<tmp>/Report/打印产品/打印公司/出库单-dremontprint4242x1z.rmf".
    const QString path = form->Job.LocalReportDir + form->Job.ProductName + QLatin1Char('/') +
                         form->Job.TotalCompany + QLatin1Char('/') + form->Job.PrintType + QLatin1Char('-') +
                         form->Job.UseRange + QStringLiteral(".rmf");
    // The product and company folders do not exist in a fresh temporary tree.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    if (!engine.saveToFile(path, &error))
        qWarning() << "cannot save the template:" << error;
    return path;
}

void TestDremontPrint::fillNames()
{
    DataSet &cds1 = dm->cds(1);
    cds1.clearFields();
    cds1.addField(QStringLiteral("Name"));
    cds1.createDataSet();
    // The literals are turned into QString with fromUtf8, which assumes the source file is UTF-8.
    for (const char *name : {"张三", "李四"}) {
        cds1.appendRow();
        cds1.setValue(u"Name", QString::fromUtf8(name));
    }
}

void TestDremontPrint::printsOneJobPerCopy_data()
{
    QTest::addColumn<int>("printNumber");
    QTest::addColumn<QStringList>("copyTexts"); // what the "PrintNumber" object reads in each job
    QTest::newRow("3 copies") << 3
                              << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    // Counts of 1, 0 or −3 all give exactly one job, and in that job PrintNumber keeps its
    // template text.
    QTest::newRow("1") << 1 << QStringList{QStringLiteral("UNTOUCHED")};
    QTest::newRow("0") << 0 << QStringList{QStringLiteral("UNTOUCHED")};
    QTest::newRow("-3") << -3 << QStringList{QStringLiteral("UNTOUCHED")};
}

void TestDremontPrint::printsOneJobPerCopy()
{
    QFETCH(int, printNumber);
    QFETCH(QStringList, copyTexts);
    writeTemplate();
    fillNames();
    form->Job.Printer = QStringLiteral("PDF");
    form->Job.PrintNumber = printNumber;
    form->PrintJob();
    // Any failure during the job would show up as a message box, so an empty list means the job
    // raised no error.
    QVERIFY2(folder.messageBoxes().isEmpty(), qPrintable(folder.messageBoxes().join(QLatin1Char('\n'))));

    QStringList texts;
    QTRY_VERIFY_WITH_TIMEOUT((texts = PrintedPdfTexts(title)).size() >= copyTexts.size(), 30000);
    QCOMPARE(texts.size(), copyTexts.size());
    QStringList seen;
    for (const QString &text : std::as_const(texts)) {
        QVERIFY2(text.contains(QStringLiteral("张三")) && text.contains(QStringLiteral("李四")),
                 qPrintable(text));
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Only lines equal to an expected copy text are kept. The lines are sorted before the
        // comparison, so the order in which PDFs arrive does not matter, while a duplicated or
        // missing number still fails.
        for (const QString &line : lines)
            if (copyTexts.contains(line.trimmed()))
                seen << line.trimmed();
    }
    seen.sort();
    QCOMPARE(seen, copyTexts);
}

void TestDremontPrint::choosePrinter_data()
{
    QTest::addColumn<QString>("jobPrinter");
    QTest::addColumn<QString>("bound"); // empty: no ReportBind row
    QTest::addColumn<QString>("expected");
    const QString def = QStringLiteral("默认打印机");
    // The order being tested: an installed job printer wins, with its letter case kept and any
    // binding ignored. A missing job printer falls back to an installed bound printer, and
    // otherwise the default name is used.
    QTest::newRow("job printer installed") << QStringLiteral("PDF") << QString() << QStringLiteral("PDF");
    QTest::newRow("job printer, other letter case")
        << QStringLiteral("pdf") << QString() << QStringLiteral("pdf");
    QTest::newRow("job printer wins over binding")
        << QStringLiteral("PDF") << QStringLiteral("Gone") << QStringLiteral("PDF");
    QTest::newRow("job printer missing, bound installed")
        << QStringLiteral("NoSuchQueue") << QStringLiteral("PDF") << QStringLiteral("PDF");
    QTest::newRow("bound printer no longer installed") << QString() << QStringLiteral("Gone") << def;
    QTest::newRow("nothing") << QString() << QString() << def;
}

void TestDremontPrint::choosePrinter()
{
    QFETCH(QString, jobPrinter);
    QFETCH(QString, bound);
    QFETCH(QString, expected);
    form->Job.Printer = jobPrinter;
    // Each data row has its own UseRange, so the row inserted here matches only this row's job.
    if (!bound.isEmpty())
        QVERIFY(dmDatabase->ExecSQL(
            QStringLiteral(
                "INSERT INTO ReportBind (ProductName, TotalCompany, PrintType, UseRange, PrinterName) "
                "VALUES (?, ?, ?, ?, ?)"),
            {form->Job.ProductName, form->Job.TotalCompany, form->Job.PrintType, form->Job.UseRange, bound}));
    const QPrinterInfo chosen = form->ChoosePrinter();
    // A null choice counts as the default printer's name, which the "nothing" rows expect to be
    // def.
    QCOMPARE(chosen.isNull() ? ReportPrinting::defaultPrinterName() : chosen.printerName(), expected);
    // LoadJobReport hands the choice to the report.
    writeTemplate(QStringLiteral("StoredQueue"));
    QVERIFY(form->LoadJobReport());
    QCOMPARE(dm->RMReport.printerName(), expected);
}

void TestDremontPrint::reportSetPrinterKeepsTheTemplatePrinter()
{
    writeTemplate(QStringLiteral("StoredQueue"));
    form->Job.Printer = QStringLiteral("PDF");
    // With ReportSetPrinter set to "1", the template's own printer is kept over the job printer,
    // and no print dialog is asked for.
    form->Job.ReportSetPrinter = QStringLiteral("1");
    QVERIFY(form->LoadJobReport());
    QCOMPARE(dm->RMReport.printerName(), QStringLiteral("StoredQueue"));
    QVERIFY(!dm->RMReport.showPrintDialog());
}

void TestDremontPrint::lockedTemplateIsWaitedFor()
{
    const QString path = writeTemplate();
    // flock can take an exclusive lock on a descriptor opened read-only.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    QVERIFY(TFrmReportPrint::IsFileLocked(path));
    // With 20 ms between tries, about 15 tries pass during the 300 ms hold, well within the
    // default number of attempts.
    form->LoadRetryMs = 20;
    // Another program lets go of the file while the job waits for it.
    std::thread release([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::flock(fd, LOCK_UN);
        ::close(fd);
    });
    const bool loaded = form->LoadJobReport();
    // The thread is joined before any assertion can return from the test, so it never outlives the
    // test.
    release.join();
    QVERIFY(loaded);
    QVERIFY(!TFrmReportPrint::IsFileLocked(path));
    QCOMPARE(dm->RMReport.reportTemplate().title, title);
}

void TestDremontPrint::templateThatStaysLockedFails()
{
    const QString path = writeTemplate();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    // A shared lock held by another descriptor is enough for the test to expect the load to fail.
    QCOMPARE(::flock(fd, LOCK_SH), 0);
    // Three tries 10 ms apart bound the wait to a few tens of milliseconds.
    form->LoadAttempts = 3;
    form->LoadRetryMs = 10;
    const bool loaded = form->LoadJobReport();
    ::close(fd);
    QVERIFY(!loaded);
    // The generic load failure is both recorded as the last error and shown in exactly one message
    // box.
    QCOMPARE(folder.lastErrorInfo(), QStringLiteral("准备报表报错：加载报表失败！"));
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("准备报表报错：加载报表失败！")});
}

void TestDremontPrint::brokenTemplateEndsTheJobAtOnce_data()
{
    // When true, the file is cut in half so it is no longer valid JSON; otherwise the A4 page is
    // given a width and height of 0.
    QTest::addColumn<bool>("json"); // else a page of 0 x 0 mm
    QTest::newRow("not valid JSON") << true;
    QTest::newRow("page of 0 x 0") << false;
}

// A template that nobody holds and that does not load is not tried for a minute: the job ends at once
// with the load's own error.
void TestDremontPrint::brokenTemplateEndsTheJobAtOnce()
{
    QFETCH(bool, json);
    const QString path = writeTemplate();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray content = file.readAll();
    if (json) {
        content.truncate(content.size() / 2);
    } else {
        // This relies on the saved file containing exactly these formatted key texts. If the
        // format changes, this check fails instead of silently testing an unchanged page.
        QVERIFY(content.contains("\"width\": 210,") && content.contains("\"height\": 297,")); // the A4 page
        content.replace("\"width\": 210,", "\"width\": 0,").replace("\"height\": 297,", "\"height\": 0,");
    }
    // The file is emptied with resize, then rewritten from offset 0 on the same handle.
    QVERIFY(file.resize(0) && file.seek(0) && file.write(content) == content.size());
    file.close();
    QCOMPARE(form->LoadAttempts, 300); // as a real job: a minute of tries
    QElapsedTimer clock;
    clock.start();
    form->PrintJob();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    const QString info = folder.lastErrorInfo();
    // The error must be the load's own message, not the generic text that follows repeated failed
    // attempts.
    QVERIFY2(info.startsWith(QStringLiteral("准备报表报错：")) &&
                 info != QStringLiteral("准备报表报错：加载报表失败！"),
             qPrintable(info));
    QCOMPARE(folder.messageBoxes(), QStringList{info});
    // Nothing was prepared, so nothing was printed.
    QVERIFY(dm->RMReport.preparedReport().isEmpty());
}

// A template another program is still writing (it grows now and then) is waited for, and loads once
// it is whole.
void TestDremontPrint::templateStillBeingWrittenIsWaitedFor()
{
    const QString path = writeTemplate();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    // After truncating, only the first third is written, and the flush makes that partial file
    // visible to the loader while the writer keeps it open.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(whole.left(whole.size() / 3));
    file.flush();
    form->LoadRetryMs = 50;
    // Captures by reference: file and whole stay alive until join.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The middle third uses an explicit length, and the last part takes everything from
        // 2*(size/3), so no byte is lost. For a size of 10, the parts are 0–3, 3–6 and 6–10.
        file.write(whole.mid(whole.size() / 3, whole.size() / 3));
        file.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        file.write(whole.mid(2 * (whole.size() / 3)));
        file.close();
    });
    const bool loaded = form->LoadJobReport();
    writer.join();
    QVERIFY2(loaded, qPrintable(folder.lastErrorInfo()));
    QCOMPARE(dm->RMReport.reportTemplate().title, title);
}

namespace {

// Counts the template dialog pages that come up.
class DialogPageCounter : public QObject
{
public:
    // The filter sees events for the whole application, and only while the counter exists; the
    // destructor removes it.
    DialogPageCounter() { qApp->installEventFilter(this); }
    ~DialogPageCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show events are counted for any object with this name, whichever window it belongs to.
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("ReportDialogPage"))
            ++shown;
        // Returning false lets every event continue to its target.
        return false;
    }
};

} // namespace

void TestDremontPrint::dialogPageAskedOncePerJob_data()
{
    QTest::addColumn<bool>("preview"); // else print
    QTest::addColumn<bool>("cancel");
    QTest::newRow("print, three copies") << false << false;
    QTest::newRow("preview") << true << false;
    QTest::newRow("print, cancelled") << false << true;
    QTest::newRow("preview, cancelled") << true << true;
}

// The job's dialog page comes up once, in the real window, whatever the number of copies; what the
// user typed is printed on every copy; a cancel prints and shows nothing and is no error.
void TestDremontPrint::dialogPageAskedOncePerJob()
{
    QFETCH(bool, preview);
    QFETCH(bool, cancel);
    writeTemplate(QStringLiteral("默认打印机"), true);
    fillNames();
    form->Job.Printer = QStringLiteral("PDF");
    form->Job.PrintNumber = 3;
    // Each run of characters other than lowercase letters becomes "-"; for example, "print, three
    // copies" becomes "print-three-copies".
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-"));
    // Baseline used by the cancel branch to prove that cancelling wrote no error record.
    const int records = folder.errorRecordCount();
    DialogPageCounter counter;
    bool previewShown = false;
    // The handler runs when the next modal window opens. It checks that the window is the dialog
    // page with its caption and default text, then types a new value.
    OnNextModal([&](QWidget *window) {
        auto *dialog = qobject_cast<QDialog *>(window);
        QVERIFY(dialog && dialog->objectName() == QLatin1String("ReportDialogPage"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("打印条件"));
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("Edit1"));
        QVERIFY(edit);
        QCOMPARE(edit->text(), QStringLiteral("默认"));
        edit->setText(QStringLiteral("王五"));
        SaveScreenshot(dialog, QStringLiteral("dremont-dialog-page-") + tag);
        if (cancel) {
            // Rejecting the dialog takes the cancel path; no preview handler is registered.
            dialog->reject();
            return;
        }
        // The preview handler is registered before accept, so it is already waiting when the
        // preview window opens after the dialog closes.
        if (preview)
            OnNextModal([&](QWidget *previewWindow) {
                previewShown = true;
                SaveScreenshot(previewWindow, QStringLiteral("dremont-dialog-page-preview"));
                qobject_cast<QDialog *>(previewWindow)->accept();
            });
        dialog->accept();
    });
    if (preview)
        form->PreviewJob();
    else
        form->PrintJob();
    // Although PrintNumber is 3, the dialog page was shown exactly once.
    QCOMPARE(counter.shown, 1);
    QVERIFY2(folder.messageBoxes().isEmpty(), qPrintable(folder.messageBoxes().join(QLatin1Char('\n'))));
    const PreparedReport &prepared = dm->RMReport.preparedReport();
    if (cancel) {
        QVERIFY(prepared.isEmpty()); // never prepared: nothing printed, nothing shown
        QCOMPARE(folder.errorRecordCount(), records);
        return;
    }
    if (preview) {
        QVERIFY(previewShown);
        bool typed = false;
        // The typed value must appear as the handler's text on the first prepared page.
        for (const PreparedItem &item : prepared.pages.value(0).items)
            typed = typed || item.text == QStringLiteral("经办：王五");
        QVERIFY(typed);
        return;
    }
    QStringList texts;
    // Three PDFs must arrive, one per copy, each carrying both the typed value and the dataset
    // rows.
    QTRY_VERIFY_WITH_TIMEOUT((texts = PrintedPdfTexts(title)).size() >= 3, 30000);
    QCOMPARE(texts.size(), 3);
    QStringList copies;
    for (const QString &text : std::as_const(texts)) {
        QVERIFY2(text.contains(QStringLiteral("经办：王五")) && text.contains(QStringLiteral("张三")),
                 qPrintable(text));
        for (const QString &line : text.split(QLatin1Char('\n')))
            if (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}.contains(
                    line.trimmed()))
                copies << line.trimmed();
    }
    copies.sort();
    QCOMPARE(copies, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

QUORLAN_TEST_MAIN(TestDremontPrint)
#include "tst_dremont_print.moc"
