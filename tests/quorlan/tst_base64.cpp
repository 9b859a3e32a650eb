// Base64 as the compressed datasets use it: whole groups of four, each group on its own.

#include "Base64.h"
#include "TestMain.h"

#include <QTest>

class TestBase64 : public QObject
{
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        // Three characters are not a whole group of four, so they decode to nothing.
        QTest::newRow("three characters give nothing") << QStringLiteral("TWF") << QByteArray();
        QTest::newRow("one group") << QStringLiteral("TWFu") << QByteArray("Man");
        QTest::newRow("one pad") << QStringLiteral("TWE=") << QByteArray("Ma");
        QTest::newRow("two pads") << QStringLiteral("TQ==") << QByteArray("M");
        QTest::newRow("trailing partial group ignored") << QStringLiteral("TWFuTW") << QByteArray("Man");
        QTest::newRow("pad ends only its group") << QStringLiteral("TQ==TWFu") << QByteArray("MMan");
        // A pad in third place ends the group at one byte, even though the fourth character is not
        // a pad.
        QTest::newRow("third pad wins over fourth") << QStringLiteral("TQ=u") << QByteArray("M");
        QTest::newRow("all values") << QStringLiteral("+/+/") << QByteArray("\xfb\xff\xbf");
        // '*' counts as 0, so the group reads like "TAFu". The bits 010011 000000 000101 101110
        // regroup to 0x4C 0x01 0x6E, which is "L", \x01 and "n".
        QTest::newRow("outside the alphabet counts 0") << QStringLiteral("T*Fu") << QByteArray("L\x01n", 3);
    }
    void decode()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(DecodeBase64(text), bytes);
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
