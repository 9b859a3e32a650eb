#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

class DataSet;
class Parcel;
class QBClientLink;
struct BlockTransfer;

// Connection settings of the application-server client. builtIn() holds the built-in values (host
// 127.0.0.1, node ids and user id "Q7", ports 30021/30022/30023, the built-in transfer key and user
// password of QBProtocol); fromProgramFolder() starts from them and applies "Config.ini" in the folder:
// [ParamConfig] Address (both nodes), and, for sites that changed the server's secrets,
// [ParamConfig] TransferKey and [ParamConfig] UserPassword. Keep the key and password out of logs.
// Lumbrel uses the same settings (and fills them from "UpgradeServerConfig" for its download link).
struct QBServerSettings
{
    QString rootNodeId;
    QString rootNodeAddress;
    quint16 addressingPort = 30021;
    QString userNodeId;
    QString userNodeAddress;
    quint16 userNodeMsgPort = 30022;
    quint16 userNodeTaskPort = 30023;
    QString userId;
    QString transferKey;
    QString userPassword;
    QString databaseId;

    int connectTimeoutMs = 5000;     // one connection attempt
    int taskTimeoutMs = 30000;       // one request
    int reconnectIntervalMs = 10000; // the reconnector's look at the connection
    int retryIntervalMs = 3000;      // a call retries a down connection at most this often
    int blockSize = 65536;           // transfer block
    int threadCount = 6;             // connections moving the blocks of a large file at once
    int blocksInFlight = 4;          // block requests waiting for their answers, per connection

    static QBServerSettings builtIn();
    static QBServerSettings fromProgramFolder(const QString &folder);
};

// Remote-files function 14: a server file's attributes.
struct TRemoteFileInfo
{
    QDateTime FileModifyTime;
    QDateTime FileCreateTime;
    qint64 FileSize = 0;
    int FileAttribute = 0;
    QString FileVersion;
};

// The application-server data module of Quorlan and Dremont (one instance per process, `dmQBServer`).
// Each operation returns false when it fails, also when the server is not reachable; none raises.
//
// Thread safety: operations may be called from any thread; they run one at a time (a lock around each).
// An operation called on the application's main thread keeps processing that thread's events while it
// waits for the server (for every answer and between the blocks of a transfer), so a handler running
// then may call the module again (the lock is recursive).
//
// Connection: the constructor connects once. After a successful connect, a reconnector looks at the
// connection every reconnectIntervalMs and restores it when it was lost. A failed connect is not final:
// a later call tries again, at most once every retryIntervalMs; between tries calls fail at once.
//
// Transfers: UploadFile/DownloadFile move a file in blocks of blockSize, blocksInFlight requests at a
// time per connection; a file of many blocks also gets further connections for the time of the
// transfer (threadCount in all at most), which move its blocks in parallel. The target file is written
// beside its place and renamed into it only when complete.
//
// Progress of UploadFile/DownloadFile: the signal FileTransferProgress(maxBlocks, okBlocks), emitted
// on the calling thread (a direct connection runs in it) after every block, first with okBlocks 0.
//
// Tests: never use the fixed ports with the built-in host. Start a real appserver on a loopback
// address of its own with AppServerFixture (tests/appserver/AppServerFixture.h, library
// `appserver_fixture`), and point the client at it with writeClientConfig(programFolder) (for a
// program started from that folder) or clientSettings() (for a TdmQBServer built in the test).
class TdmQBServer : public QObject
{
    Q_OBJECT

public:
    explicit TdmQBServer(const QBServerSettings &settings, bool connectNow = true, QObject *parent = nullptr);
    ~TdmQBServer() override;

    const QBServerSettings &settings() const { return m_settings; }

    // True when connected: at once if already connected, else after a successful connect.
    bool Connect();
    // Starts connecting without waiting; the next request (or Connect) waits for that attempt. It
    // counts as a call's try: after it failed, calls fail at once until retryIntervalMs has passed.
    void ConnectAsync();
    bool Connected() const;
    void Disconnect();

    // Whole-file transfers in blocks; a failure sets TransferErrCode/TransferErrText.
    // The upload lands on the server through a temporary file renamed into place; the download writes
    // a temporary file beside localFile and renames it over localFile only when complete, so a failed
    // download leaves the earlier local file as it was.
    bool UploadFile(const QString &localFile, const QString &remoteFile);
    bool DownloadFile(const QString &remoteFile, const QString &localFile);

    bool RemoteDirectoryExists(const QString &directory);      // remote files 20
    bool RemoteFileExists(const QString &fileName);            // remote files 19
    bool RemoteCreateDir(const QString &directory);            // remote files 24
    bool RemoteFileMD5(const QString &fileName, QString &md5); // remote files 25
    // Remote files 3 with the attribute mask 63: one record per matching file or folder, field "FileName".
    bool RemoteFileList(const QString &path, const QString &fileMask, DataSet &dataSet);
    // Remote files 14. answered (when given) tells a server that answered, also that the file is
    // missing, from a call that got no answer (no connection, or none within taskTimeoutMs).
    bool RemoteFileInfo(const QString &fileName, TRemoteFileInfo &info, bool *answered = nullptr);
    bool RemoteSetFileModifyTime(const QString &fileName, const QDateTime &time); // remote files 15

    // A query on the server database; the server runs only the queries it knows by their text.
    bool OpenSQL(const QString &sql, DataSet &dataSet);

    bool CreateRemoteIniFile(const QString &iniFileName); // remote ini 1
    bool RemoteIniReadInteger(const QString &iniFileName, const QString &section, const QString &key,
                              int defaultValue, int &value); // remote ini 8
    bool RemoteIniWriteInteger(const QString &iniFileName, const QString &section, const QString &key,
                               int value); // remote ini 11
    // Adds delta to the value (a missing key counts as defaultValue) in one step on the server;
    // newValue receives the result. Two clients incrementing at once both count.
    bool RemoteIniIncInteger(const QString &iniFileName, const QString &section, const QString &key,
                             int delta, int defaultValue, int &newValue);

    // A server plug-in call (e.g. "Q7_Server_Update" with "FunctionName" "ProgramUpdate"/"FileUpdate"):
    // true when the server answered; reply then holds the plug-in's answer.
    bool CallPlugin(const QString &pluginId, const Parcel &request, Parcel &reply);

    // Code and text of the last failed transfer (a seven-digit code); a successful transfer leaves them.
    QString TransferErrCode;
    QString TransferErrText;
    // For a transfer the caller does not start because the server cannot be reached: sets the code and
    // text a transfer gives without a connection, and returns false.
    bool FailNotConnected();

Q_SIGNALS:
    void FileTransferProgress(qint64 maxBlocks, qint64 okBlocks);

private:
    bool ensureConnected();
    bool request(Parcel &request, Parcel &reply, int *errorCode = nullptr, QString *error = nullptr);
    // Sends a request without waiting for its answer (nothing when the connection is down).
    void post(Parcel &request);
    static Parcel functionCall(int functionId);
    bool remoteFiles(const Parcel &call, Parcel &answer);
    bool remoteIni(const Parcel &call, Parcel &answer);
    void setTransferError(const QString &code, const QString &text);
    bool transferRequest(Parcel &call, Parcel &reply);
    bool moveBlocks(const std::shared_ptr<BlockTransfer> &t);

    // A transfer gets one connection per this many blocks (up to threadCount).
    static constexpr qint64 MinBlocksPerConnection = 16;

    QBServerSettings m_settings;
    std::unique_ptr<QBClientLink> m_link;
    mutable QRecursiveMutex m_lock;
    QElapsedTimer m_lastAttempt;
};

extern TdmQBServer *dmQBServer;
