// GBK text of the compressed datasets: the quick reading must give what Qt's own decoder gives.

#include "CompressedText.h"
#include "TestMain.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

namespace {

QString qtReading(const QByteArray &bytes)
{
    // GB18030 contains the two-byte GBK codes and adds four-byte codes, so Qt's decoder serves as
    // the reference for both kinds.
    QStringDecoder gbk("GB18030");
    return gbk.decode(bytes);
}

} // namespace

class TestGbk : public QObject
{
    Q_OBJECT
private slots:
    void knownTexts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ascii with controls")
            << QByteArray("<ROW>\r\n\t1</ROW>") << QStringLiteral("<ROW>\r\n\t1</ROW>");
        QTest::newRow("two-byte") << QByteArray("\xb1\xb1\xbe\xa9 a") << QStringLiteral("北京 a");
        // A four-byte code beyond the BMP must come out as a surrogate pair (U+20000 here), with
        // the ASCII bytes on either side left as they are.
        QTest::newRow("four-byte, outside the BMP")
            << QByteArray("x\x95\x32\x82\x36y") << QStringLiteral("x\U00020000y");
        QTest::newRow("four-byte, in the BMP") << QByteArray("\x81\x30\x81\x30") << QStringLiteral("\u0080");
    }
    void knownTexts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(DecodeGbk(bytes), text);
        // The expected text and Qt's reading must agree with the quick reading, not just one of
        // them.
        QCOMPARE(DecodeGbk(bytes), qtReading(bytes));
    }

    // Broken bytes have no text written down here. Only Qt's reading counts, including the
    // replacement characters it chooses.
    void brokenTextReadsAsQtReadsIt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("lead byte at the end") << QByteArray("ab\xb1");
        QTest::newRow("lead byte before ascii") << QByteArray("\xb1"
                                                              "a");
        QTest::newRow("0x7f as trail") << QByteArray("\xb1\x7f");
        QTest::newRow("0x80 alone") << QByteArray("a\x80z");
        QTest::newRow("0xff alone") << QByteArray("a\xffz");
        QTest::newRow("cut four-byte code") << QByteArray("\x95\x32\x82");
        QTest::newRow("four-byte code with a bad third byte") << QByteArray("\x95\x32\x20\x36");
    }
    void brokenTextReadsAsQtReadsIt()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(DecodeGbk(bytes), qtReading(bytes));
    }

    void randomTextsReadAsQtReadsThem()
    {
        // A fixed seed makes each of the 300 rounds the same on every run, so a failure can be
        // repeated.
        QRandomGenerator random(20261214);
        QStringEncoder gbk("GB18030");
        // The alphabet mixes ASCII, two-byte characters, characters GBK lacks such as € and
        // accented letters, and two characters outside the BMP that take two QChars each.
        const QString alphabet =
            QStringLiteral("<>/ROWXH=\"&;12345 北京市第一中学教材备注说明册€éñ\U00020000\U0001F600");
        for (int round = 0; round < 300; ++round) {
            // Valid text of ASCII, two- and four-byte characters...
            QString text;
            for (int i = 0, n = int(random.bounded(200)); i < n; ++i) {
                const int k = int(random.bounded(alphabet.size()));
                text += alphabet.at(k);
                // Drawing a high surrogate also appends its low partner. Drawing a low surrogate
                // on its own undoes the character just appended, so the text stays valid UTF-16.
                if (alphabet.at(k).isHighSurrogate() && k + 1 < alphabet.size())
                    text += alphabet.at(k + 1);
                else if (alphabet.at(k).isLowSurrogate())
                    text.chop(1);
            }
            QByteArray bytes = gbk.encode(text);
            // Valid GB18030 bytes must read back to exactly the text they were made from.
            QCOMPARE(DecodeGbk(bytes), text);
            // ...and the same bytes with a few of them changed at random.
            for (int i = 0; i < 3 && !bytes.isEmpty(); ++i)
                bytes[qsizetype(random.bounded(bytes.size()))] = char(random.bounded(256));
            QCOMPARE(DecodeGbk(bytes), qtReading(bytes));
        }
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestGbk)
#include "tst_gbk.moc"
