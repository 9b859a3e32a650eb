#pragma once
// A temporary program folder for Dremont's tests: a copy of the Dremont program, a local database,
// Config.ini, a private message-layer runtime folder and a scripted message box.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "MessageLayer.h"

class TdmQBServer;

class DremontFolder
{
public:
    DremontFolder();
    ~DremontFolder();

    // Lays the folder out; false with error set when something is missing.
    bool create();
    QString error;
    // Config.ini of the folder; by default the application server is a loopback port nobody serves.
    QString configText = QStringLiteral("[ParamConfig]\nAddress=127.0.0.1\n");

    QString path() const; // ending in "/"
    QProcessEnvironment environment() const;

    // Starts the folder's Dremont with these arguments.
    void start(QProcess &process, const QStringList &arguments) const;

    // Makes this process use the folder's database, message box log and runtime folder, as Dremont does.
    void useInProcess();

    // Texts of the message boxes shown so far (by Dremont or by this process).
    QStringList messageBoxes() const;
    void clearMessageBoxes();

    // ErrInfo of every error record in the folder's database, oldest first.
    QStringList errorInfos() const;
    int errorRecordCount() const { return int(errorInfos().size()); }
    QString lastErrorInfo() const;

    // Sends a message to window from a process of its own (the message tool).
    bool sendFromOtherProcess(HWND32 window, quint32 msg, quint64 wParam, const QString &copyData) const;

    QString messageBoxLog() const;

private:
    std::unique_ptr<QTemporaryDir> FDir;
    bool FOwnDatabase = false;
};

// Makes server modules that point at a loopback port nobody listens on.
std::function<std::unique_ptr<TdmQBServer>()> UnreachableServerFactory();

// Where cups-pdf puts the jobs of this user, and the texts (pdftotext) of the finished PDFs whose
// name begins with title, oldest job first.
QString PrintedPdfFolder();
QStringList PrintedPdfTexts(const QString &title);
void RemovePrintedPdfs(const QString &title);
