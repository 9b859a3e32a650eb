/*
 * Tests the library's card storage against real SQLite files: parsing of connection strings, which
 * databases HostConnection refuses to open, and how CardStore saves and finds cards. Each test
 * builds a HostDb in a temporary directory, which makes the file (and usually the Card_Info table)
 * through its own Qt SQL connection. The code under test then opens the same file through
 * HostConnection from a connection string, and the test reads the rows back through HostDb to
 * check what was written. The save helper opens a fresh HostConnection on each call, so successive
 * saves in one test never share a connection.
 */
#include "CardStore.h"
#include "ConcurrentStores.h"
#include "HostConnection.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every column is text except photo, and there is no key or unique constraint, so several rows may
// share an ID; changedCardReplacesEveryRowOfItsId relies on that.
const char *const kCardInfo = "create table Card_Info(ID text, name text, sex text, people text, Bday text, "
                              "Addr text, Dep text, Vid text, photo blob)";

// A host database file made and read with a connection of the test's own.
class HostDb
{
public:
    // With withTable false the file is opened but left without Card_Info, which is what the
    // "notable" open failure needs; m_ok is false if the open or the create statement fails.
    explicit HostDb(bool withTable = true)
    {
        m_path = m_dir.filePath(QStringLiteral("host.db"));
        // The connection is named after the temporary directory's path, which is unique per
        // instance, so each HostDb gets its own named connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_dir.path());
        db.setDatabaseName(m_path);
        m_ok = db.open() && (!withTable || QSqlQuery(db).exec(QString::fromLatin1(kCardInfo)));
    }
    ~HostDb()
    {
        // database(name, false) fetches the connection without reopening it. It is closed and
        // removed here, before m_dir is destroyed after this body, so the file is not deleted
        // while the connection is still registered.
        QSqlDatabase::database(m_dir.path(), false).close();
        QSqlDatabase::removeDatabase(m_dir.path());
    }
    bool ok() const { return m_ok; }
    QString path() const { return m_path; }
    // No Driver key is given, so this relies on parse defaulting the driver to QSQLITE, as the
    // first parseConnectionString row checks.
    QString connection() const { return QStringLiteral("Driver=QSQLITE;Database=") + m_path; }
    // Returns false on any SQL error; tests use it to seed rows and create or drop triggers behind
    // the library's back.
    bool exec(const QString &sql) { return QSqlQuery(QSqlDatabase::database(m_dir.path())).exec(sql); }
    // "ID|name|sex|people|Bday|Addr|Dep|Vid|photo length" for every row, in rowid order
    QStringList rows()
    {
        QStringList out;
        QSqlQuery q(QSqlDatabase::database(m_dir.path()));
        // Selecting both "photo is null" and length(photo) lets a NULL photo be told apart from a
        // stored one, whose byte count is shown instead; for example, the photo "BMnew" shows as
        // 5.
        q.exec(QStringLiteral("select ID,name,sex,people,Bday,Addr,Dep,Vid,photo is null,length(photo) "
                              "from Card_Info order by rowid"));
        while (q.next()) {
            QStringList v;
            // The first eight columns are turned into text, and a NULL text column becomes an
            // empty string, so a row inserted with only ID, name, Addr and Vid reads
            // "Y2|b||||c||v|null".
            for (int i = 0; i < 8; ++i)
                v << q.value(i).toString();
            v << (q.value(8).toInt() ? QStringLiteral("null") : q.value(9).toString());
            out << v.join(u'|');
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_ok = false;
};

// Only id, name, addr and photo vary between tests; the other fields are fixed so rows can be
// compared as whole strings.
StoredCard card(const QString &id, const QString &name, const QString &addr, const QByteArray &photo = "BMx")
{
    StoredCard c;
    c.id = id;
    c.name = name;
    c.sex = QStringLiteral("男");
    c.people = QStringLiteral("汉");
    c.bday = QStringLiteral("19900101");
    c.addr = addr;
    c.dep = QStringLiteral("某市公安局");
    c.vid = QStringLiteral("20200101-20400101");
    c.photo = photo;
    return c;
}

// Returns false with error filled by whichever step failed, either the open or the save.
bool save(HostDb &db, const StoredCard &c, QString *error)
{
    HostConnection conn;
    if (!conn.open(db.connection(), error))
        return false;
    return CardStore(conn).save(c, error);
}

} // namespace

class TestTessavoStore : public QObject
{
    Q_OBJECT

private slots:
    void parseConnectionString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");
        // An absent Port reads back as -1, and an absent Driver as QSQLITE.
        QTest::newRow("sqlite default driver") << "Database=/tmp/h.db"
                                               << "QSQLITE"
                                               << "/tmp/h.db"
                                               << ""
                                               << "" << -1;
        QTest::newRow("keys ignore case, blanks, last semicolon")
            << " driver = QPSQL ; DATABASE=host;Port=5433; user=clerk;"
            << "QPSQL"
            << "host"
            << "clerk"
            << "" << 5433;
        // Inside double quotes a semicolon is part of the value and a doubled quote stands for one
        // quote, so "a;b""c" yields a;b"c.
        QTest::newRow("quoted value with semicolon and quote")
            << "Driver=QPSQL;Database=h;Password=\"a;b\"\"c\";User=u"
            << "QPSQL"
            << "h"
            << "u"
            << "a;b\"c" << -1;
        QTest::newRow("path with blanks and Chinese") << QStringLiteral("Database=/tmp/我的 库.db")
                                                      << "QSQLITE" << QStringLiteral("/tmp/我的 库.db") << ""
                                                      << "" << -1;
    }

    void parseConnectionString()
    {
        QFETCH(QString, text);
        HostConnection::Settings s;
        QString error;
        QVERIFY2(HostConnection::parse(text, &s, &error), qPrintable(error));
        QTEST(s.driver, "driver");
        QTEST(s.database, "database");
        QTEST(s.user, "user");
        QTEST(s.password, "password");
        QTEST(s.port, "port");
    }

    void badConnectionString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        // A string of blanks counts as empty.
        QTest::newRow("empty") << "  " << QStringLiteral("连接串为空");
        QTest::newRow("no database") << "Driver=QSQLITE" << QStringLiteral("缺少 Database");
        QTest::newRow("unknown key") << "Database=x;Provider=Microsoft.Jet"
                                     << QStringLiteral("不认识的名称 Provider");
        // Keys are compared without regard to case, so Database and database count as the same key
        // repeated.
        QTest::newRow("repeated key") << "Database=x;database=y" << QStringLiteral("database 出现了两次");
        QTest::newRow("no equals") << "Database=x;junk" << QStringLiteral("“junk”不是“名称=值”");
        QTest::newRow("open quote") << "Database=\"x;y" << QStringLiteral("Database 的值缺少结尾的引号");
        QTest::newRow("bad port") << "Database=x;Port=99999" << QStringLiteral("Port 不是端口号：99999");
    }

    void badConnectionString()
    {
        QFETCH(QString, text);
        QFETCH(QString, detail);
        HostConnection::Settings s;
        QString error;
        QVERIFY(!HostConnection::parse(text, &s, &error));
        // Every parse error carries the same leading text, followed by the detail for that row.
        QCOMPARE(error, QStringLiteral("数据库连接串不正确：") + detail);
    }

    // The library opens what the host made and nothing else: a missing file stays missing.
    void openFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "missing" << QStringLiteral("数据库不存在：");
        QTest::newRow("folder, not a file") << "folder" << QStringLiteral("数据库不存在：");
        QTest::newRow("no table") << "notable" << QStringLiteral("数据库中没有表 Card_Info");
        QTest::newRow("not a database") << "garbage" << QStringLiteral("打开数据库失败：");
        QTest::newRow("driver missing") << "driver" << QStringLiteral("数据库驱动不可用：QNOSUCH");
    }

    void openFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("host.db"));
        QString text = QStringLiteral("Database=") + path;
        // Built for every row, though only the "notable" case uses its connection string.
        HostDb empty(false);
        if (setup == u"folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("host.db")));
        } else if (setup == u"notable") {
            QVERIFY(empty.ok());
            text = empty.connection();
        } else if (setup == u"garbage") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 4096 bytes of 'x' form a file that exists but is not a database; only the message
            // prefix is checked because the driver's own text follows it.
            f.write(QByteArray(4096, 'x'));
        } else if (setup == u"driver") {
            text = QStringLiteral("Driver=QNOSUCH;Database=x");
        }
        HostConnection conn;
        QString error;
        QVERIFY(!conn.open(text, &error));
        QVERIFY2(error.startsWith(message), qPrintable(error));
        // Opening a missing file must not create it, unlike a plain QSQLITE open.
        if (setup == u"missing")
            QVERIFY(!QFile::exists(path));
    }

    // The driver's name is read without regard to letter case, like the keys.
    void driverNameInAnyCase_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::newRow("lower case") << "qsqlite";
        QTest::newRow("mixed case") << "QSqlite";
    }

    void driverNameInAnyCase()
    {
        QFETCH(QString, driver);
        HostDb db;
        QVERIFY(db.ok());
        HostConnection conn;
        QString error;
        // The key is also written in lower case here, so both the key and the driver name are
        // matched without regard to case.
        QVERIFY2(conn.open(QStringLiteral("driver=%1;Database=%2").arg(driver, db.path()), &error),
                 qPrintable(error));
        QVERIFY2(CardStore(conn).save(card(QStringLiteral("X9"), QStringLiteral("a"), QStringLiteral("b")),
                                      &error),
                 qPrintable(error));
        QCOMPARE(db.rows().size(), 1);
    }

    // Readers storing the same card at once: every store succeeds and one row remains.
    void concurrentStoresKeepOneRow()
    {
        HostDb db;
        QVERIFY(db.ok());
        // The first lambda gives the card ID for each round. The second counts that ID's rows,
        // anchoring the pattern at the start and ending it with the separator so that "ID1" does
        // not also match "ID10".
        const ConcurrentStoreResult result = StoreConcurrently(
            db.connection(), 8, 10, [](int round) { return QStringLiteral("ID%1").arg(round); },
            [&db](const QString &id) {
                return int(db.rows().filter(QRegularExpression(QStringLiteral("^%1\\|").arg(id))).size());
            });
        // Both lists must be empty: failures holds failed stores, and rounds holds entries
        // reported per round.
        QVERIFY2(result.failures.isEmpty(), qPrintable(result.failures.join(u'\n')));
        QVERIFY2(result.rounds.isEmpty(), qPrintable(result.rounds.join(u'\n')));
    }

    void sameCardTwiceKeepsOneRow()
    {
        HostDb db;
        QVERIFY(db.ok());
        QString error;
        QVERIFY2(
            save(db,
                 card(QStringLiteral("110101199001011234"), QStringLiteral("张三"), QStringLiteral("北京市")),
                 &error),
            qPrintable(error));
        const QStringList first = db.rows();
        QCOMPARE(first.size(), 1);
        // equal on ID, name, Addr and Vid: nothing changes, not even the photo or the other fields
        StoredCard again = card(QStringLiteral("110101199001011234"), QStringLiteral("张三"),
                                QStringLiteral("北京市"), "BMlonger photo");
        // These fields and the longer photo differ from the stored row but are not among the
        // compared four, so the row must stay exactly as first written.
        again.sex = QStringLiteral("女");
        again.dep = QStringLiteral("别的机关");
        QVERIFY2(save(db, again, &error), qPrintable(error));
        QCOMPARE(db.rows(), first);
    }

    void changedCardReplacesEveryRowOfItsId()
    {
        HostDb db;
        QVERIFY(db.ok());
        // two stale rows with the ID (written by someone else) and one of another card
        QVERIFY(db.exec(QStringLiteral("insert into Card_Info(ID,name,Addr,Vid) values "
                                       "('X1','a','old1','v'),('X1','a','old2','v'),('Y2','b','c','v')")));
        QString error;
        QVERIFY2(save(db, card(QStringLiteral("X1"), QStringLiteral("a"), QStringLiteral("新地址"), "BMnew"),
                      &error),
                 qPrintable(error));
        // The two stale X1 rows are gone and the new X1 row is inserted after Y2, so it comes last
        // in rowid order; its photo length is 5.
        QCOMPARE(db.rows(),
                 QStringList({QStringLiteral("Y2|b||||c||v|null"),
                              QStringLiteral("X1|a|男|汉|19900101|新地址|某市公安局|20200101-20400101|5")}));
    }

    void valuesStoredAsGiven_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("apostrophe in name") << "1"
                                            << "O'Brien";
        QTest::newRow("apostrophe in id") << "1'2"
                                          << "x";
        // If values were spliced into statement text, this name would end the statement early;
        // storing it unchanged in a single row shows values are passed as bound data.
        QTest::newRow("statement text") << "1"
                                        << "x'); delete from Card_Info; --";
        QTest::newRow("parameter marks") << "1"
                                         << ":name ? @p $1";
    }

    void valuesStoredAsGiven()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        HostDb db;
        QVERIFY(db.ok());
        QString error;
        QVERIFY2(save(db, card(id, name, QStringLiteral("addr")), &error), qPrintable(error));
        // the second save must find the equal row through the same values
        QVERIFY2(save(db, card(id, name, QStringLiteral("addr")), &error), qPrintable(error));
        const QStringList rows = db.rows();
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.first().startsWith(id + u'|' + name + u'|'), qPrintable(rows.first()));
    }

    void noPhotoIsNull()
    {
        HostDb db;
        QVERIFY(db.ok());
        QString error;
        // An empty QByteArray must be stored as NULL, not as a zero-length blob; section 8 of a
        // row is the photo field.
        QVERIFY2(save(db, card(QStringLiteral("7"), QStringLiteral("n"), QStringLiteral("a"), {}), &error),
                 qPrintable(error));
        QCOMPARE(db.rows().value(0).section(u'|', 8), QStringLiteral("null"));
    }

    // When the insert fails, the delete before it is undone: the earlier card stays.
    void failedInsertKeepsEarlierRow()
    {
        HostDb db;
        QVERIFY(db.ok());
        QString error;
        QVERIFY(save(db, card(QStringLiteral("9"), QStringLiteral("n"), QStringLiteral("old")), &error));
        const QStringList before = db.rows();
        // raise(abort) makes every insert fail with the given message, while deletes still run.
        QVERIFY(db.exec(QStringLiteral("create trigger refuse before insert on Card_Info "
                                       "begin select raise(abort, 'insert refused'); end")));
        QVERIFY(!save(db, card(QStringLiteral("9"), QStringLiteral("n"), QStringLiteral("new")), &error));
        QVERIFY2(error.startsWith(QStringLiteral("保存身份证信息失败：")) &&
                     error.contains(u"insert refused"),
                 qPrintable(error));
        // Unchanged rows show that the delete of the old card was undone along with the failed
        // insert.
        QCOMPARE(db.rows(), before);
        // and the connection is usable afterwards: the database is not left inside a transaction
        QVERIFY(db.exec(QStringLiteral("drop trigger refuse")));
        QVERIFY2(save(db, card(QStringLiteral("9"), QStringLiteral("n"), QStringLiteral("new")), &error),
                 qPrintable(error));
        QCOMPARE(db.rows().size(), 1);
        // The new address replaced the old one, and the row count above shows it was not added
        // next to it.
        QVERIFY(db.rows().first().contains(u"|new|"));
    }

    void findMatchesIdExactly_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("found");
        QTest::newRow("equal") << "110101199001011234" << true;
        // The ID must match the whole stored text, not a suffix, a prefix or a LIKE pattern.
        QTest::newRow("longer text ending with the id") << "X110101199001011234" << false;
        QTest::newRow("prefix") << "1101011990" << false;
        QTest::newRow("pattern") << "%" << false;
        // Looking up an empty ID must give NotFound even though a row with an empty ID was seeded.
        QTest::newRow("empty") << "" << false;
    }

    void findMatchesIdExactly()
    {
        QFETCH(QString, id);
        QFETCH(bool, found);
        HostDb db;
        QVERIFY(db.ok());
        // a row with an empty ID must never match everything
        QVERIFY(db.exec(QStringLiteral("insert into Card_Info(ID,name) values ('','empty')")));
        QString error;
        QVERIFY(save(
            db,
            card(QStringLiteral("110101199001011234"), QStringLiteral("张三"), QStringLiteral("北京"), "BMp"),
            &error));
        HostConnection conn;
        QVERIFY2(conn.open(db.connection(), &error), qPrintable(error));
        StoredCard got;
        // A fresh connection is opened for the lookup, so find reads what the earlier save
        // committed rather than anything held by the saving connection.
        const CardStore::Lookup r = CardStore(conn).find(id, &got, &error);
        QCOMPARE(r, found ? CardStore::Lookup::Found : CardStore::Lookup::NotFound);
        if (found) {
            QCOMPARE(got.name, QStringLiteral("张三"));
            QCOMPARE(got.addr, QStringLiteral("北京"));
            QCOMPARE(got.photo, QByteArray("BMp"));
        }
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestTessavoStore)
#include "tst_tessavo_store.moc"
