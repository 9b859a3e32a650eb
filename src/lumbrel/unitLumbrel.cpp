/*
 * Runs the updater's window from start to finish. FormCreate() reads the caller's arguments, takes
 * a lock for this program folder, finishes any interrupted installation or pending
 * self-extraction, and then asks the update plugin whether the program or other files differ. The
 * answer fills FFiles and chooses UpdateMode. When the button is pressed, BeginUpdate() downloads
 * each file into a Download staging folder, over the update server or through an OSS helper, and
 * checks every staged copy by digest. InstallAll() then stops the main program and installs
 * everything through one UpdateTransaction, unpacking or running an archive in mode 2, and commits
 * or rolls back. Each TUpdateFile's Status string carries it from stage to stage and is shown in
 * the list.
 */
#include "unitLumbrel.h"

#include "ArchiveExtract.h"
#include "FileVersion.h"
#include "IniFile.h"
#include "MsgBox.h"
#include "Parcel.h"
#include "Process.h"
#include "ProgramFolder.h"
#include "TOSSDownload.h"
#include "UpdateTransaction.h"
#include "unitPublicData.h"
#include "unitQBServer.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>
#include <cstdio>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLumbrel, "quorlan.lumbrel")

namespace {

// The plugin's Result must equal this text, and the self-extraction record stores it once
// extraction has succeeded.
const QString Success = QStringLiteral("成功");
// A file's Status moves from empty to downloaded, then verified by digest, then installed. The
// failed mark sends it back to download on the next press.
const QString StatusDownloaded = QStringLiteral("√");
const QString StatusFailed = QStringLiteral("X");
const QString StatusVerified = QStringLiteral("通过验证");
const QString StatusInstalled = QStringLiteral("更新成功");
// showEvent() searches the log for the start of this line to tell that the update is forced.
const QString ForcedLine = QStringLiteral("需下载文件后方可进入系统！！！");
const QString OSSMode = QStringLiteral("阿里云OSS");
const QString ExtractRecord = QStringLiteral("SelfExtracting.ini");
const QString ExtractSection = QStringLiteral("SelfExtracting");
const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A server's relative name ("Report\Demo\", "sub\file.txt") as "/"-separated components that stay
// below a folder; false when a component is unsafe or the name is absolute.
bool RelativeName(const QString &name, QString *relative)
{
    // A leading separator means an absolute name and is refused. Both separators are accepted, and
    // empty parts are dropped, so "Report\Demo\" becomes "Report/Demo" and an empty name gives an
    // empty relative name that still counts as valid.
    if (name.startsWith(u'\\') || name.startsWith(u'/'))
        return false;
    QStringList parts;
    for (const QString &part :
         name.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts)) {
        if (!IsSafePathComponent(part))
            return false;
        parts.append(part);
    }
    *relative = parts.join(u'/');
    return true;
}

QString EqualsLine()
{
    // A separator line of 46 '=' characters, used to frame the listing messages in the log.
    return QString(46, u'=');
}

} // namespace

TFrmLumbrel::TFrmLumbrel(const QStringList &arguments, Options options, QWidget *parent)
    : QWidget(parent), FOptions(std::move(options)), FArguments(arguments)
{
    FFolder = FOptions.programFolder.isEmpty() ? ProgramFolder() : FOptions.programFolder;
    if (!FFolder.endsWith(u'/'))
        FFolder += u'/';
    // On Linux, /proc/self/exe resolves to the running executable. Its path supplies the upgrade
    // version and tells UpdateTransaction which file is this program.
    if (FOptions.selfPath.isEmpty())
        FOptions.selfPath = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();

    setWindowTitle(QStringLiteral("系统自动升级"));
    // A dialog border: no resizing, no minimise or maximise box; kept above the other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(642, 481);
    setAttribute(Qt::WA_AlwaysShowToolTips, false);

    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("待下载更新文件列表："), this);
    lvFileList = new QTreeWidget(this);
    lvFileList->setColumnCount(3);
    lvFileList->setHeaderLabels(
        {QStringLiteral("文件名"), QStringLiteral("更新状态"), QStringLiteral("保存目录")});
    lvFileList->setRootIsDecorated(false);
    lvFileList->setUniformRowHeights(true);
    lvFileList->setStyleSheet(
        QStringLiteral("QTreeView::item { height: 18px; border-right: 1px solid #d0d0d0; "
                       "border-bottom: 1px solid #d0d0d0; }"));
    lvFileList->header()->resizeSection(0, 180);
    lvFileList->header()->resizeSection(1, 100);
    lvFileList->header()->resizeSection(2, 325);
    Progress = new QProgressBar(this);
    Progress->setTextVisible(false);
    Progress->setMaximumHeight(16);
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setReadOnly(true);
    RichEdit1->setStyleSheet(QStringLiteral("QTextEdit { background: white; }"));
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rbbBeginUpdate = new QPushButton(QStringLiteral("开始升级"), this);
    rbbClose = new QPushButton(QStringLiteral("关闭"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(rbbBeginUpdate);
    buttons->addStretch(1);
    buttons->addWidget(rbbClose);
    layout->addWidget(Label1);
    layout->addWidget(lvFileList, 3);
    layout->addWidget(Progress);
    layout->addWidget(RichEdit1, 2);
    layout->addLayout(buttons);

    connect(rbbBeginUpdate, &QPushButton::clicked, this, &TFrmLumbrel::BeginUpdate);
    connect(rbbClose, &QPushButton::clicked, this, &QWidget::close);

    // The window is centred on the primary screen's free area. Without a screen it stays where the
    // window system places it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TFrmLumbrel::~TFrmLumbrel() = default;

// ---------------------------------------------------------------------------------------------------
// Log and status

void TFrmLumbrel::ProcessMessages()
{
    // Lets pending events run for at most 50 ms. This keeps the window repainting during the long
    // synchronous download and install steps.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

QString TFrmLumbrel::LogText() const
{
    return RichEdit1->toPlainText();
}

void TFrmLumbrel::AddLog(const QString &text)
{
    AppendLogLine(text, nullptr);
}

void TFrmLumbrel::AddColorLog(const QString &text, const QColor &color)
{
    AppendLogLine(text, &color);
    ProcessMessages();
}

void TFrmLumbrel::AppendLogLine(const QString &text, const QColor *color)
{
    // Text as it is (leading blanks kept), one line each; a coloured line gets exactly its colour.
    QTextCursor cursor(RichEdit1->document());
    cursor.movePosition(QTextCursor::End);
    // FLogLines is needed because a document holding one empty line still reports isEmpty(). After
    // AddLog("") and AddLog("x"), the second text would otherwise join the first block instead of
    // starting its own.
    if (!RichEdit1->document()->isEmpty() || FLogLines > 0)
        cursor.insertBlock();
    QTextCharFormat format;
    if (color)
        format.setForeground(*color);
    cursor.insertText(text, format);
    ++FLogLines;
    RichEdit1->setTextCursor(cursor);
    RichEdit1->ensureCursorVisible();
}

void TFrmLumbrel::AddInfoLog(const QString &text)
{
    AddColorLog(text, QColor(0, 0, 255));
}

void TFrmLumbrel::AddErrorLog(const QString &text)
{
    AddColorLog(text, QColor(255, 0, 0));
}

void TFrmLumbrel::PostStatus(int stage, int value)
{
    // Nothing is sent when no caller window was given. Both values are cut to their lowest seven
    // bits.
    if (FCallerWnd != 0)
        PostMessage(FCallerWnd, WM_UPDATE_STATUS, quint64(stage & 0x7f), qint64(value & 0x7f));
}

void TFrmLumbrel::ExitUpdater()
{
    // End() and closeEvent() can both reach this method. The flag keeps the caller from being
    // notified twice.
    if (FExited)
        return;
    FExited = true;
    UpdateMode = 0;
    PostStatus(3, 0);
    hide();
    // When an endProcess callback is set, it replaces the process exit and control returns to the
    // caller.
    if (FOptions.endProcess) {
        FOptions.endProcess();
        return;
    }
    // _exit skips the stdio cleanup that exit would run, so the buffered output is flushed by hand
    // first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

void TFrmLumbrel::End()
{
    FEnded = true;
    close();
    if (!FExited) // a window never shown gets no close event
        ExitUpdater();
}

void TFrmLumbrel::closeEvent(QCloseEvent *event)
{
    // While Busy, the close request is refused, so neither the close button nor Alt+F4 can cut a
    // download or installation short.
    if (Busy) {
        event->ignore();
        return;
    }
    event->accept();
    ExitUpdater();
}

void TFrmLumbrel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A forced update: Quorlan may not run until the files are in place.
    if (LogText().contains(QStringLiteral("需下载文件后方可进入系统")))
        StopMainProgram();
}

void TFrmLumbrel::StopMainProgram()
{
    // Only the Quorlan of this folder and this user; the call waits until it has ended.
    KillProcessByName(QStringLiteral("Quorlan.exe"), 5000, FFolder);
}

void TFrmLumbrel::RefreshList()
{
    lvFileList->clear();
    for (const TUpdateFile &file : std::as_const(FFiles))
        lvFileList->addTopLevelItem(new QTreeWidgetItem({file.FileName, file.Status, file.SaveDir}));
}

// ---------------------------------------------------------------------------------------------------
// Start-up

bool TFrmLumbrel::FormCreate()
{
    // A Lumbrel.ini in the folder shows the window at once and adds the extra progress lines
    // guarded by FDebug below.
    FDebug = QFileInfo::exists(FindPathIgnoringCase(FFolder, QStringLiteral("Lumbrel.ini")));
    if (FDebug)
        show();

    // The four arguments are the caller's window handle, the database id, the organisation code
    // and the company name, in that order.
    if (FArguments.size() < 4) {
        ShowMsgBox(QStringLiteral("此程序无法单独运行！"), 1, this);
        End();
        return false;
    }
    bool ok = false;
    const qint64 handle = FArguments.at(0).toLongLong(&ok);
    if (!ok) {
        End();
        return false;
    }
    FCallerWnd = HWND32(handle);
    FDatabaseId = FArguments.at(1);
    FOrganizationCode = FArguments.at(2);
    FCompanyName = FArguments.at(3);
    FMainProgram = FindPathIgnoringCase(FFolder, QStringLiteral("Quorlan"));
    FMainVersion = GetFileVersionStr(FMainProgram);

    // One updater per program folder at a time.
    const QByteArray folderKey =
        QCryptographicHash::hash(QFile::encodeName(QDir(FFolder).canonicalPath()), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    FLock = std::make_unique<SingleInstanceLock>(QStringLiteral("Lumbrel-") + QString::fromLatin1(folderKey));
    if (!FLock->tryLock()) {
        qCWarning(lcLumbrel) << "another updater runs for this folder:" << FLock->errorString();
        End();
        return false;
    }

    // An installation cut short by a crash is taken back before anything else.
    QStringList restored;
    QString error;
    // Recovery runs before any check, so the file comparisons below see the folder as it was
    // before the interrupted update.
    if (UpdateTransaction::RecoverInterrupted(FFolder, &restored, &error))
        qCWarning(lcLumbrel) << "took back an interrupted update:" << restored << error;

    // While a self-extraction is pending, the updater only retries it and then ends, without
    // looking for new files.
    if (CheckPendingExtract()) {
        End();
        return false;
    }

    FUpgradeVersion = GetUpgradeVersion();

    QBServerSettings settings = QBServerSettings::fromProgramFolder(FFolder);
    settings.connectTimeoutMs = 30000;
    settings.taskTimeoutMs = 30000;
    UserConn = std::make_unique<TdmQBServer>(settings, false);
    if (!UserConn->Connect()) {
        End();
        return false;
    }
    if (FDebug)
        AddInfoLog(QStringLiteral("连接升级服务器成功！"));

    PostStatus(0, 0);
    AddInfoLog(EqualsLine());
    // Program files take priority. File updates are only asked for when the program itself has
    // nothing to download.
    if (CheckProgramUpdate()) {
        if (FDebug)
            AddInfoLog(QStringLiteral("GetUpdateInfo"));
        UpdateMode = 1;
        PostStatus(1, 1);
        AddInfoLog(EqualsLine());
    } else if (CheckFileUpdate()) {
        if (FDebug)
            AddInfoLog(QStringLiteral("GetFileList"));
        UpdateMode = 2;
        PostStatus(1, Forcibly ? 10 : 2);
        AddInfoLog(EqualsLine());
    } else {
        if (FDebug)
            AddInfoLog(QStringLiteral("NoGetFileList"));
        End();
        return false;
    }
    RefreshList();
    return true;
}

int TFrmLumbrel::CompareVersion(const QString &a, const QString &b)
{
    return CompareVersionText(a, b);
}

int TFrmLumbrel::GetUpgradeVersion() const
{
    QString text = GetFileVersionStr(FOptions.selfPath);
    const int first = text.indexOf(u'.');
    if (first < 0)
        return 0;
    text = text.mid(first + 1);
    const int next = text.indexOf(u'.');
    if (next >= 0)
        text = text.left(next);
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

QString TFrmLumbrel::GetFileDownloadID() const
{
    return IniFile(FFolder + QStringLiteral("Download.pa")).readString(u"FileDownload", u"FileDownloadID");
}

bool TFrmLumbrel::CallUpdatePlugin(const Parcel &request, Parcel &reply)
{
    if (!UserConn->CallPlugin(QStringLiteral("Q7_Server_Update"), request, reply))
        return false;
    // A failed call, a missing Result or a Result other than Success all count as failure.
    return reply.contains(u"Result") && reply.text(u"Result") == Success;
}

bool TFrmLumbrel::CheckProgramUpdate()
{
    bool found = false;
    Parcel request;
    request.putText(QStringLiteral("ModuleName"), QStringLiteral("Lumbrel"));
    request.putText(QStringLiteral("FunctionName"), QStringLiteral("ProgramUpdate"));
    request.putText(QStringLiteral("DatabaseId"), FDatabaseId);
    request.putText(QStringLiteral("Version"), FMainVersion);
    request.putInteger(QStringLiteral("UpgradeVersion"), FUpgradeVersion);
    request.putText(QStringLiteral("OrganizationCode"), FOrganizationCode);
    request.putText(QStringLiteral("CompanyName"), FCompanyName);
    Parcel reply;
    if (!CallUpdatePlugin(request, reply))
        return false;
    QString message;
    // The VersionCheck list is first compared with the installed files, and only differing files
    // are kept. A NewVersion list is then added unchecked, replacing matching entries, and its
    // UpdateContents replaces the message.
    if (reply.contains(u"VersionCheck") && reply.readDataSet(u"VersionCheck", cdsGetData)) {
        LoadFileList();
        CheckFileList(true);
        found = !FFiles.isEmpty();
        if (found) {
            reply.readDataSet(u"UpgradeServerConfig", ServerConfig);
            message = QStringLiteral("以上文件与服务器存在差异，需要重新下载！");
        }
    }
    if (reply.boolean(u"NewVersion")) {
        message = reply.text(u"UpdateContents");
        if (reply.contains(u"NewVersionFileList") && reply.readDataSet(u"NewVersionFileList", cdsGetData)) {
            LoadFileList();
            found = !FFiles.isEmpty();
            // The server configuration from the first list is kept if it was already read.
            // Otherwise it is taken from this reply.
            if (found && !HasServerConfig())
                reply.readDataSet(u"UpgradeServerConfig", ServerConfig);
        }
    }
    if (!message.isEmpty())
        AddLog(message);
    return found;
}

bool TFrmLumbrel::CheckFileUpdate()
{
    bool found = false;
    const QString dated =
        FFolder + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("Update.ini");
    const bool datedExists = QFileInfo::exists(dated);
    Parcel request;
    request.putText(QStringLiteral("ModuleName"), QStringLiteral("Lumbrel"));
    request.putText(QStringLiteral("FunctionName"), QStringLiteral("FileUpdate"));
    request.putText(QStringLiteral("DatabaseId"), FDatabaseId);
    request.putText(QStringLiteral("OrganizationCode"), FOrganizationCode);
    request.putText(QStringLiteral("CompanyName"), FCompanyName);
    request.putText(QStringLiteral("FileDownloadID"), GetFileDownloadID());
    request.putInteger(QStringLiteral("UpgradeVersion"), FUpgradeVersion);
    Parcel reply;
    if (!CallUpdatePlugin(request, reply))
        return false;
    FFileExplain = reply.text(u"FileExplain");
    Forcibly = reply.boolean(u"Forcibly");
    CompressedFile = reply.boolean(u"CompressedFile");
    CompressedFileName = reply.text(u"CompressedFileName");
    FileDownloadMode = reply.text(u"FileDownloadMode");
    FileDownloadAddress = reply.text(u"FileDownloadAddress");
    if (datedExists)
        Forcibly = false;
    if (reply.contains(u"FileList") && reply.readDataSet(u"FileList", cdsGetData)) {
        LoadFileList();
        CheckFileList(true);
        found = !FFiles.isEmpty();
        if (found)
            reply.readDataSet(u"UpgradeServerConfig", ServerConfig);
        if (Forcibly) {
            AddErrorLog(ForcedLine);
            AddLog(QString());
        }
        AddLog(FFileExplain);
    }
    return found;
}

void TFrmLumbrel::LoadFileList()
{
    // Both columns are optional. Without them, files have no version number, and the OSS name
    // falls back to the file name.
    const bool hasVersion = cdsGetData.fieldIndex(u"FileVersionNumber") >= 0;
    const bool hasOSSName = cdsGetData.fieldIndex(u"OSSFileName") >= 0;
    for (int row = 0; row < cdsGetData.recordCount(); ++row) {
        cdsGetData.setRecNo(row + 1);
        TUpdateFile file;
        file.FileName = cdsGetData.asString(u"FileName");
        file.SaveDir = cdsGetData.asString(u"SaveDir");
        file.FileMd5 = cdsGetData.asString(u"FileMd5");
        file.FileDir = cdsGetData.asString(u"FileDir");
        file.FileVersionNumber = hasVersion ? cdsGetData.asString(u"FileVersionNumber") : QString();
        if (!file.FileVersionNumber.isEmpty() && !IsVersionText(file.FileVersionNumber)) {
            // A version that cannot be compared is never newer: the file's digest decides alone.
            qCWarning(lcLumbrel) << "the version" << file.FileVersionNumber << "of" << file.FileName
                                 << "is not four dot-separated numbers; it is left out";
            file.FileVersionNumber.clear();
        }
        const QString ossName = hasOSSName ? cdsGetData.asString(u"OSSFileName") : QString();
        file.OSSFileName = ossName.isEmpty() ? file.FileName : ossName;
        // An entry with the same FileName and SaveDir is replaced, so rows loaded later, such as
        // NewVersionFileList rows, override earlier ones.
        for (qsizetype i = 0; i < FFiles.size(); ++i) {
            if (FFiles.at(i).FileName == file.FileName && FFiles.at(i).SaveDir == file.SaveDir) {
                FFiles.removeAt(i);
                break;
            }
        }
        FFiles.append(file);
    }
    RefreshList();
}

bool TFrmLumbrel::InstalledPath(const TUpdateFile &file, QString *path) const
{
    QString dir;
    QString name;
    // The file is located under FFolder with FindPathIgnoringCase. A SaveDir or FileName refused
    // by RelativeName, or an empty file name, yields no path.
    if (!RelativeName(file.SaveDir, &dir) || !RelativeName(file.FileName, &name) || name.isEmpty())
        return false;
    *path = FindPathIgnoringCase(FFolder, dir.isEmpty() ? name : dir + u'/' + name);
    return true;
}

bool TFrmLumbrel::StagingPath(const TUpdateFile &file, QString *path) const
{
    // Below the staging folder as below the program folder: files of the same name for different
    // folders (a version.ini for each company) never meet.
    QString dir;
    QString name;
    if (!RelativeName(file.SaveDir, &dir) || !RelativeName(file.FileName, &name) || name.isEmpty())
        return false;
    *path = FindPathIgnoringCase(FFolder,
                                 QStringLiteral("Download/") + (dir.isEmpty() ? name : dir + u'/' + name));
    return true;
}

bool TFrmLumbrel::StagedFileIsRight(const TUpdateFile &file, const QString &path) const
{
    // The digest decides; a matching version text alone is not enough. A listed version must match too.
    if (file.FileMd5.isEmpty() || FileDigest(path) != file.FileMd5)
        return false;
    if (file.FileVersionNumber.isEmpty())
        return true;
    const QString version = GetFileVersionStr(path);
    // A staged file that carries no version information is accepted on its digest alone.
    return version.isEmpty() || CompareVersion(version, file.FileVersionNumber) == 0;
}

void TFrmLumbrel::CheckFileList(bool installed)
{
    // The loop runs backwards because entries are removed inside it. Removing index i then leaves
    // every index below i, which is still to come, unchanged.
    for (qsizetype i = FFiles.size() - 1; i >= 0; --i) {
        TUpdateFile &file = FFiles[i];
        QString path;
        const bool safe = installed ? InstalledPath(file, &path) : StagingPath(file, &path);
        if (!safe) {
            // A name that leaves the program folder stays listed and is refused at the download.
            if (!installed)
                file.Status.clear();
            continue;
        }
        if (installed) {
            const QString version = GetFileVersionStr(path);
            bool current;
            // The versions decide only when both the installed file and the list give one.
            // Otherwise the installed file's digest is compared with the listed one.
            if (!file.FileVersionNumber.isEmpty() && !version.isEmpty())
                current = CompareVersion(version, file.FileVersionNumber) <= 0;
            else
                current = FileDigest(path) == file.FileMd5;
            if (current)
                FFiles.removeAt(i);
        } else {
            // In staging mode no entry is removed. Each is marked verified or has its status
            // cleared, and the download step then reports the cleared ones.
            file.Status = StagedFileIsRight(file, path) ? StatusVerified : QString();
            ProcessMessages();
        }
    }
    RefreshList();
}

bool TFrmLumbrel::HasServerConfig() const
{
    return ServerConfig.isOpen() && ServerConfig.recordCount() > 0;
}

// ---------------------------------------------------------------------------------------------------
// The self-extraction record

void TFrmLumbrel::WriteExtractStart(const QString &path, const QString &md5)
{
    // Result is reset and ResultTime cleared before the program runs. A crash during it therefore
    // leaves a record that ReadPendingExtract() sees as pending.
    IniFile ini(FFolder + ExtractRecord);
    ini.writeString(ExtractSection, u"FileName", path);
    ini.writeString(ExtractSection, u"FileMD5", md5);
    ini.writeString(ExtractSection, u"ExecTime", QDateTime::currentDateTime().toString(TimeFormat));
    ini.writeString(ExtractSection, u"Result", QStringLiteral("无"));
    ini.writeString(ExtractSection, u"ResultTime", QString());
}

void TFrmLumbrel::WriteExtractFailed()
{
    IniFile ini(FFolder + ExtractRecord);
    ini.writeString(ExtractSection, u"Result", QStringLiteral("失败"));
    ini.writeString(ExtractSection, u"ResultTime", QDateTime::currentDateTime().toString(TimeFormat));
}

void TFrmLumbrel::WriteExtractSucceeded()
{
    IniFile ini(FFolder + ExtractRecord);
    ini.writeString(ExtractSection, u"Result", Success);
    ini.writeString(ExtractSection, u"ResultTime", QDateTime::currentDateTime().toString(TimeFormat));
}

bool TFrmLumbrel::ReadPendingExtract(QString *path, QString *startTime, QString *md5)
{
    IniFile ini(FFolder + ExtractRecord);
    *path = ini.readString(ExtractSection, u"FileName");
    *startTime = ini.readString(ExtractSection, u"ExecTime");
    *md5 = ini.readString(ExtractSection, u"FileMD5");
    // A record is pending when it names a file and its Result is anything other than Success,
    // including the initial value or failure.
    return !path->isEmpty() && ini.readString(ExtractSection, u"Result") != Success;
}

bool TFrmLumbrel::IsAlreadyExtracted(const QString &md5)
{
    IniFile ini(FFolder + ExtractRecord);
    // Both conditions must hold: the recorded digest must match and the last run must have
    // succeeded, so a changed archive is run again.
    return ini.readString(ExtractSection, u"Result") == Success &&
           ini.readString(ExtractSection, u"FileMD5") == md5;
}

bool TFrmLumbrel::CheckPendingExtract()
{
    QString path;
    QString startTime;
    QString md5;
    if (!ReadPendingExtract(&path, &startTime, &md5))
        return false;
    PostStatus(2, 9);
    // Waits about one second, ten times 100 ms, while still handling events, before asking the
    // user.
    for (int i = 0; i < 10; ++i) {
        QThread::msleep(100);
        ProcessMessages();
    }
    ShowMsgBox(QStringLiteral("系统在[") + startTime + QStringLiteral("]执行解压缩未完成，需重新执行！"), 1,
               this);
    // Only the self-extractor of this folder that was verified before, unchanged since.
    const QString canonicalFolder = QDir(FFolder).canonicalPath();
    const QFileInfo program(path);
    int result = -1;
    // The program runs only if it lies directly in the program folder, as compared by canonical
    // paths, and its digest still equals the recorded one. Anything else counts as a failed run.
    if (program.isFile() && program.canonicalPath() == canonicalFolder && FileDigest(path) == md5)
        result = RunAndWait(program.canonicalFilePath(), {}, 0);
    else
        qCWarning(lcLumbrel) << "the recorded self-extractor is missing, outside the folder or changed:"
                             << path;
    if (result == 0) {
        WriteExtractSucceeded();
        ShowMsgBox(QStringLiteral("解压缩完成，请重新运行！"), 1, this);
    } else {
        WriteExtractFailed();
        ShowMsgBox(QStringLiteral("解压缩失败，请确认完全退出后重试或联系售后人员！"), 1, this);
    }
    // True whether the retry succeeded or not, so FormCreate() ends the updater and the user
    // starts again.
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The update procedure

void TFrmLumbrel::BeginUpdate()
{
    if (Busy || UpdateMode == 0)
        return; // a press while the procedure runs is ignored
    Busy = true;
    bool done = false;
    if (UpdateMode == 1) {
        bool extracted = false;
        // In mode 1, success also requires restarting the main program. In mode 2, the restart is
        // skipped when WinRARStarted is set, and success does not depend on it.
        done = DownloadFiles() && InstallAll(extracted) && RestartMainProgram();
    } else if (UpdateMode == 2) {
        bool extracted = false;
        if (DownloadFiles() && InstallAll(extracted)) {
            if (!WinRARStarted)
                RestartMainProgram();
            done = true;
        }
    }
    Busy = false;
    // After success, close() goes through closeEvent(), which ends the process via ExitUpdater().
    if (done)
        close();
}

bool TFrmLumbrel::ConnectDownload()
{
    // Any earlier download connection is dropped. The new one is built from the first record of
    // ServerConfig with fixed 30-second timeouts.
    if (ucDownload)
        ucDownload->Disconnect();
    ServerConfig.first();
    QBServerSettings settings = QBServerSettings::builtIn();
    settings.transferKey = ServerConfig.asString(u"TransferKey");
    settings.rootNodeId = ServerConfig.asString(u"NodeCode");
    settings.rootNodeAddress = ServerConfig.asString(u"NodeAddress");
    settings.addressingPort = quint16(ServerConfig.value(u"AddressingPort").toInt());
    settings.userNodeId = ServerConfig.asString(u"UserNodeCode");
    settings.userNodeAddress = ServerConfig.asString(u"UserNodeAddress");
    settings.userNodeMsgPort = quint16(ServerConfig.value(u"UserNodeMsgPort").toInt());
    settings.userNodeTaskPort = quint16(ServerConfig.value(u"UserNodeTaskPort").toInt());
    settings.userId = ServerConfig.asString(u"UserId");
    settings.userPassword = ServerConfig.asString(u"UserPassword");
    settings.connectTimeoutMs = 30000;
    settings.taskTimeoutMs = 30000;
    ucDownload = std::make_unique<TdmQBServer>(settings, false);
    // QProgressBar holds int values, so the 64-bit block counts are capped at INT_MAX.
    connect(ucDownload.get(), &TdmQBServer::FileTransferProgress, this,
            [this](qint64 maxBlocks, qint64 okBlocks) {
                Progress->setMaximum(int(qMin<qint64>(maxBlocks, INT_MAX)));
                Progress->setValue(int(qMin<qint64>(okBlocks, INT_MAX)));
            });
    return ucDownload->Connect();
}

bool TFrmLumbrel::ConnectUpdateServer()
{
    if (!HasServerConfig()) {
        AddInfoLog(QStringLiteral("获取升级服务器设置失败，无法下载文件！"));
        return false;
    }
    if (!ConnectDownload()) {
        AddInfoLog(QStringLiteral("连接升级服务器失败！"));
        return false;
    }
    return true;
}

bool TFrmLumbrel::DownloadFiles()
{
    if (FFiles.isEmpty())
        return false;
    // OSS is chosen only when the server's FileDownloadMode equals OSSMode exactly. Any other
    // value downloads over the update server.
    const bool oss = FileDownloadMode == OSSMode;
    if (oss) {
        AddInfoLog(QStringLiteral("正在下载文件..."));
        PostStep(3);
        if (!EnsureOSSDown())
            return false;
    } else {
        if (!ConnectUpdateServer())
            return false;
        AddInfoLog(QStringLiteral("正在下载文件..."));
        PostStep(3);
    }

    int failures = 0;
    for (qsizetype i = 0; i < FFiles.size(); ++i) {
        TUpdateFile &file = FFiles[i];
        QString target;
        QString installed;
        // A name that would leave the program folder counts as a failed download. No file is
        // fetched for it.
        if (!StagingPath(file, &target) || !InstalledPath(file, &installed)) {
            file.Status = StatusFailed;
            ++failures;
            AddErrorLog(QStringLiteral("  文件") + file.FileName + QStringLiteral("下载失败：") +
                        QStringLiteral("文件名或保存目录不在程序目录内！"));
            RefreshList();
            continue;
        }
        // A staged file that already verifies is reused. Any other file at that path is removed
        // and downloaded again.
        if (QFileInfo::exists(target)) {
            if (StagedFileIsRight(file, target)) {
                file.Status = StatusDownloaded;
                RefreshList();
                ProcessMessages();
                continue;
            }
            QFile::remove(target);
        }
        QDir().mkpath(QFileInfo(target).absolutePath());
        Progress->setValue(0);
        if (!file.Status.isEmpty() && file.Status != StatusFailed)
            continue;
        bool ok = false;
        // Each file is tried up to three times before it is marked failed.
        for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
            if (oss)
                ok = OSSDownloadFile(file.FileDir + file.OSSFileName, target);
            else
                ok = ucDownload->DownloadFile(file.FileDir + file.FileName, target);
        }
        if (ok) {
            file.Status = StatusDownloaded;
        } else {
            file.Status = StatusFailed;
            ++failures;
            if (oss)
                AddErrorLog(QStringLiteral("  文件") + file.FileName + QStringLiteral("下载失败：") +
                            DownloadError);
            else
                AddErrorLog(QStringLiteral("  文件") + file.FileName + QStringLiteral("下载失败！"));
        }
        RefreshList();
        ProcessMessages();
    }
    // A single failed download stops the procedure before verification. Staged files that did
    // arrive remain for the next press.
    if (failures > 0) {
        PostStep(5);
        return false;
    }
    AddInfoLog(QStringLiteral("完成下载。"));
    AddInfoLog(QString());
    PostStep(4);

    AddInfoLog(QStringLiteral("正在验证下载文件..."));
    PostStep(6);
    // Every staged file is checked again by digest and version, and any entry not marked verified
    // fails the whole update.
    CheckFileList(false);
    bool failed = false;
    for (const TUpdateFile &file : std::as_const(FFiles)) {
        if (file.Status != StatusVerified) {
            AddErrorLog(QStringLiteral("  文件") + file.FileName +
                        QStringLiteral("验证不一致，请点击开始升级，重试！"));
            failed = true;
        }
    }
    if (failed) {
        PostStep(8);
        return false;
    }
    AddInfoLog(QStringLiteral("完成验证。"));
    AddInfoLog(QString());
    PostStep(7);
    return true;
}

bool TFrmLumbrel::EnsureOSSDown()
{
    // If the helper program already exists, nothing is downloaded. Otherwise it is fetched under a
    // reserved temporary name, checked against the server's digest, made executable and renamed
    // into place.
    const QString program = FindPathIgnoringCase(FFolder, QStringLiteral("OSSDown"));
    if (QFileInfo(program).isFile())
        return true;
    if (!ConnectUpdateServer())
        return false;
    const QString remote = QStringLiteral("X:\\OSS\\OSSDown.exe");
    const QString temp = FFolder + QStringLiteral("OSSDown.lumbrel-new");
    bool ok = ucDownload->DownloadFile(remote, temp);
    // The error code and text are taken right after the download, so the log reports that
    // transfer's outcome.
    QString code = ucDownload->TransferErrCode;
    QString text = ucDownload->TransferErrText;
    if (ok) {
        // A program is made runnable only when its digest is the one the server holds.
        QString md5;
        if (!ucDownload->RemoteFileMD5(remote, md5) ||
            md5.compare(FileDigest(temp), Qt::CaseInsensitive) != 0) {
            ok = false;
            code = QString();
            text = QStringLiteral("文件验证不一致");
        }
    }
    // Owner gets read, write and execute; group and others get read and execute. The rename
    // follows only if setting these succeeds.
    if (ok)
        ok = QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::ExeOther) &&
             QFile::rename(temp, FFolder + QStringLiteral("OSSDown"));
    if (!ok) {
        QFile::remove(temp);
        AddInfoLog(QStringLiteral("下载[OSSDown.exe]文件失败：") + code + QStringLiteral("-") + text);
        return false;
    }
    return true;
}

bool TFrmLumbrel::OSSDownloadFile(const QString &objectName, const QString &target)
{
    if (!QFileInfo(FindPathIgnoringCase(FFolder, QStringLiteral("OSSDown"))).isFile()) {
        DownloadError = QStringLiteral("OSS下载文件不存在！");
        return false;
    }
    // The object name is joined to the configured address with exactly one '/' between them.
    QString address = FileDownloadAddress;
    if (!address.endsWith(u'/'))
        address += u'/';
    address += objectName;
    // One downloader is created and reused for every file. Its callbacks set the progress bar's
    // range and value.
    if (!FOSSDown) {
        FOSSDown = std::make_unique<TOSSDownload>(FFolder);
        FOSSDown->OnStart = [this](qint64 total) {
            Progress->setMaximum(int(qBound<qint64>(0, total, qint64(INT_MAX))));
        };
        FOSSDown->OnProgress = [this](qint64 done) {
            Progress->setValue(int(qBound<qint64>(0, done, qint64(INT_MAX))));
        };
    }
    DownloadError.clear();
    const bool ok = FOSSDown->Download(address, target);
    if (!ok) {
        DownloadError = FOSSDown->ErrorText;
        AddInfoLog(DownloadError);
    }
    return ok;
}

bool TFrmLumbrel::InstallAll(bool &extracted)
{
    // Everything is downloaded and verified: now Quorlan of this folder is stopped and waited for.
    StopMainProgram();
    // One transaction covers every file of this procedure. Its destructor would roll back if
    // neither commit() nor rollback() had run.
    UpdateTransaction transaction(FFolder, FOptions.selfPath);
    bool ok;
    if (UpdateMode == 1) {
        ok = UpdateFiles(0, transaction);
    } else {
        // In mode 2 with an archive, the archive is installed first, then unpacked or run, and the
        // remaining files come last. Without an archive, UpdateFiles(0) installs everything and
        // ExtractCompressedFile() returns at once.
        ok = UpdateFiles(CompressedFile ? 1 : 0, transaction) && ExtractCompressedFile(transaction) &&
             (!CompressedFile || UpdateFiles(2, transaction));
    }
    QString error;
    if (ok && !transaction.commit(&error)) {
        qCWarning(lcLumbrel) << "cannot finish the update:" << error;
        ok = false;
    }
    if (!ok) {
        if (!transaction.rollback(&error))
            qCWarning(lcLumbrel) << "the rollback is not complete, the next start finishes it:" << error;
        // The staged copies still exist after a rollback, so installed entries go back to
        // verified. The next press reinstalls them without downloading.
        for (TUpdateFile &file : FFiles) {
            if (file.Status == StatusInstalled)
                file.Status = StatusVerified;
        }
        RefreshList();
        // A forced update does not restart the main program after a failure.
        if (!Forcibly)
            StartProgram(FMainProgram, {QStringLiteral("UpgradeRestart")});
        return false;
    }
    // The staged copies are no longer needed once the files are in place.
    for (const TUpdateFile &file : std::as_const(FFiles)) {
        QString staged;
        if (file.Status == StatusInstalled && StagingPath(file, &staged))
            QFile::remove(staged);
    }
    extracted = WinRARStarted;
    return true;
}

bool TFrmLumbrel::UpdateFiles(int which, UpdateTransaction &transaction)
{
    if (which == 1)
        AddInfoLog(QStringLiteral("正在更新压缩文件..."));
    else if (which == 2)
        AddInfoLog(QStringLiteral("正在更新非压缩文件..."));
    else
        AddInfoLog(QStringLiteral("正在更新文件..."));
    PostStep(9);
    for (qsizetype i = 0; i < FFiles.size(); ++i) {
        TUpdateFile &file = FFiles[i];
        // Filter 1 takes only the archive, 2 takes everything but the archive, and 0 takes all.
        // Entries already installed are skipped, so a later pass never installs a file twice.
        if ((which == 1 && file.FileName != CompressedFileName) ||
            (which == 2 && file.FileName == CompressedFileName) || file.Status == StatusInstalled)
            continue;
        QString source;
        QString destination;
        QString error;
        bool ok = StagingPath(file, &source) && InstalledPath(file, &destination);
        if (ok) {
            QDir().mkpath(QFileInfo(destination).absolutePath());
            ok = transaction.replace(destination, source, &error);
        }
        if (!ok) {
            qCWarning(lcLumbrel) << "cannot install" << file.FileName << error;
            AddErrorLog(QStringLiteral("  文件") + file.FileName + QStringLiteral("更新失败！"));
            return false;
        }
        file.Status = StatusInstalled;
        RefreshList();
        ProcessMessages();
        // An optional hook, called after each file is in place and before the next one.
        if (FOptions.afterFileInstalled)
            FOptions.afterFileInstalled(file.FileName);
    }
    AddInfoLog(QStringLiteral("完成更新。"));
    AddInfoLog(QString());
    return true;
}

bool TFrmLumbrel::ExtractCompressedFile(UpdateTransaction &transaction)
{
    if (!CompressedFile || CompressedFileName.isEmpty())
        return true;
    int found = -1;
    // The archive is looked up in cdsGetData, ignoring case, rather than in FFiles. If it is not
    // listed, there is nothing to unpack and the step succeeds.
    for (int row = 0; row < cdsGetData.recordCount(); ++row) {
        cdsGetData.setRecNo(row + 1);
        if (cdsGetData.asString(u"FileName").compare(CompressedFileName, Qt::CaseInsensitive) == 0) {
            found = row;
            break;
        }
    }
    if (found < 0)
        return true;
    TUpdateFile record;
    record.FileName = cdsGetData.asString(u"FileName");
    record.SaveDir = cdsGetData.asString(u"SaveDir");
    QString archive;
    QString dir;
    if (!InstalledPath(record, &archive) || !RelativeName(record.SaveDir, &dir))
        return false;
    // The archive unpacks into its own SaveDir below the program folder, or into the folder itself
    // when SaveDir is empty.
    const QString target = dir.isEmpty() ? FFolder : FindPathIgnoringCase(FFolder, dir) + u'/';
    if (!QFileInfo::exists(archive))
        return true;
    const QString digest = FileDigest(archive);
    const bool selfExtractor =
        QFileInfo(archive).suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0;
    // A self-extractor whose digest already ran successfully is not run again. A plain archive is
    // unpacked every time.
    if (selfExtractor && IsAlreadyExtracted(digest))
        return true;
    ShowMsgBox(QStringLiteral("系统需要自动解压缩文件，请勿取消！"), 1, this);
    if (!selfExtractor) {
        AddInfoLog(QStringLiteral("调用解压缩文件！"));
        AddInfoLog(QString());
        // Archive entries that are refused come back in result.skipped and are only logged. They
        // do not fail the update.
        const ArchiveResult result = ExtractArchive(archive, target, transaction);
        for (const QString &skipped : result.skipped)
            AddInfoLog(QStringLiteral("  已跳过不安全的压缩文件条目：") + skipped);
        // The flag is set before the result is checked. BeginUpdate() then skips restarting the
        // main program in mode 2.
        WinRARStarted = true;
        if (!result.ok) {
            qCWarning(lcLumbrel) << "cannot unpack" << archive << result.error;
            AddErrorLog(QStringLiteral("  文件") + record.FileName + QStringLiteral("解压缩失败！"));
            return false;
        }
        return true;
    }
    AddInfoLog(QStringLiteral("正在执行文件自解压..."));
    // A rollback takes back what the self-extractor wrote into the folder, and its record with it: the
    // update is then offered again, instead of the record asking at every start for a program that is gone.
    QString error;
    // The record is preserved before it is written, and the folder is listed before the program
    // runs. A rollback then restores the old record and removes everything the program added.
    if (!transaction.preserve(FFolder + ExtractRecord, &error)) {
        qCWarning(lcLumbrel) << "cannot keep the self-extraction record:" << error;
    } else {
        WriteExtractStart(archive, digest);
        if (!transaction.listFolder(FFolder, &error)) {
            qCWarning(lcLumbrel) << "cannot list the program folder:" << error;
        } else if (RunAndWait(archive, {}, 0) == 0) {
            WriteExtractSucceeded();
            AddInfoLog(QStringLiteral("执行文件自解压成功！"));
            AddInfoLog(QString());
            return true;
        }
        WriteExtractFailed();
    }
    AddInfoLog(QStringLiteral("执行文件自解压失败！"));
    AddInfoLog(QString());
    return false;
}

bool TFrmLumbrel::RestartMainProgram()
{
    AddInfoLog(QStringLiteral("重新启动主程序..."));
    // Success is judged by StartProgram's result exceeding 31. A failure is only logged, with a
    // hint to start the program by hand.
    const bool ok = StartProgram(FMainProgram, {QStringLiteral("UpgradeRestart")}) > 31;
    if (!ok)
        AddErrorLog(QStringLiteral("  重新启动主程序失败，可尝试退出升级功能手动启动！"));
    return ok;
}
