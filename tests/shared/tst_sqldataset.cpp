/*
 * Checks FillDataSetFromQuery, which copies a query's columns and rows into a DataSet, against an
 * in-memory SQLite table made once in initTestCase. Each test starts from before(), a one-row
 * dataset, so that checkUnchanged can show a failed fill leaves the target as it was. This holds
 * whether the failure comes back as false with error text or is thrown as Exception.
 */
#include "Exception.h"
#include "SqlDataSet.h"
#include "TestMain.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

class TestSqlDataSet : public QObject
{
    Q_OBJECT

private:
    // Passing false fetches the connection opened in initTestCase without opening it again.
    QSqlDatabase db() const { return QSqlDatabase::database(QStringLiteral("sqldataset"), false); }

    // a dataset with one row of its own, to see that a failed fill leaves it alone
    static DataSet before()
    {
        DataSet ds;
        ds.addField(QStringLiteral("Before"));
        ds.createDataSet();
        ds.appendRow();
        ds.setValue(0, QStringLiteral("kept"));
        return ds;
    }
    static void checkUnchanged(const DataSet &ds)
    {
        QCOMPARE(ds.fieldCount(), 1);
        QCOMPARE(ds.field(0).name, QStringLiteral("Before"));
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.valueAt(0, 0).toString(), QStringLiteral("kept"));
    }

private slots:
    void initTestCase()
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sqldataset"));
        // An in-memory database lasts only as long as its connection, so every test shares these
        // rows.
        d.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(d.open());
        QSqlQuery q(d);
        QVERIFY(
            q.exec(QStringLiteral("CREATE TABLE t(Id INTEGER, Name VARCHAR(20), Price REAL, Data BLOB)")));
        // Row 2 is NULL in every column but Id, and row 3 has a blob of zero length.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO t VALUES(1, 'one', 1.5, x'00ff'), (2, NULL, NULL, NULL), "
                                      "(3, 'three', 3.25, x'')")));
    }

    void cleanupTestCase() { QSqlDatabase::removeDatabase(QStringLiteral("sqldataset")); }

    void fillsFieldsRowsAndNulls()
    {
        QSqlQuery q(db());
        // A forward-only query can be walked only once, so the fill has to work in a single pass.
        q.setForwardOnly(true);
        QVERIFY(q.exec(QStringLiteral("SELECT Id, Name, Price, Data FROM t ORDER BY Id")));
        DataSet ds = before();
        QString error;
        QVERIFY(FillDataSetFromQuery(q, ds, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(ds.fieldCount(), 4);
        QCOMPARE(ds.field(0).type, FieldType::Integer);
        QCOMPARE(ds.field(1).type, FieldType::String);
        // The text field is at least 255 long, although the column is declared VARCHAR(20).
        QVERIFY(ds.field(1).size >= 255);
        QCOMPARE(ds.field(2).type, FieldType::Float);
        QCOMPARE(ds.field(3).type, FieldType::Blob);
        QCOMPARE(ds.recordCount(), 3);
        QCOMPARE(ds.recNo(), 1);
        QCOMPARE(ds.value(0).toLongLong(), 1);
        QCOMPARE(ds.value(u"data").toByteArray(), QByteArray("\x00\xff", 2));
        // valueAt takes a zero-based row and column, so row 1 is Id 2, with NULL Name and Price.
        QVERIFY(ds.valueAt(1, 1).isNull());
        QVERIFY(ds.valueAt(1, 2).isNull());
        QCOMPARE(ds.valueAt(2, 2).toDouble(), 3.25);
    }

    void emptyResultIsOpen()
    {
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("SELECT Name FROM t WHERE Id < 0")));
        DataSet ds = before();
        QVERIFY(FillDataSetFromQuery(q, ds));
        QCOMPARE(ds.fieldCount(), 1);
        QCOMPARE(ds.field(0).name, QStringLiteral("Name"));
        QVERIFY(ds.isOpen());
        QVERIFY(ds.isEmpty());
        QVERIFY(ds.eof());
    }

    void failureWhileReadingLeavesDataSetAlone()
    {
        // the second row fails in the engine (integer overflow), after the first was read; no ORDER BY,
        // so that rows are computed one by one
        QSqlQuery q(db());
        q.setForwardOnly(true);
        QVERIFY(q.exec(QStringLiteral(
            "SELECT CASE WHEN Id = 2 THEN abs(Id * 0 - 9223372036854775807 - 1) ELSE Id END FROM t")));
        DataSet ds = before();
        QString error;
        // The fill reports the failure through the return value and the error text, not by
        // throwing.
        QVERIFY(!FillDataSetFromQuery(q, ds, &error));
        QVERIFY(!error.isEmpty());
        checkUnchanged(ds);
    }

    void valueThatDoesNotConvertRaises()
    {
        QSqlQuery q(db());
        // SQLite keeps 'not a number' as text in the INTEGER column because it cannot convert it.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO t(Id) VALUES('not a number')")));
        // Ordering by rowid puts the text row after the three integer rows.
        QVERIFY(q.exec(QStringLiteral("SELECT Id FROM t ORDER BY rowid")));
        DataSet ds = before();
        QVERIFY_THROWS_EXCEPTION(Exception, FillDataSetFromQuery(q, ds));
        checkUnchanged(ds);
        // The row is removed again because all the tests share the table.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM t WHERE Id = 'not a number'")));
    }
};

// TestSqlDataSet declares Q_OBJECT in this source file, so its moc file is included here.
QUORLAN_TEST_GUILESS_MAIN(TestSqlDataSet)
#include "tst_sqldataset.moc"
