/*
 * Checks the job parcel made from a TReportData record. BuildJobParcel turns the record's fields
 * and datasets into a Parcel, save gives its byte image, and StrToHex and HexToStr carry that
 * image as upper-case hex text and back. One test pins the image layout byte by byte. Another
 * sends a parcel through hex and load, then reads fields and datasets back by name. Further tests
 * cover HexToStr parsing and refusals, JobParcelImageSize agreeing with the built image, and
 * Dataset numbering from 1 to 10.
 */
#include "Exception.h"
#include "TestMain.h"
#include "unitPublicData.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

class TestPublicData : public QObject
{
    Q_OBJECT

private:
    // The tests share this one record, so their expected values agree. The operator name contains
    // an apostrophe.
    static TReportData sampleRecord()
    {
        TReportData d;
        d.ReportOperator = roPreview;
        d.ProductName = QStringLiteral("Prod");
        d.TotalCompany = QStringLiteral("Co");
        d.Operator = QStringLiteral("O'Neil");
        d.ReportSetPrinter = QStringLiteral("1");
        d.PrintType = QStringLiteral("销售单");
        d.UseRange = QStringLiteral("A");
        d.PrintNumber = 3;
        d.ExportExcel = true;
        return d;
    }

private slots:
    void parcelWithoutDatasets()
    {
        TReportData d = sampleRecord();
        // Dataset3 is opened with a field but no rows. It still gets no entry: the parcel holds
        // only the 12 plain fields.
        d.Dataset3.addField(QStringLiteral("opened but empty"));
        d.Dataset3.createDataSet();
        // 123456 becomes the Handle entry and 42 the DataID entry.
        const Parcel parcel = BuildJobParcel(d, 123456, 42);
        const QByteArray img = parcel.save();

        const QStringList names{QStringLiteral("Handle"),      QStringLiteral("ReportOperator"),
                                QStringLiteral("ProductName"), QStringLiteral("TotalCompany"),
                                QStringLiteral("Operator"),    QStringLiteral("PrintType"),
                                QStringLiteral("UseRange"),    QStringLiteral("PrintNumber"),
                                QStringLiteral("Printer"),     QStringLiteral("ReportSetPrinter"),
                                QStringLiteral("ExportExcel"), QStringLiteral("DataID")};
        const QList<quint8> types{6, 6, 34, 34, 34, 34, 34, 6, 34, 34, 11, 6};
        // Integers take four little-endian bytes: 0x0001E240 is 123456, roPreview is stored as 1,
        // then 3 and 42. The boolean takes one byte, and the empty Printer takes a value of zero
        // length. Texts are stored in UTF-8.
        const QList<QByteArray> values{QByteArray("\x40\xe2\x01\x00", 4),
                                       QByteArray("\x01\x00\x00\x00", 4),
                                       "Prod",
                                       "Co",
                                       "O'Neil",
                                       QStringLiteral("销售单").toUtf8(),
                                       "A",
                                       QByteArray("\x03\x00\x00\x00", 4),
                                       QByteArray(),
                                       "1",
                                       QByteArray("\x01", 1),
                                       QByteArray("\x2a\x00\x00\x00", 4)};
        QByteArray data;
        for (const QByteArray &v : values)
            data += v;

        QCOMPARE(parcel.count(), 12);
        // The image is an 8-byte header, a 40-byte descriptor per entry, then the values joined
        // together. For 12 entries the descriptors take 480 bytes, so the values start at 488.
        QCOMPARE(img.size(), 8 + 40 * 12 + data.size());
        // The header holds the entry count and a fixed 65001 in two bytes each, then the length of
        // the value area in four bytes.
        QCOMPARE(qFromLittleEndian<quint16>(img.constData()), quint16(12));
        QCOMPARE(qFromLittleEndian<quint16>(img.constData() + 2), quint16(65001));
        QCOMPARE(qFromLittleEndian<quint32>(img.constData() + 4), quint32(data.size()));
        quint32 offset = 0;
        for (int i = 0; i < 12; ++i) {
            const char *desc = img.constData() + 8 + 40 * (11 - i); // the first added entry is described last
            // Each descriptor holds the name in Latin-1 padded with zeros to 30 bytes, a byte that
            // is always 1 here, and the type byte. After these come the value's offset and size,
            // four little-endian bytes each.
            QCOMPARE(QByteArray(desc, 30), names.at(i).toLatin1().leftJustified(30, '\0'));
            QCOMPARE(quint8(desc[30]), quint8(1));
            QCOMPARE(quint8(desc[31]), types.at(i));
            QCOMPARE(qFromLittleEndian<quint32>(desc + 32), offset);
            QCOMPARE(qFromLittleEndian<quint32>(desc + 36), quint32(values.at(i).size()));
            // Offsets grow in the order the entries were added, so the values are in that order
            // while the descriptors run the other way.
            offset += quint32(values.at(i).size());
        }
        QCOMPARE(img.mid(8 + 480), data);

        const QString hex = StrToHex(img);
        // The hex text uses exactly two upper-case digits per byte, the same as toHex().toUpper(),
        // and HexToStr restores the image.
        QCOMPARE(hex.size(), 2 * img.size());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]*$")).match(hex).hasMatch());
        QCOMPARE(hex, QString::fromLatin1(img.toHex().toUpper()));
        QCOMPARE(HexToStr(hex), img);
    }

    void hexToStr_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sep");
        QTest::addColumn<QByteArray>("bytes");
        // Lower- and upper-case digits are both accepted.
        QTest::newRow("mixed case") << "0a1B"
                                    << "" << QByteArray("\x0a\x1b", 2);
        // The separator is skipped after each pair, including the last one.
        QTest::newRow("blank separator") << "0a 1B "
                                         << " " << QByteArray("\x0a\x1b", 2);
        // A single character left over after the last pair is dropped without error.
        QTest::newRow("last single character ignored") << "0a1B7"
                                                       << "" << QByteArray("\x0a\x1b", 2);
        QTest::newRow("empty") << ""
                               << "" << QByteArray();
        QTest::newRow("longer separator") << "FF::00::"
                                          << "::" << QByteArray("\xff\x00", 2);
        // toHex gives lower case, and the round trip covers 00, 7f, 80 and ff.
        QTest::newRow("all bytes") << QString::fromLatin1(QByteArray("\x00\x7f\x80\xff", 4).toHex()) << ""
                                   << QByteArray("\x00\x7f\x80\xff", 4);
    }

    void hexToStr()
    {
        QFETCH(QString, text);
        QFETCH(QString, sep);
        QFETCH(QByteArray, bytes);
        QCOMPARE(HexToStr(text, sep), bytes);
    }

    void hexToStrRefusesNonHex_data()
    {
        QTest::addColumn<QString>("text");
        // Each text must throw Exception instead of giving bytes. This includes a blank when no
        // separator was given, and full-width digits, which Unicode counts as digits but which are
        // not hex characters.
        QTest::newRow("letter g") << "0g";
        QTest::newRow("blank without separator") << "0a 1B";
        QTest::newRow("sign") << "-1";
        QTest::newRow("wide digit") << QStringLiteral("１２");
    }

    void hexToStrRefusesNonHex()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(Exception, HexToStr(text));
    }

    void strToHexWithSeparator()
    {
        // The separator follows every byte, the last one too.
        QCOMPARE(StrToHex(QByteArray("\x0a\xff", 2), QStringLiteral(" ")), QStringLiteral("0A FF "));
        QCOMPARE(StrToHex(QByteArray()), QString());
    }

    void chineseTextAndTwoDatasetsSurvive()
    {
        TReportData d = sampleRecord();
        d.ProductName = QStringLiteral("进销存");
        d.Dataset1.addField(QStringLiteral("名称"));
        d.Dataset1.addField(QStringLiteral("数量"));
        d.Dataset1.createDataSet();
        for (int i = 0; i < 3; ++i) {
            d.Dataset1.appendRow();
            d.Dataset1.setValue(0, QStringLiteral("商品%1").arg(i));
            d.Dataset1.setValue(1, QString::number(i));
        }
        d.PrintTypeList.addField(QStringLiteral("PrintType"));
        d.PrintTypeList.addField(QStringLiteral("UseRange"));
        d.PrintTypeList.createDataSet();
        d.PrintTypeList.appendRow();
        d.PrintTypeList.setValue(0, QStringLiteral("发货单"));
        d.PrintTypeList.setValue(1, QStringLiteral("默认"));

        const Parcel sent = BuildJobParcel(d, 7, 99);
        // The count is 12 plain entries plus one each for Dataset1 and PrintTypeList.
        QCOMPARE(sent.count(), 14);
        // The datasets come after ReportSetPrinter and before ExportExcel, which moves from index
        // 10 to 12.
        QCOMPARE(sent.nameAt(10), QStringLiteral("Dataset1"));
        QCOMPARE(sent.nameAt(11), QStringLiteral("PrintTypeList"));
        QCOMPARE(sent.nameAt(12), QStringLiteral("ExportExcel"));

        Parcel received;
        // The parcel goes through the hex text and back before loading, as it would when handed
        // over as text.
        QVERIFY(received.load(HexToStr(StrToHex(sent.save()))));
        QCOMPARE(received.integer(u"DataID"), 99);
        QCOMPARE(received.integer(u"ReportOperator"), int(roPreview));
        QCOMPARE(received.text(u"ProductName"), QStringLiteral("进销存"));
        QCOMPARE(received.text(u"PrintType"), QStringLiteral("销售单"));
        QCOMPARE(received.integer(u"PrintNumber"), 3);
        QCOMPARE(received.boolean(u"ExportExcel"), true);
        // Dataset2 was never opened, so it has no entry at all.
        QVERIFY(!received.contains(u"Dataset2"));

        TReportData job;
        QVERIFY(received.readDataSet(u"Dataset1", job.Dataset1));
        // For a missing name, readDataSet returns false and leaves the target empty.
        QVERIFY(!received.readDataSet(u"Dataset2", job.Dataset2));
        QVERIFY(received.readDataSet(u"PrintTypeList", job.PrintTypeList));
        QVERIFY(job.Dataset2.isEmpty());
        QCOMPARE(job.Dataset1.recordCount(), 3);
        QCOMPARE(job.Dataset1.field(0).name, QStringLiteral("名称"));
        // Moving to the last of the three rows reads "商品2".
        job.Dataset1.last();
        QCOMPARE(job.Dataset1.asString(u"名称"), QStringLiteral("商品2"));
        // Field names are looked up without regard to case.
        QCOMPARE(job.PrintTypeList.asString(u"printtype"), QStringLiteral("发货单"));
        QCOMPARE(job.PrintTypeList.asString(u"UseRange"), QStringLiteral("默认"));
    }

    // The size the command service checks against the hand-over is the size of the image built.
    void parcelImageSizeWithoutBuilding_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("no datasets") << 0;
        QTest::newRow("Chinese texts, every field type, nulls") << 1;
        QTest::newRow("print-type list and an open empty dataset") << 2;
    }
    void parcelImageSizeWithoutBuilding()
    {
        QFETCH(int, variant);
        TReportData d = sampleRecord();
        if (variant == 1) {
            d.Printer = QStringLiteral("打印机");
            DataSet &ds = d.Dataset3;
            ds.addField(QStringLiteral("名称"));
            ds.addField(QStringLiteral("n"), FieldType::Integer);
            ds.addField(QStringLiteral("f"), FieldType::Float);
            ds.addField(QStringLiteral("b"), FieldType::Boolean);
            ds.addField(QStringLiteral("t"), FieldType::DateTime);
            ds.addField(QStringLiteral("x"), FieldType::Blob);
            ds.createDataSet();
            ds.appendRow();
            // The emoji lies outside the Basic Multilingual Plane: two UTF-16 units but four UTF-8
            // bytes, so a size counted in characters would differ from the image.
            ds.setValue(0, QStringLiteral("商品\U0001F600"));
            ds.setValue(1, 42);
            ds.setValue(2, 1.5);
            ds.setValue(3, true);
            ds.setValue(4, QDateTime::currentDateTime());
            ds.setValue(5, QByteArray("\0\1\2", 3));
            // The second row is left all null, so null values are counted too.
            ds.appendRow(); // all null
        } else if (variant == 2) {
            d.PrintTypeList.addField(QStringLiteral("PrintType"));
            d.PrintTypeList.createDataSet();
            d.PrintTypeList.appendRow();
            d.PrintTypeList.setValue(0, QStringLiteral("发货单"));
            d.Dataset2.addField(QStringLiteral("Empty"));
            // Dataset2 is open but empty, while PrintTypeList holds one row.
            d.Dataset2.createDataSet();
        }
        // The size is worked out from the record without building a parcel, and must match the
        // saved image for every variant.
        QCOMPARE(JobParcelImageSize(d), qint64(BuildJobParcel(d, 7, 99).save().size()));
    }

    void datasetByNumber()
    {
        TReportData d;
        // Datasets are numbered from 1, and both ends of the range map to their members.
        QCOMPARE(&d.Dataset(1), &d.Dataset1);
        QCOMPARE(&d.Dataset(10), &d.Dataset10);
        // 0 and 11, just outside 1 to 10, both throw Exception.
        QVERIFY_THROWS_EXCEPTION(Exception, d.Dataset(0));
        QVERIFY_THROWS_EXCEPTION(Exception, d.Dataset(11));
    }
};

// TestPublicData declares Q_OBJECT in this source file, so its moc file is included here.
QUORLAN_TEST_GUILESS_MAIN(TestPublicData)
#include "tst_publicdata.moc"
