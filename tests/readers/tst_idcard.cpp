// "orviIdCard" through the real service against both ID-card reader stand-ins: reads with and without
// the photo, the failures, the device id and the reader kind it keeps in Config.ini.

#include "DeviceFixture.h"
#include "IniFile.h"
#include "Json.h"
#include "TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {
// The action type under test, and the names ReaderState uses for the SynIDCardAPI reader, the SR
// reader and the photo decoder library.
const QString IdCard = QStringLiteral("orviIdCard");
const QString Syn = QStringLiteral("synidcard");
const QString Sr = QStringLiteral("sridreadcard");
const QString Wlt = QStringLiteral("wltrs");

// Lets the Chinese test data be written as UTF-8 literals.
QString S(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Quotes a value as a JSON string, escaped the same way the expected replies are built.
QString J(const QString &text)
{
    return u'"' + JsonEscape(text) + u'"';
}

// The card object as the reply carries it, keys in their order.
QString CardObject(const QStringList &values, bool withPhoto, const QString &photo = {})
{
    // Keys follow the reply's order because replies are compared as whole strings, not parsed. A
    // missing value becomes an empty string through value().
    static const QStringList keys = {QStringLiteral("Name"),      QStringLiteral("Sex"),
                                     QStringLiteral("Nation"),    QStringLiteral("Born"),
                                     QStringLiteral("Address"),   QStringLiteral("IDCardNo"),
                                     QStringLiteral("GrantDept"), QStringLiteral("UserLife")};
    QString text = QStringLiteral("{\"Result\":true,\"Msg\":\"\"");
    for (int i = 0; i < keys.size(); ++i)
        text += u',' + J(keys[i]) + u':' + J(values.value(i));
    // withPhoto adds PhotoInfo even when photo is empty, as the undecodable photo case expects.
    if (withPhoto)
        text += QStringLiteral(",\"PhotoInfo\":") + J(photo);
    return text + u'}';
}

QString FailedObject(const QString &msg)
{
    // A reader failure arrives inside a successful reply, as Result false with the reader's
    // message.
    return QStringLiteral("{\"Result\":false,\"Msg\":%1}").arg(J(msg));
}

QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    // A missing file yields a marker that cannot equal any expected photo bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What the SynIDCardAPI reader holds. The blanks around name and address are stripped in
// SynValues, and lifebegin and lifeend are joined as "20100101-20300101".
const QMap<QString, QString> SynCard = {{QStringLiteral("name"), S("张三  ")},
                                        {QStringLiteral("sex"), S("男")},
                                        {QStringLiteral("nation"), S("汉")},
                                        {QStringLiteral("born"), QStringLiteral("19900102")},
                                        {QStringLiteral("address"), S(" 北京市东城区\"1\"号 ")},
                                        {QStringLiteral("idno"), QStringLiteral("11010119900102123X")},
                                        {QStringLiteral("grantdept"), S("北京市公安局")},
                                        {QStringLiteral("lifebegin"), QStringLiteral("20100101")},
                                        {QStringLiteral("lifeend"), QStringLiteral("20300101")}};
const QStringList SynValues = {S("张三"),
                               S("男"),
                               S("汉"),
                               QStringLiteral("19900102"),
                               S("北京市东城区\"1\"号"),
                               QStringLiteral("11010119900102123X"),
                               S("北京市公安局"),
                               QStringLiteral("20100101-20300101")};

// What the SR reader holds. Unlike the SynIDCardAPI reader, the trailing blank of the name is
// kept, and the validity comes as one userlife value.
const QMap<QString, QString> SrCard = {{QStringLiteral("name"), S("李四 ")},
                                       {QStringLiteral("sex"), S("女")},
                                       {QStringLiteral("nation"), S("回")},
                                       {QStringLiteral("born"), QStringLiteral("19851231")},
                                       {QStringLiteral("address"), S("上海市\n浦东")},
                                       {QStringLiteral("idno"), QStringLiteral("310101198512310024")},
                                       {QStringLiteral("grantdept"), S("上海市公安局")},
                                       {QStringLiteral("userlife"), QStringLiteral("2015.01.01-2035.01.01")}};
// The address is the first line only, because whole-text comparisons first put that shorter
// address on the card. The line break is checked separately after JSON parsing.
const QStringList SrValues = {S("李四 "),        S("女"),
                              S("回"),           QStringLiteral("19851231"),
                              S("上海市"),       QStringLiteral("310101198512310024"),
                              S("上海市公安局"), QStringLiteral("2015.01.01-2035.01.01")};
} // namespace

class TestIdCard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void synReadsTheCard();
    void synFailures_data();
    void synFailures();
    void srReadsTheCard();
    void srPhotoThatDoesNotDecode();
    void srFailures_data();
    void srFailures();
    void deviceId_data();
    void deviceId();
    void detectedKindHoldsForReads();
    void synLibraryMissingAndBack();
    void requestEdgeCases();
    void vendorWritesPastOutParameters_data();
    void vendorWritesPastOutParameters();

private:
    // Sets [UseDeviceBrand] IDCard (none: no key) and starts a new service, which reads it.
    void useKind(const QString &kind);
    QString call(const QString &action) { return m_fixture->call(IdCard, action); }

    // One fixture serves every test. Tests that need a process-fresh library state build their own
    // DeviceFixture.
    std::unique_ptr<DeviceFixture> m_fixture;
};

void TestIdCard::initTestCase()
{
    m_fixture = std::make_unique<DeviceFixture>();
    QVERIFY(m_fixture->setUp());
}

void TestIdCard::init()
{
    // Every test starts with no reader attached and an empty call log. attach() then decides which
    // readers a test sees, and callsOf() holds only that test's calls.
    for (const QString &library : {Syn, Sr, Wlt})
        QVERIFY(m_fixture->state().detach(library));
    m_fixture->state().clearCalls();
}

void TestIdCard::useKind(const QString &kind)
{
    IniFile ini(m_fixture->programFolder() + QStringLiteral("Config.ini"));
    // An empty kind deletes the key rather than writing an empty value, so the service sees no
    // configured kind.
    if (kind.isEmpty())
        ini.deleteKey(u"UseDeviceBrand", u"IDCard");
    else
        QVERIFY(ini.writeString(u"UseDeviceBrand", u"IDCard", kind));
    // Restarted so the new service reads the changed kind when it starts.
    QVERIFY(m_fixture->restart());
}

void TestIdCard::synReadsTheCard()
{
    // Kind "0" selects the SynIDCardAPI reader. Detection stores "0" for that reader and "1" for
    // the SR reader, as the deviceId rows show.
    useKind(QStringLiteral("0"));
    QVERIFY(m_fixture->state().attach(Syn));
    QVERIFY(m_fixture->state().putIdCard(Syn, SynCard, "BM-syn-photo"));
    // The SynIDCardAPI reader saves its photo as photo.bmp in the current folder, which the
    // fixture made temporary.
    const QString photo = m_fixture->currentFolder() + QStringLiteral("photo.bmp");
    QCOMPARE(call(QStringLiteral("getIDCardInfo")),
             DeviceOk(IdCard, QStringLiteral("getIDCardInfo"),
                      QStringLiteral(",\"idCardInfo\":") + CardObject(SynValues, true, photo)));
    // The photo file must hold exactly the bytes the reader was given.
    QCOMPARE(FileBytes(photo), QByteArray("BM-syn-photo"));
    QCOMPARE(call(QStringLiteral("getIDCardTextInfo")),
             DeviceOk(IdCard, QStringLiteral("getIDCardTextInfo"),
                      QStringLiteral(",\"idCardTextInfo\":") + CardObject(SynValues, false)));

    // The formats are set as the reader expects them, and the port is closed after every read.
    const QStringList calls = m_fixture->state().callsOf(Syn);
    // Each entry is a logged call with its arguments and return value, so both the format values
    // and their success are checked.
    for (const QString &call :
         {S("Syn_SetSexType(1) = 0"), S("Syn_SetNationType(1) = 0"), S("Syn_SetBornType(1) = 0"),
          S("Syn_SetUserLifeBType(2) = 0"), S("Syn_SetUserLifeEType(2, 0) = 0"),
          S("Syn_SetPhotoPath(1, null) = 0"), S("Syn_SetPhotoType(0) = 0"), S("Syn_SetPhotoName(0) = 0")})
        QVERIFY2(calls.contains(call), qPrintable(call));
    // Two reads give two opens and two closes.
    QCOMPARE(calls.filter(QStringLiteral("Syn_OpenPort")).size(), 2);
    QCOMPARE(calls.filter(QStringLiteral("Syn_ClosePort")).size(), 2);

    // A name that fills its 32 bytes is taken whole.
    QMap<QString, QString> card = SynCard;
    // 40 characters go in and 32 come out, because the read takes only the name's 32-byte field.
    card[QStringLiteral("name")] = QString(40, u'N');
    QVERIFY(m_fixture->state().putIdCard(Syn, card));
    // Parsed rather than compared whole, so only the name is checked.
    const auto reply = JsonValue::parse(call(QStringLiteral("getIDCardTextInfo")));
    QVERIFY(reply);
    QCOMPARE(reply->find(u"resultObject")->find(u"idCardTextInfo")->text(u"Name"), QString(32, u'N'));
}

void TestIdCard::synFailures_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("portOpened");
    // An empty function means no reader is attached. "card" means a reader with no card on it. Any
    // other value makes that function return the given code. portOpened says whether Syn_OpenPort
    // succeeded, and so whether Syn_ClosePort must follow.
    QTest::newRow("no reader") << QString() << 0 << S("没有找到读卡器！") << false;
    QTest::newRow("port") << S("Syn_OpenPort") << 2 << S("PC接收超时，在规定的时间内未接收到规定长度的数据！")
                          << false;
    // A failing format setter runs after the port opened, so the port must still be closed.
    QTest::newRow("format") << S("Syn_SetBornType") << 1 << S("设置返回数据格式失败！") << true;
    QTest::newRow("read 128") << S("Syn_ReadMsg") << 128 << S("寻找居民身份证失败！") << true;
    // A return code outside the known ones, such as 4, gets the generic message.
    QTest::newRow("read 4") << S("Syn_ReadMsg") << 4 << S("未知的返回结果！") << true;
    QTest::newRow("no card") << S("card") << 0 << S("读居民身份证操作失败！") << true;
}

void TestIdCard::synFailures()
{
    QFETCH(QString, function);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, portOpened);
    useKind(QStringLiteral("0"));
    ReaderState &state = m_fixture->state();
    if (!function.isEmpty()) {
        QVERIFY(state.attach(Syn));
        if (function != u"card") {
            QVERIFY(state.putIdCard(Syn, SynCard));
            QVERIFY(state.inject(Syn, function, code));
        }
    }
    // Both read actions report the same failure, each under its own member name.
    for (const QString &action : {S("getIDCardInfo"), S("getIDCardTextInfo")}) {
        const QString member = action == u"getIDCardInfo" ? S("idCardInfo") : S("idCardTextInfo");
        QCOMPARE(call(action),
                 DeviceOk(IdCard, action, S(",\"") + member + S("\":") + FailedObject(message)));
    }
    const QStringList calls = state.callsOf(Syn);
    // Counts only opens that returned 0. A failed open must not be followed by a close.
    QCOMPARE(calls.filter(QRegularExpression(QStringLiteral("^Syn_OpenPort\\(.*= 0$"))).size(),
             portOpened ? 2 : 0);
    QCOMPARE(calls.filter(QStringLiteral("Syn_ClosePort")).size(), portOpened ? 2 : 0);
}

void TestIdCard::srReadsTheCard()
{
    useKind(QStringLiteral("1"));
    QVERIFY(m_fixture->state().attach(Sr));
    QMap<QString, QString> card = SrCard;
    card[QStringLiteral("address")] = S("上海市");
    QVERIFY(m_fixture->state().putIdCard(Sr, card, "BM-sr-photo"));
    // The photo name carries a yyMMddHHmmss timestamp. Taking the same fixed-width form before and
    // after the read lets plain string comparison bound it.
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss"));
    const QString reply = call(QStringLiteral("getIDCardInfo"));
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss"));
    // Group 1 captures the whole path and group 2 the 12 timestamp digits.
    const QRegularExpressionMatch photo =
        QRegularExpression(QStringLiteral("\"PhotoInfo\":\"(.*/sr(\\d{12})\\.bmp)\"")).match(reply);
    QVERIFY2(photo.hasMatch(), qPrintable(reply));
    QVERIFY(photo.captured(2) >= before && photo.captured(2) <= after);
    QCOMPARE(photo.captured(1), m_fixture->currentFolder() + S("sr") + photo.captured(2) + S(".bmp"));
    QCOMPARE(reply,
             DeviceOk(IdCard, QStringLiteral("getIDCardInfo"),
                      QStringLiteral(",\"idCardInfo\":") + CardObject(SrValues, true, photo.captured(1))));
    QCOMPARE(FileBytes(photo.captured(1)), QByteArray("BM-sr-photo"));
    // The .wlt file the reader writes for decoding must be removed once the bitmap is made.
    QVERIFY(QDir(m_fixture->currentFolder())
                .entryList({QStringLiteral("*.wlt")})
                .isEmpty()); // nothing left behind

    // Text only: no photo key, but the photo is still decoded.
    m_fixture->state().clearCalls();
    QCOMPARE(call(QStringLiteral("getIDCardTextInfo")),
             DeviceOk(IdCard, QStringLiteral("getIDCardTextInfo"),
                      QStringLiteral(",\"idCardTextInfo\":") + CardObject(SrValues, false)));
    // GetBmp is called once on sr<timestamp>.wlt with 2 and returns 1, even though the text-only
    // reply carries no photo.
    QCOMPARE(m_fixture->state()
                 .callsOf(Wlt)
                 .filter(QRegularExpression(QStringLiteral("^GetBmp\\(\"sr\\d{12}\\.wlt\", 2\\) = 1$")))
                 .size(),
             1);
    // After clearCalls, the SR reader logs exactly one readCard(15) for the text read.
    QCOMPARE(m_fixture->state().callsOf(Sr), QStringList(QStringLiteral("readCard(15) = 0")));

    // Texts with quotes and line breaks arrive escaped.
    QVERIFY(m_fixture->state().putIdCard(Sr, SrCard));
    const auto parsed = JsonValue::parse(call(QStringLiteral("getIDCardTextInfo")));
    QVERIFY(parsed);
    QCOMPARE(parsed->find(u"resultObject")->find(u"idCardTextInfo")->text(u"Address"), S("上海市\n浦东"));
}

void TestIdCard::srPhotoThatDoesNotDecode()
{
    useKind(QStringLiteral("1"));
    QMap<QString, QString> card = SrCard;
    card[QStringLiteral("address")] = S("上海市");
    QVERIFY(m_fixture->state().attach(Sr));
    QVERIFY(m_fixture->state().putIdCard(Sr, card, "BM-sr-photo"));
    // GetBmp returning 2 is a decode failure. The read still succeeds, with an empty PhotoInfo.
    QVERIFY(m_fixture->state().inject(Wlt, QStringLiteral("GetBmp"), 2));
    QCOMPARE(call(QStringLiteral("getIDCardInfo")),
             DeviceOk(IdCard, QStringLiteral("getIDCardInfo"),
                      QStringLiteral(",\"idCardInfo\":") + CardObject(SrValues, true, {})));
}

void TestIdCard::srFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    // The message is the reader's code followed by its text. An unlisted code such as 7 gets a
    // generic text.
    QTest::newRow("no reader") << QString() << S("-1 没有找到阅读器");
    QTest::newRow("no card") << S("nocard") << S("-4 请检查证件是否旋转在设备上");
    QTest::newRow("busy") << S("busy") << S("-12 服务器处理繁忙");
    QTest::newRow("unknown") << S("unknown") << S("7 未知状态");
}

void TestIdCard::srFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    useKind(QStringLiteral("1"));
    ReaderState &state = m_fixture->state();
    // Only "no reader" leaves the SR reader detached. "nocard" attaches it without putting a card
    // on it.
    if (!setup.isEmpty())
        QVERIFY(state.attach(Sr));
    if (setup == u"busy" || setup == u"unknown") {
        QVERIFY(state.putIdCard(Sr, SrCard));
        QVERIFY(state.inject(Sr, QStringLiteral("readCard"), setup == u"busy" ? -12 : 7));
    }
    QCOMPARE(call(QStringLiteral("getIDCardInfo")),
             DeviceOk(IdCard, QStringLiteral("getIDCardInfo"),
                      QStringLiteral(",\"idCardInfo\":") + FailedObject(message)));
    QCOMPARE(call(QStringLiteral("getIDCardTextInfo")),
             DeviceOk(IdCard, QStringLiteral("getIDCardTextInfo"),
                      QStringLiteral(",\"idCardTextInfo\":") + FailedObject(message)));
}

void TestIdCard::deviceId_data()
{
    QTest::addColumn<QString>("kind");  // configured before; empty: no key
    QTest::addColumn<QString>("samId"); // SynIDCardAPI reader attached with this SAM id; empty: none
    QTest::addColumn<QString>("srId");  // SR reader attached with this device id; empty: none
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("kindAfter"); // "<none>": no key
    // The ids trace the rules under test. A SynIDCardAPI SAM id gives its last nine characters
    // ("05.01-20240101-12345" gives "101-12345", "SAM-0000000042" gives "000000042"), and a
    // shorter id is kept whole. An SR id gives its first 16 ("SR1234567890ABCDEFGH" gives
    // "SR1234567890ABCD"). The reader that answers sets the stored kind; with none, the id is
    // empty and the key stays as it was.
    QTest::newRow("kind 1, only the SynIDCardAPI reader")
        << S("1") << S("05.01-20240101-12345") << QString() << S("101-12345") << S("0");
    QTest::newRow("short SAM id") << S("0") << S("ABCDE") << QString() << S("ABCDE") << S("0");
    QTest::newRow("kind 0, only the SR reader")
        << S("0") << QString() << S("SR1234567890ABCDEFGH") << S("SR1234567890ABCD") << S("1");
    QTest::newRow("no key, only the SR reader") << QString() << QString() << S("SR-7") << S("SR-7") << S("1");
    // With both readers attached, the SynIDCardAPI reader answers even though kind 1 was
    // configured, so detection asks it first.
    QTest::newRow("both: the SynIDCardAPI reader first")
        << S("1") << S("SAM-0000000042") << S("SR-7") << S("000000042") << S("0");
    QTest::newRow("none, kind 1 stays") << S("1") << QString() << QString() << QString() << S("1");
    QTest::newRow("none, no key stays") << QString() << QString() << QString() << QString() << S("<none>");
}

void TestIdCard::deviceId()
{
    QFETCH(QString, kind);
    QFETCH(QString, samId);
    QFETCH(QString, srId);
    QFETCH(QString, deviceId);
    QFETCH(QString, kindAfter);
    useKind(kind);
    ReaderState &state = m_fixture->state();
    if (!samId.isEmpty()) {
        QVERIFY(state.attach(Syn));
        QVERIFY(state.writeFile(Syn, QStringLiteral("samid"), samId.toUtf8()));
    }
    if (!srId.isEmpty()) {
        QVERIFY(state.attach(Sr));
        QVERIFY(state.writeFile(Sr, QStringLiteral("deviceid"), srId.toUtf8()));
    }
    QCOMPARE(call(QStringLiteral("getDeviceID")),
             DeviceOk(IdCard, QStringLiteral("getDeviceID"), Extra(QStringLiteral("deviceID"), deviceId)));
    QCOMPARE(m_fixture->configValue(QStringLiteral("UseDeviceBrand"), QStringLiteral("IDCard")), kindAfter);
}

void TestIdCard::detectedKindHoldsForReads()
{
    // Kind 0 is configured but only the SR reader is attached, so detection in getDeviceID must
    // move the service to the SR reader for the read that follows.
    useKind(QStringLiteral("0"));
    QVERIFY(m_fixture->state().attach(Sr));
    QVERIFY(m_fixture->state().putIdCard(Sr, SrCard));
    QCOMPARE(call(QStringLiteral("getDeviceID")),
             DeviceOk(IdCard, QStringLiteral("getDeviceID"),
                      Extra(QStringLiteral("deviceID"), QStringLiteral("SR20240101000001"))));
    const QString reply = call(QStringLiteral("getIDCardTextInfo"));
    QVERIFY2(reply.contains(QStringLiteral("\"IDCardNo\":\"310101198512310024\"")), qPrintable(reply));
    // A new start reads the stored kind.
    QVERIFY(m_fixture->restart());
    QVERIFY(m_fixture->call(IdCard, QStringLiteral("getIDCardTextInfo"))
                .contains(QStringLiteral("\"IDCardNo\":\"310101198512310024\"")));
}

void TestIdCard::synLibraryMissingAndBack()
{
    // A service of its own whose reader library has never been loaded in this process.
    DeviceFixture fixture;
    QVERIFY(fixture.setUp());
    QVERIFY(fixture.setConfigValue(QStringLiteral("UseDeviceBrand"), QStringLiteral("IDCard"),
                                   QStringLiteral("1")));
    QVERIFY(fixture.restart());
    QVERIFY(fixture.state().attach(Syn));
    QVERIFY(fixture.state().putIdCard(Syn, SynCard));
    // Renaming the reader library makes every load fail until it is renamed back.
    const QString library = fixture.programFolder() + QStringLiteral("libSynIDCardAPI.so");
    const QString aside = fixture.programFolder() + QStringLiteral("aside.so");
    QVERIFY(QFile::rename(library, aside));
    const QString message = QStringLiteral("加载SynIDCardAPI.dll失败！\r\n错误码：0");
    // Each request tries the library again, and logs why it cannot be loaded.
    const auto expectMissing = [&library] {
        // Armed before each request, because each request logs its own load failure.
        ExpectWarning(
            QStringLiteral("cannot load %1: %1: cannot open shared object file: No such file or directory")
                .arg(library));
    };
    // Detection stops at the library's error and keeps the configured kind.
    expectMissing();
    // A library that cannot load is a service failure (DeviceFail, code 500), unlike reader
    // failures, which come inside a successful reply.
    QCOMPARE(fixture.call(IdCard, QStringLiteral("getDeviceID")),
             DeviceFail(IdCard, QStringLiteral("getDeviceID"), message));
    QCOMPARE(fixture.configValue(QStringLiteral("UseDeviceBrand"), QStringLiteral("IDCard")),
             QStringLiteral("1"));

    // Kind 0 selects this library directly without detection, so both read actions hit the same
    // load failure.
    QVERIFY(fixture.setConfigValue(QStringLiteral("UseDeviceBrand"), QStringLiteral("IDCard"),
                                   QStringLiteral("0")));
    QVERIFY(fixture.restart());
    expectMissing();
    QCOMPARE(fixture.call(IdCard, QStringLiteral("getIDCardInfo")),
             DeviceFail(IdCard, QStringLiteral("getIDCardInfo"), message));
    expectMissing();
    QCOMPARE(fixture.call(IdCard, QStringLiteral("getIDCardTextInfo")),
             DeviceFail(IdCard, QStringLiteral("getIDCardTextInfo"), message));

    QVERIFY(QFile::rename(aside, library)); // back: the next request works without a restart
    QCOMPARE(fixture.call(IdCard, QStringLiteral("getIDCardTextInfo")),
             DeviceOk(IdCard, QStringLiteral("getIDCardTextInfo"),
                      QStringLiteral(",\"idCardTextInfo\":") + CardObject(SynValues, false)));
}

void TestIdCard::requestEdgeCases()
{
    ServiceClient &client = m_fixture->client();
    // A command without an action gets a failure reply naming the missing parameter.
    QCOMPARE(client.request(Command(IdCard, QStringLiteral("r1"))).value_or(QString()),
             FailReply(IdCard, QStringLiteral("r1"), QStringLiteral("参数[action]不能为空！")));
    // An action the service does not know gets no reply at all.
    QVERIFY(client.noReplyTo(DeviceCommand(IdCard, QStringLiteral("readFingerprint"))));
    // Action type and action match regardless of case and are echoed as sent. With no reader
    // attached, the device id is empty.
    QCOMPARE(m_fixture->call(QStringLiteral("ORVIIDCARD"), QStringLiteral("getdeviceid")),
             DeviceOk(QStringLiteral("ORVIIDCARD"), QStringLiteral("getdeviceid"),
                      Extra(QStringLiteral("deviceID"), {})));
}

void TestIdCard::vendorWritesPastOutParameters_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("deviceId");
    // Each library's device id when none is written, as detectedKindHoldsForReads also shows for
    // SR.
    QTest::newRow("SynIDCardAPI") << S("0") << Syn << S("011223344");
    QTest::newRow("SR") << S("1") << Sr << S("SR20240101000001");
}

// A vendor's build that writes past every out-parameter (numbers as 64 bits, buffers to twice their
// size) still gives the documented fields.
void TestIdCard::vendorWritesPastOutParameters()
{
    QFETCH(QString, kind);
    QFETCH(QString, library);
    QFETCH(QString, deviceId);
    useKind(kind);
    ReaderState &state = m_fixture->state();
    QVERIFY(state.attach(library));
    QMap<QString, QString> card = library == Syn ? SynCard : SrCard;
    // The SR card's address is cut to its first line to match SrValues. The SynIDCardAPI card
    // keeps its own.
    card[QStringLiteral("address")] = library == Syn ? card[QStringLiteral("address")] : S("上海市");
    QVERIFY(state.putIdCard(library, card));
    // From here the reader writes past every out-parameter, and the reply must still equal the
    // normal one.
    QVERIFY(state.setWideOut(library, true));
    QCOMPARE(call(QStringLiteral("getIDCardTextInfo")),
             DeviceOk(IdCard, QStringLiteral("getIDCardTextInfo"),
                      QStringLiteral(",\"idCardTextInfo\":") +
                          CardObject(library == Syn ? SynValues : SrValues, false)));
    QCOMPARE(call(QStringLiteral("getDeviceID")),
             DeviceOk(IdCard, QStringLiteral("getDeviceID"), Extra(QStringLiteral("deviceID"), deviceId)));
}

QUORLAN_TEST_MAIN(TestIdCard)
#include "tst_idcard.moc"
