/*
 * Test fixtures for the Dremont tests. DremontFolder lays out a program folder with an isolated
 * environment and scripted message boxes, and builds on them to start the program, run it in this
 * process, and read its error records. create must be called and succeed before any other member,
 * because path(), environment() and the box helpers all go through the objects it makes. The free
 * functions build server modules aimed at an unused loopback port, find and read the PDFs that
 * cups-pdf writes for a queue, save screenshots, and drive the next modal window from a timer.
 */
#include "DremontTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <pwd.h>
#include <unistd.h>

#include "unitDatabase.h"
#include "unitQBServer.h"

bool DremontFolder::create()
{
    // The helpers are made before any check, since path() below depends on FProgram.
    FProgram = std::make_unique<TestProgramFolder>();
    FEnv = std::make_unique<IsolatedEnvironment>();
    FBoxes = std::make_unique<ScriptedMsgBox>();
    if (!FProgram->isValid() || !FEnv->isValid()) {
        error = QStringLiteral("cannot lay out the program folder");
        return false;
    }
    // The layout must already contain these three files; the first one missing fails create and is
    // named in error.
    for (const char *name : {"Dremont", "msgtool", "Quorlan.db"}) {
        if (!QFileInfo::exists(path() + QString::fromLatin1(name))) {
            error = QStringLiteral("%1 is not laid out in dist/desktop").arg(QString::fromLatin1(name));
            return false;
        }
    }
    // A loopback address of our own where nothing listens: these tests never reach a real server.
    const quint32 r = QRandomGenerator::global()->generate();
    QFile config(path() + QStringLiteral("Config.ini"));
    // Truncate replaces any Config.ini that came with the layout.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot write Config.ini");
        return false;
    }
    config.write(QStringLiteral("[ParamConfig]\nAddress=127.%1.%2.%3\n")
                     .arg((r >> 16) % 200 + 20)
                     .arg((r >> 8) % 250 + 1)
                     .arg(r % 250 + 1)
                     .toUtf8());
    // The result of mkpath is not checked.
    QDir().mkpath(path() + QStringLiteral("Report"));
    return true;
}

DremontFolder::~DremontFolder()
{
    // Deletes only a database that useInProcess created itself. The global pointer is then
    // cleared, so nothing afterwards sees the deleted object.
    if (FOwnDatabase) {
        delete dmDatabase;
        dmDatabase = nullptr;
    }
}

QProcessEnvironment DremontFolder::environment() const
{
    // Adds the scripted-box settings to the isolated environment. The offscreen platform lets the
    // child process run without a display.
    QProcessEnvironment env = FBoxes->environment(FEnv->environment());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void DremontFolder::start(QProcess &process, const QStringList &arguments, bool traces) const
{
    QProcessEnvironment env = environment();
    if (traces)
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quorlan.dremont.debug=true"));
    process.setProcessEnvironment(env);
    // With traces, stdout and stderr are merged into the channel the test reads. Without them,
    // only stdout is readable and stderr goes to this process's own stderr.
    process.setProcessChannelMode(traces ? QProcess::MergedChannels : QProcess::ForwardedErrorChannel);
    process.setWorkingDirectory(path());
    process.start(path() + QStringLiteral("Dremont"), arguments);
    // The result of waitForStarted is not returned, so the caller has to check the process state
    // itself.
    process.waitForStarted(10000);
}

void DremontFolder::useInProcess()
{
    // Applies the isolated environment to this process. An existing dmDatabase is kept, and since
    // FOwnDatabase then stays false, the destructor leaves it alone.
    FEnv->apply();
    if (!dmDatabase) {
        dmDatabase = new TdmDatabase(path());
        FOwnDatabase = true;
    }
}

QStringList DremontFolder::messageBoxes() const
{
    QStringList texts;
    for (const ScriptedMsgBox::Entry &entry : FBoxes->entries())
        texts << entry.text;
    return texts;
}

QList<ScriptedMsgBox::Entry> DremontFolder::boxes() const
{
    return FBoxes->entries();
}

void DremontFolder::setAnswer(const QString &answer)
{
    FBoxes->setAnswer(answer);
}

void DremontFolder::clearMessageBoxes()
{
    FBoxes->clear();
}

QStringList DremontFolder::errorInfos() const
{
    QStringList infos;
    // Collects one ErrInfo per record, in the order ReadErrRecords returns them.
    for (const ErrRecordRow &row : ReadErrRecords(path()))
        infos << row.errInfo;
    return infos;
}

QString DremontFolder::lastErrorInfo() const
{
    const QStringList infos = errorInfos();
    // A null string when the folder has no error records.
    return infos.isEmpty() ? QString() : infos.last();
}

bool DremontFolder::sendFromOtherProcess(HWND32 window, quint32 msg, quint64 wParam,
                                         const QString &copyData) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    QStringList args;
    // For WM_COPYDATA, msgtool gets the window, wParam, the text's length in UTF-16 units and the
    // text itself; "ab中" is passed with length 3. Every other message is sent with an lParam of 0.
    if (msg == WindowMessage::CopyData)
        args << QStringLiteral("copydata") << QString::number(window) << QString::number(wParam)
             << QString::number(copyData.size()) << copyData;
    else
        args << QStringLiteral("send") << QString::number(window) << QString::number(msg)
             << QString::number(wParam) << QStringLiteral("0");
    tool.start(path() + QStringLiteral("msgtool"), args);
    // True only if msgtool finishes within 10 s, exits normally and returns code 0.
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

std::function<std::unique_ptr<TdmQBServer>()> UnreachableServerFactory()
{
    // The port is chosen once, when the factory is made. Every server module the factory creates
    // points all its addresses and ports there, with a 1 s connect timeout.
    const quint16 port = FreeTcpPort();
    return [port] {
        QBServerSettings settings = QBServerSettings::builtIn();
        settings.rootNodeAddress = settings.userNodeAddress = QStringLiteral("127.0.0.1");
        settings.addressingPort = settings.userNodeMsgPort = settings.userNodeTaskPort = port;
        settings.connectTimeoutMs = 1000;
        return std::make_unique<TdmQBServer>(settings);
    };
}

QString PrintedPdfFolder(const QString &queue)
{
    // The home directory comes from the password entry of the real user id, not from $HOME; it
    // falls back to "/root" when there is no entry.
    const passwd *pw = ::getpwuid(::getuid());
    const QString home = QString::fromLocal8Bit(pw ? pw->pw_dir : "/root");
    // Other queue names map to folders under home: "QuorlanBind" becomes home +
    // "/PDF-QuorlanBind/" and "PDF" becomes home + "/PDF/". Only "QuorlanCopy" ignores home.
    if (queue == QLatin1String("QuorlanCopy"))
        return QStringLiteral("/var/spool/quorlan-copy/"); // scripts/quorlan-copy-backend.sh
    return queue == QLatin1String("PDF") ? QString(home + QStringLiteral("/PDF/"))
                                         : QString(home + QStringLiteral("/PDF-") + queue + u'/');
}

static QFileInfoList PrintedPdfs(const QString &title, const QString &queue)
{
    // Only files matching title*.pdf are listed. QDir::Time sorts newest first, and Reversed turns
    // that into oldest first.
    return QDir(PrintedPdfFolder(queue))
        .entryInfoList({title + QStringLiteral("*.pdf")}, QDir::Files, QDir::Time | QDir::Reversed);
}

QStringList PrintedPdfTexts(const QString &title, const QString &queue)
{
    QStringList texts;
    for (const QFileInfo &info : PrintedPdfs(title, queue)) {
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"), {info.absoluteFilePath(), QStringLiteral("-")});
        // cups-pdf writes the file while the job runs: a PDF that does not read yet is not finished.
        if (!pdftotext.waitForFinished(10000) || pdftotext.exitCode() != 0)
            return texts;
        texts << QString::fromUtf8(pdftotext.readAllStandardOutput());
    }
    return texts;
}

void RemovePrintedPdfs(const QString &title)
{
    // Clears the three queues the tests use. Failed removals are ignored.
    for (const QString &queue :
         {QStringLiteral("PDF"), QStringLiteral("QuorlanBind"), QStringLiteral("QuorlanCopy")})
        for (const QFileInfo &info : PrintedPdfs(title, queue))
            QFile::remove(info.absoluteFilePath());
}

QString TestOutputDir()
{
    // If the variable is unset or empty, the system temp directory is used; either way the folder
    // is created when missing.
    QString dir = qEnvironmentVariable("QUORLAN_TEST_OUTPUT");
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

void SaveScreenshot(QWidget *window, const QString &name)
{
    // Written as <name>.png under TestOutputDir(); the save result is not checked.
    window->grab().save(TestOutputDir() + u'/' + name + QStringLiteral(".png"));
}

void OnNextModal(std::function<void(QWidget *)> action, int timeoutMs)
{
    // A modal that is already open when this is called is remembered and ignored, so only a window
    // that appears later triggers the action.
    QWidget *before = QApplication::activeModalWidget();
    // The timer has no parent and deletes itself through deleteLater once it stops. The lambda
    // holds the clock through a shared pointer, so the clock lives as long as the lambda does.
    auto *timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    // Polls every 20 ms and keeps waiting while no new modal has appeared and the time has not run
    // out.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, action, timeoutMs, before] {
        QWidget *modal = QApplication::activeModalWidget();
        const bool timedOut = clock->elapsed() > timeoutMs;
        if ((!modal || modal == before) && !timedOut)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal && modal != before) {
            if (!QTest::qWaitForWindowExposed(modal))
                qWarning("the window was not exposed");
            action(modal);
            // If the action leaves the test passing, open dialogs are left as they are.
            if (!QTest::currentTestFailed())
                return;
        } else {
            qWarning("no modal window came up");
        }
        // Rejects every visible dialog except the one that was already open. This makes the code
        // blocked in exec() return, so the test can finish and report.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible() && d != before)
                d->reject();
    });
    timer->start();
}
