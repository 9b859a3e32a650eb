// Output: printing through the CUPS "PDF" queue (cups-pdf writes each job as a PDF into the user's
// ~/PDF, which we read back), PDF export with Chinese text, pictures and charts in a rendered page, and
// every export format written and read back.

#include "ReportTestSupport.h"
#include "TestMain.h"
#include "TestSupport.h"

#include <ReportEngine.h>
#include <ReportRenderer.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray SolidJpeg(const QColor &color)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// A small sales list: title, page header with page numbers, rows, a summary.
ReportTemplate SalesTemplate(const QString &title)
{
    ReportObject t = TextObject(u"Memo_Title"_s, 0, 0, 190, 10, title);
    t.font.size = 14;
    t.hAlign = u"center"_s;
    ReportObject number = TextObject(u"PrintNumber"_s, 150, 0, 40, 6, u"1"_s);
    ReportBand header = MakeBand(BandType::PageHeader, 12, {t, number});
    ReportObject qty = TextObject(u"qty"_s, 80, 0, 30, 6, u"[DataSet1.\"Qty\"]"_s);
    qty.hAlign = u"right"_s;
    qty.frame = u"ltrb"_s;
    ReportObject name = TextObject(u"name"_s, 0, 0, 80, 6, u"[DataSet1.\"Name\"]"_s);
    name.frame = u"ltrb"_s;
    ReportBand master = MakeBand(BandType::MasterData, 6, {name, qty});
    ReportBand summary = MakeBand(
        BandType::Summary, 8, {TextObject(u"sum"_s, 0, 0, 110, 8, u"合计数量：[SUM(DataSet1.\"Qty\")]"_s)});
    ReportBand footer = MakeBand(BandType::PageFooter, 8,
                                 {TextObject(u"pg"_s, 0, 0, 190, 8, u"第[Page#]页/共[TotalPages]页"_s)});
    ReportTemplate r = OnePageTemplate({header, master, summary, footer});
    r.title = title;
    return r;
}

void FillSales(DataSet &ds, int rows)
{
    QList<QStringList> data;
    static const QStringList names{u"苹果"_s, u"香蕉"_s, u"橙子"_s, u"葡萄"_s};
    for (int i = 0; i < rows; ++i)
        data << QStringList{names[i % names.size()] + QString::number(i + 1), QString::number(i % 7 + 1)};
    FillDataSet(ds, {u"Name"_s, u"Qty"_s}, data);
}

QString Unzip(const QString &archive, const QString &member)
{
    QProcess p;
    p.start(u"unzip"_s, {u"-p"_s, archive, member});
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The pages of a PDF as grey pictures (pdftoppm), in page order.
QList<QImage> PdfPageImages(const QString &pdf, int dpi, const QString &workDir)
{
    const QString prefix = workDir + u"/ppm"_s + QString::number(QRandomGenerator::global()->generate(), 16);
    QProcess p;
    p.start(u"pdftoppm"_s, {u"-r"_s, QString::number(dpi), u"-gray"_s, u"-png"_s, pdf, prefix});
    if (!p.waitForFinished(60000))
        return {};
    const QFileInfo info(prefix);
    QStringList files = QDir(info.path()).entryList({info.fileName() + u"-*.png"_s}, QDir::Files, QDir::Name);
    QList<QImage> pages;
    for (const QString &f : files) {
        pages << QImage(info.path() + u'/' + f).convertToFormat(QImage::Format_Grayscale8);
        QFile::remove(info.path() + u'/' + f);
    }
    return pages;
}

// Compares where two grey pictures of a page carry ink, in cells of `cell` pixels (a cell
// matches ink in itself or next to it, so that a renderer's sub-millimetre differences do not count). Returns
// the cells inked in `ours` and the cells inked in one picture but not in the other.
QPair<int, int> InkCells(const QImage &printed, const QImage &ours, int cell)
{
    const int w = qMin(printed.width(), ours.width()), h = qMin(printed.height(), ours.height());
    auto inked = [&](const QImage &image, int cx, int cy) {
        for (int y = cy * cell; y < qMin(h, (cy + 1) * cell); ++y) {
            const uchar *row = image.constScanLine(y);
            for (int x = cx * cell; x < qMin(w, (cx + 1) * cell); ++x)
                if (row[x] < 220)
                    return true;
        }
        return false;
    };
    const int cols = (w + cell - 1) / cell, rows = (h + cell - 1) / cell;
    QList<bool> a(cols * rows), b(cols * rows);
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx) {
            a[cy * cols + cx] = inked(printed, cx, cy);
            b[cy * cols + cx] = inked(ours, cx, cy);
        }
    // A cell matches when the other picture has ink in it or in a cell next to it.
    auto near = [&](const QList<bool> &grid, int cx, int cy) {
        for (int y = qMax(0, cy - 1); y <= qMin(rows - 1, cy + 1); ++y)
            for (int x = qMax(0, cx - 1); x <= qMin(cols - 1, cx + 1); ++x)
                if (grid[y * cols + x])
                    return true;
        return false;
    };
    int inkedOurs = 0, mismatched = 0;
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx) {
            const bool inA = a[cy * cols + cx], inB = b[cy * cols + cx];
            inkedOurs += inB;
            mismatched += (inA && !near(b, cx, cy)) || (inB && !near(a, cx, cy));
        }
    return {inkedOurs, mismatched};
}

// Checks a printed PDF against the prepared report: the page count, every printed page looking like
// its page of the report, and the text (Chinese included) readable.
// The test queue converts jobs to PostScript and back; on the way a few glyphs can lose their text
// mapping (they still print), so the text is compared by its characters, not exactly.
void VerifyPrinted(const QString &pdf, const PreparedReport &report, int copies, const QString &workDir)
{
    const int pages = int(report.pages.size());
    QCOMPARE(PdfPages(pdf), pages * copies);
    constexpr int dpi = 30;
    const QList<QImage> printed = PdfPageImages(pdf, dpi, workDir);
    QCOMPARE(printed.size(), pages * copies);
    QList<QImage> ours;
    for (int i = 0; i < pages; ++i)
        ours << ReportRenderer::pageImage(report, i, dpi).convertToFormat(QImage::Format_Grayscale8);
    // Every printed page looks like its page of the report. Not pixel-exact: the printed copy went
    // through PostScript and is drawn by another renderer.
    for (int k = 0; k < printed.size(); ++k) {
        const auto [inked, mismatched] = InkCells(printed[k], ours[k % pages], 6);
        QVERIFY2(inked > 0 && mismatched * 10 < inked,
                 qPrintable(u"page %1: %2 of %3 inked cells differ"_s.arg(k + 1).arg(mismatched).arg(inked)));
    }
    // Characters of the expected texts against the printed text.
    QHash<QChar, int> expected, got;
    for (const PreparedPage &page : report.pages)
        for (const PreparedItem &item : page.items)
            for (QChar c : item.text)
                if (!c.isSpace())
                    expected[c] += copies;
    for (QChar c : PdfText(pdf))
        if (!c.isSpace())
            got[c] += 1;
    int total = 0, found = 0;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        total += it.value();
        found += qMin(it.value(), got.value(it.key()));
    }
    QVERIFY2(found >= total * 9 / 10, qPrintable(u"%1 of %2 characters"_s.arg(found).arg(total)));
}

} // namespace

class TestReportOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printToCups_data();
    void printToCups();
    void printerLookedUpByName_data();
    void printerLookedUpByName();
    void thousandRowsPaginateOnPaper();
    void chineseIsTextInPdf();
    void pictureAndChartInRenderedPage();
    void barcodeReadsBack_data();
    void barcodeReadsBack();
    void exportFormats_data();
    void exportFormats();
    void imagesOfSeveralPages();
    void excelKeepsEveryValue();
    void textStaysInItsBox_data();
    void textStaysInItsBox();

private:
    QTemporaryDir m_dir;
};

void TestReportOutput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!QPrinterInfo::availablePrinterNames().contains(u"PDF"_s))
        QSKIP("the CUPS \"PDF\" queue is not installed (scripts/start-cups.sh)");
}

void TestReportOutput::printToCups_data()
{
    QTest::addColumn<QString>("printer");
    QTest::addColumn<int>("copies");
    QTest::newRow("named printer") << u"PDF"_s << 1;
    QTest::newRow("name in other case") << u"pdf"_s << 1;
    QTest::newRow("default printer, two copies") << u"默认打印机"_s << 2;
    QTest::newRow("printer not installed goes to the default") << u"NoSuchPrinter"_s << 3;
}

void TestReportOutput::printToCups()
{
    QFETCH(QString, printer);
    QFETCH(int, copies);
    const TestDefaultPrinter defaultPrinter("PDF"); // this test's default, not the machine's
    QCOMPARE(QPrinterInfo::defaultPrinterName(), u"PDF"_s);
    const QString token = UniqueToken("rpt");
    DataSet ds;
    FillSales(ds, 3);
    ReportEngine engine;
    engine.setReportTemplate(SalesTemplate(u"销售清单"_s));
    engine.setDataSet(1, &ds);
    engine.setShowPrintDialog(true); // without a user interface there is no dialog: straight to the printer
    engine.setPrinterName(printer);
    QVERIFY(ReportPrinting::printerList().startsWith(u"默认打印机"_s));
    QString error;
    QVERIFY2(engine.print(&error, copies, token), qPrintable(error));
    const QString pdf = WaitForCupsPdf(token);
    QVERIFY2(!pdf.isEmpty(), qPrintable(u"no PDF for job "_s + token + u" in "_s + CupsPdfFolder()));
    VerifyPrinted(pdf, engine.preparedReport(), copies, m_dir.path());
    QFile::remove(pdf);
}

void TestReportOutput::printerLookedUpByName_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("same spelling") << u"PDF"_s << u"PDF"_s << u"PDF"_s;
    QTest::newRow("other case gives the queue's spelling") << u"pdf"_s << u"PDF"_s << u"PDF"_s;
    QTest::newRow("not installed") << u"NoSuchPrinter"_s << QString() << u"QuorlanBind"_s;
    QTest::newRow("the default's entry is no printer") << u"默认打印机"_s << QString() << u"QuorlanBind"_s;
    QTest::newRow("empty") << QString() << QString() << u"QuorlanBind"_s;
}

void TestReportOutput::printerLookedUpByName()
{
    QFETCH(QString, asked);
    QFETCH(QString, installed);
    QFETCH(QString, resolved);
    if (!ReportPrinting::isInstalled(u"QuorlanBind"_s))
        QSKIP("the second CUPS queue \"QuorlanBind\" is missing (scripts/start-cups.sh)");
    // This test's default printer, not the machine's: the second queue, so that falling back to the
    // default is told apart from taking the first printer installed.
    const TestDefaultPrinter defaultPrinter("QuorlanBind");
    QCOMPARE(ReportPrinting::installedName(asked), installed);
    QCOMPARE(ReportPrinting::isInstalled(asked), !installed.isEmpty());
    QCOMPARE(ReportPrinting::resolve(asked), resolved);
}

void TestReportOutput::thousandRowsPaginateOnPaper()
{
    const QString token = UniqueToken("big");
    DataSet ds;
    FillSales(ds, 1000);
    ReportEngine engine;
    engine.setReportTemplate(SalesTemplate(u"千行清单"_s));
    engine.setDataSet(1, &ds);
    engine.setPrinterName(u"PDF"_s);
    QString error;
    QVERIFY2(engine.print(&error, 1, token), qPrintable(error));
    const int pages = int(engine.preparedReport().pages.size());
    QVERIFY(pages > 10);
    const QString pdf = WaitForCupsPdf(token);
    QVERIFY2(!pdf.isEmpty(), qPrintable(token));
    VerifyPrinted(pdf, engine.preparedReport(), 1, m_dir.path());
    // The pages themselves: header on every page, numbers "第n页/共N页", the sum at the end (the
    // engine's own PDF of the same report, read back exactly).
    const QString own = m_dir.filePath(u"thousand.pdf"_s);
    QVERIFY2(engine.exportTo(ReportExportFormat::Pdf, own, &error), qPrintable(error));
    QCOMPARE(int(engine.preparedReport().pages.size()), pages);
    const QString text = PdfText(own);
    QCOMPARE(text.count(u"千行清单"_s), pages);
    for (int p = 1; p <= pages; ++p)
        QVERIFY2(text.contains(u"第%1页/共%2页"_s.arg(p).arg(pages)), qPrintable(QString::number(p)));
    QVERIFY(text.contains(u"葡萄1000"_s));
    int total = 0;
    for (int i = 0; i < 1000; ++i)
        total += i % 7 + 1;
    QVERIFY(text.contains(u"合计数量：%1"_s.arg(total)));
    QFile::remove(pdf);
}

void TestReportOutput::chineseIsTextInPdf()
{
    DataSet ds;
    FillSales(ds, 5);
    ReportEngine engine;
    engine.setReportTemplate(SalesTemplate(u"中文报表标题"_s));
    engine.setDataSet(1, &ds);
    const QString path = m_dir.filePath(u"chinese.pdf"_s);
    QString error;
    QVERIFY2(engine.exportTo(ReportExportFormat::Pdf, path, &error), qPrintable(error));
    const QString text = PdfText(path);
    QVERIFY2(text.contains(u"中文报表标题"_s), qPrintable(text));
    QVERIFY(text.contains(u"橙子3"_s));
    QVERIFY(text.contains(u"第1页/共1页"_s));
}

void TestReportOutput::pictureAndChartInRenderedPage()
{
    DataSet ds;
    FillDataSet(ds, {u"Month"_s, u"Sales"_s},
                {{u"一月"_s, u"10"_s}, {u"二月"_s, u"30"_s}, {u"三月"_s, u"20"_s}});
    ReportObject picture;
    picture.type = ObjectType::Picture;
    picture.typeName = u"picture"_s;
    picture.name = u"Logo"_s;
    picture.rect = QRectF(0, 0, 40, 30);
    picture.keepAspect = false;
    picture.imageData = SolidJpeg(QColor(220, 20, 20));
    ReportObject chart;
    chart.type = ObjectType::Chart;
    chart.typeName = u"chart"_s;
    chart.name = u"Chart1"_s;
    chart.rect = QRectF(50, 0, 120, 80);
    chart.chartType = ChartType::Bar;
    chart.dataSet = u"DataSet1"_s;
    chart.labelField = u"Month"_s;
    chart.valueField = u"Sales"_s;
    chart.title = u"月销量"_s;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 90, {picture, chart})}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &r = engine.preparedReport();
    QCOMPARE(r.charts.size(), 1);
    QCOMPARE(r.charts.first().labels, (QStringList{u"一月"_s, u"二月"_s, u"三月"_s}));
    QCOMPARE(r.charts.first().values, (QList<double>{10, 30, 20}));
    const double dpi = 100;
    const QImage image = ReportRenderer::pageImage(r, 0, dpi);
    image.save(QString::fromLocal8Bit(qgetenv("QUORLAN_TEST_OUTPUT")) + u"/report-picture-chart.png"_s);
    auto px = [&](double xMm, double yMm) {
        return image.pixelColor(qRound(xMm * dpi / 25.4), qRound(yMm * dpi / 25.4));
    };
    // The picture fills its box at (10,10) + 40x30 mm.
    const QColor inPicture = px(30, 25);
    QVERIFY2(inPicture.red() > 180 && inPicture.green() < 70 && inPicture.blue() < 70,
             qPrintable(inPicture.name()));
    QCOMPARE(px(5, 5), QColor(Qt::white)); // the margin stays white
    // The chart's tallest bar (second of three, value 30) stands in the middle third of the plot.
    int coloured = 0;
    for (double x = 60; x < 180; x += 1)
        for (double y = 20; y < 85; y += 1) {
            const QColor c = px(x, y);
            if (c.saturation() > 80)
                ++coloured;
        }
    QVERIFY2(coloured > 300, qPrintable(QString::number(coloured)));
    const QColor middleBar = px(60 + 10 + 110.0 / 2, 60);
    QVERIFY2(middleBar.saturation() > 80, qPrintable(middleBar.name()));
}

void TestReportOutput::barcodeReadsBack_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("letters and digits") << u"P0012-AB"_s;
    QTest::newRow("digits") << u"6901234567892"_s;
    QTest::newRow("punctuation") << u"Q7 {x}~/#1"_s;
}

void TestReportOutput::barcodeReadsBack()
{
    QFETCH(QString, code);
    if (QStandardPaths::findExecutable(u"zbarimg"_s).isEmpty())
        QSKIP("zbarimg (zbar-tools) is not installed");
    DataSet ds;
    FillDataSet(ds, {u"Code"_s}, {{code}});
    ReportObject barcode;
    barcode.type = ObjectType::Barcode;
    barcode.typeName = u"barcode"_s;
    barcode.name = u"Barcode1"_s;
    barcode.rect = QRectF(10, 10, 90, 25);
    barcode.text = u"[DataSet1.\"Code\"]"_s;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 40, {barcode})}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const QString png = m_dir.filePath(u"barcode.png"_s);
    QVERIFY(ReportRenderer::pageImage(engine.preparedReport(), 0, 300).save(png));
    QProcess zbar;
    zbar.start(u"zbarimg"_s, {u"--raw"_s, u"-q"_s, u"-Scode128.enable"_s, png});
    QVERIFY(zbar.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), code);
    // The data is printed under the bars as text, in the PDF too.
    const QString pdf = m_dir.filePath(u"barcode.pdf"_s);
    QVERIFY2(engine.exportTo(ReportExportFormat::Pdf, pdf, &error), qPrintable(error));
    QVERIFY(PdfText(pdf).contains(code));
    // Characters that Code 128 cannot carry stop the preparation with the object's name, instead of
    // printing a code that does not read back.
    FillDataSet(ds, {u"Code"_s}, {{u"条码"_s}});
    QVERIFY(!engine.prepare(&error));
    QVERIFY2(error.contains(u"\"Barcode1\""_s), qPrintable(error));
}

void TestReportOutput::exportFormats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("file");
    QTest::newRow("pdf") << int(ReportExportFormat::Pdf) << u"out.pdf"_s;
    QTest::newRow("xlsx") << int(ReportExportFormat::Xlsx) << u"out.xlsx"_s;
    QTest::newRow("png") << int(ReportExportFormat::Png) << u"out.png"_s;
    QTest::newRow("bmp") << int(ReportExportFormat::Bmp) << u"out.bmp"_s;
    QTest::newRow("jpeg") << int(ReportExportFormat::Jpeg) << u"out.jpg"_s;
    QTest::newRow("text") << int(ReportExportFormat::Text) << u"out.txt"_s;
    QTest::newRow("csv") << int(ReportExportFormat::Csv) << u"out.csv"_s;
}

void TestReportOutput::exportFormats()
{
    QFETCH(int, format);
    QFETCH(QString, file);
    DataSet ds;
    FillDataSet(ds, {u"Name"_s, u"Qty"_s}, {{u"苹果;红"_s, u"3"_s}, {u"香蕉"_s, u"12.5"_s}});
    ReportEngine engine;
    engine.setReportTemplate(SalesTemplate(u"导出测试"_s));
    engine.setDataSet(1, &ds);
    const QString path = m_dir.filePath(file);
    ReportExportFormat guessed;
    QVERIFY(ReportExport::formatForFile(path, guessed));
    QCOMPARE(int(guessed), format);
    QString error;
    QStringList written;
    QVERIFY2(engine.exportTo(ReportExportFormat(format), path, &error, &written), qPrintable(error));
    QCOMPARE(written, QStringList{path});
    QVERIFY(QFileInfo(path).size() > 0);
    switch (ReportExportFormat(format)) {
    case ReportExportFormat::Pdf: {
        const QString text = PdfText(path);
        QVERIFY(text.contains(u"导出测试"_s) && text.contains(u"香蕉"_s) &&
                text.contains(u"合计数量：15.5"_s));
        break;
    }
    case ReportExportFormat::Xlsx: {
        const QString strings = Unzip(path, u"xl/sharedStrings.xml"_s);
        const QString sheet = Unzip(path, u"xl/worksheets/sheet1.xml"_s);
        QVERIFY2(strings.contains(u"导出测试"_s) && strings.contains(u"苹果;红"_s), qPrintable(strings));
        QVERIFY2(sheet.contains(u"<v>12.5</v>"_s), qPrintable(sheet)); // numbers stay numbers
        QVERIFY(Unzip(path, u"xl/workbook.xml"_s).contains(u"Sheet1"_s));
        break;
    }
    case ReportExportFormat::Png:
    case ReportExportFormat::Bmp:
    case ReportExportFormat::Jpeg: {
        QImage image(path);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(1240, 1754)); // A4 at 150 dpi
        break;
    }
    case ReportExportFormat::Text: {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        // Texts stand at their columns (ten to the inch; a Chinese character takes two).
        QCOMPARE(lines.filter(u"香蕉"_s).value(0),
                 QString(4, u' ') + u"香蕉"_s + QString(35 - 8, u' ') + u"12.5"_s);
        QVERIFY(lines.filter(u"导出测试"_s).size() == 1);
        break;
    }
    case ReportExportFormat::Csv: {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u"\r\n"_s);
        QVERIFY2(lines.contains(u"\"苹果;红\";3"_s), qPrintable(lines.join(u'|')));
        QVERIFY(lines.contains(u"香蕉;12.5"_s));
        QVERIFY(lines.contains(u"合计数量：15.5"_s));
        break;
    }
    }
}

void TestReportOutput::imagesOfSeveralPages()
{
    DataSet ds;
    FillSales(ds, 120);
    ReportEngine engine;
    engine.setReportTemplate(SalesTemplate(u"多页"_s));
    engine.setDataSet(1, &ds);
    QString error;
    QStringList written;
    const QString path = m_dir.filePath(u"pages.png"_s);
    QVERIFY2(engine.exportTo(ReportExportFormat::Png, path, &error, &written), qPrintable(error));
    const int pages = int(engine.preparedReport().pages.size());
    QVERIFY(pages >= 3);
    QCOMPARE(written.size(), pages);
    for (int i = 0; i < pages; ++i) {
        QCOMPARE(written[i], m_dir.filePath(u"pages_%1.png"_s.arg(i + 1)));
        QVERIFY(!QImage(written[i]).isNull());
    }
    QVERIFY(!QFileInfo::exists(path));
}

void TestReportOutput::excelKeepsEveryValue()
{
    // Column A prints the page's text as it is; column B a number through the "#,##0.00" format.
    struct Case
    {
        QString text;
        bool number; // in the workbook as a number (else as the same text)
        double value;
        QString format; // the number's Excel format
    };
    const QList<Case> raw{
        {u"110101199001011234"_s, false, 0, {}}, // an ID number: 18 digits do not fit a double
        {u"20261214000000000001"_s, false, 0, {}},
        {u"NaN"_s, false, 0, {}},
        {u"inf"_s, false, 0, {}},
        {u"-Infinity"_s, false, 0, {}},
        {u"1e5"_s, false, 0, {}},
        {u"007"_s, false, 0, {}},
        {u" 12"_s, false, 0, {}},
        {u"+5"_s, false, 0, {}},
        {u"12,34"_s, false, 0, {}},
        {u"1234567890123456"_s, false, 0, {}},
        {u"-0.00"_s, false, 0, {}},
        {u"3"_s, true, 3, u"0"_s},
        {u"12.5"_s, true, 12.5, u"0.0"_s},
        {u"-3.50"_s, true, -3.5, u"0.00"_s},
        {u"0.05"_s, true, 0.05, u"0.00"_s},
        {u"1,234.50"_s, true, 1234.5, u"#,##0.00"_s},
        {u"123456789012345"_s, true, 123456789012345.0, u"0"_s},
    };
    const QList<Case> formatted{
        {u"1,234,567.50"_s, true, 1234567.5, u"#,##0.00"_s},
        {u"7.00"_s, true, 7, u"#,##0.00"_s},
        {u"-0.25"_s, true, -0.25, u"#,##0.00"_s},
        {u"二十"_s, false, 0, {}}, // not a number: printed as it is, kept as text
    };
    const QStringList amounts{u"1234567.5"_s, u"7"_s, u"-0.25"_s, u"二十"_s};
    QList<QStringList> rows;
    for (int i = 0; i < raw.size(); ++i)
        rows << QStringList{raw[i].text, amounts.value(i)};
    DataSet ds;
    FillDataSet(ds, {u"Text"_s, u"Amount"_s}, rows);
    ReportObject amount = TextObject(u"amount"_s, 100, 0, 50, 6, u"[DataSet1.Amount]"_s);
    amount.format = u"#,##0.00"_s;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(
        BandType::MasterData, 6, {TextObject(u"text"_s, 0, 0, 80, 6, u"[DataSet1.Text]"_s), amount})}));
    engine.setDataSet(1, &ds);
    const QString path = m_dir.filePath(u"values.xlsx"_s);
    QString error;
    QVERIFY2(engine.exportTo(ReportExportFormat::Xlsx, path, &error), qPrintable(error));
    const QJsonArray cells = XlsxCells(path, &error);
    QVERIFY2(!cells.isEmpty(), qPrintable(u"the workbook does not read back: "_s + error));
    QHash<QPair<int, int>, QJsonObject> byPlace;
    for (const QJsonValue &c : cells)
        byPlace.insert({c[u"row"].toInt(), c[u"column"].toInt()}, c.toObject());
    QCOMPARE(byPlace.size(), raw.size() + formatted.size());
    for (int column = 1; column <= 2; ++column) {
        const QList<Case> &cases = column == 1 ? raw : formatted;
        for (int i = 0; i < cases.size(); ++i) {
            const Case &expected = cases[i];
            const QJsonObject cell = byPlace.value({i + 1, column});
            const QByteArray what =
                expected.text.toUtf8() + " -> " + QJsonDocument(cell).toJson(QJsonDocument::Compact);
            QVERIFY2(cell[u"number"].toBool() == expected.number, what.constData());
            if (expected.number) {
                QVERIFY2(cell[u"value"].toDouble() == expected.value, what.constData());
                QVERIFY2(cell[u"format"].toString() == expected.format, what.constData());
            } else {
                QVERIFY2(cell[u"value"].toString() == expected.text, what.constData()); // byte for byte
            }
        }
    }
}

void TestReportOutput::textStaysInItsBox_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRectF>("own");       // mm on the page: where the text prints
    QTest::addColumn<QRectF>("neighbour"); // mm on the page: where it must not
    // The report title band lies at (10, 10) and is as tall as its objects; an empty band follows.
    QTest::newRow("second line of a wrapped text in a one-line box")
        << u"wrapped"_s << QRectF(10, 10, 40, 6) << QRectF(10, 16, 40, 20);
    QTest::newRow("wordWrap false runs into the next cell")
        << u"cell"_s << QRectF(10, 10, 30, 6) << QRectF(40, 10, 60, 6);
    QTest::newRow("wordWrap false runs past the page edge")
        << u"edge"_s << QRectF(160, 10, 40, 6) << QRectF(200, 10, 10, 6);
    QTest::newRow("36 pt text in a 9 mm box") << u"big"_s << QRectF(10, 10, 60, 9) << QRectF(10, 19, 60, 20);
    QTest::newRow("grid cell") << u"grid"_s << QRectF(10, 10, 30, 6) << QRectF(10, 16, 30, 6);
}

// A text that does not fit its box is cut off at the box's edges: nothing of it is printed on its
// neighbours, below, beside or past the paper's edge.
void TestReportOutput::textStaysInItsBox()
{
    QFETCH(QString, kind);
    QFETCH(QRectF, own);
    QFETCH(QRectF, neighbour);
    const QString longText = u"很长的文字需要折行显示，放不下的部分不能压到别的格子上。"_s.repeated(3);
    QList<ReportObject> objects;
    double height = 6;
    if (kind == u"wrapped"_s) {
        objects << TextObject(u"note"_s, 0, 0, 40, 6, longText);
    } else if (kind == u"cell"_s || kind == u"edge"_s) {
        ReportObject text = TextObject(u"long"_s, own.x() - 10, 0, own.width(), 6, longText);
        text.wordWrap = false;
        objects << text << TextObject(u"next"_s, own.right() - 10, 0, 60, 6, QString());
    } else if (kind == u"big"_s) {
        ReportObject text = TextObject(u"big"_s, 0, 0, 60, 9, u"大字标题大字标题"_s);
        text.font.size = 36;
        objects << text;
        height = 9;
    } else {
        ReportObject grid = TextObject(u"Grid1"_s, 0, 0, 60, 12, QString());
        grid.type = ObjectType::Grid;
        grid.typeName = u"grid"_s;
        grid.cells = {{longText, u"甲"_s}, {QString(), u"乙"_s}};
        objects << grid;
        height = 12;
    }
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate(
        {MakeBand(BandType::ReportTitle, height, objects), MakeBand(BandType::Summary, 40, {})}));
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const double dpi = 150;
    const QImage page = ReportRenderer::pageImage(engine.preparedReport(), 0, dpi);
    page.save(QString::fromLocal8Bit(qgetenv("QUORLAN_TEST_OUTPUT")) + u"/report-clip-"_s + kind + u".png"_s);
    QVERIFY2(InkIn(page, own, dpi, 0) > 50, "the text is not printed in its own box");
    QCOMPARE(InkIn(page, neighbour, dpi), 0);
}

QUORLAN_TEST_MAIN(TestReportOutput)
#include "tst_reportoutput.moc"
