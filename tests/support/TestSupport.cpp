/*
 * Fixtures that keep a test apart from the machine and from other tests. Several classes set
 * environment variables in their constructor or in apply(): the home and XDG folders, the default
 * print queue, and the scripted message box's log and answer. Their destructors put the old values
 * back or unset the variables. environment() hands the same values to a QProcessEnvironment for
 * child programs. Beside these are a folder copier for private program folders, process stopping
 * and /proc readers, readers for trace files and ErrRecord rows, and a small HTTP server built on
 * QTcpServer.
 */
#include "TestSupport.h"

#include "DataSet.h"
#include "unitDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

void StopProcess(QProcess &process, int graceMs)
{
    // A process that never started or has already ended returns at once, without waiting.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // terminate() asks with SIGTERM and kill() follows only after graceMs. The last wait reaps the
    // process, so the QProcess is not destroyed while it still runs, which Qt would report as a
    // warning.
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished();
    }
}

bool CopyFolder(const QString &source, const QString &target)
{
    QDir src(source);
    // mkpath also succeeds when target exists; a missing source fails at once.
    if (!src.exists() || !QDir().mkpath(target))
        return false;
    bool ok = true;
    const QFileInfoList entries =
        src.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        const QString to = target + QLatin1Char('/') + info.fileName();
        // Only real folders are descended into; a symbolic link to a folder falls through to the
        // file branch.
        if (info.isDir() && !info.isSymLink()) {
            // The call comes before "&& ok", so an earlier failure does not stop the remaining
            // entries from being copied.
            ok = CopyFolder(info.filePath(), to) && ok;
        } else if (info.fileName().endsWith(QLatin1StringView("-wal")) ||
                   info.fileName().endsWith(QLatin1StringView("-shm"))) {
            continue; // a running program's database journal is not part of the installation
        } else {
            // QFile::copy does not overwrite an existing file, so any old copy is removed first.
            QFile::remove(to);
            ok = QFile::copy(info.filePath(), to) && ok;
            // Owner write is added so a test can change the copy of a read-only file.
            QFile::setPermissions(to, info.permissions() | QFileDevice::WriteOwner);
        }
    }
    return ok;
}

TestProgramFolder::TestProgramFolder(const QString &source)
{
    // QUORLAN_DIST_DIR is a string literal joined with "/desktop" at compile time.
    const QString from = source.isEmpty() ? QStringLiteral(QUORLAN_DIST_DIR "/desktop") : source;
    // The copy counts only if the temporary folder exists and every entry was copied.
    m_valid = m_dir.isValid() && CopyFolder(from, m_dir.path());
}

IsolatedEnvironment::IsolatedEnvironment()
{
    if (m_dir.isValid()) {
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        QDir(m_dir.path()).mkpath(QStringLiteral("config"));
        QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
        QDir(m_dir.path()).mkpath(QStringLiteral("xdg-runtime"));
        // Both runtime folders are limited to owner-only access, which the XDG base-directory
        // rules require of XDG_RUNTIME_DIR.
        QFile::setPermissions(runtimeDir(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(m_dir.path() + QStringLiteral("/xdg-runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

namespace {
// One list serves apply() and environment(), so the process and its children get the same four
// variables.
QList<QPair<QByteArray, QString>> isolatedVariables(const QString &root, const QString &runtime)
{
    return {
        {"HOME", root + QStringLiteral("/home")},
        {"XDG_CONFIG_HOME", root + QStringLiteral("/config")},
        {"XDG_RUNTIME_DIR", root + QStringLiteral("/xdg-runtime")},
        {"QUORLAN_RUNTIME_DIR", runtime},
    };
}
} // namespace

void IsolatedEnvironment::apply()
{
    // A second apply() would save the isolated values as the old ones; the guard keeps the first
    // saved set.
    if (m_applied)
        return;
    m_applied = true;
    for (const auto &[name, value] : isolatedVariables(root(), runtimeDir())) {
        // Variables that were set and variables that were not are recorded apart, so the
        // destructor can unset the ones that were absent.
        if (qEnvironmentVariableIsSet(name.constData()))
            m_saved.append({name, qgetenv(name.constData())});
        else
            m_unset.append(name);
        qputenv(name.constData(), value.toUtf8());
    }
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    // Without apply() both lists are empty and the destructor leaves the environment alone.
    for (const auto &[name, value] : std::as_const(m_saved))
        qputenv(name.constData(), value);
    for (const QByteArray &name : std::as_const(m_unset))
        qunsetenv(name.constData());
}

QProcessEnvironment IsolatedEnvironment::environment(QProcessEnvironment base) const
{
    // environment() does not need apply(); it fills a copy of base, which by default is the system
    // environment at call time.
    for (const auto &[name, value] : isolatedVariables(root(), runtimeDir()))
        base.insert(QString::fromLatin1(name), value);
    return base;
}

TestDefaultPrinter::TestDefaultPrinter(const QByteArray &queue)
{
    m_had = qEnvironmentVariableIsSet("LPDEST");
    m_old = qgetenv("LPDEST");
    qputenv("LPDEST", queue);
}

TestDefaultPrinter::~TestDefaultPrinter()
{
    if (m_had)
        qputenv("LPDEST", m_old);
    else
        qunsetenv("LPDEST");
}

ScriptedMsgBox::ScriptedMsgBox(const QString &answer)
{
    // The same save-and-restore pattern as LPDEST, once for each of the two variables.
    m_hadLog = qEnvironmentVariableIsSet("QUORLAN_MSGBOX_LOG");
    m_oldLog = qgetenv("QUORLAN_MSGBOX_LOG");
    m_hadAnswer = qEnvironmentVariableIsSet("QUORLAN_MSGBOX_ANSWER");
    m_oldAnswer = qgetenv("QUORLAN_MSGBOX_ANSWER");
    qputenv("QUORLAN_MSGBOX_LOG", logPath().toUtf8());
    setAnswer(answer);
}

ScriptedMsgBox::~ScriptedMsgBox()
{
    if (m_hadLog)
        qputenv("QUORLAN_MSGBOX_LOG", m_oldLog);
    else
        qunsetenv("QUORLAN_MSGBOX_LOG");
    if (m_hadAnswer)
        qputenv("QUORLAN_MSGBOX_ANSWER", m_oldAnswer);
    else
        qunsetenv("QUORLAN_MSGBOX_ANSWER");
}

void ScriptedMsgBox::setAnswer(const QString &answer)
{
    m_answer = answer;
    // An empty answer unsets the variable, so ShowMsgBox falls back to its default button.
    if (answer.isEmpty())
        qunsetenv("QUORLAN_MSGBOX_ANSWER");
    else
        qputenv("QUORLAN_MSGBOX_ANSWER", answer.toUtf8());
}

QStringList ScriptedMsgBox::lines() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The trailing newline leaves an empty last piece, which is dropped; empty lines inside the
    // log are kept.
    if (!out.isEmpty() && out.constLast().isEmpty())
        out.removeLast();
    return out;
}

QList<ScriptedMsgBox::Entry> ScriptedMsgBox::entries() const
{
    QList<Entry> out;
    for (const QString &line : lines()) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        Entry e;
        // A line is "<kind>\tcaption\ttext". Missing parts give 0 or an empty string through
        // value(), and tabs inside the text are joined back: "1\tTitle\tA\\nB" gives kind 1,
        // caption "Title" and text "A" line break "B".
        e.kind = parts.value(0).toInt();
        e.caption = parts.value(1);
        QString text = parts.mid(2).join(QLatin1Char('\t'));
        text.replace(QLatin1StringView("\\r"), QStringLiteral("\r"));
        text.replace(QLatin1StringView("\\n"), QStringLiteral("\n"));
        e.text = text;
        out.append(e);
    }
    return out;
}

void ScriptedMsgBox::clear()
{
    QFile::remove(logPath());
}

QProcessEnvironment ScriptedMsgBox::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("QUORLAN_MSGBOX_LOG"), logPath());
    // The child's answer follows the last setAnswer, not the current environment of this process.
    if (m_answer.isEmpty())
        base.remove(QStringLiteral("QUORLAN_MSGBOX_ANSWER"));
    else
        base.insert(QStringLiteral("QUORLAN_MSGBOX_ANSWER"), m_answer);
    return base;
}

quint16 FreeTcpPort()
{
    QTcpServer server;
    // Port 0 lets the system choose a port; 0 is returned on failure so callers can check for it.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

qint64 ProcStatusKb(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const qsizetype length = qsizetype(qstrlen(field));
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The field must be followed directly by ':', so "Vm" does not match "VmRSS:". A line
        // "VmRSS:\t  12345 kB" gives 12345; a field that is not found gives -1.
        if (line.startsWith(field) && line.size() > length && line.at(length) == ':')
            return line.mid(length + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QList<qint64> ProcessesOf(const QString &path)
{
    // canonicalFilePath resolves links so the path compares equal to the target of
    // /proc/<pid>/exe; it is empty for a missing file, which gives an empty list.
    const QString program = QFileInfo(path).canonicalFilePath();
    QList<qint64> out;
    if (program.isEmpty())
        return out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Entries that are not numbers are skipped. Processes whose exe link cannot be read give
        // an empty target and never match.
        if (numeric && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == program)
            out << pid;
    }
    return out;
}

QList<QStringList> ReadLines(const QString &path)
{
    QList<QStringList> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &raw : f.readAll().split('\n'))
        if (!raw.isEmpty())
            out.append(QString::fromUtf8(raw).split(u'\t'));
    return out;
}

QList<ErrRecordRow> ReadErrRecords(const QString &folder)
{
    QList<ErrRecordRow> out;
    TdmDatabase db(folder);
    DataSet ds;
    // The column order of this SELECT fixes the valueAt indexes below; the two change together. A
    // failed query gives an empty list.
    if (!db.OpenSQL(QStringLiteral("SELECT ProductName, TotalCompany, Operator, ErrType, ErrInfo, ErrTime "
                                   "FROM ErrRecord ORDER BY rowid"),
                    ds))
        return out;
    for (int row = 0; row < ds.recordCount(); ++row) {
        ErrRecordRow r;
        r.productName = ds.valueAt(row, 0).toString();
        r.totalCompany = ds.valueAt(row, 1).toString();
        r.oper = ds.valueAt(row, 2).toString();
        r.errType = ds.valueAt(row, 3).toString();
        r.errInfo = ds.valueAt(row, 4).toString();
        r.errTime = ds.valueAt(row, 5).toString();
        out.append(r);
    }
    return out;
}

TestHttpServer::TestHttpServer(QObject *parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        // The loop takes every pending connection, since one signal may stand for several.
        while (QTcpSocket *s = nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray head = s->peek(s->bytesAvailable());
                // peek leaves the bytes buffered until the blank line ending the headers has
                // arrived, so a request split over several reads is handled at the last one.
                if (!head.contains("\r\n\r\n"))
                    return;
                s->readAll();
                // From "GET /a.zip HTTP/1.1" the second word, "/a.zip", is the exact key in Files,
                // query string included.
                const QByteArray path = head.split(' ').value(1);
                // The path is recorded before the lookup, so paths answered with 404 appear too.
                Requested.append(path);
                const auto it = Files.constFind(path);
                if (it != Files.constEnd()) {
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(it->size()) +
                             "\r\nConnection: close\r\n\r\n" + *it);
                } else {
                    s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                }
                s->disconnectFromHost();
            });
            // The socket is deleted once the peer or disconnectFromHost has closed the connection.
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}
