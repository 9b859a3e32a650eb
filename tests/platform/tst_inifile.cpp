/*
 * Exercises IniFile, a reader and writer of sectioned key=value files. Lookups of the file name,
 * sections and keys ignore case, and values are read trimmed. Writes change only the affected
 * lines and keep comments, line endings, a byte order mark and permissions. Writes that would
 * corrupt the file are refused and leave it untouched. All slots share one temporary directory, so
 * each slot uses its own file names, and write() truncates before each use.
 */
#include "IniFile.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestIniFile : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files written in one slot remain until the whole run
    // ends.
    QTemporaryDir m_dir;

    // Returns the full path, or an empty QString when the file cannot be opened. The QFile flushes
    // and closes when it goes out of scope, before any IniFile reads the path.
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(content);
        return path;
    }
    // Returns the raw bytes, or nothing when the file cannot be opened, so comparisons see exact
    // line endings.
    QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void lookupsIgnoreCase()
    {
        write(QStringLiteral("Config.ini"),
              "; settings\n[ParamConfig]\n Port = 8890 \nAddress=10.0.0.1\n\n[Config]\nBatchInterval=500\n");
        // Opened under a differently cased name; path() must then report the name as it exists on
        // disk.
        IniFile ini(m_dir.filePath(QStringLiteral("config.INI")));
        QVERIFY(ini.exists());
        QCOMPARE(ini.path(), m_dir.filePath(QStringLiteral("Config.ini")));
        QCOMPARE(ini.readInteger(u"paramconfig", u"PORT", 8889), 8890);
        QCOMPARE(ini.readString(u"PARAMCONFIG", u"address"), QStringLiteral("10.0.0.1"));
        QCOMPARE(ini.readInteger(u"config", u"batchinterval", 2000), 500);
        QVERIFY(ini.sectionExists(u"CONFIG"));
        QVERIFY(ini.valueExists(u"Config", u"BATCHINTERVAL"));
        // Port lives in ParamConfig, so looking it up under Config must fail: keys belong to their
        // section.
        QVERIFY(!ini.valueExists(u"Config", u"Port"));
        QCOMPARE(ini.sections(), QStringList({QStringLiteral("ParamConfig"), QStringLiteral("Config")}));
        QCOMPARE(ini.keys(u"paramconfig"), QStringList({QStringLiteral("Port"), QStringLiteral("Address")}));
        QCOMPARE(ini.readString(u"nosection", u"x", QStringLiteral("def")), QStringLiteral("def"));
    }

    // Rows expecting -1 must fall back to the default. After trimming blanks and stripping
    // surrounding quotes, the whole value has to be a decimal int in range. A sign is allowed, but
    // hex, fractions, inner blanks and trailing text are not.
    void integerReads_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("plain") << QByteArray("12") << 12;
        QTest::newRow("negative") << QByteArray("-5") << -5;
        QTest::newRow("plus") << QByteArray("+7") << 7;
        QTest::newRow("blanks around") << QByteArray("  42  ") << 42;
        QTest::newRow("empty") << QByteArray("") << -1;
        QTest::newRow("letters") << QByteArray("abc") << -1;
        QTest::newRow("trailing letters") << QByteArray("12abc") << -1;
        QTest::newRow("decimal point") << QByteArray("1.5") << -1;
        QTest::newRow("hex") << QByteArray("0x10") << -1;
        QTest::newRow("too large") << QByteArray("99999999999") << -1;
        QTest::newRow("inner blank") << QByteArray("1 2") << -1;
        QTest::newRow("quoted") << QByteArray("\"15\"") << 15;
    }

    void integerReads()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        const QString path = write(QStringLiteral("int.ini"), "[S]\nK=" + value + "\n");
        IniFile ini(path);
        QCOMPARE(ini.readInteger(u"s", u"k", -1), expected);
        // readBool follows the integer read. A failed read gives the default false, and any other
        // nonzero number reads as true, as -5 shows.
        QCOMPARE(ini.readBool(u"s", u"k", false), expected != 0 && expected != -1);
    }

    // The file uses CRLF. A new key goes right after the section's last key, before the trailing
    // comment and blank line, and a new section is appended at the end, both with CRLF. Erasing a
    // section removes its header and entries but keeps the lines above it.
    void writesKeepOtherLines()
    {
        const QString path = write(QStringLiteral("keep.ini"),
                                   "# head comment\r\n[A]\r\nx=1\r\n; inner comment\r\n\r\n[B]\r\ny=2\r\n");
        IniFile ini(path);
        QVERIFY(ini.writeString(u"a", u"X", QStringLiteral("changed")));
        QVERIFY(ini.writeString(u"A", u"new", QStringLiteral("中文")));
        QVERIFY(ini.writeInteger(u"C", u"n", 5));
        QCOMPARE(read(path), QByteArray("# head comment\r\n[A]\r\nx=changed\r\nnew=") +
                                 QStringLiteral("中文").toUtf8() +
                                 QByteArray("\r\n; inner comment\r\n\r\n[B]\r\ny=2\r\n[C]\r\nn=5\r\n"));
        // Only keep.ini may match the filter once the writes are done.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).filter(QStringLiteral("keep")).size(),
                 1); // no temporary left
        // A fresh instance reads the UTF-8 value back through a key of different case.
        IniFile other(path);
        QCOMPARE(other.readString(u"a", u"NEW"), QStringLiteral("中文"));
        QVERIFY(ini.deleteKey(u"a", u"x"));
        QVERIFY(ini.eraseSection(u"b"));
        QCOMPARE(read(path), QByteArray("# head comment\r\n[A]\r\nnew=") + QStringLiteral("中文").toUtf8() +
                                 QByteArray("\r\n; inner comment\r\n\r\n[C]\r\nn=5\r\n"));
    }

    // Three instances name one file in three casings; reads made before the file exists return the
    // default.
    void writeCreatesFileAndOthersSeeIt()
    {
        const QString path = m_dir.filePath(QStringLiteral("Fresh.ini"));
        IniFile a(path);
        IniFile b(m_dir.filePath(QStringLiteral("fresh.ini")));
        QVERIFY(!a.exists());
        QCOMPARE(b.readInteger(u"ParamConfig", u"Port", 8889), 8889);
        QVERIFY(a.writeInteger(u"ParamConfig", u"Port", 1234));
        QVERIFY(a.exists());
        IniFile c(m_dir.filePath(QStringLiteral("FRESH.INI")));
        QCOMPARE(c.readInteger(u"paramconfig", u"port", 8889), 1234);
        // the same size, written again: a reader holding the old content sees the new one
        QVERIFY(a.writeInteger(u"ParamConfig", u"Port", 4321));
        // 1234 and 4321 have the same length, so c must notice the change even though the file
        // size stayed the same.
        QCOMPARE(c.readInteger(u"paramconfig", u"port", 8889), 4321);
    }

    // Each row must make writeString return false. The rows cover line breaks in values or keys,
    // '=' in a key, ']' in a section, and an empty or blank name. They also cover keys that, after
    // trimming, would start with '[', ';' or '#' and so read back as a section or a comment.
    void refusesTextsThatWouldBreakTheFile_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("line break in value") << "S"
                                             << "K"
                                             << "a\nb=c";
        QTest::newRow("carriage return in value") << "S"
                                                  << "K"
                                                  << "a\rb";
        QTest::newRow("equals in key") << "S"
                                       << "K=x"
                                       << "v";
        QTest::newRow("bracket in section") << "S]"
                                            << "K"
                                            << "v";
        QTest::newRow("empty key") << "S"
                                   << " "
                                   << "v";
        QTest::newRow("empty section") << ""
                                       << "K"
                                       << "v";
        QTest::newRow("key that would be a section") << "S"
                                                     << " [A]-b"
                                                     << "v";
        QTest::newRow("key that would be a comment (;)") << "S"
                                                         << ";A-b"
                                                         << "v";
        QTest::newRow("key that would be a comment (#)") << "S"
                                                         << "#A-b"
                                                         << "v";
        QTest::newRow("line break in key") << "S"
                                           << "A\nb"
                                           << "v";
    }

    void refusesTextsThatWouldBreakTheFile()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString path = write(QStringLiteral("refuse.ini"), "[S]\nK=old\n");
        IniFile ini(path);
        QVERIFY(!ini.writeString(section, key, value));
        // The content must match the original byte for byte, so a refused write leaves the file
        // untouched.
        QCOMPARE(read(path), QByteArray("[S]\nK=old\n"));
    }

    // Keys such as a template's "PrintType-UseRange" may hold brackets and blanks: they are written and
    // read back as the same entry, next to entries that share their text without the brackets.
    void keysWithBracketsRoundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("brackets inside") << QStringLiteral("发票[A]-默认");
        QTest::newRow("closing bracket first") << QStringLiteral("]x[-y");
        QTest::newRow("bracket at the end") << QStringLiteral("x-[y]");
        QTest::newRow("blank before a bracket") << QStringLiteral("A [1]-b");
        QTest::newRow("blanks around, looked up trimmed") << QStringLiteral(" x-y ");
    }
    // Writing the key twice must update one entry. Lookups with the trimmed key find it, and
    // keys() lists it trimmed after plain. Its brackets must not create a new section.
    void keysWithBracketsRoundTrip()
    {
        QFETCH(QString, key);
        const QString path = write(QStringLiteral("brackets.ini"), "[version]\nplain=1\n");
        IniFile ini(path);
        QVERIFY(IniFile::isValidKey(key));
        QVERIFY(ini.writeInteger(QStringLiteral("version"), key, 7));
        QVERIFY(
            ini.writeInteger(QStringLiteral("version"), key, 8)); // the same entry again, not a second one
        const IniFile again(path);
        QCOMPARE(again.readInteger(QStringLiteral("version"), key, -1), 8);
        QCOMPARE(again.readInteger(QStringLiteral("version"), key.trimmed(), -1), 8);
        QCOMPARE(again.readInteger(QStringLiteral("version"), QStringLiteral("plain"), -1), 1);
        QCOMPARE(again.sections(), QStringList{QStringLiteral("version")});
        QCOMPARE(again.keys(QStringLiteral("version")),
                 (QStringList{QStringLiteral("plain"), key.trimmed()}));
    }

    // The instance is made before the file exists and must look again on each read. It then finds
    // the file under another case and updates path().
    void fileThatAppearsLaterIsFound()
    {
        IniFile ini(m_dir.filePath(QStringLiteral("later.ini")));
        QCOMPARE(ini.readInteger(u"s", u"k", 7), 7);
        write(QStringLiteral("LATER.INI"), "[S]\nK=8\n");
        QCOMPARE(ini.readInteger(u"s", u"k", 7), 8);
        QCOMPARE(ini.path(), m_dir.filePath(QStringLiteral("LATER.INI")));
    }

    void writeKeepsPermissions()
    {
        const QString path = write(QStringLiteral("secret.ini"), "[S]\nKey=old\n");
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(path, ownerOnly));
        IniFile ini(path);
        QVERIFY(ini.writeString(u"S", u"Key", QStringLiteral("new")));
        // The User flags describe the current user's access and are masked out, so only owner,
        // group and other bits are compared with owner-only.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
    }

    void byteOrderMarkIsKept()
    {
        // A UTF-8 byte order mark before the first section must not hide [S] from the reader. It
        // must stay in front after a write, with the LF endings kept.
        const QString path = write(QStringLiteral("bom.ini"), "\xEF\xBB\xBF[S]\nK=1\n");
        IniFile ini(path);
        QCOMPARE(ini.readInteger(u"s", u"k", 0), 1);
        QVERIFY(ini.writeInteger(u"s", u"k", 2));
        QCOMPARE(read(path), QByteArray("\xEF\xBB\xBF[S]\nK=2\n"));
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
