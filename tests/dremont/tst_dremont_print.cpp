// Printing, printer choice and template loading of Dremont's jobs, in process, through the CUPS
// "PDF" queue (cups-pdf writes each job as a PDF named after its title).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "DremontTestSupport.h"
#include "ReportEngine.h"
#include "unitDMPrint.h"
#include "unitDatabase.h"
#include "unitReportPrint.h"

class TestDremontPrint : public QObject
{
    Q_OBJECT
private slots:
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

private:
    QString writeTemplate(const QString &storedPrinter = QStringLiteral("默认打印机"));
    void fillNames();

    DremontFolder folder;
    std::unique_ptr<TDMPrint> dm;
    std::unique_ptr<TFrmReportPrint> form;
    std::unique_ptr<QTemporaryDir> tree;
    QString title;
    int serial = 0;
};

void TestDremontPrint::initTestCase()
{
    QVERIFY2(folder.create(), qPrintable(folder.error));
    folder.useInProcess();
    QVERIFY2(ReportPrinting::isInstalled(QStringLiteral("PDF")), "the CUPS queue \"PDF\" is missing (scripts/start-cups.sh)");
}

void TestDremontPrint::init()
{
    ++serial;
    title = QStringLiteral("dremontprint%1x%2z").arg(QCoreApplication::applicationPid()).arg(serial);
    tree = std::make_unique<QTemporaryDir>();
    dm = std::make_unique<TDMPrint>();
    DMPrint = dm.get();
    form = std::make_unique<TFrmReportPrint>();
    form->Store.setServerFactory(UnreachableServerFactory());
    TReportJob &job = form->Job;
    job.LocalReportDir = tree->path() + QStringLiteral("/Report/");
    job.ProductName = QStringLiteral("打印产品");
    job.TotalCompany = QStringLiteral("打印公司");
    job.Operator = QStringLiteral("测试员");
    job.PrintType = QStringLiteral("出库单");
    job.UseRange = title;
    folder.clearMessageBoxes();
}

void TestDremontPrint::cleanup()
{
    form.reset();
    DMPrint = nullptr;
    dm.reset();
    RemovePrintedPdfs(title);
}

QString TestDremontPrint::writeTemplate(const QString &storedPrinter)
{
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    report.printerName = storedPrinter;
    ReportBand header;
    header.type = BandType::ReportTitle;
    header.height = 12;
    ReportObject copy;
    copy.name = QStringLiteral("PrintNumber");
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
    report.pages[0].bands = {header, rows};
    ReportEngine engine;
    engine.setReportTemplate(report);
    const QString path = form->Job.LocalReportDir + form->Job.ProductName + QLatin1Char('/') + form->Job.TotalCompany
                         + QLatin1Char('/') + form->Job.PrintType + QLatin1Char('-') + form->Job.UseRange
                         + QStringLiteral(".rmf");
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
    for (const char *name : {"张三", "李四"}) {
        cds1.appendRow();
        cds1.setValue(u"Name", QString::fromUtf8(name));
    }
}

void TestDremontPrint::printsOneJobPerCopy_data()
{
    QTest::addColumn<int>("printNumber");
    QTest::addColumn<QStringList>("copyTexts"); // what the "PrintNumber" object reads in each job
    QTest::newRow("3 copies") << 3 << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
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
    QVERIFY2(folder.messageBoxes().isEmpty(), qPrintable(folder.messageBoxes().join(QLatin1Char('\n'))));

    QStringList texts;
    QTRY_VERIFY_WITH_TIMEOUT((texts = PrintedPdfTexts(title)).size() >= copyTexts.size(), 30000);
    QCOMPARE(texts.size(), copyTexts.size());
    QStringList seen;
    for (const QString &text : std::as_const(texts)) {
        QVERIFY2(text.contains(QStringLiteral("张三")) && text.contains(QStringLiteral("李四")), qPrintable(text));
        const QStringList lines = text.split(QLatin1Char('\n'));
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
    QTest::addColumn<QString>("bound");     // empty: no ReportBind row
    QTest::addColumn<QString>("expected");
    const QString def = QStringLiteral("默认打印机");
    QTest::newRow("job printer installed") << QStringLiteral("PDF") << QString() << QStringLiteral("PDF");
    QTest::newRow("job printer, other letter case") << QStringLiteral("pdf") << QString() << QStringLiteral("pdf");
    QTest::newRow("job printer wins over binding") << QStringLiteral("PDF") << QStringLiteral("Gone") << QStringLiteral("PDF");
    QTest::newRow("job printer missing, bound installed") << QStringLiteral("NoSuchQueue") << QStringLiteral("PDF") << QStringLiteral("PDF");
    QTest::newRow("bound printer no longer installed") << QString() << QStringLiteral("Gone") << def;
    QTest::newRow("nothing") << QString() << QString() << def;
}

void TestDremontPrint::choosePrinter()
{
    QFETCH(QString, jobPrinter);
    QFETCH(QString, bound);
    QFETCH(QString, expected);
    form->Job.Printer = jobPrinter;
    if (!bound.isEmpty())
        QVERIFY(dmDatabase->ExecSQL(QStringLiteral("INSERT INTO ReportBind (ProductName, TotalCompany, PrintType, UseRange, PrinterName) "
                                                   "VALUES (?, ?, ?, ?, ?)"),
                                    {form->Job.ProductName, form->Job.TotalCompany, form->Job.PrintType, form->Job.UseRange, bound}));
    QCOMPARE(form->ChoosePrinter(), expected);
    // LoadJobReport hands the choice to the report.
    writeTemplate(QStringLiteral("StoredQueue"));
    QVERIFY(form->LoadJobReport());
    QCOMPARE(dm->RMReport.printerName(), expected);
}

void TestDremontPrint::reportSetPrinterKeepsTheTemplatePrinter()
{
    writeTemplate(QStringLiteral("StoredQueue"));
    form->Job.Printer = QStringLiteral("PDF");
    form->Job.ReportSetPrinter = QStringLiteral("1");
    QVERIFY(form->LoadJobReport());
    QCOMPARE(dm->RMReport.printerName(), QStringLiteral("StoredQueue"));
    QVERIFY(!dm->RMReport.showPrintDialog());
}

void TestDremontPrint::lockedTemplateIsWaitedFor()
{
    const QString path = writeTemplate();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    QVERIFY(TFrmReportPrint::IsFileLocked(path));
    form->LoadRetryMs = 20;
    // Another program lets go of the file while the job waits for it.
    std::thread release([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::flock(fd, LOCK_UN);
        ::close(fd);
    });
    const bool loaded = form->LoadJobReport();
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
    QCOMPARE(::flock(fd, LOCK_SH), 0);
    form->LoadAttempts = 3;
    form->LoadRetryMs = 10;
    const bool loaded = form->LoadJobReport();
    ::close(fd);
    QVERIFY(!loaded);
    QCOMPARE(folder.lastErrorInfo(), QStringLiteral("准备报表报错：加载报表失败！"));
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("准备报表报错：加载报表失败！")});
}

QTEST_MAIN(TestDremontPrint)
#include "tst_dremont_print.moc"
