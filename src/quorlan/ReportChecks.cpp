/*
 * Answers whether a report template or a company folder exists, either locally under the program
 * folder's Report tree or on the application server through dmQBServer. A local path is
 * Report/product/company/printType-useRange.rmf; a server path is the server root plus
 * product\company\. A path is built only after every name in it passes IsSafePathComponent, and a
 * name that fails counts as "does not exist". Each public check clears message first and sets it
 * only when it returns false.
 */
#include "ReportChecks.h"

#include "ProgramFolder.h"
#include "ServerReportDir.h"
#include "unitDatabase.h"
#include "unitPublicData.h"
#include "unitQBServer.h"

#include <QFileInfo>

namespace {

QString TemplateName(const TReportData &r)
{
    // Example: print type "A" and use range "B" give "A-B.rmf".
    return r.PrintType + u'-' + r.UseRange + QStringLiteral(".rmf");
}

bool SafeCompany(const TReportData &r)
{
    return IsSafePathComponent(r.ProductName) && IsSafePathComponent(r.TotalCompany);
}

bool SafeTemplate(const TReportData &r)
{
    return SafeCompany(r) && IsSafePathComponent(r.PrintType) && IsSafePathComponent(r.UseRange);
}

// Local look-ups ignore letter case, as the page's names were meant for a case-blind file system.
bool LocalTemplateExists(const QString &programFolder, const TReportData &r)
{
    if (!SafeTemplate(r))
        return false;
    const QString path =
        FindPathIgnoringCase(programFolder, QStringLiteral("Report/") + r.ProductName + u'/' +
                                                r.TotalCompany + u'/' + TemplateName(r));
    return QFileInfo(path).isFile();
}

bool LocalCompanyExists(const QString &programFolder, const TReportData &r)
{
    if (!SafeCompany(r))
        return false;
    const QString path = FindPathIgnoringCase(programFolder, QStringLiteral("Report/") + r.ProductName +
                                                                 u'/' + r.TotalCompany);
    return QFileInfo(path).isDir();
}

QString ServerCompanyFolder(const QString &root, const TReportData &r)
{
    // Server paths use backslashes and end with one, so a template name can be appended directly.
    return root + r.ProductName + u'\\' + r.TotalCompany + u'\\';
}

bool ServerTemplateExists(const TReportData &r)
{
    // Without a dmQBServer, or with an unsafe name, the server template counts as missing and the
    // server is never asked.
    if (!SafeTemplate(r) || !dmQBServer)
        return false;
    QString root;
    return GetServerReportDir(r, root) &&
           dmQBServer->RemoteFileExists(ServerCompanyFolder(root, r) + TemplateName(r));
}

} // namespace

bool GetServerReportDir(const TReportData &record, QString &folder)
{
    // A folder that is already known is kept, and the server is not asked again.
    if (!folder.isEmpty())
        return true;
    // A failure to read the setting is written to ErrRecord with the record's product, company and
    // operator.
    return ResolveServerReportDir(dmQBServer, folder, [&record](const QString &text) {
        if (dmDatabase)
            dmDatabase->WriteErrRecord(record.ProductName, record.TotalCompany, record.Operator,
                                       QStringLiteral("设置"), text);
    });
}

bool CheckLocalReportForUpload(const QString &programFolder, const TReportData &record, QString &message)
{
    message.clear();
    // When both names are given, the template file is checked; when either is empty, the company
    // folder is checked instead.
    if (!record.PrintType.isEmpty() && !record.UseRange.isEmpty()) {
        if (LocalTemplateExists(programFolder, record))
            return true;
        message = QStringLiteral("文件[") + TemplateName(record) + QStringLiteral("]不存在，无法上传！");
        return false;
    }
    if (LocalCompanyExists(programFolder, record))
        return true;
    message = QStringLiteral("文件夹[") + record.TotalCompany + QStringLiteral("]不存在，无法上传！");
    return false;
}

bool CheckServerReportForDownload(const TReportData &record, QString &message)
{
    message.clear();
    if (!record.PrintType.isEmpty() && !record.UseRange.isEmpty()) {
        if (ServerTemplateExists(record))
            return true;
        message =
            QStringLiteral("服务端文件[") + TemplateName(record) + QStringLiteral("]不存在，无法下载！");
        return false;
    }
    // The company folder on the server needs safe product and company names, a server connection
    // and a resolved root.
    if (SafeCompany(record) && dmQBServer) {
        QString root;
        if (GetServerReportDir(record, root) &&
            dmQBServer->RemoteDirectoryExists(ServerCompanyFolder(root, record)))
            return true;
    }
    message = QStringLiteral("服务端文件夹[") + record.TotalCompany + QStringLiteral("]不存在，无法下载！");
    return false;
}

namespace {
// The print type is checked first, so when both names are empty only printType is reported.
bool RequireTemplateNames(const TReportData &record, QString &message)
{
    if (record.PrintType.isEmpty()) {
        message = QStringLiteral("参数[printType]不能为空！");
        return false;
    }
    if (record.UseRange.isEmpty()) {
        message = QStringLiteral("参数[useRange]不能为空！");
        return false;
    }
    return true;
}
} // namespace

bool CheckLocalReportExists(const QString &programFolder, const TReportData &record, QString &message)
{
    message.clear();
    if (!RequireTemplateNames(record, message))
        return false;
    if (LocalTemplateExists(programFolder, record))
        return true;
    message = QStringLiteral("文件[") + TemplateName(record) + QStringLiteral("]不存在！");
    return false;
}

bool CheckServerReportExists(const TReportData &record, QString &message)
{
    message.clear();
    if (!RequireTemplateNames(record, message))
        return false;
    if (ServerTemplateExists(record))
        return true;
    message = QStringLiteral("服务端文件[") + TemplateName(record) + QStringLiteral("]不存在！");
    return false;
}
