// The single-instance lock and the question to the running instance.

#include "MessageLayer.h"
#include "PeerMessages.h"
#include "PeerProcess.h"
#include "SingleInstance.h"
#include "TestMain.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lockIsExclusive();
    void simultaneousStartsLeaveExactlyOne_data();
    void simultaneousStartsLeaveExactlyOne();
    void runningWindowAnswersEvenWithoutItsLockFile();
    void unusableLockNames_data();
    void unusableLockNames();

private:
    QTemporaryDir m_runtime;
};

void TestSingleInstance::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // Points every lock of this run at the temporary folder.
    // runningWindowAnswersEvenWithoutItsLockFile expects a caption's lock file to be that caption
    // plus ".lock" inside this folder.
    qputenv("QUORLAN_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void TestSingleInstance::lockIsExclusive()
{
    SingleInstanceLock first(QStringLiteral("Exclusive"));
    SingleInstanceLock second(QStringLiteral("Exclusive"));
    QVERIFY(first.tryLock());
    QVERIFY(first.tryLock()); // holding it already
    // Two lock objects in one process on the same name still exclude each other, and the loser
    // reports the lock as held elsewhere.
    QVERIFY(!second.tryLock());
    QVERIFY(second.isHeldElsewhere());
    first.unlock();
    // Unlock frees the name at once, so the other object gets it on its first try.
    QVERIFY(second.tryLock());
    QVERIFY(second.isLocked());
}

void TestSingleInstance::simultaneousStartsLeaveExactlyOne_data()
{
    QTest::addColumn<int>("starts");
    QTest::newRow("two") << 2;
    QTest::newRow("six") << 6;
}

void TestSingleInstance::simultaneousStartsLeaveExactlyOne()
{
    QFETCH(int, starts);
    // A random caption keeps this row's instances apart from those of the other row and of any
    // instance still running.
    const QString caption = QStringLiteral("Single %1").arg(QRandomGenerator::global()->generate());
    std::vector<std::unique_ptr<QProcess>> processes;
    // Every process is started before any is waited on, so they all race for the lock at the same
    // time.
    for (int i = 0; i < starts; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(PeerProcess::program(), {QStringLiteral("--single"), caption});
    }
    int firsts = 0;
    int seconds = 0;
    HWND32 running = 0;
    QProcess *survivor = nullptr;
    for (auto &p : processes) {
        QVERIFY(p->waitForStarted(10000));
        // waitForReadyRead can return with only part of a line, so the loop waits until a whole
        // line has arrived.
        while (!p->canReadLine())
            QVERIFY(p->waitForReadyRead(10000));
        const QByteArray line = p->readLine().trimmed();
        if (line.startsWith("first ")) {
            ++firsts;
            // The winner prints "first " and then its window handle. mid(6) skips those six
            // characters, so "first 1234" gives 1234.
            running = line.mid(6).toUInt();
            survivor = p.get();
        } else if (line == "second") {
            ++seconds;
            // A losing start is expected to end by itself with exit code 0 after printing
            // "second".
            QVERIFY(p->waitForFinished(10000));
            QCOMPARE(p->exitCode(), 0);
        }
    }
    QCOMPARE(firsts, 1);
    QCOMPARE(seconds, starts - 1);
    // The winner must still be running, because the checks below talk to its window.
    QVERIFY(survivor && survivor->state() == QProcess::Running);

    // The running instance is found by its caption and answers the question.
    QCOMPARE(FindWindow(caption), running);
    QVERIFY(AskWindowIsRunning(caption, Peer::Assist));
    // A later start quits too.
    PeerProcess late;
    QVERIFY(late.start({QStringLiteral("--single"), caption}));
    QCOMPARE(late.firstLine, QByteArray("second"));

    // The Quit message to the winner's window is expected to return 1 and end that process, which
    // frees the caption for the next start.
    QCOMPARE(SendMessage(running, Peer::Quit, 0, 0), qint64(1));
    QVERIFY(survivor->waitForFinished(10000));
    // After it ended, the next start runs.
    PeerProcess next;
    QVERIFY(next.start({QStringLiteral("--single"), caption}));
    QVERIFY(next.firstLine.startsWith("first "));
}

void TestSingleInstance::runningWindowAnswersEvenWithoutItsLockFile()
{
    const QString caption = QStringLiteral("Unlocked %1").arg(QRandomGenerator::global()->generate());
    PeerProcess first;
    QVERIFY(first.start({QStringLiteral("--single"), caption}));
    QVERIFY(first.firstLine.startsWith("first "));
    // Someone cleared the folder's lock file: the new start takes a fresh lock, but the window of
    // the running instance still answers 2.
    QVERIFY(QFile::remove(m_runtime.filePath(caption + QStringLiteral(".lock"))));
    PeerProcess second;
    QVERIFY(second.start({QStringLiteral("--single"), caption}));
    QCOMPARE(second.firstLine, QByteArray("second"));
}

void TestSingleInstance::unusableLockNames_data()
{
    QTest::addColumn<QString>("name");
    // None of these can be a lock file name in the runtime folder. The test expects tryLock to
    // fail with an error text, and isHeldElsewhere to stay false, so the failure is not mistaken
    // for a running instance.
    QTest::newRow("empty") << QString();
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("slash") << QStringLiteral("a/b");
}

void TestSingleInstance::unusableLockNames()
{
    QFETCH(QString, name);
    SingleInstanceLock lock(name);
    QVERIFY(!lock.tryLock());
    QVERIFY(!lock.isHeldElsewhere());
    QVERIFY(!lock.errorString().isEmpty());
}

QUORLAN_TEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
