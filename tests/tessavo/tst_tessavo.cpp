/*
 * Loads libTessavo.so into this test process, resolves its FShowCard and FTessavo entry points,
 * and drives them against a SQLite file that initTestCase seeds with two Card_Info rows through a
 * connection named "test". Dialog tests queue a zero-delay timer before the blocking FShowCard
 * call. The timer runs from the event loop that call spins, inspects the Frm_ShowMess dialog, and
 * closes it so the call returns. Refusal tests poll for that dialog to prove none appears. Reader
 * tests use ReaderState to stage card data, inject decoder answers or record reader and decoder
 * calls, then check the result struct, the recorded calls and the stored row.
 */
#include "ReaderState.h"
#include "Tessavo.h"
#include "TestMain.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLibrary>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

// libTessavo.so in a host that has a QApplication of its own: the dialog of a stored card, reads from
// several threads; and the start-up of the library in a host program.
class TestTessavo : public QObject
{
    Q_OBJECT

    QLibrary m_lib{QStringLiteral(QUORLAN_DIST_DIR "/desktop/libTessavo.so")};
    // Card id and connection string in; null when the card was shown, otherwise a text saying why
    // not, as showsStoredCard and notShown check.
    const char *(*m_showCard)(const char *, const char *) = nullptr;
    // Fills the TCardReadResult passed first; the tests always pass nullptr as the second argument
    // and treat a non-null Msg as failure.
    void (*m_read)(TCardReadResult *, void *, const char *) = nullptr;
    // Holds host.db for the whole run; the file goes when this directory is removed with the test
    // object.
    QTemporaryDir m_dir;
    QString m_db;

    // Names the same file the "test" connection seeds, so rows the library writes can be checked
    // afterwards through that connection.
    QString connection() const { return QStringLiteral("Driver=QSQLITE;Database=") + m_db; }

    // A BMP photo of 102 x 126 pixels, filled with colour.
    static QByteArray photo(QColor colour)
    {
        // The dialog test checks this exact size and the fill colour at an inner pixel, and
        // callsFromSeveralThreads compares a stored photo's length with this byte count.
        QImage img(102, 126, QImage::Format_RGB32);
        img.fill(colour);
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "BMP");
        return bytes;
    }

    // The dialog the library shows, once it is up; nullptr when none comes within a few seconds.
    static QDialog *waitForDialog()
    {
        // The library creates the dialog, so no handle reaches the test; top-level widgets are
        // searched by object name, and only a visible one counts. The result stays nullptr after
        // 10000 ms.
        QDialog *dialog = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->objectName() == u"Frm_ShowMess" && w->isVisible())
                        dialog = qobject_cast<QDialog *>(w);
                return dialog != nullptr;
            },
            10000);
        return dialog;
    }

private slots:
    void initTestCase()
    {
        // Any failure here aborts the whole test case, since every test calls through these
        // symbols.
        QVERIFY2(m_lib.load(), qPrintable(m_lib.errorString()));
        m_showCard = reinterpret_cast<decltype(m_showCard)>(m_lib.resolve("FShowCard"));
        QVERIFY(m_showCard);
        m_read = reinterpret_cast<decltype(m_read)>(m_lib.resolve("FTessavo"));
        QVERIFY(m_read);
        // Seeded through a named connection, "test", which later tests fetch again with
        // QSqlDatabase::database to read what the library stored.
        m_db = m_dir.filePath(QStringLiteral("host.db"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
        db.setDatabaseName(m_db);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Column names are the ones the library reads and writes; photo is a blob that may hold
        // NULL.
        QVERIFY(q.exec(
            QStringLiteral("create table Card_Info(ID text, name text, sex text, people text, Bday text, "
                           "Addr text, Dep text, Vid text, photo blob)")));
        QVERIFY(q.prepare(QStringLiteral("insert into Card_Info values (?,?,?,?,?,?,?,?,?)")));
        // Row one is complete with a red photo. Row two has markup and an apostrophe in its name,
        // empty Dep and Vid, and a null QByteArray variant, so its photo column is NULL.
        const QVariantList rows[] = {
            {QStringLiteral("110101199001011234"), QStringLiteral("张三"), QStringLiteral("男"),
             QStringLiteral("汉"), QStringLiteral("19900101"),
             QStringLiteral("北京市东城区某某街道某某胡同十二号院三号楼二单元"),
             QStringLiteral("北京市公安局东城分局"), QStringLiteral("20200101-20400101"),
             photo(QColor(200, 60, 40))},
            {QStringLiteral("X2"), QStringLiteral("<b>O'Neil</b>"), QStringLiteral("女"),
             QStringLiteral("回"), QStringLiteral("20000229"), QStringLiteral("地址"), QString(), QString(),
             QVariant(QMetaType::fromType<QByteArray>())},
        };
        for (const QVariantList &row : rows) {
            // Binds by position in column order; the one prepared statement is reused for both
            // rows.
            for (int i = 0; i < row.size(); ++i)
                q.bindValue(i, row.at(i));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
    }

    void cleanupTestCase()
    {
        // Fetched with open=false so it is not reopened, and closed before removeDatabase so the
        // connection is no longer in use when it is removed.
        QSqlDatabase::database(QStringLiteral("test"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
    }

    void showsStoredCard_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("texts"); // name, sex, nation, birth, address, id
        QTest::addColumn<bool>("hasPhoto");
        QTest::newRow("with photo") << "110101199001011234"
                                    << QStringList{QStringLiteral("张三"),
                                                   QStringLiteral("男"),
                                                   QStringLiteral("汉"),
                                                   QStringLiteral("19900101"),
                                                   QStringLiteral(
                                                       "北京市东城区某某街道某某胡同十二号院三号楼二单元"),
                                                   QStringLiteral("110101199001011234")}
                                    << true;
        // markup in a stored text is shown as it stands
        QTest::newRow("without photo, markup in name")
            << "X2"
            << QStringList{QStringLiteral("<b>O'Neil</b>"), QStringLiteral("女"),   QStringLiteral("回"),
                           QStringLiteral("20000229"),      QStringLiteral("地址"), QStringLiteral("X2")}
            << false;
    }

    void showsStoredCard()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, texts);
        QFETCH(bool, hasPhoto);
        QStringList seen;
        // Only meaningful once checked is true; if the lambda returns early because no dialog
        // came, QVERIFY(checked) fails first.
        bool photoVisible = !hasPhoto;
        QSize size;
        QString title;
        bool checked = false;
        // FShowCard does not return until its dialog closes, so the inspection must be queued
        // before the call; the lambda runs from the event loop the library spins while it waits.
        QTimer::singleShot(0, this, [&] {
            QDialog *dialog = waitForDialog();
            if (!dialog)
                return;
            size = dialog->size();
            title = dialog->windowTitle();
            // Read in the order of the texts column. A label whose format is not PlainText adds a
            // marker entry, so markup rendered as rich text makes seen differ from texts.
            for (const char *name : {"lab_name", "lab_Sex", "lab_mz", "lab_Bday", "lab_Addr", "lab_ID"}) {
                auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
                seen << (label ? label->text() : QStringLiteral("<missing>"));
                if (label && label->textFormat() != Qt::PlainText)
                    seen << QStringLiteral("<rich text>");
            }
            auto *photoLabel = dialog->findChild<QLabel *>(QStringLiteral("ImagePhoto"));
            // For the row without a photo, a hidden or absent photo label is enough. With a photo,
            // the shown pixmap must also be the stored image: 102 x 126 with the red fill at (50,
            // 60).
            photoVisible = photoLabel && photoLabel->isVisible();
            if (photoLabel && hasPhoto) {
                // the stored picture is what the photo shows
                const QImage shown = photoLabel->pixmap().toImage();
                photoVisible = photoVisible && shown.size() == QSize(102, 126) &&
                               shown.pixelColor(50, 60) == QColor(200, 60, 40);
            }
            // One screenshot per data row, written under QUORLAN_TEST_OUTPUT or the temp folder;
            // spaces in the tag become underscores, so "with photo" gives
            // tessavo_showcard_with_photo.png.
            const QString out = qEnvironmentVariable("QUORLAN_TEST_OUTPUT", QDir::tempPath());
            QDir().mkpath(out);
            dialog->grab().save(out + QStringLiteral("/tessavo_showcard_") +
                                QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') +
                                QStringLiteral(".png"));
            // Set before close, because closing ends the library's wait and the call returns
            // straight after.
            checked = true;
            dialog->close();
        });
        // The toUtf8 temporaries live to the end of this full expression, so both pointers stay
        // valid for the whole call.
        const char *r = m_showCard(id.toUtf8().constData(), connection().toUtf8().constData());
        // Null means shown; a returned text becomes the failure message.
        QVERIFY2(!r, r);
        QVERIFY(checked);
        QCOMPARE(seen, texts);
        QVERIFY(photoVisible == hasPhoto);
        QCOMPARE(size, QSize(509, 325));
        QCOMPARE(title, QStringLiteral("居民身份证"));
    }

    // An empty connection column means the test's own database. The second row puts a digit before
    // a stored id, so a match by suffix rather than by whole id would show the dialog.
    void notShown_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("result");
        QTest::newRow("unknown id") << "110101199001011235"
                                    << ""
                                    << "Notfound";
        QTest::newRow("text ending with a stored id") << "0110101199001011234"
                                                      << ""
                                                      << "Notfound";
        QTest::newRow("empty id") << ""
                                  << ""
                                  << "Notfound";
        QTest::newRow("missing database")
            << "X2"
            << "Database=/nonexistent/host.db" << QStringLiteral("数据库不存在：/nonexistent/host.db");
    }

    void notShown()
    {
        QFETCH(QString, id);
        QFETCH(QString, connection);
        QFETCH(QString, result);
        bool dialogSeen = false;
        // Polls every 10 ms while the call runs. Any Frm_ShowMess, visible or not, is recorded and
        // closed, so a dialog shown by mistake cannot block the call for ever.
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == u"Frm_ShowMess") {
                    dialogSeen = true;
                    w->close();
                }
        });
        probe.start(10);
        // Kept in a named QByteArray so the pointer stays valid while the library uses it.
        const QByteArray conn = (connection.isEmpty() ? this->connection() : connection).toUtf8();
        const char *r = m_showCard(id.toUtf8().constData(), conn.constData());
        // Refusals always come back as text: Notfound, or the database message with its path.
        QVERIFY(r);
        QCOMPARE(QString::fromUtf8(r), result);
        QVERIFY(!dialogSeen);
    }

    // Widgets belong to the GUI thread: a call from another thread gets a reason, not a crash.
    void otherThreadIsRefused()
    {
        QString result;
        // The lambda runs on a new thread; result is written there and read here only after wait
        // returns.
        QThread *t = QThread::create([&] {
            const char *r = m_showCard("X2", connection().toUtf8().constData());
            result = r ? QString::fromUtf8(r) : QStringLiteral("<null>");
        });
        t->start();
        QVERIFY(t->wait(30000));
        delete t;
        QCOMPARE(result, QStringLiteral("无法显示身份证：须在程序的界面线程中调用"));
    }

    // A host whose platform shows no window would wait for an invisible dialog for ever: refused. (Runs
    // on the offscreen platform as a test of its own, tst_tessavo_offscreen.)
    void platformWithoutWindowsIsRefused()
    {
        // On other platforms the dialog would really appear, so this case only makes sense under
        // offscreen.
        if (QGuiApplication::platformName() != u"offscreen")
            QSKIP("runs on the offscreen platform (tst_tessavo_offscreen)");
        bool dialogSeen = false;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == u"Frm_ShowMess") {
                    dialogSeen = true;
                    w->close();
                }
        });
        probe.start(10);
        // A null result would make fromUtf8 give an empty string, so the comparison also fails
        // when the library shows nothing and returns nothing.
        const char *r = m_showCard("X2", connection().toUtf8().constData());
        QCOMPARE(QString::fromUtf8(r),
                 QStringLiteral("无法显示身份证：显示平台 offscreen 不显示窗口，对话框无法关闭"));
        QVERIFY(!dialogSeen);
    }

    // When the library is loaded it points the reader at the server of Tessavo.ini beside it.
    void startupServerSetting_data()
    {
        QTest::addColumn<QString>("iniName");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("address");
        // With no ini file the default address applies.
        QTest::newRow("no Tessavo.ini") << "" << QByteArray() << "127.0.0.1";
        QTest::newRow("address set") << "Tessavo.ini"
                                     << QByteArray("[ServerSet]\nServerAddress=10.20.30.40\n")
                                     << "10.20.30.40";
        // File name, section and key match regardless of letter case; CRLF line ends and spaces
        // around the equals sign are accepted.
        QTest::newRow("names in other letter case")
            << "TESSAVO.INI" << QByteArray("[serverset]\r\nserveraddress = sr.example.com\r\n")
            << "sr.example.com";
        // A section without the key falls back to the default, just like a missing file.
        QTest::newRow("key missing") << "Tessavo.ini" << QByteArray("[ServerSet]\nOther=1\n") << "127.0.0.1";
    }

    void startupServerSetting()
    {
        QFETCH(QString, iniName);
        QFETCH(QByteArray, ini);
        QFETCH(QString, address);
        // a folder of its own: the library, the reader libraries it links, and the ini file
        QTemporaryDir folder;
        // Copies, so this library's folder is the temporary one and the ini written next to it is
        // the one read.
        for (const char *name : {"libTessavo.so", "libSRIDreadcard.so", "libWltRS.so"})
            QVERIFY(QFile::copy(QStringLiteral(QUORLAN_DIST_DIR "/desktop/") + QString::fromLatin1(name),
                                folder.filePath(QString::fromLatin1(name))));
        if (!iniName.isEmpty()) {
            QFile f(folder.filePath(iniName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        // Made before the host runs; callsOf afterwards returns the reader calls that process
        // made.
        ReaderState state;
        QProcess host;
        // A separate process loads the copy, so the library's load-time setup runs afresh with
        // this folder's ini; the copy loaded in this process has already done its setup.
        host.start(QStringLiteral(QUORLAN_BUILD_DIR "/tests/tst_tessavo_host"),
                   {QStringLiteral("load"), folder.filePath(QStringLiteral("libTessavo.so"))});
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitCode(), 0);
        // Exactly one setTheServer call must be recorded, with the expected first address and the
        // other three arguments fixed.
        QCOMPARE(
            state.callsOf(QStringLiteral("sridreadcard")),
            QStringList{QStringLiteral("setTheServer(\"%1\", 6000, \"127.0.0.1\", 6000) = 0").arg(address)});
    }

    // Host threads calling at once are served one at a time: every read succeeds and is stored.
    void callsFromSeveralThreads()
    {
        ReaderState state;
        QVERIFY(state.attach(QStringLiteral("sridreadcard")));
        QVERIFY(state.putIdCard(QStringLiteral("sridreadcard"),
                                {{QStringLiteral("name"), QStringLiteral("李四")},
                                 {QStringLiteral("idno"), QStringLiteral("220101198001010011")},
                                 {QStringLiteral("address"), QStringLiteral("长春市")}},
                                photo(Qt::blue)));
        // A fresh empty current folder; the isEmpty check at the end shows twelve reads leave no
        // files behind.
        QTemporaryDir cwd;
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        const QByteArray conn = connection().toUtf8();
        // Atomic because the four threads increment it concurrently.
        QAtomicInt failures = 0;
        QList<QThread *> threads;
        // 4 threads x 3 reads = 12 reads of the same staged card; a read fails if it sets Msg or
        // leaves Name null.
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&] {
                for (int i = 0; i < 3; ++i) {
                    // Value-initialised, so Msg and Name start null and a read that sets neither
                    // counts as a failure.
                    TCardReadResult r{};
                    m_read(&r, nullptr, conn.constData());
                    if (r.Msg || !r.Name)
                        failures.fetchAndAddOrdered(1);
                }
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        QVERIFY(QDir::setCurrent(oldCwd));
        QCOMPARE(failures.loadRelaxed(), 0);
        // One readCard(15) = 0 per read: 12 in all.
        QCOMPARE(
            state.callsOf(QStringLiteral("sridreadcard")).filter(QStringLiteral("readCard(15) = 0")).size(),
            12);
        // each read found its own photo: the decoder succeeded twelve times
        QCOMPARE(state.callsOf(QStringLiteral("wltrs")).filter(QStringLiteral(", 2) = 1")).size(), 12);
        // Twelve reads of the same card must leave exactly one row, and its photo must be the
        // whole staged BMP.
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("test")));
        QVERIFY(q.exec(QStringLiteral(
            "select count(*), max(length(photo)) from Card_Info where ID='220101198001010011'")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toInt(), photo(Qt::blue).size());
        QVERIFY(QDir(cwd.path()).isEmpty());
    }

    // The photo is stored only when the decoder reports success; a photo file left in the current folder
    // (an earlier read's or the decoder's) is never taken for the card's.
    void photoOnlyWhenDecoded_data()
    {
        QTest::addColumn<int>("decoderAnswer"); // 1 decodes; 0 or 2 injected
        QTest::addColumn<bool>("readerHasPhoto");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("id");
        // Each row uses its own id, so rows stored by earlier data rows cannot satisfy a later
        // check.
        QTest::newRow("decoded") << 1 << true << true << "330101000000000001";
        QTest::newRow("decoder answers 0") << 0 << true << false << "330101000000000002";
        QTest::newRow("decoder answers 2") << 2 << true << false << "330101000000000003";
        QTest::newRow("no photo from the reader") << 1 << false << false << "330101000000000004";
    }

    void photoOnlyWhenDecoded()
    {
        QFETCH(int, decoderAnswer);
        QFETCH(bool, readerHasPhoto);
        QFETCH(bool, stored);
        ReaderState state;
        QVERIFY(state.attach(QStringLiteral("sridreadcard")));
        QFETCH(QString, id);
        QVERIFY(
            state.putIdCard(QStringLiteral("sridreadcard"),
                            {{QStringLiteral("name"), QStringLiteral("赵六")}, {QStringLiteral("idno"), id}},
                            readerHasPhoto ? photo(Qt::green) : QByteArray()));
        // The decoder answers 1 unless told otherwise, so only 0 and 2 are injected into GetBmp.
        if (decoderAnswer != 1)
            QVERIFY(state.inject(QStringLiteral("wltrs"), QStringLiteral("GetBmp"), decoderAnswer));
        // someone else's photo files in the host's current folder
        QTemporaryDir cwd;
        // Red stale files next to a green staged photo: a stored red photo would show that a stale
        // file was used.
        QFile stale(cwd.filePath(QStringLiteral("zp.bmp")));
        QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write(photo(Qt::red)) > 0);
        stale.close();
        QFile staleWlt(cwd.filePath(QStringLiteral("zp.wlt")));
        QVERIFY(staleWlt.open(QIODevice::WriteOnly) &&
                staleWlt.write(QByteArray("SRSIMWLT") + photo(Qt::red)) > 0);
        staleWlt.close();
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        TCardReadResult r{};
        m_read(&r, nullptr, connection().toUtf8().constData());
        QVERIFY(QDir::setCurrent(oldCwd));
        QVERIFY2(!r.Msg, r.Msg);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("test")));
        QVERIFY(q.prepare(QStringLiteral("select photo is null, photo from Card_Info where ID=?")));
        q.addBindValue(id);
        QVERIFY(q.exec() && q.next());
        // The photo must be NULL exactly when nothing should be stored; when stored, the bytes
        // must equal the green BMP.
        QCOMPARE(!q.value(0).toBool(), stored);
        if (stored)
            QCOMPARE(q.value(1).toByteArray(), photo(Qt::green));
        // the reader's file was taken away; nothing of this card stays in the folder
        QVERIFY(!QFile::exists(cwd.filePath(QStringLiteral("zp.wlt"))));
    }

    // A vendor's build of the reader library that writes past its out-parameters (buffers to twice
    // their size) still gives the documented texts.
    void vendorWritesPastOutParameters()
    {
        // GetChipID is resolved here because only this test uses it.
        const auto chipId = reinterpret_cast<const char *(*)()>(m_lib.resolve("GetChipID"));
        QVERIFY(chipId);
        ReaderState state;
        QVERIFY(state.attach(QStringLiteral("sridreadcard")));
        QVERIFY(state.writeFile(QStringLiteral("sridreadcard"), QStringLiteral("deviceid"), "SR-WIDE-7"));
        QVERIFY(state.putIdCard(QStringLiteral("sridreadcard"),
                                {{QStringLiteral("name"), QStringLiteral("钱七")},
                                 {QStringLiteral("idno"), QStringLiteral("440101198001010077")},
                                 {QStringLiteral("sex"), QStringLiteral("男")}}));
        QVERIFY(state.setWideOut(QStringLiteral("sridreadcard"), true));
        QTemporaryDir cwd;
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        // Three rounds repeat both calls, so an overrun in one call that damages state used by the
        // next shows up in the later rounds' texts.
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(QString::fromUtf8(chipId()), QStringLiteral("SR-WIDE-7"));
            TCardReadResult r{};
            m_read(&r, nullptr, connection().toUtf8().constData());
            QVERIFY2(!r.Msg, r.Msg);
            QCOMPARE(QString::fromUtf8(r.Name), QStringLiteral("钱七"));
            QCOMPARE(QString::fromUtf8(r.Sex), QStringLiteral("男"));
            QCOMPARE(QString::fromUtf8(r.IDCardNo), QStringLiteral("440101198001010077"));
        }
        QVERIFY(QDir::setCurrent(oldCwd));
    }

    // A field that fills its whole width in the reader's buffer has no terminator there: the text handed
    // back ends where the field ends.
    void fieldsFillingTheirWidth()
    {
        ReaderState state;
        QVERIFY(state.attach(QStringLiteral("sridreadcard")));
        const QString name = QString(50, QChar(0x5f20));           // 50 characters, 100 bytes in GBK
        const QString id = QStringLiteral("44010119800101001X12"); // 20 bytes
        QVERIFY(state.putIdCard(QStringLiteral("sridreadcard"),
                                {{QStringLiteral("name"), name},
                                 {QStringLiteral("idno"), id},
                                 {QStringLiteral("nation"), QStringLiteral("汉")},
                                 {QStringLiteral("userlife"), QStringLiteral("长期")}}));
        TCardReadResult r{};
        QTemporaryDir cwd;
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        m_read(&r, nullptr, connection().toUtf8().constData());
        QVERIFY(QDir::setCurrent(oldCwd));
        QVERIFY2(!r.Msg, r.Msg);
        // The name and id fill their fields exactly, so the full-string comparisons show nothing
        // is cut off and nothing past the field is appended.
        QCOMPARE(QString::fromUtf8(r.Name), name);
        QCOMPARE(QString::fromUtf8(r.IDCardNo), id);
        // IDCardNo2 must carry the same full-width number.
        QCOMPARE(QString::fromUtf8(r.IDCardNo2), id);
        QCOMPARE(QString::fromUtf8(r.Nation), QStringLiteral("汉"));
        QCOMPARE(QString::fromUtf8(r.UserLife), QStringLiteral("长期"));
    }
};

QUORLAN_TEST_MAIN(TestTessavo)
#include "tst_tessavo.moc"
