// The server folder the build lays out: the sample templates published with their versions, each key
// of a version.ini once, so that a fresh desktop finds the server's templates newer.
#include "IniFile.h"
#include "TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

bool WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// How many entry lines of the file name the key (letters and blanks around it ignored).
int EntriesOf(const QString &iniPath, const QString &key)
{
    QFile f(iniPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            ++n;
    }
    return n;
}

// Runs layout.cmake with the given template tree into out.
bool Layout(const QString &reports, const QString &out, QString *output)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(QUORLAN_CMAKE_COMMAND),
                {QStringLiteral("-DSOURCE=" QUORLAN_SOURCE_DIR "/src/appserver"), u"-DREPORTS="_s + reports,
                 u"-DOUT="_s + out, u"-P"_s,
                 QStringLiteral(QUORLAN_SOURCE_DIR "/src/appserver/layout.cmake")});
    const bool ok =
        cmake.waitForFinished(60000) && cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
    *output = QString::fromUtf8(cmake.readAll());
    return ok;
}

} // namespace

class tst_ServerLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A company folder whose version.ini already names its templates (as the desktop's does, with 0).
    void eachKeyOnceAtVersionOne()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString reports = dir.filePath(u"reports"_s);
        const QString out = dir.filePath(u"out"_s);
        QVERIFY(WriteFile(reports + u"/产品/公司/version.ini"_s,
                          "[version]\n发货单-标准=0\n 标签-A = 0\n旧的-模版=7\n"));
        QVERIFY(WriteFile(reports + u"/产品/公司/发货单-标准.rmf"_s, "{}"));
        QVERIFY(WriteFile(reports + u"/产品/公司/标签-a.RMF"_s, "{}"));
        QVERIFY(WriteFile(reports + u"/产品/公司/新的-模版.rmf"_s, "{}"));
        QVERIFY(WriteFile(reports + u"/产品/公司/Public/发货单.rmf"_s, "{}"));
        QVERIFY(WriteFile(reports + u"/产品/Public/发货单.rmf"_s, "{}"));
        QVERIFY(WriteFile(reports + u"/产品/报表模版/发货单.rmf"_s, "{}"));
        QVERIFY(WriteFile(reports + u"/模版/[空报表].rmf"_s, "{}"));

        // Laid out twice, as every build does: the second pass changes nothing.
        for (int pass = 1; pass <= 2; ++pass) {
            QString output;
            QVERIFY2(Layout(reports, out, &output), qPrintable(output));
            const QString ini = out + u"/data/ReportServer/产品/公司/version.ini"_s;
            const IniFile versions(ini);
            for (const QString &key : {u"发货单-标准"_s, u"标签-a"_s, u"新的-模版"_s}) {
                QCOMPARE(EntriesOf(ini, key), 1);
                QCOMPARE(versions.readInteger(u"version", key, -1), 1);
            }
            QCOMPARE(versions.readInteger(u"version", u"旧的-模版", -1), 7); // other lines stay
            QCOMPARE(versions.sections(), QStringList{u"version"_s});
            for (const QString &none :
                 {u"/产品/公司/Public"_s, u"/产品/Public"_s, u"/产品/报表模版"_s, u"/模版"_s})
                QVERIFY2(!QFile::exists(out + u"/data/ReportServer"_s + none + u"/version.ini"_s),
                         qPrintable(none));
        }
    }

    // The folder that `make run` serves: every template of a company folder at version 1, each key once.
    void builtServerFolder()
    {
        const QString root = QStringLiteral(QUORLAN_DIST_DIR) + u"/server/data/ReportServer"_s;
        QDirIterator it(root, {u"*.rmf"_s, u"*.RMF"_s}, QDir::Files, QDirIterator::Subdirectories);
        int templates = 0;
        static const QRegularExpression shared(u"(^|/)(Public|模版|报表模版)$"_s);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            const QString folder = QDir(root).relativeFilePath(file.absolutePath());
            if (shared.match(folder).hasMatch() || folder == u"."_s)
                continue;
            ++templates;
            const QString ini = file.absolutePath() + u"/version.ini"_s;
            QCOMPARE(EntriesOf(ini, file.completeBaseName()), 1);
            QCOMPARE(IniFile(ini).readInteger(u"version", file.completeBaseName(), -1), 1);
        }
        QVERIFY(templates > 0);
    }

    // The database's folder is the server's user's alone, in the built folder and in a fresh layout.
    void databaseFolderIsPrivate()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(u"out"_s);
        QVERIFY(QDir().mkpath(dir.filePath(u"reports"_s)));
        QString output;
        QVERIFY2(Layout(dir.filePath(u"reports"_s), out, &output), qPrintable(output));
        for (const QString &server : QStringList{out, QStringLiteral(QUORLAN_DIST_DIR) + u"/server"_s})
            QCOMPARE(QFileInfo(server + u"/db"_s).permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                                     QFile::ExeOwner | QFile::ReadUser |
                                                                     QFile::WriteUser | QFile::ExeUser);
    }
};

QUORLAN_TEST_GUILESS_MAIN(tst_ServerLayout)
#include "tst_serverlayout.moc"
