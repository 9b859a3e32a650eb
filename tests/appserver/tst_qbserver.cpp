// TdmQBServer against a real appserver on a loopback address of its own.
#include "AppServerFixture.h"
#include "DataSet.h"
#include "IniFile.h"
#include "Parcel.h"
#include "QBProtocol.h"
#include "TestMain.h"
#include "unitQBServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The one query shape the server answers in these tests; the 38 spaces between the FROM and WHERE
// parts belong to the text sent. Tests change only the organisation value to get an empty answer,
// and otherSqlIsRefused sends it after each refusal to show the connection still works.
const QString PublicSetSql = u"SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet"_s +
                             QString(38, u' ') +
                             u"WHERE OrganizationCode = 'qelQuorlan' AND SetName = '服务端报表保存目录'"_s;

// Each byte is drawn separately in the range 0 to 255, so transfer tests compare content that a
// repeated pattern or a truncated copy cannot match by chance.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one; tests that must tell them apart check existence on their own.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so callers can write into folders that do not exist yet; true
// only when the file opened and every byte was written.
bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Collects the FileName column row by row in the order the data set holds them, so list
// comparisons also check the order the server sent.
QStringList fileNames(DataSet &ds)
{
    QStringList names;
    for (int row = 0; row < ds.recordCount(); ++row)
        names << ds.valueAt(row, ds.fieldIndex(u"FileName")).toString();
    return names;
}

// A settings copy aimed at a loopback address where nothing listens.
QBServerSettings nowhere()
{
    QBServerSettings s = QBServerSettings::builtIn();
    const QString address = u"127.%1.%2.1"_s.arg(QRandomGenerator::global()->bounded(2, 255))
                                .arg(QRandomGenerator::global()->bounded(1, 255));
    s.rootNodeAddress = address;
    s.userNodeAddress = address;
    return s;
}

// Qt's own TLS client, configured for the channel: it shows that the server speaks standard TLS-PSK.
QSslConfiguration standardTls()
{
    // Certificate checks are off because a PSK suite authenticates both ends through the shared
    // key; the protocol version and a single cipher are pinned, so the handshake succeeds only if
    // the server offers that suite.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    conf.setProtocol(QSsl::TlsV1_2);
    conf.setCiphers({QSslCipher(u"ECDHE-PSK-CHACHA20-POLY1305"_s)});
    return conf;
}

// A client speaking the wire protocol by hand over Qt's TLS socket, for what TdmQBServer never sends.
class RawClient
{
public:
    // Must run before login(): it installs the callback that answers the PSK request with identity
    // Q7 and the key derived from the built-in transfer key, the user name and the built-in
    // password, then waits up to ten seconds for the handshake.
    bool connectTo(const QString &address, quint16 port)
    {
        m_socket.setSslConfiguration(standardTls());
        QObject::connect(&m_socket, &QSslSocket::preSharedKeyAuthenticationRequired, &m_socket,
                         [](QSslPreSharedKeyAuthenticator *a) {
                             a->setIdentity("Q7");
                             a->setPreSharedKey(QBProtocol::preSharedKey(QBProtocol::builtInTransferKey(),
                                                                         u"Q7"_s,
                                                                         QBProtocol::builtInUserPassword()));
                         });
        m_socket.connectToHostEncrypted(address, port);
        return m_socket.waitForEncrypted(10000);
    }
    // Logs in with the same user and node name as the PSK identity; true only when the reply
    // carries Success.
    bool login()
    {
        Parcel login;
        login.putText(u"Service"_s, u"Login"_s);
        login.putText(u"UserId"_s, u"Q7"_s);
        login.putText(u"NodeId"_s, u"Q7"_s);
        return call(login).boolean(u"Success");
    }
    // Sends request and waits for its answer (an empty parcel when none comes).
    Parcel call(Parcel request)
    {
        request.putInteger(u"Seq"_s, ++m_seq);
        m_socket.write(QBProtocol::frame(request));
        QByteArray image;
        while (m_frames.next(&image) != 1) {
            if (!m_socket.waitForReadyRead(10000))
                return Parcel();
            m_frames.append(m_socket.readAll());
        }
        Parcel reply;
        reply.load(image);
        return reply;
    }
    QSslSocket &socket() { return m_socket; }

private:
    QSslSocket m_socket;
    // Collects bytes across reads until call() can take a frame out of it.
    QBFrameReader m_frames;
    // Incremented before each request is sent.
    qint32 m_seq = 0;
};

// One UploadBlock request: the handle UploadBegin returned, the zero-based block number and the
// block's bytes as a stream field.
Parcel uploadBlock(qint32 handle, qint32 blockNo, const QByteArray &data)
{
    Parcel block;
    block.putText(u"Service"_s, u"UploadBlock"_s);
    block.putInteger(u"Handle"_s, handle);
    block.putInteger(u"BlockNo"_s, blockNo);
    block.putStream(u"Data"_s, data);
    return block;
}

// Ends the upload named by the handle; uploadBlocksInAnyOrderEachOnce shows the reply's Success is
// false while blocks are missing or one was refused.
Parcel uploadEnd(qint32 handle)
{
    Parcel end;
    end.putText(u"Service"_s, u"UploadEnd"_s);
    end.putInteger(u"Handle"_s, handle);
    return end;
}

// The file size goes as decimal text while the block size is an integer field; with 3007 bytes and
// blocks of 1000 the server takes blocks 0 to 3, the last holding 7 bytes.
Parcel uploadBegin(const QString &remote, qint64 size, qint32 blockSize)
{
    Parcel begin;
    begin.putText(u"Service"_s, u"UploadBegin"_s);
    begin.putText(u"FileName"_s, remote);
    begin.putText(u"FileSize"_s, QString::number(size));
    begin.putInteger(u"BlockSize"_s, blockSize);
    return begin;
}

} // namespace

// Runs TdmQBServer and hand-written protocol clients against AppServerFixture servers. The shared
// m_server and m_client serve most tests, which keep to their own folders on it; tests that stop,
// hang, restart or reconfigure a server start a fixture of their own so the shared one keeps
// answering.
class tst_QBServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void settingsFromConfig();
    void foldersAndExistence();
    void transferOfSeveralBlocksWithProgress_data();
    void transferOfSeveralBlocksWithProgress();
    void mainThreadEventsRunDuringTransfer();
    void mainThreadEventsRunWhileTheServerHangs();
    void serverHangingInATransferCostsOneTimeout_data();
    void serverHangingInATransferCostsOneTimeout();
    void changedSecretsFromConfig();
    void emptyFileTransfer();
    void uploadReplacesFileOfOtherCase();
    void failedTransfersKeepErrorAndLocalFile();
    void digestFailureLeavesValue();
    void listing_data();
    void listing();
    void publicSetQuery();
    void otherSqlIsRefused_data();
    void otherSqlIsRefused();
    void remoteIni();
    void concurrentIncrementsAllCount();
    void fileTimes();
    void updatePlugin();
    void pathsOutsideTheRootAreRefused_data();
    void pathsOutsideTheRootAreRefused();
    void wrongSecretsAreRefused_data();
    void wrongSecretsAreRefused();
    void noAnswerBeforeLogin();
    void unfinishedUploadLeavesNothing();
    void databaseFilesArePrivate_data();
    void databaseFilesArePrivate();
    void uploadBlocksInAnyOrderEachOnce();
    void callsFromSeveralThreads();
    void serverGoneDuringTransferOverSeveralConnections();
    void serverDownAndBack();
    void firstConnectFailureIsNotFinal();

private:
    // Started once in initTestCase and kept for the whole run; files put on it by one test stay
    // there for the later ones.
    AppServerFixture m_server;
    // Connected once and reused by most tests, from several threads at once in
    // callsFromSeveralThreads; reset in cleanupTestCase.
    std::unique_ptr<TdmQBServer> m_client;
    // Client-side scratch folder for files sent and received.
    QTemporaryDir m_local;
};

void tst_QBServer::initTestCase()
{
    QString error;
    // Everything below needs the server running; the error text says why a start failed.
    QVERIFY2(m_server.start(&error), qPrintable(error));
    // The single PublicSet row that publicSetQuery, otherSqlIsRefused and callsFromSeveralThreads
    // expect one record for.
    QVERIFY(m_server.addPublicSetRow(u"qelQuorlan"_s, u"服务端报表保存目录"_s, u"X:\\ReportServer"_s));
    m_client = std::make_unique<TdmQBServer>(m_server.clientSettings());
    // The constructor connects on its own: Connected() must be true without an explicit Connect()
    // call.
    QVERIFY(m_client->Connected());
    QVERIFY(m_local.isValid());
}

void tst_QBServer::cleanupTestCase()
{
    m_client.reset();
}

void tst_QBServer::settingsFromConfig()
{
    QTemporaryDir folder;
    // An empty program folder has no Config.ini, so the built-in settings come back: loopback for
    // both nodes, a 22-character key and a 12-character password.
    QBServerSettings s = QBServerSettings::fromProgramFolder(folder.path());
    QCOMPARE(s.userNodeAddress, u"127.0.0.1"_s);
    QCOMPARE(s.rootNodeAddress, u"127.0.0.1"_s);
    QCOMPARE(s.transferKey.size(), 22);
    QCOMPARE(s.userPassword.size(), 12);
    QCOMPARE(s.userId, u"Q7"_s);
    QCOMPARE(s.userNodeId, u"Q7"_s);
    QCOMPARE(s.databaseId, u"UpgradeInfo"_s);

    QVERIFY(m_server.writeClientConfig(folder.path()));
    // After the fixture writes its Config.ini into the folder, the same call picks up the
    // fixture's address, its ports and the key.
    s = QBServerSettings::fromProgramFolder(folder.path());
    QCOMPARE(s.userNodeAddress, m_server.address());
    QCOMPARE(s.rootNodeAddress, m_server.address());
    QCOMPARE(s.addressingPort, quint16(30021));
    QCOMPARE(s.userNodeMsgPort, quint16(30022));
    QCOMPARE(s.userNodeTaskPort, quint16(30023));
    QCOMPARE(s.transferKey, QBProtocol::builtInTransferKey());

    // A program started from that folder reaches this server through Config.ini alone.
    TdmQBServer client(s);
    QVERIFY(client.Connected());
}

void tst_QBServer::foldersAndExistence()
{
    TdmQBServer &c = *m_client;
    // Starts from a missing folder, so the later existence checks can only pass because
    // RemoteCreateDir made it.
    QVERIFY(!c.RemoteDirectoryExists(u"X:\\ReportServer\\Prod\\Comp\\"_s));
    QVERIFY(c.RemoteCreateDir(u"X:\\ReportServer\\Prod\\Comp\\"_s));
    QVERIFY(QFileInfo(m_server.localPath(u"X:\\ReportServer\\Prod\\Comp"_s)).isDir());
    QVERIFY(c.RemoteDirectoryExists(u"X:\\ReportServer\\Prod\\Comp\\"_s));
    // Lookups ignore case and the trailing backslash.
    QVERIFY(c.RemoteDirectoryExists(u"x:\\reportserver\\PROD\\comp"_s));

    // putFile writes the server's file directly, without the client.
    QVERIFY(m_server.putFile(u"X:\\ReportServer\\Prod\\Comp\\Sale-A.rmf"_s, "template"));
    QVERIFY(c.RemoteFileExists(u"X:\\ReportServer\\Prod\\Comp\\Sale-A.rmf"_s));
    QVERIFY(c.RemoteFileExists(u"X:\\REPORTSERVER\\prod\\comp\\sale-a.RMF"_s));
    QVERIFY(!c.RemoteFileExists(u"X:\\ReportServer\\Prod\\Comp\\Sale-B.rmf"_s));
    // A folder is no file and a file no folder.
    QVERIFY(!c.RemoteFileExists(u"X:\\ReportServer\\Prod\\Comp"_s));
    QVERIFY(!c.RemoteDirectoryExists(u"X:\\ReportServer\\Prod\\Comp\\Sale-A.rmf"_s));
}

// Each row sets block size, connections and blocks in flight, with a size that leaves a partial
// last block, an exact multiple or many small blocks; e.g. 5 * 65536 + 17 bytes in 65536-byte
// blocks are 6 blocks, the last holding 17 bytes, and 300 * 1024 - 5 bytes in 1024-byte blocks are
// 300.
void tst_QBServer::transferOfSeveralBlocksWithProgress_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("remote");
    QTest::newRow("module blocks, 6 in flight")
        << 65536 << 6 << 6 << 5 * 65536 + 17 << u"X:\\ReportServer\\Big\\A\\Big-1.rmf"_s;
    QTest::newRow("updater blocks, 4 in flight")
        << 8192 << 1 << 4 << 40 * 8192 + 1 << u"X:\\Update\\B\\Big-1.rmf"_s;
    QTest::newRow("exact multiple, one in flight")
        << 4096 << 1 << 1 << 3 * 4096 << u"X:\\Big\\C\\Big-1.rmf"_s;
    QTest::newRow("many blocks, 4 connections")
        << 1024 << 4 << 3 << 300 * 1024 - 5 << u"X:\\Big\\D\\Big-1.rmf"_s;
}

void tst_QBServer::transferOfSeveralBlocksWithProgress()
{
    QFETCH(int, blockSize);
    QFETCH(int, connections);
    QFETCH(int, window);
    QFETCH(int, size);
    QFETCH(QString, remote);
    QBServerSettings settings = m_server.clientSettings();
    settings.blockSize = blockSize;
    settings.threadCount = connections;
    settings.blocksInFlight = window;
    TdmQBServer c(settings);
    // Rounds up: 3 * 4096 bytes give exactly 3 blocks, while 40 * 8192 + 1 bytes give 41.
    const qint64 blocks = (size + blockSize - 1) / blockSize;
    const QByteArray content = randomBytes(size);
    const QString local = m_local.filePath(u"up.rmf"_s);
    QVERIFY(writeAll(local, content));

    QSignalSpy upSpy(&c, &TdmQBServer::FileTransferProgress);
    QVERIFY2(c.UploadFile(local, remote), qPrintable(c.TransferErrCode + c.TransferErrText));
    QCOMPARE(readAll(m_server.localPath(remote)), content);
    // One signal before the first block and one after each: for 6 blocks the done counts run 0 to
    // 6, each with the total 6.
    QCOMPARE(upSpy.count(), blocks + 1);
    for (int i = 0; i < upSpy.count(); ++i) {
        QCOMPARE(upSpy.at(i).at(0).toLongLong(), blocks);
        QCOMPARE(upSpy.at(i).at(1).toLongLong(), qint64(i));
    }
    // Nothing but the file is left in the folder (the temporary file was renamed into place).
    QCOMPARE(QDir(QFileInfo(m_server.localPath(remote)).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"Big-1.rmf"_s});

    // Seeded with text no hex digest can equal, so the comparison shows the call wrote the value.
    QString md5 = u"unchanged"_s;
    QVERIFY(c.RemoteFileMD5(remote, md5));
    QCOMPARE(md5, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));

    QTemporaryDir down;
    const QString back = down.filePath(u"Big-1.rmf"_s);
    // A second spy, so the download's signals are counted from zero.
    QSignalSpy downSpy(&c, &TdmQBServer::FileTransferProgress);
    QVERIFY2(c.DownloadFile(remote, back), qPrintable(c.TransferErrCode + c.TransferErrText));
    QCOMPARE(readAll(back), content);
    QCOMPARE(downSpy.count(), blocks + 1);
    for (int i = 0; i < downSpy.count(); ++i) {
        QCOMPARE(downSpy.at(i).at(0).toLongLong(), blocks);
        QCOMPARE(downSpy.at(i).at(1).toLongLong(), qint64(i));
    }
    // Only the received file remains: no partial or temporary copy is left beside it.
    QCOMPARE(QDir(down.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Big-1.rmf"_s});
}

void tst_QBServer::mainThreadEventsRunDuringTransfer()
{
    // A transfer on the main thread keeps its events flowing, as the progress bar of the updater needs.
    QBServerSettings settings = m_server.clientSettings();
    // Blocks of 4096 bytes, one in flight, over 400 blocks: the upload takes many round trips, and
    // a zero-interval timer can fire during them only if the waiting call runs the event loop.
    settings.blockSize = 4096;
    settings.blocksInFlight = 1;
    TdmQBServer c(settings);
    const QString local = m_local.filePath(u"events.bin"_s);
    QVERIFY(writeAll(local, randomBytes(400 * 4096)));
    int ticks = 0;
    int ticksSeenByProgress = 0;
    QTimer timer;
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    // Records the tick count seen at each progress signal; had the upload blocked the event loop,
    // the timer would not fire and the recorded value would stay 0.
    connect(&c, &TdmQBServer::FileTransferProgress, this,
            [&](qint64, qint64) { ticksSeenByProgress = ticks; });
    timer.start();
    QVERIFY(c.UploadFile(local, u"X:\\Events\\events.bin"_s));
    timer.stop();
    QVERIFY2(ticksSeenByProgress > 0, qPrintable(QString::number(ticks)));
}

void tst_QBServer::mainThreadEventsRunWhileTheServerHangs()
{
    // A server that hangs (stopped, its connection open) answers nothing: a call on the main thread
    // waits out its timeout with the thread's events flowing, and tells that no answer came.
    AppServerFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QBServerSettings settings = server.clientSettings();
    // A short timeout keeps the test quick; each of the two calls below waits it out.
    settings.taskTimeoutMs = 1500;
    TdmQBServer c(settings);
    QVERIFY(c.Connected());
    // From here the server answers nothing until resume(), which runs before the fixture is
    // destroyed.
    server.hang();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(50);
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start();
    TRemoteFileInfo info;
    // Starts true, so the check afterwards shows the call cleared it.
    bool answered = true;
    QVERIFY(!c.RemoteFileInfo(u"X:\\Hung\\a.rmf"_s, info, &answered));
    QVERIFY(!answered);
    // Ticks seen during the first call; a higher count at the end shows the second call also let
    // the timer run.
    const int duringInfo = ticks;
    DataSet list;
    QVERIFY(!c.RemoteFileList(u"X:\\Hung\\"_s, u"*.rmf"_s, list));
    timer.stop();
    server.resume();
    QVERIFY2(duringInfo > 0 && ticks > duringInfo, qPrintable(QString::number(ticks)));
}

void tst_QBServer::serverHangingInATransferCostsOneTimeout_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

void tst_QBServer::serverHangingInATransferCostsOneTimeout()
{
    // A server that stops answering after a few blocks: the transfer fails after one timeout; the
    // end of the transfer is told to the server without waiting as long again for its answer.
    QFETCH(bool, upload);
    // The bound checked after the transfer is twice this timeout.
    constexpr int timeoutMs = 2000;
    AppServerFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString remote = u"X:\\Hung\\big.bin"_s;
    const QByteArray content = randomBytes(64 * 4096);
    QVERIFY(server.putFile(remote, content));
    QBServerSettings settings = server.clientSettings();
    settings.taskTimeoutMs = timeoutMs;
    // Blocks of 4096 bytes, one connection and one block in flight: the 64 blocks move strictly
    // one after another, so the hang set after block 2 stops the transfer early.
    settings.blockSize = 4096;
    settings.threadCount = 1;
    settings.blocksInFlight = 1;
    TdmQBServer c(settings);
    QVERIFY(c.Connected());
    const QString local = m_local.filePath(upload ? u"hung-up.bin"_s : u"hung-down.bin"_s);
    // For an upload the local file is the content to send; for a download it is a marker text that
    // the failed download must leave as it was.
    QVERIFY(writeAll(local, upload ? content : QByteArray("the local copy")));
    QElapsedTimer sinceHang;
    // The hang is set from inside the progress signal once two blocks are done; the guard makes it
    // happen once, and the timer starts at that moment, so took measures only the wait the hang
    // caused.
    connect(&c, &TdmQBServer::FileTransferProgress, this, [&](qint64, qint64 done) {
        if (done == 2 && !sinceHang.isValid()) {
            server.hang();
            sinceHang.start();
        }
    });
    const bool moved = upload ? c.UploadFile(local, remote) : c.DownloadFile(remote, local);
    // Read before resume(), so the measured time does not include the server catching up.
    const qint64 took = sinceHang.elapsed();
    server.resume();
    QVERIFY(!moved);
    QVERIFY(sinceHang.isValid());
    // The error text the client sets when no answer came in time.
    QCOMPARE(c.TransferErrText, u"等待应用服务器应答超时"_s);
    // A second timeout would take as long again: one takes less than two, whatever the machine's load.
    QVERIFY2(took < 2 * timeoutMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QCOMPARE(readAll(local), upload ? content : QByteArray("the local copy"));
    // The link is still there for the next call once the server answers again.
    QVERIFY(c.RemoteFileExists(remote));
}

void tst_QBServer::changedSecretsFromConfig()
{
    AppServerFixture server;
    // Secrets of the same lengths as the built-in ones, 22 and 12 characters, but different
    // content.
    server.setSecrets(u"abcdefghijklmnopqrstuv"_s, u"123456789012"_s);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(server.writeClientConfig(folder.path()));
    {
        TdmQBServer builtIn(QBServerSettings::fromProgramFolder(folder.path()));
        // The Config.ini the fixture wrote does not carry the changed secrets, so a client reading
        // it alone cannot connect.
        QVERIFY(!builtIn.Connected());
    }
    IniFile config(folder.filePath(u"Config.ini"_s));
    // Writing both secrets under ParamConfig is enough for fromProgramFolder to use them.
    QVERIFY(config.writeString(u"ParamConfig", u"TransferKey", u"abcdefghijklmnopqrstuv"_s));
    QVERIFY(config.writeString(u"ParamConfig", u"UserPassword", u"123456789012"_s));
    TdmQBServer changed(QBServerSettings::fromProgramFolder(folder.path()));
    QVERIFY(changed.Connected());
    QVERIFY(changed.RemoteDirectoryExists(u"X:\\"_s));
}

void tst_QBServer::emptyFileTransfer()
{
    TdmQBServer &c = *m_client;
    const QString local = m_local.filePath(u"empty.rmf"_s);
    // A zero-length file must still create the server file.
    QVERIFY(writeAll(local, {}));
    QVERIFY(c.UploadFile(local, u"X:\\Empty\\empty.rmf"_s));
    QVERIFY(QFileInfo(m_server.localPath(u"X:\\Empty\\empty.rmf"_s)).isFile());
    const QString back = m_local.filePath(u"empty-back.rmf"_s);
    // The download target holds old content first, so a size of 0 afterwards shows it was replaced
    // rather than left alone.
    QVERIFY(writeAll(back, "old content"));
    QVERIFY(c.DownloadFile(u"X:\\Empty\\empty.rmf"_s, back));
    QCOMPARE(QFileInfo(back).size(), 0);
}

void tst_QBServer::uploadReplacesFileOfOtherCase()
{
    TdmQBServer &c = *m_client;
    QVERIFY(m_server.putFile(u"X:\\Case\\Comp\\Sale-A.rmf"_s, "old"));
    const QString local = m_local.filePath(u"case.rmf"_s);
    QVERIFY(writeAll(local, "new"));
    // Every part of the name differs in case from the stored file; the upload must reuse the
    // stored folder and file names instead of adding a second file.
    QVERIFY(c.UploadFile(local, u"X:\\CASE\\comp\\SALE-a.RMF"_s));
    QCOMPARE(QDir(m_server.localPath(u"X:\\Case\\Comp"_s)).entryList(QDir::Files),
             QStringList{u"Sale-A.rmf"_s});
    QCOMPARE(readAll(m_server.localPath(u"X:\\Case\\Comp\\Sale-A.rmf"_s)), QByteArray("new"));
}

void tst_QBServer::failedTransfersKeepErrorAndLocalFile()
{
    TdmQBServer &c = *m_client;
    const QString local = m_local.filePath(u"keep.rmf"_s);
    QVERIFY(writeAll(local, "local template"));

    // A missing server file: false, the local file as it was.
    QVERIFY(!c.DownloadFile(u"X:\\Nowhere\\missing.rmf"_s, local));
    // The code the client reports for a missing server file.
    QCOMPARE(c.TransferErrCode, u"2000002"_s);
    QVERIFY(!c.TransferErrText.isEmpty());
    QCOMPARE(readAll(local), QByteArray("local template"));

    // A failed upload overwrites the code; a later success leaves it.
    QVERIFY(!c.UploadFile(local, u"X:\\..\\escape.rmf"_s));
    QCOMPARE(c.TransferErrCode, u"2000001"_s);
    const QString text = c.TransferErrText;
    QVERIFY(c.UploadFile(local, u"X:\\Keep\\keep.rmf"_s));
    QVERIFY(c.DownloadFile(u"X:\\Keep\\keep.rmf"_s, m_local.filePath(u"keep2.rmf"_s)));
    // Two successful transfers afterwards leave both code and text as the failed upload set them.
    QCOMPARE(c.TransferErrCode, u"2000001"_s);
    QCOMPARE(c.TransferErrText, text);

    // A local file that cannot be read.
    QVERIFY(!c.UploadFile(m_local.filePath(u"no-such-file.rmf"_s), u"X:\\Keep\\x.rmf"_s));
    QCOMPARE(c.TransferErrCode, u"1000002"_s);
    // A local read failure stops before anything reaches the server.
    QVERIFY(!QFileInfo::exists(m_server.localPath(u"X:\\Keep\\x.rmf"_s)));
}

void tst_QBServer::digestFailureLeavesValue()
{
    // Seeded so that both failures, a missing file and a path above the root, can be shown to
    // leave the output untouched.
    QString md5 = u"before"_s;
    QVERIFY(!m_client->RemoteFileMD5(u"X:\\Nowhere\\missing.rmf"_s, md5));
    QCOMPARE(md5, u"before"_s);
    QVERIFY(!m_client->RemoteFileMD5(u"X:\\..\\appserver.ini"_s, md5));
    QCOMPARE(md5, u"before"_s);
}

void tst_QBServer::listing_data()
{
    // listing() puts a-1.rmf, a-2.RMF, b-1.rmf, version.ini and the Public folder in
    // List\Prod\Comp before each row; names are compared in the order the server returns them.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("names");

    // *.rmf also matches a-2.RMF: masks ignore case.
    QTest::newRow("rmf, any case of extension") << u"X:\\List\\Prod\\Comp\\"_s << u"*.rmf"_s << true
                                                << QStringList{u"a-1.rmf"_s, u"a-2.RMF"_s, u"b-1.rmf"_s};
    QTest::newRow("print type pattern")
        << u"X:\\List\\Prod\\Comp\\"_s << u"*a-*.rmf"_s << true << QStringList{u"a-1.rmf"_s, u"a-2.RMF"_s};
    // The mask * also lists the Public folder; the order ignores case, so Public falls between
    // b-1.rmf and version.ini.
    QTest::newRow("everything, folders too")
        << u"X:\\List\\Prod\\Comp"_s << u"*"_s << true
        << QStringList{u"a-1.rmf"_s, u"a-2.RMF"_s, u"b-1.rmf"_s, u"Public"_s, u"version.ini"_s};
    QTest::newRow("question mark") << u"x:\\list\\prod\\comp\\"_s << u"?-1.rmf"_s << true
                                   << QStringList{u"a-1.rmf"_s, u"b-1.rmf"_s};
    // No match is still a success with an empty list, unlike a missing folder.
    QTest::newRow("nothing matches") << u"X:\\List\\Prod\\Comp\\"_s << u"*.xls"_s << true << QStringList{};
    QTest::newRow("missing folder") << u"X:\\List\\Nope\\"_s << u"*.rmf"_s << false << QStringList{};
    // A path above the root fails like a missing folder.
    QTest::newRow("outside the root") << u"X:\\..\\"_s << u"*"_s << false << QStringList{};
}

void tst_QBServer::listing()
{
    QFETCH(QString, path);
    QFETCH(QString, mask);
    QFETCH(bool, ok);
    QFETCH(QStringList, names);
    // The files are written again for each row, so each row sees the same folder whichever row
    // runs first.
    for (const char *name : {"a-1.rmf", "a-2.RMF", "b-1.rmf", "version.ini"})
        QVERIFY(m_server.putFile(u"X:\\List\\Prod\\Comp\\"_s + QLatin1String(name), "x"));
    QVERIFY(QDir().mkpath(m_server.localPath(u"X:\\List\\Prod\\Comp\\Public"_s)));

    DataSet ds;
    // Only a successful call has its names compared; on failure the data set is not looked at.
    QCOMPARE(m_client->RemoteFileList(path, mask, ds), ok);
    if (ok) {
        QVERIFY(ds.fieldIndex(u"FileName") >= 0);
        QCOMPARE(fileNames(ds), names);
    }
}

void tst_QBServer::publicSetQuery()
{
    DataSet ds;
    // The organisation and setting name match the row added in initTestCase, so exactly one record
    // comes back.
    QVERIFY(m_client->OpenSQL(PublicSetSql, ds));
    QCOMPARE(ds.recordCount(), 1);
    ds.first();
    QCOMPARE(ds.asString(u"SetValue1"), u"X:\\ReportServer"_s);
    QCOMPARE(ds.asString(u"OrganizationCode"), u"qelQuorlan"_s);
    QCOMPARE(ds.asString(u"SetName"), u"服务端报表保存目录"_s);

    // Another organisation: no row, still a success.
    DataSet none;
    QString other = PublicSetSql;
    // Replacing only the organisation value keeps the accepted shape while matching no row.
    other.replace(u"qelQuorlan"_s, u"elsewhere"_s);
    QVERIFY(m_client->OpenSQL(other, none));
    QCOMPARE(none.recordCount(), 0);
}

void tst_QBServer::otherSqlIsRefused_data()
{
    // Each row departs from the accepted shape in one way: other columns, another statement, an
    // extra condition inside a value, an appended statement, another table, or an empty text.
    QTest::addColumn<QString>("sql");
    QTest::newRow("select all") << u"SELECT * FROM PublicSet"_s;
    QTest::newRow("delete") << u"DELETE FROM PublicSet"_s;
    QTest::newRow("injection in a value")
        << u"SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet WHERE OrganizationCode = 'x' OR '1'='1' AND SetName = 'y'"_s;
    QTest::newRow("second statement") << PublicSetSql + u"; DROP TABLE PublicSet"_s;
    QTest::newRow("other table")
        << u"SELECT OrganizationCode, SetName, SetValue1 FROM ProgramVersion WHERE OrganizationCode = 'a' AND SetName = 'b'"_s;
    QTest::newRow("empty") << QString();
}

void tst_QBServer::otherSqlIsRefused()
{
    QFETCH(QString, sql);
    DataSet ds;
    QVERIFY(!m_client->OpenSQL(sql, ds));
    // After each refusal the accepted query must still succeed on the same client, so a refusal
    // leaves the connection usable.
    DataSet check;
    QVERIFY(m_client->OpenSQL(PublicSetSql, check));
    QCOMPARE(check.recordCount(), 1);
}

void tst_QBServer::remoteIni()
{
    TdmQBServer &c = *m_client;
    const QString ini = u"X:\\Ini\\Prod\\Comp\\version.ini"_s;
    // -5 is no value the first read should give, so the check after it shows the default replaced
    // it.
    int value = -5;
    // A missing file reads the default.
    QVERIFY(c.RemoteIniReadInteger(ini, u"version"_s, u"Sale-A"_s, 0, value));
    QCOMPARE(value, 0);
    QVERIFY(c.CreateRemoteIniFile(ini));
    QVERIFY(QFileInfo(m_server.localPath(ini)).isFile());
    QVERIFY(c.RemoteFileExists(ini));
    QVERIFY(c.CreateRemoteIniFile(ini)); // already there: still fine, content kept
    QVERIFY(c.RemoteIniWriteInteger(ini, u"version"_s, u"Sale-A"_s, 7));
    // Section and key are matched regardless of case.
    QVERIFY(c.RemoteIniReadInteger(ini, u"VERSION"_s, u"sale-a"_s, 0, value));
    QCOMPARE(value, 7);
    // Read straight from the server's file, so the value is stored under the names as first given.
    QCOMPARE(IniFile(m_server.localPath(ini)).readInteger(u"version", u"Sale-A", 0), 7);
    int now = 0;
    // Adds 1 to the stored 7 and returns 8; for the missing key New-B the default 0 plus 1 gives
    // 1.
    QVERIFY(c.RemoteIniIncInteger(ini, u"version"_s, u"Sale-A"_s, 1, 0, now));
    QCOMPARE(now, 8);
    QVERIFY(c.RemoteIniIncInteger(ini, u"version"_s, u"New-B"_s, 1, 0, now));
    QCOMPARE(now, 1);
    // Text that is no integer reads as the default.
    QVERIFY(IniFile(m_server.localPath(ini)).writeString(u"version", u"Bad", u"abc"_s));
    QVERIFY(c.RemoteIniReadInteger(ini, u"version"_s, u"Bad"_s, 3, value));
    QCOMPARE(value, 3);
    // A path outside the root fails and leaves the value.
    value = 42;
    QVERIFY(!c.RemoteIniReadInteger(u"X:\\..\\appserver.ini"_s, u"Security"_s, u"x"_s, 0, value));
    QCOMPARE(value, 42);
    // A write above the root must fail without creating the file next to the server's settings.
    QVERIFY(!c.RemoteIniWriteInteger(u"X:\\..\\x.ini"_s, u"a"_s, u"b"_s, 1));
    QVERIFY(!QFileInfo::exists(m_server.folder() + u"/x.ini"_s));
}

void tst_QBServer::concurrentIncrementsAllCount()
{
    const QString ini = u"X:\\Ini\\Race\\version.ini"_s;
    const int perClient = 25;
    std::atomic<int> failures{0};
    // Each thread builds its own client, so the two sets of increments arrive over separate
    // connections and the server has to keep each read-and-write whole.
    auto bump = [&] {
        TdmQBServer client(m_server.clientSettings());
        for (int i = 0; i < perClient; ++i) {
            int v = 0;
            if (!client.RemoteIniIncInteger(ini, u"version"_s, u"Sale-A"_s, 1, 0, v))
                ++failures;
        }
    };
    std::unique_ptr<QThread> a(QThread::create(bump));
    std::unique_ptr<QThread> b(QThread::create(bump));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    QCOMPARE(failures.load(), 0);
    int value = 0;
    QVERIFY(m_client->RemoteIniReadInteger(ini, u"version"_s, u"Sale-A"_s, 0, value));
    // 25 increments from each of two clients: any lost update would leave less than 50.
    QCOMPARE(value, 2 * perClient);
}

void tst_QBServer::fileTimes()
{
    TdmQBServer &c = *m_client;
    const QString remote = u"X:\\Times\\Sale-A.rmf"_s;
    QVERIFY(m_server.putFile(remote, "x"));
    // The time carries milliseconds, so the comparisons show they survive both setting and
    // reading.
    const QDateTime when = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 890));
    QVERIFY(c.RemoteSetFileModifyTime(remote, when));
    QCOMPARE(QFileInfo(m_server.localPath(remote)).lastModified(), when);
    TRemoteFileInfo info;
    // Looked up in another case, and the one-byte size comes back with the time.
    QVERIFY(c.RemoteFileInfo(u"x:\\times\\sale-a.rmf"_s, info));
    QCOMPARE(info.FileModifyTime, when);
    QCOMPARE(info.FileSize, 1);
    TRemoteFileInfo missing;
    bool answered = false;
    QVERIFY(!c.RemoteFileInfo(u"X:\\Times\\missing.rmf"_s, missing, &answered));
    QVERIFY(answered); // the server said that the file is missing
    // Setting a time on a missing file fails and does not create it.
    QVERIFY(!c.RemoteSetFileModifyTime(u"X:\\Times\\missing.rmf"_s, when));
    QVERIFY(!QFileInfo::exists(m_server.localPath(u"X:\\Times\\missing.rmf"_s)));
}

void tst_QBServer::updatePlugin()
{
    const QByteArray program = "new program";
    // The file of the newest version; its row below has an empty FileMd5, and the reply must carry
    // the digest of this content instead.
    QVERIFY(m_server.putFile(u"X:\\Update\\1.0.0.10\\Quorlan"_s, program));
    QString error;
    for (const auto &v :
         {std::pair{"1.0.0.1", "first"}, std::pair{"1.0.0.10", "tenth"}, std::pair{"1.0.0.9", "ninth"}})
        QVERIFY2(m_server.execSql(u"INSERT INTO ProgramVersion (VersionNo, UpdateContents) VALUES (?, ?)"_s,
                                  {QString::fromLatin1(v.first), QString::fromLatin1(v.second)}, &error),
                 qPrintable(error));
    QVERIFY(m_server.execSql(
        u"INSERT INTO ProgramVersionFile (VersionNo, FileName, SaveDir, FileMd5, FileDir, FileVersionNumber) VALUES ('1.0.0.1', 'Quorlan', '', 'abc', 'X:\\Update\\1.0.0.1\\', '1.0.0.1')"_s));
    QVERIFY(m_server.execSql(
        u"INSERT INTO ProgramVersionFile (VersionNo, FileName, SaveDir, FileMd5, FileDir, FileVersionNumber) VALUES ('1.0.0.10', 'Quorlan', '', '', 'X:\\Update\\1.0.0.10\\', '1.0.0.10')"_s));

    // Returns whether the plugin call got through; whether the plugin itself succeeded is in the
    // reply's Result, which stays unequal to the success text for an unknown function or another
    // database id.
    auto ask = [&](const QString &function, const QString &version, const QString &database, Parcel &reply) {
        Parcel request;
        request.putText(u"ModuleName"_s, u"Lumbrel"_s);
        request.putText(u"FunctionName"_s, function);
        request.putText(u"DatabaseId"_s, database);
        request.putText(u"Version"_s, version);
        request.putInteger(u"UpgradeVersion"_s, 1);
        request.putText(u"OrganizationCode"_s, u"Quorlan"_s);
        request.putText(u"CompanyName"_s, u"Quorlan"_s);
        request.putText(u"FileDownloadID"_s, QString());
        return m_client->CallPlugin(u"Q7_Server_Update"_s, request, reply);
    };

    Parcel reply;
    QVERIFY(ask(u"ProgramUpdate"_s, u"1.0.0.1"_s, u"UpgradeInfo"_s, reply));
    QCOMPARE(reply.text(u"Result"), u"成功"_s);
    DataSet check;
    QVERIFY(reply.readDataSet(u"VersionCheck", check));
    QCOMPARE(check.recordCount(), 1);
    check.first();
    QCOMPARE(check.asString(u"FileVersionNumber"), u"1.0.0.1"_s);
    QCOMPARE(check.asString(u"FileMd5"), u"abc"_s);
    QVERIFY(reply.boolean(u"NewVersion"));
    QCOMPARE(reply.text(u"UpdateContents"), u"tenth"_s); // 1.0.0.10 is newer than 1.0.0.9
    DataSet fresh;
    QVERIFY(reply.readDataSet(u"NewVersionFileList", fresh));
    QCOMPARE(fresh.recordCount(), 1);
    fresh.first();
    QCOMPARE(fresh.asString(u"FileDir"), u"X:\\Update\\1.0.0.10\\"_s);
    QCOMPARE(fresh.asString(u"FileMd5"),
             QString::fromLatin1(QCryptographicHash::hash(program, QCryptographicHash::Md5).toHex()));
    DataSet config;
    // UpgradeServerConfig hands out the address, ports, user and key the client settings of this
    // server use.
    QVERIFY(reply.readDataSet(u"UpgradeServerConfig", config));
    QCOMPARE(config.recordCount(), 1);
    config.first();
    QCOMPARE(config.asString(u"UserNodeAddress"), m_server.address());
    QCOMPARE(config.asString(u"NodeAddress"), m_server.address());
    QCOMPARE(config.value(u"UserNodeTaskPort").toInt(), 30023);
    QCOMPARE(config.value(u"AddressingPort").toInt(), 30021);
    QCOMPARE(config.asString(u"UserId"), u"Q7"_s);
    QCOMPARE(config.asString(u"TransferKey"), QBProtocol::builtInTransferKey());

    // The newest version installed: nothing new.
    Parcel current;
    QVERIFY(ask(u"ProgramUpdate"_s, u"1.0.0.10"_s, u"UpgradeInfo"_s, current));
    QCOMPARE(current.text(u"Result"), u"成功"_s);
    QVERIFY(!current.boolean(u"NewVersion"));

    // File updates: the newest row for this organisation.
    QVERIFY(m_server.execSql(
        u"INSERT INTO FileUpdate (UpdateId, OrganizationCode, FileExplain) VALUES (1, 'Quorlan', 'old')"_s));
    QVERIFY(m_server.execSql(
        u"INSERT INTO FileUpdate (UpdateId, OrganizationCode, FileExplain, Forcibly, CompressedFile, CompressedFileName, FileDownloadMode) VALUES (2, 'Quorlan', 'explain', 1, 1, 'pack.zip', 'file')"_s));
    QVERIFY(m_server.execSql(
        u"INSERT INTO FileUpdate (UpdateId, OrganizationCode, FileExplain) VALUES (3, 'Other', 'not ours')"_s));
    // Row 4 is newer but names a download id, while the request sends an empty one, and row 3
    // belongs to another organisation, so row 2 must be chosen.
    QVERIFY(m_server.execSql(
        u"INSERT INTO FileUpdate (UpdateId, OrganizationCode, FileDownloadID, FileExplain) VALUES (4, 'Quorlan', 'site-9', 'other site')"_s));
    QVERIFY(m_server.execSql(
        u"INSERT INTO FileUpdateFile (UpdateId, FileName, SaveDir, FileMd5, FileDir) VALUES (2, 'pack.zip', 'Report\\', 'ffff', 'X:\\Files\\')"_s));
    Parcel files;
    QVERIFY(ask(u"FileUpdate"_s, QString(), u"UpgradeInfo"_s, files));
    QCOMPARE(files.text(u"Result"), u"成功"_s);
    QCOMPARE(files.text(u"FileExplain"), u"explain"_s);
    QVERIFY(files.boolean(u"Forcibly"));
    QVERIFY(files.boolean(u"CompressedFile"));
    QCOMPARE(files.text(u"CompressedFileName"), u"pack.zip"_s);
    DataSet list;
    QVERIFY(files.readDataSet(u"FileList", list));
    QCOMPARE(fileNames(list), QStringList{u"pack.zip"_s});
    // The file update reply carries the same server configuration data set as the program update.
    QVERIFY(files.readDataSet(u"UpgradeServerConfig", config));

    Parcel wrongDb;
    QVERIFY(ask(u"FileUpdate"_s, QString(), u"Elsewhere"_s, wrongDb));
    QVERIFY(wrongDb.text(u"Result") != u"成功"_s);
    Parcel unknown;
    QVERIFY(ask(u"Nothing"_s, QString(), u"UpgradeInfo"_s, unknown));
    QVERIFY(unknown.text(u"Result") != u"成功"_s);
}

void tst_QBServer::pathsOutsideTheRootAreRefused_data()
{
    QTest::addColumn<QString>("remote");
    QTest::newRow("dot dot to the settings") << u"X:\\..\\appserver.ini"_s;
    QTest::newRow("dot dot deeper") << u"X:\\ReportServer\\..\\..\\appserver.ini"_s;
    QTest::newRow("unix absolute") << u"/etc/passwd"_s;
    // An absolute local path straight at the fixture's settings file, with no .. in it.
    QTest::newRow("absolute into the fixture") << m_server.folder() + u"/appserver.ini"_s;
    QTest::newRow("UNC") << u"\\\\server\\share\\appserver.ini"_s;
}

void tst_QBServer::pathsOutsideTheRootAreRefused()
{
    QFETCH(QString, remote);
    TdmQBServer &c = *m_client;
    const QString local = m_local.filePath(u"stolen.ini"_s);
    // Removed first, so the existence check afterwards shows the failed download made no file.
    QFile::remove(local);
    QVERIFY(!c.DownloadFile(remote, local));
    QCOMPARE(c.TransferErrCode, u"2000001"_s);
    QVERIFY(!QFileInfo::exists(local));
    QVERIFY(!c.RemoteFileExists(remote));
    QString md5 = u"same"_s;
    QVERIFY(!c.RemoteFileMD5(remote, md5));
    QCOMPARE(md5, u"same"_s);

    // The settings file is read before the upload attempt, so any change to it shows in the
    // comparison.
    const QByteArray before = readAll(m_server.folder() + u"/appserver.ini"_s);
    QVERIFY(writeAll(m_local.filePath(u"evil.ini"_s), "[Security]\nUserPassword=x\n"));
    QVERIFY(!c.UploadFile(m_local.filePath(u"evil.ini"_s), remote));
    QCOMPARE(c.TransferErrCode, u"2000001"_s);
    QCOMPARE(readAll(m_server.folder() + u"/appserver.ini"_s), before);
    // A folder below a refused path is refused too.
    QVERIFY(!c.RemoteCreateDir(remote + u"\\dir"_s));
}

void tst_QBServer::wrongSecretsAreRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("nodeId");
    // Each row changes one name or secret from the working set; the last empties both secrets.
    const QString key = QBProtocol::builtInTransferKey();
    const QString password = QBProtocol::builtInUserPassword();
    QTest::newRow("wrong password") << key << u"wrongpasswd!"_s << u"Q7"_s << u"Q7"_s;
    QTest::newRow("wrong key") << u"0123456789abcdefghijkl"_s << password << u"Q7"_s << u"Q7"_s;
    QTest::newRow("wrong user") << key << password << u"Q8"_s << u"Q7"_s;
    QTest::newRow("wrong node") << key << password << u"Q7"_s << u"Q9"_s;
    QTest::newRow("empty secrets") << QString() << QString() << u"Q7"_s << u"Q7"_s;
}

void tst_QBServer::wrongSecretsAreRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, password);
    QFETCH(QString, userId);
    QFETCH(QString, nodeId);
    QBServerSettings s = m_server.clientSettings();
    s.transferKey = key;
    s.userPassword = password;
    s.userId = userId;
    s.userNodeId = nodeId;
    TdmQBServer client(s);
    // Neither the connect done by the constructor nor an explicit Connect() gets through, and
    // every later call fails too.
    QVERIFY(!client.Connected());
    QVERIFY(!client.Connect());
    DataSet ds;
    QVERIFY(!client.OpenSQL(PublicSetSql, ds));
    QVERIFY(!client.RemoteDirectoryExists(u"X:\\ReportServer"_s));
    // The right secrets still work.
    QVERIFY(m_client->RemoteDirectoryExists(u"X:\\"_s));
}

void tst_QBServer::noAnswerBeforeLogin()
{
    // Right key, but a request before the login: the server closes without a word.
    QSslSocket socket;
    socket.setSslConfiguration(standardTls());
    connect(&socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [](QSslPreSharedKeyAuthenticator *a) {
                a->setIdentity("Q7");
                a->setPreSharedKey(QBProtocol::preSharedKey(QBProtocol::builtInTransferKey(), u"Q7"_s,
                                                            QBProtocol::builtInUserPassword()));
            });
    socket.connectToHostEncrypted(m_server.address(), 30023);
    QVERIFY(socket.waitForEncrypted(10000));
    // The spy must see nothing: the server closes without replying.
    QSignalSpy answered(&socket, &QSslSocket::readyRead);
    Parcel request;
    request.putText(u"Service"_s, u"Ping"_s);
    // A well-formed Ping with a sequence number, sent with no login before it.
    request.putInteger(u"Seq"_s, 5);
    socket.write(QBProtocol::frame(request));
    // QTRY runs events while polling, so the socket can notice that the server closed.
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(answered.count(), 0);

    // Neither does a peer that does not speak TLS at all; the server goes on serving the others.
    QTcpSocket plain;
    plain.connectToHost(m_server.address(), 30023);
    QVERIFY(plain.waitForConnected(10000));
    // Plain HTTP on the TLS port: the server must neither answer it as HTTP nor stop serving,
    // which the shared client's call afterwards shows.
    plain.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(plain.state() == QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(!plain.readAll().contains("HTTP"));
    QVERIFY(m_client->RemoteDirectoryExists(u"X:\\"_s));

    // A wrong key never gets past the handshake.
    QSslSocket wrong;
    wrong.setSslConfiguration(standardTls());
    connect(&wrong, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [](QSslPreSharedKeyAuthenticator *a) {
                a->setIdentity("Q7");
                // A 32-byte key of x characters does not match the derived key, so the handshake
                // fails before any data.
                a->setPreSharedKey(QByteArray(32, 'x'));
            });
    QSignalSpy wrongAnswered(&wrong, &QSslSocket::readyRead);
    // This attempt goes to the other port, so the key is checked there as well.
    wrong.connectToHostEncrypted(m_server.address(), 30021);
    QVERIFY(!wrong.waitForEncrypted(10000));
    QCOMPARE(wrongAnswered.count(), 0);
}

void tst_QBServer::unfinishedUploadLeavesNothing()
{
    // A client that logs in, starts an upload over an existing file, sends one block and vanishes.
    const QString remote = u"X:\\Partial\\Sale-A.rmf"_s;
    QVERIFY(m_server.putFile(remote, "the old template"));
    RawClient client;
    QVERIFY(client.connectTo(m_server.address(), 30023));
    QVERIFY(client.login());
    // Announces 100000 bytes in 65536-byte blocks, that is two blocks, and only block 0 is sent.
    const Parcel started = client.call(uploadBegin(remote, 100000, 65536));
    QVERIFY(started.boolean(u"Success"));
    QVERIFY(
        client.call(uploadBlock(started.integer(u"Handle"), 0, QByteArray(65536, 'n'))).boolean(u"Success"));
    const QString folder = QFileInfo(m_server.localPath(remote)).absolutePath();
    // While the upload runs, the old file stays as it was.
    QCOMPARE(readAll(m_server.localPath(remote)), QByteArray("the old template"));
    // Drops the connection at once without ending the upload, leaving the server to discard it.
    client.socket().abort();
    // Once the server has seen the end of the connection, a new client finds the old file too.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->RemoteFileExists(remote), 10000);

    // Hidden files are listed too, so no temporary file of the unfinished upload may remain beside
    // the original.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                              QStringList{u"Sale-A.rmf"_s}, 10000);
    QCOMPARE(readAll(m_server.localPath(remote)), QByteArray("the old template"));
}

void tst_QBServer::databaseFilesArePrivate_data()
{
    QTest::addColumn<bool>("olderInstallation"); // a readable folder and file are there already
    QTest::newRow("new") << false;
    QTest::newRow("older installation") << true;
}

// The server's SQLite database, its log and its shared memory are its user's alone.
void tst_QBServer::databaseFilesArePrivate()
{
    QFETCH(bool, olderInstallation);
    AppServerFixture server;
    // Permission bits only mean something when the database is a file.
    if (server.databaseDriver() != u"QSQLITE"_s)
        QSKIP("the database is not a file");
    const QString db = server.databaseFile();
    const QString folder = QFileInfo(db).absolutePath();
    // Returns the permission bits, set-id and sticky bits included, or -1 when stat fails; a file
    // created with 0644 compares equal to 0644.
    const auto modeOf = [](const QString &path) {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // Recreates an installation made before, with the folder at 0755 and an empty database at
    // 0644, which starting the server must tighten.
    if (olderInstallation) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        QVERIFY(writeAll(db, QByteArray()));
        QCOMPARE(::chmod(QFile::encodeName(db).constData(), 0644), 0);
    }
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // The server made its tables: the log and the shared memory are there while it runs.
    QCOMPARE(modeOf(folder), 0700);
    // The database, its -wal and its -shm file, which SQLite keeps in write-ahead log mode; each
    // must exist while the server runs and be 0600.
    for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s}) {
        QVERIFY2(QFileInfo::exists(db + suffix), qPrintable(db + suffix));
        QCOMPARE(modeOf(db + suffix), 0600);
    }
}

void tst_QBServer::uploadBlocksInAnyOrderEachOnce()
{
    // A large file's blocks come over several connections, so in any order; each must come once, whole.
    const QString remote = u"X:\\Order\\blocks.bin"_s;
    // 3007 bytes in 1000-byte blocks: blocks 0 to 2 are full and block 3 holds 7 bytes.
    const QByteArray content = randomBytes(3 * 1000 + 7);
    RawClient first;
    RawClient second;
    QVERIFY(first.connectTo(m_server.address(), 30023) && first.login());
    // Two logged-in connections send blocks for one handle, so a handle serves connections other
    // than the one that began the upload.
    QVERIFY(second.connectTo(m_server.address(), 30023) && second.login());
    const Parcel started = first.call(uploadBegin(remote, content.size(), 1000));
    QVERIFY(started.boolean(u"Success"));
    const qint32 handle = started.integer(u"Handle");
    // Block 2 is left out, so the end call below finds the upload incomplete.
    QVERIFY(second.call(uploadBlock(handle, 3, content.mid(3000))).boolean(u"Success"));
    QVERIFY(first.call(uploadBlock(handle, 1, content.mid(1000, 1000))).boolean(u"Success"));
    QVERIFY(second.call(uploadBlock(handle, 0, content.left(1000))).boolean(u"Success"));
    // Not complete yet: the end is refused and the upload is gone.
    const Parcel early = first.call(uploadEnd(handle));
    QVERIFY(!early.boolean(u"Success"));
    QCOMPARE(early.text(u"Error"), u"文件不完整"_s);
    // The refused end discarded the upload, so no file was written.
    QVERIFY(!m_client->RemoteFileExists(remote));

    // A new begin is needed because the refused end dropped the first handle.
    const Parcel again = first.call(uploadBegin(remote, content.size(), 1000));
    const qint32 secondHandle = again.integer(u"Handle");
    for (qint32 block : {2, 0, 3, 1})
        QVERIFY(second.call(uploadBlock(secondHandle, block, content.mid(block * 1000, 1000)))
                    .boolean(u"Success"));
    const Parcel ended = first.call(uploadEnd(secondHandle));
    QVERIFY2(ended.boolean(u"Success"), qPrintable(ended.text(u"Error")));
    QCOMPARE(readAll(m_server.localPath(remote)), content);

    // A block twice, a short block, a block past the end: each is refused and spoils the upload.
    const struct
    {
        qint32 block;
        QByteArray data;
    } wrong[] = {{0, content.left(1000)},
                 {1, content.mid(1000, 999)},
                 {4, QByteArray(7, 'x')},
                 {-1, content.left(1000)}};
    // Each round begins a new upload and sends block 0 first, so the bad block is the only fault;
    // the remaining blocks still go out, yet the end fails because the refusal spoiled the upload.
    for (const auto &w : wrong) {
        const qint32 h = first.call(uploadBegin(remote, content.size(), 1000)).integer(u"Handle");
        QVERIFY(first.call(uploadBlock(h, 0, content.left(1000))).boolean(u"Success"));
        const Parcel refused = second.call(uploadBlock(h, w.block, w.data));
        QVERIFY(!refused.boolean(u"Success"));
        QCOMPARE(refused.text(u"Error"), u"数据块不正确"_s);
        for (qint32 block : {1, 2, 3})
            first.call(uploadBlock(h, block, content.mid(block * 1000, 1000)));
        QVERIFY(!first.call(uploadEnd(h)).boolean(u"Success"));
    }
    // None of the spoiled uploads touched the file the good upload wrote, and none left a file
    // beside it.
    QCOMPARE(readAll(m_server.localPath(remote)), content);
    QCOMPARE(QDir(QFileInfo(m_server.localPath(remote)).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"blocks.bin"_s});
}

void tst_QBServer::callsFromSeveralThreads()
{
    QVERIFY(m_server.putFile(u"X:\\Threads\\a.rmf"_s, "a"));
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    // Four threads share m_client, each making 20 rounds of three calls, so the client has to keep
    // calls from different threads apart.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&] {
            for (int i = 0; i < 20; ++i) {
                DataSet ds;
                int v = 0;
                if (!m_client->RemoteFileExists(u"X:\\Threads\\a.rmf"_s) ||
                    !m_client->OpenSQL(PublicSetSql, ds) || ds.recordCount() != 1 ||
                    !m_client->RemoteIniIncInteger(u"X:\\Threads\\v.ini"_s, u"v"_s, u"n"_s, 1, 0, v))
                    ++failures;
            }
        }));
        threads.back()->start();
    }
    for (auto &t : threads)
        QVERIFY(t->wait(60000));
    QCOMPARE(failures.load(), 0);
    int value = 0;
    QVERIFY(m_client->RemoteIniReadInteger(u"X:\\Threads\\v.ini"_s, u"v"_s, u"n"_s, 0, value));
    // 80 comes from 4 threads times 20 increments of 1 on the same key.
    QCOMPARE(value, 80);
}

void tst_QBServer::serverGoneDuringTransferOverSeveralConnections()
{
    // The server ends while a file moves over several connections: the call fails with the link's
    // code, and neither side is left with a damaged or half-written file.
    AppServerFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString remote = u"X:\\Gone\\big.bin"_s;
    // 2000 KiB in 1 KiB blocks are 2000 blocks, so stopping the server at block 100 interrupts the
    // transfer early.
    const QByteArray serverContent = randomBytes(2000 * 1024);
    QVERIFY(server.putFile(remote, serverContent));
    QBServerSettings settings = server.clientSettings();
    settings.blockSize = 1024;
    settings.threadCount = 4;
    settings.blocksInFlight = 2;
    TdmQBServer client(settings);
    const QString local = m_local.filePath(u"gone.bin"_s);
    QVERIFY(writeAll(local, "the local copy"));
    bool stopped = false;
    // Stops the server from inside the progress signal at block 100; stopped makes it happen once
    // and lets the test check that it happened.
    connect(&client, &TdmQBServer::FileTransferProgress, this, [&](qint64, qint64 done) {
        if (done == 100 && !stopped) {
            stopped = true;
            server.stop();
        }
    });
    // Which the client hears of first depends on the order the server closes its connections in: the
    // link lost, or the server's answer that the transfer has ended with the connection that began it.
    const QStringList codes{u"1000004"_s, u"2000004"_s};
    QVERIFY(!client.DownloadFile(remote, local));
    QVERIFY(stopped);
    QVERIFY2(codes.contains(client.TransferErrCode), qPrintable(client.TransferErrCode));
    QVERIFY(!client.TransferErrText.isEmpty());
    QCOMPARE(readAll(local), QByteArray("the local copy"));
    // Only gone.bin itself: no partly written copy beside it.
    QCOMPARE(QDir(m_local.path()).entryList({u"*gone*"_s}, QDir::Files | QDir::Hidden),
             QStringList{u"gone.bin"_s});

    // The same for an upload; the server, once back, still has the old file and nothing else.
    QVERIFY2(server.restart(&error), qPrintable(error));
    // Waits for the client to reach the restarted server before starting the upload.
    QTRY_VERIFY_WITH_TIMEOUT(client.RemoteFileExists(remote), 15000);
    // New random content, so a server file still equal to serverContent shows the interrupted
    // upload was not kept.
    QVERIFY(writeAll(local, randomBytes(2000 * 1024)));
    stopped = false;
    QVERIFY(!client.UploadFile(local, remote));
    QVERIFY(stopped);
    QVERIFY2(codes.contains(client.TransferErrCode), qPrintable(client.TransferErrCode));
    QVERIFY(!client.TransferErrText.isEmpty());
    QVERIFY2(server.restart(&error), qPrintable(error));
    // The server's file is the one put there at the start, and the folder holds no leftover from
    // the upload.
    QCOMPARE(readAll(server.localPath(remote)), serverContent);
    QCOMPARE(QDir(QFileInfo(server.localPath(remote)).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"big.bin"_s});
}

void tst_QBServer::serverDownAndBack()
{
    AppServerFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(server.putFile(u"X:\\Back\\a.rmf"_s, "a"));
    TdmQBServer client(server.clientSettings());
    QVERIFY(client.RemoteFileExists(u"X:\\Back\\a.rmf"_s));

    // The client was connected before the stop; each call below must notice the server is gone and
    // fail.
    server.stop();
    // Every operation fails, and fails quickly.
    const QString local = m_local.filePath(u"down.rmf"_s);
    QVERIFY(writeAll(local, "x"));
    // Two rounds, so failing fast still holds once earlier calls have already failed.
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer timer;
        timer.start();
        DataSet ds;
        QString md5 = u"kept"_s;
        int value = 9;
        QVERIFY(!client.RemoteFileExists(u"X:\\Back\\a.rmf"_s));
        QVERIFY(!client.RemoteDirectoryExists(u"X:\\Back"_s));
        QVERIFY(!client.RemoteCreateDir(u"X:\\Back\\b"_s));
        QVERIFY(!client.RemoteFileMD5(u"X:\\Back\\a.rmf"_s, md5));
        QVERIFY(!client.RemoteFileList(u"X:\\Back\\"_s, u"*"_s, ds));
        QVERIFY(!client.OpenSQL(PublicSetSql, ds));
        QVERIFY(!client.CreateRemoteIniFile(u"X:\\Back\\v.ini"_s));
        QVERIFY(!client.RemoteIniReadInteger(u"X:\\Back\\v.ini"_s, u"a"_s, u"b"_s, 0, value));
        QVERIFY(!client.RemoteIniWriteInteger(u"X:\\Back\\v.ini"_s, u"a"_s, u"b"_s, 1));
        QVERIFY(!client.UploadFile(local, u"X:\\Back\\c.rmf"_s));
        QVERIFY(!client.DownloadFile(u"X:\\Back\\a.rmf"_s, local));
        // Failed calls leave output arguments and the local file as they were.
        QCOMPARE(md5, u"kept"_s);
        QCOMPARE(value, 9);
        QCOMPARE(readAll(local), QByteArray("x"));
        // A generous bound: the point is that nothing waits for a time-out.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    QVERIFY2(server.restart(&error), qPrintable(error));
    // The client reconnects by itself after the restart; QTRY repeats the check until it succeeds.
    QTRY_VERIFY_WITH_TIMEOUT(client.RemoteFileExists(u"X:\\Back\\a.rmf"_s), 15000);
    QVERIFY(client.DownloadFile(u"X:\\Back\\a.rmf"_s, local));
    QCOMPARE(readAll(local), QByteArray("a"));
}

void tst_QBServer::firstConnectFailureIsNotFinal()
{
    AppServerFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Started and then stopped, so the client below meets a known address with nothing listening.
    server.stop();

    TdmQBServer client(server.clientSettings());
    // The first connect fails in the constructor, but the client keeps its settings and connects
    // on a later call once the server is back.
    QVERIFY(!client.Connected());
    QVERIFY(!client.RemoteDirectoryExists(u"X:\\"_s));

    QVERIFY2(server.restart(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(client.RemoteDirectoryExists(u"X:\\"_s), 15000);
    QVERIFY(client.Connected());

    // And a client aimed where nothing ever listens fails at once, every time.
    TdmQBServer lost(nowhere());
    QVERIFY(!lost.Connected());
    QVERIFY(!lost.RemoteFileExists(u"X:\\a"_s));

    // So does a host name that does not resolve.
    QBServerSettings unknown = server.clientSettings();
    // The .invalid top-level domain is reserved and never resolves.
    unknown.userNodeAddress = u"no-such-host.invalid"_s;
    TdmQBServer unresolved(unknown);
    QVERIFY(!unresolved.Connected());
    QVERIFY(!unresolved.RemoteFileExists(u"X:\\a"_s));
}

QUORLAN_TEST_GUILESS_MAIN(tst_QBServer)
#include "tst_qbserver.moc"
