// The autostart entry of the running program.

#include "Autostart.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writeThenHolds();
    void otherExecValuesDoNotCount_data();
    void otherExecValuesDoNotCount();
    void execValueEscaping_data();
    void execValueEscaping();
    void unsafeNamesRefused();
    void writeFailureReported();

private:
    // Serves as XDG_CONFIG_HOME for every test, so each entry is written under this temporary
    // directory.
    QTemporaryDir m_config;
};

void TestAutostart::initTestCase()
{
    QVERIFY(m_config.isValid());
    // AutostartEntryPath builds its path from this variable, as writeThenHolds checks.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestAutostart::writeThenHolds()
{
    const QString name = QStringLiteral("OrviQuorlan");
    QCOMPARE(AutostartEntryPath(name), m_config.path() + QStringLiteral("/autostart/OrviQuorlan.desktop"));
    // The entry does not exist yet, and removal still reports success.
    QVERIFY(RemoveAutostartEntry(name));
    QVERIFY(!AutostartHoldsRunningProgram(name));
    QString error;
    QVERIFY2(WriteAutostartEntry(name, &error), qPrintable(error));
    QVERIFY(AutostartHoldsRunningProgram(name));

    QFile file(AutostartEntryPath(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    // Only the running program's full path in double quotes, alone on the Exec line, is accepted
    // here.
    QVERIFY(text.contains(
        QByteArray("\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n")));
    QVERIFY(RemoveAutostartEntry(name));
    QVERIFY(!QFile::exists(AutostartEntryPath(name)));
}

void TestAutostart::otherExecValuesDoNotCount_data()
{
    // Each row is an Exec value that differs from the exact quoted path: unquoted, upper-cased,
    // another program, or followed by an argument. None of them may count as holding the running
    // program.
    const QString path = QCoreApplication::applicationFilePath();
    QTest::addColumn<QString>("exec");
    QTest::newRow("without quotes") << path;
    QTest::newRow("other letter case") << u'"' + path.toUpper() + u'"';
    QTest::newRow("another program") << QStringLiteral("\"/usr/bin/true\"");
    QTest::newRow("with an argument") << u'"' + path + QStringLiteral("\" --x");
}

void TestAutostart::otherExecValuesDoNotCount()
{
    QFETCH(QString, exec);
    const QString name = QStringLiteral("Other");
    QDir().mkpath(m_config.path() + QStringLiteral("/autostart"));
    QFile file(AutostartEntryPath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Desktop Entry]\nType=Application\nExec=" + exec.toUtf8() + "\n");
    file.close();
    QVERIFY(!AutostartHoldsRunningProgram(name));
    // Writing again replaces the foreign Exec value, and after that the entry counts.
    QVERIFY(WriteAutostartEntry(name)); // written again, as at start-up
    QVERIFY(AutostartHoldsRunningProgram(name));
}

void TestAutostart::execValueEscaping_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("/opt/q/Quorlan") << QStringLiteral("\"/opt/q/Quorlan\"");
    QTest::newRow("blank") << QStringLiteral("/opt/my q/Quorlan") << QStringLiteral("\"/opt/my q/Quorlan\"");
    // In C++ source "\\\\" is two backslashes, so the quote and the dollar each come out preceded
    // by two backslashes.
    QTest::newRow("quote and dollar") << QStringLiteral("/a\"b$c") << QStringLiteral("\"/a\\\\\"b\\\\$c\"");
    // A percent sign is doubled.
    QTest::newRow("percent") << QStringLiteral("/100%/Q") << QStringLiteral("\"/100%%/Q\"");
    // A single backslash becomes four.
    QTest::newRow("backslash") << QStringLiteral("/a\\b") << QStringLiteral("\"/a\\\\\\\\b\"");
}

void TestAutostart::execValueEscaping()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(AutostartExecValue(path), expected);
}

void TestAutostart::unsafeNamesRefused()
{
    QString error;
    QVERIFY(!WriteAutostartEntry(QStringLiteral("../escape"), &error));
    QVERIFY(!error.isEmpty());
    // "../escape" would resolve to autostart/../escape.desktop, which is this path, and nothing
    // may appear there.
    QVERIFY(!QFile::exists(m_config.path() + QStringLiteral("/escape.desktop")));
    // An empty name never counts as held.
    QVERIFY(!AutostartHoldsRunningProgram(QString()));
}

void TestAutostart::writeFailureReported()
{
    // The autostart folder is a file: nothing can be written there.
    QTemporaryDir broken;
    // A plain file named autostart sits where the entry's folder would have to be created.
    QFile blocker(broken.filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(broken.path()));
    QString error;
    const bool written = WriteAutostartEntry(QStringLiteral("OrviQuorlan"), &error);
    // Restored before the checks, because a failing QVERIFY returns at once and would leave the
    // later tests pointed at this directory, which is deleted at the end of the scope.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QVERIFY(!written);
    QVERIFY(!error.isEmpty());
}

QUORLAN_TEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
