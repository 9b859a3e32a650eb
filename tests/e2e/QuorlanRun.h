#pragma once
// One Quorlan in its own temporary installation, and a WebSocket page that talks to it: shared by the
// black-box tests of the real programs.

#include "IniFile.h"
#include "MessageLayer.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QWebSocket>

#include <csignal>
#include <sys/stat.h>

namespace QuorlanE2E {
inline const QString kCaption = QStringLiteral("OrviQuorlan");

// Set by the test before any run starts: the environment every run builds on.
inline IsolatedEnvironment *gIsolated = nullptr;

inline bool PortIsFree(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, quint16(port));
}

inline bool WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

inline QStringList SocketsIn(const QString &dir)
{
    QStringList out;
    for (const QString &name : QDir(dir).entryList(QDir::System | QDir::Files | QDir::Hidden)) {
        struct stat st;
        if (::lstat(QFile::encodeName(QDir(dir).filePath(name)).constData(), &st) == 0 &&
            S_ISSOCK(st.st_mode))
            out.append(name);
    }
    return out;
}

template <typename Fn> inline auto WithDatabase(const QString &dbPath, Fn fn)
{
    const QString name = QUuid::createUuid().toString();
    struct Remover
    {
        QString name;
        ~Remover() { QSqlDatabase::removeDatabase(name); }
    } remover{name};
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(dbPath);
    db.open();
    return fn(db);
}

// One Quorlan in its own temporary installation.
class QuorlanRun
{
public:
    TestProgramFolder Folder;
    QTemporaryDir Root;
    QString App, Control, TracePath, MsgBoxLog, UpdaterOut;
    int Port = 0;
    QProcess Proc;
    // Quorlan's output: the test's own by default; SeparateChannels keeps it in Proc to be read.
    QProcess::ProcessChannelMode Channels = QProcess::ForwardedChannels;
    // Added to Quorlan's environment last (e.g. a DISPLAY with QT_QPA_PLATFORM "xcb").
    QProcessEnvironment Extra;
    // False: Quorlan shows its real message boxes instead of logging them to MsgBoxLog.
    bool ScriptedBoxes = true;
    qint64 StartedAt = 0;

    bool Prepare()
    {
        if (!Root.isValid() || !Folder.isValid())
            return false;
        App = QDir(Folder.path()).absolutePath();
        Control = Root.filePath(QStringLiteral("control"));
        QDir().mkpath(Control);
        QDir().mkpath(Root.filePath(QStringLiteral("home")));
        TracePath = Root.filePath(QStringLiteral("trace.txt"));
        MsgBoxLog = Root.filePath(QStringLiteral("msgbox.txt"));
        UpdaterOut = Root.filePath(QStringLiteral("lumbrel.txt"));
        Port = FreeTcpPort();

        // The stand-in executor and the stand-in updater.
        QFile::remove(App + QStringLiteral("/Dremont"));
        if (!QFile::copy(QStringLiteral(STAND_IN_DREMONT), App + QStringLiteral("/Dremont")))
            return false;
        const QByteArray out = UpdaterOut.toUtf8();
        const QString lumbrel = App + QStringLiteral("/Lumbrel");
        QFile::remove(lumbrel);
        WriteText(lumbrel, "#!/bin/sh\nprintf '%s|' \"$(date +%s%3N)\" \"$@\" > \"" + out + ".tmp\"\nmv \"" +
                               out + ".tmp\" \"" + out + "\"\n");
        QFile::setPermissions(lumbrel, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        IniFile ini(App + QStringLiteral("/Config.ini"));
        ini.writeInteger(QStringLiteral("ParamConfig"), QStringLiteral("Port"), Port);
        ini.writeString(QStringLiteral("ParamConfig"), QStringLiteral("Address"),
                        QStringLiteral("127.0.0.254"));
        SetMode(QStringLiteral("done:0"));
        return true;
    }

    void SetMode(const QString &mode) { WriteText(Control + QStringLiteral("/mode"), mode.toUtf8()); }

    QProcessEnvironment Environment() const
    {
        // The runtime folder is this test's (shared with it); home and settings are this run's own.
        QProcessEnvironment env = gIsolated->environment();
        env.insert(QStringLiteral("HOME"), Root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORLAN_UI_TRACE"), TracePath);
        env.insert(QStringLiteral("QUORLAN_MSGBOX_LOG"), MsgBoxLog);
        env.insert(QStringLiteral("QUORLAN_TEST_DREMONT_DIR"), Control);
        if (!ScriptedBoxes)
            env.remove(QStringLiteral("QUORLAN_MSGBOX_LOG"));
        env.insert(Extra);
        return env;
    }

    // Starts Quorlan without waiting for it.
    bool Launch()
    {
        Proc.setProcessEnvironment(Environment());
        Proc.setProcessChannelMode(Channels);
        StartedAt = QDateTime::currentMSecsSinceEpoch();
        Proc.start(App + QStringLiteral("/Quorlan"), {QStringLiteral("UpgradeRestart")});
        return Proc.waitForStarted();
    }

    // Starts Quorlan and waits for its window and its service.
    HWND32 Start()
    {
        if (!Launch())
            return 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && Proc.state() == QProcess::Running) {
            const HWND32 wnd = FindWindow(kCaption);
            if (wnd && WindowProcessId(wnd) == Proc.processId()) {
                // The service state follows the start; wait for it.
                for (const QStringList &l : ReadLines(TracePath))
                    if (l.value(1) == QLatin1StringView("service") && l.value(2) == QStringLiteral("开启"))
                        return wnd;
            }
            QTest::qWait(20);
        }
        return 0;
    }

    QList<QStringList> Trace(const QString &kind) const
    {
        QList<QStringList> out;
        for (const QStringList &l : ReadLines(TracePath))
            if (l.value(1) == kind)
                out.append(l.mid(2));
        return out;
    }

    // The logs of the stand-in executors that run a job: the start line's task id -> lines.
    QMap<QString, QList<QStringList>> Executors() const
    {
        QMap<QString, QList<QStringList>> out;
        for (const QString &name : QDir(Control).entryList({QStringLiteral("dremont-*.log")}, QDir::Files)) {
            const auto lines = ReadLines(Control + u'/' + name);
            // A spare that waits for a job is not (yet) a job's executor.
            const bool waitingSpare = !lines.isEmpty() &&
                                      lines.first().value(6) == QLatin1StringView("spare") &&
                                      Event(lines, QStringLiteral("copydata")).isEmpty();
            if (!lines.isEmpty() && !waitingSpare)
                out.insert(lines.first().value(3), lines);
        }
        return out;
    }
    static QStringList Event(const QList<QStringList> &log, const QString &kind)
    {
        for (const QStringList &l : log)
            if (l.value(1) == kind)
                return l;
        return {};
    }

    void KillExecutors()
    {
        for (const QString &name : QDir(Control).entryList({QStringLiteral("dremont-*.log")}, QDir::Files))
            ::kill(pid_t(name.mid(8, name.size() - 12).toLongLong()), SIGKILL);
    }

    ~QuorlanRun()
    {
        StopProcess(Proc, 10000); // SIGTERM: quits cleanly, leaving no socket behind
        KillExecutors();
        // What Quorlan started on its own (the updater, a second after its start, may start late when
        // a hand-over held the window) can still be writing here for a moment after Quorlan ended.
        WaitFor([this] { return QDir(Root.path()).removeRecursively(); }, 5000);
    }
};

// A WebSocket client that has seen the greeting.
class Page
{
public:
    QWebSocket Socket;
    QStringList Received;

    bool Open(int port)
    {
        QObject::connect(&Socket, &QWebSocket::textMessageReceived, &Socket,
                         [this](const QString &text) { Received.append(text); });
        Socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && Received.isEmpty())
            QTest::qWait(10);
        return Received.value(0) == QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}");
    }

    // Sends one request and waits for its reply.
    QString Ask(const QString &request)
    {
        const int before = int(Received.size());
        Socket.sendTextMessage(request);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000 && Received.size() == before)
            QTest::qWait(10);
        return Received.size() > before ? Received.last() : QString();
    }
};

inline QString PrintRequest(const QString &action, const QString &requestId)
{
    return QStringLiteral(
               "{\"actionType\":\"%1\",\"requestId\":\"%2\",\"version\":\"1.0\",\"param\":{"
               "\"productName\":\"收费系统\",\"companyName\":\"总部\",\"operator\":\"王五\","
               "\"printType\":\"发票\",\"useRange\":\"门诊\",\"printCount\":2,\"reportSetPrinter\":\"0\","
               "\"datasetList\":{\"dataset1\":[{\"Name\":\"赵六\",\"Amount\":\"12.50\"}]}}}")
        .arg(action, requestId);
}

inline QString Reply(bool ok, const QString &message, const QString &action, const QString &requestId)
{
    return QStringLiteral("{\"result\":%1,\"code\":%2,\"message\":\"%3\",\"resultObject\":{\"actionType\":\"%"
                          "4\",\"requestId\":\"%5\"}}")
        .arg(ok ? QStringLiteral("true") : QStringLiteral("false"),
             ok ? QStringLiteral("200") : QStringLiteral("500"), message, action, requestId);
}
} // namespace QuorlanE2E
