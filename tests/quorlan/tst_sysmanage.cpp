// The system manager: port setting, service start with its port messages, autostart entry, tear-down,
// and the outside-downloader protocol against a local HTTP server and the real OSSDown.

#include "QuorlanTestSupport.h"
#include "TestMain.h"

#include "AppServerFixture.h"

#include "Exception.h"
#include "IniFile.h"
#include "unitDatabase.h"
#include "unitPublicData.h"
#include "unitQBServer.h"
#include "unitReportManage.h"
#include "unitSysManage.h"
#include "unitWebSocketServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace QuorlanTest;

namespace {
// Narrows FreeTcpPort's result to int for the manager's int-typed port calls. The port is free
// when asked for, but nothing holds it afterwards.
int FreePort()
{
    return int(FreeTcpPort());
}
} // namespace

// The tests share one program folder, one database module and one server module, all made in
// initTestCase. The globals dmDatabase and dmQBServer point at them so that every TSysManage built
// here finds them.
class TestSysManage : public QObject
{
    Q_OBJECT

private:
    // The program folder that TSysManage::SetFolder points at; Config.ini and the error records
    // live in it.
    TestProgramFolder FDir;
    // Owned here; the global dmDatabase only borrows the pointer.
    std::unique_ptr<TdmDatabase> FDb;
    // Owned here; serverConnectionDoesNotHoldUpTheStart points dmQBServer elsewhere for a while
    // and then back at this one.
    std::unique_ptr<TdmQBServer> FServer;
    QString Config() const { return FDir.filePath(QStringLiteral("Config.ini")); }

private slots:
    // SetFolder comes first, before any module or manager reads settings from the folder.
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        TSysManage::SetFolder(FDir.path());
        FDb = std::make_unique<TdmDatabase>(FDir.path());
        // Set before any TSysManage is constructed, since the managers below use the global rather
        // than taking the module as an argument.
        dmDatabase = FDb.get();
        // The server data module: a host where no server listens, not connected.
        QBServerSettings settings = QBServerSettings::builtIn();
        settings.rootNodeAddress = settings.userNodeAddress = QStringLiteral("127.0.0.254");
        // The second argument is false: the module is made without a connection, so no test here
        // waits on the unreachable address.
        FServer = std::make_unique<TdmQBServer>(settings, false);
        dmQBServer = FServer.get();
    }

    // The globals are cleared before their objects are destroyed, so nothing can reach a freed
    // module in between.
    void cleanupTestCase()
    {
        dmQBServer = nullptr;
        FServer.reset();
        dmDatabase = nullptr;
        FDb.reset();
    }

    // The rows show that the section and key are matched in any letter case ("paramconfig"/"port"
    // gives 1234). A missing file, a missing section or a value that is not a number all give
    // 8889.
    void readPort_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("port");
        QTest::newRow("no file") << QByteArray() << 8889;
        QTest::newRow("no section") << QByteArray("[Config]\nPort=1234\n") << 8889;
        QTest::newRow("set") << QByteArray("[paramconfig]\nport=1234\n") << 1234;
        QTest::newRow("not a number") << QByteArray("[ParamConfig]\nPort=12a\n") << 8889;
    }

    void readPort()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, port);
        // Each row starts from its own file, so a Config.ini left by an earlier row or test cannot
        // change the result.
        QFile::remove(Config());
        if (!ini.isEmpty())
            QVERIFY(WriteText(Config(), ini));
        // A fresh manager for each row, so every row's file is read on its own.
        TSysManage sys;
        QCOMPARE(sys.ReadPort(), port);
    }

    // WritePort edits the file in place: the comment line and the [Config] section written before
    // it must still be there afterwards.
    void writePortKeepsOtherSettings()
    {
        QVERIFY(WriteText(Config(), "; note\n[Config]\nBatchInterval=5\n"));
        TSysManage sys;
        QVERIFY(sys.WritePort(4321));
        QCOMPARE(sys.ReadPort(), 4321);
        // The file is read back with a separate IniFile rather than the manager, to check the text
        // on disk.
        IniFile ini(Config());
        QCOMPARE(ini.readInteger(QStringLiteral("Config"), QStringLiteral("BatchInterval"), 0), 5);
        QFile::remove(Config());
        QVERIFY(sys.WritePort(4322)); // the file is created when missing
        QCOMPARE(sys.ReadPort(), 4322);
    }

    // A rewrite is only detected through the modification time, so the test moves that time an
    // hour into the past first.
    void writePortLeavesAnUnchangedFileAlone()
    {
        // Readers of the settings reload the file when it changes: the same port must not touch it.
        const QByteArray text = "[ParamConfig]\nPort=4321\n";
        QVERIFY(WriteText(Config(), text));
        const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
        {
            // Scoped so that the handle is closed before the manager opens the file.
            QFile file(Config());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
        }
        TSysManage sys;
        QVERIFY(sys.WritePort(4321));
        // The two times are compared in whole seconds, so sub-second rounding of the stored time
        // does not matter.
        QCOMPARE(QFileInfo(Config()).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
        QVERIFY(sys.WritePort(4322));
        // The margin of 60 seconds over the backdated time separates a real rewrite from rounding.
        QVERIFY(QFileInfo(Config()).lastModified() > past.addSecs(60));
        QCOMPARE(sys.ReadPort(), 4322);
        // A port missing from the file is written even when it equals the default.
        QVERIFY(WriteText(Config(), "[Config]\nBatchInterval=5\n"));
        // 8889 is the default that ReadPort returns for a missing key. A write of that value still
        // has to add the key, and is not skipped as "unchanged".
        QVERIFY(sys.WritePort(8889));
        IniFile ini(Config());
        QVERIFY(ini.valueExists(QStringLiteral("ParamConfig"), QStringLiteral("Port")));
    }

    void startServerReportsItsState()
    {
        TSysManage sys;
        QList<QPair<bool, int>> states;
        QStringList messages;
        // Every state report and every message is kept in order, so the checks below look at the
        // last report and at the complete message list.
        sys.SetServerStateEvent([&](bool active, int port) { states.append({active, port}); });
        sys.OnMessage = [&](const QString &text) { messages.append(text); };

        const int port = FreePort();
        sys.StartServer(port);
        // A successful start reports (true, port) and raises no message.
        QCOMPARE(states.last(), qMakePair(true, port));
        QVERIFY(messages.isEmpty());

        // A port another program holds: the message, and the service reports itself stopped.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        // \S+ matches whatever program name the service finds for the holder.
        ExpectWarning(QRegularExpression(
            QStringLiteral(
                "^Quorlan cannot serve on 127\\.0\\.0\\.1:%1: the port is taken by \\S+ \\(pid %2\\)$")
                .arg(holder.serverPort())
                .arg(QCoreApplication::applicationPid())));
        sys.StartServer(holder.serverPort());
        // Exactly one message: the port conflict is reported to the user once, and the state
        // report that follows says the service is stopped.
        QCOMPARE(messages, QStringList{QStringLiteral("端口被占用！")});
        QCOMPARE(states.last().first, false);

        // Out of range goes to the caller.
        QVERIFY_THROWS_EXCEPTION(EWebSocketServer, sys.StartServer(70000));
    }

    void autoRunEntry()
    {
        const QString exe = QCoreApplication::applicationFilePath();
        // The entry is looked for under XDG_CONFIG_HOME as the test reads it, the same variable
        // that autoRunFailureIsRecorded redirects.
        const QString entry =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/OrviQuorlan.desktop");
        TSysManage sys;
        // Removed first so that IsAutoRun starts out false, whatever an earlier run left behind.
        QFile::remove(entry);
        QVERIFY(!sys.IsAutoRun());
        sys.SetAutoRun(true);
        QVERIFY(sys.IsAutoRun());
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The running test executable's own path must appear in double quotes in the entry.
        QVERIFY(QString::fromUtf8(f.readAll()).contains(u'"' + exe + u'"'));
    }

    void autoRunFailureIsRecorded()
    {
        // The autostart folder cannot be made: a file stands where it should be.
        QTemporaryDir blocked;
        // A plain file named "autostart" blocks the creation of the folder of that name, which
        // makes SetAutoRun fail.
        QVERIFY(WriteText(blocked.filePath(QStringLiteral("autostart")), "x"));
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", blocked.path().toUtf8());
        TSysManage sys;
        QVERIFY_THROWS_EXCEPTION(Exception, sys.SetAutoRun(true));
        qputenv("XDG_CONFIG_HOME", saved);
        bool found = false;
        // Any matching row is enough. The failure is written to the error records in the program
        // folder as well as being thrown.
        for (const ErrRecordRow &row : ReadErrRecords(FDir.path()))
            found = found || (row.errType == QStringLiteral("自启动") &&
                              row.errInfo.startsWith(QStringLiteral("设置自动启动时报错：")));
        QVERIFY(found);
    }

    void tearDownRefusesNewTasks()
    {
        TSysManage sys;
        TReportManage *rm = sys.ReportManage();
        QVERIFY(rm);
        // The WebSocket server's ReportWnd holds the handle of the manager's report manager, so
        // the two are wired together when the manager is built.
        QCOMPARE(sys.WebSocketServer()->ReportWnd.load(), rm->Handle());
        rm->BeginShutdown();
        TReportData data;
        // After BeginShutdown, AddTask refuses new work and returns 0.
        QCOMPARE(rm->AddTask(data), 0);
        // Free releases the report manager, and ReportManage returns null from then on.
        sys.Free();
        QVERIFY(!sys.ReportManage());
    }

    // The server data module that the system manager makes starts its one connection without holding
    // up the start: with the application server hung (it takes the connection and says nothing), the
    // manager is made well within the connection's timeout, and the first call that needs the server
    // waits for that attempt, which succeeds once the server answers again.
    void serverConnectionDoesNotHoldUpTheStart()
    {
        AppServerFixture server;
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        // The client config points at the fixture, so the server module that the manager makes
        // connects there.
        QVERIFY(server.writeClientConfig(FDir.path()));
        // Whichever way the test ends, the guard removes that Config.ini and points dmQBServer
        // back at the test's own module.
        const auto cleanup = qScopeGuard([this] {
            QFile::remove(Config());
            dmQBServer = FServer.get();
        });
        // A null global makes the manager build its own server module instead of reusing the
        // test's.
        dmQBServer = nullptr; // the manager makes its own
        // From here on the fixture accepts the connection and sends nothing, so a blocking connect
        // would wait for the whole timeout.
        server.hang();
        QElapsedTimer made;
        made.start();
        TSysManage sys;
        // Under half of the connect timeout: the constructor must return while the connection
        // attempt is still pending.
        QVERIFY2(made.elapsed() < QBServerSettings().connectTimeoutMs / 2,
                 qPrintable(QStringLiteral("%1 ms").arg(made.elapsed())));
        QVERIFY(dmQBServer && dmQBServer != FServer.get());
        // Not connected yet, because the hung server has not answered.
        QVERIFY(!dmQBServer->Connected());
        server.resume();
        // The first call that needs the server waits for the pending attempt, which succeeds now
        // that the server answers again.
        QVERIFY(dmQBServer->RemoteDirectoryExists(QStringLiteral("X:\\")));
        sys.Free();
    }

    void serviceDiagnosticIsAnErrorBox()
    {
        // With ChangeJsonResult.ini beside the program, a dataset that cannot be converted is shown
        // to the user: the service asks, the program shows the box.
        TSysManage sys;
        // ScriptedMsgBox records the boxes that would be shown, so the test can check kind and
        // text without any window.
        ScriptedMsgBox box;
        const QString marker = FDir.filePath(QStringLiteral("ChangeJsonResult.ini"));
        // Only the file's presence beside the program matters to the service, so its content is
        // just an empty object.
        QVERIFY(WriteText(marker, "{}"));
        // The command is handed to HandleText directly, without a socket. The dataset [7] is one
        // that cannot be converted, per the comment above.
        const TCommandReply reply = sys.WebSocketServer()->HandleText(QStringLiteral(
            "{\"actionType\":\"toPrint\",\"requestId\":\"r1\",\"version\":\"1.0\",\"param\":{\"productName\":"
            "\"产品\","
            "\"companyName\":\"公司\",\"operator\":\"张三\",\"printType\":\"a\",\"useRange\":\"b\","
            "\"datasetList\":{\"dataset1\":[7]}}}"));
        // Removed right after the call, so no later test finds the file beside the program.
        QFile::remove(marker);
        QVERIFY(reply);
        // The reply to the page carries the conversion failure too, alongside the box shown to the
        // user.
        QVERIFY2(reply->contains(QStringLiteral("数据集转换失败：")), qPrintable(*reply));
        const QList<ScriptedMsgBox::Entry> shown = box.entries();
        QCOMPARE(shown.size(), 1);
        // Each row writes Config.ini itself, so a file left over from an earlier row is removed
        // first and cannot leak into this one.
        QCOMPARE(shown.first().kind, 3);
        QVERIFY2(
            shown.first().text.startsWith(QStringLiteral("TWebSocketServer.cdsLoadJsonData数据集转换失败：")),
            qPrintable(shown.first().text));
    }

    // ------------------------------------------------------------------------------------------------
    // The outside downloader

    void download_data()
    {
        // The path column doubles as a switch: "refused" and "ftp" build special URLs in
        // download(), and any other value is appended to the local server's address.
        QTest::addColumn<QString>(
            "path"); // on the local server; "refused": a closed port; "ftp": not http(s)
        QTest::addColumn<bool>("targetOk"); // false: the target's folder does not exist
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");
        // Only a complete download has an empty ErrorText. Every failure row expects its own text,
        // which depends on how the download failed.
        QTest::newRow("complete") << QStringLiteral("/file") << true << true << QString();
        QTest::newRow("not found") << QStringLiteral("/missing") << true << false
                                   << QStringLiteral("下载文件过程异常！");
        QTest::newRow("refused") << QStringLiteral("refused") << true << false
                                 << QStringLiteral("下载文件过程异常，请检查网络后重试！");
        QTest::newRow("not an http address")
            << QStringLiteral("ftp") << true << false << QStringLiteral("参数不正确！");
        QTest::newRow("target not writable")
            << QStringLiteral("/file") << false << false << QStringLiteral("打开文件失败！");
    }

    void download()
    {
        QFETCH(QString, path);
        QFETCH(bool, targetOk);
        QFETCH(bool, ok);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        // The real OSSDown built into the distribution is copied in, because TOSSDownload looks
        // for the program in the folder it is given.
        QVERIFY(QFile::copy(QStringLiteral(QUORLAN_DIST_DIR "/desktop/OSSDown"),
                            folder.filePath(QStringLiteral("OSSDown"))));

        TestHttpServer server;
        // The body ends in "end", so a transfer cut short fails the byte comparison below.
        const QByteArray body = QByteArray(300000, 'x') + "end";
        server.Files.insert("/file", body);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
        // A port from FreePort has no listener, so the connection is refused.
        if (path == QLatin1StringView("refused"))
            url = QStringLiteral("http://127.0.0.1:%1/file").arg(FreePort());
        else if (path == QLatin1StringView("ftp"))
            url = QStringLiteral("ftp://127.0.0.1:%1/file").arg(server.serverPort());
        // A target inside a folder that does not exist cannot be opened for writing.
        const QString target =
            folder.filePath(targetOk ? QStringLiteral("got.bin") : QStringLiteral("no/such/got.bin"));

        TOSSDownload dl(folder.path());
        // Without a config.ini in the folder, the timeout is 60000 ms; silentDownloaderTimesOut
        // shows the setting that changes it.
        QCOMPARE(dl.TimeoutMs, 60000);
        qint64 lastProgress = -1;
        // Only the last progress value is kept. On success it must equal the full size, so the
        // final report covers every byte.
        dl.OnProgress = [&](qint64 done) { lastProgress = done; };
        QCOMPARE(dl.Download(url, target), ok);
        QCOMPARE(dl.ErrorText, reason);
        if (ok) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), body);
            QCOMPARE(dl.TotalSize, qint64(body.size()));
            QCOMPARE(lastProgress, qint64(body.size()));
        } else {
            // A failed download leaves no target file, not even a partial one.
            QVERIFY(!QFile::exists(target));
        }
    }

    void silentDownloaderTimesOut()
    {
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("OSSDown"));
        // exec replaces the shell with sleep, so one process runs for ten seconds and never
        // reports anything back. The timeout has to end it.
        QVERIFY(MakeExecutable(program, "#!/bin/sh\nexec sleep 10 >/dev/null 2>&1 </dev/null\n"));
        // OSSDownTimeout in the folder's config.ini sets TimeoutMs, as the next check shows.
        QVERIFY(WriteText(folder.filePath(QStringLiteral("config.ini")), "[Config]\nOSSDownTimeout=400\n"));
        TOSSDownload dl(folder.path());
        QCOMPARE(dl.TimeoutMs, 400);
        // The URL is never fetched: the script ignores it, so only the timeout decides the result.
        QVERIFY(!dl.Download(QStringLiteral("http://127.0.0.1:1/x"), folder.filePath(QStringLiteral("t"))));
        QCOMPARE(dl.ErrorText, QStringLiteral("下载超时！"));
    }

    void missingDownloader()
    {
        QTemporaryDir folder;
        // The folder is empty, so there is no downloader program to start.
        TOSSDownload dl(folder.path());
        QVERIFY(!dl.Download(QStringLiteral("http://127.0.0.1:1/x"), folder.filePath(QStringLiteral("t"))));
        QCOMPARE(dl.ErrorText, QStringLiteral("OSS下载文件不存在！"));
    }

    void errorReasons_data()
    {
        QTest::addColumn<quint64>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("3") << quint64(3) << QStringLiteral("参数不正确！");
        QTest::newRow("7") << quint64(7) << QStringLiteral("下载文件过程异常！");
    }

    // Each row has the script pass its first argument to MSGTOOL's post together with the row's
    // code, so the manager sees that code as the downloader's result.
    void errorReasons()
    {
        // The reason follows the error code the started downloader posts.
        QFETCH(quint64, code);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("OSSDown"));
        QVERIFY(MakeExecutable(program, "#!/bin/sh\nexec \"" MSGTOOL "\" post \"$1\" 1127 " +
                                            QByteArray::number(code) + " 0\n"));
        TOSSDownload dl(folder.path());
        QVERIFY(!dl.Download(QStringLiteral("http://127.0.0.1:1/x"), folder.filePath(QStringLiteral("t"))));
        QCOMPARE(dl.ErrorText, reason);
    }
};

int main(int argc, char *argv[])
{
    // Applied before the application object exists, so everything made afterwards runs in the
    // isolated environment.
    IsolatedEnvironment isolated;
    isolated.apply();
    QCoreApplication app(argc, argv);
    TestSysManage test;
    return RunTests(&test, argc, argv);
}

#include "tst_sysmanage.moc"
