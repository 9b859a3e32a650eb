// A Qt Test program with the main of every test (TestMain.h), each function logging in one way;
// tst_testsupport runs it one function at a time and reads which of them failed.

#include "TestMain.h"

#include <QRegularExpression>
#include <QThread>

class WarningProbe : public QObject
{
    Q_OBJECT

private slots:
    void unexpectedWarning() { qWarning("a warning nobody expects"); }

    void expectedWarning()
    {
        QTest::ignoreMessage(QtWarningMsg, "an expected warning");
        qWarning("an expected warning");
    }

    void expectedByPattern()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^expected: \\d+$")));
        qWarning("expected: %d", 42);
    }

    void secondWarningUnexpected()
    {
        QTest::ignoreMessage(QtWarningMsg, "the first warning");
        qWarning("the first warning");
        qWarning("the second warning");
    }

    void unexpectedCritical() { qCritical("a critical nobody expects"); }

    void expectedCritical()
    {
        QTest::ignoreMessage(QtWarningMsg, "an expected critical");
        qCritical("an expected critical");
    }

    void warningFromThread()
    {
        QThread *thread = QThread::create([] { qWarning("a warning from a worker thread"); });
        thread->start();
        QVERIFY(thread->wait(10000));
        delete thread;
    }

    void debugAndInfo()
    {
        qDebug("a debug message");
        qInfo("an informational message");
    }

    void allowedWarnings()
    {
        {
            const AllowedWarnings allowed(QRegularExpression(QStringLiteral("^allowed \\d+$")));
            qWarning("allowed 1");
            qWarning("allowed 2");
        }
        qWarning("allowed 3");
    }

    // Run with QT_QPA_PLATFORM=offscreen: a warning that plugin logs on its own; with another one: not.
    void platformNoise() { qWarning("This plugin does not support raise()"); }

    void warningInOneRow_data()
    {
        QTest::addColumn<bool>("warn");
        QTest::newRow("quiet") << false;
        QTest::newRow("warns") << true;
        QTest::newRow("quiet again") << false;
    }

    void warningInOneRow()
    {
        QFETCH(bool, warn);
        if (warn)
            qWarning("a warning in one row");
    }
};

QUORLAN_TEST_GUILESS_MAIN(WarningProbe)
#include "warningprobe.moc"
