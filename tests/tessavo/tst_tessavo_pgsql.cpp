#include "CardStore.h"
#include "HostConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The card store on a PostgreSQL server of the test's own: the same statements, through QPSQL.
class TestTessavoPgsql : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir{QStringLiteral("/tmp/tessavo-pg-XXXXXX")};
    QString m_bin;
    QString m_data;
    quint16 m_port = 0;
    bool m_started = false;

    // Runs a server program as the postgres user (the server refuses to run as root).
    bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
    {
        QProcess p;
        QStringList all;
        if (geteuid() == 0)
            all << QStringLiteral("-u") << QStringLiteral("postgres") << QStringLiteral("--");
        all << m_bin + program << args;
        p.start(geteuid() == 0 ? QStringLiteral("runuser") : m_bin + program, geteuid() == 0 ? all : args);
        if (!p.waitForFinished(60000))
            return false;
        if (out)
            *out = p.readAllStandardOutput() + p.readAllStandardError();
        if (p.exitCode() != 0)
            qWarning("%s: %s", qPrintable(program), p.readAllStandardError().constData());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString connection() const
    {
        return QStringLiteral("Driver=QPSQL;Host=%1;Port=%2;Database=host;User=postgres")
            .arg(m_dir.path())
            .arg(m_port);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")));
        const QStringList versions =
            QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY2(!versions.isEmpty(), "PostgreSQL server is not installed");
        m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(versions.last());
        QVERIFY(m_dir.isValid());
        if (geteuid() == 0)
            QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres:"), m_dir.path()}) ==
                    0);
        m_data = m_dir.filePath(QStringLiteral("data"));
        QByteArray log;
        QVERIFY2(run(QStringLiteral("initdb"),
                     {QStringLiteral("-D"), m_data, QStringLiteral("-A"), QStringLiteral("trust"),
                      QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"),
                      QStringLiteral("UTF8")},
                     &log),
                 log.constData());
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        m_port = probe.serverPort();
        probe.close();
        const QString options =
            QStringLiteral("-k %1 -p %2 -c listen_addresses=''").arg(m_dir.path()).arg(m_port);
        QVERIFY2(
            run(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_data, QStringLiteral("-o"), options, QStringLiteral("-w"),
                 QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("start")},
                &log),
            log.constData());
        m_started = true;
        QVERIFY(run(QStringLiteral("createdb"),
                    {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"), QString::number(m_port),
                     QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("host")}));
    }

    void cleanupTestCase()
    {
        if (m_started)
            run(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("fast"),
                 QStringLiteral("-w"), QStringLiteral("stop")});
    }

    void noTableIsReported()
    {
        HostConnection conn;
        QString error;
        QVERIFY(!conn.open(connection(), &error));
        QCOMPARE(error, QStringLiteral("数据库中没有表 Card_Info"));
    }

    void storeAndFind()
    {
        {
            // the host's table, made the way a host writes it (unquoted names fold to lower case)
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("setup"));
            db.setHostName(m_dir.path());
            db.setPort(m_port);
            db.setDatabaseName(QStringLiteral("host"));
            db.setUserName(QStringLiteral("postgres"));
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(
                QStringLiteral("create table Card_Info(ID text, name text, sex text, people text, "
                               "Bday text, Addr text, Dep text, Vid text, photo bytea)")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));

        StoredCard card;
        card.id = QStringLiteral("110101199001011234");
        card.name = QStringLiteral("O'Brien 张");
        card.addr = QStringLiteral("北京市");
        card.vid = QStringLiteral("长期");
        card.photo = QByteArray("BM\0\1\2\3\xff", 7);
        QString error;
        for (int round = 0; round < 2; ++round) {
            HostConnection conn;
            QVERIFY2(conn.open(connection(), &error), qPrintable(error));
            QVERIFY2(CardStore(conn).save(card, &error), qPrintable(error));
        }
        card.addr = QStringLiteral("上海市");
        {
            HostConnection conn;
            QVERIFY2(conn.open(connection(), &error), qPrintable(error));
            QVERIFY2(CardStore(conn).save(card, &error), qPrintable(error));
            QSqlQuery q(conn.database());
            QVERIFY(q.exec(QStringLiteral("select count(*) from Card_Info")) && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            StoredCard found;
            QCOMPARE(CardStore(conn).find(card.id, &found, &error), CardStore::Lookup::Found);
            QCOMPARE(found.name, card.name);
            QCOMPARE(found.addr, QStringLiteral("上海市"));
            QCOMPARE(found.photo, card.photo);
            QCOMPARE(CardStore(conn).find(QStringLiteral("0") + card.id, &found, &error),
                     CardStore::Lookup::NotFound);
        }
    }
};

QTEST_GUILESS_MAIN(TestTessavoPgsql)
#include "tst_tessavo_pgsql.moc"
