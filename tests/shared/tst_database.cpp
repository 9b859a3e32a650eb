#include "TestMain.h"
#include "TestSupport.h"
#include "unitDatabase.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {
// Runs a pragma on a connection of its own and gives its answer.
QString Pragma(const QString &file, const QString &statement)
{
    // Stays empty when the file does not open, the statement fails or it returns no row.
    QString answer;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pragma"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement) && query.next())
                answer = query.value(0).toString();
        }
    }
    // Dropping the connection after each call lets the next call add one under the same name.
    QSqlDatabase::removeDatabase(QStringLiteral("pragma"));
    return answer;
}
} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private:
    // a fresh copy of the shipped database in its own folder
    struct Folder
    {
        // The folder and its copy are deleted when the Folder goes out of scope at the end of each
        // test.
        QTemporaryDir dir;
        // This member is initialised after dir because members are initialised in declaration
        // order. It is false if the folder could not be made or the copy failed, and every test
        // checks it before opening the database.
        bool ok = dir.isValid() && QFile::copy(QStringLiteral(QUORLAN_DIST_DIR "/desktop/Quorlan.db"),
                                               dir.filePath(QStringLiteral("Quorlan.db")));
        // The path ends in a separator, so file names can be appended to it directly, as in
        // f.path() + "Quorlan.db".
        QString path() const { return dir.path() + u'/'; }
    };

private slots:
    // Each row holds a text that could be taken for SQL: quotes, colon or placeholder-like
    // markers, Chinese with a CR LF line break, and a statement fragment. The test expects every
    // one of them back exactly as written.
    void errRecordsStoredUnchanged_data()
    {
        QTest::addColumn<QString>("oper");
        QTest::addColumn<QString>("info");
        QTest::newRow("apostrophe") << "O'Neil"
                                    << "it's '' quoted";
        QTest::newRow("colons") << "user"
                                << "failed at 12:30:45 :name ?1 @p $x";
        QTest::newRow("chinese and line break")
            << QStringLiteral("张三") << QStringLiteral("打印失败：\r\n找不到模板");
        QTest::newRow("statement text") << "x'); DROP TABLE ErrRecord; --"
                                        << "";
    }

    // The database is new for each row, so exactly one record exists after the write.
    void errRecordsStoredUnchanged()
    {
        QFETCH(QString, oper);
        QFETCH(QString, info);
        Folder f;
        QVERIFY(f.ok);
        TdmDatabase db(f.path());
        QVERIFY(db.isConnected());
        db.WriteErrRecord(QStringLiteral("Prod"), QString(), oper, QStringLiteral("报表"), info);
        const QList<ErrRecordRow> rows = ReadErrRecords(f.path());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].productName, QStringLiteral("Prod"));
        QCOMPARE(rows[0].totalCompany, QStringLiteral(""));
        QCOMPARE(rows[0].oper, oper);
        QCOMPARE(rows[0].errType, QStringLiteral("报表"));
        QCOMPARE(rows[0].errInfo, info);
        // ErrTime comes from the database: local time of the insert
        const QDateTime t = QDateTime::fromString(rows[0].errTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(t.isValid(), qPrintable(rows[0].errTime));
        // The two-minute margin allows for slow runs. It also fails a stamp written in another
        // time zone unless that zone's offset is under two minutes.
        QVERIFY(qAbs(t.secsTo(QDateTime::currentDateTime())) < 120);
        // empty values are stored as empty texts, never NULL
        DataSet ds;
        // Counting with IS NOT NULL tells an empty text apart from NULL, which ReadErrRecords
        // alone would not show once both became empty QStrings.
        QVERIFY(db.OpenSQL(
            QStringLiteral(
                "SELECT count(*) AS n FROM ErrRecord WHERE TotalCompany = '' AND TotalCompany IS NOT NULL"),
            ds));
        QCOMPARE(ds.value(0).toInt(), 1);
    }

    // A huge text makes a bounded record, and the table keeps only the newest records.
    void errRecordsAreBounded()
    {
        Folder f;
        QVERIFY(f.ok);
        TdmDatabase db(f.path());
        QVERIFY(db.isConnected());
        // The text is ten million characters, far above MaxErrTextLength, so every cut column
        // shows the bound.
        const QString huge = QStringLiteral("名").repeated(10 * 1024 * 1024);
        const QString exact(TdmDatabase::MaxErrTextLength, u'x');
        db.WriteErrRecord(huge, QString(), huge, QStringLiteral("报表"), huge);
        db.WriteErrRecord(QString(), QString(), QString(), exact, QString());
        QList<ErrRecordRow> rows = ReadErrRecords(f.path());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].productName.size(), TdmDatabase::MaxErrTextLength);
        QVERIFY(rows[0].oper.endsWith(u'…'));
        QVERIFY(huge.startsWith(rows[0].errInfo.chopped(1)));
        // ReadErrRecords lists records oldest first, so rows[1] is the second write.
        QCOMPARE(rows[1].errType, exact); // a text at the bound is kept whole

        // With 2 records already written, 12 more make 14. Only the newest 5 may stay: infos 7, 8,
        // 9, 10 and 11, in that order.
        db.MaxErrRecords = 5;
        for (int i = 0; i < 12; ++i)
            db.WriteErrRecord(QString(), QString(), QString(), QStringLiteral("报表"), QString::number(i));
        rows = ReadErrRecords(f.path());
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.first().errInfo, QStringLiteral("7"));
        QCOMPARE(rows.last().errInfo, QStringLiteral("11"));
    }

    // Long records are bounded in bytes as well: the oldest go, and the file stops growing.
    void errRecordsAreBoundedInBytes()
    {
        Folder f;
        QVERIFY(f.ok);
        const QString file = f.path() + QStringLiteral("Quorlan.db");
        // The bound is 1 MiB, 1048576 bytes.
        const qint64 bound = 1 << 20;
        const QString text = QStringLiteral("名").repeated(TdmDatabase::MaxErrTextLength); // 12 KB a column
        {
            TdmDatabase db(f.path());
            QVERIFY(db.isConnected());
            // The bound is set before the first write, so every insert below is checked against
            // it.
            db.MaxErrBytes = bound;
            // 36 KB a record, 400 records: 14 times the bound.
            for (int i = 0; i < 400; ++i)
                db.WriteErrRecord(text, QString(), text, QStringLiteral("报表"), QString::number(i) + text);
        }
        // Everything the log holds, written back into the file.
        QCOMPARE(Pragma(file, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")), QStringLiteral("0"));
        const qint64 size = QFileInfo(file).size();
        // Tying the file size to the page count times the page size makes sure the bound below
        // measures the database pages themselves.
        QCOMPARE(size, Pragma(file, QStringLiteral("PRAGMA page_count")).toLongLong() *
                           Pragma(file, QStringLiteral("PRAGMA page_size")).toLongLong());
        // One eighth of slack gives a ceiling of 1048576 + 131072 = 1179648 bytes.
        QVERIFY2(size <= bound + bound / 8, qPrintable(QStringLiteral("%1 bytes").arg(size)));

        const QList<ErrRecordRow> rows = ReadErrRecords(f.path());
        // At about 36 KB a record, 1 MiB holds roughly 28 records. The range 16 to 29 allows for
        // page overhead and for deletion running ahead of the bound.
        QVERIFY2(rows.size() >= 16 && rows.size() < 30, qPrintable(QString::number(rows.size())));
        // The newest records, in order, without a gap.
        for (qsizetype i = 0; i < rows.size(); ++i)
            QVERIFY(rows[i].errInfo.startsWith(QString::number(400 - rows.size() + i) + u'名'));
    }

    void purgeKeepsThirtyDays()
    {
        Folder f;
        QVERIFY(f.ok);
        TdmDatabase db(f.path());
        const QDate today = QDate::currentDate();
        const QStringList times{
            today.addDays(-31).toString(QStringLiteral("yyyy-MM-dd 23:59:59")), // 31 calendar days: goes
            today.addDays(-45).toString(QStringLiteral("yyyy-MM-dd 12:00:00")), // goes
            today.addDays(-30).toString(QStringLiteral("yyyy-MM-dd 00:00:00")), // exactly 30 days: stays
            today.addDays(-30).toString(QStringLiteral("yyyy-MM-dd 23:59:59")), // stays
            today.toString(QStringLiteral("yyyy-MM-dd 00:00:01")),              // stays
        };
        // ErrTime is bound directly so the test controls the stored stamps, which WriteErrRecord
        // would set to now.
        for (const QString &t : times)
            QVERIFY(
                db.ExecSQL(QStringLiteral("INSERT INTO ErrRecord(ErrType, ErrTime) VALUES('t', ?)"), {t}));
        // The cut is by calendar date, not by 30 times 24 hours. Day -30 at 00:00:00 is more than
        // 720 hours old at any time after midnight, yet it stays, while day -31 at 23:59:59 goes.
        db.PurgeErrRecords(30);
        QStringList left;
        for (const ErrRecordRow &r : ReadErrRecords(f.path()))
            left << r.errTime;
        // The three survivors come back in insertion order.
        QCOMPARE(left, times.mid(2));

        // This empties the table so the next purge runs on no rows.
        db.ExecSQL(QStringLiteral("DELETE FROM ErrRecord"));
        db.PurgeErrRecords(30); // empty table: nothing happens, nothing raised
        QVERIFY(ReadErrRecords(f.path()).isEmpty());
    }

    void execSql()
    {
        Folder f;
        QVERIFY(f.ok);
        TdmDatabase db(f.path());
        // 77 is a sentinel: a refused or failing statement must leave the caller's count
        // untouched.
        int rows = 77;
        // Both a whitespace-only statement and a null string are refused before anything runs.
        QVERIFY(!db.ExecSQL(QStringLiteral(" \t\r\n "), &rows));
        QVERIFY(!db.ExecSQL(QString(), &rows));
        QCOMPARE(rows, 77);
        // A statement that matches nothing still succeeds, and the count is set to 0.
        QVERIFY(db.ExecSQL(QStringLiteral("UPDATE ErrRecord SET ErrType = 'x' WHERE 1 = 0"), &rows));
        QCOMPARE(rows, 0);
        db.WriteErrRecord({}, {}, {}, QStringLiteral("a"), {});
        db.WriteErrRecord({}, {}, {}, QStringLiteral("b"), {});
        // Leading whitespace and a colon inside a literal do not stop execution, and both records
        // are counted.
        QVERIFY(db.ExecSQL(QStringLiteral("\n UPDATE ErrRecord SET ErrInfo = 'at 10:00' "), &rows));
        QCOMPARE(rows, 2);
        rows = 77;
        QVERIFY(!db.ExecSQL(QStringLiteral("UPDATE NoSuchTable SET x = 1"), &rows));
        QCOMPARE(rows, 77);
        // This overload takes the bound values before the row-count pointer; only the "a" record
        // is deleted.
        QVERIFY(db.ExecSQL(QStringLiteral("DELETE FROM ErrRecord WHERE ErrType = ?"), {QStringLiteral("a")},
                           &rows));
        QCOMPARE(rows, 1);
    }

    void openSql()
    {
        Folder f;
        QVERIFY(f.ok);
        TdmDatabase db(f.path());
        QVERIFY(db.ExecSQL(QStringLiteral(
            "INSERT INTO ReportBind(ProductName, TotalCompany, PrintType, UseRange, PrinterName) "
            "VALUES('Prod', 'Co', '销售单', 'A', 'PDF')")));
        // The dataset gets one field and one row before the calls, so the failing calls below can
        // be shown to leave it alone.
        DataSet ds;
        ds.addField(QStringLiteral("Before"));
        ds.createDataSet();
        ds.appendRow();
        QVERIFY(!db.OpenSQL(QStringLiteral("SELECT * FROM NoSuchTable"), ds));
        QVERIFY(!db.OpenSQL(QStringLiteral("   "), ds));
        QCOMPARE(ds.field(0).name, QStringLiteral("Before"));
        QCOMPARE(ds.recordCount(), 1);

        // The test expects 'prod' to match the stored 'Prod', so this comparison ignores case in
        // the shipped schema.
        QVERIFY(db.OpenSQL(
            QStringLiteral("SELECT * FROM ReportBind WHERE ProductName = 'prod' AND PrintType = '销售单'"),
            ds));
        // SELECT * gives five columns, the five filled by the insert above.
        QCOMPARE(ds.fieldCount(), 5);
        QCOMPARE(ds.recordCount(), 1);
        // recNo counts from 1, so the dataset is placed on its first record after the fill.
        QCOMPARE(ds.recNo(), 1);
        // Field names are looked up without regard to case.
        QCOMPARE(ds.asString(u"printername"), QStringLiteral("PDF"));

        // No row has UseRange 'B'. The result replaces the old fields with the one selected column
        // and leaves the dataset open but empty.
        QVERIFY(db.OpenSQL(QStringLiteral("SELECT PrinterName FROM ReportBind WHERE UseRange = ?"),
                           {QStringLiteral("B")}, ds));
        QCOMPARE(ds.fieldCount(), 1);
        QVERIFY(ds.isOpen());
        QVERIFY(ds.isEmpty());
    }

    // The log is written ahead: a file in rollback mode (an older installation's) is switched once.
    void journalIsWrittenAhead_data()
    {
        QTest::addColumn<bool>("rollbackFirst");
        QTest::newRow("shipped") << false;
        QTest::newRow("rollback mode") << true;
    }

    void journalIsWrittenAhead()
    {
        QFETCH(bool, rollbackFirst);
        Folder f;
        QVERIFY(f.ok);
        auto pragma = [file = QString(f.path() + QStringLiteral("Quorlan.db"))](const QString &statement) {
            return Pragma(file, statement);
        };
        if (rollbackFirst)
            QCOMPARE(pragma(QStringLiteral("PRAGMA journal_mode=DELETE")), QStringLiteral("delete"));
        {
            // Only constructing the database is needed to switch the mode. The scope closes it
            // before the file is inspected.
            TdmDatabase db(f.path());
            QVERIFY(db.isConnected());
        }
        QCOMPARE(pragma(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    }

    void missingFile()
    {
        QTemporaryDir dir;
        // The warning names the full file path, although the constructor gets the folder without a
        // trailing separator.
        ExpectWarning(QStringLiteral("找不到数据库文件：%1").arg(dir.filePath(QStringLiteral("Quorlan.db"))));
        TdmDatabase db(dir.path());
        QVERIFY(!db.isConnected());
        QVERIFY(!db.openError().isEmpty());
        QVERIFY(!db.ExecSQL(QStringLiteral("SELECT 1")));
        DataSet ds;
        QVERIFY(!db.OpenSQL(QStringLiteral("SELECT 1"), ds));
        // WriteErrRecord and PurgeErrRecords return nothing, so this only checks that they neither
        // throw nor create the file.
        db.WriteErrRecord({}, {}, {}, QStringLiteral("x"), QStringLiteral("y"));
        db.PurgeErrRecords(30);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Quorlan.db")))); // never created
    }

    void fileThatIsNoDatabase()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("Quorlan.db")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file holds 4096 bytes of 'x', which SQLite cannot open as a database.
        file.write(QByteArray(4096, 'x'));
        file.close();
        TdmDatabase db(dir.path());
        QVERIFY(!db.ExecSQL(QStringLiteral("DELETE FROM ErrRecord")));
        DataSet ds;
        QVERIFY(!db.OpenSQL(QStringLiteral("SELECT * FROM ErrRecord"), ds));
        QVERIFY(!ds.isOpen());
        db.WriteErrRecord({}, {}, {}, QStringLiteral("x"), QStringLiteral("y"));
        db.PurgeErrRecords(30);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes must be the same after every call above, so nothing wrote to the file.
        QCOMPARE(file.readAll(), QByteArray(4096, 'x'));
    }

    void severalThreads()
    {
        Folder f;
        QVERIFY(f.ok);
        TdmDatabase db(f.path());
        QList<QThread *> threads;
        for (int t = 0; t < 8; ++t) {
            // All threads share one TdmDatabase by reference. It stays valid because every thread
            // is waited for before the test returns.
            threads << QThread::create([&db, t] {
                for (int i = 0; i < 25; ++i) {
                    db.WriteErrRecord(QString::number(t), {}, {}, QStringLiteral("thread"),
                                      QString::number(i));
                    DataSet ds;
                    // The result is not checked; the read only mixes queries in with the
                    // concurrent writes.
                    db.OpenSQL(QStringLiteral("SELECT count(*) FROM ErrRecord"), ds);
                }
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            // Each thread has 60 seconds, and it is deleted only after it has finished.
            QVERIFY(t->wait(60000));
            delete t;
        }
        // Eight threads writing 25 records each must leave 8 × 25 = 200 records, with none lost.
        QCOMPARE(ReadErrRecords(f.path()).size(), 200);
    }

    void shippedSchema()
    {
        // the laid-out folder carries both tables and a Config.ini with the port
        Folder f;
        QVERIFY(f.ok);
        TdmDatabase db(f.path());
        DataSet ds;
        QVERIFY(db.OpenSQL(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                                          "('ErrRecord','ReportBind') ORDER BY name"),
                           ds));
        // The IN list filters out any other tables, so exactly 2 rows mean both expected tables
        // exist.
        QCOMPARE(ds.recordCount(), 2);
        QVERIFY(QFile::exists(QStringLiteral(QUORLAN_DIST_DIR "/desktop/Config.ini")));
    }
};

// TestDatabase declares Q_OBJECT in this source file, so the generated moc file must be included
// after the class for its slots to be found.
QUORLAN_TEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
