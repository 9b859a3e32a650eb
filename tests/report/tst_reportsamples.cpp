// The sample templates laid out beside the programs print from their sample data, and the complete
// example of docs/report-format.md is a valid template.

#include "ReportTestSupport.h"
#include "TestMain.h"
#include "TestSupport.h"

#include <ReportEngine.h>
#include <ReportFormat.h>
#include <ReportRenderer.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QString ReportRoot()
{
    return QStringLiteral(QUORLAN_DIST_DIR) + u"/desktop/Report/"_s;
}

// Sample data: UTF-8, "," separated, no quoting, the first line the field names.
bool LoadCsv(const QString &path, DataSet &ds)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Splitting with SkipEmptyParts drops blank lines, including the one a trailing newline
    // leaves. So "a,b\n1,2\n" gives two lines: a header and one row. Fields are split at every
    // comma with no unquoting, so a value holding a comma spreads over two columns.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // An empty or blank-only file has no header line, so it counts as a failure and leaves ds
    // untouched.
    if (lines.isEmpty())
        return false;
    QList<QStringList> rows;
    // Rows start at index 1 because the first line holds the field names, which are passed to
    // FillDataSet separately.
    for (int i = 1; i < lines.size(); ++i)
        rows << lines[i].split(u',');
    FillDataSet(ds, lines.first().split(u','), rows);
    return true;
}

// Gathers the text of every Text item in page order, then item order, so tests can check both that
// a printed string is present and where it sits relative to others. Items of other types are
// skipped.
QStringList Texts(const PreparedReport &r)
{
    QStringList texts;
    for (const PreparedPage &page : r.pages)
        for (const PreparedItem &item : page.items)
            if (item.type == ObjectType::Text)
                texts << item.text;
    return texts;
}

} // namespace

// The slots share three sample data sets that initTestCase loads once. Each slot builds its own
// local engine and hands it only pointers to these members, so the data outlives every engine that
// uses it.
class TestReportSamples : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void treeLayout();
    void invoice();
    void groupedList();
    void labelSheet();
    void samplesPrint_data();
    void samplesPrint();
    void documentedExample();
    void documentedKinds();
    void documentedFormats();

private:
    // Scratch directory for exported PDFs and cut barcode images; QTemporaryDir removes it when
    // the test object is destroyed.
    QTemporaryDir m_dir;
    DataSet m_orders, m_items, m_products;
};

// Runs once before the other slots; if any sample CSV fails to load, the remaining slots do not
// run, since every one of them relies on these data sets.
void TestReportSamples::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString data = ReportRoot() + u"演示产品/示例数据/"_s;
    QVERIFY(LoadCsv(data + u"发货单-DataSet1.csv"_s, m_orders));
    QVERIFY(LoadCsv(data + u"发货单-DataSet2.csv"_s, m_items));
    QVERIFY(LoadCsv(data + u"商品-DataSet1.csv"_s, m_products));
}

void TestReportSamples::treeLayout()
{
    const QString root = ReportRoot();
    ReportEngine engine;
    QString error;
    QVERIFY2(engine.loadFromFile(root + u"模版/[空报表].rmf"_s, &error), qPrintable(error));
    // No data set is bound here, so the empty template must prepare on its own.
    QVERIFY(engine.prepare(&error));
    QVERIFY(QFileInfo(root + u"演示产品/演示公司/version.ini"_s).isFile());
    QVERIFY(QFileInfo(root + u"演示产品/演示公司/Public/发货单.rmf"_s).isFile());
    QVERIFY(QFileInfo(root + u"演示产品/Public/发货单.rmf"_s).isFile());
    // Exactly three .rmf files must sit in the stock template folder; adding or removing one there
    // changes this count.
    const QStringList stock = QDir(root + u"演示产品/报表模版"_s).entryList({u"*.rmf"_s}, QDir::Files);
    QCOMPARE(stock.size(), 3);
    // Every template of the tree loads.
    QDirIterator it(root, {u"*.rmf"_s}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        ReportTemplate t;
        QVERIFY2(ReportFormat::load(path, t, &error), qPrintable(error));
        ++count;
    }
    // A lower bound rather than an exact count, so templates added to the tree do not break the
    // test, but at least nine must be found and parse.
    QVERIFY(count >= 9);
}

void TestReportSamples::invoice()
{
    ReportEngine engine;
    QString error;
    QVERIFY2(engine.loadFromFile(ReportRoot() + u"演示产品/演示公司/发货单-标准.rmf"_s, &error),
             qPrintable(error));
    // Named objects of the template must survive loading; a null result from findObject fails the
    // check.
    QVERIFY(engine.findObject(u"PrintNumber"_s));
    QVERIFY(engine.findObject(u"Memo_Title"_s));
    // Slot numbers correspond to the DataSet1 and DataSet2 references a template uses; both must
    // be bound before prepare reads the data.
    engine.setDataSet(1, &m_orders);
    engine.setDataSet(2, &m_items);
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &r = engine.preparedReport();
    QCOMPARE(r.pages.size(), 3); // one order a page
    const QStringList texts = Texts(r);
    QVERIFY(texts.contains(u"单号：FH20260001"_s));
    QVERIFY(texts.contains(u"客户：北方机械厂"_s));
    QVERIFY(texts.contains(u"共 3 项"_s));
    QVERIFY(texts.contains(u"110.00"_s));   // 200 × 0.35 + 200 × 0.08 + 200 × 0.12
    QVERIFY(texts.contains(u"1,066.20"_s)); // 450 + 271.2 + 225 + 120
    QVERIFY(texts.contains(u"第3页/共3页"_s));
    // The page of the second order holds its two items and nothing of the others.
    QStringList second;
    // Collects every item's text on the second page regardless of type, so a detail row leaking in
    // from another order would show up here.
    for (const PreparedItem &item : r.pages[1].items)
        second << item.text;
    QVERIFY(second.contains(u"电源适配器12V"_s) && second.contains(u"数据线1米"_s));
    QVERIFY(!second.contains(u"轴承6204"_s));
}

// Recomputes each group's header and footer text from the raw data set, then checks that they
// appear in the printed texts in first-seen order: each header comes after the previous group's
// footer, and each footer after its own header.
void TestReportSamples::groupedList()
{
    ReportEngine engine;
    QString error;
    QVERIFY2(engine.loadFromFile(ReportRoot() + u"演示产品/演示公司/商品清单-分类汇总.rmf"_s, &error),
             qPrintable(error));
    engine.setDataSet(1, &m_products);
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const QStringList texts = Texts(engine.preparedReport());
    QHash<QString, int> counts, sums;
    QStringList order;
    int total = 0;
    // Column 0 is the group key, and column 4 is summed into each group's subtotal and into the
    // grand total. For rows A(5), A(3), B(2), the counts are A=2 and B=1, the sums are A=8 and
    // B=2, and the total is 10.
    for (int row = 0; row < m_products.recordCount(); ++row) {
        const QString category = m_products.valueAt(row, 0).toString();
        if (!order.contains(category))
            order << category;
        counts[category] += 1;
        sums[category] += m_products.valueAt(row, 4).toInt();
        total += m_products.valueAt(row, 4).toInt();
    }
    int last = -1;
    for (const QString &category : order) {
        // indexOf returns -1 for a missing text. Because last starts at -1 and header must exceed
        // it, a missing header fails the check; a missing footer fails footer > header.
        const int header = int(texts.indexOf(u"类别：%1（%2种）"_s.arg(category).arg(counts[category])));
        const int footer = int(texts.indexOf(u"小计库存：%1"_s.arg(sums[category])));
        QVERIFY2(header > last && footer > header, qPrintable(category));
        last = footer;
    }
    // filter matches substrings, and the count of one requires the grand total line to appear
    // exactly once in the report.
    QVERIFY(texts.filter(u"总库存：%1"_s.arg(total)).size() == 1);
}

void TestReportSamples::labelSheet()
{
    ReportEngine engine;
    QString error;
    QVERIFY2(engine.loadFromFile(ReportRoot() + u"演示产品/演示公司/标签-商品标签.rmf"_s, &error),
             qPrintable(error));
    engine.setDataSet(1, &m_products);
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &r = engine.preparedReport();
    // Labels three across: the name texts of a row share their top, one column apart.
    QList<const PreparedItem *> names;
    for (const PreparedPage &page : r.pages)
        for (const PreparedItem &item : page.items)
            if (item.object && item.object->name == u"l1"_s)
                names << &item;
    QCOMPARE(names.size(), m_products.recordCount());
    // Steps over complete rows of three; a final partial row is not checked. For i = 0, items 0
    // and 2 share their top edge, and item 1 starts right of item 0's right edge.
    for (int i = 0; i + 2 < names.size(); i += 3) {
        QCOMPARE(names[i]->rect.top(), names[i + 2]->rect.top());
        QVERIFY(names[i + 1]->rect.left() > names[i]->rect.right());
    }
    // The second label's name equals column 2 of record 1, which shows that labels follow record
    // order.
    QCOMPARE(names[1]->text, m_products.valueAt(1, 2).toString());
    // Every label's EAN-13 reads back as the product's article number, its QR code as the product's
    // code and name.
    if (QStandardPaths::findExecutable(u"zbarimg"_s).isEmpty())
        return;
    // Each code is read from its own cut of the page (zbar misses some of many QR codes on one picture).
    QStringList codes;
    // Item rectangles are converted to pixels at dpi / 25.4 per millimetre. At 300 dpi, for
    // example, a 3 mm margin is qRound(3 × 300 / 25.4) = 35 pixels.
    constexpr double dpi = 300;
    // QUORLAN_TEST_OUTPUT chooses where the preview image is saved, falling back to the system
    // temporary directory.
    const QString outputDir = qEnvironmentVariable("QUORLAN_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(outputDir);
    for (int page = 0; page < r.pages.size(); ++page) {
        const QImage image = ReportRenderer::pageImage(r, page, dpi);
        // Only the first page is saved, scaled to a third of its size, as a preview; it plays no
        // part in the checks.
        if (page == 0)
            image.scaled(image.size() / 3, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .save(outputDir + u"/report-label-sheet.png"_s);
        for (const PreparedItem &item : r.pages[page].items) {
            if (item.type != ObjectType::Barcode)
                continue;
            // Grows the code's rectangle by 3 mm on every side so the cut keeps a quiet margin
            // around the symbol.
            const QRectF mm = item.rect.adjusted(-3, -3, 3, 3);
            const QRect px(qRound(mm.x() * dpi / 25.4), qRound(mm.y() * dpi / 25.4),
                           qRound(mm.width() * dpi / 25.4), qRound(mm.height() * dpi / 25.4));
            // Every cut reuses the same file name; this works because waitForFinished lets zbarimg
            // finish before the next cut overwrites it.
            const QString png = m_dir.filePath(u"label-code.png"_s);
            QVERIFY(image.copy(px).save(png));
            QProcess zbar;
            // --raw prints only the decoded data, one symbol per line, and -q suppresses the
            // summary, so each output line is one decoded value.
            zbar.start(u"zbarimg"_s, {u"--raw"_s, u"-q"_s, png});
            QVERIFY(zbar.waitForFinished(60000));
            codes << QString::fromUtf8(zbar.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        }
    }
    // Codes are read page by page in item order, so both lists are sorted before they are
    // compared.
    codes.sort();
    QStringList expected;
    for (int row = 0; row < m_products.recordCount(); ++row) {
        // Each record expects two reads: its 13-character EAN from column 6, and the text of
        // column 1 and column 2 joined by a space from the QR code.
        const QString ean = m_products.valueAt(row, 6).toString();
        QCOMPARE(ean.size(), 13);
        expected << ean
                 << m_products.valueAt(row, 1).toString() + u' ' + m_products.valueAt(row, 2).toString();
    }
    expected.sort();
    QStringList missing;
    for (const QString &code : expected)
        if (!codes.contains(code))
            missing << code;
    // Naming the unread codes first gives a readable failure; the full comparison after it also
    // catches extra or duplicated reads.
    QVERIFY2(missing.isEmpty(), qPrintable(u"not read: "_s + missing.join(u", "_s)));
    QCOMPARE(codes, expected);
}

// Each row names a template in the company folder; samplesPrint picks the data for slot 1 from the
// file name's prefix.
void TestReportSamples::samplesPrint_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("invoice") << u"发货单-标准.rmf"_s;
    QTest::newRow("grouped list") << u"商品清单-分类汇总.rmf"_s;
    QTest::newRow("labels") << u"标签-商品标签.rmf"_s;
}

void TestReportSamples::samplesPrint()
{
    QFETCH(QString, file);
    ReportEngine engine;
    QString error;
    QVERIFY2(engine.loadFromFile(ReportRoot() + u"演示产品/演示公司/"_s + file, &error), qPrintable(error));
    // Only the invoice takes orders in slot 1, while the others take products; slot 2 is bound to
    // items in every row.
    const bool invoice = file.startsWith(u"发货单"_s);
    engine.setDataSet(1, invoice ? &m_orders : &m_products);
    engine.setDataSet(2, &m_items);
    const QString pdf = m_dir.filePath(file + u".pdf"_s);
    QVERIFY2(engine.exportTo(ReportExportFormat::Pdf, pdf, &error), qPrintable(error));
    // The PDF's page count must equal the prepared report's page count after exportTo returns.
    QCOMPARE(PdfPages(pdf), int(engine.preparedReport().pages.size()));
    QVERIFY(PdfText(pdf).contains(invoice ? u"华东贸易有限公司"_s : u"轴承6205"_s));
    // The printing half runs only where a queue named PDF is installed; otherwise the export
    // checks are the whole test.
    if (!ReportPrinting::isInstalled(u"PDF"_s))
        return;
    // The unique token passed to print lets WaitForCupsPdf pick this job's output file from any
    // others.
    const QString token = UniqueToken("smp");
    // The template's printer is the default: this test's, not the machine's.
    const TestDefaultPrinter defaultPrinter("PDF");
    QVERIFY2(engine.print(&error, 1, token), qPrintable(error));
    const QString printed = WaitForCupsPdf(token);
    QVERIFY2(!printed.isEmpty(), qPrintable(token));
    QCOMPARE(PdfPages(printed), int(engine.preparedReport().pages.size()));
    // Deletes the printed file so repeated runs do not pile up output.
    QFile::remove(printed);
}

void TestReportSamples::documentedExample()
{
    QFile doc(QStringLiteral(QUORLAN_SOURCE_DIR) + u"/docs/report-format.md"_s);
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    // Takes the first json fenced block after the Complete example heading. The lazy groups stop
    // at the first closing fence, and DotMatchesEverythingOption lets the match span lines.
    const QRegularExpressionMatch m = QRegularExpression(u"## Complete example.*?```json\\n(.*?)```"_s,
                                                         QRegularExpression::DotMatchesEverythingOption)
                                          .match(text);
    QVERIFY(m.hasMatch());
    ReportTemplate t;
    QString error;
    QVERIFY2(ReportFormat::read(m.captured(1).toUtf8(), t, &error), qPrintable(error));
    QCOMPARE(t.extra.find(u"watermark")->text(u"text"), u"样张"_s);
    DataSet ds;
    FillDataSet(ds, {u"客户"_s, u"品名"_s, u"数量"_s, u"单价"_s},
                {{u"甲"_s, u"螺丝"_s, u"10"_s, u"0.5"_s},
                 {u"甲"_s, u"螺母"_s, u"20"_s, u"0.25"_s},
                 {u"乙"_s, u"垫片"_s, u"100"_s, u"0.1"_s}});
    ReportEngine engine;
    engine.setReportTemplate(t);
    engine.setDataSet(1, &ds);
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const QStringList texts = Texts(engine.preparedReport());
    // Both customers' subtotals come to 10: 10 × 0.5 + 20 × 0.25 for one, and 100 × 0.1 for the
    // other.
    QVERIFY(texts.contains(u"小计：10.00"_s));
    QVERIFY(texts.contains(u"合计：20.00"_s)); // 10 × 0.5 + 20 × 0.25 + 100 × 0.1
    QVERIFY(texts.contains(u"共3笔"_s));
    // The first chart's values must equal the three quantities in record order.
    QCOMPARE(engine.preparedReport().charts.first().values, (QList<double>{10, 20, 100}));
}

void TestReportSamples::documentedKinds()
{
    // The examples of each object kind and the dialog page, put into a template, load and print.
    QFile doc(QStringLiteral(QUORLAN_SOURCE_DIR) + u"/docs/report-format.md"_s);
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    const QRegularExpression block(u"```json\\n(.*?)```"_s, QRegularExpression::DotMatchesEverythingOption);
    // Each match is the first json fenced block after its marker sentence in the document.
    const QRegularExpressionMatch kinds = block.match(text, text.indexOf(u"Examples of each kind"_s));
    const QRegularExpressionMatch dialog = block.match(text, text.indexOf(u"A dialog page, put before"_s));
    QVERIFY(kinds.hasMatch() && dialog.hasMatch());
    // Wraps the two snippets into a full template. The dialog page comes first, followed by a page
    // whose report title band holds the documented objects and whose summary band prints three
    // bracketed values joined by slashes.
    const QString json =
        u"{\"format\": \"Quorlan report\", \"version\": 1, \"pages\": ["_s + dialog.captured(1) +
        u", {\"bands\": [{\"type\": \"reportTitle\", \"height\": 200, \"objects\": "_s + kinds.captured(1) +
        u"}, {\"type\": \"summary\", \"height\": 10, \"objects\": [{\"type\": \"text\", \"name\": \"m\", "
        u"\"x\": 0, \"y\": 0, \"width\": 190, \"height\": 8, \"text\": \"[Edit1]/[Urgent]/[Shift]\"}]}]}]}"_s;
    ReportTemplate t;
    QString error;
    QVERIFY2(ReportFormat::read(json.toUtf8(), t, &error), qPrintable(error));
    // With the dialog page first, pages[1].bands[0] is the report title band holding the
    // documented objects.
    QCOMPARE(t.pages.size(), 2);
    QVERIFY(t.pages[0].dialog);
    QList<ObjectType> types;
    for (const ReportObject &o : t.pages[1].bands[0].objects)
        types << o.type;
    // All nine listed kinds must be present among the documented objects.
    for (ObjectType type : {ObjectType::Barcode, ObjectType::Grid, ObjectType::RoundRect, ObjectType::Shape,
                            ObjectType::AngledLabel, ObjectType::RichText, ObjectType::CrossTab,
                            ObjectType::Chart, ObjectType::DBChart})
        QVERIFY(types.contains(type));
    DataSet ds;
    // One record carrying all eleven field names, so prepare has data for every reference in the
    // examples.
    FillDataSet(ds,
                {u"条码"_s, u"编码"_s, u"品名"_s, u"数量"_s, u"客户"_s, u"门店"_s, u"季度"_s, u"金额"_s,
                 u"月份"_s, u"销售额"_s, u"成本"_s},
                {{u"6901234567892"_s, u"P1"_s, u"螺丝"_s, u"3"_s, u"甲"_s, u"东店"_s, u"Q1"_s, u"5"_s,
                  u"一月"_s, u"9"_s, u"4"_s}});
    ReportEngine engine;
    engine.setReportTemplate(t);
    engine.setDataSet(1, &ds);
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    // The leading slash in the expected text means the first bracketed value prints empty.
    QVERIFY(Texts(engine.preparedReport()).contains(u"/0/上午"_s));
}

void TestReportSamples::documentedFormats()
{
    // Every row of the document's table of formats prints as the table says.
    QFile doc(QStringLiteral(QUORLAN_SOURCE_DIR) + u"/docs/report-format.md"_s);
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    const qsizetype from = text.indexOf(u"### Formats"_s);
    // Uses > 0 rather than >= 0, so a missing heading, for which indexOf returns -1, fails here.
    QVERIFY(from > 0);
    // The section runs from the Formats heading to the next second-level heading.
    const QString section = text.mid(from, text.indexOf(u"\n## "_s, from) - from);
    // Matches table rows made of three backticked cells: the input value, the format string and
    // the expected printed text.
    const QRegularExpression row(u"^\\| `([^`]*)` \\| `([^`]*)` \\| `([^`]*)` \\|$"_s,
                                 QRegularExpression::MultilineOption);
    int rows = 0;
    // rows grows once per matched row; pinning it at 10 below catches a table row that no longer
    // matches the pattern.
    for (auto it = row.globalMatch(section); it.hasNext(); ++rows) {
        const QRegularExpressionMatch m = it.next();
        DataSet ds;
        FillDataSet(ds, {u"Value"_s}, {{m.captured(1)}});
        ReportObject o = TextObject(u"memoValue"_s, 0, 0, 100, 6, u"[DataSet1.Value]"_s);
        o.format = m.captured(2);
        ReportEngine engine;
        engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 10, {o})}));
        engine.setDataSet(1, &ds);
        QString error;
        QVERIFY2(engine.prepare(&error), qPrintable(error));
        // The report must print exactly one text, the one the table's third cell gives.
        QCOMPARE(Texts(engine.preparedReport()), QStringList{m.captured(3)});
    }
    QCOMPARE(rows, 10);
}

QUORLAN_TEST_MAIN(TestReportSamples)
#include "tst_reportsamples.moc"
