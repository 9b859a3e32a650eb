#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include "unitDatabase.h"

class TestTestSupport : public QObject
{
    Q_OBJECT

private slots:
    void programFolderIsAPrivateCopy()
    {
        TestProgramFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(folder.path().endsWith(u'/'));
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Config.ini"))).isFile());
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Quorlan.db"))).isFile());
        {
            TdmDatabase db(folder.path());
            db.WriteErrRecord(QStringLiteral("P"), QStringLiteral("C"), QStringLiteral("O"), QStringLiteral("T"), QStringLiteral("I"));
        }
        const QList<ErrRecordRow> rows = ReadErrRecords(folder.path());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].errInfo, QStringLiteral("I"));
        QVERIFY(ReadErrRecords(QStringLiteral(QUORLAN_DIST_DIR "/desktop")).isEmpty()); // the original is untouched
    }

    void isolatedEnvironment()
    {
        const QByteArray home = qgetenv("HOME");
        {
            IsolatedEnvironment env;
            QVERIFY(env.isValid());
            env.apply();
            QCOMPARE(qEnvironmentVariable("HOME"), env.root() + QStringLiteral("/home"));
            QCOMPARE(qEnvironmentVariable("QUORLAN_RUNTIME_DIR"), env.runtimeDir());
            QCOMPARE(QFileInfo(env.runtimeDir()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                     QFileDevice::Permissions());
            QCOMPARE(env.environment().value(QStringLiteral("XDG_CONFIG_HOME")), env.root() + QStringLiteral("/config"));
        }
        QCOMPARE(qgetenv("HOME"), home);
    }

    void freePortIsBindable()
    {
        const quint16 port = FreeTcpPort();
        QVERIFY(port != 0);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
    }
};

QTEST_GUILESS_MAIN(TestTestSupport)
#include "tst_testsupport.moc"
