/*
 * Runs HostConnection and CardStore against a PostgreSQL database that initTestCase creates for
 * this process and cleanupTestCase drops, with host, port and user taken from the environment.
 * Slots run in declaration order: noTableIsReported opens before any table exists. storeAndFind
 * then creates Card_Info and checks that repeated saves of one card update a single row, that text
 * and binary photo bytes round-trip, and that a longer id finds nothing.
 * concurrentStoresKeepOneRow passes the connection string and a row counter to StoreConcurrently.
 */
#include "CardStore.h"
#include "ConcurrentStores.h"
#include "HostConnection.h"
#include "TestMain.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <unistd.h>

// The card store on PostgreSQL through QPSQL: the same statements, in a database of the test's own on the
// private server that scripts/with-postgres.sh starts for the tests (QUORLAN_TEST_PGHOST, _PGPORT, _PGUSER).
class TestTessavoPgsql : public QObject
{
    Q_OBJECT

    QString m_host;
    int m_port = 0;
    QString m_user;
    // The process id keeps parallel runs against one server from sharing a database name.
    QString m_database = QStringLiteral("tessavo_host_%1").arg(getpid());
    // Set only after creation succeeds, so cleanup never drops a database this run did not make.
    bool m_created = false;

    // Runs one statement on the server's own database (creating and dropping the test's database).
    bool admin(const QString &statement)
    {
        // Connects to the postgres database, because PostgreSQL cannot drop a database while
        // connected to it; the inner scope ends db before removeDatabase.
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
            db.setHostName(m_host);
            db.setPort(m_port);
            db.setUserName(m_user);
            db.setDatabaseName(QStringLiteral("postgres"));
            ok = db.open() && QSqlQuery(db).exec(statement);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
        return ok;
    }

    QString connection() const
    {
        // The last arg call fills %3 and %4 together, after %1 and %2 were replaced in turn.
        return QStringLiteral("Driver=QPSQL;Host=%1;Port=%2;Database=%3;User=%4")
            .arg(m_host)
            .arg(m_port)
            .arg(m_database, m_user);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")));
        m_host = qEnvironmentVariable("QUORLAN_TEST_PGHOST");
        m_port = qEnvironmentVariableIntValue("QUORLAN_TEST_PGPORT");
        m_user = qEnvironmentVariable("QUORLAN_TEST_PGUSER", QStringLiteral("postgres"));
        // Fails rather than skips when no server is named.
        QVERIFY2(!m_host.isEmpty() && m_port > 0,
                 "no PostgreSQL server named: run through scripts/with-postgres.sh (make test does)");
        QVERIFY2(admin(QStringLiteral("create database ") + m_database), "cannot create the test database");
        m_created = true;
    }

    void cleanupTestCase()
    {
        if (m_created)
            admin(QStringLiteral("drop database if exists ") + m_database);
    }

    void noTableIsReported()
    {
        HostConnection conn;
        QString error;
        // Runs before storeAndFind creates the table, so open must fail and report the missing
        // table.
        QVERIFY(!conn.open(connection(), &error));
        QCOMPARE(error, QStringLiteral("数据库中没有表 Card_Info"));
    }

    void storeAndFind()
    {
        {
            // the host's table, made the way a host writes it (unquoted names fold to lower case)
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("setup"));
            db.setHostName(m_host);
            db.setPort(m_port);
            db.setDatabaseName(m_database);
            db.setUserName(m_user);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(
                QStringLiteral("create table Card_Info(ID text, name text, sex text, people text, "
                               "Bday text, Addr text, Dep text, Vid text, photo bytea)")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));

        StoredCard card;
        card.id = QStringLiteral("110101199001011234");
        // The apostrophe and non-ASCII text test quoting. The photo holds a NUL and a 0xff byte,
        // so only a binary round trip keeps it equal.
        card.name = QStringLiteral("O'Brien 张");
        card.addr = QStringLiteral("北京市");
        card.vid = QStringLiteral("长期");
        card.photo = QByteArray("BM\0\1\2\3\xff", 7);
        QString error;
        // Two saves on fresh connections, then a third with a new address; a count of 1 shows
        // saves replace the row rather than add one.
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
            // A longer id ending in the stored one must not match.
            QCOMPARE(CardStore(conn).find(QStringLiteral("0") + card.id, &found, &error),
                     CardStore::Lookup::NotFound);
        }
    }

    // Readers storing the same card at once (each with a connection of its own, as host processes
    // would): every store succeeds and one row remains.
    void concurrentStoresKeepOneRow()
    {
        // Each round's id is P plus the round number. The counting lambda opens a connection of
        // its own and returns -1 when it cannot count.
        const ConcurrentStoreResult result = StoreConcurrently(
            connection(), 8, 20, [](int round) { return QStringLiteral("P%1").arg(round); },
            [this](const QString &id) {
                HostConnection conn;
                QString error;
                if (!conn.open(connection(), &error))
                    return -1;
                QSqlQuery q(conn.database());
                q.prepare(QStringLiteral("select count(*) from Card_Info where ID=?"));
                q.addBindValue(id);
                return q.exec() && q.next() ? q.value(0).toInt() : -1;
            });
        // Both lists must be empty; their joined lines become the failure message.
        QVERIFY2(result.failures.isEmpty(), qPrintable(result.failures.join(u'\n')));
        QVERIFY2(result.rounds.isEmpty(), qPrintable(result.rounds.join(u'\n')));
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestTessavoPgsql)
#include "tst_tessavo_pgsql.moc"
