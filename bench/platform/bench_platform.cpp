// Speeds of the pieces that carry whole datasets: JSON of about 10 MB, dataset packets, parcels and
// their hex text. Built with the project, run by hand: build/bench/bench_platform
#include "DataSet.h"
#include "Json.h"
#include "Parcel.h"

#include <QTest>

namespace {
// Each row is an object with a CJK string, escaped quotes inside "model", a fractional number, an
// integer, a longer string, true and null. Rows are comma-separated inside one array.
QString bigJson(int rows)
{
    QString json = QStringLiteral("[");
    for (int i = 0; i < rows; ++i) {
        if (i)
            json += u',';
        json += QStringLiteral(
                    "{\"id\":%1,\"name\":\"商品名称%1\",\"model\":\"规格 \\\"A\\\" %1\",\"price\":%1.25,"
                    "\"qty\":%1,\"memo\":\"some longer memo text for row %1\",\"ok\":true,\"none\":null}")
                    .arg(i);
    }
    json += u']';
    return json;
}

// Builds eight fields whose every value is a string, "value f of row i", rather than typed data.
DataSet bigDataSet(int rows)
{
    DataSet ds;
    const QStringList names{QStringLiteral("id"),    QStringLiteral("name"), QStringLiteral("model"),
                            QStringLiteral("price"), QStringLiteral("qty"),  QStringLiteral("memo"),
                            QStringLiteral("ok"),    QStringLiteral("none")};
    for (const QString &n : names)
        ds.addField(n);
    ds.createDataSet();
    for (int i = 0; i < rows; ++i) {
        ds.appendRow();
        for (int f = 0; f < names.size(); ++f)
            ds.setValue(f, QStringLiteral("value %1 of row %2").arg(f).arg(i));
    }
    return ds;
}
} // namespace

class BenchPlatform : public QObject
{
    Q_OBJECT

private slots:
    void parseJson10MB()
    {
        // The text is built outside QBENCHMARK, so only JsonValue::parse is timed.
        const QString json = bigJson(60000); // about 10 MB of UTF-8
        QBENCHMARK
        {
            const auto v = JsonValue::parse(json);
            QVERIFY(v && v->size() == 60000);
        }
    }

    void writeJson10MB()
    {
        const auto v = JsonValue::parse(bigJson(60000));
        QVERIFY(v);
        QBENCHMARK
        {
            QVERIFY(!v->toJson().isEmpty());
        }
    }

    void jsonToDataSet()
    {
        const auto v = JsonValue::parse(bigJson(60000));
        QVERIFY(v);
        // The timed part takes its field names from the first row's keys and fills every row by
        // looking each field up by name with text().
        QBENCHMARK
        {
            DataSet ds;
            const JsonValue &first = v->at(0);
            for (int k = 0; k < first.size(); ++k)
                ds.addField(first.keyAt(k));
            ds.createDataSet();
            for (int r = 0; r < v->size(); ++r) {
                const JsonValue &row = v->at(r);
                ds.appendRow();
                for (int f = 0; f < ds.fieldCount(); ++f)
                    ds.setValue(f, row.text(ds.field(f).name));
            }
            QCOMPARE(ds.recordCount(), 60000);
        }
    }

    void dataSetPacket()
    {
        const DataSet ds = bigDataSet(60000);
        // Both toPacket and loadPacket run inside the timed block, so the figure is the full round
        // trip.
        QBENCHMARK
        {
            DataSet back;
            QVERIFY(back.loadPacket(ds.toPacket()));
        }
    }

    void parcelHexRoundTrip()
    {
        Parcel p;
        p.putDataSet(QStringLiteral("Dataset1"), bigDataSet(60000));
        // Both save and load are timed, as the hex text's full round trip of a 60000-row dataset.
        QBENCHMARK
        {
            Parcel q;
            QVERIFY(q.load(p.save()));
        }
    }
};

QTEST_GUILESS_MAIN(BenchPlatform)
#include "bench_platform.moc"
