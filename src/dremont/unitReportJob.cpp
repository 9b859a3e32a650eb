#include "unitReportJob.h"

#include "MsgBox.h"
#include "unitDatabase.h"

void TReportJob::WriteErrRecord(const QString &errType, const QString &errInfo) const noexcept
{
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
