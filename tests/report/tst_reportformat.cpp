// The ".rmf" format: round trips, unknown members, errors with their place, atomic saves.

#include "ReportTestSupport.h"
#include "TestMain.h"

#include <ReportEngine.h>
#include <ReportFormat.h>
#include <ReportProperties.h>

#include <QBuffer>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Encodes a 4 by 3 red image as PNG bytes in memory; both the template's picture and the Image
// property's other value use it, so each read back compares against the same bytes.
QByteArray TinyPng()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The QBuffer writes straight into `bytes`, and it must be opened for writing before save(),
    // or nothing is stored.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds the same template on each call, so tests can compare a loaded template with a fresh
// FullTemplate(). It touches page settings, text styling, a line, a picture, a chart, a barcode,
// rich text, band flags, a group condition, columns and a master-detail link.
ReportTemplate FullTemplate()
{
    ReportTemplate t = BlankReportTemplate();
    t.title = u"发货单"_s;
    t.printerName = u"PDF"_s;
    ReportPage &page = t.pages.first();
    page.setPaper(u"A5"_s);
    page.landscape = true;
    page.marginLeft = 7.5;
    // The quote and the line break in the text make the writer escape them, and the read must undo
    // that exactly.
    ReportObject title = TextObject(u"Memo_Title"_s, 0, 0, 120.25, 9, u"发货单 \"[DataSet1.No]\"\n第二行"_s);
    title.font.bold = true;
    title.font.size = 14;
    title.hAlign = u"center"_s;
    // A frame of two sides only, left and bottom, stored as their letters.
    title.frame = u"lb"_s;
    title.fill = QColor(u"#eeeeee"_s);
    title.stretch = true;
    title.format = u"0.00"_s;
    ReportObject line;
    line.type = ObjectType::Line;
    line.typeName = u"line"_s;
    // A line has zero height, so a rect with an empty side has to survive the round trip too.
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
    ReportObject note;
    note.type = ObjectType::RichText;
    note.typeName = u"richText"_s;
    note.rect = QRectF(0, 36, 190, 8);
    note.text = u"<p>客户 <b>[DataSet1.No]</b></p>"_s;
    note.stretch = true;
    // printOnFirstPage is set off, away from its default, so that the writer has to store it.
    ReportBand header = MakeBand(BandType::PageHeader, 30, {title, line, picture, chart, barcode, note});
    header.printOnFirstPage = false;
    ReportBand group = MakeBand(BandType::GroupHeader, 6, {});
    // A condition holding a quoted field name; the quotes must survive inside the JSON string.
    group.condition = u"[DataSet1.\"Customer\"]"_s;
    group.startNewPage = true;
    ReportBand master = MakeBand(BandType::MasterData, 5,
                                 {TextObject(u"m"_s, 0, 0, 40, 5, u"[DataSet1.No]"_s)}, u"DataSet1"_s);
    // Two columns 4 apart, so the column members are written rather than left at their defaults.
    master.columns = 2;
    master.columnGap = 4;
    ReportBand detail = MakeBand(BandType::DetailData, 5, {}, u"DataSet2"_s);
    // Links the detail's OrderNo to the master's No; both names must be kept.
    detail.masterField = u"No"_s;
    detail.detailField = u"OrderNo"_s;
    page.bands = {header, group, master, detail};
    return t;
}

// A value of the property other than the element's own (the default).
template <class T> QVariant OtherValue(const ReportProperty<T> &p, const T &element)
{
    // Each case derives a value from the current one, so it differs from the default whatever that
    // default is. For example, a Number of 10 becomes 12.25, an Integer of 1 becomes 3, and a Bool
    // flips.
    const QVariant current = p.get(element);
    switch (p.type) {
    case ReportPropertyType::Text:
        return QString(current.toString() + u"值"_s);
    case ReportPropertyType::Flags:
        // Joins the second and third choices. With choices "l", "t", "r", "b" this gives "tr", a
        // set that differs from an empty default; a missing choice adds an empty string.
        return QString(p.choices.value(1).value + p.choices.value(2).value);
    case ReportPropertyType::Number:
        return current.toDouble() + 2.25;
    case ReportPropertyType::Integer:
        return current.toInt() + 2;
    case ReportPropertyType::Bool:
        return !current.toBool();
    case ReportPropertyType::Color:
        return QColor(u"#80123456"_s);
    case ReportPropertyType::Choice:
        // Takes the first choice whose value differs from the current one. When every choice
        // equals it, or there are none, the case breaks and the current value is returned
        // unchanged.
        for (const ReportPropertyChoice &c : p.choices)
            if (c.value != current.toString())
                return c.value;
        break;
    case ReportPropertyType::TextList:
        return QStringList{u"甲"_s, u"乙"_s};
    case ReportPropertyType::NumberList:
        return QVariant::fromValue(QList<double>{1.5, 20});
    case ReportPropertyType::Cells:
        return QVariant::fromValue(QList<QStringList>{{u"a"_s, u"b"_s}, {u"[Page#]"_s, QString()}});
    case ReportPropertyType::Image:
        return TinyPng();
    // A group has no value of its own; SetEveryProperty walks into its members instead.
    case ReportPropertyType::Group:
        break;
    }
    // Reached for a Choice with no other value and for a Group; the element keeps its value in
    // that case.
    return current;
}

// Gives every property that `element` has a value other than its default, groups included; returns the
// keys set. The kind ("type") stays.
template <class T>
QStringList SetEveryProperty(const QList<ReportProperty<T>> &list, T &element, const QString &prefix = {})
{
    QStringList keys;
    for (const ReportProperty<T> &p : list) {
        // Skips properties whose applies predicate rejects the element; applies sees the values
        // already set earlier in this walk. It also skips "type", since changing the kind would
        // change which properties apply.
        if ((p.applies && !p.applies(element)) || p.key == u"type"_s)
            continue;
        if (p.type == ReportPropertyType::Group) {
            // Members of a group get the group's key as prefix, e.g. "font.size"; this is the same
            // form the designer's setProperty takes.
            keys << SetEveryProperty(p.members, element, prefix + p.key + u'.');
            continue;
        }
        // The value is set in list order, and the key is recorded even when OtherValue had to
        // return the current value.
        p.set(element, OtherValue(p, element));
        keys << prefix + p.key;
    }
    return keys;
}

// What the designer shows of each property reads back as the same value.
template <class T> void CheckDesignerForms(const QList<ReportProperty<T>> &list, const T &element)
{
    for (const ReportProperty<T> &p : list) {
        // Only what the designer shows is checked: properties that apply, are not read-only, and
        // have a caption; groups pass through to their members.
        if ((p.applies && !p.applies(element)) || p.readOnly ||
            (p.caption.isEmpty() && p.type != ReportPropertyType::Group))
            continue;
        if (p.type == ReportPropertyType::Group) {
            CheckDesignerForms(p.members, element);
            continue;
        }
        // Works on a copy so `element` keeps its values for the next property. The text the
        // designer would show is parsed back into the copy, and the copy's value must equal the
        // original's.
        T copy = element;
        QString why;
        QVERIFY2(SetReportPropertyText(p, copy, ReportPropertyText(p, element), &why),
                 qPrintable(p.key + u' ' + why));
        QVERIFY2(p.get(copy) == p.get(element), qPrintable(p.key + u": "_s + ReportPropertyText(p, element)));
    }
}

} // namespace

// Each slot is a separate test of the ".rmf" reader and writer; the _data slots feed rows to the
// slot of the same name.
class TestReportFormat : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void unknownMembersSurvive();
    void badFilesSayWhere_data();
    void badFilesSayWhere();
    void engineLoadSaveAndObjects();
    void saveIsAtomic();
    void everyPropertySurvivesASave_data();
    void everyPropertySurvivesASave();
    void storedTemplatesWriteBackUnchanged_data();
    void storedTemplatesWriteBackUnchanged();
};

void TestReportFormat::roundTrip()
{
    const ReportTemplate original = FullTemplate();
    const QByteArray text = ReportFormat::write(original);
    ReportTemplate back;
    QString error;
    QVERIFY2(ReportFormat::read(text, back, &error), qPrintable(error));
    QVERIFY(back == original);
    // A second write of what was read must give identical bytes, so saving an unchanged template
    // never alters its file.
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
    // An object type the reader does not know is kept as Unknown rather than rejected, and so is
    // the band type checked on the next line.
    QCOMPARE(t.pages[0].bands[0].objects[1].type, ObjectType::Unknown);
    QCOMPARE(t.pages[0].bands[1].type, BandType::Unknown);
    // Change a known member, as the designer would, and save.
    t.findObject(u"memo1"_s)->text = u"新文字"_s;
    const QByteArray saved = ReportFormat::write(t);
    ReportTemplate again;
    QVERIFY2(ReportFormat::read(saved, again, &error), qPrintable(error));
    QVERIFY(again == t);
    // Parses the saved bytes as plain JSON, so the members kept without being understood can be
    // checked where they were written.
    const std::optional<JsonValue> json = JsonValue::parse(QString::fromUtf8(saved));
    QVERIFY(json);
    // Compared as compact JSON, so only the content counts, not the layout of the saved text.
    QCOMPARE(json->find(u"futureRoot")->toJson(), uR"({"a":[1,2,{"b":null}]})"_s);
    const JsonValue &page = json->find(u"pages")->at(0);
    QCOMPARE(page.text(u"watermark"), u"草稿"_s);
    // text() gives numbers and booleans in their JSON spelling, such as "3" and "true".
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
    // Each row is a broken file and a fragment its error must contain. Where a member is at fault,
    // the fragment is its path, such as pages[0].width.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("mentions");
    // The 11-character input stops inside the object; the message gives 11 as the place.
    QTest::newRow("not json") << QByteArray("{\"format\": ") << u"不是有效的JSON（第11个字符处）"_s;
    QTest::newRow("no format") << QByteArray(R"({"version": 1, "pages": []})") << u"format"_s;
    QTest::newRow("other format") << QByteArray(R"({"format": "x", "pages": []})") << u"不是报表模板"_s;
    QTest::newRow("width not a number")
        << QByteArray(R"({"format": "Quorlan report", "pages": [{"width": "wide", "height": 10}]})")
        << u"pages[0].width：应为数字"_s;
    QTest::newRow("object without type")
        << QByteArray(
               R"({"format": "Quorlan report", "pages": [{"bands": [{"type": "summary", "objects": [{"x": 1}]}]}]})")
        << u"pages[0].bands[0].objects[0]"_s;
    QTest::newRow("bad colour")
        << QByteArray(
               R"({"format": "Quorlan report", "pages": [{"bands": [{"type": "summary", "objects": [{"type": "text", "color": "#zz"}]}]}]})")
        << u"color"_s;
    // 3e9 exceeds the largest 32-bit int (2147483647), so the count is refused as out of range
    // instead of wrapping.
    QTest::newRow("columns out of range")
        << QByteArray(
               R"({"format": "Quorlan report", "pages": [{"bands": [{"type": "masterData", "columns": 3e9, "objects": []}]}]})")
        << u"pages[0].bands[0].columns：超出范围"_s;
    // -1e300 cannot be held as a version number and is refused the same way.
    QTest::newRow("version out of range")
        << QByteArray(R"({"format": "Quorlan report", "version": -1e300, "pages": []})") << u"version"_s;
    // An image member whose text does not read as picture data.
    QTest::newRow("bad picture")
        << QByteArray(
               R"({"format": "Quorlan report", "pages": [{"bands": [{"type": "summary", "objects": [{"type": "picture", "image": "%%%"}]}]}]})")
        << u"image"_s;
}

void TestReportFormat::badFilesSayWhere()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, mentions);
    // Starts from a full template rather than an empty one, so that any member a failed read
    // overwrote would show.
    ReportTemplate t = FullTemplate();
    const ReportTemplate before = t;
    QString error;
    QVERIFY(!ReportFormat::read(file, t, &error));
    QVERIFY2(error.contains(mentions), qPrintable(error));
    // A failed read leaves the destination exactly as it was.
    QVERIFY(t == before); // unchanged
}

void TestReportFormat::engineLoadSaveAndObjects()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"销售单-发货.rmf"_s);
    ReportEngine engine;
    QString error;
    // Loading a file that does not exist fails and gives a message.
    QVERIFY(!engine.loadFromFile(dir.filePath(u"missing.rmf"_s), &error));
    QVERIFY(!error.isEmpty());
    engine.setReportTemplate(FullTemplate());
    QVERIFY2(engine.saveToFile(path, &error), qPrintable(error));

    ReportEngine other;
    QVERIFY2(other.loadFromFile(path, &error), qPrintable(error));
    QVERIFY(other.reportTemplate() == FullTemplate());
    QCOMPARE(other.printerName(), u"PDF"_s);
    // Lookup by name ignores case, and a name that is not in the template gives null.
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
    // The failed load must keep the edited template, which is why the text set above is checked
    // again.
    QVERIFY(!other.loadFromFile(junk.fileName(), &error));
    QCOMPARE(other.objectText(u"Memo_Title"_s), u"月报"_s);
    // clear() drops both the template and the file name.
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
    // The second save replaced a.rmf; the folder holds nothing else, so no temporary file is left
    // behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"a.rmf"_s}); // no temporary left behind
    ReportTemplate back;
    QVERIFY(ReportFormat::load(path, back, &error));
    QCOMPARE(back.title, u"改"_s);
    QVERIFY(before.contains("发货单"));
}

void TestReportFormat::everyPropertySurvivesASave_data()
{
    // Each row picks one element kind: a report page, a dialog page, one band type, or one object
    // type.
    QTest::addColumn<int>("page");   // -1: a report page, -2: a dialog page, else unused
    QTest::addColumn<int>("band");   // a BandType, or -1
    QTest::addColumn<int>("object"); // an ObjectType, or -1
    QTest::newRow("report page") << -1 << -1 << -1;
    QTest::newRow("dialog page") << -2 << -1 << -1;
    // Covers every band type from value 0 through Dialog, naming each row after the type's file
    // name.
    for (int b = 0; b <= int(BandType::Dialog); ++b)
        QTest::newRow(qPrintable(u"band "_s + BandTypeName(BandType(b)))) << -1 << b << -1;
    // Unknown is skipped: it has no properties of its own to set.
    for (int o = 0; o <= int(ObjectType::DialogButton); ++o)
        if (ObjectType(o) != ObjectType::Unknown)
            QTest::newRow(qPrintable(u"object "_s + ObjectTypeName(ObjectType(o)))) << -1 << -1 << o;
}

void TestReportFormat::everyPropertySurvivesASave()
{
    // Every property the lists give an element of each kind, set to a value of its own, is written and
    // read back; what the designer shows of it reads back as the same value.
    QFETCH(int, page);
    QFETCH(int, band);
    QFETCH(int, object);
    ReportTemplate t = BlankReportTemplate();
    // The report's own properties are set in every row, so each row also writes and reads them.
    QStringList keys = SetEveryProperty(ReportProperties::report(), t);
    ReportPage &p = t.pages.first();
    // The dialog flag is set before the page's properties, so their applies predicates see the
    // right kind of page.
    p.dialog = page == -2;
    ReportBand b;
    ReportObject o;
    if (band >= 0) {
        // Kind and type name are set before SetEveryProperty, since applies depends on them and
        // "type" itself is skipped there.
        b.type = BandType(band);
        b.typeName = BandTypeName(b.type);
        keys << SetEveryProperty(ReportProperties::band(), b);
        CheckDesignerForms(ReportProperties::band(), b);
        p.bands.append(b);
    } else if (object >= 0) {
        o.type = ObjectType(object);
        o.typeName = ObjectTypeName(o.type);
        keys << SetEveryProperty(ReportProperties::object(), o);
        CheckDesignerForms(ReportProperties::object(), o);
        // The object is placed in a summary band, so the writer reaches it through a page and a
        // band.
        p.bands.append(MakeBand(BandType::Summary, 10, {o}));
    } else {
        keys << SetEveryProperty(ReportProperties::page(), p);
        CheckDesignerForms(ReportProperties::page(), p);
    }
    // Guards against a walk that set almost nothing, which would pass the comparison trivially.
    QVERIFY(keys.size() >= 2);
    const QByteArray text = ReportFormat::write(t);
    ReportTemplate back;
    QString error;
    QVERIFY2(ReportFormat::read(text, back, &error), qPrintable(error));
    // On failure, prints the keys that were set and the written text, to show which member was
    // lost.
    QVERIFY2(back == t, qPrintable(keys.join(u' ') + u'\n' + QString::fromUtf8(text)));
    // Nothing went to the members that are kept without being understood.
    QCOMPARE(back.extra.size(), 0);
    QCOMPARE(back.pages.first().extra.size(), 0);
    QCOMPARE(back.pages.first().marginsExtra.size(), 0);
    if (object >= 0) {
        QCOMPARE(back.pages.first().bands.first().objects.first().extra.size(), 0);
        QCOMPARE(back.pages.first().bands.first().objects.first().font.extra.size(), 0);
    }
}

void TestReportFormat::storedTemplatesWriteBackUnchanged_data()
{
    // Every template kept with the sources (the samples, the server's sample tree, the tests' own, among
    // them one with every member of every kind) and as laid out beside the programs.
    QTest::addColumn<QString>("path");
    const QString source = QStringLiteral(QUORLAN_SOURCE_DIR);
    QStringList roots;
    // Searches four source folders and then the dist folder; row names are given relative to the
    // source folder.
    for (const QString &folder : {u"resources"_s, u"src"_s, u"tests"_s, u"docs"_s})
        roots << source + u'/' + folder;
    roots << QStringLiteral(QUORLAN_DIST_DIR);
    int count = 0;
    for (const QString &root : roots) {
        QDirIterator it(root, {u"*.rmf"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(QDir(source).relativeFilePath(path))) << path;
            ++count;
        }
    }
    // Requires at least 12 files, so a wrong root folder cannot pass with no rows at all.
    QVERIFY(count >= 12);
}

void TestReportFormat::storedTemplatesWriteBackUnchanged()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    ReportTemplate t;
    QString error;
    QVERIFY2(ReportFormat::read(stored, t, &error), qPrintable(error));
    // Every stored template must be written back byte for byte, so opening and saving one never
    // changes it.
    const QByteArray written = ReportFormat::write(t);
    if (written != stored) {
        // Say where they part.
        qsizetype at = 0;
        // Finds the first differing byte. If the files differ first at byte 40, `at` is 40; if one
        // is a prefix of the other, `at` is the shorter length.
        while (at < qMin(written.size(), stored.size()) && written[at] == stored[at])
            ++at;
        // Shows up to 60 bytes of each from that offset.
        QFAIL(
            qPrintable(u"written back differently from byte %1: stored \"%2\", written \"%3\""_s.arg(at).arg(
                QString::fromUtf8(stored.mid(at, 60)), QString::fromUtf8(written.mid(at, 60)))));
    }
}

QUORLAN_TEST_MAIN(TestReportFormat)
#include "tst_reportformat.moc"
