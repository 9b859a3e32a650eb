#pragma once
// The main road of a print request through the real programs: a running appserver, Quorlan started
// from a temporary copy of dist/desktop (with the real Dremont beside it), a WebSocket page, and the
// CUPS "PDF" queue. Used by the end-to-end tests and by the benchmark of the road.

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <memory>

#include "AppServerFixture.h"
#include "ReportModel.h"
#include "TestSupport.h"

class E2ERoad
{
public:
    E2ERoad();
    ~E2ERoad();

    // Set before start(): Quorlan starts only once its Config.ini, written by start(), is two seconds
    // old, as on an installed system (Quorlan trusts its cache of that file only from then on).
    bool settledConfig = false;
    // Set before start(): added to Quorlan's environment (and so to its Dremonts'), e.g. a DISPLAY.
    QProcessEnvironment extraEnvironment;
    // Set before start(): Quorlan's [ParamConfig] AllowedOrigins; the road's own page then sends the
    // first of them as its origin.
    QStringList allowedOrigins;

    // Starts the appserver and Quorlan (with Dremont's stage traces on its stderr) and opens the page.
    bool start(QString *error);

    QString app() const { return FProgram->path(); } // the program folder, ending in "/"
    qint64 quorlanPid() const { return FQuorlan.processId(); }
    // The environment Quorlan runs in (after start()), for starting it again.
    QProcessEnvironment quorlanEnvironment() const { return FQuorlan.processEnvironment(); }
    AppServerFixture server;

    // A template of the road: a "Header" text, a "PrintNumber" text and one row per DataSet1 "Name".
    static ReportTemplate NamesTemplate(const QString &title, const QString &header, int rows = 1);
    bool writeLocalTemplate(const QString &relative, const ReportTemplate &report);
    bool writeServerTemplate(const QString &serverPath, const ReportTemplate &report);

    // Sends one request and waits for its reply (empty when none came).
    QString ask(const QString &request, int timeoutMs = 15000);

    // Sends one request without waiting; replies() then holds each reply with the time it came.
    void send(const QString &request);
    QList<QPair<QString, qint64>> replies() const { return FReplies; }

    // Lines of the tray's trace of one kind (fields after the time and the kind); times, when given,
    // receives each line's time (ms since the epoch).
    QList<QStringList> uiTrace(const QString &kind, QList<qint64> *times = nullptr) const;
    // Dremont's stage traces so far: stage text -> wall-clock ms, in arrival order; only those of the
    // process `pid` when one is given.
    QList<QPair<QString, qint64>> stages(qint64 pid = 0) const;
    // Whether the Dremont `pid` has traced `stage`.
    bool stageSeen(const QString &stage, qint64 pid) const;
    // The Dremont that took a job's parcel at or after `since` (ms since the epoch); 0 while none has.
    qint64 jobDremont(qint64 since) const;
    // The road's running Dremonts but the spare that waits for the next job.
    QList<qint64> busyDremonts() const;
    // What Quorlan and the programs it started have written so far (stdout and stderr together).
    QByteArray output() const { return FOutput; }
    QList<ScriptedMsgBox::Entry> messageBoxes() const { return FBoxes->entries(); }
    QList<ErrRecordRow> errorRecords() const { return ReadErrRecords(app()); }
    // Quits Quorlan as a user would (SIGTERM: the tray program closes for good); true when it ended.
    bool quitQuorlan(int timeoutMs = 10000);

    qint64 quorlanStartedAt = 0; // when Quorlan was started (ms since the epoch)
    qint64 lastSentAt = 0;       // when ask() sent its request (ms since the epoch)
    qint64 lastReplyAt = 0;      // when its reply came

private:
    std::unique_ptr<TestProgramFolder> FProgram;
    std::unique_ptr<IsolatedEnvironment> FEnv;
    std::unique_ptr<ScriptedMsgBox> FBoxes;
    QProcess FQuorlan;
    QByteArray FOutput;
    QString FTracePath;
    std::unique_ptr<QWebSocket> FPage;
    QStringList FReceived;
    QList<QPair<QString, qint64>> FReplies;
};

// A page's request: {"actionType":action,"requestId":id,"version":"1.0","param":{params}}.
QString PageRequest(const QString &action, const QString &id, const QString &params);
// Quorlan's answer that the request was taken ("接口调用成功").
QString TakenReply(const QString &action, const QString &id);

// A "param" object's datasetList member for DataSet1 rows of "Name".
QString JsonNames(const QStringList &names);
// The same rows as a compressed XML text (zlib of GBK bytes, Base64).
QString CompressedXmlNames(const QStringList &names);
