// The ".rmf" format: round trips, unknown members, errors with their place, atomic saves.

#include "ReportTestSupport.h"
#include "TestMain.h"

#include <ReportEngine.h>
#include <ReportFormat.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray TinyPng()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ReportTemplate FullTemplate()
{
    ReportTemplate t = BlankReportTemplate();
    t.title = u"发货单"_s;
    t.printerName = u"PDF"_s;
    ReportPage &page = t.pages.first();
    page.setPaper(u"A5"_s);
    page.landscape = true;
    page.marginLeft = 7.5;
    ReportObject title = TextObject(u"Memo_Title"_s, 0, 0, 120.25, 9, u"发货单 \"[DataSet1.No]\"\n第二行"_s);
    title.font.bold = true;
    title.font.size = 14;
    title.hAlign = u"center"_s;
    title.frame = u"lb"_s;
    title.fill = QColor(u"#eeeeee"_s);
    title.stretch = true;
    title.format = u"0.00"_s;
    ReportObject line;
    line.type = ObjectType::Line;
    line.typeName = u"line"_s;
    line.rect = QRectF(0, 9, 190, 0);
    line.lineWidth = 0.5;
    ReportObject picture;
    picture.type = ObjectType::Picture;
    picture.typeName = u"picture"_s;
    picture.name = u"Logo"_s;
    picture.rect = QRectF(150, 0, 20, 15);
    picture.imageData = TinyPng();
    ReportObject chart;
    chart.type = ObjectType::Chart;
    chart.typeName = u"chart"_s;
    chart.rect = QRectF(0, 20, 80, 50);
    chart.chartType = ChartType::Pie;
    chart.dataSet = u"DataSet2"_s;
    chart.labelField = u"Name"_s;
    chart.valueField = u"Qty"_s;
    chart.title = u"销量"_s;
    ReportObject barcode;
    barcode.type = ObjectType::Barcode;
    barcode.typeName = u"barcode"_s;
    barcode.name = u"Barcode1"_s;
    barcode.rect = QRectF(100, 20, 60, 15);
    barcode.text = u"[DataSet1.No]"_s;
    barcode.showText = false;
    ReportBand header = MakeBand(BandType::PageHeader, 30, {title, line, picture, chart, barcode});
    header.printOnFirstPage = false;
    ReportBand group = MakeBand(BandType::GroupHeader, 6, {});
    group.condition = u"[DataSet1.\"Customer\"]"_s;
    group.startNewPage = true;
    ReportBand master = MakeBand(BandType::MasterData, 5, {TextObject(u"m"_s, 0, 0, 40, 5, u"[DataSet1.No]"_s)},
                                 u"DataSet1"_s);
    master.columns = 2;
    master.columnGap = 4;
    ReportBand detail = MakeBand(BandType::DetailData, 5, {}, u"DataSet2"_s);
    detail.masterField = u"No"_s;
    detail.detailField = u"OrderNo"_s;
    page.bands = {header, group, master, detail};
    return t;
}

} // namespace

class TestReportFormat : public QObject {
    Q_OBJECT

private slots:
    void roundTrip();
    void unknownMembersSurvive();
    void badFilesSayWhere_data();
    void badFilesSayWhere();
    void engineLoadSaveAndObjects();
    void saveIsAtomic();
};

void TestReportFormat::roundTrip()
{
    const ReportTemplate original = FullTemplate();
    const QByteArray text = ReportFormat::write(original);
    ReportTemplate back;
    QString error;
    QVERIFY2(ReportFormat::read(text, back, &error), qPrintable(error));
    QVERIFY(back == original);
    QCOMPARE(ReportFormat::write(back), text); // stable: a second save writes the same bytes
    QVERIFY(text.contains("\"format\": \"Quorlan report\""));
    QVERIFY(text.contains("发货单")); // UTF-8, not escaped
}

void TestReportFormat::unknownMembersSurvive()
{
    const QByteArray file = R"({
  "format": "Quorlan report", "version": 3, "title": "t", "printer": "默认打印机",
  "futureRoot": {"a": [1, 2, {"b": null}]},
  "pages": [{
    "paper": "A4", "width": 210, "height": 297, "orientation": "portrait",
    "margins": {"left": 10, "top": 10, "right": 10, "bottom": 10, "gutter": 3},
    "watermark": "草稿",
    "bands": [
      {"type": "masterData", "height": 5, "dataSet": "DataSet1", "keepTogether": true, "objects": [
        {"type": "text", "name": "Memo1", "x": 1, "y": 2, "width": 30, "height": 5, "text": "[DataSet1.\"A\"]",
         "font": {"family": "WenQuanYi Micro Hei", "size": 9, "charset": 134}, "rotation": 90, "hint": "提示"},
        {"type": "qrcode", "name": "Code1", "x": 40, "y": 0, "width": 30, "height": 10, "level": "M", "data": "123"}
      ]},
      {"type": "crossTab", "height": 12, "objects": [], "layout": {"rows": 3}}
    ]
  }]
})";
    ReportTemplate t;
    QString error;
    QVERIFY2(ReportFormat::read(file, t, &error), qPrintable(error));
    QCOMPARE(t.version, 3);
    QCOMPARE(t.pages[0].bands[0].objects[1].type, ObjectType::Unknown);
    QCOMPARE(t.pages[0].bands[1].type, BandType::Unknown);
    // Change a known member, as the designer would, and save.
    t.findObject(u"memo1"_s)->text = u"新文字"_s;
    const QByteArray saved = ReportFormat::write(t);
    ReportTemplate again;
    QVERIFY2(ReportFormat::read(saved, again, &error), qPrintable(error));
    QVERIFY(again == t);
    const std::optional<JsonValue> json = JsonValue::parse(QString::fromUtf8(saved));
    QVERIFY(json);
    QCOMPARE(json->find(u"futureRoot")->toJson(), uR"({"a":[1,2,{"b":null}]})"_s);
    const JsonValue &page = json->find(u"pages")->at(0);
    QCOMPARE(page.text(u"watermark"), u"草稿"_s);
    QCOMPARE(page.find(u"margins")->text(u"gutter"), u"3"_s);
    const JsonValue &band = page.find(u"bands")->at(0);
    QCOMPARE(band.text(u"keepTogether"), u"true"_s);
    const JsonValue &memo = band.find(u"objects")->at(0);
    QCOMPARE(memo.text(u"rotation"), u"90"_s);
    QCOMPARE(memo.text(u"hint"), u"提示"_s);
    QCOMPARE(memo.text(u"text"), u"新文字"_s);
    QCOMPARE(memo.find(u"font")->text(u"charset"), u"134"_s);
    const JsonValue &qrcode = band.find(u"objects")->at(1);
    QCOMPARE(qrcode.text(u"type"), u"qrcode"_s);
    QCOMPARE(qrcode.text(u"level"), u"M"_s);
    QCOMPARE(qrcode.text(u"data"), u"123"_s);
    const JsonValue &cross = page.find(u"bands")->at(1);
    QCOMPARE(cross.text(u"type"), u"crossTab"_s);
    QCOMPARE(cross.find(u"layout")->toJson(), uR"({"rows":3})"_s);
}

void TestReportFormat::badFilesSayWhere_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("not json") << QByteArray("{\"format\": ") << u"不是有效的JSON（第11个字符处）"_s;
    QTest::newRow("no format") << QByteArray(R"({"version": 1, "pages": []})") << u"format"_s;
    QTest::newRow("other format") << QByteArray(R"({"format": "x", "pages": []})") << u"不是报表模板"_s;
    QTest::newRow("width not a number")
        << QByteArray(R"({"format": "Quorlan report", "pages": [{"width": "wide", "height": 10}]})")
        << u"pages[0].width：应为数字"_s;
    QTest::newRow("object without type")
        << QByteArray(R"({"format": "Quorlan report", "pages": [{"bands": [{"type": "summary", "objects": [{"x": 1}]}]}]})")
        << u"pages[0].bands[0].objects[0]"_s;
    QTest::newRow("bad colour")
        << QByteArray(R"({"format": "Quorlan report", "pages": [{"bands": [{"type": "summary", "objects": [{"type": "text", "color": "#zz"}]}]}]})")
        << u"color"_s;
    QTest::newRow("columns out of range")
        << QByteArray(R"({"format": "Quorlan report", "pages": [{"bands": [{"type": "masterData", "columns": 3e9, "objects": []}]}]})")
        << u"pages[0].bands[0].columns：超出范围"_s;
    QTest::newRow("version out of range")
        << QByteArray(R"({"format": "Quorlan report", "version": -1e300, "pages": []})") << u"version"_s;
    QTest::newRow("bad picture")
        << QByteArray(R"({"format": "Quorlan report", "pages": [{"bands": [{"type": "summary", "objects": [{"type": "picture", "image": "%%%"}]}]}]})")
        << u"image"_s;
}

void TestReportFormat::badFilesSayWhere()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, mentions);
    ReportTemplate t = FullTemplate();
    const ReportTemplate before = t;
    QString error;
    QVERIFY(!ReportFormat::read(file, t, &error));
    QVERIFY2(error.contains(mentions), qPrintable(error));
    QVERIFY(t == before); // unchanged
}

void TestReportFormat::engineLoadSaveAndObjects()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"销售单-发货.rmf"_s);
    ReportEngine engine;
    QString error;
    QVERIFY(!engine.loadFromFile(dir.filePath(u"missing.rmf"_s), &error));
    QVERIFY(!error.isEmpty());
    engine.setReportTemplate(FullTemplate());
    QVERIFY2(engine.saveToFile(path, &error), qPrintable(error));

    ReportEngine other;
    QVERIFY2(other.loadFromFile(path, &error), qPrintable(error));
    QVERIFY(other.reportTemplate() == FullTemplate());
    QCOMPARE(other.printerName(), u"PDF"_s);
    QVERIFY(other.findObject(u"memo_title"_s));
    QVERIFY(!other.findObject(u"PrintNumber"_s));
    QVERIFY(other.setObjectText(u"Memo_Title"_s, u"月报"_s));
    QCOMPARE(other.objectText(u"MEMO_TITLE"_s), u"月报"_s);
    QVERIFY(!other.setObjectText(u"nothing"_s, u"x"_s));
    // A file that is not a template leaves the loaded one in place.
    QFile junk(dir.filePath(u"junk.rmf"_s));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("RMF binary");
    junk.close();
    QVERIFY(!other.loadFromFile(junk.fileName(), &error));
    QCOMPARE(other.objectText(u"Memo_Title"_s), u"月报"_s);
    other.clear();
    QVERIFY(!other.findObject(u"Memo_Title"_s));
    QVERIFY(other.fileName().isEmpty());
}

void TestReportFormat::saveIsAtomic()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"a.rmf"_s);
    QString error;
    QVERIFY(ReportFormat::save(path, FullTemplate(), &error));
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // A save that cannot complete (the folder is gone) leaves no partial file and reports it.
    QVERIFY(!ReportFormat::save(dir.filePath(u"gone/b.rmf"_s), FullTemplate(), &error));
    QVERIFY(!error.isEmpty());
    ReportTemplate changed = FullTemplate();
    changed.title = u"改"_s;
    QVERIFY(ReportFormat::save(path, changed, &error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"a.rmf"_s}); // no temporary left behind
    ReportTemplate back;
    QVERIFY(ReportFormat::load(path, back, &error));
    QCOMPARE(back.title, u"改"_s);
    QVERIFY(before.contains("发货单"));
}

QUORLAN_TEST_MAIN(TestReportFormat)
#include "tst_reportformat.moc"
