#pragma once
// Lumbrel, the updater: its window with the file list and the log, the update check with the server's
// update plug-in, the download (block transfer from the update server or the outside downloader),
// the verification, the installation and the restart of Quorlan.
//
// Command line: <caller window> <database id> <organisation code> <company name>. Stages go to the
// caller as posted WM_UPDATE_STATUS (stage, value). Every end goes through the window's close, which
// posts stage 3 value 0 and ends the process with exit code 0.
//
// Installation is one transaction (UpdateTransaction): everything is downloaded and verified by its
// digest first, then Quorlan of this folder is stopped, every file is replaced with a backup, and on
// any failure every file is put back and Quorlan started again. Names from the server stay inside the
// program folder.

#include "DataSet.h"
#include "MessageLayer.h"
#include "SingleInstance.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class TdmQBServer;
class TOSSDownload;
class UpdateTransaction;

// One entry of the file list.
struct TUpdateFile
{
    QString FileName;
    QString Status;
    QString SaveDir;
    QString FileMd5;
    QString FileDir;
    QString FileVersionNumber;
    QString OSSFileName;
};

class TFrmLumbrel : public QWidget
{
    Q_OBJECT

public:
    // What the program entry takes from the process; tests give their own.
    struct Options
    {
        QString programFolder;            // empty: the folder of the running executable
        QString selfPath;                 // Lumbrel's own executable; empty: the running executable
        std::function<void()> endProcess; // empty: end the process at once with exit code 0
        std::function<void(const QString &)> afterFileInstalled; // called after each file is in place
    };

    explicit TFrmLumbrel(const QStringList &arguments, Options options = {}, QWidget *parent = nullptr);
    ~TFrmLumbrel() override;

    // The start-up (FormCreate). Returns false when Lumbrel ended inside it.
    bool FormCreate();
    bool Ended() const { return FEnded; }

    // The update procedure of the current mode ("开始升级").
    void BeginUpdate();

    // Window texts and state, for the program entry and for tests.
    int UpdateMode = 0;
    bool Busy = false;
    bool Forcibly = false;
    bool CompressedFile = false;
    QString CompressedFileName;
    QString FileDownloadMode;
    QString FileDownloadAddress;
    bool WinRARStarted = false;
    QString DownloadError;

    const QList<TUpdateFile> &FileList() const { return FFiles; }
    QString LogText() const;
    QPushButton *BeginButton() const { return rbbBeginUpdate; }
    QPushButton *CloseButton() const { return rbbClose; }

    // The version rule of the file list (CompareVersionText): 1 when b is newer than a, -1 when a is
    // newer, 0 when they are the same; a b that is not four numbers is never newer.
    static int CompareVersion(const QString &a, const QString &b);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Log and status.
    void AddLog(const QString &text);
    void AddColorLog(const QString &text, const QColor &color);
    void AddInfoLog(const QString &text);
    void AddErrorLog(const QString &text);
    void AppendLogLine(const QString &text, const QColor *color);
    void PostStatus(int stage, int value);
    void PostStep(int value) { PostStatus(2, value); }
    void ExitUpdater();
    void End();

    // The check.
    bool CheckProgramUpdate();
    bool CheckFileUpdate();
    void LoadFileList();
    void CheckFileList(bool installed);
    int GetUpgradeVersion() const;
    QString GetFileDownloadID() const;
    bool CallUpdatePlugin(const class Parcel &request, class Parcel &reply);

    // The self-extraction record.
    void WriteExtractStart(const QString &path, const QString &md5);
    void WriteExtractFailed();
    void WriteExtractSucceeded();
    bool ReadPendingExtract(QString *path, QString *startTime, QString *md5);
    bool IsAlreadyExtracted(const QString &md5);
    bool CheckPendingExtract();

    // Download, verification, installation.
    bool DownloadFiles();
    bool ConnectDownload();
    // ConnectDownload after checking the update server's settings; logs why when either fails.
    bool ConnectUpdateServer();
    bool EnsureOSSDown();
    bool OSSDownloadFile(const QString &objectName, const QString &target);
    bool InstallAll(bool &extracted);
    bool UpdateFiles(int which, UpdateTransaction &transaction);
    bool ExtractCompressedFile(UpdateTransaction &transaction);
    bool RestartMainProgram();
    void StopMainProgram();

    // Paths of an entry; false when its names would leave the program folder.
    bool InstalledPath(const TUpdateFile &file, QString *path) const;
    bool StagingPath(const TUpdateFile &file, QString *path) const;
    bool StagedFileIsRight(const TUpdateFile &file, const QString &path) const;
    bool HasServerConfig() const;
    void RefreshList();
    static void ProcessMessages();

    Options FOptions;
    QString FFolder;
    QStringList FArguments;
    HWND32 FCallerWnd = 0;
    QString FDatabaseId;
    QString FOrganizationCode;
    QString FCompanyName;
    QString FMainProgram;
    QString FMainVersion;
    int FUpgradeVersion = 0;
    bool FDebug = false;
    bool FEnded = false;
    bool FExited = false;
    int FLogLines = 0;
    QString FFileExplain;
    DataSet ServerConfig;
    DataSet cdsGetData;
    QList<TUpdateFile> FFiles;
    std::unique_ptr<TdmQBServer> UserConn;
    std::unique_ptr<TdmQBServer> ucDownload;
    std::unique_ptr<TOSSDownload> FOSSDown;
    std::unique_ptr<SingleInstanceLock> FLock;

    QLabel *Label1 = nullptr;
    QTreeWidget *lvFileList = nullptr;
    QProgressBar *Progress = nullptr;
    QTextEdit *RichEdit1 = nullptr;
    QPushButton *rbbBeginUpdate = nullptr;
    QPushButton *rbbClose = nullptr;
};
