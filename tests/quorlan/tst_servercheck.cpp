// The template checks against a real application server: the server's template folder from PublicSet,
// "existsServerReportFile" and "down" (file and company folder), and a server that has gone away.

#include "AppServerFixture.h"
#include "ServiceFixture.h"
#include "TestMain.h"
#include "unitQBServer.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// Checks the template calls existsServerReportFile and down, sent through ServiceFixture::call,
// against an application server started by AppServerFixture, whose PublicSet row for qelQuorlan
// sets the server's template folder. initTestCase starts that server, points the global dmQBServer
// at a client for it, and stores one template under X:\模板库 and one under X:\ReportServer, which
// the rows treat as the folder used when the PublicSet value is null or empty. Param builds the
// JSON request from product and company, adding print type and use range only when they are
// non-empty. Each reply is compared whole with OkReply or FailReply, and f.handOvers shows whether
// a job was handed on. serverGone stops the shared server, so it has to stay the last slot.
QString Param(const QString &product, const QString &company, const QString &printType = {},
              const QString &useRange = {})
{
    QString p = QStringLiteral("{\"productName\":\"%1\",\"companyName\":\"%2\"").arg(product, company);
    if (!printType.isEmpty())
        p += QStringLiteral(",\"printType\":\"%1\"").arg(printType);
    if (!useRange.isEmpty())
        p += QStringLiteral(",\"useRange\":\"%1\"").arg(useRange);
    return p + u'}';
}
} // namespace

class TestServerCheck : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    // The shared application server; serverGone stops it.
    AppServerFixture appServer;
    // Client that the global dmQBServer points to; cleanupTestCase clears the global before
    // resetting it.
    std::unique_ptr<TdmQBServer> client;

    void setRoot(const QString &value) // empty: no row
    {
        // Deletes the qelQuorlan rows, then adds a row only for a non-null value: QString() leaves
        // no row, while an empty string is stored as an empty value.
        QVERIFY(appServer.execSql(QStringLiteral("DELETE FROM PublicSet WHERE OrganizationCode = ?"),
                                  {QStringLiteral("qelQuorlan")}));
        if (!value.isNull())
            QVERIFY(appServer.addPublicSetRow(QStringLiteral("qelQuorlan"),
                                              QStringLiteral("服务端报表保存目录"), value));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(f.setUp());
        QString error;
        QVERIFY2(appServer.start(&error), qPrintable(error));
        client = std::make_unique<TdmQBServer>(appServer.clientSettings());
        QVERIFY(client->Connected());
        dmQBServer = client.get();
        // Two trees with the same template file name: under the configured folder for 总公司, and
        // under X:\ReportServer for 分公司.
        QVERIFY(appServer.putFile(QStringLiteral("X:\\模板库\\销售\\总公司\\发票-默认.rmf"), "{}"));
        QVERIFY(appServer.putFile(QStringLiteral("X:\\ReportServer\\销售\\分公司\\发票-默认.rmf"), "{}"));
    }
    void cleanupTestCase()
    {
        dmQBServer = nullptr;
        client.reset();
    }
    void init() { f.reset(42); }

    void existsServerReportFile_data()
    {
        QTest::addColumn<QString>("root"); // the PublicSet value; null: no row
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message"); // "成功" for success
        const QString exists = Param(QStringLiteral("销售"), QStringLiteral("总公司"), QStringLiteral("发票"),
                                     QStringLiteral("默认"));
        QTest::newRow("root without trailing backslash")
            << QStringLiteral("X:\\模板库") << exists << QStringLiteral("成功");
        QTest::newRow("root with trailing backslash")
            << QStringLiteral("X:\\模板库\\") << exists << QStringLiteral("成功");
        QTest::newRow("missing file") << QStringLiteral("X:\\模板库")
                                      << Param(QStringLiteral("销售"), QStringLiteral("总公司"),
                                               QStringLiteral("发票"), QStringLiteral("其他"))
                                      << QStringLiteral("服务端文件[发票-其他.rmf]不存在！");
        // Both a null and an empty value fall back to X:\ReportServer, where only the 分公司 template
        // exists, so the 总公司 request in the row after them fails.
        QTest::newRow("no row: default root") << QString()
                                              << Param(QStringLiteral("销售"), QStringLiteral("分公司"),
                                                       QStringLiteral("发票"), QStringLiteral("默认"))
                                              << QStringLiteral("成功");
        QTest::newRow("empty value: default root") << QStringLiteral("")
                                                   << Param(QStringLiteral("销售"), QStringLiteral("分公司"),
                                                            QStringLiteral("发票"), QStringLiteral("默认"))
                                                   << QStringLiteral("成功");
        QTest::newRow("default root misses the other tree")
            << QString() << exists << QStringLiteral("服务端文件[发票-默认.rmf]不存在！");
        QTest::newRow("no printType: server not asked")
            << QStringLiteral("X:\\模板库") << Param(QStringLiteral("销售"), QStringLiteral("总公司"))
            << QStringLiteral("参数[printType]不能为空！");
    }
    void existsServerReportFile()
    {
        QFETCH(QString, root);
        QFETCH(QString, param);
        QFETCH(QString, message);
        setRoot(root);
        const QString expected =
            message == QStringLiteral("成功")
                ? OkReply(QStringLiteral("existsServerReportFile"), QStringLiteral("r1"), message)
                : FailReply(QStringLiteral("existsServerReportFile"), QStringLiteral("r1"), message);
        QCOMPARE(f.call(QStringLiteral("existsServerReportFile"), param), expected);
        // No row of existsServerReportFile hands a job on.
        QCOMPARE(f.handOvers, 0);
    }

    void down_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("message"); // empty: handed over
        QTest::newRow("template") << Param(QStringLiteral("销售"), QStringLiteral("总公司"),
                                           QStringLiteral("发票"), QStringLiteral("默认"))
                                  << QString();
        QTest::newRow("company folder")
            << Param(QStringLiteral("销售"), QStringLiteral("总公司"), QStringLiteral("发票")) << QString();
        QTest::newRow("missing template") << Param(QStringLiteral("销售"), QStringLiteral("总公司"),
                                                   QStringLiteral("发票"), QStringLiteral("x"))
                                          << QStringLiteral("服务端文件[发票-x.rmf]不存在，无法下载！");
        QTest::newRow("missing company") << Param(QStringLiteral("销售"), QStringLiteral("子公司"))
                                         << QStringLiteral("服务端文件夹[子公司]不存在，无法下载！");
    }
    void down()
    {
        QFETCH(QString, param);
        QFETCH(QString, message);
        setRoot(QStringLiteral("X:\\模板库"));
        if (message.isEmpty()) {
            QCOMPARE(f.call(QStringLiteral("down"), param),
                     OkReply(QStringLiteral("down"), QStringLiteral("r1")));
            QCOMPARE(f.handOvers, 1);
            // A successful down hands on one job, whose recorded ReportOperator is 4.
            QCOMPARE(int(f.recorded.ReportOperator), 4);
        } else {
            QCOMPARE(f.call(QStringLiteral("down"), param),
                     FailReply(QStringLiteral("down"), QStringLiteral("r1"), message));
            QCOMPARE(f.handOvers, 0);
        }
    }

    // The server comes up while a check's folder query is still trying to connect. The query never
    // reached the server, so the folder is unknown: the check fails as without a connection instead
    // of asking the server about the default folder.
    void folderUnknownWhileConnecting()
    {
        AppServerFixture late;
        QString error;
        QVERIFY2(late.start(&error), qPrintable(error));
        QVERIFY(late.addPublicSetRow(QStringLiteral("qelQuorlan"), QStringLiteral("服务端报表保存目录"),
                                     QStringLiteral("X:\\模板库")));
        // Only the default folder holds the template: a check that asks there finds it.
        QVERIFY(late.putFile(QStringLiteral("X:\\ReportServer\\销售\\迟到\\发票-默认.rmf"), "{}"));
        // Stopped after setup, so the client's first connect finds only the holder in its place.
        late.stop();

        QBServerSettings settings = late.clientSettings();
        // With no retry delay and a 15 s connect timeout, the single attempt stays open until the
        // holder aborts it.
        settings.retryIntervalMs = 0;
        settings.connectTimeoutMs = 15000;
        // In the server's place, a listener that accepts and never answers holds the connect attempt.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress(late.address()), settings.userNodeTaskPort));
        bool restarted = false;
        // On the first connection the holder stops listening, the server restarts on its port, and
        // only then is the held socket aborted, so the failed attempt overlaps a running server.
        connect(&holder, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *held = holder.nextPendingConnection();
            holder.close();
            restarted = late.restart(&error);
            held->abort(); // the attempt fails only now, with the server up again
        });
        TdmQBServer lateClient(settings, false);
        dmQBServer = &lateClient;
        // Puts the shared client back when the test leaves, whether it passes or fails.
        const auto restore = qScopeGuard([this] { dmQBServer = client.get(); });

        const QString param = Param(QStringLiteral("销售"), QStringLiteral("迟到"), QStringLiteral("发票"),
                                    QStringLiteral("默认"));
        // The first call fails even though the folder used without a row holds the template, which
        // shows that folder was not asked about.
        QCOMPARE(f.call(QStringLiteral("existsServerReportFile"), param, QStringLiteral("r1")),
                 FailReply(QStringLiteral("existsServerReportFile"), QStringLiteral("r1"),
                           QStringLiteral("服务端文件[发票-默认.rmf]不存在！")));
        QVERIFY2(restarted, qPrintable(error));
        // Now that the server answers, its folder is known and the check looks there.
        QVERIFY(late.putFile(QStringLiteral("X:\\模板库\\销售\\迟到\\发票-默认.rmf"), "{}"));
        QCOMPARE(
            f.call(QStringLiteral("existsServerReportFile"), param, QStringLiteral("r2")),
            OkReply(QStringLiteral("existsServerReportFile"), QStringLiteral("r2"), QStringLiteral("成功")));
    }

    // Last: the server goes away.
    void serverGone()
    {
        setRoot(QStringLiteral("X:\\模板库"));
        // Stops the shared server for good; any slot after this one would find no server.
        appServer.stop();
        const QString param = Param(QStringLiteral("销售"), QStringLiteral("总公司"), QStringLiteral("发票"),
                                    QStringLiteral("默认"));
        // Both calls fail with their not-found texts, and nothing is handed on.
        QCOMPARE(f.call(QStringLiteral("existsServerReportFile"), param),
                 FailReply(QStringLiteral("existsServerReportFile"), QStringLiteral("r1"),
                           QStringLiteral("服务端文件[发票-默认.rmf]不存在！")));
        QCOMPARE(f.call(QStringLiteral("down"), Param(QStringLiteral("销售"), QStringLiteral("总公司"))),
                 FailReply(QStringLiteral("down"), QStringLiteral("r1"),
                           QStringLiteral("服务端文件夹[总公司]不存在，无法下载！")));
        QCOMPARE(f.handOvers, 0);
    }
};

QUORLAN_TEST_MAIN(TestServerCheck)
#include "tst_servercheck.moc"
