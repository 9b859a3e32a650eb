// The SR reader wrappers against the SR stand-ins: result texts, field reading, device id, card read
// and photo decoding.

#include "ReaderState.h"
#include "TestMain.h"
#include "unitSrIdCard.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Sr = QStringLiteral("sridreadcard");
const QString Wlt = QStringLiteral("wltrs");

// Encodes as GB18030, the encoding the card buffer's Chinese fields are compared in; each of 张, 三
// and 男 takes two bytes, so "张三" gives the 4 bytes and "男" the 2 bytes that the raw-offset checks
// read.
QByteArray Gbk(const QString &text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// Turns a field's raw bytes back into text, so that Chinese fields can be compared as QString.
QString FromGbk(const QByteArray &bytes)
{
    QStringDecoder decoder("GB18030");
    return decoder.decode(bytes);
}
} // namespace

class TestSrIdCard : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void resultText_data();
    void resultText();
    void noReaderAttached();
    void deviceId();
    void readsEveryFieldAtItsPlace();
    void fullWidthFieldIsTakenWhole();
    void decodePhotoAsksForTheWltName_data();
    void decodePhotoAsksForTheWltName();
    void decodesTheReadersPhoto();
    void setServerPassesItsArguments();

private:
    // All tests share this one temporary folder as the process's current folder, so relative files
    // such as zp.wlt and zp.bmp land there; m_oldCwd is what cleanup restores.
    QTemporaryDir m_cwd;
    QString m_oldCwd;
};

void TestSrIdCard::init()
{
    m_oldCwd = QDir::currentPath();
    // Failing here stops the test before anything writes relative files into the caller's real
    // folder.
    QVERIFY(QDir::setCurrent(m_cwd.path()));
}

void TestSrIdCard::cleanup()
{
    QDir::setCurrent(m_oldCwd);
}

// Each text begins with its own code; 5 and -13, which lie outside 0 to -12, both fall back to the
// unknown-state text.
void TestSrIdCard::resultText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QStringLiteral("0 读取成功");
    QTest::newRow("-1") << -1 << QStringLiteral("-1 没有找到阅读器");
    QTest::newRow("-2") << -2 << QStringLiteral("-2 不允许阅读器匹配多部手机");
    QTest::newRow("-3") << -3 << QStringLiteral("-3 网络异常，请检查当前网络状态");
    QTest::newRow("-4") << -4 << QStringLiteral("-4 请检查证件是否旋转在设备上");
    QTest::newRow("-5") << -5 << QStringLiteral("-5 服务器处理异常");
    QTest::newRow("-6") << -6 << QStringLiteral("-6 阅读器异常错误");
    QTest::newRow("-7") << -7 << QStringLiteral("-7 出现错误需要重试");
    QTest::newRow("-8") << -8 << QStringLiteral("-8 打开身份证错误");
    QTest::newRow("-9") << -9 << QStringLiteral("-9 无法连接服务器");
    QTest::newRow("-10") << -10 << QStringLiteral("-10 服务器连接超时");
    QTest::newRow("-11") << -11 << QStringLiteral("-11 服务器连接失败");
    QTest::newRow("-12") << -12 << QStringLiteral("-12 服务器处理繁忙");
    QTest::newRow("5") << 5 << QStringLiteral("5 未知状态");
    QTest::newRow("-13") << -13 << QStringLiteral("-13 未知状态");
}

void TestSrIdCard::resultText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(SrResultText(code), text);
}

void TestSrIdCard::noReaderAttached()
{
    {
        // Nothing is attached, yet calls are still logged: both wrappers return -1, and the read
        // with no mode given is logged as readCard(15).
        ReaderState state; // no library folder: nothing attached
        char id[SrDeviceIdSize] = {};
        QCOMPARE(SrGetDeviceInfo(id), -1);
        TSrCardBuffer buffer;
        QCOMPARE(SrReadIdCard(buffer), -1);
        QCOMPARE(state.callsOf(Sr),
                 QStringList({QStringLiteral("getDeviceInfo() = -1"), QStringLiteral("readCard(15) = -1")}));
    }
    // Leaving the scope above removed the variable, so this last read shows the wrapper still
    // returns -1 when no reader state exists at all.
    QVERIFY(!qEnvironmentVariableIsSet("QUORLAN_READER_STATE"));
    TSrCardBuffer buffer; // without the variable at all
    QCOMPARE(SrReadIdCard(buffer), -1);
}

void TestSrIdCard::deviceId()
{
    ReaderState state;
    QVERIFY(state.attach(Sr));
    QVERIFY(state.writeFile(Sr, QStringLiteral("deviceid"), "SR-0042-ABCDEF\n"));
    char id[SrDeviceIdSize];
    // Filling with 'x' makes the comparison below pass only if the wrapper writes a terminating
    // NUL after the 14 characters; the file's trailing newline is not kept.
    memset(id, 'x', sizeof id);
    QCOMPARE(SrGetDeviceInfo(id), 0);
    QCOMPARE(QByteArray(id), QByteArray("SR-0042-ABCDEF"));

    QVERIFY(state.inject(Sr, QStringLiteral("getDeviceInfo"), -9));
    QCOMPARE(SrGetDeviceInfo(id), -9);
}

void TestSrIdCard::readsEveryFieldAtItsPlace()
{
    ReaderState state;
    QVERIFY(state.attach(Sr));
    // The name keeps a trailing space, which the field read below must not trim.
    QVERIFY(state.putIdCard(Sr, {{QStringLiteral("name"), QStringLiteral("张三 ")},
                                 {QStringLiteral("sex"), QStringLiteral("男")},
                                 {QStringLiteral("nation"), QStringLiteral("汉")},
                                 {QStringLiteral("born"), QStringLiteral("19900102")},
                                 {QStringLiteral("address"), QStringLiteral("北京市东城区1号")},
                                 {QStringLiteral("idno"), QStringLiteral("11010119900102123X")},
                                 {QStringLiteral("grantdept"), QStringLiteral("北京市公安局")},
                                 {QStringLiteral("userlife"), QStringLiteral("2010.01.01-2030.01.01")}}));
    TSrCardBuffer buffer;
    QCOMPARE(SrReadIdCard(buffer, SrReadMode), 0);
    QCOMPARE(FromGbk(SrCardField(buffer, TSrCardField::Name)), QStringLiteral("张三 ")); // untrimmed
    QCOMPARE(FromGbk(SrCardField(buffer, TSrCardField::Sex)), QStringLiteral("男"));
    QCOMPARE(FromGbk(SrCardField(buffer, TSrCardField::Nation)), QStringLiteral("汉"));
    QCOMPARE(SrCardField(buffer, TSrCardField::Born), QByteArray("19900102"));
    QCOMPARE(FromGbk(SrCardField(buffer, TSrCardField::Address)), QStringLiteral("北京市东城区1号"));
    QCOMPARE(SrCardField(buffer, TSrCardField::IDCardNo), QByteArray("11010119900102123X"));
    QCOMPARE(FromGbk(SrCardField(buffer, TSrCardField::GrantDept)), QStringLiteral("北京市公安局"));
    QCOMPARE(SrCardField(buffer, TSrCardField::UserLife), QByteArray("2010.01.01-2030.01.01"));
    // The fixed places, read straight from the bytes.
    QCOMPARE(QByteArray(buffer.Bytes + 2334, 18), QByteArray("11010119900102123X"));
    // Reading 4 bytes at the name's place takes the two GB18030 characters and leaves the trailing
    // space out.
    QCOMPARE(QByteArray(buffer.Bytes + 2404, 4), Gbk(QStringLiteral("张三")));
    QCOMPARE(QByteArray(buffer.Bytes + 2554, 2), Gbk(QStringLiteral("男")));

    // With card.txt gone the reader stays attached but holds no card, and the read gives -4, the
    // code resultText maps to asking for the card to be checked.
    QVERIFY(state.removeFile(Sr, QStringLiteral("card.txt")));
    QCOMPARE(SrReadIdCard(buffer), -4); // no card on the reader
}

void TestSrIdCard::fullWidthFieldIsTakenWhole()
{
    ReaderState state;
    QVERIFY(state.attach(Sr));
    // 100 bytes fill the name field exactly; the extra "overflow" text never reaches the result,
    // and with no NUL in the field the read still stops at 100 bytes.
    const QString name(100, QLatin1Char('N'));
    QVERIFY(state.putIdCard(Sr, {{QStringLiteral("name"), name + QStringLiteral("overflow")},
                                 {QStringLiteral("userlife"), QStringLiteral("L")}}));
    TSrCardBuffer buffer;
    QCOMPARE(SrReadIdCard(buffer), 0);
    QCOMPARE(SrCardField(buffer, TSrCardField::Name), name.toLatin1()); // no NUL: all 100 bytes, no more
    // A field written after the full-width one still reads back as its own value.
    QCOMPARE(SrCardField(buffer, TSrCardField::UserLife), QByteArray("L"));
}

void TestSrIdCard::decodePhotoAsksForTheWltName_data()
{
    // Only an answer of 1 from GetBmp counts as decoded; 0, 2 and -1 are all failures.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("1") << 1 << true;
    QTest::newRow("0") << 0 << false;
    QTest::newRow("2") << 2 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestSrIdCard::decodePhotoAsksForTheWltName()
{
    QFETCH(int, answer);
    QFETCH(bool, decoded);
    ReaderState state;
    QVERIFY(state.inject(Wlt, QStringLiteral("GetBmp"), answer));
    // The wrapper appends ".wlt" to the given name and passes 2 as the second argument, and each
    // case logs exactly one call.
    QCOMPARE(SrDecodePhoto(QStringLiteral("sr240101120005")), decoded);
    QCOMPARE(state.callsOf(Wlt),
             QStringList(QStringLiteral("GetBmp(\"sr240101120005.wlt\", 2) = ") + QString::number(answer)));
}

void TestSrIdCard::decodesTheReadersPhoto()
{
    ReaderState state;
    QVERIFY(state.attach(Sr));
    // The picture's bytes are arbitrary; comparing zp.bmp with them shows they pass unchanged from
    // putIdCard, through the card read, to the decoded file.
    const QByteArray bmp = "BM-a-small-picture";
    QVERIFY(state.putIdCard(Sr, {{QStringLiteral("name"), QStringLiteral("李四")}}, bmp));
    TSrCardBuffer buffer;
    QCOMPARE(SrReadIdCard(buffer), 0);
    // The card read leaves zp.wlt in the current folder, and SrReaderPhotoName is the name the
    // decoder is given.
    QVERIFY(QFile::exists(QStringLiteral("zp.wlt")));
    QVERIFY(SrDecodePhoto(QString::fromLatin1(SrReaderPhotoName)));
    QFile out(QStringLiteral("zp.bmp"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), bmp);
    // A name that has no .wlt file makes decoding return false.
    QVERIFY(!SrDecodePhoto(QStringLiteral("missing"))); // no such file
}

void TestSrIdCard::setServerPassesItsArguments()
{
    ReaderState state;
    QCOMPARE(SrSetServer("10.1.2.3", 6000, "backup.example", 6000), 0);
    QCOMPARE(state.callsOf(Sr),
             QStringList(QStringLiteral("setTheServer(\"10.1.2.3\", 6000, \"backup.example\", 6000) = 0")));
}

QUORLAN_TEST_GUILESS_MAIN(TestSrIdCard)
#include "tst_sridcard.moc"
