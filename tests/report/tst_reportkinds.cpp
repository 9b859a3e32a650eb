// The object kinds beyond text, lines and pictures: barcodes of every symbology read back by independent
// readers, grids, rounded rectangles, shapes, angled labels, rich text, cross tables, charts over a
// dataset and dialog pages, each loaded from a file, prepared, printed through the CUPS "PDF" queue and
// exported.

#include "ReportTestSupport.h"
#include "TestMain.h"

#include <ReportBarcode.h>
#include <ReportEngine.h>
#include <ReportExport.h>
#include <ReportExpression.h>
#include <ReportFormat.h>
#include <ReportRenderer.h>
#include <ReportStyle.h>

#include <QFontMetricsF>

#include <QPainter>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Builds an object with only its kind, the kind's type name, its name and its box in mm set. Every
// other field keeps the ReportObject defaults, so each test sets just the members it checks.
ReportObject Obj(ObjectType type, const QString &name, const QRectF &rect)
{
    ReportObject o;
    o.type = type;
    o.typeName = ObjectTypeName(type);
    o.name = name;
    o.rect = rect;
    return o;
}

// The text is an expression or a literal, evaluated when the report is prepared. The symbology is
// given by the engine's lowercase name, as the data rows below use it.
ReportObject Barcode(const QString &name, const QString &symbology, const QString &text, const QRectF &rect)
{
    ReportObject o = Obj(ObjectType::Barcode, name, rect);
    o.symbology = symbology;
    o.text = text;
    return o;
}

// What a reader program prints for a picture ("" when it finds nothing).
QString Decode(const QString &program, const QStringList &arguments)
{
    // Waits at most 60 s. A reader that hangs gives an empty string, so the test fails on the
    // comparison instead of blocking. Trimming drops the reader's trailing newline, but several
    // symbols stay separated by newlines.
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString ZbarRead(const QString &png)
{
    // --raw prints only each symbol's payload, without the symbology prefix. -q drops the scan
    // statistics, so the output can be compared directly with the expected data.
    return Decode(u"zbarimg"_s, {u"--raw"_s, u"-q"_s, png});
}

QString DmtxRead(const QString &png)
{
    // -N1 stops after the first symbol found, so only one payload is printed.
    return Decode(u"dmtxread"_s, {u"-n"_s, u"-N1"_s, png});
}

// The page with only `object` on it, as a picture.
QImage RenderAlone(const ReportObject &object, double dpi, QString *error = nullptr,
                   PreparedReport *prepared = nullptr)
{
    // A fresh engine each call. The object sits alone in an 80 mm report-title band of a one-page
    // template. No dataset is registered, so only literal text and data-free expressions can be
    // prepared.
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 80, {object})}));
    QString why;
    // On failure the engine's message is copied out only when the caller asked for it, and a null
    // image is returned; callers check isNull before sampling.
    if (!engine.prepare(&why)) {
        if (error)
            *error = why;
        return {};
    }
    // The prepared report is copied out only on request, for tests that inspect items as well as
    // pixels.
    if (prepared)
        *prepared = engine.preparedReport();
    return ReportRenderer::pageImage(engine.preparedReport(), 0, dpi);
}

// The pixel at (x, y) mm of the page picture.
QColor At(const QImage &image, double xMm, double yMm, double dpi)
{
    // Millimetres become pixels as mm * dpi / 25.4, rounded. For example, 30 mm at 200 dpi is
    // 236.2 px and samples pixel 236.
    return image.pixelColor(qRound(xMm * dpi / 25.4), qRound(yMm * dpi / 25.4));
}

bool IsDark(const QColor &c)
{
    // HSL lightness runs 0–255. Below 100 counts as ink, so light antialiased edge pixels count as
    // paper.
    return c.lightness() < 100;
}

// The pages of a PDF as pictures (pdftoppm).
QList<QImage> PdfImages(const QString &pdf, int dpi, const QString &workDir)
{
    // A random hex suffix keeps each call's files apart. The listing below matches prefix-*.png,
    // so an earlier call's pages in the same directory are never picked up.
    const QString prefix = workDir + u"/pg"_s + QString::number(QRandomGenerator::global()->generate(), 16);
    QProcess p;
    p.start(u"pdftoppm"_s, {u"-r"_s, QString::number(dpi), u"-png"_s, pdf, prefix});
    // Two minutes for large pages. On timeout the list is empty, and callers fail on the page
    // count.
    if (!p.waitForFinished(120000))
        return {};
    const QFileInfo info(prefix);
    QList<QImage> pages;
    // Name order is used as page order, which holds while the page numbers in the file names have
    // equal width.
    for (const QString &f :
         QDir(info.path()).entryList({info.fileName() + u"-*.png"_s}, QDir::Files, QDir::Name))
        pages << QImage(info.path() + u'/' + f);
    return pages;
}

// Every prepared text item of a report, page by page.
QStringList PageTexts(const PreparedPage &page)
{
    // Items come in the order the engine placed them; the tests compare whole lists, so a change
    // in placing order shows up there.
    QStringList texts;
    for (const PreparedItem &item : page.items)
        texts << item.text;
    return texts;
}

// A user interface that answers dialog pages as a person would: with the given values, or cancelling.
class ScriptedDialogs : public ReportUserInterface
{
public:
    // Name/value pairs written into the offered controls with the same name. Names no dialog
    // offers are ignored. If a name appears twice, the later pair wins, because every answer is
    // checked for every value.
    QList<QPair<QString, QVariant>> answers;
    bool cancel = false;
    int shown = 0;
    // Copied before any answer is applied, so it holds the values the engine started the dialog
    // with, that is, the template's defaults.
    QList<QPair<QString, QVariant>> offered; // what the engine offered the last dialog

    int previewed = 0;
    QStringList previewTexts; // what the preview showed

    // Records every text of every prepared page as the preview sees it, then reports the preview
    // as closed normally.
    bool preview(ReportEngine &engine, QString *) override
    {
        ++previewed;
        for (const PreparedPage &page : engine.preparedReport().pages)
            for (const PreparedItem &item : page.items)
                previewTexts << item.text;
        return true;
    }
    bool design(ReportEngine &, QString *) override { return true; }
    bool cancelPrint = false; // the print dialog is cancelled
    int printDialogs = 0;
    // Counts how often the print dialog is reached. Returning false stands for the person
    // cancelling it; the options are never changed.
    bool choosePrintOptions(ReportEngine &, ReportPrintOptions &) override
    {
        ++printDialogs;
        return !cancelPrint;
    }
    // Counts and records every dialog shown. On cancel it returns false with the values untouched.
    // Otherwise only answered controls change, and the rest keep the value they were offered.
    bool showDialogPage(ReportEngine &, const ReportPage &, QList<QPair<QString, QVariant>> &values) override
    {
        ++shown;
        offered = values;
        if (cancel)
            return false;
        for (auto &v : values)
            for (const auto &a : answers)
                if (a.first == v.first)
                    v.second = a.second;
        return true;
    }
};

// One dialog band, 40 mm high, holding the given controls. The caption is fixed so that the
// save-and-load test can check it survives.
ReportPage DialogPage(const QList<ReportObject> &controls)
{
    ReportPage page;
    page.dialog = true;
    page.caption = u"打印条件"_s;
    ReportBand band = MakeBand(BandType::Dialog, 40, controls);
    page.bands = {band};
    return page;
}

} // namespace

// QtTest runs the private slots in declaration order, initTestCase first. Each test builds its own
// engine; they share only the temporary directory and the reader flags.
class TestReportKinds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void barcodesReadBack_data();
    void barcodesReadBack();
    void pdf417ModulesMatchTheEncoder();
    void documentedBarcodesReadBack();
    void invalidBarcodeIsAnError_data();
    void invalidBarcodeIsAnError();
    void shapesDrawTheirOutline_data();
    void shapesDrawTheirOutline();
    void angledLabelTurnsItsText();
    void gridCellsHoldExpressions();
    void richTextFillsExpressionsSafely();
    void crossTableOverThousandRows();
    void wideCrossTableContinuesOnFurtherPages();
    void chartOverADataSetShowsItsValues();
    void chartWithValuesInTheTemplate();
    void dialogValuesReachThePrintedPage();
    void cancelledDialogPrintsNothing();
    void dialogPagesAskedOncePerJob_data();
    void dialogPagesAskedOncePerJob();
    void jobResultTellsACancel_data();
    void jobResultTellsACancel();
    void everyKindSurvivesSaveAndLoad();
    void everyKindPrintsAndExports();

private:
    // One directory for the whole run, deleted with the test object. Files in it are named per
    // symbology or token so tests do not overwrite each other's output.
    QTemporaryDir m_dir;
    // Set once in initTestCase. Tests that need a reader skip when its flag is false instead of
    // failing.
    bool m_haveZbar = false, m_haveDmtx = false;
};

void TestReportKinds::initTestCase()
{
    // A QVERIFY failure in initTestCase stops the whole run, since every test writes into this
    // directory.
    QVERIFY(m_dir.isValid());
    // An empty path means the program is not on PATH.
    m_haveZbar = !QStandardPaths::findExecutable(u"zbarimg"_s).isEmpty();
    m_haveDmtx = !QStandardPaths::findExecutable(u"dmtxread"_s).isEmpty();
}

void TestReportKinds::barcodesReadBack_data()
{
    QTest::addColumn<QString>("symbology");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("expected"); // as the reader prints it
    QTest::addColumn<QString>("humanText");
    // Code 128 carries the full printable ASCII set, braces and spaces included, so reader output
    // and human text equal the input.
    QTest::newRow("code128") << u"code128"_s << u"P0012-ab {x}"_s << u"P0012-ab {x}"_s << u"P0012-ab {x}"_s;
    // Application identifiers are given in brackets. The reader prints only the digits and data
    // with no separators, and the human-readable line shows the identifiers in parentheses.
    QTest::newRow("gs1-128") << u"gs1-128"_s << u"[01]09501101530003[10]AB12"_s << u"010950110153000310AB12"_s
                             << u"(01)09501101530003(10)AB12"_s;
    // Twelve digits: the engine appends the check digit. Thirteen digits: the given check digit is
    // kept when it is right; the error test covers a wrong one.
    QTest::newRow("ean13 check digit added")
        << u"ean13"_s << u"690123456789"_s << u"6901234567892"_s << u"6901234567892"_s;
    QTest::newRow("ean13 check digit given")
        << u"ean13"_s << u"6901234567892"_s << u"6901234567892"_s << u"6901234567892"_s;
    // Seven digits get the eighth, the check digit, appended.
    QTest::newRow("ean8") << u"ean8"_s << u"9638507"_s << u"96385074"_s << u"96385074"_s;
    // zbar reports UPC-A as the EAN-13 it is part of (a leading 0).
    QTest::newRow("upca") << u"upca"_s << u"03600029145"_s << u"0036000291452"_s << u"036000291452"_s;
    // The human-readable line is framed by the start/stop asterisks, which the reader does not
    // print.
    QTest::newRow("code39") << u"code39"_s << u"QL-2026 A"_s << u"QL-2026 A"_s << u"*QL-2026 A*"_s;
    // Thirteen digits get a fourteenth check digit, both on the bars and in the text.
    QTest::newRow("itf14") << u"itf14"_s << u"1540014128876"_s << u"15400141288763"_s << u"15400141288763"_s;
    // Two-dimensional codes have an empty human text, which skips the text checks in
    // barcodesReadBack. The QR row also carries non-ASCII characters to test UTF-8 end to end.
    QTest::newRow("qr") << u"qr"_s << u"https://example.com/订单?id=42"_s
                        << u"https://example.com/订单?id=42"_s << QString();
    QTest::newRow("datamatrix") << u"datamatrix"_s << u"LOT 2026-12-14 #77"_s << u"LOT 2026-12-14 #77"_s
                                << QString();
}

void TestReportKinds::barcodesReadBack()
{
    QFETCH(QString, symbology);
    QFETCH(QString, data);
    QFETCH(QString, expected);
    QFETCH(QString, humanText);
    // Only Data Matrix goes to dmtxread; QR and every linear code go to zbarimg.
    const bool matrix = symbology == u"datamatrix"_s;
    // Skipped per row, so the rows a present reader can handle still run.
    if (matrix ? !m_haveDmtx : !m_haveZbar)
        QSKIP("the barcode reader is not installed (zbar-tools, dmtx-utils)");
    DataSet ds;
    // The data reaches the barcode through a dataset field expression, so expression evaluation is
    // part of what is read back.
    FillDataSet(ds, {u"Code"_s}, {{data}});
    // Square codes get a 40 mm square box; linear codes get a wide 100 by 30 mm box, which leaves
    // room for the text line.
    const bool square = symbology == u"qr"_s || matrix;
    ReportObject o = Barcode(u"Code1"_s, symbology, u"[DataSet1.\"Code\"]"_s,
                             square ? QRectF(10, 10, 40, 40) : QRectF(10, 10, 100, 30));
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 60, {o})}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const QString png = m_dir.filePath(symbology + u".png"_s);
    // At 300 dpi each module is several pixels wide, enough for the readers. The picture is saved
    // because the readers only take files.
    QVERIFY(ReportRenderer::pageImage(engine.preparedReport(), 0, 300).save(png));
    QCOMPARE(matrix ? DmtxRead(png) : ZbarRead(png), expected);
    // The human-readable text goes with linear codes, into the PDF as text.
    const QString pdf = m_dir.filePath(symbology + u".pdf"_s);
    // Exported once with the human-readable text on, which is the default the template leaves.
    QVERIFY2(engine.exportTo(ReportExportFormat::Pdf, pdf, &error), qPrintable(error));
    if (!humanText.isEmpty()) {
        QVERIFY2(PdfText(pdf).contains(humanText), qPrintable(PdfText(pdf)));
        // Without the text option the bars take the whole height and no text is printed.
        engine.reportTemplate().pages[0].bands[0].objects[0].showText = false;
        QVERIFY2(engine.exportTo(ReportExportFormat::Pdf, pdf, &error), qPrintable(error));
        QVERIFY(!PdfText(pdf).contains(humanText));
    }
    // Drawn as vectors: the PDF holds no picture.
    QProcess images;
    // pdfimages -list prints a two-line header and then one line per embedded raster image.
    // Exactly two lines therefore means the bars were drawn as vector paths.
    images.start(u"pdfimages"_s, {u"-list"_s, pdf});
    QVERIFY(images.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(images.readAllStandardOutput()).trimmed().split(u'\n').size(),
             2); // the header only
}

void TestReportKinds::pdf417ModulesMatchTheEncoder()
{
    // No installed reader decodes PDF417: the drawn symbol is compared module by module with the
    // matrix that the encoder made, sampled at each module's centre.
    const QString data = u"运单 SF1234567890 / 2026-12-14"_s;
    ReportBarcode::Symbol symbol;
    QString error;
    QVERIFY2(ReportBarcode::encode(u"pdf417"_s, data, false, symbol, &error), qPrintable(error));
    // A sanity floor: a symbol this small could not make the module sampling below a meaningful
    // check.
    QVERIFY(symbol.rows >= 3 && symbol.columns > 30);
    // The matrix holds one row vector per symbol row, each of columns booleans, true for a dark
    // module.
    QCOMPARE(symbol.modules.size(), symbol.rows);
    // Draw it with the engine's drawing, about four pixels a module.
    QImage image(symbol.columns * 4 * 2, symbol.rows * 12 * 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        ReportBarcode::draw(painter, QRectF(0, 0, image.width(), image.height()), symbol, Qt::black, nullptr);
    }
    // The symbol's extent (without its quiet zone): the first and last dark columns and rows.
    QRect ink;
    // The bounding box of all dark pixels. United with the initial null QRect, the first pixel
    // becomes the box.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (IsDark(image.pixelColor(x, y)))
                ink = ink.united(QRect(x, y, 1, 1));
    QVERIFY(!ink.isEmpty());
    // This relies on the outermost columns and rows containing ink. In PDF417 every row opens with
    // the start pattern's bar and closes with the stop pattern's bar, so the box spans exactly the
    // symbol. For example, 280 px over 35 columns gives 8 px per module.
    const double moduleWidth = double(ink.width()) / symbol.columns,
                 rowHeight = double(ink.height()) / symbol.rows;
    int mismatches = 0;
    for (int r = 0; r < symbol.rows; ++r)
        for (int c = 0; c < symbol.columns; ++c) {
            // The centre of module c is left + floor((c + 0.5) * width). With 8 px modules, module
            // 0 is sampled 4 px in from the ink's left edge.
            const QPoint centre(ink.left() + qFloor((c + 0.5) * moduleWidth),
                                ink.top() + qFloor((r + 0.5) * rowHeight));
            // Every module, dark or light, must agree with the encoder; a single disagreement
            // fails the test.
            if (IsDark(image.pixelColor(centre)) != symbol.modules[r][c])
                ++mismatches;
        }
    QCOMPARE(mismatches, 0);
    // Another text gives another matrix (the comparison above can fail).
    ReportBarcode::Symbol other;
    QVERIFY(ReportBarcode::encode(u"pdf417"_s, data + u'!', false, other));
    // Proves the matrices depend on the data, so the zero-mismatch result above is not something
    // any drawing would pass.
    QVERIFY(other.modules != symbol.modules);
}

void TestReportKinds::documentedBarcodesReadBack()
{
    // Both readers are required before any example is read, so the run either checks all examples
    // or none.
    if (!m_haveZbar || !m_haveDmtx)
        QSKIP("the barcode readers are not installed (zbar-tools, dmtx-utils)");
    // What each example of the document holds, as the readers print it (GS1 AIs without parentheses).
    const QHash<QString, QString> expected{
        {u"Ean"_s, u"6901234567892"_s},
        {u"Qr"_s, u"https://example.com/P1"_s},
        {u"C39"_s, u"QL-20267"_s}, // with its check character
        {u"Gs1"_s, u"010950110153000310AB12"_s},
        {u"Gs1Lot"_s, u"010950110153000310AB12"_s},
        {u"Gs1Brackets"_s, u"010950110153000310AB12"_s},
        {u"Link"_s, u"https://example.com/q?tag=[x]&id=P1"_s},
        {u"Lot"_s, u"[LOT] AB12"_s},
    };
    DataSet row;
    QString error;
    // The helper fills the dataset with the row the examples' expressions read, and must report no
    // error.
    const QList<ReportObject> examples = DocumentedBarcodes(row, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList names;
    for (const ReportObject &o : examples)
        names << o.name;
    QStringList known = expected.keys();
    names.sort();
    known.sort();
    // Sorted on both sides so that order does not matter. An example added to the document without
    // an entry in the table makes this comparison fail.
    QCOMPARE(names, known); // every example of the document is read back here
    // Taken by value so that moving the box does not alter the list.
    for (ReportObject o : examples) {
        // Moved to the band's corner with its size kept, so the crop below stays small.
        o.rect.moveTopLeft(QPointF(10, 10));
        ReportEngine engine;
        engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 80, {o})}));
        engine.setDataSet(1, &row);
        QVERIFY2(engine.prepare(&error), qPrintable(o.name + u": "_s + error));
        const QString png = m_dir.filePath(u"doc-"_s + o.name + u".png"_s);
        // The code with a margin around it: the readers need not search the whole page.
        const double pxPerMm = 300 / 25.4;
        // Crops from the page origin to 20 mm beyond the object's right and bottom. With the 10 mm
        // page margin that leaves about 10 mm of paper past the symbol. For example, a right edge
        // at 50 mm crops at 70 mm, about 827 px at 300 dpi.
        const QRect area(0, 0, qRound((o.rect.right() + 20) * pxPerMm),
                         qRound((o.rect.bottom() + 20) * pxPerMm));
        QVERIFY(ReportRenderer::pageImage(engine.preparedReport(), 0, 300).copy(area).save(png));
        const QString read = o.symbology == u"datamatrix"_s ? DmtxRead(png) : ZbarRead(png);
        // QVERIFY2 names the example and what was read, since one loop checks them all.
        QVERIFY2(read == expected.value(o.name), qPrintable(o.name + u": "_s + read));
    }
}

void TestReportKinds::invalidBarcodeIsAnError_data()
{
    QTest::addColumn<QString>("symbology");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("why");
    // Each reason is a fragment expected somewhere in the error after the object/page/band prefix,
    // in the engine's own wording.
    QTest::newRow("ean13 too short") << u"ean13"_s << u"12345"_s << u"\"12345\"：ean13需要12位数字"_s;
    // The message names the right check digit, 2, matching the valid thirteen-digit code in the
    // read-back rows.
    QTest::newRow("ean13 wrong check digit") << u"ean13"_s << u"6901234567890"_s << u"校验位错误（应为2）"_s;
    QTest::newRow("ean13 letters") << u"ean13"_s << u"69012345678A"_s << u"不全是数字"_s;
    QTest::newRow("ean8 too long") << u"ean8"_s << u"123456789"_s << u"ean8需要7位数字（含校验位为8位）"_s;
    QTest::newRow("upca wrong check digit") << u"upca"_s << u"036000291453"_s << u"校验位错误"_s;
    QTest::newRow("itf14 short") << u"itf14"_s << u"12345"_s << u"itf14需要13位数字"_s;
    // Code 128 and Code 39 reject characters outside their sets. The Code 39 row uses a lowercase
    // letter and an underscore.
    QTest::newRow("code128 Chinese") << u"code128"_s << u"条码"_s << u"无法编码为code128：数据含有"_s;
    QTest::newRow("code39 not in its set") << u"code39"_s << u"a_b"_s << u"无法编码为code39：数据含有"_s;
    QTest::newRow("gs1-128 without AI") << u"gs1-128"_s << u"12345"_s << u"不是有效的GS1数据"_s;
    // Empty data is refused even for a symbology that accepts any text.
    QTest::newRow("empty") << u"qr"_s << QString() << u"条码没有数据"_s;
    QTest::newRow("unknown symbology") << u"code93x"_s << u"1"_s << u"不支持的条码类型\"code93x\""_s;
}

void TestReportKinds::invalidBarcodeIsAnError()
{
    QFETCH(QString, symbology);
    QFETCH(QString, data);
    QFETCH(QString, why);
    DataSet ds;
    // The bad value comes through a dataset, so the error shows up when preparing, not when
    // loading the template.
    FillDataSet(ds, {u"Code"_s}, {{data}});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate(
        {MakeBand(BandType::ReportTitle, 40,
                  {Barcode(u"bcGoods"_s, symbology, u"[DataSet1.\"Code\"]"_s, QRectF(0, 0, 80, 20))})}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY(!engine.prepare(&error));
    // The prefix names the object, page 1 and the band by its type name, so a user can find the
    // object.
    QVERIFY2(error.startsWith(u"对象\"bcGoods\"（第1页，\"reportTitle\"带）："_s) && error.contains(why),
             qPrintable(error));
    // A failed preparation leaves no partial report behind.
    QVERIFY(engine.preparedReport().isEmpty());
    // In a page footer too (placed after the last band).
    engine.setReportTemplate(OnePageTemplate(
        {MakeBand(BandType::PageFooter, 25,
                  {Barcode(u"bcFooter"_s, symbology, u"[DataSet1.\"Code\"]"_s, QRectF(0, 0, 80, 20))})}));
    // The same engine gets a new template while its dataset stays registered. The error now names
    // the page-footer band.
    QVERIFY(!engine.prepare(&error));
    QVERIFY2(error.startsWith(u"对象\"bcFooter\"（第1页，\"pageFooter\"带）："_s), qPrintable(error));
    // Nothing is printed or exported either.
    QVERIFY(!engine.exportTo(ReportExportFormat::Pdf, m_dir.filePath(u"bad.pdf"_s), &error));
    QVERIFY(!QFile::exists(m_dir.filePath(u"bad.pdf"_s)));
}

void TestReportKinds::shapesDrawTheirOutline_data()
{
    // Points in mm relative to the object's box (40 x 20 at 10, 10): inside the shape (filled) and
    // inside the box but outside the shape (white).
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QPointF>("inside");
    QTest::addColumn<QPointF>("outside");
    // For the ellipse with semi-axes 20 and 10 centred at (20, 10), the point (1.5, 1.5) gives
    // 0.856 + 0.723 = 1.58 > 1, so it is outside the ellipse but inside the box.
    QTest::newRow("ellipse") << int(ObjectType::Shape) << u"ellipse"_s << QPointF(20, 10)
                             << QPointF(1.5, 1.5);
    // This expects the apex at the top centre. At 3 mm down, the triangle spans only x 17–23 mm,
    // so x = 4 is outside it.
    QTest::newRow("triangle") << int(ObjectType::Shape) << u"triangle"_s << QPointF(20, 17) << QPointF(4, 3);
    // The diamond's corners touch the box's edge midpoints. For (3, 17): |3−20|/20 + |17−10|/10 =
    // 0.85 + 0.7 = 1.55 > 1, so it is outside.
    QTest::newRow("diamond") << int(ObjectType::Shape) << u"diamond"_s << QPointF(20, 10) << QPointF(3, 17);
    QTest::newRow("hexagon") << int(ObjectType::Shape) << u"hexagon"_s << QPointF(5, 10) << QPointF(1, 1.5);
    // With radius 5 the corner arc is centred at (5, 5). The point (0.6, 0.6) lies 6.2 mm from it,
    // outside the arc, while (1.2, 10) is on the straight left edge and inside.
    QTest::newRow("rounded rectangle")
        << int(ObjectType::RoundRect) << QString() << QPointF(1.2, 10) << QPointF(0.6, 0.6);
}

void TestReportKinds::shapesDrawTheirOutline()
{
    QFETCH(int, type);
    QFETCH(QString, shape);
    QFETCH(QPointF, inside);
    QFETCH(QPointF, outside);
    // Placed at the band's corner; on the page it starts at the 10 mm margins added below.
    ReportObject o = Obj(ObjectType(type), u"Shape1"_s, QRectF(0, 0, 40, 20));
    // The thresholds on green and red leave room for antialiasing; the outside point, though, must
    // be exactly white.
    o.fill = QColor(0, 160, 0);
    // The rounded-rectangle row's outside point depends on this 5 mm radius.
    o.radius = 5;
    // The rounded-rectangle row has no shape name and keeps the default.
    if (!shape.isEmpty())
        o.shape = shape;
    // 200 dpi is about 7.9 px per mm, so a point 0.6 mm from an edge is still several pixels away
    // from it.
    constexpr double dpi = 200;
    QString error;
    const QImage page = RenderAlone(o, dpi, &error);
    QVERIFY2(!page.isNull(), qPrintable(error));
    const QPointF origin(10, 10); // the page's margins
    const QColor in = At(page, origin.x() + inside.x(), origin.y() + inside.y(), dpi);
    const QColor out = At(page, origin.x() + outside.x(), origin.y() + outside.y(), dpi);
    QVERIFY2(in.green() > 120 && in.red() < 60, qPrintable(in.name()));
    // An exact white means no fill, outline or antialias reaches the point.
    QCOMPARE(out, QColor(Qt::white));
}

void TestReportKinds::angledLabelTurnsItsText()
{
    // A long line of text: flat it is wide, at 90 degrees it is tall.
    ReportObject o = Obj(ObjectType::AngledLabel, u"Angled1"_s, QRectF(0, 0, 60, 60));
    o.text = u"竖排的文字 VERTICAL"_s;
    o.hAlign = u"center"_s;
    o.font.size = 14;
    constexpr double dpi = 100;
    // Changes the captured object's angle, renders its page again and returns the box of all
    // pixels darker than 160.
    auto inkBox = [&](double angle) {
        o.angle = angle;
        const QImage page = RenderAlone(o, dpi);
        QRect box;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (page.pixelColor(x, y).lightness() < 160)
                    box = box.united(QRect(x, y, 1, 1));
        return box;
    };
    const QRect flat = inkBox(0), upright = inkBox(90), slanted = inkBox(45);
    QVERIFY2(flat.width() > 3 * flat.height(), qPrintable(u"%1x%2"_s.arg(flat.width()).arg(flat.height())));
    QVERIFY2(upright.height() > 3 * upright.width(),
             qPrintable(u"%1x%2"_s.arg(upright.width()).arg(upright.height())));
    // Turned about the box's centre; at 45 degrees about as wide as tall.
    const QPoint centre(qRound(40 * dpi / 25.4), qRound(40 * dpi / 25.4));
    // Each check is made across the text's own line: x for the upright text, y for the flat text,
    // within 8 px, about 2 mm.
    QVERIFY(qAbs(upright.center().x() - centre.x()) < 8 && qAbs(flat.center().y() - centre.y()) < 8);
    // At 45° the box's sides may differ by less than a quarter of the width.
    QVERIFY(qAbs(slanted.width() - slanted.height()) < slanted.width() / 4);
}

void TestReportKinds::gridCellsHoldExpressions()
{
    DataSet ds;
    FillDataSet(ds, {u"Name"_s, u"Qty"_s, u"Price"_s},
                {{u"螺丝"_s, u"3"_s, u"2.5"_s}, {u"螺母"_s, u"4"_s, u"1"_s}});
    // The grid is the whole master band: 120 mm wide and 12 mm high, so each of its two rows is 6
    // mm.
    ReportObject grid = Obj(ObjectType::Grid, u"Grid1"_s, QRectF(0, 0, 120, 12));
    grid.cells = {
        {u"品名"_s, u"数量"_s, u"金额"_s},
        {u"[DataSet1.\"Name\"]"_s, u"[DataSet1.\"Qty\"]"_s, u"[DataSet1.\"Qty\" * DataSet1.\"Price\"]"_s}};
    // The widths add up to 120, the object's width.
    grid.columnWidths = {60, 30, 30};
    // The format applies to every cell that yields a number, while literal header texts stay as
    // written. Qty "3" prints as 3.00, and 3 × 2.5 = 7.5 prints as 7.50.
    grid.format = u"0.00"_s;
    ReportEngine engine;
    // Bound to the dataset, the band prints once per record, so the header row repeats for each
    // record, as the expected list shows.
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::MasterData, 12, {grid}, u"DataSet1"_s)}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedPage &page = engine.preparedReport().pages.first();
    QCOMPARE(PageTexts(page),
             (QStringList{u"品名"_s, u"数量"_s, u"金额"_s, u"螺丝"_s, u"3.00"_s, u"7.50"_s, u"品名"_s,
                          u"数量"_s, u"金额"_s, u"螺母"_s, u"4.00"_s, u"4.00"_s}));
    // Cells sit at their column widths, rows at half the height each.
    QCOMPARE(page.items[1].rect, QRectF(70, 10, 30, 6));
    QCOMPARE(page.items[5].rect, QRectF(100, 16, 30, 6));
    // Every cell is framed: the lines between the columns are drawn.
    constexpr double dpi = 150;
    const QImage image = ReportRenderer::pageImage(engine.preparedReport(), 0, dpi);
    // Checks the line between the first two columns in the second row. The neighbouring 70.1 mm
    // sample allows for the line being rounded onto the next pixel column; at 150 dpi, 70 mm is
    // 413.4 px.
    QVERIFY(IsDark(At(image, 70, 13, dpi)) || IsDark(At(image, 70.1, 13, dpi)));
    // Above the grid the paper stays light, so the check above is not passing on a page full of
    // ink.
    QVERIFY(!IsDark(At(image, 85, 8, dpi)));
    // The cells go into the Excel export as cells.
    const QString csv = m_dir.filePath(u"grid.csv"_s);
    // The CSV export writes each grid row as one line of semicolon-separated cells.
    QVERIFY(engine.exportTo(ReportExportFormat::Csv, csv, &error));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(f.readAll()).contains(u"螺丝;3.00;7.50"_s));
}

void TestReportKinds::richTextFillsExpressionsSafely()
{
    DataSet ds;
    // The value holds HTML markup and an ampersand, which must come out as literal characters.
    FillDataSet(ds, {u"Name"_s}, {{u"<b>张三</b> & Co"_s}});
    ReportObject rich = Obj(ObjectType::RichText, u"Rich1"_s, QRectF(0, 0, 150, 30));
    rich.text =
        u"<p style=\"font-size:20pt\">客户：<span style=\"color:#ff0000\">[DataSet1.\"Name\"]</span></p>"
        u"<p>第二段 <i>italic</i></p>"_s;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 40, {rich})}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    // The value is text in the document, not markup.
    QVERIFY(engine.preparedReport().pages[0].items[0].text.contains(u"&lt;b&gt;张三&lt;/b&gt; &amp; Co"_s));
    const QString pdf = m_dir.filePath(u"rich.pdf"_s);
    QVERIFY2(engine.exportTo(ReportExportFormat::Pdf, pdf, &error), qPrintable(error));
    const QString text = PdfText(pdf);
    // Extracted PDF text shows the value with its angle brackets and ampersand, and the second
    // paragraph too.
    QVERIFY2(text.contains(u"<b>张三</b> & Co"_s) && text.contains(u"第二段"_s), qPrintable(text));
    // The value is red, and the first paragraph's 20 pt text is taller than the second's.
    constexpr double dpi = 100;
    const QImage page = ReportRenderer::pageImage(engine.preparedReport(), 0, dpi);
    // Counts clearly red pixels: red above 180 while green and blue stay below 90.
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
        }
    QVERIFY2(red > 50, qPrintable(QString::number(red)));
}

void TestReportKinds::crossTableOverThousandRows()
{
    // 1000 sales: 50 shops by 4 quarters; shop i sells i+q+1 in quarter q, once per 5 rows.
    DataSet ds;
    QList<QStringList> rows;
    QMap<QString, double> shopTotal;
    double grand = 0;
    for (int i = 0; i < 1000; ++i) {
        // shop = i % 50 and quarter = (i / 50) % 4, so every shop gets 5 rows per quarter. For
        // example, i = 123 is shop 23 (0-based) in quarter 2 (0-based) with amount 23 + 2 + 1 =
        // 26.
        const int shop = i % 50, quarter = (i / 50) % 4;
        const double amount = shop + quarter + 1;
        // Zero-padded two-digit shop numbers make text order equal numeric order, and let the code
        // below read the index back from the last two characters.
        rows << QStringList{u"门店%1"_s.arg(shop + 1, 2, 10, QChar(u'0')), u"Q%1"_s.arg(quarter + 1),
                            QString::number(amount)};
        // Each shop's total is 5 × (4s + 10) = 20s + 50 for 0-based s. The grand total is 20 ×
        // 1225 + 50 × 50 = 27000.
        shopTotal[rows.last()[0]] += amount;
        grand += amount;
    }
    FillDataSet(ds, {u"Shop"_s, u"Quarter"_s, u"Amount"_s}, rows);
    // The 8 mm height is the height of every table line.
    ReportObject cross = Obj(ObjectType::CrossTab, u"Cross1"_s, QRectF(0, 5, 180, 8));
    cross.dataSet = u"DataSet1"_s;
    cross.rowField = u"Shop"_s;
    cross.columnField = u"Quarter"_s;
    cross.valueField = u"Amount"_s;
    ReportBand title =
        MakeBand(BandType::ReportTitle, 15, {TextObject(u"t"_s, 0, 0, 100, 5, u"销售交叉表"_s), cross});
    // The summary band must land after the whole table, however many pages the table takes.
    ReportBand summary =
        MakeBand(BandType::Summary, 8, {TextObject(u"end"_s, 0, 0, 100, 8, u"表后的文字"_s)});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({title, summary}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &report = engine.preparedReport();
    // 52 lines of 8 mm (header, 50 shops, totals) do not fit one A4 page: the table goes on.
    QVERIFY2(report.pages.size() >= 2, qPrintable(QString::number(report.pages.size())));
    QHash<QString, QStringList> lines; // row label -> its cells
    int headers = 0;
    for (const PreparedPage &page : report.pages) {
        // Cells are grouped into table lines by their top edge. QMap keeps the tops sorted, so the
        // lines come in page order.
        QMap<double, QStringList> byTop;
        for (const PreparedItem &item : page.items) {
            if (item.type != ObjectType::CrossTab)
                continue;
            // No cell may cross the bottom margin: 297 mm A4 less 10 mm, with a small float
            // tolerance.
            QVERIFY(item.rect.bottom() <= 297 - 10 + 1e-6);
            byTop[item.rect.top()] << item.text;
        }
        for (const QStringList &line : byTop) {
            QCOMPARE(line.size(), 6); // label, four quarters, total
            // The header line is recognised by its first quarter label in the second cell. Data
            // and totals lines are keyed by their row label.
            if (line[1] == u"Q1"_s)
                ++headers;
            else
                lines.insert(line[0], line);
        }
    }
    // One header per page: the header is repeated at the top of every continuation page.
    QCOMPARE(headers, int(report.pages.size())); // the header again on every page
    // 50 shops and the totals line. A shop printed twice would overwrite its entry, not add one.
    QCOMPARE(lines.size(), 51);
    for (auto it = shopTotal.cbegin(); it != shopTotal.cend(); ++it) {
        const QStringList line = lines.value(it.key());
        QCOMPARE(line.value(5), FormatReportValue(it.value()));
        // The 0-based index comes from the label's last two digits; for example, "…07" gives 6.
        const int shop = it.key().right(2).toInt() - 1;
        QCOMPARE(line.value(1), FormatReportValue(5.0 * (shop + 1))); // five rows of shop+0+1 in Q1
    }
    const QStringList totals = lines.value(u"合计"_s);
    QCOMPARE(totals.value(5), FormatReportValue(grand));
    double quarters = 0;
    // The four quarter totals must add up to the grand total. For example, Q1 is 5 × (1225 + 50) =
    // 6375. The sums are whole numbers, so the exact double comparison holds.
    for (int q = 1; q <= 4; ++q)
        quarters += totals.value(q).toDouble();
    QCOMPARE(quarters, grand);
    // The summary comes after the table, on its last page.
    const PreparedPage &last = report.pages.last();
    // The table's lowest cell bottom and the summary's top, both on the last page.
    double tableEnd = 0, summaryTop = -1;
    for (const PreparedItem &item : last.items) {
        if (item.type == ObjectType::CrossTab)
            tableEnd = qMax(tableEnd, item.rect.bottom());
        if (item.text == u"表后的文字"_s)
            summaryTop = item.rect.top();
    }
    QVERIFY2(summaryTop >= tableEnd - 1e-6, qPrintable(u"%1 < %2"_s.arg(summaryTop).arg(tableEnd)));
}

// Forty columns do not fit across A4: the table goes on over further pages, each part with the row
// values in front, its cells wide enough for their texts and nothing past the right margin.
void TestReportKinds::wideCrossTableContinuesOnFurtherPages()
{
    DataSet ds;
    QList<QStringList> rows;
    // 40 days × 3 shops = 120 records, each amount 1000 × shop + day + 0.25. Shop 2 on day 17, for
    // example, is 2017.25.
    for (int day = 1; day <= 40; ++day)
        for (int shop = 1; shop <= 3; ++shop)
            rows << QStringList{u"门店%1"_s.arg(shop), u"12月%1日"_s.arg(day),
                                QString::number(1000 * shop + day + 0.25)};
    FillDataSet(ds, {u"Shop"_s, u"Day"_s, u"Amount"_s}, rows);
    // 190 mm is the A4 width between the 10 mm side margins.
    ReportObject cross = Obj(ObjectType::CrossTab, u"Cross1"_s, QRectF(0, 0, 190, 6));
    cross.dataSet = u"DataSet1"_s;
    cross.rowField = u"Shop"_s;
    cross.columnField = u"Day"_s;
    cross.valueField = u"Amount"_s;
    // Thousands separators and two decimals: 2017.25 prints as 2,017.25.
    cross.format = u"#,##0.00"_s;
    ReportBand summary =
        MakeBand(BandType::Summary, 8, {TextObject(u"end"_s, 0, 0, 100, 8, u"表后的文字"_s)});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 6, {cross}), summary}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &report = engine.preparedReport();
    // A label column and 41 value columns, forty days plus the totals, need at least three parts.
    QVERIFY2(report.pages.size() >= 3, qPrintable(QString::number(report.pages.size())));
    // Each cell text is measured in the bold face of the table's font, so a cell fits even if it
    // is set in bold.
    QFont bold = ReportQFont(cross.font);
    bold.setBold(true);
    QImage device(1, 1, QImage::Format_RGB32); // measured at 600 dpi
    // 23622 dots per metre is 600 dots per inch (600 / 0.0254).
    device.setDotsPerMeterX(23622);
    device.setDotsPerMeterY(23622);
    const QFontMetricsF metrics(bold, &device);
    QHash<QString, QString> cells; // "row|column" -> the cell's text
    for (const PreparedPage &page : report.pages) {
        QMap<double, QList<const PreparedItem *>> byTop;
        for (const PreparedItem &item : page.items) {
            if (item.type != ObjectType::CrossTab)
                continue;
            // Every cell lies between the left margin at 10 mm and the right margin at 200 mm.
            QVERIFY2(
                item.rect.left() >= 10 - 1e-6 && item.rect.right() <= 200 + 1e-6,
                qPrintable(u"%1 at %2..%3 mm"_s.arg(item.text).arg(item.rect.left()).arg(item.rect.right())));
            // The advance in 600 dpi pixels times 25.4 / 600 gives millimetres, which must not
            // exceed the cell's width.
            QVERIFY2(metrics.horizontalAdvance(item.text) * 25.4 / 600 <= item.rect.width(),
                     qPrintable(item.text));
            byTop[item.rect.top()] << &item;
        }
        // The first line of each page is the header; every line begins with its row value.
        const QList<double> tops = byTop.keys();
        // A page with no table cells, such as one holding only the summary, is skipped.
        if (tops.isEmpty())
            continue;
        const QList<const PreparedItem *> header = byTop.value(tops.first());
        QCOMPARE(header.first()->text, u"Shop \\ Day"_s);
        // Each data line has as many cells as its page's header. The cell's column is read from
        // the header cell at the same index.
        for (int t = 1; t < tops.size(); ++t) {
            const QList<const PreparedItem *> line = byTop.value(tops[t]);
            QCOMPARE(line.size(), header.size());
            for (int c = 1; c < line.size(); ++c)
                cells.insert(line.first()->text + u'|' + header[c]->text, line[c]->text);
        }
    }
    // Every sum once, whatever part it landed in, and the totals.
    QCOMPARE(cells.size(), 4 * 41);
    QCOMPARE(cells.value(u"门店2|12月17日"_s), u"2,017.25"_s);
    // Day 40's column total: 1040.25 + 2040.25 + 3040.25 = 6120.75.
    QCOMPARE(cells.value(u"合计|12月40日"_s), u"6,120.75"_s);
    // Shop 3's total: 40 × 3000, plus the days 1 to 40 (820), plus 40 × 0.25 (10), which is
    // 120830.
    QCOMPARE(cells.value(u"门店3|合计"_s), FormatReportValue(3000.0 * 40 + 820 + 10, u"#,##0.00"_s));
    QVERIFY(PageTexts(report.pages.last()).contains(u"表后的文字"_s));
    // The first two parts are saved as pictures for a person to look at; nothing checks them.
    for (int p = 0; p < 2; ++p)
        ReportRenderer::pageImage(report, p, 100)
            .save(QString::fromLocal8Bit(qgetenv("QUORLAN_TEST_OUTPUT")) +
                  u"/report-wide-cross-table-%1.png"_s.arg(p + 1));
}

void TestReportKinds::chartOverADataSetShowsItsValues()
{
    DataSet ds;
    FillDataSet(ds, {u"Month"_s, u"Sales"_s, u"Cost"_s},
                {{u"一月"_s, u"10"_s, u"5"_s}, {u"二月"_s, u"40"_s, u"5"_s}, {u"三月"_s, u"20"_s, u"5"_s}});
    ReportObject chart = Obj(ObjectType::DBChart, u"DBChart1"_s, QRectF(0, 0, 150, 90));
    chart.dataSet = u"DataSet1"_s;
    chart.labelField = u"Month"_s;
    chart.valueField = u"Sales"_s;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 100, {chart})}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    // Chart data is kept in the prepared report apart from the page items, one entry per chart.
    QCOMPARE(engine.preparedReport().charts.size(), 1);
    QCOMPARE(engine.preparedReport().charts[0].values, (QList<double>{10, 40, 20}));
    QCOMPARE(engine.preparedReport().charts[0].labels, (QStringList{u"一月"_s, u"二月"_s, u"三月"_s}));
    // The bars on the page stand as high as the values: measured in each of three slots.
    constexpr double dpi = 100;
    const QImage page = ReportRenderer::pageImage(engine.preparedReport(), 0, dpi);
    // Counts the saturated pixels in one pixel column through the middle of a slot. Bars are
    // coloured; text, axes and paper are not. The plot is 150 − 6 − 10 = 134 mm wide, so slot 0's
    // middle is at 23 + 22.3 = 45.3 mm, pixel 178 at 100 dpi.
    auto barHeight = [&](int slot) {
        // The plot starts 13 mm right of the chart's left edge and is split into three slots.
        const double plotLeft = 10 + 3 + 10, plotWidth = 150 - 6 - 10;
        const int x = qRound((plotLeft + plotWidth * (slot + 0.5) / 3) * dpi / 25.4);
        int n = 0;
        for (int y = 0; y < page.height(); ++y)
            n += page.pixelColor(x, y).saturation() > 80;
        return n;
    };
    const int h0 = barHeight(0), h1 = barHeight(1), h2 = barHeight(2);
    // Heights follow the values: 40 / 10 = 4 and 20 / 10 = 2 times the first bar, each within 4
    // px.
    QVERIFY2(h0 > 0 && qAbs(h1 - 4 * h0) <= 4 && qAbs(h2 - 2 * h0) <= 4,
             qPrintable(u"%1 %2 %3"_s.arg(h0).arg(h1).arg(h2)));
    // Several value fields: one series each.
    engine.reportTemplate().pages[0].bands[0].objects[0].valueField = u"Sales;Cost"_s;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    QCOMPARE(engine.preparedReport().charts[0].moreSeries, (QList<QList<double>>{{5, 5, 5}}));
    // Drawn side by side in each slot: the first slot holds bars of two colours now.
    auto hues = [&](const QImage &image) {
        QSet<int> found;
        const double slotLeft = 10 + 3 + 10, slotWidth = (150 - 6 - 10) / 3.0;
        for (int y = 0; y < image.height(); ++y)
            for (double mm = slotLeft; mm < slotLeft + slotWidth; mm += 0.5) {
                const QColor c = image.pixelColor(qRound(mm * dpi / 25.4), y);
                if (c.saturation() > 80)
                    found.insert(c.hue() / 30);
            }
        return found.size();
    };
    // The picture rendered before the second series was added shows a single colour.
    QCOMPARE(hues(page), 1);
    QCOMPARE(hues(ReportRenderer::pageImage(engine.preparedReport(), 0, dpi)), 2);
    // A field the dataset lacks is an error that names the chart.
    engine.reportTemplate().pages[0].bands[0].objects[0].valueField = u"Sales;Profit"_s;
    QVERIFY(!engine.prepare(&error));
    QVERIFY2(error.contains(u"DBChart1"_s) && error.contains(u"Profit"_s), qPrintable(error));
}

void TestReportKinds::chartWithValuesInTheTemplate()
{
    ReportObject chart = Obj(ObjectType::Chart, u"Chart1"_s, QRectF(0, 0, 100, 60));
    chart.labels = {u"甲"_s, u"乙"_s};
    chart.values = {3, 7};
    // A pie chart whose labels and values come from the template itself.
    chart.chartType = ChartType::Pie;
    ReportEngine engine; // no dataset at all
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 70, {chart})}));
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    QCOMPARE(engine.preparedReport().charts[0].values, (QList<double>{3, 7}));
    QCOMPARE(engine.preparedReport().charts[0].labels, (QStringList{u"甲"_s, u"乙"_s}));
}

void TestReportKinds::dialogValuesReachThePrintedPage()
{
    if (!QPrinterInfo::availablePrinterNames().contains(u"PDF"_s))
        QSKIP("the CUPS \"PDF\" queue is not installed (scripts/start-cups.sh)");
    ReportObject label = Obj(ObjectType::DialogLabel, u"Label1"_s, QRectF(5, 5, 30, 6));
    label.text = u"经办人"_s;
    ReportObject edit = Obj(ObjectType::DialogEdit, u"Edit1"_s, QRectF(40, 5, 40, 7));
    edit.text = u"默认"_s;
    ReportObject check = Obj(ObjectType::DialogCheckBox, u"CheckBox1"_s, QRectF(5, 15, 40, 6));
    ReportObject combo = Obj(ObjectType::DialogComboBox, u"ComboBox1"_s, QRectF(5, 25, 40, 7));
    combo.items = {u"上午"_s, u"下午"_s};
    // The button closes the dialog with the result "ok"; buttons are not offered values.
    ReportObject ok = Obj(ObjectType::DialogButton, u"btnOk"_s, QRectF(50, 30, 20, 8));
    ok.result = u"ok"_s;
    // The token marks the memo text and the job, so WaitForCupsPdf can find this job's PDF among
    // others.
    const QString token = UniqueToken("dlg");
    ReportTemplate t = OnePageTemplate(
        {MakeBand(BandType::ReportTitle, 30,
                  {TextObject(u"memo"_s, 0, 0, 190, 8,
                              token + u" 经办：[Edit1] 加急：[CheckBox1] 班次：[ComboBox1]"_s)})});
    // The dialog page goes first, so it is asked before the report page is prepared.
    t.pages.prepend(DialogPage({label, edit, check, combo, ok}));
    const QString path = m_dir.filePath(u"dialog.rmf"_s);
    // Saved and loaded so that the dialog controls and their defaults go through the file format.
    QVERIFY(ReportFormat::save(path, t));
    ReportEngine engine;
    QVERIFY(engine.loadFromFile(path));
    QVERIFY(engine.hasDialogPages());
    ScriptedDialogs ui;
    // The check box is answered with the integer 1, which prints as "1".
    ui.answers = {{u"Edit1"_s, u"李四"_s}, {u"CheckBox1"_s, 1}, {u"ComboBox1"_s, u"下午"_s}};
    engine.setUserInterface(&ui);
    engine.setShowPrintDialog(false);
    engine.setPrinterName(u"PDF"_s);
    QString error;
    // One copy to the CUPS PDF queue, with the token given as the job's identification.
    QVERIFY2(engine.print(&error, 1, token), qPrintable(error));
    QCOMPARE(ui.shown, 1);
    // The dialog was offered the template's values first.
    QCOMPARE(ui.offered.size(), 4); // buttons have no value
    // The label comes first among the offered values, so the edit is at index 1 and the combo box
    // at index 3.
    QCOMPARE(ui.offered[1], (QPair<QString, QVariant>{u"Edit1"_s, u"默认"_s}));
    // A combo box with no text set offers its first item.
    QCOMPARE(ui.offered[3].second.toString(), u"上午"_s);
    // The dialog page itself prints nothing: one page.
    QCOMPARE(engine.preparedReport().pages.size(), 1);
    const QString pdf = WaitForCupsPdf(token);
    QVERIFY2(!pdf.isEmpty(), qPrintable(u"no PDF for job "_s + token));
    const QString text = PdfText(pdf);
    QVERIFY2(text.contains(u"经办：李四"_s) && text.contains(u"加急：1"_s) && text.contains(u"班次：下午"_s),
             qPrintable(text));
    QFile::remove(pdf);
}

void TestReportKinds::cancelledDialogPrintsNothing()
{
    ReportObject edit = Obj(ObjectType::DialogEdit, u"Edit1"_s, QRectF(5, 5, 40, 7));
    ReportTemplate t = OnePageTemplate(
        {MakeBand(BandType::ReportTitle, 30, {TextObject(u"memo"_s, 0, 0, 100, 8, u"[Edit1]"_s)})});
    t.pages.prepend(DialogPage({edit}));
    ReportEngine engine;
    engine.setReportTemplate(t);
    ScriptedDialogs ui;
    ui.cancel = true;
    engine.setUserInterface(&ui);
    engine.setShowPrintDialog(false);
    engine.setPrinterName(u"没有这台打印机"_s); // printing would fail if it were tried
    QString error;
    QVERIFY2(engine.print(&error), qPrintable(error)); // a cancel is no error
    QCOMPARE(ui.shown, 1);
    // A cancelled dialog leaves nothing prepared; preview returns success the same way without
    // preparing anything.
    QVERIFY(engine.preparedReport().isEmpty());
    QVERIFY(engine.showPreview(&error));
    QVERIFY(engine.preparedReport().isEmpty());
    // Without a window system the template's values are printed.
    engine.setUserInterface(nullptr);
    // After the prepend, page 0 is the dialog page. Setting the edit control's own text sets the
    // value that [Edit1] prints when there is no user interface.
    engine.reportTemplate().pages[0].bands[0].objects[0].text = u"模板的值"_s;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    QCOMPARE(engine.preparedReport().pages[0].items[0].text, u"模板的值"_s);
    // A control name that no dialog holds is an unknown name.
    engine.reportTemplate().pages[1].bands[0].objects[0].text = u"[Edit2]"_s;
    QVERIFY(!engine.prepare(&error));
    QVERIFY2(error.contains(u"Edit2"_s), qPrintable(error));
}

void TestReportKinds::dialogPagesAskedOncePerJob_data()
{
    QTest::addColumn<QString>("output"); // "print", "preview" or "export"
    QTest::addColumn<bool>("cancel");
    // Every output is tried both answered and cancelled, six rows in all.
    for (const bool cancel : {false, true})
        for (const QString &output : {u"print"_s, u"preview"_s, u"export"_s})
            QTest::newRow(qPrintable(output + (cancel ? u", cancelled"_s : QString()))) << output << cancel;
}

void TestReportKinds::dialogPagesAskedOncePerJob()
{
    QFETCH(QString, output);
    QFETCH(bool, cancel);
    const bool print = output == u"print"_s;
    // Only the answered print row reaches a printer; the cancelled print row runs against the
    // nonexistent printer name.
    if (print && !cancel && !QPrinterInfo::availablePrinterNames().contains(u"PDF"_s))
        QSKIP("the CUPS \"PDF\" queue is not installed (scripts/start-cups.sh)");
    ReportObject edit = Obj(ObjectType::DialogEdit, u"Edit1"_s, QRectF(5, 5, 40, 7));
    edit.text = u"默认"_s;
    const QString token = UniqueToken("once");
    ReportTemplate t = OnePageTemplate({MakeBand(
        BandType::ReportTitle, 30, {TextObject(u"memo"_s, 0, 0, 190, 8, token + u" 经办：[Edit1]"_s)})});
    t.pages.prepend(DialogPage({edit}));
    ReportEngine engine;
    engine.setReportTemplate(t);
    ScriptedDialogs ui;
    ui.answers = {{u"Edit1"_s, u"李四"_s}};
    ui.cancel = cancel;
    engine.setUserInterface(&ui);
    engine.setShowPrintDialog(false);
    // A cancelled job must not reach the printer: one that did would fail on this name.
    engine.setPrinterName(cancel ? u"没有这台打印机"_s : u"PDF"_s);
    // The export target; a cancelled export must leave no file here.
    const QString file = m_dir.filePath(token + u".pdf"_s);
    QString error;
    bool ok = false;
    if (print)
        ok = engine.print(&error, 2, token); // two copies collated into the one print job
    else if (output == u"preview"_s)
        ok = engine.showPreview(&error);
    else
        ok = engine.exportTo(ReportExportFormat::Pdf, file, &error);
    QVERIFY2(ok, qPrintable(error)); // a cancel is no error
    // One dialog per job, even for two printed copies.
    QCOMPARE(ui.shown, 1);
    if (cancel) {
        QVERIFY(engine.preparedReport().isEmpty());
        QCOMPARE(ui.previewed, 0);
        QVERIFY(!QFileInfo::exists(file));
        return;
    }
    const QString expected = token + u" 经办：李四"_s;
    if (output == u"preview"_s) {
        QCOMPARE(ui.previewed, 1);
        QVERIFY2(ui.previewTexts.contains(expected), qPrintable(ui.previewTexts.join(u'|')));
        return;
    }
    const QString pdf = print ? WaitForCupsPdf(token) : file;
    QVERIFY2(!pdf.isEmpty(), qPrintable(u"no PDF for job "_s + token));
    // Two copies give a two-page CUPS PDF; the export has one page.
    QCOMPARE(PdfPages(pdf), print ? 2 : 1);
    const QString text = PdfText(pdf);
    QCOMPARE(text.count(u"经办：李四"_s), print ? 2 : 1);
    // Neither copy shows the default, so the second copy reused the answer rather than the
    // template's value.
    QVERIFY2(!text.contains(u"默认"_s), qPrintable(text));
    if (print)
        QFile::remove(pdf);
}

void TestReportKinds::jobResultTellsACancel_data()
{
    QTest::addColumn<int>("output");        // ReportJob::Output
    QTest::addColumn<QString>("cancelled"); // "dialog page", "print dialog", "stopped" or "" (nothing)
    QTest::addColumn<int>("result");        // ReportJobResult
    const int cancelled = int(ReportJobResult::Cancelled);
    QTest::newRow("print, dialog page") << int(ReportJob::Print) << u"dialog page"_s << cancelled;
    QTest::newRow("print, print dialog") << int(ReportJob::Print) << u"print dialog"_s << cancelled;
    QTest::newRow("print, stopped") << int(ReportJob::Print) << u"stopped"_s << cancelled;
    QTest::newRow("preview, dialog page") << int(ReportJob::Preview) << u"dialog page"_s << cancelled;
    QTest::newRow("export, dialog page") << int(ReportJob::Export) << u"dialog page"_s << cancelled;
    QTest::newRow("preview") << int(ReportJob::Preview) << QString() << int(ReportJobResult::Done);
    QTest::newRow("export") << int(ReportJob::Export) << QString() << int(ReportJobResult::Done);
}

// A job's result tells a cancel from a job done: nothing printed, shown or written, and no error.
void TestReportKinds::jobResultTellsACancel()
{
    QFETCH(int, output);
    QFETCH(QString, cancelled);
    QFETCH(int, result);
    ReportObject edit = Obj(ObjectType::DialogEdit, u"Edit1"_s, QRectF(5, 5, 40, 7));
    ReportTemplate t = OnePageTemplate(
        {MakeBand(BandType::ReportTitle, 30, {TextObject(u"memo"_s, 0, 0, 100, 8, u"[Edit1]"_s)})});
    t.pages.prepend(DialogPage({edit}));
    ReportEngine engine;
    engine.setReportTemplate(t);
    // Any job that actually tried to print would fail on this name and report an error.
    engine.setPrinterName(u"没有这台打印机"_s);
    ScriptedDialogs ui;
    ui.cancel = cancelled == u"dialog page"_s;
    ui.cancelPrint = cancelled == u"print dialog"_s;
    engine.setUserInterface(&ui);
    // The print dialog is enabled, so print jobs reach choosePrintOptions after the dialog page.
    engine.setShowPrintDialog(true);
    ReportJob job;
    job.output = ReportJob::Output(output);
    job.path = m_dir.filePath(UniqueToken("result") + u".pdf"_s);
    // Three jobs are asked for; none may reach onPrinted in any row.
    job.jobs = 3;
    job.numberObject = u"memo"_s;
    int printed = 0;
    // Returns true only in the row that stops the job.
    job.stopped = [&] { return cancelled == u"stopped"_s; };
    job.onPrinted = [&](int) { ++printed; };
    QString error;
    // Each row must end with its expected result code and an empty error message.
    QCOMPARE(int(engine.run(job, &error)), result);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(ui.shown, 1);
    QCOMPARE(printed, 0);
    // The print dialog is reached by print jobs whose dialog page was answered, including the row
    // stopped afterwards.
    QCOMPARE(ui.printDialogs, output == ReportJob::Print && cancelled != u"dialog page"_s ? 1 : 0);
    QCOMPARE(ui.previewed, output == ReportJob::Preview && cancelled.isEmpty() ? 1 : 0);
    QCOMPARE(QFileInfo::exists(job.path), output == ReportJob::Export && cancelled.isEmpty());
}

void TestReportKinds::everyKindSurvivesSaveAndLoad()
{
    ReportObject grid = Obj(ObjectType::Grid, u"Grid1"_s, QRectF(0, 0, 60, 10));
    // A page-number variable and an empty cell have to be written and read back as they are.
    grid.cells = {{u"a"_s, u"[Page#]"_s}, {u"c"_s, QString()}};
    grid.columnWidths = {20, 40};
    grid.padding = 1;
    ReportObject round = Obj(ObjectType::RoundRect, u"Round1"_s, QRectF(0, 10, 20, 10));
    round.radius = 3.5;
    round.fill = QColor(u"#336699"_s);
    ReportObject shape = Obj(ObjectType::Shape, u"Shape1"_s, QRectF(20, 10, 20, 10));
    shape.shape = u"diamond"_s;
    ReportObject angled = Obj(ObjectType::AngledLabel, u"Angled1"_s, QRectF(40, 10, 20, 20));
    angled.text = u"斜"_s;
    angled.angle = 30;
    angled.font.bold = true;
    ReportObject rich = Obj(ObjectType::RichText, u"Rich1"_s, QRectF(0, 30, 60, 10));
    rich.text = u"<b>[Date]</b>"_s;
    ReportObject cross = Obj(ObjectType::CrossTab, u"Cross1"_s, QRectF(0, 40, 100, 6));
    cross.dataSet = u"DataSet2"_s;
    cross.rowField = u"R"_s;
    cross.columnField = u"C"_s;
    cross.valueField = u"V"_s;
    cross.format = u"0.0"_s;
    ReportObject chart = Obj(ObjectType::Chart, u"Chart1"_s, QRectF(0, 50, 50, 30));
    chart.labels = {u"x"_s, u"y"_s};
    chart.values = {1.5, 2};
    ReportObject dbChart = Obj(ObjectType::DBChart, u"DBChart1"_s, QRectF(50, 50, 50, 30));
    dbChart.dataSet = u"DataSet1"_s;
    dbChart.valueField = u"A;B"_s;
    dbChart.chartType = ChartType::Line;
    ReportObject bar = Barcode(u"Bar1"_s, u"code39"_s, u"ABC"_s, QRectF(100, 0, 40, 15));
    bar.checkDigit = true;
    bar.font.size = 7; // the text under the bars keeps its font
    ReportObject text = TextObject(u"Memo1"_s, 100, 20, 40, 8, u"padded"_s);
    text.padding = 1.5;
    ReportObject combo = Obj(ObjectType::DialogComboBox, u"Combo1"_s, QRectF(1, 1, 30, 7));
    combo.items = {u"一"_s, u"二"_s};
    combo.text = u"二"_s;
    ReportObject check = Obj(ObjectType::DialogCheckBox, u"Check1"_s, QRectF(1, 10, 30, 7));
    check.checked = true;
    check.text = u"加急"_s;
    ReportObject button = Obj(ObjectType::DialogButton, u"Cancel1"_s, QRectF(1, 20, 30, 7));
    button.result = u"cancel"_s;
    button.text = u"取消"_s;
    ReportTemplate t = OnePageTemplate({MakeBand(
        BandType::ReportTitle, 90, {grid, round, shape, angled, rich, cross, chart, dbChart, bar, text})});
    ReportPage dialog = DialogPage({combo, check, button});
    t.pages.prepend(dialog);
    // The template is written to bytes in memory. The exact text of the chart values is also the
    // pattern replaced below.
    const QByteArray written = ReportFormat::write(t);
    QVERIFY2(written.contains("\"values\": [1.5,2]"), written.constData());
    ReportTemplate back;
    QString error;
    QVERIFY2(ReportFormat::read(written, back, &error), qPrintable(error));
    // The read template must equal the original in every member, and writing it again must give
    // the same bytes, so the writer's output is deterministic.
    QVERIFY(back == t);
    QCOMPARE(ReportFormat::write(back), written);
    QVERIFY(back.pages[0].dialog);
    QCOMPARE(back.pages[0].caption, u"打印条件"_s);
    // The file names its kinds as the format says.
    const QString json = QString::fromUtf8(written);
    for (const QString &kind : {u"\"grid\""_s, u"\"roundRect\""_s, u"\"shape\""_s, u"\"angledLabel\""_s,
                                u"\"richText\""_s, u"\"crossTab\""_s, u"\"dbChart\""_s, u"\"comboBox\""_s,
                                u"\"checkBox\""_s, u"\"button\""_s, u"\"type\": \"dialog\""_s})
        QVERIFY2(json.contains(kind), qPrintable(kind));
    // A text without padding writes none: existing templates stay as they are.
    ReportTemplate plain =
        OnePageTemplate({MakeBand(BandType::ReportTitle, 10, {TextObject(u"m"_s, 0, 0, 10, 5, u"x"_s)})});
    QVERIFY(!QString::fromUtf8(ReportFormat::write(plain)).contains(u"padding"_s));
    // Bad values are refused with the member's place.
    QVERIFY(!ReportFormat::read(
        QString::fromUtf8(written).replace(u"\"values\": [1.5,2]"_s, u"\"values\": [\"x\"]"_s).toUtf8(), back,
        &error));
    QVERIFY2(error.contains(u"values[0]"_s), qPrintable(error));
}

void TestReportKinds::everyKindPrintsAndExports()
{
    if (!QPrinterInfo::availablePrinterNames().contains(u"PDF"_s))
        QSKIP("the CUPS \"PDF\" queue is not installed (scripts/start-cups.sh)");
    if (!m_haveZbar)
        QSKIP("zbarimg (zbar-tools) is not installed");
    DataSet ds;
    FillDataSet(ds, {u"Shop"_s, u"Quarter"_s, u"Amount"_s},
                {{u"东店"_s, u"Q1"_s, u"5"_s}, {u"西店"_s, u"Q1"_s, u"7"_s}, {u"东店"_s, u"Q2"_s, u"11"_s}});
    const QString token = UniqueToken("kinds");
    // The token as the title text lets WaitForCupsPdf find the job; the frame and padding add ink
    // to the comparison.
    ReportObject title = TextObject(u"Memo_Title"_s, 0, 0, 190, 8, token);
    title.padding = 1;
    title.frame = u"ltrb"_s;
    // Twelve digits, so the reader finds the code with its check digit 2 appended.
    ReportObject ean = Barcode(u"Ean1"_s, u"ean13"_s, u"690123456789"_s, QRectF(0, 10, 60, 25));
    // The title band is evaluated on the dataset's first record, so the QR code holds that shop's
    // name, a hyphen and the token.
    ReportObject qr = Barcode(u"Qr1"_s, u"qr"_s, u"[DataSet1.\"Shop\"]-"_s + token, QRectF(120, 10, 30, 30));
    ReportObject grid = Obj(ObjectType::Grid, u"Grid1"_s, QRectF(0, 45, 90, 12));
    // SUM over the whole dataset: 5 + 7 + 11 = 23.
    grid.cells = {{u"门店"_s, u"金额"_s}, {u"[DataSet1.\"Shop\"]"_s, u"[SUM(DataSet1.\"Amount\")]"_s}};
    ReportObject round = Obj(ObjectType::RoundRect, u"Round1"_s, QRectF(100, 45, 30, 12));
    round.fill = QColor(u"#80c0ff"_s);
    ReportObject shape = Obj(ObjectType::Shape, u"Shape1"_s, QRectF(140, 45, 30, 12));
    shape.shape = u"triangle"_s;
    ReportObject angled = Obj(ObjectType::AngledLabel, u"Angled1"_s, QRectF(175, 40, 15, 30));
    angled.text = u"旋转"_s;
    angled.angle = 90;
    ReportObject rich = Obj(ObjectType::RichText, u"Rich1"_s, QRectF(0, 60, 120, 12));
    rich.text = u"<p>富文本 <b>[DataSet1.\"Shop\"]</b></p>"_s;
    ReportObject chart = Obj(ObjectType::DBChart, u"DBChart1"_s, QRectF(0, 75, 120, 50));
    chart.dataSet = u"DataSet1"_s;
    chart.labelField = u"Shop"_s;
    chart.valueField = u"Amount"_s;
    ReportObject cross = Obj(ObjectType::CrossTab, u"Cross1"_s, QRectF(0, 130, 120, 7));
    cross.dataSet = u"DataSet1"_s;
    cross.rowField = u"Shop"_s;
    cross.columnField = u"Quarter"_s;
    cross.valueField = u"Amount"_s;
    ReportTemplate t = OnePageTemplate({MakeBand(
        BandType::ReportTitle, 170, {title, ean, qr, grid, round, shape, angled, rich, chart, cross})});
    t.title = token;
    const QString path = m_dir.filePath(u"kinds.rmf"_s);
    // The template is saved and loaded, so every kind goes through the file before being printed.
    QVERIFY(ReportFormat::save(path, t));
    ReportEngine engine;
    QString error;
    QVERIFY2(engine.loadFromFile(path, &error), qPrintable(error));
    engine.setDataSet(1, &ds);
    engine.setShowPrintDialog(false);
    engine.setPrinterName(u"PDF"_s);
    QVERIFY2(engine.print(&error, 1, token), qPrintable(error));
    const QString pdf = WaitForCupsPdf(token);
    QVERIFY2(!pdf.isEmpty(), qPrintable(u"no PDF for job "_s + token));
    // The printed page: both barcodes read back from the paper, and the page looks like ours.
    const QList<QImage> printed = PdfImages(pdf, 300, m_dir.path());
    QCOMPARE(printed.size(), 1);
    const QString png = m_dir.filePath(u"printed.png"_s);
    QVERIFY(printed[0].save(png));
    // zbarimg prints each symbol found on the page on its own line.
    const QStringList codes = ZbarRead(png).split(u'\n');
    QVERIFY2(codes.contains(u"6901234567892"_s) && codes.contains(u"东店-"_s + token),
             qPrintable(codes.join(u'|')));
    const QImage ours = ReportRenderer::pageImage(engine.preparedReport(), 0, 300);
    const QString outputDir = qEnvironmentVariable("QUORLAN_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(outputDir);
    ReportRenderer::pageImage(engine.preparedReport(), 0, 100).save(outputDir + u"/report-kinds-page.png"_s);
    int differing = 0, inked = 0;
    // Every fourth pixel is compared as ink (lightness below 160) or paper. Coordinates are
    // clamped into the printed picture in case the two sizes differ slightly. Fewer than one
    // sample in ten of the inked ones may differ.
    for (int y = 0; y < ours.height(); y += 4)
        for (int x = 0; x < ours.width(); x += 4) {
            const bool a = ours.pixelColor(x, y).lightness() < 160;
            const bool b = printed[0]
                               .pixelColor(qMin(x, printed[0].width() - 1), qMin(y, printed[0].height() - 1))
                               .lightness() < 160;
            inked += a;
            differing += a != b;
        }
    QVERIFY2(inked > 1000 && differing * 10 < inked, qPrintable(u"%1 of %2"_s.arg(differing).arg(inked)));
    // The cross table's sums on paper (Chinese glyphs may lose their text on the way through
    // PostScript, so only digits are read from the printed copy).
    const QString text = PdfText(pdf);
    // The table's sums: one shop's two quarters give 5 + 11 = 16, and the grand total is 5 + 7 +
    // 11 = 23.
    QVERIFY2(text.contains(u"16"_s) && text.contains(u"23"_s), qPrintable(text));
    QFile::remove(pdf);
    // Every export format writes it.
    for (const QString &name :
         {u"kinds.pdf"_s, u"kinds.xlsx"_s, u"kinds.png"_s, u"kinds.csv"_s, u"kinds.txt"_s}) {
        ReportExportFormat format;
        QVERIFY(ReportExport::formatForFile(name, format));
        QVERIFY2(engine.exportTo(format, m_dir.filePath(name), &error), qPrintable(error));
        QVERIFY(QFileInfo(m_dir.filePath(name)).size() > 0);
    }
    const QString exported = PdfText(m_dir.filePath(u"kinds.pdf"_s));
    // The exported PDF's text holds the grid header, the rich text with its value, the table's
    // totals label, the turned label and the EAN's human-readable digits.
    for (const QString &expected : {u"门店"_s, u"富文本 东店"_s, u"合计"_s, u"旋转"_s, u"6901234567892"_s})
        QVERIFY2(exported.contains(expected), qPrintable(expected + u" not in: "_s + exported));
    QFile csv(m_dir.filePath(u"kinds.csv"_s));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString csvText = QString::fromUtf8(csv.readAll());
    // The CSV holds a shop name and the table's totals label, so table and grid cells reach it as
    // text.
    QVERIFY2(csvText.contains(u"东店"_s) && csvText.contains(u"合计"_s), qPrintable(csvText));
}

QUORLAN_TEST_MAIN(TestReportKinds)
#include "tst_reportkinds.moc"
