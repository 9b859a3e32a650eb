// Two appservers on different loopback addresses over one database and one data root, as behind a
// load balancer: every change made through one is seen whole through the other, and none is lost.
#include "AppServerFixture.h"
#include "DataSet.h"
#include "TestMain.h"
#include "unitQBServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Fills whole 32-bit words with random values and sets the last 0–3 bytes to the low byte of their
// index. Example: for 3 * 1024 * 1024 + 17 bytes, 786436 words cover 3145744 bytes, and the last
// byte becomes 16.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

// A file that cannot be opened gives an empty array, which then fails the comparison that uses it.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

// Each test runs against two servers sharing one database and one data root; the clients' own
// files live in m_local.
class tst_AppServerInstances : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sharedDatabase();
    void incrementsThroughBothAllCount();
    void uploadThroughOneDownloadThroughOther();
    void killedMidUploadLeavesNoPartialFile();
    void partialFilesAreHiddenAndRemovedAtStart();

private:
    // Owned through pointers so that init() makes a fresh pair for each test and cleanup() can
    // destroy them in a chosen order.
    std::unique_ptr<AppServerFixture> m_first;
    std::unique_ptr<AppServerFixture> m_second;
    // Created once for the test object, so it is shared by all test functions; each one uses file
    // names of its own.
    QTemporaryDir m_local;
};

// Runs before every test function, so each one starts with two new servers.
void tst_AppServerInstances::init()
{
    QVERIFY(m_local.isValid());
    m_first = std::make_unique<AppServerFixture>();
    m_second = std::make_unique<AppServerFixture>();
    // Both with the shipped sample rows: run once, by the server that finds the database new.
    m_first->setInitScript(QStringLiteral(QUORLAN_DIST_DIR "/server/sample.sql"));
    m_second->setInitScript(QStringLiteral(QUORLAN_DIST_DIR "/server/sample.sql"));
    QString error;
    QVERIFY2(m_first->start(&error), qPrintable(error));
    // Must come after the first start, because startBeside copies the database name that start()
    // set.
    QVERIFY2(m_second->startBeside(*m_first, &error), qPrintable(error));
    // Each fixture draws its address at random, so this checks that the two did not coincide.
    QVERIFY(m_first->address() != m_second->address());
    QCOMPARE(m_second->dataRoot(), m_first->dataRoot());
}

void tst_AppServerInstances::cleanup()
{
    // The second goes first: the first owns a PostgreSQL database and drops it only after the
    // other server has stopped.
    m_second.reset();
    m_first.reset();
}

void tst_AppServerInstances::sharedDatabase()
{
    // The first server created the tables and the sample row; the second found them and added nothing.
    const QString sql =
        u"SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet WHERE OrganizationCode = "
        u"'qelQuorlan' AND SetName = '服务端报表保存目录'"_s;
    TdmQBServer a(m_first->clientSettings());
    TdmQBServer b(m_second->clientSettings());
    DataSet rows;
    QVERIFY(b.OpenSQL(sql, rows));
    QCOMPARE(rows.recordCount(), 1);
    // The column names as the schema spells them, whatever the database does with letter case.
    QCOMPARE(rows.field(0).name, u"OrganizationCode"_s);
    QCOMPARE(rows.field(2).name, u"SetValue1"_s);
    QCOMPARE(rows.valueAt(0, 2).toString(), u"X:\\ReportServer\\"_s);

    // The change goes straight into the database, not through a server; the reads that follow show
    // that both servers return the new value.
    QVERIFY(m_first->addPublicSetRow(u"qelQuorlan"_s, u"服务端报表保存目录"_s, u"X:\\共享\\"_s));
    QVERIFY(b.OpenSQL(sql, rows));
    QCOMPARE(rows.recordCount(), 1);
    QCOMPARE(rows.valueAt(0, 2).toString(), u"X:\\共享\\"_s);
    QVERIFY(a.OpenSQL(sql, rows));
    QCOMPARE(rows.valueAt(0, 2).toString(), u"X:\\共享\\"_s);

    // A restart finds the database in use and keeps its rows.
    QString error;
    // Only the second server restarts; the first keeps running on the same database.
    QVERIFY2(m_second->restart(&error), qPrintable(error));
    TdmQBServer again(m_second->clientSettings());
    QVERIFY(again.OpenSQL(sql, rows));
    QCOMPARE(rows.recordCount(), 1);
    QCOMPARE(rows.valueAt(0, 2).toString(), u"X:\\共享\\"_s);
}

void tst_AppServerInstances::incrementsThroughBothAllCount()
{
    // The file is under the shared data root, so both servers update the same file.
    const QString ini = u"X:\\ReportServer\\Sale\\version.ini"_s;
    const int start = 1000;
    const int perClient = 200;
    {
        TdmQBServer setup(m_first->clientSettings());
        QVERIFY(setup.RemoteIniWriteInteger(ini, u"version"_s, u"Sale-A"_s, start));
    }
    // Only failures is touched by both threads. Each seen vector belongs to one thread and is read
    // only after both have been waited for.
    std::atomic<int> failures{0};
    std::vector<int> seenA, seenB;
    // Each thread makes its own client from settings taken on the test thread, so no thread calls
    // into a fixture.
    auto bump = [&](const QBServerSettings &settings, std::vector<int> *seen) {
        TdmQBServer client(settings);
        for (int i = 0; i < perClient; ++i) {
            int v = 0;
            if (client.RemoteIniIncInteger(ini, u"version"_s, u"Sale-A"_s, 1, 0, v))
                seen->push_back(v);
            else
                ++failures;
        }
    };
    const QBServerSettings first = m_first->clientSettings();
    const QBServerSettings second = m_second->clientSettings();
    // QThread::create stores copies of the lambda and its arguments for the thread.
    std::unique_ptr<QThread> a(QThread::create(bump, first, &seenA));
    std::unique_ptr<QThread> b(QThread::create(bump, second, &seenB));
    a->start();
    b->start();
    QVERIFY(a->wait(90000));
    QVERIFY(b->wait(90000));
    QCOMPARE(failures.load(), 0);

    // Every bump was answered with a value of its own: 1001..1400, each once.
    std::vector<int> all = seenA;
    all.insert(all.end(), seenB.begin(), seenB.end());
    // After sorting, the 400 values must be exactly 1001..1400; a repeated value or a gap would
    // mean two increments read the same value.
    std::sort(all.begin(), all.end());
    QCOMPARE(int(all.size()), 2 * perClient);
    for (int i = 0; i < int(all.size()); ++i)
        QCOMPARE(all[size_t(i)], start + 1 + i);

    // Read through each server, the final value must be 1000 + 2 * 200 = 1400.
    for (AppServerFixture *server : {m_first.get(), m_second.get()}) {
        TdmQBServer client(server->clientSettings());
        int value = 0;
        QVERIFY(client.RemoteIniReadInteger(ini, u"version"_s, u"Sale-A"_s, 0, value));
        QCOMPARE(value, start + 2 * perClient);
    }
    // Nothing but the ini file is left beside it.
    QCOMPARE(QDir(QFileInfo(m_first->localPath(ini)).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"version.ini"_s});
}

void tst_AppServerInstances::uploadThroughOneDownloadThroughOther()
{
    const QString remote = u"X:\\ReportServer\\Sale\\模板.rmf"_s;
    // The size is not a multiple of 4, so randomBytes' tail bytes are used too.
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 17);
    const QString local = m_local.filePath(u"up.rmf"_s);
    QVERIFY(writeAll(local, content));
    TdmQBServer a(m_first->clientSettings());
    QVERIFY2(a.UploadFile(local, remote), qPrintable(a.TransferErrCode + a.TransferErrText));

    TdmQBServer b(m_second->clientSettings());
    QVERIFY(b.RemoteFileExists(remote));
    QString md5;
    QVERIFY(b.RemoteFileMD5(remote, md5));
    // The second server computes the MD5 from the shared file, and it must match one computed
    // locally.
    QCOMPARE(md5, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    const QString down = m_local.filePath(u"down.rmf"_s);
    QVERIFY2(b.DownloadFile(remote, down), qPrintable(b.TransferErrCode + b.TransferErrText));
    QCOMPARE(readAll(down), content);
}

void tst_AppServerInstances::killedMidUploadLeavesNoPartialFile()
{
    const QString remote = u"X:\\ReportServer\\Sale\\big.rmf"_s;
    // The old file is written straight into the data root, so the first server can be killed while
    // it overwrites that file.
    const QByteArray old = randomBytes(100 * 1024);
    QVERIFY(m_first->putFile(remote, old));
    const QString local = m_local.filePath(u"big.rmf"_s);
    QVERIFY(writeAll(local, randomBytes(2000 * 1024)));

    QBServerSettings settings = m_first->clientSettings();
    settings.blockSize = 1024;
    settings.threadCount = 4;
    settings.blocksInFlight = 2;
    TdmQBServer a(settings);
    bool killed = false;
    connect(&a, &TdmQBServer::FileTransferProgress, this, [&](qint64, qint64 done) {
        // The flag makes sure the server is killed only once, even if the same progress value is
        // reported again.
        if (done == 200 && !killed) {
            killed = true;
            m_first->kill();
        }
    });
    // The upload must fail, because its server died under it.
    QVERIFY(!a.UploadFile(local, remote));
    QVERIFY(killed);
    QVERIFY(!m_first->isRunning());

    // The other server still serves the old file whole, and nothing else by that name.
    TdmQBServer b(m_second->clientSettings());
    DataSet list;
    // Exactly one entry, the finished old file, may match after the killed upload.
    QVERIFY(b.RemoteFileList(u"X:\\ReportServer\\Sale\\"_s, u"big*"_s, list));
    QCOMPARE(list.recordCount(), 1);
    QCOMPARE(list.valueAt(0, 0).toString(), u"big.rmf"_s);
    const QString down = m_local.filePath(u"served.rmf"_s);
    QVERIFY2(b.DownloadFile(remote, down), qPrintable(b.TransferErrCode + b.TransferErrText));
    QCOMPARE(readAll(down), old);

    // The upload made again through the other server lands whole.
    QVERIFY2(b.UploadFile(local, remote), qPrintable(b.TransferErrCode + b.TransferErrText));
    // The file is compared on disk in the shared data root, independently of any server.
    QCOMPARE(readAll(m_second->localPath(remote)), readAll(local));
}

// What a killed upload left is neither listed nor served, and goes when that server starts again;
// the upload another server is writing at that moment goes on and lands whole.
void tst_AppServerInstances::partialFilesAreHiddenAndRemovedAtStart()
{
    const QString remote = u"X:\\ReportServer\\Sale\\cut.rmf"_s;
    QVERIFY(m_first->putFile(remote, "the old template"));
    const QString folder = QFileInfo(m_first->localPath(remote)).absolutePath();
    const QString local = m_local.filePath(u"cut.rmf"_s);
    QVERIFY(writeAll(local, randomBytes(2000 * 1024)));
    // Partial files are hidden, named with a leading dot plus the target's name and a ".part"
    // suffix; QDir::Hidden is needed to list names that begin with a dot.
    const auto partials = [&folder] {
        return QDir(folder).entryList({u".cut.rmf.*.part"_s}, QDir::Files | QDir::Hidden);
    };

    QBServerSettings settings = m_first->clientSettings();
    settings.blockSize = 1024;
    settings.threadCount = 4;
    settings.blocksInFlight = 2;
    {
        // The client lives in a block, so it is gone before the later part of the test.
        TdmQBServer a(settings);
        bool killed = false;
        connect(&a, &TdmQBServer::FileTransferProgress, this, [&](qint64, qint64 done) {
            if (done == 200 && !killed) {
                killed = true;
                m_first->kill();
            }
        });
        QVERIFY(!a.UploadFile(local, remote));
        QVERIFY(killed);
    }
    const QStringList left = partials();
    // The killed upload left exactly one partial file on disk.
    QCOMPARE(left.size(), 1);

    TdmQBServer b(m_second->clientSettings());
    DataSet list;
    QVERIFY(b.RemoteFileList(u"X:\\ReportServer\\Sale\\"_s, u"*.*"_s, list));
    QStringList listed;
    for (int row = 0; row < list.recordCount(); ++row)
        listed << list.valueAt(row, 0).toString();
    // The listing must leave out the partial file while still showing cut.rmf.
    QVERIFY2(!listed.contains(left.first()), qPrintable(listed.join(u' ')));
    QVERIFY(listed.contains(u"cut.rmf"_s));
    const QString partialRemote = u"X:\\ReportServer\\Sale\\"_s + left.first();
    QVERIFY(!b.RemoteFileExists(partialRemote));
    // Downloading the partial file fails and must create no local file.
    QVERIFY(!b.DownloadFile(partialRemote, m_local.filePath(u"partial.rmf"_s)));
    QVERIFY(!QFileInfo::exists(m_local.filePath(u"partial.rmf"_s)));

    // The killed server starts again while the other one is in the middle of an upload.
    settings = m_second->clientSettings();
    // These settings go to the second server with the default thread count; small blocks make the
    // upload report progress in many steps.
    settings.blockSize = 1024;
    settings.blocksInFlight = 2;
    TdmQBServer c(settings);
    bool restarted = false;
    QString error;
    QStringList duringRestart;
    connect(&c, &TdmQBServer::FileTransferProgress, this, [&](qint64, qint64 done) {
        // The first server restarts from inside the second server's upload. The partials are
        // listed as soon as the restart returns, so they show what its start-up left in place.
        if (done == 100 && !restarted) {
            restarted = m_first->restart(&error);
            duringRestart = partials();
        }
    });
    QVERIFY2(c.UploadFile(local, remote), qPrintable(c.TransferErrCode + c.TransferErrText));
    QVERIFY2(restarted, qPrintable(error));
    QCOMPARE(duringRestart.size(), 1); // the upload in progress
    // The file that remains belongs to the running upload, so the one the killed server left was
    // removed.
    QVERIFY(!duringRestart.contains(left.first()));
    // The upload landed whole, read from the shared data root through the first fixture's path.
    QCOMPARE(readAll(m_first->localPath(remote)), readAll(local));
    // Once the upload ends, its own partial file is gone too.
    QVERIFY(partials().isEmpty());
}

QUORLAN_TEST_MAIN(tst_AppServerInstances)
#include "tst_appserver_instances.moc"
