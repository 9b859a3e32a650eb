/*
 * Provides the job record's error logging and Dremont's stage tracing and message boxes, which
 * share one caption.
 */
#include "unitReportJob.h"

#include "MsgBox.h"
#include "unitDatabase.h"

#include <QCoreApplication>
#include <QDateTime>

Q_LOGGING_CATEGORY(lcDremont, "quorlan.dremont", QtWarningMsg)

void TraceStage(const QString &stage)
{
    // noquote prints the stage text without quotes; the pid and epoch milliseconds are added after
    // it.
    qCDebug(lcDremont).noquote() << stage
                                 << QStringLiteral("pid=%1 at=%2")
                                        .arg(QCoreApplication::applicationPid())
                                        .arg(QDateTime::currentMSecsSinceEpoch());
}

void TReportJob::WriteErrRecord(const QString &errType, const QString &errInfo) const noexcept
{
    // With no database module nothing is recorded.
    if (dmDatabase)
        dmDatabase->WriteErrRecord(ProductName, TotalCompany, Operator, errType, errInfo);
}

QString JobMessageCaption()
{
    return QStringLiteral("Quorlan");
}

void ShowJobMessage(const QString &text)
{
    ShowMsgBox(text, 2, nullptr, JobMessageCaption());
}

void ShowErrorBox(const QString &text, QWidget *parent)
{
    ShowMsgBox(text, 3, parent, JobMessageCaption());
}
