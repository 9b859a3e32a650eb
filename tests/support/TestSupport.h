#pragma once

// Fixtures shared by the tests of every folder.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

// A private copy of the laid-out desktop folder (build/dist/desktop: programs, libraries, Config.ini,
// Quorlan.db, Report/) in a temporary folder, removed with the object. Programs started from it find
// everything beside them, as an installation does.
class TestProgramFolder
{
public:
    // Copies QUORLAN_DIST_DIR/desktop (or source, when given).
    explicit TestProgramFolder(const QString &source = {});
    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path() + QLatin1Char('/'); } // ends in "/"
    QString filePath(const QString &name) const { return path() + name; }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// Copies a folder tree (files keep their permissions). False when something could not be copied.
bool CopyFolder(const QString &source, const QString &target);

// Ends a program a test started: asked to quit (SIGTERM), killed when it has not ended within graceMs.
void StopProcess(QProcess &process, int graceMs);

// An environment of its own for the programs a test starts and for the test itself: HOME,
// XDG_CONFIG_HOME, XDG_RUNTIME_DIR and QUORLAN_RUNTIME_DIR point into a temporary folder, so parallel
// tests and developers on the same machine do not meet. apply() sets them in this process (the old
// values come back with the object's end); environment() gives them for QProcess.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/runtime"); }
    void apply();
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
    QList<QByteArray> m_unset;
    bool m_applied = false;
};

// The scripted message box: while the object lives, ShowMsgBox (in this process and in the programs
// started with environment()) shows nothing, logs each box and answers as told.
class ScriptedMsgBox
{
public:
    struct Entry
    {
        int kind = 0;
        QString caption;
        QString text; // with "\r" and "\n" turned back into line breaks
    };

    // answer: "yes", "no", "ok", "cancel" or empty for the default button.
    explicit ScriptedMsgBox(const QString &answer = {});
    ~ScriptedMsgBox();

    void setAnswer(const QString &answer);
    QString logPath() const { return m_dir.path() + QStringLiteral("/msgbox.log"); }
    QStringList lines() const; // raw log lines
    QList<Entry> entries() const;
    void clear();
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QTemporaryDir m_dir;
    QString m_answer;
    QByteArray m_oldLog, m_oldAnswer;
    bool m_hadLog = false, m_hadAnswer = false;
};

// The default printer of this process and of the programs it starts, for a test that prints to "the
// default printer": CUPS takes LPDEST before the user's and the machine's default, so such a test names
// the queue that stands for the default and neither needs nor changes the machine's. The old value
// comes back with the object's end.
class TestDefaultPrinter
{
public:
    explicit TestDefaultPrinter(const QByteArray &queue);
    ~TestDefaultPrinter();

private:
    QByteArray m_old;
    bool m_had = false;
};

// A small HTTP/1.1 server for downloads: a GET of a path in Files answers its content, any other path
// 404. Every requested path is recorded in Requested.
class TestHttpServer : public QTcpServer
{
public:
    explicit TestHttpServer(QObject *parent = nullptr);
    QHash<QByteArray, QByteArray> Files;
    QList<QByteArray> Requested;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
quint16 FreeTcpPort();

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when unreadable.
qint64 ProcStatusKb(qint64 pid, const char *field);
// The processes running the program file `path` (by /proc/<pid>/exe), e.g. the Dremonts of a program
// folder.
QList<qint64> ProcessesOf(const QString &path);

// One row of ErrRecord.
struct ErrRecordRow
{
    QString productName;
    QString totalCompany;
    QString oper;
    QString errType;
    QString errInfo;
    QString errTime; // "yyyy-MM-dd HH:mm:ss", local time
};

// The ErrRecord rows of folder/Quorlan.db in the order written; empty when it cannot be read.
QList<ErrRecordRow> ReadErrRecords(const QString &folder);

// The non-empty lines of a UTF-8 text file (a trace the programs or the stand-ins write), each split
// at its tabs; empty when the file cannot be read.
QList<QStringList> ReadLines(const QString &path);

// Polls cond (running the event loop) until it is true or timeoutMs passes; returns its last value.
template <typename Cond> bool WaitFor(Cond cond, int timeoutMs = 10000);

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <typename Cond> bool WaitFor(Cond cond, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired())
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
