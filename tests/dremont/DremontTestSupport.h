#pragma once
// Dremont's test fixtures on top of the project's test support: a program folder with Dremont in it,
// an isolated environment, the scripted message box and the folder's error records.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

#include "MessageLayer.h"
#include "TestSupport.h"

class TdmQBServer;

class DremontFolder
{
public:
    // Lays the folder out; false with error set when something is missing. Config.ini names a
    // loopback address where no application server listens, unless a test writes its own.
    bool create();
    QString error;

    QString path() const { return FProgram->path(); } // ends in "/"
    QProcessEnvironment environment() const;

    // Starts the folder's Dremont with these arguments. With traces, its stage traces (quorlan.dremont)
    // are switched on and its stderr is left for the test to read.
    void start(QProcess &process, const QStringList &arguments, bool traces = false) const;

    // Makes this process use the folder's environment, database and scripted message box.
    void useInProcess();

    // Texts of the message boxes shown so far (by Dremont or by this process).
    QStringList messageBoxes() const;
    void clearMessageBoxes();
    QList<ScriptedMsgBox::Entry> boxes() const; // kind, caption and text of each box so far
    // The button that the scripted boxes answer from now on ("yes", "no", "ok", "cancel", or empty for
    // each box's default), in this process and in the Dremont processes started afterwards.
    void setAnswer(const QString &answer);

    // ErrInfo of every error record in the folder's database, oldest first.
    QStringList errorInfos() const;
    int errorRecordCount() const { return int(errorInfos().size()); }
    QString lastErrorInfo() const;

    // Sends a message to window from a process of its own (msgtool).
    bool sendFromOtherProcess(HWND32 window, quint32 msg, quint64 wParam, const QString &copyData) const;

    ~DremontFolder();

private:
    std::unique_ptr<TestProgramFolder> FProgram;
    std::unique_ptr<IsolatedEnvironment> FEnv;
    std::unique_ptr<ScriptedMsgBox> FBoxes;
    bool FOwnDatabase = false;
};

// Makes server modules that point at a loopback port nobody listens on.
std::function<std::unique_ptr<TdmQBServer>()> UnreachableServerFactory();

// Where cups-pdf puts the jobs of this user, and the texts (pdftotext) of the finished PDFs whose
// name begins with title, oldest job first.
// queue: "PDF" (when none is named), "QuorlanBind", the second queue of scripts/start-cups.sh, or
// "QuorlanCopy", the raw queue that keeps each document exactly as sent.
QString PrintedPdfFolder(const QString &queue = QStringLiteral("PDF"));
QStringList PrintedPdfTexts(const QString &title, const QString &queue = QStringLiteral("PDF"));
void RemovePrintedPdfs(const QString &title); // from every queue's folder

// Screenshots of windows for a person to look at, under the test output ($QUORLAN_TEST_OUTPUT).
QString TestOutputDir();
void SaveScreenshot(QWidget *window, const QString &name);

// Runs action on the next modal window (other than the ones open now) once it is up, from a timer, so
// that a test can drive a window while the code under test waits in its exec(). When no such window
// comes within the time, or the action leaves a check failed, every open dialog is rejected so that
// the waiting code returns and the test reports the failure.
void OnNextModal(std::function<void(QWidget *)> action, int timeoutMs = 15000);
