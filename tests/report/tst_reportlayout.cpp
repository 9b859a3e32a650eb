// The layout pass on its own: tables of data in, prepared pages out. No printer, no widgets.

#include "ReportTestSupport.h"
#include "TestMain.h"

#include <ReportEngine.h>
#include <ReportExpression.h>
#include <ReportFormat.h>
#include <ReportLayout.h>
#include <ReportRenderer.h>

#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Collects the text of each Text-type item on one page, in the page's own item order; items of
// other types, such as rich text or rectangles, are skipped, so list comparisons see only plain
// texts.
QStringList Texts(const PreparedPage &page)
{
    QStringList texts;
    for (const PreparedItem &item : page.items)
        if (item.type == ObjectType::Text)
            texts << item.text;
    return texts;
}

// Joins the plain texts of every page in page order, so a whole report can be compared with one
// flat list no matter where the page breaks fell.
QStringList AllTexts(const PreparedReport &report)
{
    QStringList texts;
    for (const PreparedPage &page : report.pages)
        texts << Texts(page);
    return texts;
}

} // namespace

// Each slot prepares a template with a ReportEngine and checks the resulting pages, the item
// rectangles in millimetres, the texts, or the error message; each slot ending in _data feeds rows
// to the slot of the same name.
class TestReportLayout : public QObject
{
    Q_OBJECT

private slots:
    void expressions_data();
    void expressions();
    void unknownNamesFailAtPrepare_data();
    void unknownNamesFailAtPrepare();
    void masterReportPaginatesWithHeadersAndFooters();
    void groupsWithSums();
    void masterDetail();
    void dataRules();
    void stretchedTextGrowsTheBand();
    void labelsInColumns();
    void tallBandStartsAFreshPage();
    void dateFormats_data();
    void dateFormats();
    void pageFooterAggregatesCountThePage();
    void messagesSayWhereInChinese_data();
    void messagesSayWhereInChinese();
    void bandTallerThanAPageGoesOn_data();
    void bandTallerThanAPageGoesOn();
    void objectTallerThanAPageFails_data();
    void objectTallerThanAPageFails();
};

// Each row gives a text with bracketed expressions, an optional display format and the one text
// expected; expressions() fills three rows, so aggregates run over all three while a plain field
// reads the first row.
void TestReportLayout::expressions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("field quoted") << u"[DataSet1.\"Name\"]"_s << QString() << u"苹果"_s;
    QTest::newRow("field bare") << u"[DataSet1.Name]"_s << QString() << u"苹果"_s;
    // The extra leading name before the data set still resolves to the same field.
    QTest::newRow("module prefix") << u"[DMPrint.DataSet1.\"Name\"]"_s << QString() << u"苹果"_s;
    // Data set and field names match whatever their case.
    QTest::newRow("case of names") << u"[dataset1.\"name\"]"_s << QString() << u"苹果"_s;
    QTest::newRow("literal around") << u"品名：[DataSet1.\"Name\"]。"_s << QString() << u"品名：苹果。"_s;
    // 3 × 2.5 from the first row gives 7.5; with no format the number prints in its shortest form,
    // and the "0.00" row pads the same value to 7.50.
    QTest::newRow("arithmetic") << u"[DataSet1.\"Qty\" * DataSet1.\"Price\"]"_s << QString() << u"7.5"_s;
    QTest::newRow("format") << u"[DataSet1.\"Qty\" * DataSet1.\"Price\"]"_s << u"0.00"_s << u"7.50"_s;
    QTest::newRow("thousands") << u"[1234567.5]"_s << u"#,##0.00"_s << u"1,234,567.50"_s;
    // Multiplication binds first: 1 + 6 - 3 = 4.
    QTest::newRow("precedence") << u"[1 + 2 * 3 - (4 - 1)]"_s << QString() << u"4"_s;
    QTest::newRow("negative") << u"[-DataSet1.\"Qty\"]"_s << QString() << u"-3"_s;
    // With text on either side, + joins instead of adding, so the quantity 3 is appended as text.
    QTest::newRow("concatenation") << u"[DataSet1.\"Name\" + '×' + DataSet1.\"Qty\"]"_s << QString()
                                   << u"苹果×3"_s;
    // Division by zero yields an empty text rather than a failed preparation.
    QTest::newRow("division by zero is empty") << u"[1 / 0]"_s << QString() << QString();
    // The quantities 3 + 5 + 2 give 10.
    QTest::newRow("sum over dataset") << u"[SUM(DataSet1.\"Qty\")]"_s << QString() << u"10"_s;
    QTest::newRow("count") << u"[COUNT(DataSet1)]"_s << QString() << u"3"_s;
    // The product is taken row by row and then summed: 7.5 + 5 + 8 = 20.5.
    QTest::newRow("sum of an expression")
        << u"[SUM(DataSet1.Qty * DataSet1.Price)]"_s << QString() << u"20.5"_s;
    QTest::newRow("count of a field") << u"[COUNT(DataSet1.\"Name\")]"_s << QString() << u"3"_s;
    // The quantities are 3, 5 and 2, so the average 10 / 3 prints with fifteen significant digits.
    QTest::newRow("min max avg") << u"[MIN(DataSet1.Qty)]/[MAX(DataSet1.Qty)]/[AVG(DataSet1.Qty)]"_s
                                 << QString() << u"2/5/3.33333333333333"_s;
    // The report is a single page, so both page variables are 1.
    QTest::newRow("page variables") << u"[Page#]/[TotalPages]"_s << QString() << u"1/1"_s;
    // A closing bracket inside a quoted string does not end the expression.
    QTest::newRow("quoted bracket") << u"['a]b']"_s << QString() << u"a]b"_s;
    // Outside an expression, "[[" and "]]" each stand for one literal bracket, while a single "]"
    // stays as it is, which is why "a]]b]" prints as "a]b]".
    QTest::newRow("doubled brackets")
        << u"[[x]] [DataSet1.Name] [[01]]a]]b]"_s << QString() << u"[x] 苹果 [01]a]b]"_s;
    // "[[[" reads as a literal bracket and then the start of an expression; "]]]" reads as the
    // expression's end and then a literal bracket, giving [3].
    QTest::newRow("doubled brackets around an expression")
        << u"[[[DataSet1.Qty]]]"_s << QString() << u"[3]"_s;
}

void TestReportLayout::expressions()
{
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    // The object sits in a report title band, which prints once against the first row, so plain
    // fields read that row's values.
    DataSet ds;
    FillDataSet(ds, {u"Name"_s, u"Qty"_s, u"Price"_s},
                {{u"苹果"_s, u"3"_s, u"2.5"_s}, {u"梨"_s, u"5"_s, u"1"_s}, {u"桃"_s, u"2"_s, u"4"_s}});
    ReportObject o = TextObject(u"Memo1"_s, 0, 0, 100, 5, text);
    o.format = format;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::ReportTitle, 10, {o})}));
    // Data sets are registered by number; the expressions refer to this one as DataSet1.
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    QCOMPARE(engine.preparedReport().pages.size(), 1);
    QCOMPARE(Texts(engine.preparedReport().pages.first()), QStringList{expected});
}

// Every row must make prepare() fail, and the message must contain the given fragment, in the
// wording of the engine's own messages.
void TestReportLayout::unknownNamesFailAtPrepare_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("unknown field") << u"[DataSet1.\"Nope\"]"_s << u"Nope"_s;
    QTest::newRow("unknown dataset") << u"[DataSet11.\"Name\"]"_s << u"DataSet11"_s;
    // PageCount is not a known variable, although TotalPages is.
    QTest::newRow("unknown variable") << u"[PageCount]"_s << u"PageCount"_s;
    QTest::newRow("unknown function") << u"[TOTAL(DataSet1.Name)]"_s << u"TOTAL"_s;
    // SUM needs a field or an expression over fields, not a whole data set.
    QTest::newRow("sum of a dataset") << u"[SUM(DataSet1)]"_s << u"需要一个字段"_s;
    // A data set name on its own is not a value.
    QTest::newRow("dataset alone") << u"[DataSet1]"_s << u"DataSet1"_s;
    // 100,000 nested parentheses must be refused with a depth message; the next row does the same
    // with 100,000 unary minus signs.
    QTest::newRow("nested too deeply")
        << u"["_s + QString(100000, u'(') + u"1"_s + QString(100000, u')') + u"]"_s << u"嵌套太深"_s;
    QTest::newRow("negations too deep") << u"["_s + QString(100000, u'-') + u"1]"_s << u"嵌套太深"_s;
    // 200,000 additions in one expression are refused as too long; the row after does the same for
    // a product.
    QTest::newRow("sum too long") << u"["_s + u"1+"_s.repeated(200000) + u"1]"_s << u"太长"_s;
    QTest::newRow("product too long") << u"[DataSet1.Qty"_s + u"*2"_s.repeated(200000) + u"]"_s << u"太长"_s;
    // An opening bracket without a closing one is an error, not literal text; inside a quoted
    // string "]" does not count, so the last row is unclosed too.
    QTest::newRow("unclosed bracket") << u"合计 [SUM(DataSet1.Qty)"_s << u"没有对应的\"]\""_s;
    QTest::newRow("unclosed text") << u"['abc]"_s << u"没有对应的\"]\""_s;
}

void TestReportLayout::unknownNamesFailAtPrepare()
{
    QFETCH(QString, text);
    QFETCH(QString, mentions);
    DataSet ds;
    FillDataSet(ds, {u"Name"_s, u"Qty"_s}, {{u"a"_s, u"1"_s}});
    ReportEngine engine;
    engine.setReportTemplate(
        OnePageTemplate({MakeBand(BandType::MasterData, 5, {TextObject(u"memoBad"_s, 0, 0, 50, 5, text)})}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY(!engine.prepare(&error));
    // The message must begin with the object's name, page 1 and the band, masterData.
    QVERIFY2(error.startsWith(u"对象\"memoBad\"（第1页，\"masterData\"带）："_s),
             qPrintable(error)); // names the object
    QVERIFY2(error.contains(mentions), qPrintable(error));
    // A failed preparation leaves no pages behind.
    QVERIFY(engine.preparedReport().pages.isEmpty());
}

void TestReportLayout::masterReportPaginatesWithHeadersAndFooters()
{
    DataSet ds;
    // One thousand rows, each numbered and named with the same number, so every row can be found
    // again in order.
    QList<QStringList> rows;
    for (int i = 1; i <= 1000; ++i)
        rows << QStringList{QString::number(i), u"商品%1"_s.arg(i)};
    FillDataSet(ds, {u"No"_s, u"Name"_s}, rows);
    // The cursor is moved before preparing, to check that prepare() leaves it where it was.
    ds.setRecNo(17);
    ReportBand header =
        MakeBand(BandType::PageHeader, 10, {TextObject(u"hdr"_s, 0, 0, 100, 8, u"商品清单"_s)});
    ReportBand master = MakeBand(BandType::MasterData, 5,
                                 {TextObject(u"no"_s, 0, 0, 20, 5, u"[DataSet1.\"No\"]"_s),
                                  TextObject(u"name"_s, 20, 0, 60, 5, u"[DataSet1.\"Name\"]"_s)});
    ReportBand footer = MakeBand(BandType::PageFooter, 8,
                                 {TextObject(u"ftr"_s, 0, 0, 100, 8, u"第[Page#]页/共[TotalPages]页"_s)});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({header, master, footer}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &r = engine.preparedReport();
    // A4 297 mm less 10+10 margins, 8 footer, 10 header: 259 mm of rows, 51 rows of 5 mm a page.
    const int perPage = 259 / 5;
    // Rounds up: 1050 / 51 gives 20 pages, 19 full ones of 51 rows and a last one with 31.
    const int pages = (1000 + perPage - 1) / perPage;
    QCOMPARE(r.pages.size(), pages);
    int expectedNo = 1;
    for (int p = 0; p < r.pages.size(); ++p) {
        const QStringList texts = Texts(r.pages[p]);
        // The header text comes first on every page and the footer text last.
        QCOMPARE(texts.first(), u"商品清单"_s);
        QCOMPARE(texts.last(), u"第%1页/共%2页"_s.arg(p + 1).arg(pages));
        // Rows follow one another without loss, two texts each, between header and footer.
        for (int i = 1; i + 1 < texts.size() - 1; i += 2) {
            QCOMPARE(texts[i], QString::number(expectedNo));
            QCOMPARE(texts[i + 1], u"商品%1"_s.arg(expectedNo));
            ++expectedNo;
        }
        // Nothing may reach below the bottom margin at 287 mm; the small tolerance absorbs
        // floating-point sums.
        for (const PreparedItem &item : r.pages[p].items)
            QVERIFY2(item.rect.bottom() <= 297 - 10 + 1e-6, qPrintable(item.text));
        // The footer sits at the bottom margin.
        QCOMPARE(r.pages[p].items.last().rect.bottom(), 287.0);
    }
    // All 1000 rows were seen exactly once.
    QCOMPARE(expectedNo, 1001);
    QCOMPARE(ds.recNo(), 17); // the cursor stays where it was
}

void TestReportLayout::groupsWithSums()
{
    DataSet ds;
    // The rows come sorted by customer, giving groups of 2, 3 and 1 rows.
    FillDataSet(ds, {u"Customer"_s, u"Amount"_s},
                {{u"A"_s, u"1"_s},
                 {u"A"_s, u"2"_s},
                 {u"B"_s, u"3"_s},
                 {u"B"_s, u"4"_s},
                 {u"B"_s, u"5"_s},
                 {u"C"_s, u"6"_s}});
    ReportBand group =
        MakeBand(BandType::GroupHeader, 6,
                 {TextObject(u"gh"_s, 0, 0, 80, 6, u"客户：[DataSet1.\"Customer\"] 共[COUNT()]笔"_s)});
    // A group header prints for each value of this condition: A, B and C here.
    group.condition = u"[DataSet1.\"Customer\"]"_s;
    ReportBand master =
        MakeBand(BandType::MasterData, 5, {TextObject(u"a"_s, 0, 0, 30, 5, u"[DataSet1.Amount]"_s)});
    ReportBand footer = MakeBand(
        BandType::GroupFooter, 6,
        {TextObject(u"gf"_s, 0, 0, 80, 6, u"小计 [DataSet1.Customer]：[SUM(DataSet1.\"Amount\")]"_s)});
    ReportBand summary =
        MakeBand(BandType::Summary, 6,
                 {TextObject(u"sum"_s, 0, 0, 80, 6, u"总计：[SUM(DataSet1.Amount)]，[COUNT()]笔"_s)});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({group, master, footer, summary}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const QStringList expected{u"客户：A 共2笔"_s,
                               u"1"_s,
                               u"2"_s,
                               u"小计 A：3"_s,
                               u"客户：B 共3笔"_s,
                               u"3"_s,
                               u"4"_s,
                               u"5"_s,
                               u"小计 B：12"_s,
                               u"客户：C 共1笔"_s,
                               u"6"_s,
                               u"小计 C：6"_s,
                               u"总计：21，6笔"_s};
    // Each group's header, rows and footer come in turn, and the summary comes last.
    QCOMPARE(AllTexts(engine.preparedReport()), expected);
}

void TestReportLayout::masterDetail()
{
    DataSet orders, items;
    FillDataSet(orders, {u"OrderNo"_s, u"Customer"_s},
                {{u"S1"_s, u"甲"_s}, {u"S2"_s, u"乙"_s}, {u"S3"_s, u"丙"_s}});
    // The item rows are not sorted by order number; for each order the detail band still prints
    // only the matching items, in their data set order.
    FillDataSet(items, {u"OrderNo"_s, u"Item"_s, u"Amount"_s},
                {{u"S2"_s, u"螺丝"_s, u"5"_s}, {u"S1"_s, u"钉子"_s, u"2"_s}, {u"S2"_s, u"垫片"_s, u"1.5"_s}});
    ReportBand master =
        MakeBand(BandType::MasterData, 6,
                 {TextObject(u"m"_s, 0, 0, 80, 6, u"单号 [DataSet1.OrderNo] [DataSet1.Customer]"_s)});
    ReportBand dh = MakeBand(BandType::DetailHeader, 5, {TextObject(u"dh"_s, 0, 0, 50, 5, u"品名"_s)});
    ReportBand detail = MakeBand(
        BandType::DetailData, 5,
        {TextObject(u"d"_s, 0, 0, 80, 5, u"[Line#]. [DataSet2.Item] [DataSet2.Amount]"_s)}, u"DataSet2"_s);
    // A detail row belongs to the current order when its OrderNo equals the master row's OrderNo.
    detail.masterField = u"OrderNo"_s;
    detail.detailField = u"OrderNo"_s;
    ReportBand df = MakeBand(BandType::DetailFooter, 5,
                             {TextObject(u"df"_s, 0, 0, 50, 5, u"金额合计 [SUM(DataSet2.Amount)]"_s)});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({master, dh, detail, df}));
    engine.setDataSet(1, &orders);
    engine.setDataSet(2, &items);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    // Line# restarts at 1 for each order; S3 has no items, so neither the detail header nor the
    // detail footer prints for it.
    const QStringList expected{u"单号 S1 甲"_s,   u"品名"_s,      u"1. 钉子 2"_s, u"金额合计 2"_s,
                               u"单号 S2 乙"_s,   u"品名"_s,      u"1. 螺丝 5"_s, u"2. 垫片 1.5"_s,
                               u"金额合计 6.5"_s, u"单号 S3 丙"_s};
    QCOMPARE(AllTexts(engine.preparedReport()), expected);
}

void TestReportLayout::dataRules()
{
    DataSet master, closed, other;
    FillDataSet(master, {u"Name"_s}, {{u"x"_s}, {u"y"_s}});
    FillDataSet(other, {u"Title"_s}, {{u"一"_s}, {u"二"_s}, {u"三"_s}});
    // The cursor of DataSet3 is put on its second row, and the report title reads that row as it
    // stands, giving 二.
    other.setRecNo(2);
    ReportBand title = MakeBand(BandType::ReportTitle, 6,
                                {TextObject(u"t"_s, 0, 0, 80, 6, u"[DataSet3.Title]|[DataSet2.Anything]"_s)});
    ReportBand closedBand =
        MakeBand(BandType::MasterData, 5, {TextObject(u"c"_s, 0, 0, 30, 5, u"closed row"_s)}, u"DataSet2"_s);
    ReportBand group = MakeBand(BandType::GroupHeader, 5, {TextObject(u"g"_s, 0, 0, 30, 5, u"group"_s)});
    // The condition is written here without brackets and still groups by name: one group header
    // before x and one before y.
    group.condition = u"DataSet1.Name"_s;
    ReportBand rows =
        MakeBand(BandType::MasterData, 5, {TextObject(u"r"_s, 0, 0, 30, 5, u"[DataSet1.Name]"_s)});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({title, closedBand, group, rows}));
    engine.setDataSet(1, &master);
    engine.setDataSet(2, &closed); // never opened: no rows, any field reads empty
    engine.setDataSet(3, &other);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    QCOMPARE(AllTexts(engine.preparedReport()),
             (QStringList{u"二|"_s, u"group"_s, u"x"_s, u"group"_s, u"y"_s}));
    // DataSet3 keeps the row it was set to, and DataSet1 is on its first row after the
    // preparation.
    QCOMPARE(other.recNo(), 2);
    QCOMPARE(master.recNo(), 1);

    // An open dataset without rows prints no rows either, and no group bands.
    DataSet empty;
    FillDataSet(empty, {u"Name"_s}, {});
    // Registering another data set under number 1 and preparing again replaces the earlier result.
    engine.setDataSet(1, &empty);
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    // Only the title is left: no rows, no group header, and the unfilled data set still adds
    // nothing.
    QCOMPARE(AllTexts(engine.preparedReport()), QStringList{u"二|"_s});
}

void TestReportLayout::stretchedTextGrowsTheBand()
{
    DataSet ds;
    // Twelve copies of the sentence make a text far too long for an object 60 mm wide and 5 mm
    // high.
    const QString longText = QString(u"很长的备注文字，需要折行显示。"_s).repeated(12);
    FillDataSet(ds, {u"Note"_s}, {{longText}, {u"短"_s}});
    ReportObject note = TextObject(u"note"_s, 0, 0, 60, 5, u"[DataSet1.Note]"_s);
    // With stretch set, the object grows to fit its text instead of keeping its template height.
    note.stretch = true;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::MasterData, 5, {note})}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedPage &page = engine.preparedReport().pages.first();
    // One item per row: the long note and the short one.
    QCOMPARE(page.items.size(), 2);
    const double grown = page.items[0].rect.height();
    QVERIFY2(grown > 15, qPrintable(QString::number(grown)));
    // The grown height is exactly what ReportLayout::textHeight measures for this object, text and
    // width.
    QCOMPARE(page.items[0].rect.height(), ReportLayout::textHeight(note, longText, 60));
    // The band grew with its object, so the second row starts where the first ends.
    QCOMPARE(page.items[1].rect.top(), page.items[0].rect.bottom()); // the next row follows below
    QCOMPARE(page.items[1].rect.height(), 5.0);                      // a short text keeps its size
}

void TestReportLayout::labelsInColumns()
{
    DataSet ds;
    QList<QStringList> rows;
    for (int i = 1; i <= 7; ++i)
        rows << QStringList{QString::number(i)};
    FillDataSet(ds, {u"No"_s}, rows);
    ReportBand labels =
        MakeBand(BandType::MasterData, 30, {TextObject(u"l"_s, 0, 0, 50, 30, u"[DataSet1.No]"_s)});
    // Three columns with 5 mm gaps between them.
    labels.columns = 3;
    labels.columnGap = 5;
    ReportBand summary = MakeBand(BandType::Summary, 5, {TextObject(u"s"_s, 0, 0, 50, 5, u"end"_s)});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({labels, summary}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const QList<PreparedItem> &items = engine.preparedReport().pages.first().items;
    QCOMPARE(items.size(), 8);
    // The 190 mm printable width less two 5 mm gaps leaves 180 mm, which is 60 mm per column.
    const double columnWidth = (190 - 2 * 5) / 3.0;
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(items[i].text, QString::number(i + 1));
        // Columns start at 10, 75 and 140 mm: the left margin plus whole columns and gaps.
        QCOMPARE(items[i].rect.left(), 10 + (i % 3) * (columnWidth + 5));
        // Rows of three labels start at 10, 40 and 70 mm, so label 7 stands alone in the third
        // row.
        QCOMPARE(items[i].rect.top(), 10.0 + (i / 3) * 30);
    }
    // The summary starts below the whole height of that third row, at 100 mm, and does not share
    // the row with the lone label.
    QCOMPARE(items[7].rect.top(), 10.0 + 3 * 30); // below the third, unfinished row
}

void TestReportLayout::tallBandStartsAFreshPage()
{
    DataSet ds;
    FillDataSet(ds, {u"No"_s}, {{u"1"_s}, {u"2"_s}, {u"3"_s}});
    ReportBand title = MakeBand(BandType::ReportTitle, 20, {TextObject(u"t"_s, 0, 0, 50, 5, u"标题"_s)});
    ReportBand row =
        MakeBand(BandType::MasterData, 120, {TextObject(u"r"_s, 0, 0, 50, 5, u"[DataSet1.No]"_s)});
    ReportBand byGroup =
        MakeBand(BandType::GroupHeader, 5, {TextObject(u"g"_s, 0, 0, 50, 5, u"组[DataSet1.No]"_s)});
    byGroup.condition = u"[DataSet1.No]"_s;
    // Set on the group header, so a new page comes before each group except the first.
    byGroup.startNewPage = true;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({title, byGroup, row}));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &r = engine.preparedReport();
    // The first group follows the title on page 1; every later group starts a page.
    QCOMPARE(r.pages.size(), 3);
    QCOMPARE(Texts(r.pages[0]), (QStringList{u"标题"_s, u"组1"_s, u"1"_s}));
    QCOMPARE(Texts(r.pages[1]), (QStringList{u"组2"_s, u"2"_s}));
    QCOMPARE(Texts(r.pages[2]), (QStringList{u"组3"_s, u"3"_s}));
}

void TestReportLayout::dateFormats_data()
{
    QTest::addColumn<QString>("value"); // the field's text, as a page sends it
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("date and time to a date")
        << u"2026-12-14 08:05:09"_s << u"yyyy-MM-dd"_s << u"2026-12-14"_s;
    QTest::newRow("date and time, other order")
        << u"2026-12-14 08:05:09"_s << u"dd.MM.yyyy HH:mm"_s << u"14.12.2026 08:05"_s;
    QTest::newRow("date with slashes") << u"2026/12/14"_s << u"yyyy年M月d日"_s << u"2026年12月14日"_s;
    QTest::newRow("date alone, time asked")
        << u"2026-12-14"_s << u"yyyy-MM-dd HH:mm"_s << u"2026-12-14 00:00"_s;
    QTest::newRow("ISO") << u"2026-12-14T08:05:09"_s << u"yyyy/MM/dd HH:mm:ss"_s << u"2026/12/14 08:05:09"_s;
    QTest::newRow("ISO with milliseconds") << u"2026-12-14T23:59:58.250"_s << u"HH:mm"_s << u"23:59"_s;
    // A text that is not a date, or names no real day, prints as it is instead of failing.
    QTest::newRow("not a date prints unchanged") << u"明天上午"_s << u"yyyy-MM-dd"_s << u"明天上午"_s;
    QTest::newRow("no such day prints unchanged") << u"2026-02-30"_s << u"yyyy/MM/dd"_s << u"2026-02-30"_s;
    // Eight digits in a row are a number and are not read as a date.
    QTest::newRow("a number is no date") << u"20261214"_s << u"yyyy-MM-dd"_s << u"20261214"_s;
    // A number format leaves a date unchanged.
    QTest::newRow("number format leaves dates alone") << u"2026-12-14"_s << u"0.00"_s << u"2026-12-14"_s;
}

void TestReportLayout::dateFormats()
{
    QFETCH(QString, value);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    DataSet ds;
    FillDataSet(ds, {u"When"_s}, {{value}});
    ReportObject field = TextObject(u"memoWhen"_s, 0, 0, 100, 5, u"[DataSet1.\"When\"]"_s);
    field.format = format;
    // The preparation's own date takes a format too.
    ReportObject today = TextObject(u"memoToday"_s, 0, 5, 100, 5, u"[Date]"_s);
    today.format = u"yyyy/MM/dd"_s;
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::MasterData, 10, {field, today})}));
    engine.setDataSet(1, &ds);
    // The date is read before and after prepare(), so a run across midnight passes with either
    // day.
    const QString before = QDate::currentDate().toString(u"yyyy/MM/dd"_s);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const QString after = QDate::currentDate().toString(u"yyyy/MM/dd"_s);
    const QStringList texts = Texts(engine.preparedReport().pages.first());
    // Both objects sit in one master band over one row, giving two texts.
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts[0], expected);
    QVERIFY2(texts[1] == before || texts[1] == after, qPrintable(texts[1]));
}

void TestReportLayout::pageFooterAggregatesCountThePage()
{
    // Orders with their items on pages that hold a few orders each; the page footer sums up the page.
    DataSet orders, items;
    QList<QStringList> orderRows, itemRows;
    int itemNo = 0;
    // Each order gets 3 + o % 4 items: 4, 5, 6, 3, 4, 5, 6, 3 and 4, forty in all; each item's
    // amount equals its running number.
    for (int o = 1; o <= 9; ++o) {
        orderRows << QStringList{u"S%1"_s.arg(o)};
        for (int i = 0; i < 3 + o % 4; ++i)
            itemRows << QStringList{u"S%1"_s.arg(o), u"件%1"_s.arg(++itemNo), QString::number(itemNo)};
    }
    FillDataSet(orders, {u"OrderNo"_s}, orderRows);
    FillDataSet(items, {u"OrderNo"_s, u"Item"_s, u"Amount"_s}, itemRows);
    ReportBand master =
        MakeBand(BandType::MasterData, 20, {TextObject(u"m"_s, 0, 0, 80, 6, u"单号[DataSet1.OrderNo]"_s)});
    ReportBand detail = MakeBand(BandType::DetailData, 12,
                                 {TextObject(u"d"_s, 0, 0, 80, 5, u"[DataSet2.Item]"_s),
                                  TextObject(u"a"_s, 80, 0, 30, 5, u"[DataSet2.Amount]"_s)},
                                 u"DataSet2"_s);
    detail.masterField = u"OrderNo"_s;
    detail.detailField = u"OrderNo"_s;
    // In the page footer, COUNT() and COUNT(DataSet1) both count the orders printed on that page,
    // COUNT(DataSet2) its items and SUM its amounts, as the comparison below requires.
    ReportBand footer = MakeBand(
        BandType::PageFooter, 8,
        {TextObject(u"f"_s, 0, 0, 190, 8,
                    u"本页[COUNT()]单/[COUNT(DataSet1)]单/[COUNT(DataSet2)]行/[SUM(DataSet2.Amount)]"_s)});
    ReportBand summary = MakeBand(BandType::Summary, 8,
                                  {TextObject(u"s"_s, 0, 0, 190, 8, u"共[COUNT()]单[COUNT(DataSet2)]行"_s)});
    ReportEngine engine;
    // The summary is listed before the page footer, yet the footer text is still expected on every
    // page.
    engine.setReportTemplate(OnePageTemplate({master, detail, summary, footer}));
    engine.setDataSet(1, &orders);
    engine.setDataSet(2, &items);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &r = engine.preparedReport();
    QVERIFY(r.pages.size() >= 3);
    int totalOrders = 0, totalItems = 0;
    for (int p = 0; p < r.pages.size(); ++p) {
        // What this page really holds, read from its items.
        int pageOrders = 0, pageItems = 0;
        double pageAmount = 0;
        QString footerText;
        // Objects are recognised by their template names: m per order, d and a per item, f for the
        // footer.
        for (const PreparedItem &item : r.pages[p].items) {
            if (item.object->name == u"m"_s)
                ++pageOrders;
            else if (item.object->name == u"d"_s)
                ++pageItems;
            else if (item.object->name == u"a"_s)
                pageAmount += item.text.toDouble();
            else if (item.object->name == u"f"_s)
                footerText = item.text;
        }
        totalOrders += pageOrders;
        totalItems += pageItems;
        // The first placeholder is used twice, so both order counts must equal the orders found on
        // the page; the amount is formatted by QString::arg from the double summed here.
        QCOMPARE(footerText, u"本页%1单/%1单/%2行/%3"_s.arg(pageOrders).arg(pageItems).arg(pageAmount));
    }
    QCOMPARE(totalOrders, 9);
    QCOMPARE(totalItems, int(itemRows.size()));
    // The summary counts all 9 orders and all 40 items, not just those on its own page.
    QVERIFY(AllTexts(r).contains(u"共9单%1行"_s.arg(itemRows.size())));
}

void TestReportLayout::messagesSayWhereInChinese_data()
{
    // Each row holds one page's bands in the template's JSON form, and the exact message prepare()
    // must give.
    QTest::addColumn<QString>("bands"); // the page's bands, as a template holds them
    QTest::addColumn<QString>("message");
    // Chart fields are checked against the data set: DataSet1 has only 品名 and Qty, so the value
    // field is unknown.
    QTest::newRow("chart field")
        << uR"json([{"type": "pageFooter", "name": "PageFooter1", "height": 40, "objects": [
        {"type": "chart", "name": "Chart1", "width": 80, "height": 30, "dataSet": "DataSet1", "labelField": "品名",
         "valueField": "单号"}]}])json"_s
        << u"对象\"Chart1\"（第1页，\"PageFooter1\"带）：数据集\"DataSet1\"没有字段\"单号\""_s;
    // A chart that names a data set but gives no field fails with a message about the missing
    // field.
    QTest::newRow("chart without a field")
        << uR"json([{"type": "summary", "name": "Summary1", "height": 40, "objects": [
        {"type": "dbChart", "name": "Sales", "width": 80, "height": 30, "dataSet": "DataSet2"}]}])json"_s
        << u"对象\"Sales\"（第1页，\"Summary1\"带）：没有指定数据集\"DataSet2\"的字段"_s;
    // An error inside an expression puts the whole bracketed expression between the place and the
    // reason.
    QTest::newRow("field in an aggregate")
        << uR"json([{"type": "summary", "name": "Summary1", "objects": [
        {"type": "text", "name": "memoTotal", "width": 80, "height": 6, "text": "合计：[SUM(DataSet1.\"Amout\")]"}]}])json"_s
        << u"对象\"memoTotal\"（第1页，\"Summary1\"带）：[SUM(DataSet1.\"Amout\")]：数据集\"DataSet1\"没有字段\"Amout\""_s;
    QTest::newRow("unknown function")
        << uR"json([{"type": "masterData", "name": "MasterData1", "objects": [
        {"type": "text", "name": "m", "width": 80, "height": 6, "text": "[TOTAL(DataSet1.Qty)]"}]}])json"_s
        << u"对象\"m\"（第1页，\"MasterData1\"带）：[TOTAL(DataSet1.Qty)]：未知的函数\"TOTAL\""_s;
    // A band with no name is called by its type, reportTitle, in the message.
    QTest::newRow("unknown name") << uR"json([{"type": "reportTitle", "objects": [
        {"type": "text", "name": "t", "width": 80, "height": 6, "text": "[Edit9]"}]}])json"_s
                                  << u"对象\"t\"（第1页，\"reportTitle\"带）：[Edit9]：未知的名称\"Edit9\""_s;
    QTest::newRow("unclosed bracket")
        << uR"json([{"type": "summary", "name": "Summary1", "objects": [
        {"type": "text", "name": "s", "width": 80, "height": 6, "text": "合计 [SUM(DataSet1.Qty)"}]}])json"_s
        << u"对象\"s\"（第1页，\"Summary1\"带）：\"合计 [SUM(DataSet1.Qty)\"中的\"[\"没有对应的\"]\""_s;
    // Text for gs1-128 must give its application identifiers in parentheses; plain digits are
    // refused.
    QTest::newRow("GS1 data")
        << uR"json([{"type": "reportTitle", "name": "Title1", "height": 30, "objects": [
        {"type": "barcode", "name": "bcLot", "width": 80, "height": 20, "text": "12345", "symbology": "gs1-128"}]}])json"_s
        << u"对象\"bcLot\"（第1页，\"Title1\"带）：\"12345\"无法编码为gs1-128：不是有效的GS1数据"
           "（应用标识符写在括号中，如(01)09501101530003(10)AB12）"_s;
    // For the first twelve digits the weighted sum is 26 + 3 × 34 = 128, so the check digit must
    // be 10 − 8 = 2, not the 0 given.
    QTest::newRow("check digit")
        << uR"json([{"type": "reportTitle", "name": "Title1", "height": 30, "objects": [
        {"type": "barcode", "name": "bcGoods", "width": 80, "height": 20, "text": "6901234567890", "symbology": "ean13"}]}])json"_s
        << u"对象\"bcGoods\"（第1页，\"Title1\"带）：\"6901234567890\"：校验位错误（应为2）"_s;
    // The field is filled in before encoding, so the message shows the row's value, which Code 128
    // cannot represent.
    QTest::newRow("code 128 character")
        << uR"json([{"type": "reportTitle", "name": "Title1", "height": 30, "objects": [
        {"type": "barcode", "name": "bc", "width": 80, "height": 20, "text": "[DataSet1.品名]", "symbology": "code128"}]}])json"_s
        << u"对象\"bc\"（第1页，\"Title1\"带）：\"螺丝\"无法编码为code128：数据含有该码制不能表示的字符"_s;
    // A group header without a condition fails, and the message then names only the page and the
    // band.
    QTest::newRow("group without condition")
        << uR"json([{"type": "groupHeader", "name": "GroupHeader1", "objects": []},
        {"type": "masterData", "name": "MasterData1", "objects": []}])json"_s
        << u"第1页，\"GroupHeader1\"带：分组没有条件"_s;
    // A band bound to an unregistered data set fails with that data set's name.
    QTest::newRow("unknown dataset")
        << uR"json([{"type": "masterData", "name": "MasterData1", "dataSet": "DataSet11"}])json"_s
        << u"第1页，\"MasterData1\"带：未知的数据集\"DataSet11\""_s;
}

void TestReportLayout::messagesSayWhereInChinese()
{
    QFETCH(QString, bands);
    QFETCH(QString, message);
    ReportTemplate t;
    QString error;
    // The bands are wrapped in a one-page template and read with ReportFormat::read; the reading
    // must succeed, so that only prepare() fails.
    QVERIFY2(ReportFormat::read(
                 (uR"({"format": "Quorlan report", "pages": [{"bands": )"_s + bands + u"}]}"_s).toUtf8(), t,
                 &error),
             qPrintable(error));
    DataSet ds;
    // One row, whose 品名 value is the one the Code 128 row tries to encode.
    FillDataSet(ds, {u"品名"_s, u"Qty"_s}, {{u"螺丝"_s, u"3"_s}});
    ReportEngine engine;
    engine.setReportTemplate(t);
    engine.setDataSet(1, &ds);
    QVERIFY(!engine.prepare(&error));
    // The whole message must match, not just contain a fragment.
    QCOMPARE(error, message);
}

void TestReportLayout::bandTallerThanAPageGoesOn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("stretched text of 12,000 characters") << u"text"_s;
    QTest::newRow("stretched text of lines, after a title") << u"lines"_s;
    QTest::newRow("band of fixed height 300 mm") << u"fixed"_s;
    QTest::newRow("stretched rich text") << u"rich"_s;
}

// A band taller than the page goes on over as many pages as it needs: nothing is lost, nothing is
// printed below a page's printable area, and the next band follows after it.
void TestReportLayout::bandTallerThanAPageGoesOn()
{
    QFETCH(QString, kind);
    // Numbered sentences, so that every one can be found again.
    QString text;
    // 700 sentences for plain text, 400 for rich text and 120 otherwise; the fixed band does not
    // use the text.
    const int sentences = kind == u"text"_s ? 700 : kind == u"rich"_s ? 400 : 120;
    for (int i = 1; i <= sentences; ++i)
        text += u"第%1句，很长的备注文字需要折行。"_s.arg(i, 5, 10, QChar(u'0')) +
                (kind == u"lines"_s ? u"\n"_s : QString());
    QList<ReportBand> bands;
    if (kind == u"lines"_s)
        bands << MakeBand(BandType::ReportTitle, 20, {TextObject(u"title"_s, 0, 0, 190, 20, u"标题"_s)});
    // The tall band starts at 10 mm and grows with its stretched object, except in the fixed kind.
    ReportBand band = MakeBand(BandType::Summary, 10, {});
    if (kind == u"text"_s || kind == u"lines"_s) {
        ReportObject note = TextObject(u"note"_s, 0, 0, 190, 10, text);
        note.stretch = true;
        note.padding = 1;
        band.objects << note;
    } else if (kind == u"fixed"_s) {
        // 300 mm is more than the 277 mm between the margins; the three 8 mm objects at 0, 150 and
        // 280 mm each land whole on one page.
        band.height = 300;
        for (int y : {0, 150, 280})
            band.objects << TextObject(u"at%1"_s.arg(y), 0, y, 100, 8, u"在%1毫米"_s.arg(y));
    } else {
        ReportObject note = TextObject(u"note"_s, 0, 0, 190, 10, u"<p>"_s + text + u"</p>"_s);
        // Type and typeName are both set to turn the object into rich text.
        note.type = ObjectType::RichText;
        note.typeName = u"richText"_s;
        note.stretch = true;
        band.objects << note;
    }
    // A second summary band after the tall one must still come last in the report.
    bands << band << MakeBand(BandType::Summary, 8, {TextObject(u"after"_s, 0, 0, 100, 8, u"之后"_s)});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate(bands));
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const PreparedReport &r = engine.preparedReport();
    QVERIFY2(r.pages.size() >= 2, qPrintable(QString::number(r.pages.size())));
    QString printed;
    for (const PreparedPage &page : r.pages) {
        for (const PreparedItem &item : page.items) {
            // Every item must lie between the top margin at 10 mm and the bottom margin at 287 mm
            // of its page.
            QVERIFY2(
                item.rect.top() >= 10 - 1e-6 && item.rect.bottom() <= 297 - 10 + 1e-6,
                qPrintable(
                    u"%1: %2..%3 mm"_s.arg(item.text.left(20)).arg(item.rect.top()).arg(item.rect.bottom())));
            // Pieces of the note, and the fixed band's objects, are gathered in page order to
            // compare with what went in.
            if (item.object->name == u"note"_s || item.object->name.startsWith(u"at"_s))
                printed += item.text;
        }
    }
    QCOMPARE(AllTexts(r).last(), u"之后"_s);
    // The first two pages are rendered and saved as PNG files under the directory named by
    // QUORLAN_TEST_OUTPUT, for looking at; the result of the save is not checked.
    for (int p = 0; p < 2; ++p)
        ReportRenderer::pageImage(r, p, 100).save(QString::fromLocal8Bit(qgetenv("QUORLAN_TEST_OUTPUT")) +
                                                  u"/report-tall-band-%1-%2.png"_s.arg(kind).arg(p + 1));
    if (kind == u"fixed"_s) {
        QCOMPARE(printed, u"在0毫米在150毫米在280毫米"_s);
        // The object at 280 mm opens page 2.
        QCOMPARE(Texts(r.pages[1]).value(0), u"在280毫米"_s);
        return;
    }
    if (kind == u"rich"_s) {
        // Each page draws the text from where the page before left off; every line lies whole in one
        // page's box.
        QList<QPair<double, double>> windows; // the part of the text each page shows, mm into it
        for (const PreparedPage &page : r.pages)
            for (const PreparedItem &item : page.items)
                if (item.type == ObjectType::RichText)
                    windows.append({item.offset, item.offset + item.rect.height()});
        QVERIFY(windows.size() >= 2);
        // The first window starts at the text's top; each later one starts further down but no
        // lower than the end of the one before, so no part is skipped, though windows may overlap.
        QCOMPARE(windows.first().first, 0.0);
        for (int w = 1; w < windows.size(); ++w)
            QVERIFY(windows[w].first > windows[w - 1].first && windows[w].first <= windows[w - 1].second);
        const QString html = u"<p>"_s + text + u"</p>"_s;
        // richTextLines gives the top and bottom, in mm, of each line of the same HTML laid out
        // 190 mm wide.
        const QList<QPair<double, double>> lines = ReportRenderer::richTextLines(html, 190);
        // The last line's bottom must lie within 0.5 mm of the measured height less 0.5 mm.
        QVERIFY(qAbs(lines.last().second - (ReportRenderer::richTextHeight(html, 190) - 0.5)) < 0.5);
        // A line counts for a window when it lies wholly inside it and starts before the next
        // window begins; each line must count exactly once, so none is cut by a page edge or shown
        // twice.
        for (const auto &[top, bottom] : lines) {
            int holding = 0;
            for (int w = 0; w < windows.size(); ++w)
                holding += top >= windows[w].first - 1e-6 && bottom <= windows[w].second + 1e-6 &&
                           (w + 1 == windows.size() || top < windows[w + 1].first - 1e-6);
            QVERIFY2(holding == 1, qPrintable(u"the line at %1 mm"_s.arg(top)));
        }
        return;
    }
    if (kind == u"lines"_s) {
        // The note starts on page 1 below the title rather than on a fresh page.
        QCOMPARE(Texts(r.pages[0]).value(0), u"标题"_s); // the text begins below the title, on page 1
        QVERIFY(Texts(r.pages[0]).value(1).startsWith(u"第00001句"_s));
    }
    // Line breaks are dropped on both sides, so the sentences themselves must come through whole
    // and in order.
    QCOMPARE(printed.remove(u'\n'), QString(text).remove(u'\n'));
}

void TestReportLayout::objectTallerThanAPageFails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // The printable height is 297 − 20 = 277 mm, so an object of 300 mm cannot fit.
    QTest::newRow("rectangle of 300 mm")
        << u"rect"_s
        << u"对象\"Big\"（第1页，\"Rows\"带）高300毫米，超过页面可打印的高度277毫米，无法分页打印"_s;
    // A text in a band with columns cannot be split either, and fails the same way as the
    // rectangle.
    QTest::newRow("label of 300 mm")
        << u"label"_s
        << u"对象\"Big\"（第1页，\"Rows\"带）高300毫米，超过页面可打印的高度277毫米，无法分页打印"_s;
    // A 140 mm header and a 140 mm footer take 280 mm, more than the 277 mm printable, leaving no
    // room for the 10 mm band.
    QTest::newRow("header and footer leave no room")
        << u"full"_s << u"\"Rows\"带（第1页）放不下：页面除去边距、页眉和页脚已没有可打印的高度"_s;
}

// What cannot be cut and is taller than a page fails the preparation with a message naming it: a cut
// page is never printed as if it were whole.
void TestReportLayout::objectTallerThanAPageFails()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    DataSet ds;
    FillDataSet(ds, {u"No"_s}, {{u"1"_s}});
    // The object is 10 mm high in the full kind and 300 mm otherwise, and the band takes the
    // object's height.
    ReportObject big = TextObject(u"Big"_s, 0, 0, 50, kind == u"full"_s ? 10 : 300, u"[DataSet1.No]"_s);
    if (kind == u"rect"_s) {
        // A rectangle cannot be cut across pages the way stretched text can.
        big.type = ObjectType::Rect;
        big.typeName = u"rect"_s;
    }
    ReportBand rows = MakeBand(BandType::MasterData, big.rect.height(), {big});
    rows.name = u"Rows"_s;
    if (kind == u"label"_s)
        rows.columns = 2;
    QList<ReportBand> bands{rows};
    if (kind == u"full"_s)
        bands << MakeBand(BandType::PageHeader, 140, {}) << MakeBand(BandType::PageFooter, 140, {});
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate(bands));
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY(!engine.prepare(&error));
    QCOMPARE(error, message);
    // No partial report is left after the failure.
    QVERIFY(engine.preparedReport().isEmpty());
}

QUORLAN_TEST_MAIN(TestReportLayout)
#include "tst_reportlayout.moc"
