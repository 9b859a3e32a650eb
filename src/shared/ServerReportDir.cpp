#include "ServerReportDir.h"

#include "DataSet.h"
#include "unitQBServer.h"

QString GetServerReportDir(TdmQBServer *server, const std::function<void(const QString &text)> &onFailure)
{
    const QString defaultFolder = QStringLiteral("X:\\ReportServer\\");
    if (!server)
        return defaultFolder;
    try {
        // The server knows this query by its exact text.
        const QString sql = QStringLiteral("SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet")
                            + QString(38, u' ')
                            + QStringLiteral("WHERE OrganizationCode = 'qelQuorlan' AND SetName = '服务端报表保存目录'");
        DataSet rows;
        if (!server->OpenSQL(sql, rows) || rows.isEmpty())
            return defaultFolder;
        rows.first();
        QString folder = rows.asString(u"SetValue1");
        if (folder.isEmpty())
            return defaultFolder;
        if (!folder.endsWith(u'\\'))
            folder += u'\\';
        return folder;
    } catch (const std::exception &e) {
        if (onFailure)
            onFailure(QStringLiteral("获取服务端报表保存目录报错：") + QString::fromUtf8(e.what()));
    }
    return defaultFolder;
}
