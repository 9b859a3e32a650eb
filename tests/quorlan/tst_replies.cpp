// Every reply shape of the command service, byte for byte, through the real service with the device
// commands: the greeting, the read and envelope failures, success and failure with and without
// members, the device commands' shapes with their action, the one "param" reply of every command that
// reads "param", and texts that need escaping.

#include "DeviceFixture.h"
#include "TestMain.h"

#include <QTest>

namespace {
// The reader name attached in initTestCase. The device rows reach the card through it.
const QString Dc = QStringLiteral("dcrf32");
// The card's serial number. The getICId rows expect it back as decimal text.
constexpr quint32 Serial = 0x12345678; // 305419896
// Passed as given to blankCard for the test card.
const QByteArray SystemKey = "4F52564943A1";

// The literals in this file are UTF-8 and contain Chinese messages. Decoding them explicitly makes
// each one compare as the same QString the service sends.
QString S(const char *utf8)
{
    return QString::fromUtf8(utf8);
}
} // namespace

// One fixture serves every row. Replies are compared as whole strings, so member order, spacing
// and escaping all count.
class TestReplies : public QObject
{
    Q_OBJECT
private slots:
    // BatchInterval 1500 feeds the getBatchInterval row. The attached reader and card serve the
    // device rows. The file Report/p/c/a-b.rmf makes a template with product p, company c, type a
    // and range b exist, while range x does not.
    void initTestCase()
    {
        m_fixture = std::make_unique<DeviceFixture>();
        QVERIFY(m_fixture->setUp());
        QVERIFY(m_fixture->setConfigValue(QStringLiteral("Config"), QStringLiteral("BatchInterval"),
                                          QStringLiteral("1500")));
        QVERIFY(m_fixture->state().attach(Dc));
        QVERIFY(m_fixture->state().putCard(ReaderState::blankCard(Serial, SystemKey)));
        QVERIFY(m_fixture->service().makeFile(QStringLiteral("Report/p/c/a-b.rmf")));
    }

    // The service sends this greeting on connect, before any request.
    void greeting()
    {
        QCOMPARE(m_fixture->client().greeting(), S(R"({"result":true,"code":200,"message":"连接成功"})"));
    }

    // The byte 0xff is not valid UTF-8, so the message cannot be read. The reply therefore has no
    // resultObject to echo.
    void readFailure()
    {
        QCOMPARE(
            m_fixture->client().requestBinary(QByteArray("{\"actionType\":\"\xff\"}")).value_or(QString()),
            S(R"({"result":false,"code":500,"message":"获取数据异常：数据不是有效的UTF-8文本"})"));
    }

    // An empty reply means the service must send nothing. Envelope failures carry no resultObject,
    // while later failures echo actionType and requestId.
    void replyShapes_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reply"); // empty: no reply at all
        QTest::newRow("envelope failure")
            << S(R"({"actionType":"getBatchInterval","requestId":"r1"})")
            << S(R"({"result":false,"code":500,"message":"参数[version]不能为空！"})");
        // A number member appears bare, without quotes, after requestId.
        QTest::newRow("success with a bare member")
            << S(R"({"actionType":"getBatchInterval","requestId":"r1","version":"1"})")
            << S(R"({"result":true,"code":200,"message":"接口调用成功","resultObject":{"actionType":"getBatchInterval","requestId":"r1","batchInterval":1500}})");
        QTest::newRow("success without members")
            << S(R"({"actionType":"existsReportFile","requestId":"r1","version":"1","param":{"productName":"p","companyName":"c","printType":"a","useRange":"b"}})")
            << S(R"({"result":true,"code":200,"message":"成功","resultObject":{"actionType":"existsReportFile","requestId":"r1"}})");
        QTest::newRow("failure")
            << S(R"({"actionType":"existsReportFile","requestId":"r1","version":"1","param":{"productName":"p","companyName":"c","printType":"a","useRange":"x"}})")
            << S(R"({"result":false,"code":500,"message":"文件[a-x.rmf]不存在！","resultObject":{"actionType":"existsReportFile","requestId":"r1"}})");

        // Handing a job over succeeds because the a-b template exists.
        QTest::newRow("success of a job handed over")
            << S(R"({"actionType":"toQueuePrint","requestId":"r1","version":"1","param":{"productName":"p","companyName":"c","operator":"o","printType":"a","useRange":"b"}})")
            << S(R"({"result":true,"code":200,"message":"接口调用成功","resultObject":{"actionType":"toQueuePrint","requestId":"r1"}})");
        QTest::newRow("failure of a template check")
            << S(R"({"actionType":"upload","requestId":"r1","version":"1","param":{"productName":"p","companyName":"c","operator":"o","printType":"a","useRange":"x"}})")
            << S(R"({"result":false,"code":500,"message":"文件[a-x.rmf]不存在，无法上传！","resultObject":{"actionType":"upload","requestId":"r1"}})");
        QTest::newRow("failure of a missing parameter")
            << S(R"({"actionType":"existsReportFile","requestId":"r1","version":"1","param":{"productName":"p","companyName":"c","useRange":"b"}})")
            << S(R"({"result":false,"code":500,"message":"参数[printType]不能为空！","resultObject":{"actionType":"existsReportFile","requestId":"r1"}})");
        // An unknown actionType gets no reply.
        QTest::newRow("unknown command")
            << S(R"({"actionType":"toFax","requestId":"r1","version":"1"})") << QString();

        // One "param" reply for every command that reads "param".
        for (const char *command :
             {"toPrint", "toQueuePrint", "toPreview", "toDesign", "upload", "down", "bindPrinter",
              "toCustomPrint", "existsReportFile", "existsServerReportFile"}) {
            // Each of the ten commands gets the same missing-param text. arg() puts the command's
            // name into both the message and the expected reply.
            QTest::addRow("%s without param", command)
                << S(R"({"actionType":"%1","requestId":"r1","version":"1"})").arg(S(command))
                << S(R"({"result":false,"code":500,"message":"获取参数异常：参数[param]不存在","resultObject":{"actionType":"%1","requestId":"r1"}})")
                       .arg(S(command));
        }
        // Device commands check param too, but only for an action that reads it.
        QTest::newRow("device action without param")
            << S(R"({"actionType":"oneCard","requestId":"r1","version":"1","action":"setTollDate"})")
            << S(R"({"result":false,"code":500,"message":"获取参数异常：参数[param]不存在","resultObject":{"actionType":"oneCard","requestId":"r1"}})");
        // A param that is a string rather than an object has its own text.
        QTest::newRow("print with param not an object")
            << S(R"({"actionType":"toPreview","requestId":"r1","version":"1","param":"x"})")
            << S(R"({"result":false,"code":500,"message":"获取参数异常：参数[param]不是JSON对象","resultObject":{"actionType":"toPreview","requestId":"r1"}})");
        QTest::newRow("device action with param not an object")
            << S(R"({"actionType":"oneCard","requestId":"r1","version":"1","action":"setHeadOffice","param":[]})")
            << S(R"({"result":false,"code":500,"message":"获取参数异常：参数[param]不是JSON对象","resultObject":{"actionType":"oneCard","requestId":"r1"}})");

        // The device commands' shapes.
        QTest::newRow("device command without action")
            << S(R"({"actionType":"localInfo","requestId":"r1","version":"1"})")
            << S(R"({"result":false,"code":500,"message":"参数[action]不能为空！","resultObject":{"actionType":"localInfo","requestId":"r1"}})");
        // In device replies, action comes before requestId, and members follow both. The serial
        // comes back as decimal text.
        QTest::newRow("action success with a text member")
            << S(R"({"actionType":"oneCard","requestId":"r1","version":"1","action":"getICId"})")
            << S(R"({"result":true,"code":200,"message":"成功","resultObject":{"actionType":"oneCard","action":"getICId","requestId":"r1","ICId":"305419896"}})");
        QTest::newRow("action success with a bare member")
            << S(R"({"actionType":"oneCard","requestId":"r1","version":"1","action":"isORVICard"})")
            << S(R"({"result":true,"code":200,"message":"成功","resultObject":{"actionType":"oneCard","action":"isORVICard","requestId":"r1","ORVICard":true}})");
        QTest::newRow("action success without members")
            << S(R"({"actionType":"oneCard","requestId":"r1","version":"1","action":"beep"})")
            << S(R"({"result":true,"code":200,"message":"成功","resultObject":{"actionType":"oneCard","action":"beep","requestId":"r1"}})");
        // A text member that is empty is still sent, as "".
        QTest::newRow("action success with an empty text member")
            << S(R"({"actionType":"orviIdCard","requestId":"r1","version":"1","action":"getDeviceID"})")
            << S(R"({"result":true,"code":200,"message":"成功","resultObject":{"actionType":"orviIdCard","action":"getDeviceID","requestId":"r1","deviceID":""}})");
        // An unknown action of a known device command also gets no reply.
        QTest::newRow("unknown action")
            << S(R"({"actionType":"localInfo","requestId":"r1","version":"1","action":"getX"})") << QString();
        // An empty param object passes the object check. The missing member then fails inside the
        // action.
        QTest::newRow("action failure")
            << S(R"({"actionType":"oneCard","requestId":"r1","version":"1","action":"setOneCardNum","param":{}})")
            << S(R"({"result":false,"code":500,"message":"找不到参数[oneCardNum]！","resultObject":{"actionType":"oneCard","action":"setOneCardNum","requestId":"r1"}})");

        // Texts as sent, escaped where JSON needs it.
        QTest::newRow("escaped requestId, names as sent")
            << QStringLiteral("{\"actionType\":\"ONEcard\",\"requestId\":\"a\\\"b\\\\c/"
                              "d\",\"version\":\"1\",\"action\":\"GETicid\"}")
            << QStringLiteral(
                   "{\"result\":true,\"code\":200,\"message\":\"成功\",\"resultObject\":{\"actionType\":"
                   "\"ONEcard\","
                   "\"action\":\"GETicid\",\"requestId\":\"a\\\"b\\\\c/d\",\"ICId\":\"305419896\"}}");
        // The tab in requestId is echoed back escaped as \t, inside a failure reply.
        QTest::newRow("escaped requestId in a failure")
            << QStringLiteral("{\"actionType\":\"toPrint\",\"requestId\":\"x\\ty\",\"version\":\"1\"}")
            << QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"获取参数异常：参数[param]"
                              "不存在\",\"resultObject\":"
                              "{\"actionType\":\"toPrint\",\"requestId\":\"x\\ty\"}}");
    }
    // Rows with an empty reply expect silence. Otherwise a missing reply compares as "<no reply>",
    // so the failure message shows what happened.
    void replyShapes()
    {
        QFETCH(QString, message);
        QFETCH(QString, reply);
        if (reply.isEmpty())
            QVERIFY(m_fixture->client().noReplyTo(message));
        else
            QCOMPARE(m_fixture->client().request(message).value_or(QStringLiteral("<no reply>")), reply);
    }

private:
    // Created in initTestCase. It provides the service, the client and the reader state for every
    // row.
    std::unique_ptr<DeviceFixture> m_fixture;
};

QUORLAN_TEST_MAIN(TestReplies)
#include "tst_replies.moc"
