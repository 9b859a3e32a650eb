/*
 * Tests Parcel, a keyed container that stores integer, Boolean, text, stream and DataSet entries
 * and packs them into one binary image. An image has an 8-byte header, then one 40-byte descriptor
 * per entry, then a data area. The descriptors are written in reverse order of insertion, while
 * the data stays in insertion order. load parses an image and rejects any malformed one. A failed
 * load leaves the parcel empty. Lookups trim the name and ignore case, and they return a zero
 * value when the entry is absent.
 */
#include "DataSet.h"
#include "Exception.h"
#include "Parcel.h"
#include "TestMain.h"

#include <QTest>
#include <QtEndian>

class TestParcel : public QObject
{
    Q_OBJECT

private:
    // Makes three entries whose data area is 4 + 1 + 3 = 8 bytes. Number sits at offset 0, Flag at
    // 4 and Name at 5. The image is therefore 8 + 3 * 40 + 8 = 136 bytes long.
    static QByteArray sampleImage()
    {
        Parcel p;
        p.putInteger(QStringLiteral("Number"), -7);
        p.putBoolean(QStringLiteral("Flag"), true);
        p.putText(QStringLiteral("Name"), QStringLiteral("abc"));
        return p.save();
    }

private slots:
    void imageLayout()
    {
        Parcel p;
        p.putInteger(QStringLiteral("A"), 0x01020304);
        p.putText(QStringLiteral("Text"), QStringLiteral("中文"));
        p.putBoolean(QStringLiteral("B"), true);
        p.putStream(QStringLiteral("S"), QByteArray("\x00\xff", 2));
        const QByteArray img = p.save();
        // The integer takes 4 bytes. The text is the UTF-8 of two CJK characters, at 3 bytes each,
        // so 6 bytes. The Boolean takes 1 byte and the stream 2. The total is 13 bytes, and the
        // whole image is 8 + 160 + 13 = 181 bytes.
        const int dataLength = 4 + 6 + 1 + 2;
        QCOMPARE(img.size(), 8 + 40 * 4 + dataLength);
        // The header holds the entry count as uint16 at byte 0, the value 65001 as uint16 at byte
        // 2, and the data length as uint32 at byte 4. All three are little-endian.
        QCOMPARE(qFromLittleEndian<quint16>(img.constData()), quint16(4));
        QCOMPARE(qFromLittleEndian<quint16>(img.constData() + 2), quint16(65001));
        QCOMPARE(qFromLittleEndian<quint32>(img.constData() + 4), quint32(dataLength));
        // descriptors: last added first
        const char *names[] = {"S", "B", "Text", "A"};
        const quint8 types[] = {41, 11, 34, 6};
        const quint32 offsets[] = {11, 10, 4, 0};
        const quint32 lengths[] = {2, 1, 6, 4};
        for (int i = 0; i < 4; ++i) {
            // Each descriptor holds the name, zero-padded to 30 bytes, then a byte that is always
            // 1, then a type byte, then a uint32 offset and a uint32 length into the data area.
            const char *d = img.constData() + 8 + 40 * i;
            QCOMPARE(QByteArray(d, 30), QByteArray(names[i]).leftJustified(30, '\0'));
            QCOMPARE(quint8(d[30]), quint8(1));
            QCOMPARE(quint8(d[31]), types[i]);
            QCOMPARE(qFromLittleEndian<quint32>(d + 32), offsets[i]);
            QCOMPARE(qFromLittleEndian<quint32>(d + 36), lengths[i]);
        }
        const QByteArray data = img.mid(8 + 160);
        // The integer 0x01020304 is stored little-endian as 04 03 02 01. It is followed by the
        // text bytes, the Boolean as 01, and the two stream bytes 00 FF.
        QCOMPARE(data, QByteArray("\x04\x03\x02\x01", 4) + QStringLiteral("中文").toUtf8() +
                           QByteArray("\x01\x00\xff", 3));
    }

    void readingRules()
    {
        Parcel p;
        // Both names come down to "key" after trimming and case folding. Both entries are still
        // kept, so count is 4, and a lookup returns the entry that was added first.
        p.putText(QStringLiteral("  Key  "), QStringLiteral("first"));
        p.putText(QStringLiteral("KEY"), QStringLiteral("second"));
        p.putInteger(QStringLiteral("n"), 12);
        p.putBoolean(QStringLiteral("b"), true);
        Parcel q;
        QVERIFY(q.load(p.save()));
        QCOMPARE(q.count(), 4);
        QCOMPARE(q.text(u"key"), QStringLiteral("first"));
        QCOMPARE(q.integer(u"N"), 12);
        QCOMPARE(q.boolean(u"B"), true);
        // An integer entry can also be read as text, which gives its decimal form.
        QCOMPARE(q.text(u"n"), QStringLiteral("12"));
        QVERIFY(!q.contains(u"absent"));
        QCOMPARE(q.integer(u"absent"), 0);
        QCOMPARE(q.boolean(u"absent"), false);
        QCOMPARE(q.text(u"absent"), QString());
        QVERIFY(q.stream(u"absent").isEmpty());
    }

    void longNamesAreCut()
    {
        Parcel p;
        // A name of 40 characters is cut to 29, the length that fits in the 30-byte name field.
        // The writer cuts it too, so a lookup by the cut name works before saving as well as after
        // loading.
        const QString longName = QString(40, u'x');
        p.putInteger(longName, 5);
        Parcel q;
        QVERIFY(q.load(p.save()));
        QCOMPARE(q.nameAt(0), QString(29, u'x'));
        QCOMPARE(q.integer(QString(29, u'x')), 5);
        QCOMPARE(p.integer(QString(29, u'x')), 5); // the writer keeps what the reader will see
    }

    void atMost128Entries()
    {
        Parcel p;
        for (int i = 0; i < 128; ++i)
            p.putInteger(QStringLiteral("k%1").arg(i), i);
        // A 129th put throws Exception. The 128 entries already stored stay intact and still save
        // and load.
        QVERIFY_THROWS_EXCEPTION(Exception, p.putInteger(QStringLiteral("one more"), 1));
        Parcel q;
        QVERIFY(q.load(p.save()));
        QCOMPARE(q.count(), 128);
        QCOMPARE(q.integer(u"k127"), 127);
    }

    void dataSetEntries()
    {
        DataSet ds;
        ds.addField(QStringLiteral("Name"));
        ds.createDataSet();
        ds.appendRow();
        ds.setValue(0, QStringLiteral("张三"));
        Parcel p;
        p.putDataSet(QStringLiteral("Data"), ds);
        p.putStream(QStringLiteral("Empty"), QByteArray());
        p.putStream(QStringLiteral("Junk"), QByteArray("not a packet"));

        DataSet target;
        target.addField(QStringLiteral("Old"));
        target.createDataSet();
        target.appendRow();
        target.setValue(0, QStringLiteral("kept"));
        // An absent entry, an empty stream and a stream that is not a DataSet packet all return
        // false. None of them touch the target, which keeps its old field and value.
        QVERIFY(!p.readDataSet(u"absent", target));
        QVERIFY(!p.readDataSet(u"empty", target));
        QVERIFY(!p.readDataSet(u"junk", target));
        QCOMPARE(target.fieldCount(), 1);
        QCOMPARE(target.asString(u"Old"), QStringLiteral("kept"));

        // On success the target takes the stored structure, so its old field is replaced. The
        // entry name and the field name are both matched without regard to case.
        QVERIFY(p.readDataSet(u"DATA", target));
        QCOMPARE(target.field(0).name, QStringLiteral("Name"));
        QCOMPARE(target.recordCount(), 1);
        QCOMPARE(target.asString(u"name"), QStringLiteral("张三"));
    }

    void corruptImagesReadEmpty_data()
    {
        QTest::addColumn<QByteArray>("image");
        const QByteArray good = sampleImage();
        const auto patched = [&](int at, QByteArray bytes) {
            QByteArray img = good;
            img.replace(at, bytes.size(), bytes);
            return img;
        };
        const auto le32 = [](quint32 v) {
            QByteArray b(4, '\0');
            qToLittleEndian(v, b.data());
            return b;
        };
        // descriptors: [0] Name (text, offset 5), [1] Flag (Boolean), [2] Number (integer)
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("seven bytes") << good.left(7);
        QTest::newRow("no entries") << patched(0, QByteArray("\x00\x00", 2));
        // The value 0x81 is 129, one more than the 128 entries a parcel can hold.
        QTest::newRow("129 entries") << patched(0, QByteArray("\x81\x00", 2));
        QTest::newRow("truncated data area") << good.left(good.size() - 1);
        // Only 88 bytes are kept, which is the header plus two of the three descriptors.
        QTest::newRow("truncated descriptors") << good.left(8 + 40 * 2);
        QTest::newRow("data length too large") << patched(4, le32(1000));
        QTest::newRow("offset outside") << patched(8 + 32, le32(100));
        QTest::newRow("length outside") << patched(8 + 36, le32(100));
        // An offset of 0xFFFFFFFF plus a length of 3 wraps around to 2 in 32 bits. The bounds
        // check therefore has to reject the entry even though the wrapped sum looks small.
        QTest::newRow("offset+length overflow") << patched(8 + 32, le32(0xFFFFFFFFu));
        QTest::newRow("huge length") << patched(8 + 36, le32(0xFFFFFFFFu));
        // A length that does not match the fixed size of the type is rejected. Integers are 4
        // bytes and Booleans are 1.
        QTest::newRow("integer of 3 bytes") << patched(8 + 80 + 36, le32(3));
        QTest::newRow("Boolean of 2 bytes") << patched(8 + 40 + 36, le32(2));
    }

    void corruptImagesReadEmpty()
    {
        QFETCH(QByteArray, image);
        Parcel p;
        // The entry put before the load is there to show that a failed load clears what the parcel
        // held, rather than keeping it.
        p.putInteger(QStringLiteral("Number"), 99);
        QVERIFY(!p.load(image));
        QCOMPARE(p.count(), 0);
        QCOMPARE(p.integer(u"Number"), 0);
        QCOMPARE(p.text(u"Name"), QString());
        QCOMPARE(p.boolean(u"Flag"), false);
    }

    void sampleImageLoads()
    {
        Parcel p;
        QVERIFY(p.load(sampleImage()));
        QCOMPARE(p.integer(u"number"), -7);
        QCOMPARE(p.boolean(u"flag"), true);
        QCOMPARE(p.text(u"name"), QStringLiteral("abc"));
        // trailing bytes after the data area are tolerated
        QVERIFY(p.load(sampleImage() + QByteArray("xx")));
        QCOMPARE(p.count(), 3);
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestParcel)
#include "tst_parcel.moc"
