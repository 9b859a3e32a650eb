// The server's template folder read from PublicSet through a real appserver.
#include "AppServerFixture.h"
#include "ServerReportDir.h"
#include "TestMain.h"
#include "unitQBServer.h"

#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

// One appserver and one connected client serve every test function of this case. Qt runs test
// slots in the order they are declared, and serverGoneGivesDefault stops the server, so it has to
// stay the last slot.
class tst_ServerReportDir : public QObject
{
    Q_OBJECT

    AppServerFixture m_server;
    // Built only after the fixture has started, because its constructor takes the fixture's client
    // settings. It is reset in cleanupTestCase, before the fixture itself is destroyed.
    std::unique_ptr<TdmQBServer> m_client;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        m_client = std::make_unique<TdmQBServer>(m_server.clientSettings());
        QVERIFY(m_client->Connected());
    }
    void cleanupTestCase() { m_client.reset(); }

    void folder_data()
    {
        QTest::addColumn<QString>("organization"); // empty: no row at all
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // Expected whenever no usable setting exists: an empty value, no row at all, or a row that
        // belongs to another organization.
        const QString fallback = u"X:\\ReportServer\\"_s;
        QTest::newRow("backslash appended") << u"qelQuorlan"_s << u"D:\\Rpt"_s << u"D:\\Rpt\\"_s;
        QTest::newRow("backslash kept") << u"qelQuorlan"_s << u"D:\\Rpt\\"_s << u"D:\\Rpt\\"_s;
        // Only a trailing backslash counts as the separator, so "D:/Rpt/" still gains one and
        // comes back as "D:/Rpt/\".
        QTest::newRow("slash is not a backslash") << u"qelQuorlan"_s << u"D:/Rpt/"_s << u"D:/Rpt/\\"_s;
        QTest::newRow("spaces kept as they stand")
            << u"qelQuorlan"_s << u"  D:\\Rpt  "_s << u"  D:\\Rpt  \\"_s;
        QTest::newRow("empty value") << u"qelQuorlan"_s << QString() << fallback;
        QTest::newRow("no row") << QString() << QString() << fallback;
        QTest::newRow("row of another organisation") << u"other"_s << u"D:\\Rpt"_s << fallback;
    }
    void folder()
    {
        QFETCH(QString, organization);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // Every data row starts from an empty PublicSet, so rows added by an earlier data row
        // cannot affect this one.
        QVERIFY(m_server.execSql(u"DELETE FROM PublicSet"_s));
        // A null value is written as an empty string. The "empty value" case therefore has a row,
        // only an empty one, while "no row" writes nothing.
        if (!organization.isEmpty())
            QVERIFY(m_server.addPublicSetRow(organization, u"服务端报表保存目录"_s,
                                             value.isNull() ? u""_s : value));
        int failures = 0;
        // The callback counts reported failures. Every case here, including a missing or empty
        // setting, must fall back without reporting anything.
        QCOMPARE(GetServerReportDir(m_client.get(), [&failures](const QString &) { ++failures; }), expected);
        QCOMPARE(failures, 0);
    }

    // With no client at all, the default comes back without any query.
    void noServerGivesDefault() { QCOMPARE(GetServerReportDir(nullptr), u"X:\\ReportServer\\"_s); }

    // Last: the server goes away. A query that fails is not an error to record: the default is used quietly.
    void serverGoneGivesDefault()
    {
        QVERIFY(m_server.execSql(u"DELETE FROM PublicSet"_s));
        QVERIFY(m_server.addPublicSetRow(u"qelQuorlan"_s, u"服务端报表保存目录"_s, u"D:\\Rpt"_s));
        QCOMPARE(GetServerReportDir(m_client.get()), u"D:\\Rpt\\"_s);
        m_server.stop();
        int failures = 0;
        QCOMPARE(GetServerReportDir(m_client.get(), [&failures](const QString &) { ++failures; }),
                 u"X:\\ReportServer\\"_s);
        QCOMPARE(failures, 0);
        // A client built after the server has stopped cannot connect, and the default is returned
        // for an unconnected client as well.
        TdmQBServer fresh(m_server.clientSettings());
        QVERIFY(!fresh.Connected());
        QCOMPARE(GetServerReportDir(&fresh), u"X:\\ReportServer\\"_s);
    }
};

QUORLAN_TEST_MAIN(tst_ServerReportDir)
#include "tst_serverreportdir.moc"
