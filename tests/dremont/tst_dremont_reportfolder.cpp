// The report window's template folder without any widget: the names it lists (local and from a
// server listing), adding from the stock, rename, save as, delete, and the file times that tell
// which copy of a template is newer.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "DataSet.h"
#include "TestMain.h"
#include "unitReportFolder.h"

namespace {

const QString kType = QStringLiteral("销售单");

QDateTime At(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

bool Write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestReportFolder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void listsThePrintTypesTemplates();
    void serverListingOfThePrintType();
    void addRenameSaveAsDelete();
    void replaceQuestionAndFileTimes_data();
    void replaceQuestionAndFileTimes();

private:
    QString file(const QString &name) const
    {
        return folder.LocalDir + u'/' + kType + u'-' + name + QStringLiteral(".rmf");
    }

    std::unique_ptr<QTemporaryDir> tree;
    TReportFolder folder;
};

void TestReportFolder::init()
{
    tree = std::make_unique<QTemporaryDir>();
    folder = TReportFolder();
    folder.PrintType = kType;
    folder.LocalDir = tree->filePath(QStringLiteral("产品/公司"));
    folder.TemplateDir = tree->filePath(QStringLiteral("产品/报表模版"));
}

void TestReportFolder::listsThePrintTypesTemplates()
{
    // A missing folder is made, and lists nothing.
    QVERIFY(TReportFolder::ReportNames(folder.LocalDir + u'/', kType, QStringLiteral(".rmf")).isEmpty());
    QVERIFY(QDir(folder.LocalDir).exists());
    QVERIFY(folder.StockTemplates().isEmpty());
    QVERIFY(QDir(folder.TemplateDir).exists());

    for (const QString &name :
         QStringList{kType + QStringLiteral("-发货.rmf"), kType + QStringLiteral("-发货-按主项循环.rmf"),
                     QStringLiteral("采购单-入库.rmf"), kType + QStringLiteral("-x.RMF"),
                     QStringLiteral("sub/") + kType + QStringLiteral("-y.rmf")})
        QVERIFY(Write(folder.LocalDir + u'/' + name, "t"));
    // The folder's own files in name order, then those of its subfolders; another print type and
    // another letter case of the extension are left out.
    QCOMPARE(TReportFolder::ReportNames(folder.LocalDir + u'/', kType, QStringLiteral(".rmf")),
             (QStringList{QStringLiteral("发货-按主项循环"), QStringLiteral("发货"), QStringLiteral("y")}));
    // print, preview and design take the file in the company folder itself
    QCOMPARE(folder.TemplatePath(QStringLiteral("y")),
             folder.LocalDir + u'/' + kType + QStringLiteral("-y.rmf"));
    QVERIFY(!QFile::exists(folder.TemplatePath(QStringLiteral("y"))));
    QCOMPARE(TReportFolder::MissingTemplateText(QStringLiteral("/a/b.rmf")),
             QStringLiteral("报表文件(/a/b.rmf)不存在，不能打印！"));

    for (const QString &name :
         {QStringLiteral("B.rmf"), QStringLiteral("A.rmf"), QStringLiteral("C.txt"), QStringLiteral("D.RMF")})
        QVERIFY(Write(folder.TemplateDir + u'/' + name, "t"));
    QCOMPARE(folder.StockTemplates(), (QStringList{QStringLiteral("A.rmf"), QStringLiteral("B.rmf")}));
}

void TestReportFolder::serverListingOfThePrintType()
{
    DataSet listing;
    QVERIFY(folder.ServerNames(listing).isEmpty()); // a listing that never came
    listing.addField(QStringLiteral("FileName"));
    listing.createDataSet();
    // The server's mask "*销售单-*.rmf" matches names of other print types too.
    for (const QString &name : QStringList{kType + QStringLiteral("-甲.rmf"),
                                           QStringLiteral("退") + kType + QStringLiteral("-乙.rmf"),
                                           QStringLiteral("采购单-") + kType + QStringLiteral("-陷阱.rmf"),
                                           kType + QStringLiteral("-丙.RMF")}) {
        listing.appendRow();
        listing.setValue(0, name);
    }
    QCOMPARE(folder.ServerNames(listing), (QStringList{QStringLiteral("甲"), QStringLiteral("丙")}));
}

void TestReportFolder::addRenameSaveAsDelete()
{
    using Result = TReportFolder::Result;
    QVERIFY(Write(folder.TemplateDir + QStringLiteral("/A.rmf"), "stock A"));
    QDir().mkpath(folder.LocalDir);

    // Add: names are trimmed; a name that exists (in other letters too), an empty one and one that
    // is no file name are refused, and nothing is overwritten.
    QString added;
    QCOMPARE(folder.AddTemplate(QStringLiteral("A.rmf"), QStringLiteral(" 月报 "), &added), Result::Done);
    QCOMPARE(added, file(QStringLiteral("月报")));
    QCOMPARE(Read(added), QByteArray("stock A"));
    QVERIFY(Write(folder.LocalDir + u'/' + kType + QStringLiteral("-Ab.rmf"), "mine"));
    QCOMPARE(folder.AddTemplate(QStringLiteral("A.rmf"), QStringLiteral("aB")), Result::NameTaken);
    QCOMPARE(Read(file(QStringLiteral("Ab"))), QByteArray("mine"));
    QCOMPARE(folder.AddTemplate(QStringLiteral("A.rmf"), QStringLiteral("月报")), Result::NameTaken);
    QCOMPARE(folder.AddTemplate(QStringLiteral("A.rmf"), QStringLiteral("  ")), Result::EmptyName);
    QCOMPARE(folder.AddTemplate(QStringLiteral("A.rmf"), QStringLiteral("a/b")), Result::Failed);
    QCOMPARE(folder.AddTemplate(QStringLiteral("missing.rmf"), QStringLiteral("新")), Result::Failed);
    QVERIFY(!QFile::exists(file(QStringLiteral("新"))));

    // Rename: to a name that is no file name keeps the old file; else the file moves.
    QCOMPARE(folder.CopyTemplate(QStringLiteral("月报"), QStringLiteral("x/y"), true), Result::Failed);
    QVERIFY(QFile::exists(file(QStringLiteral("月报"))));
    QCOMPARE(folder.CopyTemplate(QStringLiteral("月报"), QStringLiteral("Ab"), true), Result::NameTaken);
    QCOMPARE(folder.CopyTemplate(QStringLiteral("月报"), QString(), true), Result::EmptyName);
    QCOMPARE(folder.CopyTemplate(QStringLiteral(" 月报"), QStringLiteral(" 季报"), true), Result::Done);
    QVERIFY(!QFile::exists(file(QStringLiteral("月报"))));
    QCOMPARE(Read(file(QStringLiteral("季报"))), QByteArray("stock A"));

    // Save as keeps the old file.
    QCOMPARE(folder.CopyTemplate(QStringLiteral("季报"), QStringLiteral("年报"), false), Result::Done);
    QCOMPARE(Read(file(QStringLiteral("季报"))), QByteArray("stock A"));
    QCOMPARE(Read(file(QStringLiteral("年报"))), QByteArray("stock A"));
    QCOMPARE(folder.CopyTemplate(QStringLiteral("年报"), QStringLiteral("季报"), false), Result::NameTaken);

    // Delete.
    QVERIFY(folder.DeleteTemplate(QStringLiteral("年报")));
    QVERIFY(!QFile::exists(file(QStringLiteral("年报"))));
    QVERIFY(!folder.DeleteTemplate(QStringLiteral("年报")));
    QCOMPARE(TReportFolder::ReportNames(folder.LocalDir + u'/', kType, QStringLiteral(".rmf")),
             (QStringList{QStringLiteral("Ab"), QStringLiteral("季报")}));
}

void TestReportFolder::replaceQuestionAndFileTimes_data()
{
    QTest::addColumn<QDateTime>("replaced");
    QTest::addColumn<QDateTime>("replacing");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const QDateTime a = At("2024-03-01 10:00:00.000"), b = At("2024-03-02 09:30:00.000");
    QTest::newRow("replacing newer") << a << b << QStringLiteral("2024-03-01 10:00:00")
                                     << QStringLiteral("2024-03-02 09:30:00(较新)");
    QTest::newRow("replaced newer") << b << a << QStringLiteral("2024-03-02 09:30:00(较新)")
                                    << QStringLiteral("2024-03-01 10:00:00");
    QTest::newRow("equal") << a << a << QStringLiteral("2024-03-01 10:00:00")
                           << QStringLiteral("2024-03-01 10:00:00");
    // Both are compared in the two-second steps of a downloaded file's time.
    QTest::newRow("newer by milliseconds") << a << a.addMSecs(400) << QStringLiteral("2024-03-01 10:00:00")
                                           << QStringLiteral("2024-03-01 10:00:00");
    QTest::newRow("server copy of a downloaded file")
        << At("2024-03-01 12:34:57.789") << At("2024-03-01 12:34:56.000")
        << QStringLiteral("2024-03-01 12:34:57") << QStringLiteral("2024-03-01 12:34:56");
    QTest::newRow("newer by two seconds")
        << At("2024-03-01 12:34:56.000") << At("2024-03-01 12:34:58.000")
        << QStringLiteral("2024-03-01 12:34:56") << QStringLiteral("2024-03-01 12:34:58(较新)");
    QTest::newRow("server time unknown")
        << QDateTime() << b << QStringLiteral("未知") << QStringLiteral("2024-03-02 09:30:00");
}

void TestReportFolder::replaceQuestionAndFileTimes()
{
    QFETCH(QDateTime, replaced);
    QFETCH(QDateTime, replacing);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QCOMPARE(TReportFolder::ReplaceQuestion(QStringLiteral("发货"), replaced, replacing),
             QStringLiteral("是否替换文件“发货”？\r\n\r\n修改时间“") + first +
                 QStringLiteral("”\r\n替换为\r\n修改时间“") + second + QStringLiteral("”"));

    // Local file times in the two-second steps; out of range or unknown leaves the file alone.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.rmf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const QDateTime before = TReportFolder::GetLocalFileTime(path);
    QVERIFY(!TReportFolder::SetLocalFileTime(path, QDateTime()));
    QVERIFY(!TReportFolder::SetLocalFileTime(path, At("1979-12-31 23:59:59.000")));
    QCOMPARE(TReportFolder::GetLocalFileTime(path), before);
    QVERIFY(TReportFolder::SetLocalFileTime(path, At("2024-03-01 10:00:03.700")));
    QCOMPARE(TReportFolder::GetLocalFileTime(path), At("2024-03-01 10:00:02.000"));
}

QUORLAN_TEST_GUILESS_MAIN(TestReportFolder)
#include "tst_dremont_reportfolder.moc"
