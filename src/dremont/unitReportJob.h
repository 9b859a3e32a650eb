#pragma once
// The job record of one Dremont process: what the job parcel asked for and where its templates live.

#include <QLoggingCategory>
#include <QString>

#include "MessageLayer.h"

class QWidget;

struct TReportJob
{
    QString LocalReportDir;  // the program folder followed by "Report/"
    QString ServerReportDir; // the server's template root, ending in a backslash; empty until known
    HWND32 CallerWnd = 0;    // the task manager's window, from the command line
    qint32 DataID = 0;       // the task id, from the command line
    quint8 ReportOperator = 0;
    QString ProductName;
    QString TotalCompany;
    QString Operator;
    QString PrintType;
    QString UseRange;
    QString Printer;
    qint32 PrintNumber = 0;
    qint32 JobResult = 0; // TJobResult; set only by template transfers
    QString ReportSetPrinter;
    bool ExportExcel = false;
    QString LocalVersionIni;
    QString ServerVersionIni;
    QString VersionKey;

    // Writes a row into the local error log with the job's product, company and operator.
    void WriteErrRecord(const QString &errType, const QString &errInfo) const noexcept;
};

// Dremont's plain message box: the text, one OK button, the application's title as caption.
void ShowJobMessage(const QString &text);

// The application's report of an error that escaped a window's handler: its text in an error box.
void ShowErrorBox(const QString &text, QWidget *parent = nullptr);

// The caption of Dremont's plain message boxes.
QString JobMessageCaption();

// Diagnostics of the job's stages on stderr (QT_LOGGING_RULES="quorlan.dremont.debug=true"); each line
// ends with the process and the wall-clock time in milliseconds ("pid=<pid> at=<ms since the epoch>"),
// so that the stages of one print request can be told from those of other Dremonts and lined up with
// the other programs' times.
Q_DECLARE_LOGGING_CATEGORY(lcDremont)
void TraceStage(const QString &stage);
