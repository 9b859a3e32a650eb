#pragma once
// The journal of the jobs that the task manager accepted: one small file per task in a private folder,
// written before the page is told that its job started and removed when the task ends, so that the
// jobs of a Quorlan that died (killed, crashed, the machine went down) are known at its next start.
//
// A task's file "<task id>.job" (mode 0600, folder 0700) holds the job parcel without its datasets
// ("Handle" .. "ReportSetPrinter", "ExportExcel", "DataID"); its modification time is the time the job
// was accepted. Nothing is forced to disk: the file outlives the process, as a killed Quorlan needs.
// Only one process at a time uses a folder (it holds the folder locked while the journal is open);
// another one's journal stays closed, and every operation on a closed journal does nothing.

#include "unitPublicData.h"

#include <QDateTime>
#include <QList>
#include <QString>

class TaskJournal
{
public:
    // A job that an earlier run accepted and never saw end.
    struct Job
    {
        qint32 TaskId = 0;
        TReportOperator ReportOperator = roPrint;
        QString ProductName;
        QString TotalCompany;
        QString Operator;
        QString PrintType;
        QString UseRange;
        qint32 PrintNumber = 0;
        QDateTime Accepted;
    };

    TaskJournal() = default;
    ~TaskJournal();
    TaskJournal(const TaskJournal &) = delete;
    TaskJournal &operator=(const TaskJournal &) = delete;

    // Makes the folder when missing and locks it. False (error says why) when it cannot be used or
    // another process holds it.
    bool Open(const QString &folder, QString *error = nullptr);
    bool IsOpen() const { return FDir >= 0; }

    // The jobs left by earlier runs, oldest first; their files are removed.
    QList<Job> TakeLeftovers();

    // Writes the task's file; false (error says why) when it could not be written.
    bool Add(qint32 taskId, const TReportData &data, qint32 handle, QString *error = nullptr);
    void Remove(qint32 taskId);

private:
    int FDir = -1; // the folder, open and locked while the journal is open
};
