// Barcodes, the Excel export and the printer look-up open their libraries on first use: a process that
// links the report engine maps none until it needs it, and when one cannot be opened (missing, or lacking a
// function) the operation fails with its usual error, naming why, instead of crashing. Each case runs in a
// fresh process (lazylibraryprobe), since a library once opened stays.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "TestMain.h"

using namespace Qt::StringLiterals;

namespace {

struct Probe
{
    bool exited = false; // normally, with code 0: no crash
    QStringList lines;
    QString stdErr;
};

Probe RunProbe(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(LAZY_PROBE), args);
    Probe result;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    result.exited = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    result.lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    result.stdErr = QString::fromUtf8(p.readAllStandardError());
    return result;
}

QString Soname(const QString &operation)
{
    return QString::fromUtf8(operation == u"barcode"_s ? ZINT_SONAME : XLSXWRITER_SONAME);
}

} // namespace

class TestLazyLibraries : public QObject
{
    Q_OBJECT

private slots:
    void openedOnFirstUse_data();
    void openedOnFirstUse();
    void unavailableLibraryFailsTheOperation_data();
    void unavailableLibraryFailsTheOperation();

private:
    QTemporaryDir m_dir;
};

void TestLazyLibraries::openedOnFirstUse_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("barcode") << u"barcode"_s;
    QTest::newRow("excel") << u"excel"_s;
    QTest::newRow("printer look-up") << u"printer"_s;
}

void TestLazyLibraries::openedOnFirstUse()
{
    QFETCH(QString, operation);
    const QString out = m_dir.filePath(operation);
    QVERIFY(QDir().mkpath(out));
    const Probe probe = RunProbe({operation, out});
    // Not mapped at start nor by a report without the operation; mapped once it ran.
    QVERIFY2(probe.exited, qPrintable(probe.stdErr));
    QCOMPARE(probe.lines, (QStringList{u"start 0 ok"_s, u"without 0 ok"_s, u"with 1 ok"_s, u"again 1 ok"_s}));
    if (operation == u"excel"_s)
        QVERIFY(QFileInfo(QDir(out).filePath(u"lazy.xlsx"_s)).size() > 0);
}

void TestLazyLibraries::unavailableLibraryFailsTheOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("folder"); // the only place the libraries are opened from
    QTest::addColumn<QString>("why");    // after the file's path
    const QString empty = m_dir.filePath(u"no-libraries"_s);
    const QString stubs = QStringLiteral(LAZY_STUBS);
    QTest::newRow("barcode, no library")
        << u"barcode"_s << empty << u": cannot open shared object file: No such file or directory"_s;
    QTest::newRow("barcode, a function missing")
        << u"barcode"_s << stubs << u": undefined symbol: ZBarcode_Create"_s;
    QTest::newRow("excel, no library")
        << u"excel"_s << empty << u": cannot open shared object file: No such file or directory"_s;
    QTest::newRow("excel, a function missing")
        << u"excel"_s << stubs << u": undefined symbol: workbook_new"_s;
}

void TestLazyLibraries::unavailableLibraryFailsTheOperation()
{
    QFETCH(QString, operation);
    QFETCH(QString, folder);
    QFETCH(QString, why);
    QVERIFY(QDir().mkpath(folder));
    const QString out = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(out));
    const Probe probe = RunProbe({operation, out, folder});
    const QString reason = u"（"_s + QDir(folder).filePath(Soname(operation)) + why + u"）"_s;
    // The barcode's prepare error names the object, its page and band; the export's names the file.
    const QString error = operation == u"barcode"_s
                              ? QString(u"对象\"Code1\"（第1页，\"Title1\"带）：无法加载条码库"_s + reason)
                              : QString(QDir(out).filePath(u"lazy.xlsx"_s) + u"：无法加载Excel库"_s + reason);
    const QString again = operation == u"barcode"_s
                              ? error
                              : QDir(out).filePath(u"lazy2.xlsx"_s) + u"：无法加载Excel库"_s + reason;
    QVERIFY2(probe.exited, qPrintable(probe.stdErr));
    QCOMPARE(probe.lines,
             (QStringList{u"start 0 ok"_s, u"without 0 ok"_s, u"with 0 "_s + error, u"again 0 "_s + again}));
    // The other operations still work; a failed export leaves no file behind.
    if (operation == u"excel"_s) {
        QVERIFY(QFileInfo(QDir(out).filePath(u"lazy.csv"_s)).size() > 0);
        QCOMPARE(QDir(out).entryList({u"*.xlsx*"_s}, QDir::Files), QStringList());
    }
}

QUORLAN_TEST_GUILESS_MAIN(TestLazyLibraries)
#include "tst_lazylibraries.moc"
