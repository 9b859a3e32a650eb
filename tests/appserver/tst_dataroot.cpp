/*
 * Checks how DataRoot::map turns a Windows-style server path into a local path under a temporary
 * root folder, and which paths it refuses. initTestCase builds the root with one existing folder
 * chain and one file, so the table-driven mapping rows can check that existing names come back in
 * their stored case while new names keep the case they were given. symlinkOutOfRootIsRefused then
 * adds a link inside the root whose target lies beside it, outside the root.
 */
#include "DataRoot.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class tst_DataRoot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void mapping_data();
    void mapping();
    void symlinkOutOfRootIsRefused();

private:
    // Holds the temporary folder for the whole run; the root and the link target made in
    // symlinkOutOfRootIsRefused both live in it.
    QTemporaryDir m_dir;
    // A subfolder of m_dir rather than m_dir itself, so a folder created next to it in m_dir is
    // outside the root.
    QString m_root;
};

void tst_DataRoot::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.path() + QStringLiteral("/root");
    // Mixed-case names that already exist, which the rows using other cases must map back to
    // exactly as stored here.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/ReportServer/Prod/Comp")));
    QFile f(m_root + QStringLiteral("/ReportServer/Prod/Comp/Sale-A.rmf"));
    // Opening for writing creates the empty file; only its name matters to the mapping rows.
    QVERIFY(f.open(QIODevice::WriteOnly));
}

void tst_DataRoot::mapping_data()
{
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expected"); // below the root

    QTest::newRow("drive path, exact")
        << u"X:\\ReportServer\\Prod\\Comp\\Sale-A.rmf"_s << true << u"ReportServer/Prod/Comp/Sale-A.rmf"_s;
    QTest::newRow("other case everywhere")
        << u"x:\\REPORTSERVER\\prod\\COMP\\sale-a.RMF"_s << true << u"ReportServer/Prod/Comp/Sale-A.rmf"_s;
    // New-B.rmf does not exist, so only the folders are matched to their stored case and the file
    // name is kept as given.
    QTest::newRow("new file keeps existing folders' case")
        << u"X:\\reportserver\\PROD\\comp\\New-B.rmf"_s << true << u"ReportServer/Prod/Comp/New-B.rmf"_s;
    // A folder that does not exist keeps its given case, and the trailing backslash is dropped
    // from the result.
    QTest::newRow("new folder as given")
        << u"X:\\ReportServer\\Other\\Co\\"_s << true << u"ReportServer/Other/Co"_s;
    QTest::newRow("forward slashes and doubled separators")
        << u"X:/ReportServer//Prod/Comp/"_s << true << u"ReportServer/Prod/Comp"_s;
    QTest::newRow("root-relative") << u"\\ReportServer\\Prod"_s << true << u"ReportServer/Prod"_s;
    QTest::newRow("relative") << u"ReportServer\\Prod"_s << true << u"ReportServer/Prod"_s;
    // An empty expected value means the root folder itself, which mapping() compares against
    // root.folder() alone.
    QTest::newRow("drive alone is the root") << u"X:\\"_s << true << QString();
    // The drive letter is not checked, so D: maps under the same root as X:.
    QTest::newRow("other drive letter") << u"D:\\ReportServer"_s << true << u"ReportServer"_s;

    // Every refused row must also fill in a non-empty error text, which mapping() checks.
    QTest::newRow("dot dot") << u"X:\\ReportServer\\..\\..\\etc\\passwd"_s << false << QString();
    QTest::newRow("dot dot at the start") << u"..\\outside"_s << false << QString();
    QTest::newRow("dot dot with slashes") << u"X:/ReportServer/../../x"_s << false << QString();
    QTest::newRow("single dot") << u"X:\\.\\ReportServer"_s << false << QString();
    QTest::newRow("unix absolute") << u"/etc/passwd"_s << false << QString();
    QTest::newRow("UNC") << u"\\\\host\\share\\x"_s << false << QString();
    QTest::newRow("drive-relative") << u"X:ReportServer"_s << false << QString();
    QTest::newRow("colon inside") << u"X:\\ReportServer\\a:b"_s << false << QString();
    QTest::newRow("control character") << QStringLiteral("X:\\Report\x01Server") << false << QString();
}

void tst_DataRoot::mapping()
{
    QFETCH(QString, serverPath);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);
    const DataRoot root(m_root);
    QString local;
    QString error;
    QCOMPARE(root.map(serverPath, &local, &error), accepted);
    if (accepted) {
        // Built from root.folder() rather than m_root, so the comparison follows whatever form
        // DataRoot keeps the root in; e.g. the expected value ReportServer/Prod gives folder() +
        // "/ReportServer/Prod".
        const QString want = expected.isEmpty() ? root.folder() : root.folder() + QLatin1Char('/') + expected;
        QCOMPARE(local, want);
    } else {
        QVERIFY(!error.isEmpty());
    }
}

void tst_DataRoot::symlinkOutOfRootIsRefused()
{
    const QString outside = m_dir.path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    // The link sits inside the root under a plain name, so only following it shows that it leads
    // out; both the stored spelling and an upper-case one must be refused.
    QVERIFY(QFile::link(outside, m_root + QStringLiteral("/escape")));
    const DataRoot root(m_root);
    QString local;
    QVERIFY(!root.map(u"X:\\escape\\secret.txt"_s, &local));
    QVERIFY(!root.map(u"X:\\ESCAPE"_s, &local));
}

QUORLAN_TEST_GUILESS_MAIN(tst_DataRoot)
#include "tst_dataroot.moc"
