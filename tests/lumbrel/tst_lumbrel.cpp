// The updater against a real appserver: the start-up and its stages, program and file updates end to
// end, refused downloads (digest, names), archives, the rollback of a failed or killed installation,
// the pending self-extraction and the outside downloader. Quorlan is a stand-in that records how it
// was started; the window runs in this process where a test presses its button, the real program
// where a test looks at it from outside.

#include "AppServerFixture.h"
#include "FileVersion.h"
#include "IniFile.h"
#include "MessageLayer.h"
#include "Process.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "UpdateTransaction.h"
#include "unitLumbrel.h"
#include "unitPublicData.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace Qt::StringLiterals;

namespace {

using StageList = QList<QPair<int, int>>;

// One WM_UPDATE_STATUS message as the handler set up in init records it: the sending process,
// wParam as the stage and lParam as the value. FStages keeps these records in the order they
// arrive.
struct Stage
{
    // Lets stages(pid) pick out the messages of one Lumbrel process when a case runs more than
    // one, for example a crash helper followed by a fresh start.
    qint64 pid;
    int stage;
    int value;
};

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one. Checks that need the file to exist or not exist use QFileInfo::exists.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so a path such as "Report/Demo/old.rmf" works in a fresh
// folder. Opening with WriteOnly truncates an existing file. The result is true only when every
// byte was written.
bool WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A text for a NOT NULL column: never the null string.
QString Text(const QString &s)
{
    // Both QString() and an empty literal come out as a non-null empty text. Any other string
    // passes through unchanged.
    return s.isNull() ? QStringLiteral("") : s;
}

// Lower-case hex of the MD5 digest, 32 characters long. It fills FileMd5 columns and is compared
// with the FileMD5 key of SelfExtracting.ini.
QString Md5(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// Checks only the owner's execute bit. Installed programs must keep this bit for the later starts
// to work.
bool IsExecutable(const QString &path)
{
    return QFileInfo(path).permissions().testFlag(QFile::ExeOwner);
}

// The process state letter follows the closing parenthesis of the command name and one space,
// hence close + 2. The search runs from the end because the name itself may contain ')'. A zombie
// ('Z') counts as ended, so a killed child that has not been reaped is not reported as running. A
// pid with no /proc entry gives false.
bool ProcessRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// Every file and folder below folder (but the staging folder "Download") with its content and mode.
QMap<QString, QByteArray> Snapshot(const QString &folder)
{
    // Maps each relative path to its octal mode (folders) or to its mode, ':' and its bytes
    // (files). For example, a plain file "old a" with mode 0100644 becomes "100644:old a".
    // Comparing two snapshots therefore catches lost permissions as well as changed content.
    QMap<QString, QByteArray> files;
    // Hidden and System are included so that dot-files and special files such as device nodes also
    // show up in the comparison.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // Skips any path with a component named Download, at any depth. The staging folder may
        // keep copies after a refused download; the tests check it separately.
        if (relative.split(u'/').contains(u"Download"_s))
            continue;
        struct stat st
        {
        };
        ::lstat(QFile::encodeName(path).constData(), &st);
        // lstat records a symbolic link's own mode rather than that of its target.
        const QByteArray mode = QByteArray::number(st.st_mode, 8);
        files.insert(relative, S_ISDIR(st.st_mode) ? mode : mode + ':' + ReadAll(path));
    }
    return files;
}

// One file to publish: the name, a Windows-style relative save folder with backslashes (empty for
// the program folder), the bytes put on the server, and the digest for the database row.
struct Published
{
    QString fileName;
    QString saveDir;
    QByteArray content;
    QString md5; // empty: the server fills in the digest of the file it holds
};

// Content with the version note that the build writes into every binary; the marker is put together
// at run time so that this test's own binary does not carry it.
QByteArray Versioned(const QByteArray &body, const QByteArray &version)
{
    return body + '\0' + QByteArray("QUORLAN-FILE-") + QByteArray("VERSION=") + version + '\0';
}

// A self-extractor: writes a file and a folder of files beside itself, then ends with exitCode, or,
// with waitForKill, writes its process id to pidFile and waits to be killed.
QByteArray SelfExtractor(int exitCode, bool waitForKill = false, const QString &pidFile = {})
{
    // The script finds its own folder through $0. This lets the tests check that the files it
    // writes land beside the installed copy.
    QByteArray script = "#!/bin/sh\n"
                        "d=\"$(dirname \"$0\")\"\n"
                        "echo unpacked > \"$d/unpacked.txt\"\n"
                        "mkdir -p \"$d/Extra/deep\" && echo deep > \"$d/Extra/deep/file.txt\"\n";
    if (waitForKill) {
        const QByteArray pid = QFile::encodeName(pidFile);
        // The pid goes to "<pidFile>.part" and is then renamed into place, so a waiter that sees
        // pidFile always reads a whole number. exec replaces the shell with sleep, so the pid
        // written by $$ is the process a later SIGKILL must end.
        script += "echo $$ > '" + pid + ".part' && mv '" + pid + ".part' '" + pid + "'\nexec sleep 60\n";
    }
    // With waitForKill the exit line follows exec and is never reached.
    return script + "exit " + QByteArray::number(exitCode) + "\n";
}

// A tar archive built in memory from (path, type, content/link target) entries.
struct TarEntry
{
    QByteArray path;
    int type; // AE_IFREG, AE_IFLNK, AE_IFCHR, or 0 for a hard link
    QByteArray data;
};

// Builds a pax-restricted tar into a buffer of 1 << 20 bytes (1,048,576). The buffer is truncated
// to the size libarchive reports through used once the writer is closed. Every entry gets mode
// 0644.
QByteArray MakeTar(const QList<TarEntry> &entries)
{
    QByteArray out(1 << 20, '\0');
    size_t used = 0;
    archive *a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const TarEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        archive_entry_set_perm(entry, 0644);
        // Type 0 becomes a hard link: a regular entry that names its target in data and has size
        // 0, because the bytes belong to the target entry.
        if (e.type == 0) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.constData());
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, mode_t(e.type));
            if (e.type == AE_IFLNK)
                archive_entry_set_symlink(entry, e.data.constData());
            if (e.type == AE_IFREG)
                archive_entry_set_size(entry, e.data.size());
            if (e.type == AE_IFCHR)
                archive_entry_set_rdev(entry, makedev(1, 3));
        }
        archive_write_header(a, entry);
        // Only regular entries carry data; symbolic links keep their target in the header.
        if (e.type == AE_IFREG)
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(qsizetype(used));
    return out;
}

} // namespace

// Runs each case in a fresh folder holding copies of Lumbrel, Quorlan and OSSDown, against one
// appserver whose update tables init empties. In-process cases drive TFrmLumbrel through makeForm
// and its BeginButton. Out-of-process cases use runLumbrel or the crash helper, and then compare
// stages and snapshots.
class TstLumbrel : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by all cases. Each case gets empty update tables and
    // its own client configuration.
    AppServerFixture FServer;
    // Its environment() is handed to every Lumbrel and Quorlan process the tests start. entries()
    // lists the message boxes that were shown.
    std::unique_ptr<ScriptedMsgBox> FBoxes;
    // Replaced in init and released last in cleanup, which removes the case's whole folder tree.
    std::unique_ptr<QTemporaryDir> FDir;
    // Its handle() is the first argument of every Lumbrel start, and its handler fills FStages.
    std::unique_ptr<MessageWindow> FStatus;
    QList<Stage> FStages;
    QString FFolder; // ends in "/"
    // Each Quorlan copied from STAND_IN_QUORLAN appends one line to this file. The path reaches it
    // through LUMBREL_TEST_QUORLAN_LOG.
    QString FQuorlanLog;
    // Read once in initTestCase. The programUpdateEndToEnd case appends text to these bytes to
    // make new builds, and the rollback checks compare against them.
    QByteArray FLumbrelBytes;
    QByteArray FQuorlanBytes;
    // Set only by the endProcess callback of forms from makeForm. It is cleared in init and before
    // a case builds a second form.
    bool FEnded = false;

    // A pid of 0 returns every pair. For example, with records (100, 0, 0) and (200, 3, 0),
    // stages(200) gives {(3, 0)}.
    QList<QPair<int, int>> stages(qint64 pid = 0) const
    {
        QList<QPair<int, int>> list;
        for (const Stage &s : FStages) {
            if (pid == 0 || s.pid == pid)
                list.append({s.stage, s.value});
        }
        return list;
    }

    // "pid|arguments" lines written by the stand-in Quorlan.
    QStringList quorlanStarts() const
    {
        // SkipEmptyParts drops the empty piece after the last newline. A log that does not exist
        // yet gives an empty list.
        return QString::fromUtf8(ReadAll(FQuorlanLog)).split(u'\n', Qt::SkipEmptyParts);
    }

    // Starts FFolder's Quorlan with no arguments and returns 0 if it cannot be started. It then
    // waits until the log gains a line, so the process is up before the update tries to stop it.
    // The pid is returned even if that wait times out.
    qint64 startQuorlan()
    {
        qint64 pid = 0;
        if (StartProgram(FFolder + u"Quorlan"_s, {}, &pid) != StartResultStarted)
            return 0;
        const int before = int(quorlanStarts().size());
        WaitFor([&] { return quorlanStarts().size() > before; });
        return pid;
    }

    // Adds the ProgramVersion row, whose UpdateContents "新版本 <version>" the cases look for in
    // LogText. Each file is put on the server and given a ProgramVersionFile row. The method stops
    // at the first failure and leaves the earlier rows for init to clear.
    bool publishProgram(const QString &version, const QList<Published> &files)
    {
        if (!FServer.execSql(u"INSERT INTO ProgramVersion (VersionNo, UpdateContents) VALUES (?, ?)"_s,
                             {version, QString(u"新版本 "_s + version)}))
            return false;
        for (const Published &f : files) {
            const QString dir = u"X:\\Update\\"_s + version + u"\\"_s;
            if (!FServer.putFile(dir + f.fileName, f.content) ||
                !FServer.execSql(
                    u"INSERT INTO ProgramVersionFile (VersionNo, FileName, SaveDir, FileMd5, FileDir) "
                    "VALUES (?, ?, ?, ?, ?)"_s,
                    {version, f.fileName, Text(f.saveDir), Text(f.md5), dir}))
                return false;
        }
        return true;
    }

    // Always writes UpdateId 1. Forcibly is 1 or 0, and CompressedFile is 1 exactly when an
    // archive name is given. An empty mode means the appserver serves the files. Any other mode
    // leaves the bytes off the appserver and records ossDir as their folder.
    bool publishFiles(const QList<Published> &files, bool forcibly = false, const QString &archive = {},
                      const QString &mode = {}, const QString &address = {}, const QString &ossDir = {})
    {
        if (!FServer.execSql(
                u"INSERT INTO FileUpdate (UpdateId, FileExplain, Forcibly, CompressedFile, "
                "CompressedFileName, FileDownloadMode, FileDownloadAddress) VALUES (1, ?, ?, ?, ?, ?, ?)"_s,
                {u"模板更新"_s, forcibly ? 1 : 0, archive.isEmpty() ? 0 : 1, Text(archive), Text(mode),
                 Text(address)}))
            return false;
        for (const Published &f : files) {
            // Kept on the server below a folder named like the one it goes to.
            const QString dir = mode.isEmpty() ? u"X:\\Files\\"_s + f.saveDir : ossDir;
            if ((mode.isEmpty() && !FServer.putFile(dir + f.fileName, f.content)) ||
                !FServer.execSql(
                    u"INSERT INTO FileUpdateFile (UpdateId, FileName, SaveDir, FileMd5, FileDir) "
                    "VALUES (1, ?, ?, ?, ?)"_s,
                    {f.fileName, Text(f.saveDir),
                     Text(f.md5.isEmpty() && !mode.isEmpty() ? Md5(f.content) : f.md5), dir}))
                return false;
        }
        return true;
    }

    // The form gets the same four arguments as defaultArgs. endProcess only records FEnded, so the
    // test process goes on after a finished update.
    std::unique_ptr<TFrmLumbrel> makeForm()
    {
        TFrmLumbrel::Options options;
        options.programFolder = FFolder;
        options.selfPath = FFolder + u"Lumbrel"_s;
        options.endProcess = [this] { FEnded = true; };
        return std::make_unique<TFrmLumbrel>(
            QStringList{QString::number(FStatus->handle()), u"UpgradeInfo"_s, u"Quorlan"_s, u"Quorlan"_s},
            options);
    }

    // The real program from the folder; its exit code, -1 when it did not end.
    int runLumbrel(const QStringList &args, qint64 *pid = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(FBoxes->environment());
        process.start(FFolder + u"Lumbrel"_s, args);
        if (!process.waitForStarted(10000))
            return -1;
        if (pid)
            *pid = process.processId();
        // Let the stages arrive while it runs.
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        // Handles the messages still queued when the process ended before callers look at FStages.
        QCoreApplication::processEvents();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Window handle, then "UpgradeInfo", "Quorlan", "Quorlan". startUp passes only the first
    // argumentCount of them.
    QStringList defaultArgs() const
    {
        return {QString::number(FStatus->handle()), u"UpgradeInfo"_s, u"Quorlan"_s, u"Quorlan"_s};
    }

    // The whole procedure in the crash helper on folder; it stops for good after stopAfter installed
    // files, when the file ready appears.
    bool startCrashHelper(QProcess &helper, const QString &folder, int stopAfter, const QString &ready)
    {
        helper.setProcessEnvironment(FBoxes->environment());
        // CRASH_HELPER gets the folder, the window handle, the number of installed files after
        // which it stops, and the path it creates when it has stopped.
        helper.start(QStringLiteral(CRASH_HELPER),
                     {folder, QString::number(FStatus->handle()), QString::number(stopAfter), ready});
        return helper.waitForStarted();
    }

    // Waits (generously) until path exists while the helper still runs.
    bool waitWhileHelperRuns(QProcess &helper, const QString &path)
    {
        // Stops waiting early when the helper ends, so a helper that fails does not cost the full
        // 60 s. Only the existence of path decides the result, and callers print the helper's
        // stderr when it is false.
        WaitFor([&] { return QFileInfo::exists(path) || helper.state() == QProcess::NotRunning; }, 60000);
        return QFileInfo::exists(path);
    }

    // SIGKILL gives the helper no chance to tidy up, so its journal and half-done changes stay for
    // the next start to deal with. waitForFinished reaps it.
    void killHelper(QProcess &helper)
    {
        ::kill(pid_t(helper.processId()), SIGKILL);
        helper.waitForFinished();
    }

private slots:
    // The byte copies are read once here; they are checked to be non-empty so that later
    // comparisons cannot pass on empty data.
    void initTestCase()
    {
        QString error;
        QVERIFY2(FServer.start(&error), qPrintable(error));
        FLumbrelBytes = ReadAll(QStringLiteral(LUMBREL_PROGRAM));
        FQuorlanBytes = ReadAll(QStringLiteral(STAND_IN_QUORLAN));
        QVERIFY(!FLumbrelBytes.isEmpty() && !FQuorlanBytes.isEmpty());
    }

    // Empties the four update tables so no row from an earlier case offers an update. It then
    // makes a fresh "app/" folder with owner-executable copies of the three programs and a client
    // configuration that points at FServer.
    void init()
    {
        for (const char *table : {"ProgramVersion", "ProgramVersionFile", "FileUpdate", "FileUpdateFile"})
            QVERIFY(FServer.execSql(u"DELETE FROM "_s + QString::fromLatin1(table)));
        FDir = std::make_unique<QTemporaryDir>();
        FFolder = FDir->filePath(u"app/"_s);
        QVERIFY(QDir().mkpath(FFolder));
        for (const auto &[from, name] :
             {std::pair{LUMBREL_PROGRAM, "Lumbrel"}, std::pair{STAND_IN_QUORLAN, "Quorlan"},
              std::pair{OSSDOWN_PROGRAM, "OSSDown"}}) {
            QVERIFY(QFile::copy(QString::fromUtf8(from), FFolder + QString::fromLatin1(name)));
            QVERIFY(QFile::setPermissions(FFolder + QString::fromLatin1(name),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        QVERIFY(FServer.writeClientConfig(FFolder));
        FQuorlanLog = FDir->filePath(u"quorlan.log"_s);
        // Set before any Quorlan of this case starts, so its line goes to this case's log.
        qputenv("LUMBREL_TEST_QUORLAN_LOG", QFile::encodeName(FQuorlanLog));
        FBoxes = std::make_unique<ScriptedMsgBox>();
        FStages.clear();
        FEnded = false;
        FStatus = std::make_unique<MessageWindow>();
        // Only WM_UPDATE_STATUS is recorded; every message gets 0 back.
        FStatus->setHandler([this](const WindowMessage &m) -> qint64 {
            if (m.msg == WM_UPDATE_STATUS)
                FStages.append({m.senderPid, int(m.wParam), int(m.lParam)});
            return 0;
        });
    }

    // Kills each logged Quorlan by the pid at the start of its line. The status window and box
    // recorder are released before FDir, whose reset removes the folder.
    void cleanup()
    {
        for (const QString &line : quorlanStarts())
            ::kill(pid_t(line.section(u'|', 0, 0).toLongLong()), SIGKILL);
        // A Quorlan restarted at the very end of a case may not have written its line yet: stop every
        // Quorlan of this folder, so none outlives the test (and holds its output open).
        KillProcessByName(u"Quorlan"_s, 3000, FFolder);
        FStatus.reset();
        FBoxes.reset();
        FDir.reset();
    }

    // The start-up as Quorlan (or a person) starts the program.
    void startUp_data()
    {
        // argumentCount is how many of defaultArgs are passed; window replaces the first one when
        // set; address goes into Config.ini; box is the one expected box text, or empty when none
        // may be shown.
        QTest::addColumn<int>("argumentCount");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("address");
        QTest::addColumn<StageList>("expected");
        QTest::addColumn<QString>("box");
        using L = QList<QPair<int, int>>;
        // Only "three arguments" shows a box, and only "nothing to update" and "server
        // unreachable" send stages. Every row must still exit with 0.
        QTest::newRow("nothing to update") << 4 << QString() << QString() << L{{0, 0}, {3, 0}} << QString();
        QTest::newRow("three arguments") << 3 << QString() << QString() << L{} << u"此程序无法单独运行！"_s;
        QTest::newRow("window not a number") << 4 << u"abc"_s << QString() << L{} << QString();
        // Only (3, 0) is expected when the configured address does not answer, without the (0, 0)
        // of a normal start.
        QTest::newRow("server unreachable") << 4 << QString() << u"127.0.0.254"_s << L{{3, 0}} << QString();
    }

    void startUp()
    {
        QFETCH(int, argumentCount);
        QFETCH(QString, window);
        QFETCH(QString, address);
        QFETCH(StageList, expected);
        QFETCH(QString, box);
        // Writes [ParamConfig] Address over the address from writeClientConfig.
        if (!address.isEmpty())
            QVERIFY(IniFile(FFolder + u"Config.ini"_s).writeString(u"ParamConfig", u"Address", address));
        QStringList args = defaultArgs();
        if (!window.isEmpty())
            args[0] = window;
        // For example, argumentCount 3 passes the handle, "UpgradeInfo" and "Quorlan", without the
        // last "Quorlan".
        QCOMPARE(runLumbrel(args.mid(0, argumentCount)), 0);
        QTRY_COMPARE(stages(), expected);
        const QList<ScriptedMsgBox::Entry> boxes = FBoxes->entries();
        QCOMPARE(boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty()) {
            // The box must be of kind 1, and it must be the only box shown.
            QCOMPARE(boxes.first().kind, 1);
            QCOMPARE(boxes.first().text, box);
        }
    }

    // Uses the real Quorlan and Lumbrel of a TestProgramFolder, not the folder from init. It
    // checks that the updater Quorlan starts finds nothing, ends, shows no box and writes no error
    // record of type "升级".
    void realQuorlanStartShowsNoUpdaterBox()
    {
        // The laid-out desktop folder as an installation has it, against a server that offers nothing.
        TestProgramFolder program;
        QVERIFY(program.isValid());
        QVERIFY(FServer.writeClientConfig(program.path()));
        QVERIFY(
            IniFile(program.filePath(u"Config.ini"_s)).writeInteger(u"ParamConfig", u"Port", FreeTcpPort()));
        // /proc/<pid>/exe holds the resolved path, so the comparison needs the canonical path of
        // the expected program.
        const QString lumbrel = QFileInfo(program.filePath(u"Lumbrel"_s)).canonicalFilePath();
        auto lumbrelRuns = [&] {
            const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            return std::any_of(entries.cbegin(), entries.cend(), [&](const QString &pid) {
                return QFile::symLinkTarget(u"/proc/"_s + pid + u"/exe"_s) == lumbrel;
            });
        };
        QProcess quorlan;
        quorlan.setProcessEnvironment(FBoxes->environment());
        quorlan.start(program.filePath(u"Quorlan"_s), {});
        QVERIFY(quorlan.waitForStarted());
        // Quorlan starts the updater a second after its own start; it finds nothing and ends unseen.
        QVERIFY(WaitFor(lumbrelRuns, 20000));
        // The second wait requires the updater to end by itself. Quorlan must still be running
        // afterwards.
        QVERIFY(WaitFor([&] { return !lumbrelRuns(); }, 20000));
        QCOMPARE(quorlan.state(), QProcess::Running);
        QCOMPARE(FBoxes->entries().size(), 0);
        for (const ErrRecordRow &row : ReadErrRecords(program.path()))
            QVERIFY2(row.errType != u"升级"_s, qPrintable(row.errInfo));
        quorlan.terminate();
        QVERIFY(quorlan.waitForFinished(10000));
    }

    // Publishes a program version holding new Lumbrel and Quorlan builds plus a template in
    // Report\Demo\. It then checks the installed bytes, the executable bits, the kept old Lumbrel,
    // the cleared journal and staging folder, and the restart of Quorlan with "UpgradeRestart".
    void programUpdateEndToEnd()
    {
        // Appending text keeps the copy runnable while making its bytes differ from the installed
        // one.
        const QByteArray newQuorlan = FQuorlanBytes + "\nnew build 1.0.0.2";
        const QByteArray newLumbrel = FLumbrelBytes + "\nnew build 1.0.0.2";
        QVERIFY(publishProgram(u"1.0.0.2"_s, {{u"Lumbrel"_s, {}, newLumbrel, {}},
                                              {u"Quorlan"_s, {}, newQuorlan, {}},
                                              {u"Demo.rmf"_s, u"Report\\Demo\\"_s, "template", {}}}));
        const qint64 running = startQuorlan();
        QVERIFY(running > 0);

        auto form = makeForm();
        QVERIFY(form->FormCreate());
        // A program version is offered as UpdateMode 1; the file updates below expect 2.
        QCOMPARE(form->UpdateMode, 1);
        QCOMPARE(form->FileList().size(), 3);
        QVERIFY(form->LogText().contains(u"新版本 1.0.0.2"_s));
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        QVERIFY(FEnded);
        using L = QList<QPair<int, int>>;
        // The complete sequence for a successful installation. The failing cases share its
        // beginning and then diverge, for example at (2, 8) or (2, 5).
        QTRY_COMPARE(stages(), (L{{0, 0}, {1, 1}, {2, 3}, {2, 4}, {2, 6}, {2, 7}, {2, 9}, {3, 0}}));

        QCOMPARE(ReadAll(FFolder + u"Quorlan"_s), newQuorlan);
        QCOMPARE(ReadAll(FFolder + u"Lumbrel"_s), newLumbrel);
        // The bytes of the Lumbrel that ran the update stay in Lumbrel.Del.
        QCOMPARE(ReadAll(FFolder + u"Lumbrel.Del"_s), FLumbrelBytes);
        QCOMPARE(ReadAll(FFolder + u"Report/Demo/Demo.rmf"_s), QByteArray("template"));
        QVERIFY(IsExecutable(FFolder + u"Quorlan"_s));
        QVERIFY(IsExecutable(FFolder + u"Lumbrel"_s));
        QVERIFY(!QFileInfo::exists(FFolder + UpdateTransaction::JournalName()));
        QVERIFY(QDir(FFolder + u"Download"_s).entryList(QDir::Files).isEmpty());
        // The old Quorlan was stopped; the new one runs, started with "UpgradeRestart".
        QVERIFY(!ProcessRuns(running));
        // Two lines: the Quorlan from startQuorlan and the one the update started again.
        QTRY_COMPARE(quorlanStarts().size(), 2);
        const QStringList restart = quorlanStarts().last().split(u'|');
        QCOMPARE(restart.mid(1), QStringList{u"UpgradeRestart"_s});
        QVERIFY(ProcessRuns(restart.first().toLongLong()));
        // The restarted process must run the newly installed file in FFolder.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(restart.first())).canonicalFilePath(),
                 QFileInfo(FFolder + u"Quorlan"_s).canonicalFilePath());
        // The new Lumbrel is a working program: it starts and finds nothing more to do.
        form.reset();
        // With no version left, the newly installed Lumbrel only has to start and report that
        // nothing is to be done. The pid filter keeps the pairs of the in-process form out.
        QVERIFY(FServer.execSql(u"DELETE FROM ProgramVersion"_s));
        FStages.clear();
        qint64 pid = 0;
        QCOMPARE(runLumbrel(defaultArgs(), &pid), 0);
        QTRY_COMPARE(stages(pid), (L{{0, 0}, {3, 0}}));
    }

    void fileUpdateAndForcedUpdate_data()
    {
        // modeValue is the value expected with stage 1.
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("datedFile");
        QTest::addColumn<int>("modeValue");
        // Only a forced update without today's dated file yields 10; the other rows yield 2.
        QTest::newRow("plain") << false << false << 2;
        QTest::newRow("forced") << true << false << 10;
        QTest::newRow("forced, dated file today") << true << true << 2;
    }

    // current.txt on disk already has the published bytes, so only old.rmf and added.txt are
    // offered. A forced update stops Quorlan when the window shows, unless a "yyyyMMddUpdate.ini"
    // named for today exists.
    void fileUpdateAndForcedUpdate()
    {
        QFETCH(bool, forced);
        QFETCH(bool, datedFile);
        QFETCH(int, modeValue);
        QVERIFY(WriteFile(FFolder + u"Report/Demo/old.rmf"_s, "old template"));
        QVERIFY(WriteFile(FFolder + u"current.txt"_s, "already here"));
        QVERIFY(publishFiles({{u"old.rmf"_s, u"Report\\Demo\\"_s, "new template", {}},
                              {u"current.txt"_s, {}, "already here", {}},
                              {u"added.txt"_s, u"Data\\"_s, "added", {}}},
                             forced));
        if (datedFile)
            QVERIFY(WriteFile(FFolder + QDate::currentDate().toString(u"yyyyMMdd"_s) + u"Update.ini"_s, ""));
        const qint64 running = startQuorlan();

        auto form = makeForm();
        QVERIFY(form->FormCreate());
        QCOMPARE(form->UpdateMode, 2);
        QCOMPARE(form->FileList().size(), 2); // the file already installed is left out
        QCOMPARE(form->LogText().contains(u"需下载文件后方可进入系统！！！"_s), forced && !datedFile);
        QVERIFY(form->LogText().contains(u"模板更新"_s));
        form->show();
        // A forced update stops Quorlan as soon as the window shows.
        QCOMPARE(ProcessRuns(running), !(forced && !datedFile));
        // Saves a picture of the window only when QUORLAN_TEST_OUTPUT is set, and only in the rows
        // that are not forced.
        if (qEnvironmentVariableIsSet("QUORLAN_TEST_OUTPUT") && !forced) {
            QDir().mkpath(qEnvironmentVariable("QUORLAN_TEST_OUTPUT"));
            form->grab().save(qEnvironmentVariable("QUORLAN_TEST_OUTPUT") + u"/lumbrel-window.png"_s);
        }
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        QVERIFY(FEnded);
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE(stages(), (L{{0, 0}, {1, modeValue}, {2, 3}, {2, 4}, {2, 6}, {2, 7}, {2, 9}, {3, 0}}));
        QCOMPARE(ReadAll(FFolder + u"Report/Demo/old.rmf"_s), QByteArray("new template"));
        QCOMPARE(ReadAll(FFolder + u"Data/added.txt"_s), QByteArray("added"));
        // Whether or not it was stopped earlier, the installation leaves the first Quorlan stopped
        // and one restarted with "UpgradeRestart".
        QVERIFY(!ProcessRuns(running));
        QTRY_VERIFY(quorlanStarts().size() == 2 && quorlanStarts().last().endsWith(u"|UpgradeRestart"_s));
    }

    // The row's digest does not match the bytes the server sends. The update must stop at (2, 8),
    // leave the form ready for another try (Busy false, FEnded false), and change nothing in the
    // folder or in Quorlan.
    void tamperedFileIsRefused()
    {
        QVERIFY(WriteFile(FFolder + u"a.txt"_s, "old a"));
        // The server's row names the digest of the published bytes, but the file it holds was changed.
        QVERIFY(publishFiles({{u"a.txt"_s, {}, "changed on the way", Md5("published a")}}));
        const QMap<QString, QByteArray> before = Snapshot(FFolder);
        const qint64 running = startQuorlan();

        auto form = makeForm();
        QVERIFY(form->FormCreate());
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE(stages(), (L{{0, 0}, {1, 2}, {2, 3}, {2, 4}, {2, 6}, {2, 8}}));
        QVERIFY(form->LogText().contains(u"  文件a.txt验证不一致，请点击开始升级，重试！"_s));
        QVERIFY(!FEnded);
        QVERIFY(!form->Busy);
        QCOMPARE(Snapshot(FFolder), before);
        QVERIFY(ProcessRuns(running)); // nothing was installed, so Quorlan was never stopped
    }

    // Each row reaches outside the program folder in its own way: a ".." save folder, ".." in the
    // name, an absolute save folder, two levels up from a subfolder, and forward slashes in the
    // name.
    void pathEscapeIsRefused_data()
    {
        QTest::addColumn<QString>("saveDir");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("save folder ..") << u"..\\"_s << u"evil.txt"_s;
        QTest::newRow("file name with ..") << QString() << u"..\\evil.txt"_s;
        QTest::newRow("absolute save folder") << u"\\tmp\\"_s << u"evil.txt"_s;
        QTest::newRow(".. deeper down") << u"sub\\..\\..\\"_s << u"evil.txt"_s;
        QTest::newRow("slash inside") << QString() << u"sub/../../evil.txt"_s;
    }

    // evil.txt is on the server with its true digest, so only the path check can refuse it.
    // fine.txt is published first, and the extra row joins the same UpdateId 1.
    void pathEscapeIsRefused()
    {
        QFETCH(QString, saveDir);
        QFETCH(QString, fileName);
        QVERIFY(FServer.putFile(u"X:\\Files\\evil.txt"_s, "evil"));
        QVERIFY(publishFiles({{u"fine.txt"_s, {}, "fine", {}}}));
        QVERIFY(FServer.execSql(u"INSERT INTO FileUpdateFile (UpdateId, FileName, SaveDir, FileMd5, FileDir) "
                                "VALUES (1, ?, ?, ?, 'X:\\Files\\')"_s,
                                {fileName, Text(saveDir), Md5("evil")}));
        // Taken of the parent of FFolder, so a file written one level above "app/" is also caught.
        const QMap<QString, QByteArray> outside = Snapshot(FDir->path());

        auto form = makeForm();
        QVERIFY(form->FormCreate());
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE(stages(), (L{{0, 0}, {1, 2}, {2, 3}, {2, 5}}));
        QVERIFY(form->LogText().contains(u"下载失败：文件名或保存目录不在程序目录内！"_s));
        QVERIFY(!FEnded);
        // A /tmp/evil.txt that existed before is allowed, unless its content is the published
        // "evil".
        QVERIFY(!QFileInfo::exists(u"/tmp/evil.txt"_s) || ReadAll(u"/tmp/evil.txt"_s) != "evil");
        // Nothing new anywhere but the staged copy of the good file.
        QCOMPARE(Snapshot(FDir->path()), outside);
        // Only the good file, published first, reached the staging folder before the bad row
        // stopped the run.
        QCOMPARE(QDir(FFolder + u"Download"_s).entryList(QDir::Files), QStringList{u"fine.txt"_s});
    }

    // Only the two plain regular entries may come out of the archive. A ".." path, an absolute
    // path, a symbolic link, a hard link and a device must each be skipped with its own log line.
    void archiveWithoutUnsafeEntries()
    {
        const QByteArray tar = MakeTar({{"good.txt", AE_IFREG, "good"},
                                        {"sub/nested.txt", AE_IFREG, "nested"},
                                        {"../escape.txt", AE_IFREG, "escape"},
                                        {"/abs-lumbrel-test.txt", AE_IFREG, "absolute"},
                                        {"link", AE_IFLNK, "/etc/passwd"},
                                        {"hard", 0, "good.txt"},
                                        {"dev", AE_IFCHR, {}}});
        QVERIFY(publishFiles({{u"pack.tar"_s, u"Data\\"_s, tar, {}}, {u"plain.txt"_s, {}, "plain", {}}},
                             false, u"pack.tar"_s));
        const qint64 running = startQuorlan();

        auto form = makeForm();
        QVERIFY(form->FormCreate());
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        QVERIFY(FEnded);
        using L = QList<QPair<int, int>>;
        // Here (2, 9) arrives twice, unlike the plain file updates.
        QTRY_COMPARE(stages(), (L{{0, 0}, {1, 2}, {2, 3}, {2, 4}, {2, 6}, {2, 7}, {2, 9}, {2, 9}, {3, 0}}));
        QCOMPARE(ReadAll(FFolder + u"Data/good.txt"_s), QByteArray("good"));
        QCOMPARE(ReadAll(FFolder + u"Data/nested.txt"_s), QByteArray("nested"));
        QCOMPARE(ReadAll(FFolder + u"plain.txt"_s), QByteArray("plain"));
        // System and Hidden are listed so that a created link or device node would appear.
        // "sub/nested.txt" must land directly in Data, with no sub folder.
        QCOMPARE(QDir(FFolder + u"Data"_s)
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
                 (QStringList{u"good.txt"_s, u"nested.txt"_s, u"pack.tar"_s}));
        QVERIFY(!QFileInfo::exists(FFolder + u"escape.txt"_s));
        QVERIFY(!QFileInfo::exists(FDir->filePath(u"escape.txt"_s)));
        QVERIFY(!QFileInfo::exists(u"/abs-lumbrel-test.txt"_s));
        for (const char *skipped : {"../escape.txt", "/abs-lumbrel-test.txt", "link", "hard", "dev"})
            QVERIFY2(
                form->LogText().contains(u"已跳过不安全的压缩文件条目："_s + QString::fromLatin1(skipped)),
                skipped);
        QCOMPARE(FBoxes->entries().size(), 1);
        QCOMPARE(FBoxes->entries().first().text, u"系统需要自动解压缩文件，请勿取消！"_s);
        // After an archive Quorlan is left for the user to start.
        QVERIFY(!ProcessRuns(running));
        QCOMPARE(quorlanStarts().size(), 1);
    }

    // The published Setup.EXE, named as the update's compressed file, is a script that writes
    // unpacked.txt beside itself. It must be installed executable and run, and SelfExtracting.ini
    // must hold its full path, its digest and the success result.
    void selfExtractorInFileUpdate()
    {
        const QByteArray script = "#!/bin/sh\necho unpacked > \"$(dirname \"$0\")/unpacked.txt\"\nexit 0\n";
        QVERIFY(publishFiles({{u"Setup.EXE"_s, {}, script, {}}, {u"plain.txt"_s, {}, "plain", {}}}, false,
                             u"Setup.EXE"_s));
        auto form = makeForm();
        QVERIFY(form->FormCreate());
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        QVERIFY(FEnded);
        QVERIFY(IsExecutable(FFolder + u"Setup.EXE"_s));
        QCOMPARE(ReadAll(FFolder + u"unpacked.txt"_s), QByteArray("unpacked\n"));
        QCOMPARE(ReadAll(FFolder + u"plain.txt"_s), QByteArray("plain"));
        IniFile ini(FFolder + u"SelfExtracting.ini"_s);
        QCOMPARE(ini.readString(u"SelfExtracting", u"FileName"), FFolder + u"Setup.EXE"_s);
        QCOMPARE(ini.readString(u"SelfExtracting", u"FileMD5"), Md5(script));
        QCOMPARE(ini.readString(u"SelfExtracting", u"Result"), u"成功"_s);
        QVERIFY(form->LogText().contains(u"执行文件自解压成功！"_s));
        // After a self-extractor Quorlan is started again.
        QTRY_VERIFY(!quorlanStarts().isEmpty() && quorlanStarts().last().endsWith(u"|UpgradeRestart"_s));
    }

    // c.txt exists as a folder, so the third of four files cannot be installed. a.txt has an
    // unusual mode and b.txt does not exist before the update. The snapshot comparison then shows
    // that a.txt is restored with its mode, b.txt is removed and d.txt is never touched.
    void failureAtThirdOfFourRollsBack()
    {
        QVERIFY(WriteFile(FFolder + u"a.txt"_s, "old a"));
        QVERIFY(QFile::setPermissions(FFolder + u"a.txt"_s,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(WriteFile(FFolder + u"c.txt/keep"_s, "a folder where a file should go"));
        QVERIFY(WriteFile(FFolder + u"d.txt"_s, "old d"));
        QVERIFY(publishProgram(u"1.0.0.2"_s, {{u"a.txt"_s, {}, "new a", {}},
                                              {u"b.txt"_s, {}, "new b", {}},
                                              {u"c.txt"_s, {}, "new c", {}},
                                              {u"d.txt"_s, {}, "new d", {}}}));
        const QMap<QString, QByteArray> before = Snapshot(FFolder);
        const qint64 running = startQuorlan();

        auto form = makeForm();
        QVERIFY(form->FormCreate());
        form->show();
        // Registered before the click, because the warning is emitted while the click is being
        // handled.
        ExpectWarning(u"cannot install \"c.txt\" \"%1c.txt is not a regular file\""_s.arg(FFolder));
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        QVERIFY(form->LogText().contains(u"  文件c.txt更新失败！"_s));
        QVERIFY(!FEnded);
        QVERIFY(!form->Busy);
        QCOMPARE(Snapshot(FFolder), before);
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE(stages(), (L{{0, 0}, {1, 1}, {2, 3}, {2, 4}, {2, 6}, {2, 7}, {2, 9}}));
        // No file may keep the success status once the installation was taken back.
        for (const TUpdateFile &file : form->FileList())
            QVERIFY(file.Status != u"更新成功"_s);
        // Quorlan was stopped for the installation and runs again.
        QVERIFY(!ProcessRuns(running));
        QTRY_COMPARE(quorlanStarts().size(), 2);
        QVERIFY(quorlanStarts().last().endsWith(u"|UpgradeRestart"_s));
    }

    // The crash helper stops after installing two of four files and is killed while its journal is
    // still on disk. The next real start must restore the folder as it was before anything else
    // runs.
    void killedDuringInstallIsRolledBackAtNextStart()
    {
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            QVERIFY(WriteFile(FFolder + QString::fromLatin1(name), QByteArray("old ") + name));
        QVERIFY(publishProgram(u"1.0.0.2"_s, {{u"a.txt"_s, {}, "new a", {}},
                                              {u"b.txt"_s, {}, "new b", {}},
                                              {u"c.txt"_s, {}, "new c", {}},
                                              {u"d.txt"_s, {}, "new d", {}}}));
        const QMap<QString, QByteArray> before = Snapshot(FFolder);
        const QString ready = FDir->filePath(u"ready"_s);
        QProcess helper;
        QVERIFY(startCrashHelper(helper, FFolder, 2, ready));
        QVERIFY2(waitWhileHelperRuns(helper, ready), helper.readAllStandardError().constData());
        // b.txt already holds the new bytes, which shows the kill falls between installed files.
        QCOMPARE(ReadAll(FFolder + u"b.txt"_s), QByteArray("new b"));
        QVERIFY(QFileInfo::exists(FFolder + UpdateTransaction::JournalName()));
        killHelper(helper);

        // The next start takes the installation back before anything else (here nothing is offered).
        QVERIFY(FServer.execSql(u"DELETE FROM ProgramVersion"_s));
        FStages.clear();
        qint64 pid = 0;
        QCOMPARE(runLumbrel(defaultArgs(), &pid), 0);
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE(stages(pid), (L{{0, 0}, {3, 0}}));
        QCOMPARE(Snapshot(FFolder), before);
    }

    void pendingSelfExtraction_data()
    {
        // exitCode is what the pending program returns; changed makes the recorded digest differ
        // from its bytes; result is the Result expected afterwards; outcome is the second box.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("succeeds") << 0 << false << u"成功"_s << u"解压缩完成，请重新运行！"_s;
        QTest::newRow("fails") << 3 << false << u"失败"_s
                               << u"解压缩失败，请确认完全退出后重试或联系售后人员！"_s;
        // A zero exit still yields a failure when the recorded digest belongs to other bytes.
        QTest::newRow("changed since")
            << 0 << true << u"失败"_s << u"解压缩失败，请确认完全退出后重试或联系售后人员！"_s;
    }

    // SelfExtracting.ini records a self-extraction whose Result is "无". Lumbrel must show a box
    // quoting ExecTime, run the program again only when its digest matches, show the outcome, and
    // write Result and ResultTime.
    void pendingSelfExtraction()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, changed);
        QFETCH(QString, result);
        QFETCH(QString, outcome);
        const QString program = FFolder + u"Setup.EXE"_s;
        const QByteArray script = "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran.txt\"\nexit " +
                                  QByteArray::number(exitCode) + "\n";
        QVERIFY(WriteFile(program, script));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        IniFile ini(FFolder + u"SelfExtracting.ini"_s);
        ini.writeString(u"SelfExtracting", u"FileName", program);
        ini.writeString(u"SelfExtracting", u"FileMD5", Md5(changed ? QByteArray("another program") : script));
        ini.writeString(u"SelfExtracting", u"ExecTime", u"2026-01-02 03:04:05"_s);
        ini.writeString(u"SelfExtracting", u"Result", u"无"_s);
        ini.writeString(u"SelfExtracting", u"ResultTime", QString());

        QCOMPARE(runLumbrel(defaultArgs()), 0);
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE(stages(), (L{{2, 9}, {3, 0}}));
        const QList<ScriptedMsgBox::Entry> boxes = FBoxes->entries();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.at(0).text, u"系统在[2026-01-02 03:04:05]执行解压缩未完成，需重新执行！"_s);
        QCOMPARE(boxes.at(1).text, outcome);
        // ran.txt exists only if the program ran; with a changed digest it must not run at all.
        QCOMPARE(QFileInfo::exists(FFolder + u"ran.txt"_s), !changed);
        QCOMPARE(ini.readString(u"SelfExtracting", u"Result"), result);
        QVERIFY(!ini.readString(u"SelfExtracting", u"ResultTime").isEmpty());
    }

    // The first Lumbrel is given something to offer, so it stays open after (0, 0), (1, 2). A
    // second start during that time must send only (3, 0) and exit with 0, while the first keeps
    // running until the test kills it.
    void secondStartEndsAtOnce()
    {
        QVERIFY(publishFiles({{u"a.txt"_s, {}, "a", {}}}));
        QProcess first;
        first.setProcessEnvironment(FBoxes->environment());
        first.start(FFolder + u"Lumbrel"_s, defaultArgs());
        QVERIFY(first.waitForStarted());
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE_WITH_TIMEOUT(stages(first.processId()), (L{{0, 0}, {1, 2}}), 30000);
        qint64 pid = 0;
        QCOMPARE(runLumbrel(defaultArgs(), &pid), 0);
        QTRY_COMPARE(stages(pid), (L{{3, 0}}));
        QCOMPARE(first.state(), QProcess::Running); // the first one still waits for its user
        first.kill();
        first.waitForFinished();
    }

    void ossDownloader_data()
    {
        // how picks the row's setup; reason is the failure text expected in the log, or empty for
        // a successful download.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("downloaded") << u"ok"_s << QString();
        // A trailing slash on the address must not change the requested path.
        QTest::newRow("address ends in /") << u"ok/"_s << QString();
        // OSSDown is missing from the folder and is put on the appserver at X:\OSS\OSSDown.exe
        // instead.
        QTest::newRow("downloader fetched from the server") << u"fetch"_s << QString();
        QTest::newRow("not found") << u"404"_s << u"下载文件过程异常！"_s;
        QTest::newRow("connection refused") << u"refused"_s << u"下载文件过程异常，请检查网络后重试！"_s;
        // OSSDown is a script that sleeps three seconds without output, while OSSDownTimeout is
        // set to 300 in Config.ini.
        QTest::newRow("silent downloader") << u"silent"_s << u"下载超时！"_s;
    }

    // The object is served at /base/objects/obj.bin; the address ends in /base and the row's
    // folder is "objects/".
    void ossDownloader()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        TestHttpServer http;
        QVERIFY(http.listen(QHostAddress::LocalHost, 0));
        // 100,000 bytes of 'o' plus "end", 100,003 bytes in all.
        const QByteArray body = QByteArray(100000, 'o') + "end";
        http.Files.insert("/base/objects/obj.bin", body);
        QString address = u"http://127.0.0.1:%1/base"_s.arg(http.serverPort());
        if (how == u"ok/"_s)
            address += u'/';
        if (how == u"404"_s)
            http.Files.clear();
        if (how == u"refused"_s)
            address = u"http://127.0.0.1:%1/base"_s.arg(FreeTcpPort());
        if (how == u"fetch"_s) {
            QVERIFY(QFile::remove(FFolder + u"OSSDown"_s));
            QVERIFY(FServer.putFile(u"X:\\OSS\\OSSDown.exe"_s, ReadAll(QStringLiteral(OSSDOWN_PROGRAM))));
        }
        if (how == u"silent"_s) {
            QVERIFY(QFile::remove(FFolder + u"OSSDown"_s));
            QVERIFY(
                WriteFile(FFolder + u"OSSDown"_s, "#!/bin/sh\nexec sleep 3 >/dev/null 2>&1 </dev/null\n"));
            // Owner read and execute only, which is enough to run the script.
            QVERIFY(QFile::setPermissions(FFolder + u"OSSDown"_s, QFile::ReadOwner | QFile::ExeOwner));
            QVERIFY(IniFile(FFolder + u"Config.ini"_s).writeInteger(u"Config", u"OSSDownTimeout", 300));
        }
        QVERIFY(
            publishFiles({{u"obj.bin"_s, {}, body, {}}}, false, {}, u"阿里云OSS"_s, address, u"objects/"_s));
        const QMap<QString, QByteArray> before = Snapshot(FFolder);

        auto form = makeForm();
        QVERIFY(form->FormCreate());
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        using L = QList<QPair<int, int>>;
        if (reason.isEmpty()) {
            QVERIFY(FEnded);
            QTRY_COMPARE(stages(), (L{{0, 0}, {1, 2}, {2, 3}, {2, 4}, {2, 6}, {2, 7}, {2, 9}, {3, 0}}));
            QCOMPARE(ReadAll(FFolder + u"obj.bin"_s), body);
            // Exactly one request, at that path, in each successful row, including the one whose
            // address ends in "/".
            QCOMPARE(http.Requested, QList<QByteArray>{"/base/objects/obj.bin"});
            // In the "fetch" row this shows the downloaded OSSDown was made executable.
            QVERIFY(IsExecutable(FFolder + u"OSSDown"_s));
        } else {
            QVERIFY(!FEnded);
            QTRY_COMPARE(stages(), (L{{0, 0}, {1, 2}, {2, 3}, {2, 5}}));
            const QString log = form->LogText();
            QVERIFY2(log.contains(u"  文件obj.bin下载失败："_s + reason), qPrintable(log));
            QCOMPARE(log.count(reason), 4); // each of the three attempts, then the file's line
            QCOMPARE(Snapshot(FFolder), before);
        }
    }

    // Both rows share the name "version.ini" with different save folders. They must be listed as
    // two files, and each copy must land with its own content.
    void sameNameInTwoFolders()
    {
        // A version.ini for each company: one file name, two folders.
        QVERIFY(publishFiles({{u"version.ini"_s, u"Report\\A\\"_s, "[Sale-A]\nversion=2\n", {}},
                              {u"version.ini"_s, u"Report\\B\\"_s, "[Sale-B]\nversion=3\n", {}}}));
        auto form = makeForm();
        QVERIFY(form->FormCreate());
        QCOMPARE(form->FileList().size(), 2);
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        QVERIFY2(FEnded, qPrintable(form->LogText()));
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE(stages(), (L{{0, 0}, {1, 2}, {2, 3}, {2, 4}, {2, 6}, {2, 7}, {2, 9}, {3, 0}}));
        QCOMPARE(ReadAll(FFolder + u"Report/A/version.ini"_s), QByteArray("[Sale-A]\nversion=2\n"));
        QCOMPARE(ReadAll(FFolder + u"Report/B/version.ini"_s), QByteArray("[Sale-B]\nversion=3\n"));
    }

    void unreadableProgramVersionIsNeverNewer_data()
    {
        QTest::addColumn<QStringList>("versions"); // in the order the server gets them
        QTest::addColumn<QString>("offered");      // empty: nothing is offered
        QTest::newRow("only an unreadable one") << QStringList{u"V1.0.0.2"_s} << QString();
        QTest::newRow("after a readable one") << QStringList{u"1.0.0.2"_s, u"V9.0.0.0"_s} << u"1.0.0.2"_s;
    }

    // FormCreate returns true only when a version is offered; with nothing offered, endProcess has
    // already run. A version starting with "V" must never be offered or named in the log, even
    // when its numbers would be higher.
    void unreadableProgramVersionIsNeverNewer()
    {
        QFETCH(QStringList, versions);
        QFETCH(QString, offered);
        for (const QString &version : versions)
            QVERIFY(publishProgram(version, {{u"Quorlan"_s, {}, FQuorlanBytes + version.toLatin1(), {}}}));
        auto form = makeForm();
        QCOMPARE(form->FormCreate(), !offered.isEmpty());
        if (offered.isEmpty()) {
            QVERIFY(FEnded);
        } else {
            QCOMPARE(form->UpdateMode, 1);
            QVERIFY(form->LogText().contains(u"新版本 "_s + offered));
            QVERIFY(!form->LogText().contains(u"新版本 V"_s));
        }
        // The server tells why it leaves a version out.
        for (const QString &version : versions) {
            // Waits for the server log to name each version that starts with "V" as left out.
            if (version.startsWith(u'V'))
                QTRY_VERIFY2(FServer.log().contains(u"\""_s + version + u"\" is left out"_s),
                             qPrintable(FServer.log()));
        }
    }

    void unreadableFileVersionIsLeftOut_data()
    {
        QTest::addColumn<bool>("installedAlready");
        QTest::newRow("installed already") << true;
        QTest::newRow("older copy installed") << false;
    }

    void unreadableFileVersionIsLeftOut()
    {
        QFETCH(bool, installedAlready);
        const QByteArray published = Versioned("tool, second build", "1.0.0.2");
        QVERIFY(WriteFile(FFolder + u"tool.bin"_s,
                          installedAlready ? published : Versioned("tool, first build", "1.0.0.1")));
        QVERIFY(publishFiles({{u"tool.bin"_s, {}, published, {}}}));
        QVERIFY(FServer.execSql(u"UPDATE FileUpdateFile SET FileVersionNumber = 'V1.0.0.2'"_s));

        // The version cannot be compared: the digest decides, as for a file without a version.
        const QString leftOut =
            u"the version \"V1.0.0.2\" of \"tool.bin\" is not four dot-separated numbers; it is left out"_s;
        auto form = makeForm();
        ExpectWarning(leftOut);
        // With the published bytes already installed, nothing is offered and FormCreate returns
        // false.
        QCOMPARE(form->FormCreate(), !installedAlready);
        if (installedAlready)
            return;
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        QVERIFY2(FEnded, qPrintable(form->LogText()));
        QCOMPARE(ReadAll(FFolder + u"tool.bin"_s), published);
        // Once installed it is not offered again.
        form.reset();
        FEnded = false;
        auto again = makeForm();
        ExpectWarning(leftOut);
        QVERIFY(!again->FormCreate());
        QVERIFY(FEnded);
    }

    void reservedNamesInAnArchive_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("installed") << false;
        QTest::newRow("killed before the end") << true;
    }

    // The archive for the program folder holds entries named like the update's own journal and
    // backup files, and one plain file. In the first row those two must be skipped and leave
    // nothing behind. In the second row a killed installation must be fully reverted by the next
    // start.
    void reservedNamesInAnArchive()
    {
        QFETCH(bool, killed);
        // An archive for the program folder itself with entries named like the update's own files; one
        // is a journal that would have the next start remove Quorlan.
        const QByteArray journal =
            "Lumbrel journal 1\n" + QUrl::toPercentEncoding(FFolder + u"Quorlan"_s) + "\t\n";
        // The journal entry lists FFolder's Quorlan, which the skipped entry must not touch (the
        // existing comment says why).
        const QByteArray tar = MakeTar({{"LUMBREL.JOURNAL", AE_IFREG, journal},
                                        {"sub/a.txt.lumbrel-old-1", AE_IFREG, "not a backup"},
                                        {"good.txt", AE_IFREG, "good"}});
        QVERIFY(WriteFile(FFolder + u"a.txt"_s, "old a"));
        QVERIFY(publishFiles({{u"a.txt"_s, {}, "new a", {}}, {u"pack.tar"_s, {}, tar, {}}}, false,
                             u"pack.tar"_s));
        const QMap<QString, QByteArray> before = Snapshot(FFolder);

        if (!killed) {
            auto form = makeForm();
            QVERIFY(form->FormCreate());
            form->show();
            QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
            QVERIFY2(FEnded, qPrintable(form->LogText()));
            for (const QString &entry : {u"LUMBREL.JOURNAL"_s, u"sub/a.txt.lumbrel-old-1"_s})
                QVERIFY2(form->LogText().contains(u"  已跳过不安全的压缩文件条目："_s + entry),
                         qPrintable(entry));
            QCOMPARE(ReadAll(FFolder + u"good.txt"_s), QByteArray("good"));
            QCOMPARE(ReadAll(FFolder + u"a.txt"_s), QByteArray("new a"));
            QCOMPARE(ReadAll(FFolder + u"Quorlan"_s), FQuorlanBytes);
            // QDir name filters match without regard to case unless CaseSensitive is given, so
            // "*.journal*" also covers "LUMBREL.JOURNAL". Hidden covers dot-files.
            QCOMPARE(QDir(FFolder).entryList({u"*.journal*"_s, u"*.lumbrel-*"_s}, QDir::Files | QDir::Hidden),
                     QStringList());
            return;
        }
        // Stopped for good after the archive and a.txt are in place, then killed: the next start puts
        // back what the update had done, nothing else.
        const QString ready = FDir->filePath(u"ready"_s);
        QProcess helper;
        QVERIFY(startCrashHelper(helper, FFolder, 2, ready));
        QVERIFY2(waitWhileHelperRuns(helper, ready), helper.readAllStandardError().constData());
        QCOMPARE(ReadAll(FFolder + u"good.txt"_s), QByteArray("good"));
        killHelper(helper);
        // Emptied so the next start has nothing to offer. good.txt and the new a.txt must both be
        // gone after it.
        QVERIFY(FServer.execSql(u"DELETE FROM FileUpdate"_s));
        FStages.clear();
        qint64 pid = 0;
        QCOMPARE(runLumbrel(defaultArgs(), &pid), 0);
        using L = QList<QPair<int, int>>;
        QTRY_COMPARE(stages(pid), (L{{0, 0}, {3, 0}}));
        QCOMPARE(Snapshot(FFolder), before);
    }

    void failedSelfExtractorIsTakenBack_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("fails") << false;
        QTest::newRow("killed while it runs") << true;
    }

    // The published Setup.EXE fails with exit code 3 or waits to be killed. The earlier successful
    // record in SelfExtracting.ini and keep.txt are part of the snapshot, so the rollback must
    // restore the record and remove the extracted files. The next start then installs a working
    // Setup.EXE without asking about an unfinished self-extraction.
    void failedSelfExtractorIsTakenBack()
    {
        QFETCH(bool, killed);
        const QString pidFile = FDir->filePath(u"extractor.pid"_s);
        QVERIFY(publishFiles(
            {{u"Setup.EXE"_s, {}, SelfExtractor(3, killed, pidFile), {}}, {u"plain.txt"_s, {}, "plain", {}}},
            false, u"Setup.EXE"_s));
        QVERIFY(WriteFile(FFolder + u"keep.txt"_s, "kept"));
        // The record of an earlier self-extractor that succeeded.
        IniFile record(FFolder + u"SelfExtracting.ini"_s);
        QVERIFY(record.writeString(u"SelfExtracting", u"FileName", FFolder + u"Old.EXE"_s));
        QVERIFY(record.writeString(u"SelfExtracting", u"FileMD5", Md5("old")));
        QVERIFY(record.writeString(u"SelfExtracting", u"ExecTime", u"2026-01-02 03:04:05"_s));
        QVERIFY(record.writeString(u"SelfExtracting", u"Result", u"成功"_s));
        QVERIFY(record.writeString(u"SelfExtracting", u"ResultTime", u"2026-01-02 03:04:09"_s));
        const QMap<QString, QByteArray> before = Snapshot(FFolder);

        if (killed) {
            QProcess helper;
            // stopAfter 99 exceeds the files published, and "never" is not created by anyone, so
            // the helper runs until the extractor writes its pid.
            QVERIFY(startCrashHelper(helper, FFolder, 99, FDir->filePath(u"never"_s)));
            QVERIFY2(waitWhileHelperRuns(helper, pidFile), helper.readAllStandardError().constData());
            QCOMPARE(ReadAll(FFolder + u"Extra/deep/file.txt"_s), QByteArray("deep\n"));
            // Killing the helper leaves the sleeping extractor alive, so its own pid is killed as
            // well.
            killHelper(helper);
            ::kill(pid_t(ReadAll(pidFile).trimmed().toLongLong()), SIGKILL);
        } else {
            auto form = makeForm();
            QVERIFY(form->FormCreate());
            form->show();
            QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
            QVERIFY(!FEnded);
            QVERIFY(form->LogText().contains(u"执行文件自解压失败！"_s));
            // What the self-extractor wrote and its record are taken back with the rest.
            QCOMPARE(Snapshot(FFolder), before);
        }

        // The next start asks the server again (no box about an unfinished self-extraction), and a
        // repaired self-extractor is installed.
        QVERIFY(FServer.putFile(u"X:\\Files\\Setup.EXE"_s, SelfExtractor(0)));
        FEnded = false;
        auto form = makeForm();
        if (killed) {
            // Only the killed row leaves an interrupted update, which FormCreate takes back before
            // it asks the server.
            ExpectWarning(
                QRegularExpression(u"^took back an interrupted update: QList\\(\"%1.*\"\\) \"\"$"_s.arg(
                    QRegularExpression::escape(FFolder))));
        }
        QVERIFY(form->FormCreate());
        // The killed row is already reverted at this point; the other was reverted by the failed
        // click.
        QCOMPARE(Snapshot(FFolder), before);
        for (const ScriptedMsgBox::Entry &box : FBoxes->entries())
            QVERIFY2(!box.text.contains(u"解压缩未完成"_s), qPrintable(box.text));
        form->show();
        QTest::mouseClick(form->BeginButton(), Qt::LeftButton);
        QVERIFY2(FEnded, qPrintable(form->LogText()));
        QCOMPARE(ReadAll(FFolder + u"Extra/deep/file.txt"_s), QByteArray("deep\n"));
        QCOMPARE(ReadAll(FFolder + u"plain.txt"_s), QByteArray("plain"));
        QCOMPARE(record.readString(u"SelfExtracting", u"Result"), u"成功"_s);
        // The new record names the repaired script's digest.
        QCOMPARE(record.readString(u"SelfExtracting", u"FileMD5"), Md5(SelfExtractor(0)));
    }

    // The crash helper is killed after only the new Quorlan is in place. Starting that
    // half-installed Quorlan with "UpgradeRestart" must lead to the update being taken back, and
    // to the restored Quorlan starting with the same argument.
    void quorlanHandsOverAnUnfinishedUpdate()
    {
        // The laid-out desktop folder whose Quorlan is the stand-in; the update brings the real one.
        TestProgramFolder program;
        QVERIFY(program.isValid());
        QVERIFY(FServer.writeClientConfig(program.path()));
        QVERIFY(
            IniFile(program.filePath(u"Config.ini"_s)).writeInteger(u"ParamConfig", u"Port", FreeTcpPort()));
        const QString quorlan = program.filePath(u"Quorlan"_s);
        const QByteArray realQuorlan = ReadAll(quorlan);
        // The folder's Quorlan becomes the recording one, while realQuorlan is what the update
        // brings.
        QVERIFY(QFile::remove(quorlan) && QFile::copy(QStringLiteral(STAND_IN_QUORLAN), quorlan));
        QVERIFY(QFile::setPermissions(quorlan, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(
            publishProgram(u"1.0.0.2"_s, {{u"Quorlan"_s, {}, realQuorlan, {}}, {u"z.txt"_s, {}, "z", {}}}));
        const QMap<QString, QByteArray> before = Snapshot(program.path());

        // Killed when the new Quorlan is in place and the rest is not.
        const QString ready = FDir->filePath(u"ready"_s);
        QProcess helper;
        QVERIFY(startCrashHelper(helper, program.path(), 1, ready));
        QVERIFY2(waitWhileHelperRuns(helper, ready), helper.readAllStandardError().constData());
        killHelper(helper);
        QCOMPARE(ReadAll(quorlan), realQuorlan);
        QVERIFY(QFileInfo::exists(program.filePath(UpdateTransaction::JournalName())));
        QVERIFY(FServer.execSql(u"DELETE FROM ProgramVersion"_s));

        // The half-installed Quorlan starts: it hands over to the updater, which takes the update back,
        // and the Quorlan that then runs is the restored one, with the same arguments.
        QProcess started;
        started.setProcessEnvironment(FBoxes->environment());
        started.start(quorlan, {u"UpgradeRestart"_s});
        QVERIFY(started.waitForStarted());
        // The started Quorlan must end by itself with exit code 0 within 60 s.
        QVERIFY(started.waitForFinished(60000));
        QCOMPARE(started.exitStatus(), QProcess::NormalExit);
        QCOMPARE(started.exitCode(), 0);
        // One line only: the restored recording Quorlan, started again after the rollback.
        QTRY_COMPARE_WITH_TIMEOUT(quorlanStarts().size(), 1, 20000);
        QCOMPARE(quorlanStarts().first().section(u'|', 1), u"UpgradeRestart"_s);
        QCOMPARE(Snapshot(program.path()), before);
    }
};

int main(int argc, char *argv[])
{
    // Applied before QApplication exists and before any case starts a process.
    IsolatedEnvironment isolated;
    isolated.apply();
    QApplication app(argc, argv);
    TstLumbrel test;
    return RunTests(&test, argc, argv);
}

#include "tst_lumbrel.moc"
