// Print-like commands over real sockets: the parameters each operator reads and requires, the datasets
// in every format pages send, index lists, the failures with their ErrRecord rows, the template checks
// and the hand-over of the request record to the task manager's window (a stand-in that records the
// record and answers with a chosen start result).

#include "DataSet.h"
#include "IniFile.h"
#include "Json.h"
#include "MessageLayer.h"
#include "ServiceFixture.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "unitDatabase.h"
#include "unitPublicData.h"
#include "unitWebSocketServer.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTest>

namespace {

QString Ok(const QString &actionType, const QString &requestId,
           const QString &message = QStringLiteral("接口调用成功"))
{
    return OkReply(actionType, requestId, message);
}

QString Fail(const QString &actionType, const QString &requestId, const QString &message)
{
    return FailReply(actionType, requestId, message);
}

// The fields and rows of a dataset as text: "a,b" and "1|2" per row; "closed" for a closed dataset.
QStringList Dump(const DataSet &ds)
{
    // For example, fields a and b with one record ("1", empty) give {"a,b", "1|"}.
    if (!ds.isOpen())
        return {QStringLiteral("closed")};
    QStringList names;
    for (int f = 0; f < ds.fieldCount(); ++f)
        names.append(ds.field(f).name);
    QStringList out{names.join(u',')};
    for (int r = 0; r < ds.recordCount(); ++r) {
        QStringList values;
        for (int f = 0; f < ds.fieldCount(); ++f)
            values.append(ds.valueAt(r, f).toString());
        out.append(values.join(u'|'));
    }
    return out;
}

// Base64 of the zlib stream of text in an encoding ("GB18030", "UTF-8", or "UTF-8 BOM" for UTF-8
// after a byte-order mark), with a line break every 60 characters.
QString CompressedText(const QString &text, const QString &encoding, bool lineBreaks = true)
{
    // "UTF-8 BOM" is not a codec name. The text is encoded as UTF-8 and the three BOM bytes are
    // put before it.
    const bool bom = encoding == QStringLiteral("UTF-8 BOM");
    QStringEncoder encoder(bom ? "UTF-8" : encoding.toLatin1().constData());
    QByteArray bytes = encoder.encode(text);
    if (bom)
        bytes.prepend("\xEF\xBB\xBF");
    // qCompress writes a four-byte big-endian length before the zlib stream, and mid(4) drops it.
    const QByteArray zlibStream = qCompress(bytes).mid(4); // qCompress puts a length before the stream
    const QString base64 = QString::fromLatin1(zlibStream.toBase64());
    if (!lineBreaks)
        return base64;
    QString out;
    // Each piece, the last included, is followed by CRLF. A 130-character text becomes pieces of
    // 60, 60 and 10 characters.
    for (qsizetype i = 0; i < base64.size(); i += 60)
        out += base64.mid(i, 60) + QStringLiteral("\r\n");
    return out;
}

// Base64 of the zlib stream of text in GBK, with a line break every 60 characters.
QString CompressedGbk(const QString &text, bool lineBreaks = true)
{
    return CompressedText(text, QStringLiteral("GB18030"), lineBreaks);
}

QString JsonString(const QString &text)
{
    return u'"' + JsonEscape(text) + u'"';
}

// These are the product, company and operator names. The handOver test expects the record to carry
// them, and most rows build their param from them.
const QString kBase =
    QStringLiteral("\"productName\":\"产品\",\"companyName\":\"公司\",\"operator\":\"张三\"");

} // namespace

class TestPrintParams : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    TReportData &m_recorded = f.recorded;
    int &m_handOvers = f.handOvers;

    QString call(const QString &actionType, const QString &paramJson,
                 const QString &requestId = QStringLiteral("r1"))
    {
        return f.call(actionType, paramJson, requestId);
    }
    QList<ErrRecordRow> errRecords() const { return f.errRecords(); }
    void makeFile(const QString &relative) { QVERIFY(f.makeFile(relative)); }

private slots:
    void initTestCase() { QVERIFY(f.setUp()); }
    void init() { f.reset(42); }

    void handOver_data()
    {
        QTest::addColumn<QString>("actionType");
        QTest::addColumn<QString>("param");
        QTest::addColumn<int>("reportOperator");
        const QString full =
            u'{' + kBase +
            QStringLiteral(",\"printType\":\"入库单\",\"useRange\":\"默认\",\"reportSetPrinter\":\"1\"}");
        QTest::newRow("toPrint") << QStringLiteral("toPrint") << full << 0;
        QTest::newRow("toQueuePrint") << QStringLiteral("toQueuePrint") << full << 0;
        // The action type is expected to match whatever its letter case.
        QTest::newRow("toPrint in capitals") << QStringLiteral("TOPRINT") << full << 0;
        QTest::newRow("toPreview") << QStringLiteral("toPreview") << full << 1;
        QTest::newRow("toDesign") << QStringLiteral("toDesign") << full << 2;
        QTest::newRow("toCustomPrint") << QStringLiteral("toCustomPrint") << full << 8;
        // bindPrinter sends no printType or useRange and must at least have a datasetList object,
        // empty here.
        QTest::newRow("bindPrinter") << QStringLiteral("bindPrinter")
                                     << u'{' + kBase + QStringLiteral(",\"datasetList\":{}}") << 5;
    }
    void handOver()
    {
        QFETCH(QString, actionType);
        QFETCH(QString, param);
        QFETCH(int, reportOperator);

        f.startResult = 42;
        QCOMPARE(call(actionType, param), Ok(actionType, QStringLiteral("r1")));
        QCOMPARE(m_handOvers, 1);
        QCOMPARE(int(m_recorded.ReportOperator), reportOperator);
        QCOMPARE(m_recorded.ProductName, QStringLiteral("产品"));
        QCOMPARE(m_recorded.TotalCompany, QStringLiteral("公司"));
        QCOMPARE(m_recorded.Operator, QStringLiteral("张三"));
        // No parameter sent here sets the printer, so the record's Printer stays empty.
        QCOMPARE(m_recorded.Printer, QString());
        if (reportOperator != 5) {
            QCOMPARE(m_recorded.PrintType, QStringLiteral("入库单"));
            QCOMPARE(m_recorded.UseRange, QStringLiteral("默认"));
            QCOMPARE(m_recorded.ReportSetPrinter, QStringLiteral("1"));
        } else {
            QCOMPARE(m_recorded.PrintType, QString()); // not read for printer binding
        }
        // Only the print operator 0 gets a default copy count of 1. Every other operator records
        // 0.
        QCOMPARE(m_recorded.PrintNumber, reportOperator == 0 ? 1 : 0);

        // Dremont did not start (file missing): the failure reply.
        f.startResult = 2;
        QCOMPARE(call(actionType, param, QStringLiteral("r2")),
                 Fail(actionType, QStringLiteral("r2"), QStringLiteral("调用异常")));
        QCOMPARE(m_handOvers, 2);
    }

    void noTaskManager()
    {
        // A window handle of 0 means there is no task manager to hand over to, and the command is
        // expected to fail with the call failure.
        f.server().ReportWnd = 0;
        const QString param = u'{' + kBase + QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\"}");
        QCOMPARE(call(QStringLiteral("toPrint"), param),
                 Fail(QStringLiteral("toPrint"), QStringLiteral("r1"), QStringLiteral("调用异常")));
        f.server().ReportWnd = f.taskWindow().handle();
    }

    void printCount_data()
    {
        QTest::addColumn<QString>("actionType");
        QTest::addColumn<QString>("count"); // JSON text of "printCount"; empty: absent
        QTest::addColumn<int>("expected");
        // In these rows printCount is taken only from 1 to 99, as a number or numeric text. 0,
        // 100, -5, letters or no value all give 1, and preview and design keep 0 whatever is sent.
        QTest::newRow("0") << QStringLiteral("toPrint") << QStringLiteral("0") << 1;
        QTest::newRow("100") << QStringLiteral("toPrint") << QStringLiteral("100") << 1;
        QTest::newRow("-5") << QStringLiteral("toPrint") << QStringLiteral("-5") << 1;
        QTest::newRow("letters") << QStringLiteral("toPrint") << QStringLiteral("\"abc\"") << 1;
        QTest::newRow("99") << QStringLiteral("toPrint") << QStringLiteral("99") << 99;
        QTest::newRow("text 7") << QStringLiteral("toPrint") << QStringLiteral("\"7\"") << 7;
        QTest::newRow("absent") << QStringLiteral("toPrint") << QString() << 1;
        QTest::newRow("preview keeps 0") << QStringLiteral("toPreview") << QStringLiteral("5") << 0;
        QTest::newRow("design keeps 0") << QStringLiteral("toDesign") << QStringLiteral("5") << 0;
    }
    void printCount()
    {
        QFETCH(QString, actionType);
        QFETCH(QString, count);
        QFETCH(int, expected);
        QString param = u'{' + kBase + QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\"");
        if (!count.isEmpty())
            param += QStringLiteral(",\"printCount\":") + count;
        param += u'}';
        QCOMPARE(call(actionType, param), Ok(actionType, QStringLiteral("r1")));
        QCOMPARE(m_recorded.PrintNumber, expected);
    }

    void exportExcel_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        // Among these values only JSON true and the text "TRUE" switch the export on. The number 1
        // and "yes" do not.
        QTest::newRow("true") << QStringLiteral("true") << true;
        QTest::newRow("text TRUE") << QStringLiteral("\"TRUE\"") << true;
        QTest::newRow("false") << QStringLiteral("false") << false;
        QTest::newRow("number 1") << QStringLiteral("1") << false;
        QTest::newRow("text yes") << QStringLiteral("\"yes\"") << false;
    }
    void exportExcel()
    {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        const QString param =
            u'{' + kBase + QStringLiteral(",\"printType\":\"a\",\"exportExcel\":") + value + u'}';
        QCOMPARE(call(QStringLiteral("toCustomPrint"), param),
                 Ok(QStringLiteral("toCustomPrint"), QStringLiteral("r1")));
        QCOMPARE(m_recorded.ExportExcel, expected);
        // Custom print needs only printType, and its record leaves useRange empty even though none
        // was sent.
        QCOMPARE(m_recorded.UseRange, QString());
    }

    void parameterFailures_data()
    {
        QTest::addColumn<QString>("actionType");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message");
        // These rows fail before anything is handed over. The reply names the missing or empty
        // parameter, and the test expects no ErrRecord row.
        QTest::newRow("no param") << QStringLiteral("toPrint") << QString()
                                  << QStringLiteral("获取参数异常：参数[param]不存在");
        QTest::newRow("param not an object") << QStringLiteral("toPrint") << QStringLiteral("[1]")
                                             << QStringLiteral("获取参数异常：参数[param]不是JSON对象");
        QTest::newRow("no product") << QStringLiteral("toPrint") << QStringLiteral("{\"companyName\":\"c\"}")
                                    << QStringLiteral("产品名称不能为空");
        // The company name is checked after the product name, and an empty string counts as
        // missing.
        QTest::newRow("no company") << QStringLiteral("toPreview")
                                    << QStringLiteral("{\"productName\":\"p\",\"companyName\":\"\"}")
                                    << QStringLiteral("公司名称不能为空");
        QTest::newRow("print without printType")
            << QStringLiteral("toPrint") << u'{' + kBase + QStringLiteral(",\"useRange\":\"b\"}")
            << QStringLiteral("打印类型不能为空");
        QTest::newRow("print without useRange")
            << QStringLiteral("toPrint") << u'{' + kBase + QStringLiteral(",\"printType\":\"a\"}")
            << QStringLiteral("应用范围不能为空");
        // Design needs useRange just like print. Custom print only needs printType, as its row
        // below shows.
        QTest::newRow("design without useRange")
            << QStringLiteral("toDesign") << u'{' + kBase + QStringLiteral(",\"printType\":\"a\"}")
            << QStringLiteral("应用范围不能为空");
        QTest::newRow("custom print without printType")
            << QStringLiteral("toCustomPrint") << u'{' + kBase + u'}' << QStringLiteral("打印类型不能为空");
    }
    void parameterFailures()
    {
        QFETCH(QString, actionType);
        QFETCH(QString, param);
        QFETCH(QString, message);
        const qsizetype before = errRecords().size();
        QCOMPARE(call(actionType, param), Fail(actionType, QStringLiteral("r1"), message));
        QCOMPARE(m_handOvers, 0);
        // The row count of ErrRecord must not change for these failures.
        QCOMPARE(errRecords().size(), before); // these failures write no error record
    }

    void failuresWithErrRecord_data()
    {
        QTest::addColumn<QString>("actionType");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("errInfoStart");
        // When withNames is true, the reply is the fixed "获取参数报错" text and the error row carries
        // the request's names. When it is false, the reply repeats the loader's message and the
        // row's names are empty.
        QTest::addColumn<bool>("withNames"); // the record's product, company and operator are logged
        const QString p = u'{' + kBase + QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\"");
        // A bindPrinter call without a datasetList object logs number 8 in brackets. The index
        // list and compressed text rows below log 11.
        QTest::newRow("bindPrinter without datasetList")
            << QStringLiteral("bindPrinter") << u'{' + kBase + u'}' << QStringLiteral("获取参数报错")
            << QStringLiteral("获取参数时报错[8]：") << true;
        QTest::newRow("bindPrinter with datasetList not an object")
            << QStringLiteral("bindPrinter") << u'{' + kBase + QStringLiteral(",\"datasetList\":\"x\"}")
            << QStringLiteral("获取参数报错") << QStringLiteral("获取参数时报错[8]：") << true;
        // Blanks around the dash make the range invalid, while a blank after a comma is accepted
        // (see "blank after comma" in indexList_data).
        QTest::newRow("index range with blanks")
            << QStringLiteral("toPrint")
            << p + QStringLiteral(",\"indexList\":\"5 - 7\",\"datasetList\":{\"dataset1\":[{\"a\":\"1\"}]}}")
            << QStringLiteral("获取参数报错") << QStringLiteral("获取参数时报错[11]：") << true;
        QTest::newRow("index range not a number")
            << QStringLiteral("toPrint")
            << p + QStringLiteral(",\"indexList\":\"1-x\",\"datasetList\":{\"dataset1\":[{\"a\":\"1\"}]}}")
            << QStringLiteral("获取参数报错") << QStringLiteral("获取参数时报错[11]：") << true;
        // This text is expected to fail when it is read as a compressed dataset.
        QTest::newRow("corrupt compressed text")
            << QStringLiteral("toPrint")
            << p + QStringLiteral(",\"datasetType\":\"XML\",\"datasetCompress\":true,\"datasetList\":{"
                                  "\"dataset1\":\"QUJDREVGRw==\"}}")
            << QStringLiteral("获取参数报错") << QStringLiteral("获取参数时报错[11]：") << true;
        // The first 16 base64 characters of a valid compressed text are four whole groups, so they
        // decode but the stream ends early.
        QTest::newRow("compressed text cut short")
            << QStringLiteral("toPrint")
            << p +
                   QStringLiteral(",\"datasetType\":\"xml\",\"datasetCompress\":\"true\",\"datasetList\":{"
                                  "\"dataset1\":") +
                   JsonString(CompressedGbk(QStringLiteral("<ROWSET><ROW><A>1</A></ROW></ROWSET>"), false)
                                  .left(16)) +
                   QStringLiteral("}}")
            << QStringLiteral("获取参数报错") << QStringLiteral("获取参数时报错[11]：") << true;
        // An element that is not an object makes the whole JSON dataset fail, even though the
        // first element is fine.
        QTest::newRow("element not an object")
            << QStringLiteral("toPrint")
            << p + QStringLiteral(",\"datasetList\":{\"dataset3\":[{\"a\":1},2]}}")
            << QStringLiteral("数据集转换失败：") << QStringLiteral("数据集转换失败：") << false;
        // Elements without any key leave no field to build, and this is a conversion failure, not
        // an empty dataset.
        QTest::newRow("no key in any element")
            << QStringLiteral("toPreview") << p + QStringLiteral(",\"datasetList\":{\"dataset1\":[{},{}]}}")
            << QStringLiteral("数据集转换失败：") << QStringLiteral("数据集转换失败：") << false;
        QTest::newRow("xml name that is no name")
            << QStringLiteral("toPrint")
            << p + QStringLiteral(",\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":\"<ROWSET><ROW><A "
                                  "B>1</A B></ROW></ROWSET>\"}}")
            << QStringLiteral("加载失败：") << QStringLiteral("加载失败：") << false;
        QTest::newRow("xml field repeated in a row")
            << QStringLiteral("toPrint")
            << p + QStringLiteral(",\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":\"<X>0</X><X>0</"
                                  "X><ROW><A>1</A><A>2</A></ROW>\"}}")
            << QStringLiteral("加载失败：") << QStringLiteral("加载失败：") << false;
        // A name outside rows may contain a blank (row 1110 accepts "合计 金额"), but "a&b" cannot be
        // declared as a field.
        QTest::newRow("xml name outside rows that cannot be declared")
            << QStringLiteral("toPrint")
            << p + QStringLiteral(",\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":\"<a&b>1</"
                                  "a&b><ROW><A>1</A></ROW>\"}}")
            << QStringLiteral("加载失败：") << QStringLiteral("加载失败：") << false;
        QTest::newRow("xml value with a bare ampersand")
            << QStringLiteral("toPrint")
            << p + QStringLiteral(
                       ",\"datasetType\":\"xml\",\"datasetList\":{\"dataset2\":\"<ROW><A>x & y</A></ROW>\"}}")
            << QStringLiteral("加载失败：") << QStringLiteral("加载失败：") << false;
        // printTypeList is converted like the other datasets, so an element that is not an object
        // fails the same way.
        QTest::newRow("printTypeList not convertible")
            << QStringLiteral("bindPrinter")
            << u'{' + kBase + QStringLiteral(",\"datasetList\":{\"printTypeList\":[1]}}")
            << QStringLiteral("数据集转换失败：") << QStringLiteral("数据集转换失败：") << false;
    }
    void failuresWithErrRecord()
    {
        QFETCH(QString, actionType);
        QFETCH(QString, param);
        QFETCH(QString, reply);
        QFETCH(QString, errInfoStart);
        QFETCH(bool, withNames);
        const qsizetype before = errRecords().size();
        const QString got = call(actionType, param);
        QCOMPARE(m_handOvers, 0);
        const QList<ErrRecordRow> rows = errRecords();
        QCOMPARE(rows.size(), before + 1);
        const ErrRecordRow &row = rows.last();
        // Every failure of these rows is logged under the same error type.
        QCOMPARE(row.errType, QStringLiteral("TWebSocketServer.GetPrintParams"));
        QVERIFY2(row.errInfo.startsWith(errInfoStart), qPrintable(row.errInfo));
        // The prefix must be followed by some detail text, not stand alone.
        QVERIFY(row.errInfo.size() > errInfoStart.size());
        QCOMPARE(row.productName, withNames ? QStringLiteral("产品") : QString());
        QCOMPARE(row.totalCompany, withNames ? QStringLiteral("公司") : QString());
        QCOMPARE(row.oper, withNames ? QStringLiteral("张三") : QString());
        // The reply names the failure: "获取参数报错", or the loader's message, which is the ErrInfo.
        const QString message = withNames ? reply : row.errInfo;
        QCOMPARE(got, Fail(actionType, QStringLiteral("r1"), message));
    }

    void changeJsonResultShowsTheFailure()
    {
        ScriptedMsgBox box;
        // While changejsonresult.INI is in the program folder, a JSON conversion failure is also
        // shown in a message box with the error type before the message.
        makeFile(QStringLiteral("changejsonresult.INI"));
        const QString p =
            u'{' + kBase +
            QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\",\"datasetList\":{\"dataset1\":[7]}}");
        const QString reply = call(QStringLiteral("toPrint"), p);
        // The file is removed right after the call and before any check, so a failed check cannot
        // leave it behind for later tests.
        QFile::remove(f.folder().filePath(QStringLiteral("changejsonresult.INI")));
        QVERIFY(reply.contains(QStringLiteral("数据集转换失败：")));
        const QList<ScriptedMsgBox::Entry> shown = box.entries();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(
            shown.first().text.startsWith(QStringLiteral("TWebSocketServer.cdsLoadJsonData数据集转换失败：")),
            qPrintable(shown.first().text));
        // Without the file no box.
        call(QStringLiteral("toPrint"), p);
        // The second call, without the file, adds no box, so the count stays at 1.
        QCOMPARE(box.entries().size(), 1);
    }

    void jsonDatasets()
    {
        // The key is 34 characters long, and the "5" appended after it below makes a 35-character
        // field name. The test expects the name cut to its first 30 characters.
        const QString key35 = QStringLiteral("k234567890123456789012345678901234");
        const QString param =
            u'{' + kBase +
            QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\",\"datasetList\":{"
                           "\"dataset1\":[{\"a\":\"1\"},{\"b\":\"2\",\"A\":\"3\"}],"
                           "\"dataset2\":[],"
                           "\"dataset3\":[{\"n\":1.50,\"t\":true,\"z\":null,\"o\":{\"x\":[1,\"y\"]},\"") +
            key35 +
            QStringLiteral("5\":\"long\"}],"
                           "\"dataset4\":\"not an array\","
                           "\"DATASET10\":[{\"last\":\"x\"}]}}");
        QCOMPARE(call(QStringLiteral("toPreview"), param),
                 Ok(QStringLiteral("toPreview"), QStringLiteral("r1")));
        // Fields come from all elements in the order they are first seen, and names ignore letter
        // case. So "A" in the second element fills column a, and that row reads "3|2".
        QCOMPARE(Dump(m_recorded.Dataset1),
                 (QStringList{QStringLiteral("a,b"), QStringLiteral("1|"), QStringLiteral("3|2")}));
        // An empty array gives a closed dataset. So does a value that is not an array (dataset4),
        // and neither one fails the request.
        QCOMPARE(Dump(m_recorded.Dataset2), QStringList{QStringLiteral("closed")});
        QCOMPARE(Dump(m_recorded.Dataset3),
                 (QStringList{QStringLiteral("n,t,z,o,") + key35.left(30),
                              QStringLiteral("1.50|true|null|{\"x\":[1,\"y\"]}|long")}));
        QCOMPARE(Dump(m_recorded.Dataset4), QStringList{QStringLiteral("closed")});
        // The key "DATASET10" is matched regardless of case and fills Dataset10.
        QCOMPARE(Dump(m_recorded.Dataset10), (QStringList{QStringLiteral("last"), QStringLiteral("x")}));
        // Text fields taken from JSON are expected to have size 8000.
        QCOMPARE(m_recorded.Dataset1.field(0).size, 8000);
    }

    void xmlDatasets_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>(
            "compress"); // empty: sent as it is; else the encoding of the compressed bytes
        QTest::addColumn<QStringList>("expected");
        const QString no;
        const QString gbk = QStringLiteral("GB18030");
        QTest::newRow("one line") << QStringLiteral("<ROWSET><ROW><A>1</A><B></B></ROW></ROWSET>") << no
                                  << QStringList{QStringLiteral("A,B"), QStringLiteral("1|")};
        QTest::newRow("lines with declaration")
            << QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<ROWSET>\r\n <ROW>\r\n  "
                              "<A>1</A>\r\n  <B>x</B>\r\n </ROW>\r\n"
                              " <ROW>\r\n  <A>2</A>\r\n </ROW>\r\n</ROWSET>")
            << no << QStringList{QStringLiteral("A,B"), QStringLiteral("1|x"), QStringLiteral("2|")};
        QTest::newRow("line break between tags")
            << QStringLiteral("<ROW>\r\n<名称>甲&amp;乙</名称></ROW>") << no
            << QStringList{QStringLiteral("名称"), QStringLiteral("甲&乙")};
        // Fields outside rows only declare columns, in document order, and their values are not
        // stored. A single row therefore reads "|1|".
        QTest::newRow("fields before the first row declare only")
            << QStringLiteral("<ROWSET><X>9</X><ROW><A>1</A></ROW><Y>8</Y></ROWSET>") << no
            << QStringList{QStringLiteral("X,A,Y"), QStringLiteral("|1|")};
        // The second row's "CODE" fills the first row's "Code" column, and the first spelling is
        // kept as the name.
        QTest::newRow("names ignore case")
            << QStringLiteral("<ROW><Code>1</Code></ROW><ROW><CODE>2</CODE></ROW>") << no
            << QStringList{QStringLiteral("Code"), QStringLiteral("1"), QStringLiteral("2")};
        // "null" in either case and any '#' in the text each give a closed dataset instead of a
        // failure.
        QTest::newRow("null") << QStringLiteral("null") << no << QStringList{QStringLiteral("closed")};
        QTest::newRow("NULL") << QStringLiteral("NULL") << no << QStringList{QStringLiteral("closed")};
        QTest::newRow("hash anywhere")
            << QStringLiteral("<ROW><A>#1</A></ROW>") << no << QStringList{QStringLiteral("closed")};
        QTest::newRow("compressed with line breaks")
            << QStringLiteral("<?xml "
                              "version=\"1.0\"?><ROWSET><ROW><单位>北京市第一中学</单位><金额>12.50</金额></"
                              "ROW></ROWSET>")
            << gbk << QStringList{QStringLiteral("单位,金额"), QStringLiteral("北京市第一中学|12.50")};
        // "X", "x" and "X" declare one column because names ignore case.
        QTest::newRow("fields repeated before the first row declare once")
            << QStringLiteral("<ROWSET><X>1</X><x>2</x><X>3</X><ROW><A>1</A></ROW></ROWSET>") << no
            << QStringList{QStringLiteral("X,A"), QStringLiteral("|1")};
        QTest::newRow("fields repeated after the last row declare once")
            << QStringLiteral("<ROWSET><ROW><A>1</A></ROW><B>1</B><B>2</B><A>3</A></ROWSET>") << no
            << QStringList{QStringLiteral("A,B"), QStringLiteral("1|")};
        QTest::newRow("a name outside rows need not be an XML name")
            << QStringLiteral("<ROWSET><合计 金额>9</合计 金额><ROW><A>1</A></ROW></ROWSET>") << no
            << QStringList{QStringLiteral("合计 金额,A"), QStringLiteral("|1")};
        // After a row's end, the lines up to the next row end make one more row that starts from
        // the previous values. So the second row is "1|2".
        QTest::newRow("lines after a row's end reach the next end")
            << QStringLiteral("<ROW><A>1</A></ROW><B>2</B></ROW>") << no
            << QStringList{QStringLiteral("A,B"), QStringLiteral("1|"), QStringLiteral("1|2")};
        const QString utf8Xml =
            QStringLiteral("<ROWSET><ROW><单位>北京市第一中学</单位><金额>12.50</金额></ROW></ROWSET>");
        const QStringList utf8Rows{QStringLiteral("单位,金额"), QStringLiteral("北京市第一中学|12.50")};
        QTest::newRow("compressed UTF-8 after a byte-order mark")
            << utf8Xml << QStringLiteral("UTF-8 BOM") << utf8Rows;
        QTest::newRow("compressed UTF-8 declared")
            << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + utf8Xml
            << QStringLiteral("UTF-8") << utf8Rows;
        // The declared encoding is found even in small letters, with single quotes, with blanks
        // around '=' and after a leading line break.
        QTest::newRow("compressed UTF-8 declared in small letters, single quotes")
            << QStringLiteral("\r\n<?xml version='1.0' encoding = 'utf-8' standalone='yes'?>\r\n") + utf8Xml
            << QStringLiteral("UTF-8") << utf8Rows;
        QTest::newRow("compressed GBK declared GBK")
            << QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>") + utf8Xml << gbk << utf8Rows;
        // "encoding=" inside the content, after the declaration, must not switch the reading to
        // UTF-8. The GBK bytes still read correctly.
        QTest::newRow("compressed GBK that names UTF-8 after the declaration")
            << QStringLiteral(
                   "<?xml "
                   "version=\"1.0\"?><ROWSET><ROW><编码>encoding=&quot;UTF-8&quot;</编码></ROW></ROWSET>")
            << gbk << QStringList{QStringLiteral("编码"), QStringLiteral("encoding=\"UTF-8\"")};
    }
    void xmlDatasets()
    {
        QFETCH(QString, xml);
        QFETCH(QString, compress);
        QFETCH(QStringList, expected);
        // With compress set, the XML travels compressed in that encoding with a line break every
        // 60 characters. datasetCompress is set to match below.
        const QString text = compress.isEmpty() ? xml : CompressedText(xml, compress);
        const QString param =
            u'{' + kBase +
            QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\",\"datasetType\":\"XML\","
                           "\"datasetCompress\":%1,\"datasetList\":{\"dataset1\":%2}}")
                .arg(compress.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"), JsonString(text));
        QCOMPARE(call(QStringLiteral("toPrint"), param), Ok(QStringLiteral("toPrint"), QStringLiteral("r1")));
        QCOMPARE(Dump(m_recorded.Dataset1), expected);
    }

    void datasetTypeIsAKeyOfParam()
    {
        // Inside "datasetList" the key is only another member: the datasets stay JSON arrays.
        const QString param =
            u'{' + kBase +
            QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\",\"datasetList\":{\"datasetType\":\"xml\","
                           "\"dataset1\":\"<ROW><A>1</A></ROW>\",\"dataset2\":[{\"b\":\"2\"}]}}");
        QCOMPARE(call(QStringLiteral("toPrint"), param), Ok(QStringLiteral("toPrint"), QStringLiteral("r1")));
        // Because datasetList's own "datasetType" is not the request's type, dataset1's XML string
        // stays a non-array JSON value and gives a closed dataset.
        QCOMPARE(Dump(m_recorded.Dataset1), QStringList{QStringLiteral("closed")});
        QCOMPARE(Dump(m_recorded.Dataset2), (QStringList{QStringLiteral("b"), QStringLiteral("2")}));
    }

    void indexList_data()
    {
        QTest::addColumn<QString>("dataset1");
        QTest::addColumn<QString>("indexList");
        QTest::addColumn<QStringList>("expected");
        const QString one = QStringLiteral("[{\"name\":\"书\"}]");
        // The single record is repeated once per index value, with the value in a new XH column.
        // "1,3,5-7" gives 1, 3, 5, 6, 7.
        QTest::newRow("list and range")
            << one << QStringLiteral("1,3,5-7")
            << QStringList{QStringLiteral("name,XH"), QStringLiteral("书|1"), QStringLiteral("书|3"),
                           QStringLiteral("书|5"),    QStringLiteral("书|6"), QStringLiteral("书|7")};
        // A repeated value is kept once, at its first place, so "3,1,3" gives 3 then 1.
        QTest::newRow("duplicates once")
            << one << QStringLiteral("3,1,3")
            << QStringList{QStringLiteral("name,XH"), QStringLiteral("书|3"), QStringLiteral("书|1")};
        // Values need not be numbers. Repeats are compared without letter case, and the first
        // spelling is kept.
        QTest::newRow("texts ignore case")
            << one << QStringLiteral("a,B,A")
            << QStringList{QStringLiteral("name,XH"), QStringLiteral("书|a"), QStringLiteral("书|B")};
        // A range that goes down adds the XH column but gives no records.
        QTest::newRow("range downwards")
            << one << QStringLiteral("8-5") << QStringList{QStringLiteral("name,XH")};
        QTest::newRow("blank after comma")
            << one << QStringLiteral("1, 2")
            << QStringList{QStringLiteral("name,XH"), QStringLiteral("书|1"), QStringLiteral("书|2")};
        // When XH is taken, XH_1 is tried next, and that clashes with "xh_1" because case is
        // ignored. The new column ends up as XH_1_1.
        QTest::newRow("XH taken") << QStringLiteral("[{\"XH\":\"x\",\"xh_1\":\"y\"}]") << QStringLiteral("2")
                                  << QStringList{QStringLiteral("XH,xh_1,XH_1_1"), QStringLiteral("x|y|2")};
        // With two records the index list is ignored and the dataset stays as sent.
        QTest::newRow("two records: ignored")
            << QStringLiteral("[{\"a\":\"1\"},{\"a\":\"2\"}]") << QStringLiteral("1-3")
            << QStringList{QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("2")};
        // A list that is blank or only control characters is ignored. Control characters around a
        // real list are dropped.
        QTest::newRow("blank list: ignored")
            << one << QStringLiteral("  ") << QStringList{QStringLiteral("name"), QStringLiteral("书")};
        QTest::newRow("control characters only: ignored")
            << one << QStringLiteral("\u0001\t\u001f")
            << QStringList{QStringLiteral("name"), QStringLiteral("书")};
        QTest::newRow("control characters around the list")
            << one << QStringLiteral("\u0001 2,3\u0002")
            << QStringList{QStringLiteral("name,XH"), QStringLiteral("书|2"), QStringLiteral("书|3")};
    }
    void indexList()
    {
        QFETCH(QString, dataset1);
        QFETCH(QString, indexList);
        QFETCH(QStringList, expected);
        const QString param =
            u'{' + kBase +
            QStringLiteral(
                ",\"printType\":\"a\",\"useRange\":\"b\",\"indexList\":%1,\"datasetList\":{\"dataset1\":%2}}")
                .arg(JsonString(indexList), dataset1);
        QCOMPARE(call(QStringLiteral("toPrint"), param), Ok(QStringLiteral("toPrint"), QStringLiteral("r1")));
        QCOMPARE(Dump(m_recorded.Dataset1), expected);
        // Whenever an XH column was added, it is the last field and has size 10.
        if (expected.first().endsWith(QStringLiteral("XH")))
            QCOMPARE(m_recorded.Dataset1.field(m_recorded.Dataset1.fieldCount() - 1).size, 10);
    }

    void indexListFromXmlDataset()
    {
        const QString param = u'{' + kBase +
                              QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\",\"indexList\":\"2-3\","
                                             "\"datasetType\":\"xml\",\"datasetList\":"
                                             "{\"dataset1\":\"<ROWSET><ROW><XH>0</XH></ROW></ROWSET>\"}}");
        QCOMPARE(call(QStringLiteral("toDesign"), param),
                 Ok(QStringLiteral("toDesign"), QStringLiteral("r1")));
        // An XML dataset that already has XH gets XH_1. Design applies the index list too.
        QCOMPARE(Dump(m_recorded.Dataset1),
                 (QStringList{QStringLiteral("XH,XH_1"), QStringLiteral("0|2"), QStringLiteral("0|3")}));
    }

    void bindPrinterPrintTypeList()
    {
        QString param = u'{' + kBase + QStringLiteral(",\"datasetList\":{\"dataset1\":[{\"a\":\"1\"}]}}");
        QCOMPARE(call(QStringLiteral("bindPrinter"), param),
                 Ok(QStringLiteral("bindPrinter"), QStringLiteral("r1")));
        // bindPrinter reads only printTypeList. With none sent it stays closed, and dataset1 is
        // left closed as well.
        QCOMPARE(Dump(m_recorded.PrintTypeList), QStringList{QStringLiteral("closed")});
        QCOMPARE(Dump(m_recorded.Dataset1), QStringList{QStringLiteral("closed")}); // not read for binding

        // printTypeList follows the request's datasetType and is read from XML here.
        param = u'{' + kBase +
                QStringLiteral(",\"datasetType\":\"xml\",\"datasetList\":{\"printTypeList\":"
                               "\"<ROWSET><ROW><PrintType>入库单</PrintType></ROW><ROW><PrintType>出库单</"
                               "PrintType></ROW></ROWSET>\"}}");
        QCOMPARE(call(QStringLiteral("bindPrinter"), param),
                 Ok(QStringLiteral("bindPrinter"), QStringLiteral("r1")));
        QCOMPARE(
            Dump(m_recorded.PrintTypeList),
            (QStringList{QStringLiteral("PrintType"), QStringLiteral("入库单"), QStringLiteral("出库单")}));
    }

    void unsafeNamesNeverReachAPath_data()
    {
        QTest::addColumn<QString>("names");
        // Each row has exactly one unsafe name. The others match the template made below, so the
        // failure can only come from the unsafe name.
        QTest::newRow("product goes up") << QStringLiteral(
            "\"productName\":\"..\",\"companyName\":\"c\",\"printType\":\"a\",\"useRange\":\"b\"");
        QTest::newRow("company with slash") << QStringLiteral(
            "\"productName\":\"p\",\"companyName\":\"x/../../y\",\"printType\":\"a\",\"useRange\":\"b\"");
        QTest::newRow("print type with backslash") << QStringLiteral(
            "\"productName\":\"p\",\"companyName\":\"c\",\"printType\":\"..\\\\a\",\"useRange\":\"b\"");
        QTest::newRow("use range with colon") << QStringLiteral(
            "\"productName\":\"p\",\"companyName\":\"c\",\"printType\":\"a\",\"useRange\":\"C:b\"");
    }
    void unsafeNamesNeverReachAPath()
    {
        QFETCH(QString, names);
        makeFile(QStringLiteral("Report/p/c/a-b.rmf"));
        const QString param = u'{' + names + u'}';
        for (const QString &action :
             {QStringLiteral("toPrint"), QStringLiteral("upload"), QStringLiteral("down")}) {
            QCOMPARE(call(action, param), Fail(action, QStringLiteral("r1"), QStringLiteral("获取参数报错")));
            // For all three actions the unsafe name is expected to log number 4 in brackets,
            // before any file is looked at.
            QVERIFY(errRecords().last().errInfo.startsWith(QStringLiteral("获取参数时报错[4]：")));
        }
        QCOMPARE(m_handOvers, 0);
        const JsonValue parsed = *JsonValue::parse(param);
        // Both existence checks answer that the file is missing, naming it as
        // printType-useRange.rmf. For the backslash row the JSON value decodes to ..\a, so the
        // name is "..\a-b.rmf".
        const QString file =
            parsed.text(u"printType") + u'-' + parsed.text(u"useRange") + QStringLiteral(".rmf");
        QCOMPARE(call(QStringLiteral("existsReportFile"), param),
                 Fail(QStringLiteral("existsReportFile"), QStringLiteral("r1"),
                      QStringLiteral("文件[") + file + QStringLiteral("]不存在！")));
        QCOMPARE(call(QStringLiteral("existsServerReportFile"), param),
                 Fail(QStringLiteral("existsServerReportFile"), QStringLiteral("r1"),
                      QStringLiteral("服务端文件[") + file + QStringLiteral("]不存在！")));
    }

    void existsReportFile_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message"); // "成功" for success
        // The data function creates the templates, so they are in place before any row runs.
        makeFile(QStringLiteral("Report/销售/总公司/发票-默认.rmf"));
        makeFile(QStringLiteral("Report/Sales/Head Office/Invoice-Default.rmf"));
        QTest::newRow("exists") << QStringLiteral("{\"productName\":\"销售\",\"companyName\":\"总公司\","
                                                  "\"printType\":\"发票\",\"useRange\":\"默认\"}")
                                << QStringLiteral("成功");
        // All four names ignore letter case when the template is looked up.
        QTest::newRow("exists, other letter case")
            << QStringLiteral("{\"productName\":\"sales\",\"companyName\":\"HEAD "
                              "OFFICE\",\"printType\":\"invoice\",\"useRange\":\"default\"}")
            << QStringLiteral("成功");
        QTest::newRow("missing") << QStringLiteral("{\"productName\":\"销售\",\"companyName\":\"总公司\","
                                                   "\"printType\":\"发票\",\"useRange\":\"其他\"}")
                                 << QStringLiteral("文件[发票-其他.rmf]不存在！");
        QTest::newRow("no printType")
            << QStringLiteral("{\"productName\":\"销售\",\"companyName\":\"总公司\",\"useRange\":\"默认\"}")
            << QStringLiteral("参数[printType]不能为空！");
        QTest::newRow("no useRange")
            << QStringLiteral("{\"productName\":\"销售\",\"companyName\":\"总公司\",\"printType\":\"发票\"}")
            << QStringLiteral("参数[useRange]不能为空！");
        // A missing product name is reported before the missing useRange.
        QTest::newRow("no product") << QStringLiteral("{\"companyName\":\"总公司\",\"printType\":\"发票\"}")
                                    << QStringLiteral("产品名称不能为空");
    }
    void existsReportFile()
    {
        QFETCH(QString, param);
        QFETCH(QString, message);
        const QString expected =
            message == QStringLiteral("成功")
                ? Ok(QStringLiteral("existsReportFile"), QStringLiteral("r1"), message)
                : Fail(QStringLiteral("existsReportFile"), QStringLiteral("r1"), message);
        QCOMPARE(call(QStringLiteral("existsReportFile"), param), expected);
        QCOMPARE(m_handOvers, 0);
    }

    void uploadChecksTheLocalTemplate_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message"); // empty: handed over
        // The folder names are in capitals here. The lower-case "company folder exists" row still
        // finds them.
        makeFile(QStringLiteral("Report/P/C/T-R.rmf"));
        QTest::newRow("template exists")
            << QStringLiteral(
                   "{\"productName\":\"P\",\"companyName\":\"C\",\"printType\":\"T\",\"useRange\":\"R\"}")
            << QString();
        QTest::newRow("template missing")
            << QStringLiteral(
                   "{\"productName\":\"P\",\"companyName\":\"C\",\"printType\":\"T\",\"useRange\":\"X\"}")
            << QStringLiteral("文件[T-X.rmf]不存在，无法上传！");
        // When printType or useRange is missing, upload checks only the company folder and then
        // hands over.
        QTest::newRow("company folder exists")
            << QStringLiteral("{\"productName\":\"p\",\"companyName\":\"c\",\"printType\":\"T\"}")
            << QString();
        QTest::newRow("company folder missing")
            << QStringLiteral("{\"productName\":\"P\",\"companyName\":\"D\",\"useRange\":\"R\"}")
            << QStringLiteral("文件夹[D]不存在，无法上传！");
    }
    void uploadChecksTheLocalTemplate()
    {
        QFETCH(QString, param);
        QFETCH(QString, message);
        if (message.isEmpty()) {
            QCOMPARE(call(QStringLiteral("upload"), param),
                     Ok(QStringLiteral("upload"), QStringLiteral("r1")));
            QCOMPARE(m_handOvers, 1);
            // Upload hands over with operator 3.
            QCOMPARE(int(m_recorded.ReportOperator), 3);
        } else {
            QCOMPARE(call(QStringLiteral("upload"), param),
                     Fail(QStringLiteral("upload"), QStringLiteral("r1"), message));
            QCOMPARE(m_handOvers, 0);
        }
    }

    void downWithoutServer_data()
    {
        QTest::addColumn<QString>("actionType");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message");
        // The server-side template and folder are not found in this fixture. down and
        // existsServerReportFile fail with their server messages and never hand over.
        QTest::newRow("down, template")
            << QStringLiteral("down")
            << QStringLiteral(
                   "{\"productName\":\"P\",\"companyName\":\"C\",\"printType\":\"T\",\"useRange\":\"R\"}")
            << QStringLiteral("服务端文件[T-R.rmf]不存在，无法下载！");
        QTest::newRow("down, company")
            << QStringLiteral("down") << QStringLiteral("{\"productName\":\"P\",\"companyName\":\"C\"}")
            << QStringLiteral("服务端文件夹[C]不存在，无法下载！");
        QTest::newRow("exists on server")
            << QStringLiteral("existsServerReportFile")
            << QStringLiteral(
                   "{\"productName\":\"P\",\"companyName\":\"C\",\"printType\":\"T\",\"useRange\":\"R\"}")
            << QStringLiteral("服务端文件[T-R.rmf]不存在！");
        // existsServerReportFile checks useRange before it looks for the file.
        QTest::newRow("exists on server, no useRange")
            << QStringLiteral("existsServerReportFile")
            << QStringLiteral("{\"productName\":\"P\",\"companyName\":\"C\",\"printType\":\"T\"}")
            << QStringLiteral("参数[useRange]不能为空！");
    }
    void downWithoutServer()
    {
        QFETCH(QString, actionType);
        QFETCH(QString, param);
        QFETCH(QString, message);
        QCOMPARE(call(actionType, param), Fail(actionType, QStringLiteral("r1"), message));
        QCOMPARE(m_handOvers, 0);
    }

    void bounds()
    {
        QFile config(f.folder().filePath(QStringLiteral("Config.ini")));
        QVERIFY(config.open(QIODevice::ReadOnly));
        // Config.ini is read back at the end of this test, and the service restarted, so later
        // tests see the original settings.
        const QByteArray original = config.readAll();
        config.close();
        IniFile ini(config.fileName());
        QVERIFY(ini.writeInteger(QStringLiteral("ParamConfig"), QStringLiteral("MaxInflatedSize"), 1000));
        QVERIFY(ini.writeInteger(QStringLiteral("ParamConfig"), QStringLiteral("MaxIndexListCount"), 50));
        // The new caps take effect only in a new service.
        QVERIFY(f.restart());

        const QString p = u'{' + kBase + QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\"");
        // 50 entries are fine, 51 are not; a huge range fails at once.
        QCOMPARE(call(QStringLiteral("toPrint"),
                      p + QStringLiteral(
                              ",\"indexList\":\"1-50\",\"datasetList\":{\"dataset1\":[{\"a\":\"1\"}]}}")),
                 Ok(QStringLiteral("toPrint"), QStringLiteral("r1")));
        // "1-50" is exactly the cap of 50 entries, and it makes 50 records.
        QCOMPARE(m_recorded.Dataset1.recordCount(), 50);
        // "1-50,x" has 51 distinct values and fails, and the huge range fails as well. "1-40,1-40"
        // repeats the same 40 values and is accepted, so repeats do not count toward the cap.
        for (const QString &list :
             {QStringLiteral("1-50,x"), QStringLiteral("1-2000000000"), QStringLiteral("1-40,1-40")}) {
            QCOMPARE(
                call(QStringLiteral("toPrint"),
                     p + QStringLiteral(
                             ",\"indexList\":\"%1\",\"datasetList\":{\"dataset1\":[{\"a\":\"1\"}]}}")
                             .arg(list)),
                list.endsWith(QStringLiteral("1-40"))
                    ? Ok(QStringLiteral("toPrint"), QStringLiteral("r1"))
                    : Fail(QStringLiteral("toPrint"), QStringLiteral("r1"), QStringLiteral("获取参数报错")));
        }
        // A compressed text inflating past the cap is a parameter failure.
        const QString big =
            QStringLiteral("<ROWSET><ROW><A>") + QString(5000, u'x') + QStringLiteral("</A></ROW></ROWSET>");
        QCOMPARE(
            call(QStringLiteral("toPrint"), p + QStringLiteral(",\"datasetType\":\"xml\",\"datasetCompress\":"
                                                               "true,\"datasetList\":{\"dataset1\":%1}}")
                                                    .arg(JsonString(CompressedGbk(big)))),
            Fail(QStringLiteral("toPrint"), QStringLiteral("r1"), QStringLiteral("获取参数报错")));
        // The inflate cap is reported as a parameter failure with number 11 in brackets.
        QVERIFY(errRecords().last().errInfo.startsWith(QStringLiteral("获取参数时报错[11]：")));

        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(original);
        config.close();
        QVERIFY(f.restart());
    }

    // What one request may make of its message is bounded as a whole: the values an index list makes,
    // the bytes all its compressed datasets inflate to, the records of all its datasets, and what all
    // requests in progress hold together. Past a bound the request gets the parameter failure.
    void requestBounds_data()
    {
        QTest::addColumn<QString>("settings"); // "Key=value" pairs of [ParamConfig], ";" between
        QTest::addColumn<QString>("datasets"); // members of "param" after printType and useRange
        QTest::addColumn<bool>("accepted");

        // One record with ten fields. With 9 index values and then 10, the same record falls on
        // either side of the cap of 100.
        const QString tenFields =
            QStringLiteral("[{\"a\":\"1\",\"b\":\"2\",\"c\":\"3\",\"d\":\"4\",\"e\":\"5\","
                           "\"f\":\"6\",\"g\":\"7\",\"h\":\"8\",\"i\":\"9\",\"j\":\"10\"}]");
        const QString cells = QStringLiteral("MaxIndexListCells=100");
        QTest::newRow("index list within the values")
            << cells
            << QStringLiteral(",\"indexList\":\"1-9\",\"datasetList\":{\"dataset1\":%1}").arg(tenFields)
            << true;
        QTest::newRow("index list past the values")
            << cells
            << QStringLiteral(",\"indexList\":\"1-10\",\"datasetList\":{\"dataset1\":%1}").arg(tenFields)
            << false;

        // Each row is "<ROW><A>" plus width characters plus "</A></ROW>", which is 2018 bytes for
        // width 2000. Four rows and the ROWSET tags make 8089 bytes: within 10000 for one dataset,
        // but two of them make 16178, past the request's 15000.
        const auto xmlRows = [](int rows, int width) {
            QString text = QStringLiteral("<ROWSET>");
            for (int r = 0; r < rows; ++r)
                text += QStringLiteral("<ROW><A>") + QString(width, u'x') + QStringLiteral("</A></ROW>");
            return JsonString(CompressedGbk(text + QStringLiteral("</ROWSET>")));
        };
        const QString inflate = QStringLiteral("MaxInflatedSize=10000;MaxRequestInflatedSize=15000");
        const QString compressed =
            QStringLiteral(",\"datasetType\":\"xml\",\"datasetCompress\":true,\"datasetList\":{");
        QTest::newRow("one dataset within the request's inflate total")
            << inflate << compressed + QStringLiteral("\"dataset1\":%1}").arg(xmlRows(4, 2000)) << true;
        QTest::newRow("two datasets past the request's inflate total")
            << inflate
            << compressed + QStringLiteral("\"dataset1\":%1,\"dataset2\":%1}").arg(xmlRows(4, 2000)) << false;

        const auto jsonRows = [](int rows) -> QString {
            QStringList items;
            for (int r = 0; r < rows; ++r)
                items.append(QStringLiteral("{\"a\":\"%1\"}").arg(r));
            return u'[' + items.join(u',') + u']';
        };
        const QString rows = QStringLiteral("MaxRequestRows=100");
        // 60 plus 40 records is exactly the 100 allowed. 60 plus 60 is 120 and fails, and so do
        // 101 tiny XML rows.
        QTest::newRow("records of all datasets within the total")
            << rows
            << QStringLiteral(",\"datasetList\":{\"dataset1\":%1,\"dataset2\":%2}")
                   .arg(jsonRows(60), jsonRows(40))
            << true;
        QTest::newRow("records of all datasets past the total")
            << rows << QStringLiteral(",\"datasetList\":{\"dataset1\":%1,\"dataset2\":%1}").arg(jsonRows(60))
            << false;
        QTest::newRow("tiny XML records past the total")
            << rows << compressed + QStringLiteral("\"dataset1\":%1}").arg(xmlRows(101, 0)) << false;

        // The inflated text and the records with their values' text: about 0.5 MiB, then 2 MiB.
        const QString memory = QStringLiteral("MaxRequestsMemoryMB=1");
        QTest::newRow("within the memory of all requests")
            << memory << compressed + QStringLiteral("\"dataset1\":%1}").arg(xmlRows(500, 200)) << true;
        QTest::newRow("past the memory of all requests")
            << memory << compressed + QStringLiteral("\"dataset1\":%1}").arg(xmlRows(2000, 200)) << false;
    }
    void requestBounds()
    {
        QFETCH(QString, settings);
        QFETCH(QString, datasets);
        QFETCH(bool, accepted);
        QFile config(f.folder().filePath(QStringLiteral("Config.ini")));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray original = config.readAll();
        config.close();
        // The guard restores Config.ini and restarts the service even when a check below returns
        // early.
        auto restore = qScopeGuard([&] {
            if (config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                config.write(original);
                config.close();
            }
            f.restart();
        });
        IniFile ini(config.fileName());
        // Each pair is split at '=' into a key and an integer.
        // "MaxInflatedSize=10000;MaxRequestInflatedSize=15000" writes two keys.
        for (const QString &pair : settings.split(u';'))
            QVERIFY(ini.writeInteger(QStringLiteral("ParamConfig"), pair.section(u'=', 0, 0),
                                     pair.section(u'=', 1).toInt()));
        QVERIFY(f.restart());
        f.reset();

        const int recordsBefore = int(errRecords().size());
        const QString reply =
            call(QStringLiteral("toPrint"),
                 u'{' + kBase + QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\"") + datasets + u'}');
        if (accepted) {
            QCOMPARE(reply, Ok(QStringLiteral("toPrint"), QStringLiteral("r1")));
            QCOMPARE(m_handOvers, 1);
            return;
        }
        QCOMPARE(reply,
                 Fail(QStringLiteral("toPrint"), QStringLiteral("r1"), QStringLiteral("获取参数报错")));
        QCOMPARE(m_handOvers, 0);
        const QList<ErrRecordRow> records = errRecords();
        QCOMPARE(int(records.size()), recordsBefore + 1);
        // Which bound was hit decides the number in brackets, so only the common prefix is
        // checked.
        QVERIFY2(records.last().errInfo.startsWith(QStringLiteral("获取参数时报错[")),
                 qPrintable(records.last().errInfo));
    }

    // A job whose parcel would not fit the hand-over to Dremont (one copy data) is refused before
    // anything starts; a compressed dataset of a few hundred KB reaches that size well inside the caps.
    void parcelPastTheHandOverIsRefused()
    {
        // The limit is half the hand-over size because the parcel travels as hex text, two
        // characters per byte.
        const qint64 limit = MaxCopyDataSize() / 2; // the image travels as hex text
        const QString row = QStringLiteral("<ROW><A>") + QString(8000, u'x') + QStringLiteral("</A></ROW>");
        const QString xml =
            QStringLiteral("<ROWSET>") + row.repeated(limit / 8000 + 1) + QStringLiteral("</ROWSET>");
        const QString param =
            u'{' + kBase +
            QStringLiteral(",\"printType\":\"a\",\"useRange\":\"b\",\"datasetType\":\"xml\","
                           "\"datasetCompress\":true,\"datasetList\":{\"dataset1\":%1}}")
                .arg(JsonString(CompressedGbk(xml, false)));
        // The repeated x's compress well, so the message stays under 2 MiB. The refusal must come
        // from the parcel size, not from the message size.
        QVERIFY(param.size() < 2 * 1024 * 1024);
        f.reset();
        const int recordsBefore = int(errRecords().size());
        // The larger timeout allows for inflating and checking the big dataset before the reply.
        QCOMPARE(f.client()
                     .request(Command(QStringLiteral("toPrint"), QStringLiteral("r1"), param), 60000)
                     .value_or(QString()),
                 Fail(QStringLiteral("toPrint"), QStringLiteral("r1"), QStringLiteral("获取参数报错")));
        QCOMPARE(m_handOvers, 0);
        const QList<ErrRecordRow> records = errRecords();
        QCOMPARE(int(records.size()), recordsBefore + 1);
        // A parcel too large for the hand-over logs number 12 in brackets.
        QVERIFY2(records.last().errInfo.startsWith(QStringLiteral("获取参数时报错[12]：")),
                 qPrintable(records.last().errInfo));
    }
};

QUORLAN_TEST_MAIN(TestPrintParams)
#include "tst_printparams.moc"
