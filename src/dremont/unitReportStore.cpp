/*
 * Builds the job's local and server template paths from checked names, finds or creates the job's
 * template, moves templates between the local tree and the server, and keeps the version numbers
 * in both version.ini files in step. The server module is made once through the factory, and the
 * server's template folder is looked up lazily by ServerReady, so every server path waits until
 * that folder is known. PrepareVersionFiles sets the version paths and key before any version is
 * read or raised. An upload raises the server's version and the local file takes the new value; a
 * download copies the server's value into the local file. Uploads and downloads leave JobResult at
 * 2 when they return early, set it to 1 on success, and set it to 3 when a folder run had any
 * failure.
 */
#include "unitReportStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

#include "DataSet.h"
#include "Exception.h"
#include "IniFile.h"
#include "ProgramFolder.h"
#include "ServerReportDir.h"
#include "unitPublicData.h"
#include "unitQBServer.h"

namespace {

const QString kVersionSection = QStringLiteral("version");

// A name from the job or from a server listing used as one component of a path.
const QString &CheckedName(const QString &name)
{
    // The reference returned is the argument itself, so callers use it within the same expression,
    // as every caller here does.
    if (!IsSafePathComponent(name))
        throw Exception(QStringLiteral("报表路径中的名称不合法：") + name);
    return name;
}

bool MakeFolder(const QString &folder)
{
    return QDir().mkpath(folder);
}

// A template's version key that version.ini cannot hold would let a transfer report success while
// its version is never written: such a template is refused before anything moves.
QString VersionKeyRefusal(const QString &key)
{
    return QStringLiteral("报表名称不能作为版本号的键名：") + key;
}

void CheckVersionKey(const QString &key)
{
    if (!IniFile::isValidKey(key))
        throw Exception(VersionKeyRefusal(key));
}

} // namespace

QString VersionKeyOfFile(const QString &fileName)
{
    QString key = fileName;
    // For example "Sale-A4.RMF" gives "Sale-A4"; the match ignores letter case and takes the first
    // occurrence wherever it stands.
    const qsizetype at = key.indexOf(QLatin1StringView(".rmf"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        key.remove(at, 4);
    return key;
}

TReportStore::TReportStore(TReportJob &job, ServerFactory factory) : Job(job), FFactory(std::move(factory))
{
    // An empty factory falls back to a server module made with the settings found in the program
    // folder.
    if (!FFactory)
        FFactory = [] {
            return std::make_unique<TdmQBServer>(QBServerSettings::fromProgramFolder(ProgramFolder()), false);
        };
}

TReportStore::~TReportStore()
{
    // The global is cleared only while it still points at this store's module, so it never
    // outlives the module that unique_ptr frees.
    if (FServer && dmQBServer == FServer.get())
        dmQBServer = nullptr;
}

// --- paths -------------------------------------------------------------------------------------

QString TReportStore::LocalPath(const QString &relative) const
{
    return FindPathIgnoringCase(Job.LocalReportDir, relative);
}

QString TReportStore::ReportFileName() const
{
    // The whole joined name is checked, not just its parts: PrintType "Sale" and UseRange "A4"
    // give "Sale-A4.rmf".
    return CheckedName(Job.PrintType + QLatin1Char('-') + Job.UseRange + QStringLiteral(".rmf"));
}

QString TReportStore::ReportFilePath() const
{
    return LocalPath(CheckedName(Job.ProductName) + QLatin1Char('/') + CheckedName(Job.TotalCompany) +
                     QLatin1Char('/') + ReportFileName());
}

QString TReportStore::LocalCompanyDir() const
{
    return LocalPath(CheckedName(Job.ProductName) + QLatin1Char('/') + CheckedName(Job.TotalCompany)) +
           QLatin1Char('/');
}

QString TReportStore::ServerCompanyDir() const
{
    // ServerReportDir is prepended with no separator added, so its own trailing backslash
    // separates it from the product name.
    return Job.ServerReportDir + CheckedName(Job.ProductName) + QLatin1Char('\\') +
           CheckedName(Job.TotalCompany) + QLatin1Char('\\');
}

QString TReportStore::ServerReportFilePath() const
{
    return ServerCompanyDir() + ReportFileName();
}

bool TReportStore::OneTemplate() const
{
    // Both names set means one template; otherwise uploads and downloads work on the whole company
    // folder.
    return !Job.PrintType.isEmpty() && !Job.UseRange.isEmpty();
}

// --- server ------------------------------------------------------------------------------------

void TReportStore::CreateServer()
{
    // The module is made only once, and it becomes the global dmQBServer only when no other module
    // has claimed that global.
    if (!FServer) {
        FServer = FFactory();
        if (!dmQBServer)
            dmQBServer = FServer.get();
    }
}

void TReportStore::EnsureServer()
{
    CreateServer();
    ServerReady();
}

void TReportStore::ConnectServerSoon()
{
    CreateServer();
    // Returns without waiting; a later ServerReady or EnsureServer finds the connection that has
    // come up by then.
    FServer->ConnectAsync();
}

void TReportStore::LoadServerReportDir()
{
    // Nothing is asked when the folder is already known or no module exists yet, so the folder is
    // resolved at most once.
    if (!Job.ServerReportDir.isEmpty() || !FServer)
        return;
    if (!ResolveServerReportDir(FServer.get(), Job.ServerReportDir, [this](const QString &text) {
            Job.WriteErrRecord(QStringLiteral("设置"), text);
        }))
        return;
    // The version file's path waits for the folder.
    if (!Job.LocalVersionIni.isEmpty() && Job.ServerVersionIni.isEmpty())
        Job.ServerVersionIni = ServerCompanyDir() + QStringLiteral("version.ini");
}

bool TReportStore::ServerReady()
{
    LoadServerReportDir();
    return FServer && !Job.ServerReportDir.isEmpty();
}

// --- version files -----------------------------------------------------------------------------

bool TReportStore::PrepareVersionFiles()
{
    // The server path is cleared first so that a path left from an earlier call is never used when
    // the server is not ready.
    Job.LocalVersionIni = LocalCompanyDir() + QStringLiteral("version.ini");
    Job.ServerVersionIni.clear();
    Job.VersionKey = Job.PrintType + QLatin1Char('-') + Job.UseRange;
    // Only a single-template transfer is checked here; folder runs check each file's key through
    // RefuseBadVersionKey.
    if ((Job.ReportOperator == roUpload || Job.ReportOperator == roDownload) && OneTemplate())
        CheckVersionKey(Job.VersionKey);
    if (!ServerReady())
        return false;
    Job.ServerVersionIni = ServerCompanyDir() + QStringLiteral("version.ini");
    if (FServer->RemoteFileExists(Job.ServerVersionIni))
        return true;
    // Creating the file makes its company folder on the server. A download creates nothing there: it
    // has to find the company missing. An upload creates it only when it has something to upload.
    if (Job.ReportOperator == roDownload)
        return false;
    // For one template the local file must exist; for a folder run the local company folder is
    // enough.
    if (Job.ReportOperator == roUpload &&
        !(OneTemplate() ? QFileInfo(ReportFilePath()).isFile() : QFileInfo(LocalCompanyDir()).isDir()))
        return false;
    return FServer->CreateRemoteIniFile(Job.ServerVersionIni);
}

bool TReportStore::ServerVersionNewer()
{
    if (!ServerReady() || Job.ServerVersionIni.isEmpty())
        return false;
    int serverValue = 0;
    // A failed read answers false, so an unreadable server value never makes the local template
    // look out of date.
    if (!FServer->RemoteIniReadInteger(Job.ServerVersionIni, kVersionSection, Job.VersionKey, 0, serverValue))
        return false;
    const int localValue = IniFile(Job.LocalVersionIni).readInteger(kVersionSection, Job.VersionKey, 0);
    // Both sides read 0 when the key is missing; a server value of 3 against a local 2 answers
    // true.
    return serverValue > localValue;
}

bool TReportStore::SyncLocalVersion()
{
    int serverValue = 0;
    // A value the server did not give us must not overwrite what we know.
    if (ServerReady() && !Job.ServerVersionIni.isEmpty() &&
        FServer->RemoteIniReadInteger(Job.ServerVersionIni, kVersionSection, Job.VersionKey, 0, serverValue))
        IniFile(Job.LocalVersionIni).writeInteger(kVersionSection, Job.VersionKey, serverValue);
    // Answers true whether or not a value was written.
    return true;
}

bool TReportStore::BumpServerVersion(int *newValue)
{
    if (!ServerReady() || Job.ServerVersionIni.isEmpty())
        return false;
    int value = 0;
    if (!FServer->RemoteIniIncInteger(Job.ServerVersionIni, kVersionSection, Job.VersionKey, 1, 0, value))
        return false;
    if (newValue)
        *newValue = value;
    return true;
}

void TReportStore::RecordUpload()
{
    // The raise answers with the server's new value: the local file takes it without asking again.
    int raised = 0;
    // When the raise fails, the local file still takes whatever value the server holds now.
    if (BumpServerVersion(&raised))
        IniFile(Job.LocalVersionIni).writeInteger(kVersionSection, Job.VersionKey, raised);
    else
        SyncLocalVersion();
}

// --- locating a template -----------------------------------------------------------------------

bool TReportStore::LocateReportFile(QString &path)
{
    try {
        const QString file = ReportFilePath();
        // The folder is made before the attempts below, so both the download and the copy have a
        // place to write.
        MakeFolder(QFileInfo(file).absolutePath());
        if (!QFileInfo(file).isFile())
            DownloadReports();
        if (!QFileInfo(file).isFile())
            CopyFromTemplate();
        if (!QFileInfo(file).isFile()) {
            const QString text = QStringLiteral("找不到报表文件：") + file;
            Job.WriteErrRecord(QStringLiteral("报表"), text);
            ShowJobMessage(text);
            return false;
        }
        path = file;
        return true;
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("准备报表文件报错：") + QString::fromUtf8(e.what());
        Job.WriteErrRecord(QStringLiteral("报表"), text);
        ShowJobMessage(text);
        return false;
    }
}

void TReportStore::CopyFromTemplate()
{
    const QString target = ReportFilePath();
    const QString product = CheckedName(Job.ProductName);
    const QString company = CheckedName(Job.TotalCompany);
    QString source;
    // Only the joined name was checked before, so PrintType plus ".rmf" is checked on its own;
    // when it is unsafe, both Public lookups are passed over.
    if (IsSafePathComponent(QString(Job.PrintType + QStringLiteral(".rmf")))) {
        const QString publicName = Job.PrintType + QStringLiteral(".rmf");
        const QString companyPublic =
            LocalPath(product + QLatin1Char('/') + company + QStringLiteral("/Public/") + publicName);
        const QString productPublic = LocalPath(product + QStringLiteral("/Public/") + publicName);
        // The company's Public template is preferred over the product's.
        if (QFileInfo(companyPublic).isFile())
            source = companyPublic;
        else if (QFileInfo(productPublic).isFile())
            source = productPublic;
    }
    if (source.isEmpty())
        source = LocalPath(QStringLiteral("模版/[空报表].rmf"));

    MakeFolder(QFileInfo(target).absolutePath());
    bool copied = false;
    if (QFileInfo(source).isFile()) {
        // Copy beside the target first, so that a failed copy never leaves half a template behind.
        const QString temp = target + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) +
                             QStringLiteral(".tmp");
        copied = QFile::copy(source, temp) &&
                 std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0;
        if (!copied)
            QFile::remove(temp);
    }
    // A failed copy is only recorded here; LocateReportFile then finds no file and shows the
    // error.
    if (!copied)
        Job.WriteErrRecord(QStringLiteral("报表"), QStringLiteral("报表拷贝失败：") + target);
}

// --- transfers ---------------------------------------------------------------------------------

QString TReportStore::FileMD5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool TReportStore::FetchFile(const QString &remote, const QString &local, QString &failText)
{
    // The temporary file sits beside the target, for example "Sale-A4.rmf.<32 hex
    // digits>.download", and replaces it only once the download has succeeded.
    const QString temp = local + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) +
                         QStringLiteral(".download");
    if (!FServer->DownloadFile(remote, temp)) {
        QFile::remove(temp);
        // The server module's error code and text together make the message the caller shows.
        failText = FServer->TransferErrCode + FServer->TransferErrText;
        return false;
    }
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(local).constData()) != 0) {
        QFile::remove(temp);
        failText = QStringLiteral("无法替换文件 ") + local;
        return false;
    }
    return true;
}

void TReportStore::UploadReports()
{
    // Starts at 2 so that any early return, including an exception from the key check, leaves the
    // job marked as not done.
    Job.JobResult = 2;
    if (OneTemplate())
        CheckVersionKey(Job.PrintType + QLatin1Char('-') + Job.UseRange);
    EnsureServer();
    // The module exists after EnsureServer even when the server folder is still unknown, so srv
    // can be used on the failure branches too.
    TdmQBServer *srv = FServer.get();

    if (OneTemplate()) {
        const QString local = ReportFilePath();
        if (!QFileInfo(local).isFile()) {
            ShowJobMessage(QStringLiteral("上传失败，不存在该文件！"));
            return;
        }
        bool uploaded = false;
        if (ServerReady()) {
            const QString remoteDir = ServerCompanyDir();
            // A creation that fails is not checked here; it shows up as a failed upload.
            if (!srv->RemoteDirectoryExists(remoteDir))
                srv->RemoteCreateDir(remoteDir);
            uploaded = srv->UploadFile(local, ServerReportFilePath());
        } else {
            // Without a server folder no path can be built: the module is told to fail as
            // unconnected and the upload counts as failed.
            srv->FailNotConnected();
        }
        if (uploaded) {
            Job.JobResult = 1;
            RecordUpload();
        } else {
            Job.WriteErrRecord(QStringLiteral("报表"), QStringLiteral("报表上传失败：") + local);
            ShowJobMessage(QStringLiteral("上传失败:") + srv->TransferErrCode + srv->TransferErrText);
        }
        return;
    }

    bool failed = false;
    const QString localDir = LocalCompanyDir();
    if (!QFileInfo(localDir).isDir()) {
        failed = true;
        ShowJobMessage(QStringLiteral("上传失败，不存在该目录！"));
    } else {
        // The server folder is made once its place is known (the connection may come up on the way).
        bool serverDirChecked = false;
        // The server folder is checked and made at most once, on the first call that finds the
        // server ready; the connection may come up partway through the loop.
        const auto serverDirReady = [&] {
            if (!ServerReady())
                return false;
            if (!serverDirChecked) {
                serverDirChecked = true;
                if (!srv->RemoteDirectoryExists(ServerCompanyDir()))
                    srv->RemoteCreateDir(ServerCompanyDir());
            }
            return true;
        };
        // Called once before the loop so that the folder is made early; its answer is not needed
        // here.
        serverDirReady();
        QStringList names;
        ListFiles(localDir, QStringLiteral("*.rmf"), names);
        for (const QString &name : std::as_const(names)) {
            if (!IsSafePathComponent(name))
                continue;
            // The key is set per file so that the refusal check and RecordUpload use this file's
            // key; afterwards it holds the last file's key.
            Job.VersionKey = VersionKeyOfFile(name);
            const QString local = localDir + name;
            if (!QFileInfo(local).isFile())
                continue;
            if (RefuseBadVersionKey()) {
                failed = true;
                continue;
            }
            const bool ready = serverDirReady();
            const QString remote = ServerCompanyDir() + name;
            QString serverDigest;
            // An identical server copy, with hex digests compared ignoring case, is skipped, so
            // unchanged templates do not raise their version.
            if (ready && srv->RemoteFileExists(remote) && srv->RemoteFileMD5(remote, serverDigest) &&
                serverDigest.compare(FileMD5(local), Qt::CaseInsensitive) == 0)
                continue;
            // When the server is not ready, FailNotConnected's answer decides the branch, so a
            // missing connection is recorded like any failed upload.
            if (ready ? srv->UploadFile(local, remote) : srv->FailNotConnected()) {
                RecordUpload();
            } else {
                failed = true;
                Job.WriteErrRecord(QStringLiteral("报表"), QStringLiteral("报表上传失败：") + local);
                ShowJobMessage(QStringLiteral("上传失败:") + srv->TransferErrCode + srv->TransferErrText);
            }
        }
    }
    // For example, with five templates and one failed upload the result is 3.
    Job.JobResult = failed ? 3 : 1;
}

bool TReportStore::RefuseBadVersionKey()
{
    if (IniFile::isValidKey(Job.VersionKey))
        return false;
    const QString text = VersionKeyRefusal(Job.VersionKey);
    Job.WriteErrRecord(QStringLiteral("报表"), text);
    ShowJobMessage(text);
    return true;
}

void TReportStore::DownloadReports()
{
    Job.JobResult = 2;
    if (OneTemplate())
        CheckVersionKey(Job.PrintType + QLatin1Char('-') + Job.UseRange);
    EnsureServer();
    TdmQBServer *srv = FServer.get();

    if (OneTemplate()) {
        const QString local = ReportFilePath();
        // Without the server's folder the server cannot be asked, as without a connection.
        const bool ready = ServerReady();
        const QString remote = ServerReportFilePath();
        // A missing server file leaves JobResult at 2 and writes nothing locally.
        if (!ready || !srv->RemoteFileExists(remote)) {
            ShowJobMessage(QStringLiteral("下载失败，服务器不存在该文件！") + QLatin1Char('\r') + remote);
            return;
        }
        MakeFolder(QFileInfo(local).absolutePath());
        QString failText;
        if (FetchFile(remote, local, failText)) {
            Job.JobResult = 1;
            SyncLocalVersion();
        } else {
            Job.WriteErrRecord(QStringLiteral("报表"), QStringLiteral("报表下载失败：") + local);
            ShowJobMessage(QStringLiteral("下载失败:") + failText);
        }
        return;
    }

    bool failed = false;
    const QString localDir = LocalCompanyDir();
    const bool ready = ServerReady();
    const QString serverDir = ServerCompanyDir();
    // In a folder run a missing server folder counts as a failure and gives 3, whereas a missing
    // single file leaves 2.
    if (!ready || !srv->RemoteDirectoryExists(serverDir)) {
        failed = true;
        ShowJobMessage(QStringLiteral("下载失败，服务器不存在该目录！"));
    } else {
        MakeFolder(localDir);
        DataSet list;
        // A failed or empty listing transfers nothing and still ends with JobResult 1.
        if (srv->RemoteFileList(serverDir, QStringLiteral("*.rmf"), list) && list.isOpen() &&
            !list.isEmpty()) {
            // Names first: the dataset's cursor is not touched by the transfers below.
            QStringList names;
            for (list.first(); !list.eof(); list.next())
                names << list.asString(u"FileName");
            for (const QString &name : std::as_const(names)) {
                // Names from the server's listing are checked too; unsafe ones are skipped without
                // a message.
                if (!IsSafePathComponent(name))
                    continue;
                Job.VersionKey = VersionKeyOfFile(name);
                // An existing local file of another letter case is the same template.
                const QString local = FindPathIgnoringCase(localDir, name);
                const QString remote = serverDir + name;
                // An entry that is listed but no longer exists on the server is passed over.
                if (!srv->RemoteFileExists(remote))
                    continue;
                if (RefuseBadVersionKey()) {
                    failed = true;
                    continue;
                }
                QString serverDigest;
                // A missing local file always downloads; an existing one downloads only when its
                // digest differs from the server's.
                if (QFileInfo(local).isFile() && srv->RemoteFileMD5(remote, serverDigest) &&
                    serverDigest.compare(FileMD5(local), Qt::CaseInsensitive) == 0)
                    continue;
                QString failText;
                if (FetchFile(remote, local, failText)) {
                    // The local version follows only after the file has been put in place.
                    SyncLocalVersion();
                } else {
                    failed = true;
                    Job.WriteErrRecord(QStringLiteral("报表"), QStringLiteral("报表下载失败：") + local);
                    ShowJobMessage(QStringLiteral("下载失败:") + failText);
                }
            }
        }
    }
    Job.JobResult = failed ? 3 : 1;
}

bool TReportStore::ListFiles(const QString &folder, const QString &mask, QStringList &names)
{
    names.clear();
    try {
        // Folders matching the mask are listed as well, which is why the upload loop checks isFile
        // on each name.
        QDirIterator it(folder, QStringList{mask}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            names << it.fileName();
        }
        return true;
    } catch (...) {
        return false;
    }
}
