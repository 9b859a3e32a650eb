#include "FileVersion.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The marker is put together at run time so that this test's own binary does not carry it.
static QByteArray marker()
{
    return QByteArray("QUORLAN-FILE-") + QByteArray("VERSION=");
}

class TestFileVersion : public QObject
{
    Q_OBJECT

private slots:
    void readsTheNote()
    {
        const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/versionprobe");
        QVERIFY(QFile::exists(probe));
        QCOMPARE(GetFileVersionStr(probe), QStringLiteral(QUORLAN_VERSION));
        QCOMPARE(QString(QStringLiteral(QUORLAN_VERSION)).split(u'.').size(), 4);
    }

    void noNote_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("plain text") << QByteArray("hello");
        QTest::newRow("marker without numbers") << marker() + QByteArray("abc\0", 4);
        QTest::newRow("three numbers") << marker() + QByteArray("1.2.3\0", 6);
        QTest::newRow("unterminated") << marker() + QByteArray("1.2.3.4");
    }

    void noNote()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("file")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QCOMPARE(GetFileVersionStr(f.fileName()), QString());
    }

    void skipsFalseMarkers()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("file")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("xx" + marker() + QByteArray("%s\0yy", 5) + marker() + QByteArray("2.10.0.7\0zz", 11));
        f.close();
        QCOMPARE(GetFileVersionStr(f.fileName()), QStringLiteral("2.10.0.7"));
    }

    void missingFileAndBinaryWithoutNote()
    {
        QCOMPARE(GetFileVersionStr(QStringLiteral("/nonexistent/file")), QString());
        // this test links the reader but carries no note of its own
        QCOMPARE(GetFileVersionStr(QCoreApplication::applicationFilePath()), QString());
    }
};

QTEST_GUILESS_MAIN(TestFileVersion)
#include "tst_fileversion.moc"
