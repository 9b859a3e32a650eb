/*
 * Tests DataSet, an in-memory table. Fields are declared with addField, createDataSet opens the
 * set, and rows are appended and edited through a cursor moved by first, next, prior, last and
 * setRecNo. Field lookup ignores letter case and returns the first match. toPacket turns fields
 * and rows into bytes that loadPacket reads back. A rejected packet must fail with an error
 * message and leave the target as it was.
 */
#include "DataSet.h"
#include "Exception.h"
#include "TestMain.h"

#include <QDateTime>
#include <QTest>

class TestDataSet : public QObject
{
    Q_OBJECT

private:
    // Three rows: row1/10, row2/20 and row3/30. setValue is called with names in a different case
    // from the declared ones, so the fixture itself relies on case-insensitive lookup.
    static DataSet threeRows()
    {
        DataSet ds;
        ds.addField(QStringLiteral("Name"), FieldType::String, 20);
        ds.addField(QStringLiteral("Qty"), FieldType::Integer);
        ds.createDataSet();
        for (int i = 1; i <= 3; ++i) {
            ds.appendRow();
            ds.setValue(u"name", QStringLiteral("row%1").arg(i));
            ds.setValue(u"QTY", i * 10);
        }
        return ds;
    }

private slots:
    void closedDataSet()
    {
        DataSet ds;
        ds.addField(QStringLiteral("A"));
        QVERIFY(!ds.isOpen());
        QVERIFY(ds.isEmpty());
        // Before createDataSet, reading or moving throws, even though the field list already
        // exists.
        QVERIFY_THROWS_EXCEPTION(Exception, ds.recordCount());
        QVERIFY_THROWS_EXCEPTION(Exception, ds.value(u"A"));
        QVERIFY_THROWS_EXCEPTION(Exception, ds.first());
        QVERIFY_THROWS_EXCEPTION(Exception, ds.appendRow());
        ds.createDataSet();
        QVERIFY(ds.isEmpty());
        QCOMPARE(ds.recordCount(), 0);
        QVERIFY(ds.eof());
        QVERIFY(ds.bof());
        QCOMPARE(ds.recNo(), 0);
        QVERIFY(!ds.value(u"a").isValid()); // empty open dataset: null
        // An open empty set reads null but throws on a write, because there is no current row.
        QVERIFY_THROWS_EXCEPTION(Exception, ds.setValue(u"a", 1));
        ds.appendRow();
        QVERIFY(!ds.isEmpty());
        ds.close();
        QVERIFY(ds.isEmpty());
        // close drops the rows but keeps the fields.
        QCOMPARE(ds.fieldCount(), 1); // the structure stays
    }

    void cursorWalk()
    {
        DataSet ds = threeRows();
        QStringList seen;
        // The loop ends when next is called on row 3: eof becomes true while recNo stays at 3.
        for (ds.first(); !ds.eof(); ds.next())
            seen << ds.asString(u"Name") + u'/' + QString::number(ds.recNo());
        QCOMPARE(seen,
                 QStringList({QStringLiteral("row1/1"), QStringLiteral("row2/2"), QStringLiteral("row3/3")}));
        QCOMPARE(ds.recNo(), 3); // next past the end stays on the last row
        ds.last();
        // last also leaves eof set while sitting on row 3, so the backward walk still reads row 3
        // first.
        QVERIFY(ds.eof());
        seen.clear();
        // prior on row 1 sets bof, which ends the loop after three reads.
        while (!ds.bof()) {
            seen << ds.asString(0);
            ds.prior();
        }
        QCOMPARE(seen, QStringList({QStringLiteral("row3"), QStringLiteral("row2"), QStringLiteral("row1")}));
        ds.setRecNo(2);
        QCOMPARE(ds.asString(u"name"), QStringLiteral("row2"));
        // Record numbers start at 1, so 4 is past three rows.
        QVERIFY_THROWS_EXCEPTION(Exception, ds.setRecNo(4));
        ds.deleteRow();
        QCOMPARE(ds.recordCount(), 2);
        // After row 2 is deleted, the cursor lands on the row that followed it, which is now
        // number 2.
        QCOMPARE(ds.asString(u"name"), QStringLiteral("row3"));
        ds.deleteRow();
        // Rows are now row1 and row3, with the cursor on row3, the last one. Deleting it moves the
        // cursor back to row1.
        QCOMPARE(ds.asString(u"name"), QStringLiteral("row1")); // the last row went: back to the one before
        ds.emptyDataSet();
        QVERIFY(ds.isEmpty());
        QVERIFY(ds.eof());
    }

    void fieldsIgnoreCase()
    {
        DataSet ds = threeRows();
        QCOMPARE(ds.fieldIndex(u"NAME"), 0);
        QCOMPARE(ds.fieldIndex(u"qty"), 1);
        QCOMPARE(ds.fieldIndex(u"none"), -1);
        ds.first();
        QVERIFY_THROWS_EXCEPTION(Exception, ds.value(u"none"));
        QVERIFY_THROWS_EXCEPTION(Exception, ds.setValue(u"none", 1));
        QCOMPARE(ds.value(u"Qty").toLongLong(), 10);
        // An integer field rejects text that is not a number but accepts digits with spaces around
        // them, stored as 42.
        QVERIFY_THROWS_EXCEPTION(Exception, ds.setValue(u"qty", QStringLiteral("ten")));
        ds.setValue(u"qty", QStringLiteral(" 42 "));
        QCOMPARE(ds.valueAt(0, 1).toLongLong(), 42);
    }

    void manyFieldsAndDuplicateNames_data()
    {
        QTest::addColumn<int>("fields");
        QTest::newRow("few") << 4;
        QTest::newRow("many") << 40;
    }

    void manyFieldsAndDuplicateNames()
    {
        QFETCH(int, fields);
        DataSet ds;
        for (int i = 0; i < fields; ++i)
            ds.addField(QStringLiteral("Field%1").arg(i));
        // The duplicate goes in at index `fields`. Lookup ignores case, so both "Field1" and
        // "FIELD1" match "field1".
        ds.addField(QStringLiteral("FIELD1")); // a second field of the same name: the first one is found
        ds.createDataSet();
        ds.appendRow();
        ds.setValue(u"field1", QStringLiteral("x"));
        QCOMPARE(ds.fieldIndex(u"FIELD1"), 1);
        QCOMPARE(ds.valueAt(0, 1).toString(), QStringLiteral("x"));
        // The duplicate stays null, which shows the write went to the first match at index 1.
        QVERIFY(ds.valueAt(0, fields).isNull());
        QCOMPARE(ds.fieldIndex(QStringLiteral("fIeLd%1").arg(fields - 1)), fields - 1);
        // A name that is only a prefix of a field name matches nothing.
        QCOMPARE(ds.fieldIndex(u"Field"), -1);
        DataSet back;
        QVERIFY(back.loadPacket(ds.toPacket()));
        // The first-match rule still holds after a packet round trip.
        QCOMPARE(back.fieldIndex(u"field1"), 1);
    }

    void copyIsIndependent()
    {
        DataSet a = threeRows();
        a.setRecNo(2);
        DataSet b;
        b.copyFrom(a);
        QCOMPARE(b.recNo(), 2);
        QCOMPARE(b.recordCount(), 3);
        b.setValue(u"name", QStringLiteral("changed"));
        // The copy is independent: editing b leaves a unchanged.
        QCOMPARE(a.asString(u"name"), QStringLiteral("row2"));
        DataSet closed;
        // Copying a closed set with no fields closes b and clears its fields.
        b.copyFrom(closed);
        QVERIFY(!b.isOpen());
        QCOMPARE(b.fieldCount(), 0);
    }

    void packetRoundTrip()
    {
        DataSet ds;
        ds.addField(QStringLiteral("S"), FieldType::String, 40);
        ds.addField(QStringLiteral("I"), FieldType::Integer, 0);
        ds.addField(QStringLiteral("F"), FieldType::Float, 0);
        ds.addField(QStringLiteral("B"), FieldType::Boolean, 0);
        ds.addField(QStringLiteral("D"), FieldType::DateTime, 0);
        ds.addField(QStringLiteral("X"), FieldType::Blob, 0);
        ds.createDataSet();
        const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58));
        ds.appendRow();
        ds.setValue(0, QStringLiteral("中文 text"));
        // -(2^53+1) has no exact double, so reading it back unchanged shows that integers are not
        // stored as doubles.
        ds.setValue(1, Q_INT64_C(-9007199254740993));
        ds.setValue(2, 3.25);
        ds.setValue(3, true);
        ds.setValue(4, when);
        ds.setValue(5, QByteArray("\0\1\2", 3));
        ds.appendRow(); // all null
        ds.appendRow();
        // An empty string, which must come back as non-null, unlike the null row before it.
        ds.setValue(0, QStringLiteral(""));

        DataSet back;
        QVERIFY(back.loadPacket(ds.toPacket()));
        QVERIFY(back.isOpen());
        QCOMPARE(back.fieldCount(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(back.field(i).name, ds.field(i).name);
            QCOMPARE(back.field(i).type, ds.field(i).type);
            QCOMPARE(back.field(i).size, ds.field(i).size);
        }
        QCOMPARE(back.recordCount(), 3);
        // After loading, the cursor sits on row 1.
        QCOMPARE(back.recNo(), 1);
        QCOMPARE(back.valueAt(0, 0).toString(), QStringLiteral("中文 text"));
        QCOMPARE(back.valueAt(0, 1).toLongLong(), Q_INT64_C(-9007199254740993));
        QCOMPARE(back.valueAt(0, 2).toDouble(), 3.25);
        QCOMPARE(back.valueAt(0, 3).toBool(), true);
        QCOMPARE(back.valueAt(0, 4).toDateTime(), when);
        QCOMPARE(back.valueAt(0, 5).toByteArray(), QByteArray("\0\1\2", 3));
        for (int i = 0; i < 6; ++i)
            QVERIFY(back.valueAt(1, i).isNull());
        QVERIFY(!back.valueAt(2, 0).isNull());
        // Booleans read as "True", and date-times as "yyyy-MM-dd hh:mm:ss".
        QCOMPARE(back.asString(u"b"), QStringLiteral("True"));
        QCOMPARE(back.asString(u"d"), QStringLiteral("2024-02-29 23:59:58"));
    }

    // Rows without fields carry nothing: the packet holds none, and it reads back.
    void rowsWithoutFieldsAreNotWritten()
    {
        DataSet ds;
        ds.createDataSet();
        ds.appendRow();
        ds.appendRow();
        const QByteArray packet = ds.toPacket();
        // packetSize gives toPacket's length exactly, without building the packet.
        QCOMPARE(ds.packetSize(), qint64(packet.size()));
        DataSet back;
        QVERIFY(back.loadPacket(packet));
        QCOMPARE(back.fieldCount(), 0);
        QCOMPARE(back.recordCount(), 0);
    }

    void badPacketLeavesDataSetUnchanged_data()
    {
        QTest::addColumn<QByteArray>("packet");
        const QByteArray good = threeRows().toPacket();
        QByteArray badVersion = good;
        // Byte 4 follows the four magic bytes.
        badVersion[4] = 9;
        QByteArray hugeRows = good;
        // row count sits after the header (12 bytes) and two field definitions (2+4+1+4, 2+3+1+4)
        hugeRows.replace(12 + 11 + 10, 4, QByteArray("\xff\xff\xff\x7f", 4));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("wrong magic") << QByteArray("XXXX") + good.mid(4);
        QTest::newRow("unknown version") << badVersion;
        QTest::newRow("truncated") << good.left(good.size() - 1);
        // A packet must be used up exactly: a single trailing byte is rejected.
        QTest::newRow("extra bytes") << good + 'x';
        QTest::newRow("row count beyond the bytes") << hugeRows;
        // No fields: a row takes no bytes, so a row count could otherwise ask for any number of rows.
        const QByteArray noFields = QByteArray("QDSP\x01\x00\x00\x00\x00\x00\x00\x00", 12);
        QTest::newRow("no fields, 2^32-1 rows") << noFields + QByteArray("\xff\xff\xff\xff", 4);
        // With no fields, three rows take no bytes, so "xyz" is left over and the packet is
        // rejected.
        QTest::newRow("no fields, rows within the bytes") << noFields + QByteArray("\x03\x00\x00\x00xyz", 7);
        // Six million null records of one field: 6 MB that would take some half a gigabyte as records,
        // more than a packet may expand to (a hostile server's 64 MiB made 67 million of them).
        DataSet nullRecords;
        nullRecords.addField(QStringLiteral("N"));
        QByteArray many = nullRecords.toPacket(); // no rows: the row count is its last four bytes
        constexpr quint32 records = 6'000'000;
        // Drops the zero row count and writes 6,000,000 in its place, low byte first.
        many.chop(4);
        for (int shift = 0; shift < 32; shift += 8)
            many.append(char((records >> shift) & 0xFF));
        // One zero byte per record.
        many.append(QByteArray(records, '\0'));
        QTest::newRow("null records past the memory a packet may take") << many;
    }

    void badPacketLeavesDataSetUnchanged()
    {
        QFETCH(QByteArray, packet);
        DataSet ds;
        ds.addField(QStringLiteral("Keep"));
        ds.createDataSet();
        ds.appendRow();
        ds.setValue(0, QStringLiteral("me"));
        QString error;
        // Every bad row fails with a message.
        QVERIFY(!ds.loadPacket(packet, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(ds.fieldCount(), 1);
        QCOMPARE(ds.recordCount(), 1);
        // The old field, row and value are all still in place after the failure.
        QCOMPARE(ds.asString(u"keep"), QStringLiteral("me"));
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
