#include "Tessavo.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLibrary>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

// libTessavo.so in a host that has a QApplication of its own: the dialog of a stored card.
class TestTessavo : public QObject
{
    Q_OBJECT

    QLibrary m_lib{QStringLiteral(QUORLAN_DIST_DIR "/desktop/libTessavo.so")};
    const char *(*m_showCard)(const char *, const char *) = nullptr;
    QTemporaryDir m_dir;
    QString m_db;

    QString connection() const { return QStringLiteral("Driver=QSQLITE;Database=") + m_db; }

    // A BMP photo of 102 x 126 pixels, filled with colour.
    static QByteArray photo(QColor colour)
    {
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
        QVERIFY2(m_lib.load(), qPrintable(m_lib.errorString()));
        m_showCard = reinterpret_cast<decltype(m_showCard)>(m_lib.resolve("FShowCard"));
        QVERIFY(m_showCard);
        m_db = m_dir.filePath(QStringLiteral("host.db"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
        db.setDatabaseName(m_db);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("create table Card_Info(ID text, name text, sex text, people text, Bday text, "
                                      "Addr text, Dep text, Vid text, photo blob)")));
        QVERIFY(q.prepare(QStringLiteral("insert into Card_Info values (?,?,?,?,?,?,?,?,?)")));
        const QVariantList rows[] = {
            {QStringLiteral("110101199001011234"), QStringLiteral("张三"), QStringLiteral("男"), QStringLiteral("汉"),
             QStringLiteral("19900101"), QStringLiteral("北京市东城区某某街道某某胡同十二号院三号楼二单元"),
             QStringLiteral("北京市公安局东城分局"), QStringLiteral("20200101-20400101"), photo(QColor(200, 60, 40))},
            {QStringLiteral("X2"), QStringLiteral("<b>O'Neil</b>"), QStringLiteral("女"), QStringLiteral("回"),
             QStringLiteral("20000229"), QStringLiteral("地址"), QString(), QString(),
             QVariant(QMetaType::fromType<QByteArray>())},
        };
        for (const QVariantList &row : rows) {
            for (int i = 0; i < row.size(); ++i)
                q.bindValue(i, row.at(i));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
    }

    void cleanupTestCase()
    {
        QSqlDatabase::database(QStringLiteral("test"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
    }

    void showsStoredCard_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("texts"); // name, sex, nation, birth, address, id
        QTest::addColumn<bool>("hasPhoto");
        QTest::newRow("with photo") << "110101199001011234"
                                    << QStringList{QStringLiteral("张三"), QStringLiteral("男"), QStringLiteral("汉"),
                                                   QStringLiteral("19900101"),
                                                   QStringLiteral("北京市东城区某某街道某某胡同十二号院三号楼二单元"),
                                                   QStringLiteral("110101199001011234")}
                                    << true;
        // markup in a stored text is shown as it stands
        QTest::newRow("without photo, markup in name")
            << "X2"
            << QStringList{QStringLiteral("<b>O'Neil</b>"), QStringLiteral("女"), QStringLiteral("回"),
                           QStringLiteral("20000229"), QStringLiteral("地址"), QStringLiteral("X2")}
            << false;
    }

    void showsStoredCard()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, texts);
        QFETCH(bool, hasPhoto);
        QStringList seen;
        bool photoVisible = !hasPhoto;
        QSize size;
        QString title;
        bool checked = false;
        QTimer::singleShot(0, this, [&] {
            QDialog *dialog = waitForDialog();
            if (!dialog)
                return;
            size = dialog->size();
            title = dialog->windowTitle();
            for (const char *name : {"lab_name", "lab_Sex", "lab_mz", "lab_Bday", "lab_Addr", "lab_ID"}) {
                auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
                seen << (label ? label->text() : QStringLiteral("<missing>"));
                if (label && label->textFormat() != Qt::PlainText)
                    seen << QStringLiteral("<rich text>");
            }
            auto *photoLabel = dialog->findChild<QLabel *>(QStringLiteral("ImagePhoto"));
            photoVisible = photoLabel && photoLabel->isVisible();
            if (photoLabel && hasPhoto) {
                // the stored picture is what the photo shows
                const QImage shown = photoLabel->pixmap().toImage();
                photoVisible = photoVisible && shown.size() == QSize(102, 126)
                    && shown.pixelColor(50, 60) == QColor(200, 60, 40);
            }
            QDir().mkpath(qEnvironmentVariable("QUORLAN_TEST_OUTPUT"));
            dialog->grab().save(qEnvironmentVariable("QUORLAN_TEST_OUTPUT") + QStringLiteral("/tessavo_showcard_")
                                + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + QStringLiteral(".png"));
            checked = true;
            dialog->close();
        });
        const char *r = m_showCard(id.toUtf8().constData(), connection().toUtf8().constData());
        QVERIFY2(!r, r);
        QVERIFY(checked);
        QCOMPARE(seen, texts);
        QVERIFY(photoVisible == hasPhoto);
        QCOMPARE(size, QSize(509, 325));
        QCOMPARE(title, QStringLiteral("居民身份证"));
    }

    void notShown_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("result");
        QTest::newRow("unknown id") << "110101199001011235" << "" << "Notfound";
        QTest::newRow("text ending with a stored id") << "0110101199001011234" << "" << "Notfound";
        QTest::newRow("empty id") << "" << "" << "Notfound";
        QTest::newRow("missing database") << "X2" << "Database=/nonexistent/host.db"
                                          << QStringLiteral("数据库不存在：/nonexistent/host.db");
    }

    void notShown()
    {
        QFETCH(QString, id);
        QFETCH(QString, connection);
        QFETCH(QString, result);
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
        const QByteArray conn = (connection.isEmpty() ? this->connection() : connection).toUtf8();
        const char *r = m_showCard(id.toUtf8().constData(), conn.constData());
        QVERIFY(r);
        QCOMPARE(QString::fromUtf8(r), result);
        QVERIFY(!dialogSeen);
    }

    // Widgets belong to the GUI thread: a call from another thread gets a reason, not a crash.
    void otherThreadIsRefused()
    {
        QString result;
        QThread *t = QThread::create([&] {
            const char *r = m_showCard("X2", connection().toUtf8().constData());
            result = r ? QString::fromUtf8(r) : QStringLiteral("<null>");
        });
        t->start();
        QVERIFY(t->wait(30000));
        delete t;
        QCOMPARE(result, QStringLiteral("无法显示身份证：须在程序的界面线程中调用"));
    }
};

QTEST_MAIN(TestTessavo)
#include "tst_tessavo.moc"
