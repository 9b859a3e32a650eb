/*
 * Checks the shared fixtures against the laid-out program folder and the machine. It checks
 * TestMain's warning rule from outside: each data row runs the WARNING_PROBE program with one of
 * its test functions and a chosen QT_QPA_PLATFORM. Qt Test's exit code and the FAIL! lines of the
 * merged output together tell which functions or rows failed. A row expects either no failure or
 * exactly the listed ones, with its message somewhere in the output.
 */
#include "TestMain.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include "unitDatabase.h"

using namespace Qt::StringLiterals;

class TestTestSupport : public QObject
{
    Q_OBJECT

private slots:
    void programFolderIsAPrivateCopy()
    {
        TestProgramFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(folder.path().endsWith(u'/'));
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Config.ini"))).isFile());
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Quorlan.db"))).isFile());
        {
            TdmDatabase db(folder.path());
            db.WriteErrRecord(QStringLiteral("P"), QStringLiteral("C"), QStringLiteral("O"),
                              QStringLiteral("T"), QStringLiteral("I"));
        }
        const QList<ErrRecordRow> rows = ReadErrRecords(folder.path());
        // Exactly one row means the copy's ErrRecord started empty.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].errInfo, QStringLiteral("I"));
        QVERIFY(ReadErrRecords(QStringLiteral(QUORLAN_DIST_DIR "/desktop"))
                    .isEmpty()); // the original is untouched
    }

    void isolatedEnvironment()
    {
        // HOME is read before the scope and compared after the destructor has run.
        const QByteArray home = qgetenv("HOME");
        {
            IsolatedEnvironment env;
            QVERIFY(env.isValid());
            env.apply();
            QCOMPARE(qEnvironmentVariable("HOME"), env.root() + QStringLiteral("/home"));
            QCOMPARE(qEnvironmentVariable("QUORLAN_RUNTIME_DIR"), env.runtimeDir());
            // Group and others must not be able to read the runtime folder.
            QCOMPARE(QFileInfo(env.runtimeDir()).permissions() &
                         (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                     QFileDevice::Permissions());
            QCOMPARE(env.environment().value(QStringLiteral("XDG_CONFIG_HOME")),
                     env.root() + QStringLiteral("/config"));
        }
        QCOMPARE(qgetenv("HOME"), home);
    }

    void freePortIsBindable()
    {
        const quint16 port = FreeTcpPort();
        QVERIFY(port != 0);
        QTcpServer server;
        // Binding again succeeds because FreeTcpPort closed its server.
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
    }

    // A test function (or data row) fails on a warning or critical it did not expect, from any thread;
    // expected and allowed ones, the platform's own and debug and informational messages let it pass.
    void unexpectedWarningFailsTheTest_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QStringList>("failed"); // the failing functions or data rows, as Qt Test names them
        QTest::addColumn<QString>("message");    // the warning that made them fail
        QTest::addColumn<QString>("platform");   // QT_QPA_PLATFORM

        const QString offscreen = u"offscreen"_s;
        // Qt Test names a function without data "name()" and a data row "name(row)", as in
        // "warningInOneRow(warns)".
        QTest::newRow("unexpected warning") << u"unexpectedWarning"_s << QStringList{u"unexpectedWarning()"_s}
                                            << u"a warning nobody expects"_s << offscreen;
        QTest::newRow("expected warning") << u"expectedWarning"_s << QStringList() << QString() << offscreen;
        QTest::newRow("expected by a pattern")
            << u"expectedByPattern"_s << QStringList() << QString() << offscreen;
        QTest::newRow("one of two expected")
            << u"secondWarningUnexpected"_s << QStringList{u"secondWarningUnexpected()"_s}
            << u"the second warning"_s << offscreen;
        QTest::newRow("unexpected critical")
            << u"unexpectedCritical"_s << QStringList{u"unexpectedCritical()"_s}
            << u"a critical nobody expects"_s << offscreen;
        QTest::newRow("expected critical")
            << u"expectedCritical"_s << QStringList() << QString() << offscreen;
        QTest::newRow("from a worker thread")
            << u"warningFromThread"_s << QStringList{u"warningFromThread()"_s}
            << u"a warning from a worker thread"_s << offscreen;
        QTest::newRow("debug and info") << u"debugAndInfo"_s << QStringList() << QString() << offscreen;
        QTest::newRow("one data row") << u"warningInOneRow"_s << QStringList{u"warningInOneRow(warns)"_s}
                                      << u"a warning in one row"_s << offscreen;
        QTest::newRow("allowed while it lasts")
            << u"allowedWarnings"_s << QStringList{u"allowedWarnings()"_s} << u"allowed 3"_s << offscreen;
        QTest::newRow("noise of the platform")
            << u"platformNoise"_s << QStringList() << QString() << offscreen;
        // The same function under xcb: the offscreen entries do not apply there, so the raise()
        // message fails it.
        QTest::newRow("noise of another platform") << u"platformNoise"_s << QStringList{u"platformNoise()"_s}
                                                   << u"This plugin does not support raise()"_s << u"xcb"_s;
    }

    void unexpectedWarningFailsTheTest()
    {
        QFETCH(QString, function);
        QFETCH(QStringList, failed);
        QFETCH(QString, message);
        QFETCH(QString, platform);

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, platform);
        probe.setProcessEnvironment(environment);
        // Merged channels put Qt Test's log and the messages into one output, whichever stream
        // each one uses.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(WARNING_PROBE), {function});
        QVERIFY2(probe.waitForFinished(30000), qPrintable(probe.errorString()));
        const QString output = QString::fromUtf8(probe.readAll());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        // Qt Test's exit code is its number of failures, so it must equal the number of listed
        // names; the output is shown on a mismatch.
        QVERIFY2(probe.exitCode() == failed.size(), qPrintable(output)); // Qt Test's exit code: the failures

        QStringList failedHere;
        // "FAIL!  : " with two spaces is Qt Test's plain-text prefix; the capture runs to the
        // first whitespace, giving "name()" or "name(row)".
        static const QRegularExpression failLine(QStringLiteral("^FAIL!  : WarningProbe::(\\S+)"),
                                                 QRegularExpression::MultilineOption);
        for (auto it = failLine.globalMatch(output); it.hasNext();)
            failedHere.append(it.next().captured(1));
        QCOMPARE(failedHere, failed);
        if (!failed.isEmpty())
            QVERIFY2(output.contains(message), qPrintable(output));
    }
};

// Builds main with a QCoreApplication and RunTests, so this test itself also fails on unexpected
// warnings.
QUORLAN_TEST_GUILESS_MAIN(TestTestSupport)
#include "tst_testsupport.moc"
