// "oneCard" through the real service against the one-card reader stand-in: what each action writes on
// the card, what it reads back, the blank-card test, the failures and the fixed messages, and two
// connections at once.

#include "DeviceFixture.h"
#include "Json.h"
#include "TestMain.h"
#include "unitOrviOneCard.h"
#include "unitWebSocketServer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {
// Drives the "oneCard" device through the running service and checks both the replies and the
// exact blocks on the simulated dcrf32 reader's card. Each slot sends an action with a JSON param
// through DeviceFixture::call. It compares the reply with DeviceOk or DeviceFail and, for writes,
// compares the whole card list before and after. Every slot except libraryMissingOrBrokenAndBack
// uses the one fixture built in initTestCase. init re-attaches the reader, puts a blank system
// card on it and clears the call log before each slot, so a slot that changes a setting must
// restore it itself. Blocks are compared as 32 hex digits, which is one 16-byte block.
const QString OneCard = QStringLiteral("oneCard");
// Key under which ReaderState attaches the simulated reader, injects results and records its
// calls.
const QString Dc = QStringLiteral("dcrf32");
const QByteArray SystemKey = "4F52564943A1"; // the default of [OneCard] SectorKey
// Serial of the blank system card; getICId reports it in decimal, so 0x12345678 comes back as
// "305419896".
constexpr quint32 Serial = 0x12345678;
// Reply for writes refused at the card (foreign key, no card, a failing dc_write_hex), and also
// for a bank id without a slot, where the device is never opened.
const QString WriteFailed = QStringLiteral("写入失败，请确认卡片正确放置！");

// Builds test values from UTF-8 literals so the Chinese texts keep their characters.
QString S(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray Padded(const QByteArray &digits)
{
    // Pads a block's hex text with F to 32 digits; digits must be at most 32 characters long. For
    // example, Padded("024142") is "024142" followed by 26 F.
    return digits + QByteArray(32 - digits.size(), 'F');
}
} // namespace

// QTest runs initTestCase once, then init before each slot; each _data slot supplies the rows of
// the slot with the same name.
class TestOneCard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void writesTheBlockLayout_data();
    void writesTheBlockLayout();
    void readsWhatWasWritten_data();
    void readsWhatWasWritten();
    void bankSlotsRoundTrip_data();
    void bankSlotsRoundTrip();
    void readsTheCardAndReader();
    void unwrittenBankSlotReadsEmpty_data();
    void unwrittenBankSlotReadsEmpty();
    void textsThatDoNotFitAreRefused_data();
    void textsThatDoNotFitAreRefused();
    void badBankValuesLeaveTheCardUntouched_data();
    void badBankValuesLeaveTheCardUntouched();
    void aFailedWriteKeepsEarlierBlocks();
    void isNullCard_data();
    void isNullCard();
    void isNullCardRefusedKeyReadsNoBlock();
    void requestEdgeCases();
    void readerFailures();
    void libraryMissingOrBrokenAndBack();
    void sectorKeyIsASetting();
    void twoConnectionsNeverInterleave();
    void vendorWritesPastOutParameters();

private:
    // With the default empty param, setters get the missing-param failure, as requestEdgeCases
    // shows, while getters succeed.
    QString call(const QString &action, const QString &param = {})
    {
        return m_fixture->call(OneCard, action, param);
    }
    // QList::value returns an empty array for a block number outside the card, so a bad index
    // fails the comparison instead of crashing.
    QByteArray block(int n) const { return m_fixture->state().card().value(n); }

    // Shared by all slots, so anything a slot leaves behind that init does not reset reaches the
    // next slot.
    std::unique_ptr<DeviceFixture> m_fixture;
};

void TestOneCard::initTestCase()
{
    m_fixture = std::make_unique<DeviceFixture>();
    // If setUp fails here, QTest skips every slot, because no service is running.
    QVERIFY(m_fixture->setUp());
}

// Every test starts with the reader attached, a blank card of the system on it and an empty log.
void TestOneCard::init()
{
    ReaderState &state = m_fixture->state();
    // Detach must succeed even when nothing is attached, as before the first slot or after
    // readerFailures detaches the reader.
    QVERIFY(state.detach(Dc));
    QVERIFY(state.attach(Dc));
    QVERIFY(state.putCard(ReaderState::blankCard(Serial, SystemKey)));
    // Clearing last lets the call-log checks in the slots see only their own requests.
    state.clearCalls();
}

void TestOneCard::writesTheBlockLayout_data()
{
    // Each row gives the action, its param, the one block it must change and that block's full
    // hex. Text blocks hold a length byte and then the bytes, so "AB" becomes 02 4142.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("param");
    QTest::addColumn<int>("block");
    QTest::addColumn<QByteArray>("digits");
    QTest::newRow("head office AB") << S("setHeadOffice") << S(R"({"headOffice":"AB"})") << 58
                                    << Padded("024142");
    QTest::newRow("toll date") << S("setTollDate") << S(R"({"tollDate":"2024-03-05"})") << 56
                               << QByteArray("0C323032342D30332D30350000FFFFFF");
    // A time part is dropped: this row writes the same block 56 as the plain date above.
    QTest::newRow("toll date with a time") << S("setTollDate") << S(R"({"tollDate":"2024-03-05 23:59:58"})")
                                           << 56 << QByteArray("0C323032342D30332D30350000FFFFFF");
    // The two-digit year 24 is taken as 2024 and again gives the same block.
    QTest::newRow("two-digit year") << S("setTollDate") << S(R"({"tollDate":"24-03-05"})") << 56
                                    << QByteArray("0C323032342D30332D30350000FFFFFF");
    // The one-digit year 9 is taken as 2009, and the date is stored in block 57 in the same shape
    // as the full date in the next row.
    QTest::newRow("one-digit year with a time") << S("setExpiryDate") << S(R"({"expiryDate":"9-1-2 08:00"})")
                                                << 57 << QByteArray("0C323030392D30312D30320000FFFFFF");
    QTest::newRow("expiry date") << S("setExpiryDate") << S(R"({"expiryDate":"2031-12-31"})") << 57
                                 << QByteArray("0C323033312D31322D33310000FFFFFF");
    QTest::newRow("one-card number") << S("setOneCardNum") << S(R"({"oneCardNum":"NO-0815"})") << 62
                                     << Padded("074E4F2D30383135");
    QTest::newRow("subsidiaries") << S("setSubsidiaries") << S(R"({"subsidiaries":"A|B"})") << 54
                                  << Padded("03417C42");
    // Blanks around the value are kept, giving length 03 and three bytes.
    QTest::newRow("kept as passed") << S("setHeadOffice") << S(R"({"headOffice":" x "})") << 58
                                    << Padded("03207820");
    // The text is stored in GBK: the two characters take four bytes, hence the length byte 04.
    QTest::newRow("GBK text") << S("setHeadOffice") << S(R"({"headOffice":"总部"})") << 58
                              << Padded("04D7DCB2BF");
}

void TestOneCard::writesTheBlockLayout()
{
    QFETCH(QString, action);
    QFETCH(QString, param);
    QFETCH(int, block);
    QFETCH(QByteArray, digits);
    const QList<QByteArray> before = m_fixture->state().card();
    // A setter's success reply carries no extra members.
    QCOMPARE(call(action, param), DeviceOk(OneCard, action));
    QCOMPARE(this->block(block), digits);
    QList<QByteArray> expected = before;
    expected[block] = digits;
    QCOMPARE(m_fixture->state().card(), expected); // nothing else changed
}

void TestOneCard::readsWhatWasWritten_data()
{
    QTest::addColumn<QString>("setAction");
    QTest::addColumn<QString>("getAction");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    // Rows pair the setter and getter of one field, the JSON member name, the value written and
    // the value expected back.
    QTest::newRow("one-card number") << S("setOneCardNum") << S("getOneCardNum") << S("oneCardNum")
                                     << S("8800123") << S("8800123");
    // 'O' is 0x4F, so the text's last hex digit is F like the padding; reading "AO" back whole
    // shows the padding is not simply trailing F digits stripped off.
    QTest::newRow("head office, last byte ends in F")
        << S("setHeadOffice") << S("getHeadOffice") << S("headOffice") << S("AO") << S("AO");
    QTest::newRow("subsidiaries GBK") << S("setSubsidiaries") << S("getSubsidiaries") << S("subsidiaries")
                                      << S("北京|上海") << S("北京|上海");
    // Fifteen bytes plus the length byte fill the 16-byte block; one byte more is refused in
    // textsThatDoNotFitAreRefused.
    QTest::newRow("15 bytes fit") << S("setHeadOffice") << S("getHeadOffice") << S("headOffice")
                                  << S("ABCDEFGHIJKLMNO") << S("ABCDEFGHIJKLMNO");
    // Quote, backslash and newline pass through JsonEscape on the way in and must come back
    // unchanged in the JSON reply.
    QTest::newRow("quotes and line breaks")
        << S("setHeadOffice") << S("getHeadOffice") << S("headOffice") << S("a\"b\\\nc") << S("a\"b\\\nc");
    // Only the date part is stored, so the getter returns no time.
    QTest::newRow("toll date keeps only the date") << S("setTollDate") << S("getTollDate") << S("tollDate")
                                                   << S("2024-03-05 14:30:00") << S("2024-03-05");
    // Month and day come back with two digits whatever form was written.
    QTest::newRow("expiry date, one-digit parts")
        << S("setExpiryDate") << S("getExpiryDate") << S("expiryDate") << S("2030-1-9") << S("2030-01-09");
}

void TestOneCard::readsWhatWasWritten()
{
    QFETCH(QString, setAction);
    QFETCH(QString, getAction);
    QFETCH(QString, member);
    QFETCH(QString, written);
    QFETCH(QString, read);
    // On the blank card from init the getter succeeds with an empty member instead of failing.
    QCOMPARE(call(getAction), DeviceOk(OneCard, getAction, Extra(member, QString()))); // blank card
    // The value is escaped so rows with quotes or line breaks still form a valid JSON param.
    QCOMPARE(call(setAction, QStringLiteral("{\"%1\":\"%2\"}").arg(member, JsonEscape(written))),
             DeviceOk(OneCard, setAction));
    QCOMPARE(call(getAction), DeviceOk(OneCard, getAction, Extra(member, read)));
}

void TestOneCard::bankSlotsRoundTrip_data()
{
    // The index block has the same number as bankID, and the other three lie together in one
    // sector. The mapping is a table, not a formula: bank 10 uses 40-42 and bank 12 uses 24-26,
    // while banks 3 and 11 have no slot at all.
    QTest::addColumn<int>("bankID");
    QTest::addColumn<QList<int>>("blocks"); // index, name, ID card, phone
    QTest::newRow("1") << 1 << QList<int>{1, 16, 17, 18};
    QTest::newRow("2") << 2 << QList<int>{2, 20, 21, 22};
    QTest::newRow("4") << 4 << QList<int>{4, 28, 29, 30};
    QTest::newRow("5") << 5 << QList<int>{5, 32, 33, 34};
    QTest::newRow("6") << 6 << QList<int>{6, 36, 37, 38};
    QTest::newRow("8") << 8 << QList<int>{8, 44, 45, 46};
    QTest::newRow("9") << 9 << QList<int>{9, 48, 49, 50};
    QTest::newRow("10") << 10 << QList<int>{10, 40, 41, 42};
    QTest::newRow("12") << 12 << QList<int>{12, 24, 25, 26};
}

void TestOneCard::bankSlotsRoundTrip()
{
    QFETCH(int, bankID);
    QFETCH(QList<int>, blocks);
    const QList<QByteArray> before = m_fixture->state().card();
    // The account has blanks on both sides, and the getter returns "12345678", so they are
    // dropped; the ID card has 18 characters ending in X.
    const QString param =
        QStringLiteral(
            R"({"bankID":%1,"account":" 12345678 ","name":"AB","IDCard":"12345678901234567X","phone":"12345"})")
            .arg(bankID);
    QCOMPARE(call(QStringLiteral("setBankCardInfo"), param),
             DeviceOk(OneCard, QStringLiteral("setBankCardInfo")));
    QList<QByteArray> expected = before;
    expected[blocks[0]] = Padded("0012345678");
    expected[blocks[1]] = Padded("084142");
    expected[blocks[2]] = Padded("0C22384E5A0C22383758");
    expected[blocks[3]] = Padded("0512345");
    // All four blocks change in one request and no other block does.
    QCOMPARE(m_fixture->state().card(), expected);

    // Here bankID is a JSON string, while the setter sent a number; the getter accepts both.
    QCOMPARE(call(QStringLiteral("getBankCardInfo"), QStringLiteral("{\"bankID\":\"%1\"}").arg(bankID)),
             DeviceOk(OneCard, QStringLiteral("getBankCardInfo"),
                      Extra(QStringLiteral("account"), QStringLiteral("12345678")) +
                          Extra(QStringLiteral("name"), QStringLiteral("AB")) +
                          Extra(QStringLiteral("IDCard"), QStringLiteral("12345678901234567X")) +
                          Extra(QStringLiteral("phone"), QStringLiteral("12345"))));
}

void TestOneCard::readsTheCardAndReader()
{
    // The system card on the attached reader: the serial in decimal, a card of the system, and a
    // beep.
    QCOMPARE(call(QStringLiteral("getICId")),
             DeviceOk(OneCard, QStringLiteral("getICId"),
                      Extra(QStringLiteral("ICId"), QStringLiteral("305419896"))));
    QCOMPARE(call(QStringLiteral("isORVICard")),
             DeviceOk(OneCard, QStringLiteral("isORVICard"), QStringLiteral(",\"ORVICard\":true")));
    QCOMPARE(call(QStringLiteral("beep")), DeviceOk(OneCard, QStringLiteral("beep")));
    // beep must reach the reader exactly once, as dc_beep with 10 as its second argument and a
    // result of 0.
    QVERIFY(m_fixture->state()
                .callsOf(Dc)
                .filter(QRegularExpression(QStringLiteral("^dc_beep\\(\\d+, 10\\) = 0$")))
                .size() == 1);

    // Bank slot with an empty name block: the account is empty although the index holds digits.
    QList<QByteArray> card = m_fixture->state().card();
    card[1] = Padded("0099");
    card[16] = QByteArray(32, 'F');
    // A shorter ID-card block, which reads as the 16-character "1234567890123456"; the phone's
    // length "10" counts ten digits in decimal, just as "05" counts five in bankSlotsRoundTrip.
    card[17] = Padded("0C22384E5A0C2238");
    card[18] = Padded("101234567890");
    QVERIFY(m_fixture->state().putCard(card));
    QCOMPARE(call(QStringLiteral("getBankCardInfo"), QStringLiteral(R"({"bankID":1})")),
             DeviceOk(OneCard, QStringLiteral("getBankCardInfo"),
                      Extra(QStringLiteral("account"), {}) + Extra(QStringLiteral("name"), {}) +
                          Extra(QStringLiteral("IDCard"), QStringLiteral("1234567890123456")) +
                          Extra(QStringLiteral("phone"), QStringLiteral("1234567890"))));

    // A foreign card: another key.
    QVERIFY(m_fixture->state().putCard(ReaderState::blankCard(7, "A0A1A2A3A4A5")));
    // A card under another key is not a system card: the getter reads an empty value and the
    // setter fails, yet getICId still gives its serial 7.
    QCOMPARE(call(QStringLiteral("isORVICard")),
             DeviceOk(OneCard, QStringLiteral("isORVICard"), QStringLiteral(",\"ORVICard\":false")));
    QCOMPARE(call(QStringLiteral("getHeadOffice")),
             DeviceOk(OneCard, QStringLiteral("getHeadOffice"), Extra(QStringLiteral("headOffice"), {})));
    QCOMPARE(call(QStringLiteral("setHeadOffice"), QStringLiteral(R"({"headOffice":"X"})")),
             DeviceFail(OneCard, QStringLiteral("setHeadOffice"), WriteFailed));
    QCOMPARE(call(QStringLiteral("getICId")), DeviceOk(OneCard, QStringLiteral("getICId"),
                                                       Extra(QStringLiteral("ICId"), QStringLiteral("7"))));

    // No card on the reader.
    QVERIFY(m_fixture->state().removeCard());
    // Without a card, getICId and isORVICard still succeed with empty and false, while the write
    // and the bank read fail.
    QCOMPARE(call(QStringLiteral("getICId")),
             DeviceOk(OneCard, QStringLiteral("getICId"), Extra(QStringLiteral("ICId"), {})));
    QCOMPARE(call(QStringLiteral("isORVICard")),
             DeviceOk(OneCard, QStringLiteral("isORVICard"), QStringLiteral(",\"ORVICard\":false")));
    QCOMPARE(call(QStringLiteral("setOneCardNum"), QStringLiteral(R"({"oneCardNum":"1"})")),
             DeviceFail(OneCard, QStringLiteral("setOneCardNum"), WriteFailed));
    QCOMPARE(call(QStringLiteral("getBankCardInfo"), QStringLiteral(R"({"bankID":1})")),
             DeviceFail(OneCard, QStringLiteral("getBankCardInfo"), QStringLiteral("未获取到银行卡信息！")));

    // Every operation closed the device it opened.
    const QStringList calls = m_fixture->state().callsOf(Dc);
    // Counted over every request in this slot, the failing ones included.
    QCOMPARE(calls.filter(QRegularExpression(QStringLiteral("^dc_init"))).size(),
             calls.filter(QRegularExpression(QStringLiteral("^dc_exit"))).size());
}

void TestOneCard::unwrittenBankSlotReadsEmpty_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks"); // index, name, ID card, phone of bank 4
    QTest::addColumn<QStringList>("read");         // account, name, IDCard, phone
    const QByteArray zeros(32, '0');
    // All-zero blocks read as four empty values instead of an error.
    QTest::newRow("blank card") << QList<QByteArray>{zeros, zeros, zeros, zeros}
                                << QStringList{{}, {}, {}, {}};
    // Blocks padded with 0 instead of F still read back; the name row pads "AB" with zeros.
    QTest::newRow("texts padded with NUL")
        << QList<QByteArray>{Padded("0012"), QByteArray("02414200000000000000000000000000"),
                             QByteArray("0C22384E5A0C22383758000000000000"), Padded("0212")}
        << QStringList{S("12"), S("AB"), S("12345678901234567X"), S("12")};
}

void TestOneCard::unwrittenBankSlotReadsEmpty()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QStringList, read);
    QList<QByteArray> card = m_fixture->state().card();
    // Bank 4's block numbers, as used in bankSlotsRoundTrip.
    const int places[] = {4, 28, 29, 30};
    for (int i = 0; i < 4; ++i)
        card[places[i]] = blocks[i];
    QVERIFY(m_fixture->state().putCard(card));
    QCOMPARE(call(QStringLiteral("getBankCardInfo"), QStringLiteral(R"({"bankID":4})")),
             DeviceOk(OneCard, QStringLiteral("getBankCardInfo"),
                      Extra(QStringLiteral("account"), read[0]) + Extra(QStringLiteral("name"), read[1]) +
                          Extra(QStringLiteral("IDCard"), read[2]) +
                          Extra(QStringLiteral("phone"), read[3])));
}

void TestOneCard::textsThatDoNotFitAreRefused_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("param");
    // Each row is one byte over the 15-byte limit once the text is encoded to GBK.
    QTest::newRow("16 bytes") << S("setHeadOffice") << S(R"({"headOffice":"ABCDEFGHIJKLMNOP"})");
    QTest::newRow("8 GBK characters") << S("setSubsidiaries") << S(R"({"subsidiaries":"一二三四五六七八"})");
    // Two letters and seven characters make 16 bytes, so a cut at 15 would land inside the last
    // character; the whole text is refused instead.
    QTest::newRow("odd cut inside a character")
        << S("setOneCardNum") << S(R"({"oneCardNum":"AB一二三四五六七"})");
}

void TestOneCard::textsThatDoNotFitAreRefused()
{
    QFETCH(QString, action);
    QFETCH(QString, param);
    const QList<QByteArray> before = m_fixture->state().card();
    m_fixture->state().clearCalls();
    QCOMPARE(call(action, param),
             DeviceFail(OneCard, action, QStringLiteral("写入内容超出卡片的长度（最多15字节）！")));
    QCOMPARE(m_fixture->state().card(), before);
    // The length is checked on the text alone, so a refused write never opens the reader.
    QVERIFY(m_fixture->state().callsOf(Dc).isEmpty()); // refused before the device was opened
}

void TestOneCard::badBankValuesLeaveTheCardUntouched_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("message");
    // Each row breaks one field of an otherwise valid bank-2 record and names the message that
    // field produces.
    const QString good =
        QStringLiteral(R"({"bankID":2,"account":"%1","name":"%2","IDCard":"%3","phone":"%4"})");
    // Fills good's placeholders in order: account, name, ID card, phone.
    const auto Row = [](const QString &pattern, const QString &a, const char *n, const char *i,
                        const char *p) { return pattern.arg(a, S(n), S(i), S(p)); };
    QTest::newRow("account with a letter")
        << Row(good, S("1234A"), "AB", "12345678901234567X", "1") << S("银行账号必须是不超过30位的数字！");
    // Thirty digits is the account limit named in the message, so 31 digits are refused.
    QTest::newRow("account of 31 digits") << Row(good, QString(31, u'1'), "AB", "12345678901234567X", "1")
                                          << S("银行账号必须是不超过30位的数字！");
    // Eight characters are 16 GBK bytes, one over the name limit.
    QTest::newRow("name of 16 bytes") << Row(good, S("1"), "张三李四王五赵六", "12345678901234567X", "1")
                                      << S("姓名超出卡片的长度（最多15字节）！");
    // The good value accepts X in the last place, but an A in the middle is refused, and so are 15
    // digits.
    QTest::newRow("ID card with a letter early")
        << Row(good, S("1"), "AB", "1234567890123A567X", "1") << S("身份证号格式不正确！");
    QTest::newRow("ID card too short")
        << Row(good, S("1"), "AB", "123456789012345", "1") << S("身份证号格式不正确！");
    // A blank inside the phone is refused, while blanks around the account are dropped in
    // bankSlotsRoundTrip.
    QTest::newRow("phone with a blank inside")
        << Row(good, S("1"), "AB", "12345678901234567X", "123 456") << S("电话号码必须是不超过30位的数字！");
}

void TestOneCard::badBankValuesLeaveTheCardUntouched()
{
    QFETCH(QString, param);
    QFETCH(QString, message);
    const QList<QByteArray> before = m_fixture->state().card();
    QCOMPARE(call(QStringLiteral("setBankCardInfo"), param),
             DeviceFail(OneCard, QStringLiteral("setBankCardInfo"), message));
    // Checked before any block is written, so not even the index block changes.
    QCOMPARE(m_fixture->state().card(), before);
}

void TestOneCard::aFailedWriteKeepsEarlierBlocks()
{
    QVERIFY(
        m_fixture->state().inject(Dc, QStringLiteral("dc_write_hex"), 1, 21)); // the ID-card block of bank 2
    const QList<QByteArray> before = m_fixture->state().card();
    QCOMPARE(call(QStringLiteral("setBankCardInfo"),
                  QStringLiteral(
                      R"({"bankID":2,"account":"77","name":"N","IDCard":"12345678901234567X","phone":"1"})")),
             DeviceFail(OneCard, QStringLiteral("setBankCardInfo"), WriteFailed));
    // Blocks before the failing ID-card block 21 stay written, phone block 22 is never reached,
    // and nothing is rolled back.
    QList<QByteArray> expected = before;
    expected[2] = Padded("0077");
    expected[20] = Padded("024E");
    QCOMPARE(m_fixture->state().card(), expected); // index and name written, the rest not
}

void TestOneCard::isNullCard_data()
{
    // setup names one change to the reader or to the blank system card; list is the text of
    // bankNumberList.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("result");
    // Result codes, as the rows show them: 0 blank, 1 no device, 2 no card, 3 foreign key, 4 data
    // found.
    QTest::newRow("blank") << S("") << S(R"(1|2|12)") << 0;
    // A handle of 0 from dc_init gives result 1, unlike readerFailures, where -1 makes isNullCard
    // fail outright.
    QTest::newRow("no device") << S("init0") << S("1") << 1;
    QTest::newRow("no card") << S("nocard") << S("1") << 2;
    QTest::newRow("foreign key") << S("foreign") << S("1") << 3;
    // A toll date counts even when the list is empty.
    QTest::newRow("toll date set") << S("toll") << S("") << 4;
    // Blanks and quotes around an entry are ignored, so this list contains 5, and the written slot
    // 5 makes the card non-blank.
    QTest::newRow("slot in list") << S("slot5") << S(R"(1 | "5")") << 4;
    // An entry that is not a number does not fail the call, and slot 5 is not listed, so its data
    // does not count.
    QTest::newRow("slot not in list") << S("slot5") << S(R"(1|4|3|x|7)") << 0;
    // Slot 5's index and three data blocks all F count as empty.
    QTest::newRow("slot only padding") << S("padded5") << S("5") << 0;
}

void TestOneCard::isNullCard()
{
    QFETCH(QString, setup);
    QFETCH(QString, list);
    QFETCH(int, result);
    ReaderState &state = m_fixture->state();
    QList<QByteArray> card = ReaderState::blankCard(Serial, SystemKey);
    if (setup == u"init0")
        QVERIFY(state.inject(Dc, QStringLiteral("dc_init"), 0));
    if (setup == u"nocard")
        QVERIFY(state.removeCard());
    if (setup == u"foreign")
        card = ReaderState::blankCard(Serial, "A0A1A2A3A4A5");
    if (setup == u"toll")
        card[56] = "0C323032342D30332D30350000FFFFFF";
    if (setup == u"slot5")
        card[32] = Padded("0341");
    if (setup == u"padded5")
        for (int b : {5, 32, 33, 34})
            card[b] = QByteArray(32, 'F');
    // For "nocard" the card was removed above, and none is put back.
    if (setup != u"nocard")
        QVERIFY(state.putCard(card));
    // bankNumberList is always sent as a JSON string, escaped from the row's text.
    QCOMPARE(call(QStringLiteral("isNullCard"),
                  QStringLiteral(R"({"bankID":0,"bankNumberList":%1})").arg(u'"' + JsonEscape(list) + u'"')),
             DeviceOk(OneCard, QStringLiteral("isNullCard"), QStringLiteral(",\"result\":%1").arg(result)));
}

void TestOneCard::isNullCardRefusedKeyReadsNoBlock()
{
    QList<QByteArray> card = ReaderState::blankCard(Serial, SystemKey);
    card[59] = "A0A1A2A3A4A5FF078069FFFFFFFFFFFF"; // sector 14 refuses the key; sector 0 accepts it
    QVERIFY(m_fixture->state().putCard(card));
    m_fixture->state().clearCalls();
    // With bankID "14" the refused key gives result 3 before any block is read; the second call
    // shows the same card counts as blank with bankID 0.
    QCOMPARE(call(QStringLiteral("isNullCard"), QStringLiteral(R"({"bankID":"14","bankNumberList":"1"})")),
             DeviceOk(OneCard, QStringLiteral("isNullCard"), QStringLiteral(",\"result\":3")));
    QVERIFY(m_fixture->state().callsOf(Dc).filter(QStringLiteral("dc_read_hex")).isEmpty());
    QCOMPARE(call(QStringLiteral("isNullCard"), QStringLiteral(R"({"bankID":0,"bankNumberList":""})")),
             DeviceOk(OneCard, QStringLiteral("isNullCard"), QStringLiteral(",\"result\":0")));
}

void TestOneCard::requestEdgeCases()
{
    ServiceClient &client = m_fixture->client();
    // No action: the reply has no "action" member.
    QCOMPARE(client.request(Command(OneCard, QStringLiteral("r1"))).value_or(QString()),
             FailReply(OneCard, QStringLiteral("r1"), QStringLiteral("参数[action]不能为空！")));
    // Letter case of action and actionType: echoed as sent.
    QCOMPARE(m_fixture->call(QStringLiteral("ONECARD"), QStringLiteral("GETicid")),
             DeviceOk(QStringLiteral("ONECARD"), QStringLiteral("GETicid"),
                      Extra(QStringLiteral("ICId"), QStringLiteral("305419896"))));
    // An action of no table: no reply at all.
    QVERIFY(client.noReplyTo(DeviceCommand(OneCard, QStringLiteral("formatCard"))));
    // "param": not needed by a getter, needed by a setter.
    QCOMPARE(call(QStringLiteral("getTollDate")),
             DeviceOk(OneCard, QStringLiteral("getTollDate"), Extra(QStringLiteral("tollDate"), {})));
    // A setter without param fails in the same form as the missing-action reply, not as a device
    // result.
    QCOMPARE(call(QStringLiteral("setTollDate")),
             FailReply(OneCard, QStringLiteral("r1"), QStringLiteral("获取参数异常：参数[param]不存在")));
    QCOMPARE(
        call(QStringLiteral("setTollDate"), QStringLiteral("[1]")),
        FailReply(OneCard, QStringLiteral("r1"), QStringLiteral("获取参数异常：参数[param]不是JSON对象")));
    // A missing member, a bank id that is no number, a date that does not convert: the generic failure.
    QCOMPARE(
        call(QStringLiteral("setOneCardNum"), QStringLiteral("{}")),
        DeviceFail(OneCard, QStringLiteral("setOneCardNum"), QStringLiteral("找不到参数[oneCardNum]！")));
    // A bank id that does not parse as an integer fails with the conversion message quoting the
    // text.
    QCOMPARE(call(QStringLiteral("getBankCardInfo"), QStringLiteral(R"({"bankID":"one"})")),
             DeviceFail(OneCard, QStringLiteral("getBankCardInfo"), QStringLiteral("“one”不是有效的整数！")));
    // Cleared here, so the check at the end covers the date conversion, the empty name and both
    // slotless bank ids.
    m_fixture->state().clearCalls();
    QCOMPARE(call(QStringLiteral("setExpiryDate"), QStringLiteral(R"({"expiryDate":"2024-02-30"})")),
             DeviceFail(OneCard, QStringLiteral("setExpiryDate"),
                        QStringLiteral("“2024-02-30”不是有效的日期和时间！")));
    QVERIFY(m_fixture->state().callsOf(Dc).isEmpty()); // converted before the device is opened
    // Empty values: nothing written.
    const QList<QByteArray> before = m_fixture->state().card();
    // An empty name is caught by a general check whose message differs from the per-field messages
    // in badBankValuesLeaveTheCardUntouched.
    QCOMPARE(call(QStringLiteral("setBankCardInfo"),
                  QStringLiteral(
                      R"({"bankID":1,"account":"1","name":"","IDCard":"12345678901234567X","phone":"1"})")),
             DeviceFail(OneCard, QStringLiteral("setBankCardInfo"), QStringLiteral("请确认数据是否正确！")));
    QCOMPARE(m_fixture->state().card(), before);
    // A bank id without a slot: the device is not opened.
    QCOMPARE(call(QStringLiteral("setBankCardInfo"),
                  QStringLiteral(
                      R"({"bankID":3,"account":"1","name":"N","IDCard":"12345678901234567X","phone":"1"})")),
             DeviceFail(OneCard, QStringLiteral("setBankCardInfo"), WriteFailed));
    // Bank 11 has no slot either; the read fails with the bank-read message.
    QCOMPARE(call(QStringLiteral("getBankCardInfo"), QStringLiteral(R"({"bankID":11})")),
             DeviceFail(OneCard, QStringLiteral("getBankCardInfo"), QStringLiteral("未获取到银行卡信息！")));
    QVERIFY(m_fixture->state().callsOf(Dc).isEmpty());
    QCOMPARE(m_fixture->state().card(), before);
}

void TestOneCard::readerFailures()
{
    ReaderState &state = m_fixture->state();
    // With dc_init returning -1, every action fails with the check-the-reader message, isNullCard
    // included.
    QVERIFY(state.inject(Dc, QStringLiteral("dc_init"), -1));
    for (const QString &action :
         {QStringLiteral("beep"), QStringLiteral("getICId"), QStringLiteral("getHeadOffice")})
        QCOMPARE(call(action), DeviceFail(OneCard, action, QStringLiteral("请检查是否连接了读卡器！")));
    QCOMPARE(call(QStringLiteral("isNullCard"), QStringLiteral(R"({"bankID":0,"bankNumberList":""})")),
             DeviceFail(OneCard, QStringLiteral("isNullCard"), QStringLiteral("请检查是否连接了读卡器！")));

    QVERIFY(state.inject(Dc, QStringLiteral("dc_init"), 0)); // a handle of 0: no device
    // A 0 handle fails beep with a different message, while the two card reads just report no
    // value.
    QCOMPARE(call(QStringLiteral("beep")),
             DeviceFail(OneCard, QStringLiteral("beep"), QStringLiteral("请确认读卡器已正确连接！")));
    QCOMPARE(call(QStringLiteral("isORVICard")),
             DeviceOk(OneCard, QStringLiteral("isORVICard"), QStringLiteral(",\"ORVICard\":false")));
    QCOMPARE(call(QStringLiteral("getICId")),
             DeviceOk(OneCard, QStringLiteral("getICId"), Extra(QStringLiteral("ICId"), {})));

    QVERIFY(state.clearInjected(Dc, QStringLiteral("dc_init")));
    // dc_beep returning 3 gives the same message as a 0 handle.
    QVERIFY(state.inject(Dc, QStringLiteral("dc_beep"), 3));
    QCOMPARE(call(QStringLiteral("beep")),
             DeviceFail(OneCard, QStringLiteral("beep"), QStringLiteral("请确认读卡器已正确连接！")));

    // A phone block whose length is no number: the conversion error reaches the page.
    QList<QByteArray> card = state.card();
    // The phone length "A1" is not a decimal number; the name block holds one byte.
    card[18] = Padded("A1");
    card[16] = Padded("0141");
    QVERIFY(state.putCard(card));
    QCOMPARE(call(QStringLiteral("getBankCardInfo"), QStringLiteral(R"({"bankID":1})")),
             DeviceFail(OneCard, QStringLiteral("getBankCardInfo"), QStringLiteral("“A1”不是有效的整数！")));

    QVERIFY(state.detach(Dc)); // no reader at all
    // With the reader detached, the message matches the dc_init -1 case.
    QCOMPARE(call(QStringLiteral("getOneCardNum")), DeviceFail(OneCard, QStringLiteral("getOneCardNum"),
                                                               QStringLiteral("请检查是否连接了读卡器！")));
}

void TestOneCard::libraryMissingOrBrokenAndBack()
{
    // A service of its own: a library once loaded stays loaded in the process, so this one starts
    // from a program folder whose reader library has never been loaded.
    DeviceFixture fixture;
    QVERIFY(fixture.setUp());
    QVERIFY(fixture.state().attach(Dc));
    QVERIFY(fixture.state().putCard(ReaderState::blankCard(Serial, SystemKey)));
    // The library is libdcrf32.so in the program folder, while the reply messages name dcrf32.dll.
    const QString library = fixture.programFolder() + QStringLiteral("libdcrf32.so");
    const QString aside = fixture.programFolder() + QStringLiteral("aside.so");
    const auto call = [&](const QString &action) { return fixture.call(OneCard, action); };
    // Renaming instead of deleting keeps the library for putting back at the end.
    QVERIFY(QFile::rename(library, aside));
    const QString missing =
        QStringLiteral("cannot load %1: %1: cannot open shared object file: No such file or directory")
            .arg(library);
    // Each ExpectWarning announces a loader warning before the call that logs it. The second
    // request warns again, so a failed load is tried again on the next request.
    ExpectWarning(missing);
    QCOMPARE(
        call(QStringLiteral("getICId")),
        DeviceFail(OneCard, QStringLiteral("getICId"), QStringLiteral("加载dcrf32.dll失败！\r\n错误码：0")));
    ExpectWarning(missing);
    // In the JSON reply the CR LF is escaped, so the raw text holds backslash-r backslash-n.
    QVERIFY(call(QStringLiteral("getICId"))
                .contains(QStringLiteral("\\r\\n错误码：0"))); // the line break escaped

    // Not a library at all.
    QFile junk(library);
    // A file of plain text in the library's place gives the "file too short" warning and the same
    // reply.
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("not a library") > 0);
    junk.close();
    ExpectWarning(QStringLiteral("cannot load %1: %1: file too short").arg(library));
    QCOMPARE(
        call(QStringLiteral("getICId")),
        DeviceFail(OneCard, QStringLiteral("getICId"), QStringLiteral("加载dcrf32.dll失败！\r\n错误码：0")));
    // Removed so the rename back at the end is not blocked by an existing file.
    QVERIFY(QFile::remove(library));

    // A library without the entry points, under a name of its own.
    const QString other = fixture.programFolder() + QStringLiteral("other/libdcrf32.so");
    QVERIFY(QDir().mkpath(fixture.programFolder() + QStringLiteral("other")));
    // A real library without the reader's functions, copied into other/ under the reader's file
    // name.
    QVERIFY(QFile::copy(fixture.programFolder() + QStringLiteral("libOSVersion.so"), other));
    // One warning for each of the nine missing functions, although the error message names only
    // dc_init.
    for (const char *function : {"dc_init", "dc_exit", "dc_card", "dc_load_key_hex", "dc_authentication",
                                 "dc_read_hex", "dc_write_hex", "dc_reset", "dc_beep"}) {
        ExpectWarning(QStringLiteral("no entry point %1: %2: undefined symbol: %1")
                          .arg(QLatin1StringView(function), other));
    }
    try {
        // Building TOrviOneCard directly exposes the EOneCardError its constructor throws.
        TOrviOneCard reader(other, SystemKey);
        QFAIL("a library without the entry points was taken");
    } catch (const EOneCardError &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("加载dcrf32.dll中的函数失败！\r\n错误提示：找不到函数dc_init"));
    }

    // Back in place: the next request works without a restart.
    QVERIFY(QFile::rename(aside, library));
    // The same service loads the restored library on this request.
    QCOMPARE(call(QStringLiteral("getICId")),
             DeviceOk(OneCard, QStringLiteral("getICId"),
                      Extra(QStringLiteral("ICId"), QStringLiteral("305419896"))));
}

void TestOneCard::sectorKeyIsASetting()
{
    QVERIFY(m_fixture->state().putCard(ReaderState::blankCard(Serial, "A0A1A2A3A4A5")));
    // The setting is given in lower case and still matches the card's upper-case key.
    QVERIFY(m_fixture->setConfigValue(QStringLiteral("OneCard"), QStringLiteral("SectorKey"),
                                      QStringLiteral("a0a1a2a3a4a5")));
    // Restarting makes the service read the new setting.
    QVERIFY(m_fixture->restart());
    m_fixture->state().clearCalls();
    QCOMPARE(call(QStringLiteral("isORVICard")),
             DeviceOk(OneCard, QStringLiteral("isORVICard"), QStringLiteral(",\"ORVICard\":true")));
    const QString log = m_fixture->state().calls().join(u'\n');
    QVERIFY(log.contains(QStringLiteral("dc_load_key_hex")));
    QVERIFY(!log.contains(QStringLiteral("A0A1A2A3A4A5"), Qt::CaseInsensitive)); // the key is never logged

    // Restores the default and restarts, because later slots share this fixture and their cards
    // use SystemKey.
    QVERIFY(m_fixture->setConfigValue(QStringLiteral("OneCard"), QStringLiteral("SectorKey"),
                                      QString::fromLatin1(SystemKey)));
    QVERIFY(m_fixture->restart());
}

void TestOneCard::twoConnectionsNeverInterleave()
{
    ReaderState &state = m_fixture->state();
    QVERIFY(state.setDelay(Dc, 3)); // a slow reader, so that requests meet
    state.clearCalls();
    ServiceClient second;
    // A second connection to the same service port.
    QVERIFY(second.open(m_fixture->service().server().Port()));
    ServiceClient &first = m_fixture->client();
    const int rounds = 6;
    const int firstBefore = int(first.messages().size());
    const int secondBefore = int(second.messages().size());
    // Both connections send all their requests without waiting, so twelve requests are pending at
    // once.
    for (int i = 0; i < rounds; ++i) {
        first.send(DeviceCommand(OneCard, QStringLiteral("setHeadOffice"),
                                 QStringLiteral(R"({"headOffice":"H%1"})").arg(i)));
        second.send(
            DeviceCommand(OneCard, QStringLiteral("getBankCardInfo"), QStringLiteral(R"({"bankID":5})")));
    }
    // The long wait allows for the delayed reader serving all twelve requests.
    QVERIFY(first.waitMessages(firstBefore + rounds, 60000));
    QVERIFY(second.waitMessages(secondBefore + rounds, 60000));
    // Every write on the first connection succeeds; the second connection's bank reads are counted
    // but not compared.
    for (const QString &reply : first.messages().mid(firstBefore))
        QCOMPARE(reply, DeviceOk(OneCard, QStringLiteral("setHeadOffice")));

    // Between a dc_init and its dc_exit every call comes from the same thread, and so does every call
    // of either connection: the reader has one thread for all its calls.
    QString owner;
    // owner holds the thread of the open dc_init and is empty when no session is open, so a second
    // dc_init before dc_exit fails the check.
    QSet<QString> threads;
    int sessions = 0;
    for (const QString &line : state.calls()) {
        // Log lines are split on blanks: parts[1] is the thread and parts[2] the call.
        const QStringList parts = line.split(u' ');
        QVERIFY(parts.size() >= 3);
        const QString thread = parts[1];
        threads.insert(thread);
        if (parts[2].startsWith(QStringLiteral("dc_init"))) {
            QVERIFY2(owner.isEmpty(), qPrintable(line));
            owner = thread;
            ++sessions;
        } else {
            QVERIFY2(thread == owner, qPrintable(line));
            if (parts[2].startsWith(QStringLiteral("dc_exit")))
                owner.clear();
        }
    }
    // One dc_init per request: six setters and six bank reads.
    QCOMPARE(sessions, 2 * rounds);
    QCOMPARE(threads.size(), 1);
}

// A vendor's build that writes past every out-parameter (the serial number as a 64-bit unsigned long,
// the block buffer to twice its size) still gives the documented values.
void TestOneCard::vendorWritesPastOutParameters()
{
    QVERIFY(m_fixture->state().setWideOut(Dc, true));
    // Repeated rounds check that the values stay right on later calls, not just on the first.
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(call(QStringLiteral("getICId")),
                 DeviceOk(OneCard, QStringLiteral("getICId"),
                          Extra(QStringLiteral("ICId"), QStringLiteral("305419896"))));
        QCOMPARE(call(QStringLiteral("setHeadOffice"), QStringLiteral(R"({"headOffice":"总部"})")),
                 DeviceOk(OneCard, QStringLiteral("setHeadOffice")));
        QCOMPARE(call(QStringLiteral("getHeadOffice")),
                 DeviceOk(OneCard, QStringLiteral("getHeadOffice"),
                          Extra(QStringLiteral("headOffice"), QStringLiteral("总部"))));
        QCOMPARE(call(QStringLiteral("isNullCard"), QStringLiteral(R"({"bankID":0,"bankNumberList":"1"})")),
                 DeviceOk(OneCard, QStringLiteral("isNullCard"), QStringLiteral(",\"result\":0")));
    }
}

// The moc include below is needed because TestOneCard is declared with Q_OBJECT in this .cpp.
QUORLAN_TEST_MAIN(TestOneCard)
#include "tst_onecard.moc"
