#include "DremontTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "DataSet.h"
#include "unitDatabase.h"
#include "unitQBServer.h"

#include <QTcpServer>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kDesktop = QStringLiteral(QUORLAN_DIST_DIR "/desktop/");

bool CopyExecutable(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to)
           && QFile::setPermissions(to, QFile::permissions(from) | QFile::ExeOwner | QFile::ReadOwner);
}

} // namespace

DremontFolder::DremontFolder() = default;

DremontFolder::~DremontFolder()
{
    if (dmDatabase && FOwnDatabase) {
        delete dmDatabase;
        dmDatabase = nullptr;
    }
}

bool DremontFolder::create()
{
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString dir = path();
    if (!CopyExecutable(kDesktop + QStringLiteral("Dremont"), dir + QStringLiteral("Dremont"))) {
        error = QStringLiteral("Dremont is not laid out in ") + kDesktop;
        return false;
    }
    if (!QFile::copy(kDesktop + QStringLiteral("Quorlan.db"), dir + QStringLiteral("Quorlan.db"))) {
        error = QStringLiteral("Quorlan.db is not laid out in ") + kDesktop;
        return false;
    }
    QFile::setPermissions(dir + QStringLiteral("Quorlan.db"), QFile::ReadOwner | QFile::WriteOwner);
    // No application server in these tests unless one is named: a loopback port nobody listens on.
    QFile config(dir + QStringLiteral("Config.ini"));
    if (!config.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write Config.ini");
        return false;
    }
    config.write(configText.toUtf8());
    config.close();
    QDir().mkpath(dir + QStringLiteral("run"));
    QFile::setPermissions(dir + QStringLiteral("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(dir + QStringLiteral("home"));
    QDir().mkpath(dir + QStringLiteral("Report"));
    return true;
}

QString DremontFolder::path() const
{
    return FDir ? FDir->path() + QLatin1Char('/') : QString();
}

QString DremontFolder::messageBoxLog() const
{
    return path() + QStringLiteral("msgbox.log");
}

QProcessEnvironment DremontFolder::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORLAN_RUNTIME_DIR"), path() + QStringLiteral("run"));
    env.insert(QStringLiteral("QUORLAN_MSGBOX_LOG"), messageBoxLog());
    env.insert(QStringLiteral("HOME"), path() + QStringLiteral("home"));
    return env;
}

void DremontFolder::start(QProcess &process, const QStringList &arguments) const
{
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setWorkingDirectory(path());
    process.start(path() + QStringLiteral("Dremont"), arguments);
    process.waitForStarted(10000);
}

void DremontFolder::useInProcess()
{
    const QProcessEnvironment env = environment();
    for (const char *name : {"QUORLAN_RUNTIME_DIR", "QUORLAN_MSGBOX_LOG"})
        qputenv(name, env.value(QString::fromLatin1(name)).toUtf8());
    if (!dmDatabase) {
        dmDatabase = new TdmDatabase(path());
        FOwnDatabase = true;
    }
}

QStringList DremontFolder::messageBoxes() const
{
    QStringList texts;
    QFile log(messageBoxLog());
    if (!log.open(QIODevice::ReadOnly))
        return texts;
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() >= 3) {
            QString text = parts.mid(2).join(QLatin1Char('\t'));
            text.replace(QStringLiteral("\\r"), QStringLiteral("\r")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            texts << text;
        }
    }
    return texts;
}

void DremontFolder::clearMessageBoxes()
{
    QFile::remove(messageBoxLog());
}

QStringList DremontFolder::errorInfos() const
{
    TdmDatabase db(path());
    DataSet ds;
    QStringList infos;
    if (!db.OpenSQL(QStringLiteral("SELECT ErrInfo FROM ErrRecord ORDER BY rowid"), ds))
        return infos;
    for (ds.first(); !ds.eof(); ds.next())
        infos << ds.asString(u"ErrInfo");
    return infos;
}

QString DremontFolder::lastErrorInfo() const
{
    const QStringList infos = errorInfos();
    return infos.isEmpty() ? QString() : infos.last();
}

bool DremontFolder::sendFromOtherProcess(HWND32 window, quint32 msg, quint64 wParam, const QString &copyData) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    QStringList args;
    if (msg == WindowMessage::CopyData)
        args << QStringLiteral("copydata") << QString::number(window) << QString::number(wParam)
             << QString::number(copyData.size()) << copyData;
    else
        args << QStringLiteral("send") << QString::number(window) << QString::number(msg) << QString::number(wParam)
             << QStringLiteral("0");
    tool.start(kDesktop + QStringLiteral("msgtool"), args);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

std::function<std::unique_ptr<TdmQBServer>()> UnreachableServerFactory()
{
    // A port that was free a moment ago: nobody answers there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return [port] {
        QBServerSettings settings = QBServerSettings::builtIn();
        settings.rootNodeAddress = settings.userNodeAddress = QStringLiteral("127.0.0.1");
        settings.addressingPort = settings.userNodeMsgPort = settings.userNodeTaskPort = port;
        settings.connectTimeoutMs = 1000;
        return std::make_unique<TdmQBServer>(settings);
    };
}

QString PrintedPdfFolder()
{
    const passwd *pw = ::getpwuid(::getuid());
    return QString::fromLocal8Bit(pw ? pw->pw_dir : "/root") + QStringLiteral("/PDF/");
}

static QFileInfoList PrintedPdfs(const QString &title)
{
    QDir dir(PrintedPdfFolder());
    QFileInfoList files = dir.entryInfoList({title + QStringLiteral("*.pdf")}, QDir::Files, QDir::Time | QDir::Reversed);
    return files;
}

QStringList PrintedPdfTexts(const QString &title)
{
    QStringList texts;
    for (const QFileInfo &info : PrintedPdfs(title)) {
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), info.absoluteFilePath(), QStringLiteral("-")});
        // cups-pdf writes the file while the job runs: a PDF that does not read yet is not finished.
        if (!pdftotext.waitForFinished(10000) || pdftotext.exitCode() != 0)
            return texts;
        texts << QString::fromUtf8(pdftotext.readAllStandardOutput());
    }
    return texts;
}

void RemovePrintedPdfs(const QString &title)
{
    for (const QFileInfo &info : PrintedPdfs(title))
        QFile::remove(info.absoluteFilePath());
}
