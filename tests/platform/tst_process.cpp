// Starting, ending and waiting for programs.

#include "PeerProcess.h"
#include "Process.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads /proc/<pid>/stat. The state letter comes two bytes after the last ')', because the command
// name is in parentheses and may itself contain ')'. A zombie ('Z') is counted as gone. A process
// with no readable stat file also counts as gone.
bool processExists(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.at(close + 2) != 'Z';
}

QString uniqueName(const char *prefix)
{
    // Adds a random 32-bit hex suffix so the name does not clash with any other process on the
    // machine.
    return QString::fromLatin1(prefix) + QString::number(QRandomGenerator::global()->generate(), 16);
}

} // namespace

class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startResult_data();
    void startResult();
    void startFindsProgramInProgramFolder();
    void startPassesArgumentsUnchanged();
    void startDetachesAndLeavesNoZombie();
    void runAndWaitReturnsExitCode_data();
    void runAndWaitReturnsExitCode();
    void runAndWaitTimeoutKills();
    void killEndsEveryProcessOfThatName_data();
    void killEndsEveryProcessOfThatName();
    void killForcesAProcessThatIgnoresTerm();
    void killMatchesNothing();
    void killOnlyInFolder();

private:
    // The scratch folder for the tests' files and program copies. It is removed when the test
    // object is destroyed.
    QTemporaryDir m_dir;
};

void TestProcess::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestProcess::startResult_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("expected");
    // A missing file gives 2. A folder or a file without execute permission gives 5.
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("nothing-here")) << 2;
    QTest::newRow("a folder") << m_dir.path() << 5;
    QTest::newRow("not executable") << m_dir.filePath(QStringLiteral("plain.txt")) << 5;
    QTest::newRow("executable") << QStringLiteral("/bin/true") << StartResultStarted;
}

void TestProcess::startResult()
{
    QFile plain(m_dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    // The file gets a shebang line but no execute permission, so it fails because of its
    // permission, not its content.
    plain.write("#!/bin/sh\n");
    plain.close();
    QFETCH(QString, program);
    QFETCH(int, expected);
    qint64 pid = 0;
    const int result = StartProgram(program, {}, &pid);
    QCOMPARE(result, expected);
    // A result above 32 means the program started, and only then is the pid filled in.
    QCOMPARE(result > 32, pid > 0);
}

void TestProcess::startFindsProgramInProgramFolder()
{
    // A bare name is looked for beside the running program (the test's folder holds messagepeer).
    const QString marker = m_dir.filePath(QStringLiteral("started-by-name"));
    // The script is written into the running program's own folder, because a bare name is only
    // looked for there.
    QFile script(QCoreApplication::applicationDirPath() + QStringLiteral("/") + uniqueName("touch-"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ntouch \"$1\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const int result = StartProgram(QFileInfo(script).fileName(), {marker});
    QCOMPARE(result, StartResultStarted);
    // The program runs detached, so the marker can appear after StartProgram returns. QTRY_VERIFY
    // polls for it.
    QTRY_VERIFY(QFile::exists(marker));
    script.remove();
    QCOMPARE(StartProgram(QStringLiteral("no-such-program-here"), {}), 2);
}

void TestProcess::startPassesArgumentsUnchanged()
{
    // No shell sits between us and the program: blanks, quotes and $ reach it as they are.
    const QString out = m_dir.filePath(QStringLiteral("args.txt"));
    // With sh -c, the first extra argument becomes $0 (the output file) and the rest become $@.
    // printf writes each of them followed by '|'. If a shell parsed the command line, "two words"
    // would split into two arguments and $HOME would expand.
    const QStringList args{QStringLiteral("-c"),
                           QStringLiteral("printf '%s|' \"$@\" > \"$0\""),
                           out,
                           QStringLiteral("two words"),
                           QStringLiteral("\"quoted\""),
                           QStringLiteral("$HOME;rm")};
    QCOMPARE(StartProgram(QStringLiteral("/bin/sh"), args), StartResultStarted);
    auto written = [&out] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_COMPARE(written(), QByteArray("two words|\"quoted\"|$HOME;rm|"));
}

void TestProcess::startDetachesAndLeavesNoZombie()
{
    // The program leads a session of its own, reads nothing from our input, does not inherit a blocked
    // or ignored SIGTERM, and is collected when it ends (no zombie stays under our process).
    const QString out = m_dir.filePath(QStringLiteral("detached.txt"));
    // The script takes the text after the last ')' in its stat line. The fourth word there is the
    // session id. The script writes its SigBlk and SigIgn lines to <out>.sig. Last, it writes its
    // pid, its session id and the target of its stdin, then moves the file into place so the
    // reader never sees a partial file.
    const QString script = QStringLiteral(
        "read -r stat < /proc/$$/stat; set -- ${stat##*)}; sid=$4; "
        "grep -E '^(SigBlk|SigIgn):' /proc/$$/status > \"$0.sig\"; "
        "printf '%s %s %s' \"$$\" \"$sid\" \"$(readlink /proc/$$/fd/0)\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"");
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigset_t old;
    // SIGTERM is blocked and ignored in this thread just around the start. A child would inherit
    // both unless StartProgram resets them. Both are restored right after the call.
    QCOMPARE(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    const auto oldTerm = ::signal(SIGTERM, SIG_IGN);
    qint64 pid = 0;
    const int result = StartProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, out}, &pid);
    ::signal(SIGTERM, oldTerm);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    QCOMPARE(result, StartResultStarted);
    auto written = [&out] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY(!written().isEmpty());
    const QStringList fields = written().split(u' ');
    QCOMPARE(fields.size(), 3);
    QCOMPARE(fields.at(0).toLongLong(), pid);
    QCOMPARE(fields.at(1).toLongLong(), pid); // session id = its own process id
    QCOMPARE(fields.at(2), QStringLiteral("/dev/null"));
    QFile sig(out + QStringLiteral(".sig"));
    QVERIFY(sig.open(QIODevice::ReadOnly));
    const QByteArray masks = sig.readAll();
    // Bit n-1 of each mask stands for signal n.
    const quint64 termBit = quint64(1) << (SIGTERM - 1);
    for (const QByteArray &line : masks.split('\n')) {
        if (line.isEmpty())
            continue;
        bool ok = false;
        const quint64 bits = line.mid(line.indexOf('\t') + 1).toULongLong(&ok, 16);
        QVERIFY2(ok, line.constData());
        QVERIFY2(!(bits & termBit), line.constData());
    }
    // Exactly two lines are expected, SigBlk and SigIgn, so neither mask is left unchecked.
    QVERIFY2(masks.count('\n') == 2, masks.constData());
    // Ended and collected: the process number no longer exists, not even as a zombie.
    QTRY_VERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
}

void TestProcess::runAndWaitReturnsExitCode_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("expected");
    QTest::newRow("exit 0") << QStringLiteral("/bin/sh")
                            << QStringList{QStringLiteral("-c"), QStringLiteral("exit 0")} << 0;
    QTest::newRow("exit 7") << QStringLiteral("/bin/sh")
                            << QStringList{QStringLiteral("-c"), QStringLiteral("exit 7")} << 7;
    // A program that cannot be started and a program ended by a signal both give -1, not an exit
    // code.
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("absent")) << QStringList{} << -1;
    QTest::newRow("killed by a signal")
        << QStringLiteral("/bin/sh") << QStringList{QStringLiteral("-c"), QStringLiteral("kill -9 $$")} << -1;
}

void TestProcess::runAndWaitReturnsExitCode()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, expected);
    // 10000 is the timeout in milliseconds.
    QCOMPARE(RunAndWait(program, args, 10000), expected);
}

void TestProcess::runAndWaitTimeoutKills()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("sleeper.pid"));
    QCOMPARE(RunAndWait(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; exec sleep 30"), pidFile},
                        300),
             -1);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 pid = file.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    QTRY_VERIFY(!processExists(pid));
}

void TestProcess::killEndsEveryProcessOfThatName_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("upperCase");
    QTest::newRow("bare name") << QString() << false;
    // The ".exe" suffix and the change of case still match the plain copy, so name matching
    // ignores case and accepts a trailing .exe.
    QTest::newRow("name.exe, other case") << QStringLiteral(".exe") << true;
}

void TestProcess::killEndsEveryProcessOfThatName()
{
    QFETCH(QString, suffix);
    QFETCH(bool, upperCase);
    // A copy of sleep under a name nobody else uses.
    const QString name = uniqueName("qsleep");
    const QString copy = m_dir.filePath(name);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    qint64 first = 0;
    qint64 second = 0;
    QCOMPARE(StartProgram(copy, {QStringLiteral("60")}, &first), StartResultStarted);
    QCOMPARE(StartProgram(copy, {QStringLiteral("60")}, &second), StartResultStarted);
    QTRY_VERIFY(processExists(first) && processExists(second));

    const QString asked = upperCase ? (name + suffix).toUpper() : name + suffix;
    // Both copies run under the same name, so one call ends both of them and returns 2.
    QCOMPARE(KillProcessByName(asked), 2);
    // Gone when the call returns.
    QVERIFY(!processExists(first));
    QVERIFY(!processExists(second));
    // The test process itself must survive the call.
    QVERIFY(processExists(getpid()));
}

void TestProcess::killForcesAProcessThatIgnoresTerm()
{
    const QString name = uniqueName("stubborn");
    const QString copy = QCoreApplication::applicationDirPath() + QStringLiteral("/") + name;
    QVERIFY(QFile::copy(PeerProcess::program(), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
    QProcess stubborn;
    // The copy is asked to ignore SIGTERM. Waiting for its first output lets it get running before
    // the kill is sent.
    stubborn.start(copy, {QStringLiteral("--ignore-term")});
    QVERIFY(stubborn.waitForReadyRead(10000));
    const qint64 pid = stubborn.processId();
    // After the 200 ms wait the process has to be forced. It ends by a signal, so QProcess reports
    // CrashExit.
    QCOMPARE(KillProcessByName(name, 200), 1);
    QVERIFY(!processExists(pid));
    QVERIFY(stubborn.waitForFinished(5000));
    QCOMPARE(stubborn.exitStatus(), QProcess::CrashExit);
    QFile::remove(copy);
}

void TestProcess::killMatchesNothing()
{
    QCOMPARE(KillProcessByName(uniqueName("nobody-runs-")), 0);
    // An empty name matches no process at all.
    QCOMPARE(KillProcessByName(QString()), 0);
}

void TestProcess::killOnlyInFolder()
{
    // Two installations run a program of the same name; only the one of the given folder ends.
    const QString name = uniqueName("qinst");
    QDir(m_dir.path()).mkpath(QStringLiteral("a"));
    QDir(m_dir.path()).mkpath(QStringLiteral("b"));
    const QString inA = m_dir.filePath(QStringLiteral("a/") + name);
    const QString inB = m_dir.filePath(QStringLiteral("b/") + name);
    for (const QString &copy : {inA, inB}) {
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    }
    qint64 a = 0;
    qint64 b = 0;
    QCOMPARE(StartProgram(inA, {QStringLiteral("60")}, &a), StartResultStarted);
    QCOMPARE(StartProgram(inB, {QStringLiteral("60")}, &b), StartResultStarted);
    QTRY_VERIFY(processExists(a) && processExists(b));
    // The third argument limits the kill to executables in that folder, so only the copy in a/
    // ends.
    QCOMPARE(KillProcessByName(name, 3000, m_dir.filePath(QStringLiteral("a"))), 1);
    QVERIFY(!processExists(a));
    QVERIFY(processExists(b));
    // A folder that does not exist matches nothing, and the copy in b/ keeps running.
    QCOMPARE(KillProcessByName(name, 3000, m_dir.filePath(QStringLiteral("missing"))), 0);
    QVERIFY(processExists(b));
    // A folder given with a trailing slash still matches.
    QCOMPARE(KillProcessByName(name, 3000, m_dir.filePath(QStringLiteral("b/"))), 1);
    QVERIFY(!processExists(b));
}

QUORLAN_TEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
