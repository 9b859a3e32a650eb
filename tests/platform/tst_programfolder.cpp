/*
 * Tests three helpers for paths. ProgramFolder returns the application folder with a trailing
 * slash. IsSafePathComponent accepts a single file-name component and rejects empty names, "." and
 * "..", the separators '/', '\\' and ':', and control characters such as NUL, newline and DEL.
 * Non-ASCII names and dots inside a name are accepted. FindPathIgnoringCase matches each component
 * of a relative path against the folders that exist, ignoring case, and returns the spelling found
 * on disk.
 */
#include "ProgramFolder.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestProgramFolder : public QObject
{
    Q_OBJECT

private slots:
    void programFolder() { QCOMPARE(ProgramFolder(), QCoreApplication::applicationDirPath() + u'/'); }

    void safeComponents_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "report.rmf" << true;
        QTest::newRow("chinese") << QStringLiteral("销售单") << true;
        QTest::newRow("dots inside") << "a..b" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("colon") << "c:x" << false;
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
        QTest::newRow("newline") << "a\nb" << false;
        QTest::newRow("delete") << QStringLiteral("a\x7f") << false;
    }

    void safeComponents()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(IsSafePathComponent(name), safe);
    }

    void findIgnoringCase()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Report/ProdA/Company")));
        QFile f(dir.filePath(QStringLiteral("Report/ProdA/Company/Sale.rmf")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString root = dir.path() + u'/';
        QCOMPARE(FindPathIgnoringCase(root, QStringLiteral("report/PRODA/company/sale.RMF")),
                 root + QStringLiteral("Report/ProdA/Company/Sale.rmf"));
        // The root works with or without a trailing slash, and a path that ends at a folder
        // resolves as well.
        QCOMPARE(FindPathIgnoringCase(dir.path(), QStringLiteral("REPORT/proda")),
                 root + QStringLiteral("Report/ProdA"));
        // If any component is missing, the path comes back as asked, joined to the root. Even the
        // parts that did match keep their asked case, so "report" stays lowercase.
        QCOMPARE(FindPathIgnoringCase(root, QStringLiteral("report/missing/sale.rmf")),
                 root + QStringLiteral("report/missing/sale.rmf"));
        QCOMPARE(FindPathIgnoringCase(root, QStringLiteral("Report/ProdA/Company/Sale.rmf")),
                 root + QStringLiteral("Report/ProdA/Company/Sale.rmf"));
    }
};

QUORLAN_TEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
