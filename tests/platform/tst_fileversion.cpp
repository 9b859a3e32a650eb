/*
 * Checks GetFileVersionStr, CompareVersionText and FileDigest. GetFileVersionStr looks for a
 * marker anywhere in a file's bytes and returns the dotted version after it, or an empty string
 * when no note fits. CompareVersionText orders two version texts. FileDigest hashes a file's
 * content. Each slot writes its own bytes to a temporary file, so no slot depends on another.
 */
#include "FileVersion.h"
#include "TestMain.h"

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
        // The probe program must sit next to this test's executable and carry a note built from
        // QUORLAN_VERSION. That version must have exactly four dot-separated parts.
        const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/versionprobe");
        QVERIFY(QFile::exists(probe));
        QCOMPARE(GetFileVersionStr(probe), QStringLiteral(QUORLAN_VERSION));
        QCOMPARE(QString(QStringLiteral(QUORLAN_VERSION)).split(u'.').size(), 4);
    }

    // Each row is content in which no version may be found. A note needs the marker, four numbers
    // and a closing NUL byte, so a row missing any of these must give an empty string. That
    // includes a row with only three numbers and a row with no NUL.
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

    // The first marker is followed by "%s" rather than numbers, so the search has to move past it
    // and take the second. The bytes around each marker show that a note need not start or end the
    // file.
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

    // The result column is 1 when b is the newer version, -1 when a is, and 0 when they are equal.
    // Parts compare as numbers, so 9 < 10 and 01 equals 1. A short, long or empty-part a loses to
    // a readable b, as the two-part, five-part and empty-part rows show.
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("b newer, numbers not text")
            << QStringLiteral("1.0.0.9") << QStringLiteral("1.0.0.10") << 1;
        QTest::newRow("a newer in the first number")
            << QStringLiteral("2.0.0.0") << QStringLiteral("1.9.9.9") << -1;
        QTest::newRow("leading zero") << QStringLiteral("1.0.0.1") << QStringLiteral("1.0.0.01") << 0;
        QTest::newRow("two parts") << QStringLiteral("1.0") << QStringLiteral("1.0.0.1") << 1;
        QTest::newRow("five parts") << QStringLiteral("1.0.0.1.5") << QStringLiteral("1.0.0.1") << 1;
        QTest::newRow("empty part") << QStringLiteral("1..0.1") << QStringLiteral("1.0.0.1") << 1;
        QTest::newRow("same odd text") << QStringLiteral("abc") << QStringLiteral("abc") << 0;
        QTest::newRow("empty against a version") << QString() << QStringLiteral("1.0.0.1") << 1;
        // A version that cannot be read is never the newer one.
        QTest::newRow("b with a letter") << QStringLiteral("1.0.0.1") << QStringLiteral("V1.0.0.2") << -1;
        QTest::newRow("b with five parts") << QStringLiteral("1.0.0.1") << QStringLiteral("1.0.0.2.1") << -1;
        // Here both sides are unreadable and the result is still -1, unlike the identical pair
        // "abc", which gives 0.
        QTest::newRow("neither a version") << QStringLiteral("V1.0.0.1") << QStringLiteral("V1.0.0.2") << -1;
        QTest::newRow("b empty") << QStringLiteral("1.0.0.1") << QString() << -1;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(CompareVersionText(a, b), result);
    }

    // The digest is lowercase hexadecimal text of the file's bytes. A missing file yields a fixed
    // digest, not an empty string.
    void fileDigest()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("x")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("abc");
        f.close();
        QCOMPARE(FileDigest(f.fileName()), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(FileDigest(dir.filePath(QStringLiteral("missing"))),
                 QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestFileVersion)
#include "tst_fileversion.moc"
