// The template store against a running application server: version files, uploads, downloads,
// fallbacks and names that must never reach a path.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include "AppServerFixture.h"
#include "DremontTestSupport.h"
#include "IniFile.h"
#include "ProgramFolder.h"
#include "TestMain.h"
#include "unitPublicData.h"
#include "unitQBServer.h"
#include "unitReportStore.h"

namespace {

// The server client's debug trace while it lives: one line per request it waits for ("asks ...") or
// sends without waiting ("posts ...").
class ClientRequests
{
public:
    ClientRequests()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("quorlan.qbserver.debug=true"));
        s_lines.clear();
        m_previous = qInstallMessageHandler(&ClientRequests::handle);
    }
    ~ClientRequests()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtDebugMsg && qstrcmp(context.category, "quorlan.qbserver") == 0)
            s_lines << text;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class TestDremontStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each data row names a template file and the version key expected from it.
    void versionKeyOfFile_data();
    // Each row expects only the first ".rmf" to be dropped, in any letter case and wherever it
    // stands: "a.rmf.rmf" keeps its second one and "x.Rmf-y.rmf" becomes "x-y.rmf".
    void versionKeyOfFile();
    void listFiles();
    void serverReportDir_data();
    void serverReportDir();
    void uploadOneTemplateBumpsVersions();
    void folderUploadSendsOnlyChangedFiles();
    void newerServerTemplateIsDownloaded();
    void folderDownloadFetchesOnlyChangedFiles();
    void missingServerFolderIsPartlyFailed();
    void missingTemplateFallsBack_data();
    void missingTemplateFallsBack();
    void templateMissingEverywhere();
    void unsafeNamesNeverReachAPath_data();
    void unsafeNamesNeverReachAPath();
    void withoutServer();
    void serverFolderFollowsTheConnection_data();
    void serverFolderFollowsTheConnection();
    void unreadableServerVersionIsNotWrittenBack();
    void connectionIsMadeBeforeTheJobAsks();
    void oneTemplateTransfersWaitOnlyForWhatTheJobNeeds();

private:
    std::unique_ptr<TReportStore> makeStore(TReportJob &job, bool reachable = true);
    void writeLocal(const QString &relative, const QByteArray &content);
    QByteArray readLocal(const QString &relative) const;
    int serverVersion(const TReportJob &job, const QString &key);
    bool putOnServer(const QString &serverPath, const QByteArray &content);
    // Removes any report-folder row for the organization and setting, then adds one with value
    // only when hasRow is true, so false leaves no row at all.
    bool setReportFolder(bool hasRow, const QString &value);

    DremontFolder folder;
    AppServerFixture appserver;
    // Reads the server directly, so the test can check it without going through the store under
    // test.
    std::unique_ptr<TdmQBServer> direct; // the test's own connection, to look at the server's side
    std::unique_ptr<QTemporaryDir> tree; // the local template tree of the running test
    // Each test copies this job rather than changing it, so init can reset it before every test.
    TReportJob base;
    // Counts the tests run so far; init puts it in the product name, so each test works under its
    // own product folder on the shared server.
    int serial = 0;
};

void TestDremontStore::initTestCase()
{
    // The fixture is started once here and shared by every test; the report-folder row written
    // here is the value that serverReportDir restores and that connectionIsMadeBeforeTheJobAsks
    // expects.
    QVERIFY2(folder.create(), qPrintable(folder.error));
    QString error;
    QVERIFY2(appserver.start(&error), qPrintable(error));
    QVERIFY(setReportFolder(true, QStringLiteral("X:\\ReportServer\\")));
    // The direct connection can only be made after the server has started.
    direct = std::make_unique<TdmQBServer>(appserver.clientSettings());
    QVERIFY(direct && direct->Connected());
    folder.useInProcess();
}

void TestDremontStore::init()
{
    // Every test works in companies of its own, so nothing carries over between them.
    ++serial;
    tree = std::make_unique<QTemporaryDir>();
    base = TReportJob();
    // Ends with a slash so that relative paths can simply be appended, as writeLocal and readLocal
    // do.
    base.LocalReportDir = tree->path() + QStringLiteral("/Report/");
    // With serial at 3 this gives "产品3", so server folders left by earlier tests are never seen
    // again.
    base.ProductName = QStringLiteral("产品%1").arg(serial);
    base.TotalCompany = QStringLiteral("公司");
    base.Operator = QStringLiteral("测试员");
    base.PrintType = QStringLiteral("入库单");
    base.UseRange = QStringLiteral("通用");
    // The message boxes are cleared, but the error records are not: tests that count them first
    // take errorRecordCount as a baseline.
    folder.clearMessageBoxes();
}

// Nothing to undo here: init replaces tree, and the unique_ptr then deletes the old QTemporaryDir,
// which removes its folder.
void TestDremontStore::cleanup() {}

std::unique_ptr<TReportStore> TestDremontStore::makeStore(TReportJob &job, bool reachable)
{
    // The factory makes a fresh TdmQBServer with the fixture's settings each time the store calls
    // it. The tests read job after the store's calls, so the job must outlive the store.
    if (reachable)
        return std::make_unique<TReportStore>(
            job, [this] { return std::make_unique<TdmQBServer>(appserver.clientSettings()); });
    // A store made with this factory never reaches a server; withoutServer shows what its steps
    // then return.
    return std::make_unique<TReportStore>(job, UnreachableServerFactory());
}

void TestDremontStore::writeLocal(const QString &relative, const QByteArray &content)
{
    const QString path = base.LocalReportDir + relative;
    // Creates the missing parent folders first, because QFile does not create them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failing QVERIFY inside this helper returns only from the helper, so the calling test goes
    // on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray TestDremontStore::readLocal(const QString &relative) const
{
    QFile file(base.LocalReportDir + relative);
    // A missing file reads as an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int TestDremontStore::serverVersion(const TReportJob &job, const QString &key)
{
    // A failed read gives -1, which is kept apart from the default 0 that a missing key returns.
    int value = -1;
    if (!direct->RemoteIniReadInteger(job.ServerVersionIni, QStringLiteral("version"), key, 0, value))
        return -1;
    return value;
}

bool TestDremontStore::putOnServer(const QString &serverPath, const QByteArray &content)
{
    return appserver.putFile(serverPath, content);
}

bool TestDremontStore::setReportFolder(bool hasRow, const QString &value)
{
    if (!appserver.execSql(QStringLiteral("DELETE FROM PublicSet WHERE OrganizationCode = ? AND SetName = ?"),
                           {QStringLiteral("qelQuorlan"), QStringLiteral("服务端报表保存目录")}))
        return false;
    return !hasRow || appserver.addPublicSetRow(QStringLiteral("qelQuorlan"),
                                                QStringLiteral("服务端报表保存目录"), value);
}

void TestDremontStore::versionKeyOfFile_data()
{
    // Each data row names a template file and the version key expected from it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    // Each row expects only the first ".rmf" to be dropped, in any letter case and wherever it
    // stands: "a.rmf.rmf" keeps its second one and "x.Rmf-y.rmf" becomes "x-y.rmf".
    QTest::newRow("plain") << QStringLiteral("入库单-通用.rmf") << QStringLiteral("入库单-通用");
    QTest::newRow("capitals") << QStringLiteral("A-B.RMF") << QStringLiteral("A-B");
    QTest::newRow("first only") << QStringLiteral("a.rmf.rmf") << QStringLiteral("a.rmf");
    QTest::newRow("inside") << QStringLiteral("x.Rmf-y.rmf") << QStringLiteral("x-y.rmf");
}

void TestDremontStore::versionKeyOfFile()
{
    QFETCH(QString, name);
    QFETCH(QString, key);
    QCOMPARE(VersionKeyOfFile(name), key);
}

void TestDremontStore::listFiles()
{
    writeLocal(QStringLiteral("list/a.rmf"), "a");
    writeLocal(QStringLiteral("list/B.RMF"), "b");
    writeLocal(QStringLiteral("list/.hidden.rmf"), "h");
    writeLocal(QStringLiteral("list/c.txt"), "c");
    // A folder whose name matches the pattern is expected in the list, while the hidden file and
    // the .txt file are not.
    QDir().mkpath(base.LocalReportDir + QStringLiteral("list/folder.rmf"));
    QStringList names;
    QVERIFY(TReportStore::ListFiles(base.LocalReportDir + QStringLiteral("list/"), QStringLiteral("*.rmf"),
                                    names));
    // The sort is by code point, so upper-case "B.RMF" comes before "a.rmf".
    names.sort();
    QCOMPARE(names,
             (QStringList{QStringLiteral("B.RMF"), QStringLiteral("a.rmf"), QStringLiteral("folder.rmf")}));
}

void TestDremontStore::serverReportDir_data()
{
    QTest::addColumn<bool>("hasRow");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // A value without a trailing backslash is given one. An empty value, or no row at all, is
    // expected to give "X:\ReportServer\".
    QTest::newRow("no backslash") << true << QStringLiteral("D:\\Reports") << QStringLiteral("D:\\Reports\\");
    QTest::newRow("backslash") << true << QStringLiteral("E:\\Rpt\\") << QStringLiteral("E:\\Rpt\\");
    QTest::newRow("empty value") << true << QString() << QStringLiteral("X:\\ReportServer\\");
    QTest::newRow("no row") << false << QString() << QStringLiteral("X:\\ReportServer\\");
}

void TestDremontStore::serverReportDir()
{
    QFETCH(bool, hasRow);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QVERIFY(setReportFolder(hasRow, value));
    TReportJob job = base;
    auto store = makeStore(job);
    // The server's report folder is read when the store connects, so this call must come before
    // the comparison.
    store->EnsureServer();
    QCOMPARE(job.ServerReportDir, expected);
    // Puts back the row from initTestCase, which later tests rely on.
    QVERIFY(setReportFolder(true, QStringLiteral("X:\\ReportServer\\")));
}

void TestDremontStore::uploadOneTemplateBumpsVersions()
{
    writeLocal(base.ProductName + QStringLiteral("/公司/入库单-通用.rmf"), "first");
    TReportJob job = base;
    auto store = makeStore(job);
    store->EnsureServer();
    // Must run after EnsureServer, since the version files lie under the server folder found
    // there.
    QVERIFY(store->PrepareVersionFiles());
    QVERIFY(direct->RemoteFileExists(job.ServerVersionIni)); // created before the first comparison
    // Both sides start at version 0, so the server's copy is not newer.
    QVERIFY(!store->ServerVersionNewer());

    store->UploadReports();
    QCOMPARE(job.JobResult, 1);
    QCOMPARE(serverVersion(job, QStringLiteral("入库单-通用")), 1);
    QCOMPARE(
        IniFile(job.LocalVersionIni).readInteger(QStringLiteral("version"), QStringLiteral("入库单-通用"), 0),
        1);
    QString md5;
    QVERIFY(direct->RemoteFileMD5(store->ServerReportFilePath(), md5));
    // The server's digest is lower-cased first, so the comparison ignores letter case.
    QCOMPARE(md5.toLower(), TReportStore::FileMD5(store->ReportFilePath()));

    // The content is unchanged, yet a one-template upload is expected to raise the version again,
    // from 1 to 2, on the server and locally.
    store->UploadReports();
    QCOMPARE(job.JobResult, 1);
    QCOMPARE(serverVersion(job, QStringLiteral("入库单-通用")), 2);
    QCOMPARE(
        IniFile(job.LocalVersionIni).readInteger(QStringLiteral("version"), QStringLiteral("入库单-通用"), 0),
        2);
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontStore::folderUploadSendsOnlyChangedFiles()
{
    const QString company = base.ProductName + QStringLiteral("/公司/");
    writeLocal(company + QStringLiteral("a-1.rmf"), "A");
    writeLocal(company + QStringLiteral("B-2.RMF"), "B");
    writeLocal(company + QStringLiteral("notes.txt"), "not a template");
    TReportJob job = base;
    // With no use range, the job targets every template in the company folder rather than a single
    // file.
    job.UseRange.clear(); // a print type without a use range means the whole folder
    auto store = makeStore(job);
    store->EnsureServer();
    QVERIFY(store->PrepareVersionFiles());

    store->UploadReports();
    QCOMPARE(job.JobResult, 1);
    // The keys come from the file names: "a-1.rmf" gives "a-1" and "B-2.RMF" gives "B-2".
    QCOMPARE(serverVersion(job, QStringLiteral("a-1")), 1);
    QCOMPARE(serverVersion(job, QStringLiteral("B-2")), 1);
    // Only files matching the template pattern are sent, so the text file never reaches the
    // server.
    QVERIFY(!direct->RemoteFileExists(store->ServerCompanyDir() + QStringLiteral("notes.txt")));

    // Nothing changed: nothing moves and no version changes.
    store->UploadReports();
    QCOMPARE(job.JobResult, 1);
    QCOMPARE(serverVersion(job, QStringLiteral("a-1")), 1);
    QCOMPARE(serverVersion(job, QStringLiteral("B-2")), 1);

    writeLocal(company + QStringLiteral("a-1.rmf"), "A changed");
    // Only the changed file is sent again, so "a-1" goes from 1 to 2 while "B-2" stays at 1.
    store->UploadReports();
    QCOMPARE(job.JobResult, 1);
    QCOMPARE(serverVersion(job, QStringLiteral("a-1")), 2);
    QCOMPARE(serverVersion(job, QStringLiteral("B-2")), 1);
    QCOMPARE(IniFile(job.LocalVersionIni).readInteger(QStringLiteral("version"), QStringLiteral("a-1"), 0),
             2);
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestDremontStore::newerServerTemplateIsDownloaded()
{
    const QString relative = base.ProductName + QStringLiteral("/公司/入库单-通用.rmf");
    writeLocal(relative, "old local");
    TReportJob job = base;
    auto store = makeStore(job);
    store->EnsureServer();
    QVERIFY(store->PrepareVersionFiles());
    // The server copy and its version 3 are written behind the store's back, through the fixture
    // and the direct connection.
    QVERIFY(putOnServer(store->ServerReportFilePath(), "server's newer text"));
    QVERIFY(
        direct->RemoteIniWriteInteger(job.ServerVersionIni, QStringLiteral("version"), job.VersionKey, 3));
    // No local version.ini yet: it counts as 0.
    QVERIFY(store->ServerVersionNewer());

    store->DownloadReports();
    QCOMPARE(job.JobResult, 1);
    QCOMPARE(readLocal(relative), QByteArray("server's newer text"));
    QCOMPARE(IniFile(job.LocalVersionIni).readInteger(QStringLiteral("version"), job.VersionKey, 0), 3);
    QVERIFY(!store->ServerVersionNewer());
    // No temporary file is left beside the template.
    QCOMPARE(
        QDir(base.LocalReportDir + base.ProductName + QStringLiteral("/公司")).entryList(QDir::Files).size(),
        2);
}

void TestDremontStore::folderDownloadFetchesOnlyChangedFiles()
{
    const QString company = base.ProductName + QStringLiteral("/公司/");
    TReportJob job = base;
    // With no print type and no use range, the download covers the whole company folder.
    job.PrintType.clear();
    job.UseRange.clear();
    auto store = makeStore(job);
    store->EnsureServer();
    QVERIFY(store->PrepareVersionFiles());
    const QString serverDir = store->ServerCompanyDir();
    QVERIFY(putOnServer(serverDir + QStringLiteral("same-1.rmf"), "same"));
    QVERIFY(putOnServer(serverDir + QStringLiteral("new-1.rmf"), "server"));
    QVERIFY(direct->RemoteIniWriteInteger(job.ServerVersionIni, QStringLiteral("version"),
                                          QStringLiteral("same-1"), 4));
    QVERIFY(direct->RemoteIniWriteInteger(job.ServerVersionIni, QStringLiteral("version"),
                                          QStringLiteral("new-1"), 5));
    writeLocal(company + QStringLiteral("same-1.rmf"), "same");
    // same-1 has the same content on both sides but a server version of 4; new-1 differs and has a
    // server version of 5.
    writeLocal(company + QStringLiteral("new-1.rmf"), "local");

    store->DownloadReports();
    QCOMPARE(job.JobResult, 1);
    // Only new-1 is fetched. same-1 is skipped although the server's 4 is above the local 0, so
    // the choice follows the content and not the version numbers.
    QCOMPARE(readLocal(company + QStringLiteral("new-1.rmf")), QByteArray("server"));
    QCOMPARE(readLocal(company + QStringLiteral("same-1.rmf")), QByteArray("same"));
    const IniFile local(job.LocalVersionIni);
    QCOMPARE(local.readInteger(QStringLiteral("version"), QStringLiteral("new-1"), 0), 5);
    // An unchanged file is not fetched, so its local version is left alone.
    QCOMPARE(local.readInteger(QStringLiteral("version"), QStringLiteral("same-1"), 0), 0);
}

void TestDremontStore::missingServerFolderIsPartlyFailed()
{
    TReportJob job = base;
    job.TotalCompany = QStringLiteral("服务器上没有");
    job.PrintType.clear();
    auto store = makeStore(job);
    // EnsureServer is not called first, so the download connects on its own.
    store->DownloadReports();
    // A missing server folder is expected to give result 3 and exactly one message box.
    QCOMPARE(job.JobResult, 3);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("下载失败，服务器不存在该目录！")});
}

void TestDremontStore::missingTemplateFallsBack_data()
{
    QTest::addColumn<QString>("source");
    // "%P" stands for the test's product name and is replaced in the test itself. The rows are the
    // fallback sources, each tried alone.
    QTest::newRow("company Public") << QStringLiteral("%P/公司/Public/入库单.rmf");
    QTest::newRow("product Public") << QStringLiteral("%P/Public/入库单.rmf");
    QTest::newRow("blank template") << QStringLiteral("模版/[空报表].rmf");
}

void TestDremontStore::missingTemplateFallsBack()
{
    QFETCH(QString, source);
    // QString::replace changes source in place; relative is a copy of the result.
    const QString relative = source.replace(QStringLiteral("%P"), base.ProductName);
    writeLocal(relative, "fallback " + relative.toUtf8());
    TReportJob job = base;
    auto store = makeStore(job);
    store->EnsureServer();
    QVERIFY(store->PrepareVersionFiles());
    QString path;
    // The server has no such template, so the download fails and the fallback is copied to the
    // template's own path in the company folder.
    QVERIFY(store->LocateReportFile(path));
    QCOMPARE(path, base.LocalReportDir + base.ProductName + QStringLiteral("/公司/入库单-通用.rmf"));
    QCOMPARE(readLocal(base.ProductName + QStringLiteral("/公司/入库单-通用.rmf")),
             "fallback " + relative.toUtf8());
    // The download that was tried first failed: the job reports it.
    QCOMPARE(job.JobResult, 2);
    QCOMPARE(folder.messageBoxes(),
             QStringList{QStringLiteral("下载失败，服务器不存在该文件！\r") + store->ServerReportFilePath()});
}

void TestDremontStore::templateMissingEverywhere()
{
    TReportJob job = base;
    auto store = makeStore(job);
    const int before = folder.errorRecordCount();
    QString path;
    // Neither the server nor any fallback has the template. Two error records are expected, the
    // copy failure first and then the not-found record, and the last message box repeats the
    // second.
    QVERIFY(!store->LocateReportFile(path));
    const QString target = base.LocalReportDir + base.ProductName + QStringLiteral("/公司/入库单-通用.rmf");
    QCOMPARE(folder.errorRecordCount(), before + 2);
    QCOMPARE(folder.errorInfos().mid(before), (QStringList{QStringLiteral("报表拷贝失败：") + target,
                                                           QStringLiteral("找不到报表文件：") + target}));
    QCOMPARE(folder.messageBoxes().last(), QStringLiteral("找不到报表文件：") + target);
}

void TestDremontStore::unsafeNamesNeverReachAPath_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("printType");
    QTest::addColumn<QString>("useRange");
    // Each row puts one unsafe value into a single job field: "..", a slash, a backslash, a climb
    // inside the use range, or an empty product.
    QTest::newRow("product ..") << QStringLiteral("..") << QStringLiteral("公司") << QStringLiteral("a")
                                << QStringLiteral("b");
    QTest::newRow("company with slash")
        << QStringLiteral("P") << QStringLiteral("../../etc") << QStringLiteral("a") << QStringLiteral("b");
    QTest::newRow("print type with backslash")
        << QStringLiteral("P") << QStringLiteral("C") << QStringLiteral("..\\..\\x") << QStringLiteral("b");
    QTest::newRow("use range with slash") << QStringLiteral("P") << QStringLiteral("C") << QStringLiteral("a")
                                          << QStringLiteral("b/../../../y");
    QTest::newRow("empty product") << QString() << QStringLiteral("C") << QStringLiteral("a")
                                   << QStringLiteral("b");
}

void TestDremontStore::unsafeNamesNeverReachAPath()
{
    QFETCH(QString, product);
    QFETCH(QString, company);
    QFETCH(QString, printType);
    QFETCH(QString, useRange);
    // A sandbox whose program folder is inside a folder we watch: nothing may appear outside Report/.
    QTemporaryDir sandbox;
    QDir().mkpath(sandbox.filePath(QStringLiteral("a/b/c/Report")));
    TReportJob job = base;
    job.LocalReportDir = sandbox.filePath(QStringLiteral("a/b/c/Report/"));
    job.ProductName = product;
    job.TotalCompany = company;
    job.PrintType = printType;
    job.UseRange = useRange;
    auto store = makeStore(job);
    const int before = folder.errorRecordCount();
    QString path;
    // LocateReportFile is expected to fail with exactly one error record instead of building a
    // path.
    QVERIFY(!store->LocateReportFile(path));
    QCOMPARE(folder.errorRecordCount(), before + 1);
    QVERIFY(folder.errorInfos().last().startsWith(QStringLiteral("准备报表文件报错：")));
    // Upload and download are expected to throw rather than report a result.
    QVERIFY_THROWS_EXCEPTION(std::exception, store->UploadReports());
    QVERIFY_THROWS_EXCEPTION(std::exception, store->DownloadReports());
    // The version key is no path: only unsafe folder names stop the version files.
    if (!IsSafePathComponent(product) || !IsSafePathComponent(company))
        QVERIFY_THROWS_EXCEPTION(std::exception, store->PrepareVersionFiles());
    // Is expected to read 2 after the calls above.
    QCOMPARE(job.JobResult, 2);
    // Nothing was created anywhere in the sandbox but the empty Report folder.
    QDirIterator it(sandbox.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList created;
    while (it.hasNext())
        created << QDir(sandbox.path()).relativeFilePath(it.next());
    created.sort();
    QCOMPARE(created, (QStringList{QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c"),
                                   QStringLiteral("a/b/c/Report")}));
}

void TestDremontStore::withoutServer()
{
    writeLocal(base.ProductName + QStringLiteral("/公司/入库单-通用.rmf"), "local");
    TReportJob job = base;
    auto store = makeStore(job, false);
    store->EnsureServer();
    // No server ever answers, so no report folder is set.
    QVERIFY(job.ServerReportDir.isEmpty());
    QVERIFY(!store->PrepareVersionFiles());
    QVERIFY(!store->ServerVersionNewer());
    store->UploadReports();
    // The failed upload gives result 2, exactly one message box and an error record.
    QCOMPARE(job.JobResult, 2);
    QCOMPARE(folder.messageBoxes().size(), 1);
    QVERIFY(folder.messageBoxes().first().startsWith(QStringLiteral("上传失败:")));
    QVERIFY(folder.errorInfos().last().startsWith(QStringLiteral("报表上传失败：")));
}

void TestDremontStore::unreadableServerVersionIsNotWrittenBack()
{
    TReportJob job = base;
    auto store = makeStore(job, false);
    store->EnsureServer();
    // The result is not checked, because without a server this call fails, as withoutServer shows.
    store->PrepareVersionFiles();
    writeLocal(base.ProductName + QStringLiteral("/公司/version.ini"), "[version]\n入库单-通用=5\n");
    // The local version is taken from the file written just above, so the local key reads 5 even
    // though the server never answered.
    QVERIFY(store->SyncLocalVersion());
    QCOMPARE(
        IniFile(job.LocalVersionIni).readInteger(QStringLiteral("version"), QStringLiteral("入库单-通用"), 0),
        5);
    // The server's version cannot be read, so it is not raised and nothing is written back.
    QVERIFY(!store->BumpServerVersion());
}

void TestDremontStore::serverFolderFollowsTheConnection_data()
{
    QTest::addColumn<int>("reportOperator");
    QTest::addColumn<bool>("oneTemplate");
    // The operator is stored as an int column and turned back into quint8 when the job is set up.
    QTest::newRow("folder upload") << int(roUpload) << false;
    QTest::newRow("template upload") << int(roUpload) << true;
    QTest::newRow("folder download") << int(roDownload) << false;
    QTest::newRow("template download") << int(roDownload) << true;
}

// The server is down when the job starts and comes up before its transfer: the server's report folder
// is looked up then, and the templates and version.ini go below it, never to bare paths at the root
// of the server's data.
void TestDremontStore::serverFolderFollowsTheConnection()
{
    QFETCH(int, reportOperator);
    QFETCH(bool, oneTemplate);
    // This fixture is separate from the shared one. Its report folder has no trailing backslash,
    // so the expected ServerReportDir gains one.
    AppServerFixture late;
    QString error;
    QVERIFY2(late.start(&error), qPrintable(error));
    QVERIFY(late.addPublicSetRow(QStringLiteral("qelQuorlan"), QStringLiteral("服务端报表保存目录"),
                                 QStringLiteral("X:\\模板库")));
    const QString serverDir = QStringLiteral("X:\\模板库\\") + base.ProductName + QStringLiteral("\\公司\\");
    const QString company = base.ProductName + QStringLiteral("/公司/");
    if (reportOperator == roUpload) {
        writeLocal(company + QStringLiteral("入库单-通用.rmf"), "local");
    } else {
        QVERIFY(late.putFile(serverDir + QStringLiteral("入库单-通用.rmf"), "server"));
        QVERIFY(late.putFile(serverDir + QStringLiteral("version.ini"),
                             QStringLiteral("[version]\n入库单-通用=4\n").toUtf8()));
    }
    // The files are laid out first and the server is then stopped, so the store's first attempts
    // fail.
    late.stop();

    TReportJob job = base;
    job.ReportOperator = quint8(reportOperator);
    // Clearing the use range turns the one-template case into a whole-folder transfer.
    if (!oneTemplate)
        job.UseRange.clear();
    QBServerSettings settings = late.clientSettings();
    settings.retryIntervalMs = 0; // every call may try to connect
    TReportStore store(job, [settings] { return std::make_unique<TdmQBServer>(settings, true); });
    store.EnsureServer();
    // While the server is down, the version files cannot be prepared and no report folder is
    // known.
    QVERIFY(!store.PrepareVersionFiles());
    QVERIFY(job.ServerReportDir.isEmpty());

    // The transfer after the restart must connect again and look up the report folder then; the
    // checks below show that nothing was written under a bare root path.
    QVERIFY2(late.restart(&error), qPrintable(error));
    if (reportOperator == roUpload)
        store.UploadReports();
    else
        store.DownloadReports();
    QCOMPARE(job.JobResult, 1);
    QCOMPARE(job.ServerReportDir, QStringLiteral("X:\\模板库\\"));
    QCOMPARE(job.ServerVersionIni, serverDir + QStringLiteral("version.ini"));
    QVERIFY(folder.messageBoxes().isEmpty());
    // Nothing went to the root of the server's data.
    QVERIFY(!QFileInfo::exists(late.localPath(QStringLiteral("X:\\") + base.ProductName)));
    // Upload starts the server key at 1; download copies the server's 4 into the local
    // version.ini.
    const int expected = reportOperator == roUpload ? 1 : 4;
    QCOMPARE(IniFile(late.localPath(serverDir + QStringLiteral("version.ini")))
                 .readInteger(QStringLiteral("version"), QStringLiteral("入库单-通用"), 0),
             expected);
    QCOMPARE(
        IniFile(job.LocalVersionIni).readInteger(QStringLiteral("version"), QStringLiteral("入库单-通用"), 0),
        expected);
    if (reportOperator == roUpload) {
        QFile uploaded(late.localPath(serverDir + QStringLiteral("入库单-通用.rmf")));
        QVERIFY(uploaded.open(QIODevice::ReadOnly));
        QCOMPARE(uploaded.readAll(), QByteArray("local"));
    } else {
        QCOMPARE(readLocal(company + QStringLiteral("入库单-通用.rmf")), QByteArray("server"));
    }
}

// The job's connection is started while the job is still on its way, without waiting for it; the
// job's first question then goes over that connection.
void TestDremontStore::connectionIsMadeBeforeTheJobAsks()
{
    TReportJob job = base;
    TReportStore store(job,
                       [this] { return std::make_unique<TdmQBServer>(appserver.clientSettings(), false); });
    store.ConnectServerSoon();
    // The server object must exist as soon as ConnectServerSoon returns, even though it may not be
    // connected yet.
    QVERIFY(store.server());
    // Waits up to ten seconds for the connection made in the background.
    QTRY_VERIFY_WITH_TIMEOUT(store.server()->Connected(), 10000);
    store.EnsureServer();
    // Expects the row that initTestCase wrote.
    QCOMPARE(job.ServerReportDir, QStringLiteral("X:\\ReportServer\\"));
}

// A one-template upload or download waits for the server only where the job needs its answer: the
// raise of the server's version answers with the value the local file then takes, and a downloaded
// template is not checked against a digest of the server's copy afterwards (nor is the end of the
// download waited for).
void TestDremontStore::oneTemplateTransfersWaitOnlyForWhatTheJobNeeds()
{
    const QString relative = base.ProductName + QStringLiteral("/公司/入库单-通用.rmf");
    writeLocal(relative, "the template");
    TReportJob job = base;
    auto store = makeStore(job);
    store->EnsureServer();
    QVERIFY(store->PrepareVersionFiles());
    {
        // The braces end the capture before the checks that follow, so the destructor puts back
        // the earlier message handler.
        ClientRequests asked;
        store->UploadReports();
        QCOMPARE(job.JobResult, 1);
        // The upload is expected to wait on every request, including the final version request,
        // whose answer gives the value the local version then takes.
        QCOMPARE(
            asked.lines(),
            (QStringList{QStringLiteral("asks Plugin remotefiles 20"), QStringLiteral("asks UploadBegin"),
                         QStringLiteral("asks UploadEnd"), QStringLiteral("asks Plugin RemoteIniFile 101")}));
    }
    QCOMPARE(serverVersion(job, job.VersionKey), 1);
    QCOMPARE(IniFile(job.LocalVersionIni).readInteger(QStringLiteral("version"), job.VersionKey, 0), 1);

    // The local template is removed, so the download must bring it back from the server.
    QVERIFY(QFile::remove(base.LocalReportDir + relative));
    {
        ClientRequests asked;
        store->DownloadReports();
        QCOMPARE(job.JobResult, 1);
        // The download's end is expected to be posted without waiting, while the version request
        // afterwards is still expected to wait.
        QCOMPARE(asked.lines(),
                 (QStringList{QStringLiteral("asks Plugin remotefiles 19"),
                              QStringLiteral("asks DownloadBegin"), QStringLiteral("posts DownloadEnd"),
                              QStringLiteral("asks Plugin RemoteIniFile 8")}));
    }
    QCOMPARE(readLocal(relative), QByteArray("the template"));
    QCOMPARE(
        QDir(base.LocalReportDir + base.ProductName + QStringLiteral("/公司")).entryList(QDir::Files).size(),
        2);
    // The next request on the connection is answered as ever after the download's end.
    QVERIFY(!store->ServerVersionNewer());
    QVERIFY(folder.messageBoxes().isEmpty());
}

// The test class is declared in this .cpp file with Q_OBJECT, so the moc output included below
// must follow it.
QUORLAN_TEST_GUILESS_MAIN(TestDremontStore)
#include "tst_dremont_store.moc"
