// The road of a page's print request to paper through the real programs: appserver, Quorlan, Dremont
// and the CUPS "PDF" queue.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "DremontTestSupport.h"
#include "E2ERoad.h"
#include "IniFile.h"
#include "ReportPrinting.h"
#include "ReportTestSupport.h"
#include "TestMain.h"
#include "unitDatabase.h"

// Each slot sends one page request through the shared E2ERoad started in initTestCase, then checks
// where its effects land: the CUPS queues' PDFs, the local Report folder, the server folder, the
// traced balloons or the recorded message boxes. Because the road and its folders outlive each
// test, every test works under its own title and product from init, so printed files and templates
// of earlier tests cannot be mistaken for its own.
class E2EPrint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void printsThreeCopiesWithTheirNumbers_data();
    void printsThreeCopiesWithTheirNumbers();
    void newerServerTemplateIsFetchedFirst();
    void missingTemplateFallsBackToPublic();
    void companyFolderUploadAndDownload();
    void printerChoiceOnTheRoad_data();
    void printerChoiceOnTheRoad();
    void documentedBarcodesOnTheRoad();
    void textStaysInItsBoxOnPaper();
    void longTextGoesOnOverPages();
    void quittingQuorlanEndsAnOpenPreview(); // last: Quorlan is gone afterwards

private:
    // The road's jobs go to the default printer unless bound: this test's default, which Quorlan and
    // its Dremonts inherit, not the machine's.
    TestDefaultPrinter defaultPrinter{"PDF"};
    // One road for the whole run: it is started once and never restarted, so state left by one
    // test is seen by the next.
    E2ERoad road;
    QString title; // unique per test: the PDFs' names begin with it
    // Carries the serial, so each test's templates sit in a product folder of their own, locally
    // and on the server.
    QString product;
    // Raised by init before every test function and every data row, starting from 1.
    int serial = 0;
};

// A failure here stops the run before any test, with the road's own error text as the message.
void E2EPrint::initTestCase()
{
    QString error;
    QVERIFY2(road.start(&error), qPrintable(error));
}

void E2EPrint::init()
{
    ++serial;
    // For pid 4242 and serial 3 the title is "e2eprint4242x3z". The closing "z" keeps the
    // title*.pdf pattern of serial 1 ("e2eprint4242x1z*") from matching the files of serial 12.
    title = QStringLiteral("e2eprint%1x%2z").arg(QCoreApplication::applicationPid()).arg(serial);
    product = QStringLiteral("收费系统%1").arg(serial);
}

void E2EPrint::cleanup()
{
    // Runs after failed tests too, so a test's PDFs never linger into the next one.
    RemovePrintedPdfs(title);
}

void E2EPrint::printsThreeCopiesWithTheirNumbers_data()
{
    // Each row's text is spliced after printCount in the request, so it must be valid JSON members
    // with no trailing comma.
    QTest::addColumn<QString>("datasets"); // the members of "param" that carry the rows
    const QStringList names{QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("欧阳娜娜")};
    // The rows as a plain JSON list of names built by JsonNames.
    QTest::newRow("JSON") << QStringLiteral("\"datasetList\":") + JsonNames(names);
    // Pages put the two switches beside "datasetList"; some put them inside it as well.
    QTest::newRow("compressed XML")
        << QStringLiteral("\"datasetType\":\"xml\",\"datasetCompress\":true,"
                          "\"datasetList\":{\"datasetType\":\"xml\",\"datasetCompress\":true,"
                          "\"dataset1\":\"%1\"}")
               .arg(CompressedXmlNames(names));
}

// The request asks for printCount 3. Each PDF must hold all three names and the local template's
// text, and carry its copy number on a line of its own. Collecting those numbers across all PDFs
// and sorting them must give exactly 1, 2, 3: two copies both numbered "1" would give 1, 1, 3 and
// fail.
void E2EPrint::printsThreeCopiesWithTheirNumbers()
{
    QFETCH(QString, datasets);
    QVERIFY(road.writeLocalTemplate(product + QStringLiteral("/总部/发票-门诊.rmf"),
                                    E2ERoad::NamesTemplate(title, QStringLiteral("LOCAL TEMPLATE"))));
    const QString id = QStringLiteral("p%1").arg(serial);
    const QString request =
        PageRequest(QStringLiteral("toPrint"), id,
                    QStringLiteral("\"productName\":\"%1\",\"companyName\":\"总部\",\"operator\":\"王五\","
                                   "\"printType\":\"发票\",\"useRange\":\"门诊\",\"printCount\":3,%2")
                        .arg(product, datasets));
    // The reply only says the job was taken; printing goes on afterwards, which is why the checks
    // below wait.
    QCOMPARE(road.ask(request), TakenReply(QStringLiteral("toPrint"), id));

    QStringList texts;
    // Waits up to 60 s for at least three PDFs; the exact count is checked next, so a fourth copy
    // also fails.
    QTRY_VERIFY_WITH_TIMEOUT((texts = PrintedPdfTexts(title)).size() >= 3, 60000);
    QCOMPARE(texts.size(), 3);
    QStringList copies;
    for (const QString &text : std::as_const(texts)) {
        for (const char *name : {"张三", "李四", "欧阳娜娜"})
            QVERIFY2(text.contains(QString::fromUtf8(name)), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("LOCAL TEMPLATE")));
        // Only a line whose trimmed text is exactly "1", "2" or "3" counts. The title's digits
        // never stand alone on a line, so they are not taken.
        for (const QString &line : text.split(u'\n'))
            if (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}.contains(
                    line.trimmed()))
                copies << line.trimmed();
    }
    copies.sort();
    QCOMPARE(copies, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // Nothing along the way raised a message box.
    QVERIFY(road.messageBoxes().isEmpty());
}

// The server holds a template with version 4 in its version.ini, and the local folder has an older
// copy with no version written by this test. The print must use the server's text, and afterwards
// the local version.ini must record 4.
void E2EPrint::newerServerTemplateIsFetchedFirst()
{
    const QString company = product + QStringLiteral("/总部/");
    QVERIFY(road.writeLocalTemplate(company + QStringLiteral("发票-门诊.rmf"),
                                    E2ERoad::NamesTemplate(title, QStringLiteral("OLD LOCAL TEXT"))));
    const QString serverCompany = QStringLiteral("X:\\ReportServer\\") + product + QStringLiteral("\\总部\\");
    QVERIFY(road.writeServerTemplate(serverCompany + QStringLiteral("发票-门诊.rmf"),
                                     E2ERoad::NamesTemplate(title, QStringLiteral("NEWER SERVER TEXT"))));
    // The version.ini's key is the file name without ".rmf".
    QVERIFY(road.server.putFile(serverCompany + QStringLiteral("version.ini"), "[version]\n发票-门诊=4\n"));

    const QString id = QStringLiteral("n%1").arg(serial);
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("toPrint"), id,
                 QStringLiteral("\"productName\":\"%1\",\"companyName\":\"总部\",\"printType\":\"发票\","
                                "\"useRange\":\"门诊\",\"datasetList\":%2")
                     .arg(product, JsonNames({QStringLiteral("钱七")})))),
             TakenReply(QStringLiteral("toPrint"), id));
    QStringList texts;
    QTRY_VERIFY_WITH_TIMEOUT(!(texts = PrintedPdfTexts(title)).isEmpty(), 60000);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().contains(QStringLiteral("NEWER SERVER TEXT")), qPrintable(texts.first()));
    QVERIFY(texts.first().contains(QStringLiteral("钱七")));
    // The road fetched the server copy and recorded its version locally.
    QCOMPARE(IniFile(road.app() + QStringLiteral("Report/") + company + QStringLiteral("version.ini"))
                 .readInteger(u"version", u"发票-门诊", 0),
             4);
}

void E2EPrint::missingTemplateFallsBackToPublic()
{
    // Neither the company nor the server has the template: the product's "Public" one is copied in.
    QVERIFY(road.writeLocalTemplate(product + QStringLiteral("/Public/挂号单.rmf"),
                                    E2ERoad::NamesTemplate(title, QStringLiteral("PRODUCT PUBLIC"))));
    // Company "分院" and use range "急诊" have no template, neither locally nor on the server.
    const QString id = QStringLiteral("f%1").arg(serial);
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("toPrint"), id,
                 QStringLiteral("\"productName\":\"%1\",\"companyName\":\"分院\",\"printType\":\"挂号单\","
                                "\"useRange\":\"急诊\",\"datasetList\":%2")
                     .arg(product, JsonNames({QStringLiteral("孙八")})))),
             TakenReply(QStringLiteral("toPrint"), id));
    QStringList texts;
    QTRY_VERIFY_WITH_TIMEOUT(!(texts = PrintedPdfTexts(title)).isEmpty(), 60000);
    QVERIFY(texts.first().contains(QStringLiteral("PRODUCT PUBLIC")));
    QVERIFY(texts.first().contains(QStringLiteral("孙八")));
    // The Public file "挂号单.rmf" is stored under the asked company with the use range added to its
    // name.
    QVERIFY(QFile::exists(road.app() + QStringLiteral("Report/") + product +
                          QStringLiteral("/分院/挂号单-急诊.rmf")));
    // Any recorded box whose text starts with the download failure counts; other boxes may come
    // before or after it.
    bool told = false;
    for (const ScriptedMsgBox::Entry &box : road.messageBoxes())
        told = told || box.text.startsWith(QStringLiteral("下载失败，服务器不存在该文件！"));
    QVERIFY(told);
}

// Three folder jobs in a row on one company folder. The first upload sends both templates at
// version 1. A second upload after changing 甲 raises only 甲 to 2. A download after the server
// raised 乙 to 7 fetches 乙 and leaves 甲 byte for byte as it was.
void E2EPrint::companyFolderUploadAndDownload()
{
    const QString company = product + QStringLiteral("/总部/");
    const QString serverCompany = QStringLiteral("X:\\ReportServer\\") + product + QStringLiteral("\\总部\\");
    QVERIFY(road.writeLocalTemplate(company + QStringLiteral("甲-一.rmf"),
                                    E2ERoad::NamesTemplate(title, QStringLiteral("A1"))));
    QVERIFY(road.writeLocalTemplate(company + QStringLiteral("乙-二.rmf"),
                                    E2ERoad::NamesTemplate(title, QStringLiteral("B1"))));
    const QString folderParams =
        QStringLiteral("\"productName\":\"%1\",\"companyName\":\"总部\"").arg(product);
    // Every finished folder job adds one "balloon" trace line, so waiting for the count to grow by
    // one waits for that job's end.
    const auto balloons = [this] { return road.uiTrace(QStringLiteral("balloon")).size(); };
    // Yields -1 when the key is missing, so "never uploaded" differs from a version of 0.
    const auto serverVersion = [&](const QString &key) {
        return IniFile(road.server.localPath(serverCompany + QStringLiteral("version.ini")))
            .readInteger(u"version", key, -1);
    };

    qsizetype before = balloons();
    QCOMPARE(road.ask(PageRequest(QStringLiteral("upload"), QStringLiteral("u1"), folderParams)),
             TakenReply(QStringLiteral("upload"), QStringLiteral("u1")));
    QTRY_COMPARE_WITH_TIMEOUT(balloons(), before + 1, 30000);
    // Field 1 of the newest balloon line is its text.
    QCOMPARE(road.uiTrace(QStringLiteral("balloon")).last().value(1), QStringLiteral("上传成功！"));
    QCOMPARE(serverVersion(QStringLiteral("甲-一")), 1);
    QCOMPARE(serverVersion(QStringLiteral("乙-二")), 1);

    // Only the changed template goes up again.
    QVERIFY(road.writeLocalTemplate(company + QStringLiteral("甲-一.rmf"),
                                    E2ERoad::NamesTemplate(title, QStringLiteral("A2"))));
    before = balloons();
    QCOMPARE(road.ask(PageRequest(QStringLiteral("upload"), QStringLiteral("u2"), folderParams)),
             TakenReply(QStringLiteral("upload"), QStringLiteral("u2")));
    QTRY_COMPARE_WITH_TIMEOUT(balloons(), before + 1, 30000);
    QCOMPARE(road.uiTrace(QStringLiteral("balloon")).last().value(1), QStringLiteral("上传成功！"));
    QCOMPARE(serverVersion(QStringLiteral("甲-一")), 2);
    QCOMPARE(serverVersion(QStringLiteral("乙-二")), 1);

    // Someone changed 乙 on the server: a download fetches it and leaves 甲 alone.
    QVERIFY(road.writeServerTemplate(serverCompany + QStringLiteral("乙-二.rmf"),
                                     E2ERoad::NamesTemplate(title, QStringLiteral("B-SERVER"))));
    // 甲 stays at 2 on the server, matching the local copy; only 乙 is newer.
    QVERIFY(
        road.server.putFile(serverCompany + QStringLiteral("version.ini"), "[version]\n甲-一=2\n乙-二=7\n"));
    const QByteArray localA = [&] {
        QFile f(road.app() + QStringLiteral("Report/") + company + QStringLiteral("甲-一.rmf"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    before = balloons();
    QCOMPARE(road.ask(PageRequest(QStringLiteral("down"), QStringLiteral("d1"), folderParams)),
             TakenReply(QStringLiteral("down"), QStringLiteral("d1")));
    QTRY_COMPARE_WITH_TIMEOUT(balloons(), before + 1, 30000);
    QCOMPARE(road.uiTrace(QStringLiteral("balloon")).last().value(1), QStringLiteral("下载成功！"));
    const IniFile local(road.app() + QStringLiteral("Report/") + company + QStringLiteral("version.ini"));
    // 7 is copied from the server; 甲 keeps its 2 because it was not fetched.
    QCOMPARE(local.readInteger(u"version", u"乙-二", 0), 7);
    QCOMPARE(local.readInteger(u"version", u"甲-一", 0), 2);
    QFile b(road.app() + QStringLiteral("Report/") + company + QStringLiteral("乙-二.rmf"));
    QVERIFY(b.open(QIODevice::ReadOnly));
    QVERIFY(b.readAll().contains("B-SERVER"));
    QFile a(road.app() + QStringLiteral("Report/") + company + QStringLiteral("甲-一.rmf"));
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), localA);
}

// Each row names the printer the job must reach: queue. "PDF" is this test's default printer, so a
// row that ends there shows the choice fell through to the default.
void E2EPrint::printerChoiceOnTheRoad_data()
{
    QTest::addColumn<QString>("templatePrinter");
    QTest::addColumn<QString>("bound"); // ReportBind's printer; empty: no row
    QTest::addColumn<QString>("reportSetPrinter");
    QTest::addColumn<QString>("queue"); // where the job must land
    // A ReportBind row wins over the template's "默认打印机".
    QTest::newRow("bound printer") << QStringLiteral("默认打印机") << QStringLiteral("QuorlanBind")
                                   << QStringLiteral("0") << QStringLiteral("QuorlanBind");
    // A bound queue that CUPS does not know falls back to the default, "PDF".
    QTest::newRow("bound printer not installed")
        << QStringLiteral("默认打印机") << QStringLiteral("GoneQueue") << QStringLiteral("0")
        << QStringLiteral("PDF");
    // With reportSetPrinter "1" the template's printer is used, even though a binding to "PDF"
    // exists.
    QTest::newRow("reportSetPrinter 1 keeps the template's")
        << QStringLiteral("QuorlanBind") << QStringLiteral("PDF") << QStringLiteral("1")
        << QStringLiteral("QuorlanBind");
    // An empty bound means no ReportBind row. With reportSetPrinter "0" the template's QuorlanBind
    // is not used, and the job goes to the default.
    QTest::newRow("template's printer replaced by the choice")
        << QStringLiteral("QuorlanBind") << QString() << QStringLiteral("0") << QStringLiteral("PDF");
}

void E2EPrint::printerChoiceOnTheRoad()
{
    QFETCH(QString, templatePrinter);
    QFETCH(QString, bound);
    QFETCH(QString, reportSetPrinter);
    QFETCH(QString, queue);
    // Skipped rather than failed: three of the four rows need the second queue.
    if (!ReportPrinting::isInstalled(QStringLiteral("QuorlanBind")))
        QSKIP("the second CUPS queue \"QuorlanBind\" is missing (scripts/start-cups.sh)");
    ReportTemplate report = E2ERoad::NamesTemplate(title, QStringLiteral("CHOICE"));
    report.printerName = templatePrinter;
    QVERIFY(road.writeLocalTemplate(product + QStringLiteral("/总部/发票-门诊.rmf"), report));
    if (!bound.isEmpty()) {
        TdmDatabase db(road.app());
        // Keyed by product, company, print type and use range, the same four values as the request
        // below.
        QVERIFY(db.ExecSQL(
            QStringLiteral(
                "INSERT INTO ReportBind (ProductName, TotalCompany, PrintType, UseRange, PrinterName) "
                "VALUES (?, ?, ?, ?, ?)"),
            {product, QStringLiteral("总部"), QStringLiteral("发票"), QStringLiteral("门诊"), bound}));
    }
    const QString id = QStringLiteral("c%1").arg(serial);
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("toPrint"), id,
                 QStringLiteral("\"productName\":\"%1\",\"companyName\":\"总部\",\"printType\":\"发票\","
                                "\"useRange\":\"门诊\",\"reportSetPrinter\":\"%2\",\"datasetList\":%3")
                     .arg(product, reportSetPrinter, JsonNames({QStringLiteral("周九")})))),
             TakenReply(QStringLiteral("toPrint"), id));
    // The queue that must stay empty, so a copy printed to both queues fails.
    const QString other =
        queue == QLatin1String("PDF") ? QStringLiteral("QuorlanBind") : QStringLiteral("PDF");
    QTRY_COMPARE_WITH_TIMEOUT(PrintedPdfTexts(title, queue).size(), 1, 60000);
    QVERIFY(PrintedPdfTexts(title, queue).first().contains(QStringLiteral("周九")));
    QVERIFY(PrintedPdfTexts(title, other).isEmpty());
}

void E2EPrint::documentedBarcodesOnTheRoad()
{
    // The barcodes of docs/report-format.md, printed from a page's request to the raw queue that keeps
    // the document as Dremont made it, then read from the printed page by independent readers.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("dmtxread")).isEmpty())
        QSKIP("the barcode readers are not installed (zbar-tools, dmtx-utils)");
    QVERIFY2(ReportPrinting::isInstalled(QStringLiteral("QuorlanCopy")),
             "the raw CUPS queue \"QuorlanCopy\" is missing (scripts/start-cups.sh)");
    DataSet row;
    QString error;
    // The barcode objects of the documented example, filled from `row`; an error text means the
    // example could not be built.
    QList<ReportObject> codes = DocumentedBarcodes(row, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The examples of the barcode section (they name "批号"), laid out as the document places them.
    codes.removeIf(
        [](const ReportObject &o) { return o.name == u"Ean" || o.name == u"Qr" || o.name == u"C39"; });
    QCOMPARE(codes.size(), 5);
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    // Printed to the raw queue with reportSetPrinter "1", so the template's printer is kept and
    // the PDF is the document as made.
    report.printerName = QStringLiteral("QuorlanCopy");
    ReportBand band;
    band.type = BandType::MasterData;
    band.dataSet = QStringLiteral("DataSet1");
    band.height = 80;
    band.objects = codes;
    report.pages[0].bands = {band};
    QVERIFY(road.writeLocalTemplate(product + QStringLiteral("/总部/标签-仓库.rmf"), report));
    const qsizetype boxes = road.messageBoxes().size();
    const QString id = QStringLiteral("b%1").arg(serial);
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("toPrint"), id,
                 QStringLiteral("\"productName\":\"%1\",\"companyName\":\"总部\",\"printType\":\"标签\","
                                "\"useRange\":\"仓库\",\"reportSetPrinter\":\"1\","
                                "\"datasetList\":{\"dataset1\":[{\"编码\":\"P1\",\"批号\":\"AB12\"}]}")
                     .arg(product))),
             TakenReply(QStringLiteral("toPrint"), id));
    QTRY_COMPARE_WITH_TIMEOUT(PrintedPdfTexts(title, QStringLiteral("QuorlanCopy")).size(), 1, 60000);
    const QFileInfoList printed = QDir(PrintedPdfFolder(QStringLiteral("QuorlanCopy")))
                                      .entryInfoList({title + QStringLiteral("*.pdf")}, QDir::Files);
    QCOMPARE(printed.size(), 1);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const auto run = [](const QString &program, const QStringList &arguments) {
        QProcess p;
        p.start(program, arguments);
        p.waitForFinished(120000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    const QString page = work.filePath(QStringLiteral("page"));
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
         printed.first().absoluteFilePath(), page});
    const QImage image(page + QStringLiteral(".png"));
    QVERIFY(!image.isNull());
    image.save(TestOutputDir() + QStringLiteral("/e2e-documented-barcodes.png"));
    // Each code on its own, cut out of the page with a margin (the page's margins are 10 mm).
    const double pxPerMm = 300 / 25.4;
    QStringList read;
    for (const ReportObject &code : std::as_const(codes)) {
        // The object's rectangle is in millimetres from the printable corner. It is shifted by the
        // 10 mm margin and grown 4 mm on every side. For example, (20, 5, 30, 10) mm becomes (26,
        // 11, 38, 18) mm, which is pixels (307, 130, 449, 213) after rounding.
        const QRectF mm = code.rect.translated(10, 10).adjusted(-4, -4, 4, 4);
        const QString png = work.filePath(code.name + QStringLiteral(".png"));
        QVERIFY(image.copy(QRectF(mm.topLeft() * pxPerMm, mm.size() * pxPerMm).toRect()).save(png));
        // Data Matrix goes to dmtxread, every other symbology to zbarimg. Each reader sees only
        // one code's cut-out, so reads come back one per code in `codes` order.
        read << (code.symbology == u"datamatrix"
                     ? run(QStringLiteral("dmtxread"), {QStringLiteral("-n"), QStringLiteral("-N1"), png})
                     : run(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png}))
                    .trimmed();
    }
    // The first three codes carry the same data in different symbologies. The last two are filled
    // from the row's 编码 "P1" and 批号 "AB12".
    QCOMPARE(read, (QStringList{
                       QStringLiteral("010950110153000310AB12"), QStringLiteral("010950110153000310AB12"),
                       QStringLiteral("010950110153000310AB12"),
                       QStringLiteral("https://example.com/q?tag=[x]&id=P1"), QStringLiteral("[LOT] AB12")}));
    QCOMPARE(road.messageBoxes().size(), boxes); // the job told the desk nothing
}

// Texts too big for their boxes, printed through the road into the raw queue and the PDF drawn as it
// lies on paper: each text is cut off at its box, nothing of it lands on its neighbours or past the
// paper's edge.
void E2EPrint::textStaysInItsBoxOnPaper()
{
    if (!ReportPrinting::isInstalled(QStringLiteral("QuorlanCopy")))
        QSKIP("the raw CUPS queue \"QuorlanCopy\" is missing (scripts/start-cups.sh)");
    // Repeated three times so the text is far longer than a 40 x 6 mm box.
    const QString longText =
        QStringLiteral("很长的文字需要折行显示，放不下的部分不能压到别的格子上。").repeated(3);
    ReportObject wrapped = TextObject(QStringLiteral("Wrapped"), 0, 0, 40, 6, longText);
    // It starts at x 150 and is 40 wide, so on paper it spans 160 to 200 mm, right up to the right
    // margin of the 210 mm sheet.
    ReportObject edge = TextObject(QStringLiteral("Edge"), 150, 0, 40, 6, longText);
    edge.wordWrap = false;
    // 36 pt is about 12.7 mm, taller than the 9 mm box.
    ReportObject big = TextObject(QStringLiteral("Big"), 100, 0, 60, 9, QStringLiteral("大字标题大字标题"));
    big.font.size = 36;
    // On paper: the title band covers y 10 to 16 mm, the band with "Big" 16 to 25 mm, and an empty
    // 30 mm band below it gives its neighbour box blank space to check.
    ReportTemplate report =
        OnePageTemplate({MakeBand(BandType::ReportTitle, 6, {wrapped, edge}),
                         MakeBand(BandType::Summary, 9, {big}), MakeBand(BandType::Summary, 30, {})});
    report.title = title;
    report.printerName = QStringLiteral("QuorlanCopy");
    QVERIFY(road.writeLocalTemplate(product + QStringLiteral("/总部/发票-裁切.rmf"), report));
    const QString id = QStringLiteral("k%1").arg(serial);
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("toPrint"), id,
                 QStringLiteral("\"productName\":\"%1\",\"companyName\":\"总部\",\"printType\":\"发票\","
                                "\"useRange\":\"裁切\",\"reportSetPrinter\":\"1\"")
                     .arg(product))),
             TakenReply(QStringLiteral("toPrint"), id));
    QTRY_COMPARE_WITH_TIMEOUT(PrintedPdfTexts(title, QStringLiteral("QuorlanCopy")).size(), 1, 60000);
    const QFileInfoList printed = QDir(PrintedPdfFolder(QStringLiteral("QuorlanCopy")))
                                      .entryInfoList({title + QStringLiteral("*.pdf")}, QDir::Files);
    QCOMPARE(printed.size(), 1);
    // No suffix here; pdftoppm adds ".png".
    const QString png = TestOutputDir() + QStringLiteral("/e2e-text-in-its-box");
    const double dpi = 100;
    QCOMPARE(QProcess::execute(QStringLiteral("pdftoppm"),
                               {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                QStringLiteral("-singlefile"), printed.first().absoluteFilePath(), png}),
             0);
    const QImage page(png + QStringLiteral(".png"));
    QVERIFY(!page.isNull());
    // 210 mm at 100 dpi is 826.8, so 827 pixels: the page is A4 wide, and the millimetre boxes
    // below map onto it.
    QCOMPARE(page.width(), qRound(210 / 25.4 * dpi));
    const struct
    {
        // Millimetre rectangles on the paper, margins included: `own` must have ink, `neighbour`
        // none.
        QRectF own, neighbour;
    } boxes[] = {
        {QRectF(10, 10, 40, 6), QRectF(10, 16, 40, 20)},   // the second line of a wrapped text
        {QRectF(160, 10, 40, 6), QRectF(200, 10, 10, 6)},  // a text that does not wrap, at the paper's edge
        {QRectF(110, 16, 60, 9), QRectF(110, 25, 60, 20)}, // 36 pt in a 9 mm box
    };
    for (const auto &box : boxes) {
        // InkIn must report more than 20 in the text's own box, so an empty page cannot pass the
        // neighbour checks.
        QVERIFY2(InkIn(page, box.own, dpi, 0) > 20, "a text is missing from its box");
        QCOMPARE(InkIn(page, box.neighbour, dpi), 0);
    }
}

// A stretching text of some 12,000 characters printed through the road: every character reaches the
// paper, over as many pages as it takes.
void E2EPrint::longTextGoesOnOverPages()
{
    if (!ReportPrinting::isInstalled(QStringLiteral("QuorlanCopy")))
        QSKIP("the raw CUPS queue \"QuorlanCopy\" is missing (scripts/start-cups.sh)");
    QString text;
    // Each sentence is 20 characters with its number padded to five digits: 700 sentences make
    // 14,000 characters.
    for (int i = 1; i <= 700; ++i)
        text += QStringLiteral("第%1句，很长的备注文字需要折行。").arg(i, 5, 10, QChar(u'0'));
    ReportObject note = TextObject(QStringLiteral("Note"), 0, 0, 190, 10, text);
    // Lets the 10 mm box grow with its text instead of cutting it off.
    note.stretch = true;
    ReportTemplate report = OnePageTemplate(
        {MakeBand(BandType::ReportTitle, 10, {note}),
         MakeBand(BandType::Summary, 8,
                  {TextObject(QStringLiteral("End"), 0, 0, 50, 8, QStringLiteral("全文完"))})});
    report.title = title;
    report.printerName = QStringLiteral("QuorlanCopy");
    QVERIFY(road.writeLocalTemplate(product + QStringLiteral("/总部/发票-长文.rmf"), report));
    const QString id = QStringLiteral("l%1").arg(serial);
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("toPrint"), id,
                 QStringLiteral("\"productName\":\"%1\",\"companyName\":\"总部\",\"printType\":\"发票\","
                                "\"useRange\":\"长文\",\"reportSetPrinter\":\"1\"")
                     .arg(product))),
             TakenReply(QStringLiteral("toPrint"), id));
    QStringList texts;
    QTRY_COMPARE_WITH_TIMEOUT((texts = PrintedPdfTexts(title, QStringLiteral("QuorlanCopy"))).size(), 1,
                              60000);
    QString printed = texts.first();
    // Extracted text breaks where the note wrapped. The note has no whitespace of its own, so once
    // all whitespace is removed it must appear whole and in order.
    printed.remove(QRegularExpression(QStringLiteral("\\s")));
    QVERIFY2(printed.contains(text), qPrintable(printed.right(200)));
    // The summary band comes after the whole note.
    QVERIFY(printed.endsWith(QStringLiteral("全文完")));
    const QFileInfoList files = QDir(PrintedPdfFolder(QStringLiteral("QuorlanCopy")))
                                    .entryInfoList({title + QStringLiteral("*.pdf")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    // At least three pages, so the note really went on over pages rather than being cut.
    QVERIFY(PdfPages(files.first().absoluteFilePath()) >= 3);
}

void E2EPrint::quittingQuorlanEndsAnOpenPreview()
{
    QVERIFY(road.writeLocalTemplate(product + QStringLiteral("/总部/发票-门诊.rmf"),
                                    E2ERoad::NamesTemplate(title, QStringLiteral("PREVIEW"))));
    // Only a Dremont that took its parcel after this moment counts as this job's.
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(road.ask(PageRequest(
                 QStringLiteral("toPreview"), QStringLiteral("v1"),
                 QStringLiteral("\"productName\":\"%1\",\"companyName\":\"总部\",\"printType\":\"发票\","
                                "\"useRange\":\"门诊\"")
                     .arg(product))),
             TakenReply(QStringLiteral("toPreview"), QStringLiteral("v1")));
    qint64 pid = 0;
    // Waits until this job's Dremont is known and has traced that its preview is showing.
    QTRY_VERIFY_WITH_TIMEOUT(
        (pid = road.jobDremont(since)) > 0 && road.stageSeen(QStringLiteral("showing preview"), pid), 30000);
    QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    // The check below looks at /proc/<pid>/exe rather than the folder, because a process that
    // ended but was not yet reaped keeps its folder.
    QVERIFY(road.quitQuorlan());
    // Quorlan told its running Dremont to close: the preview and the process end.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)), 5000);
}

QUORLAN_TEST_MAIN(E2EPrint)
#include "e2e_print.moc"
