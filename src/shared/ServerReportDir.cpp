/*
 * Looks up the server-side report folder in the PublicSet table through the given server
 * connection, with a fixed default to fall back on. ResolveServerReportDir tells a known folder
 * from an unknown one, which happens when there is no server or the query failed with the
 * connection down. GetServerReportDir turns an unknown folder into the default.
 */
#include "ServerReportDir.h"

#include "DataSet.h"
#include "unitQBServer.h"

namespace {
const QString kDefaultFolder = QStringLiteral("X:\\ReportServer\\");
}

bool ResolveServerReportDir(TdmQBServer *server, QString &folder,
                            const std::function<void(const QString &text)> &onFailure)
{
    if (!server)
        return false;
    try {
        // The server knows this query by its exact text.
        const QString sql =
            QStringLiteral("SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet") + QString(38, u' ') +
            QStringLiteral("WHERE OrganizationCode = 'qelQuorlan' AND SetName = '服务端报表保存目录'");
        DataSet rows;
        if (!server->OpenSQL(sql, rows)) {
            // A query the server refused leaves the default; one that never reached it tells nothing.
            if (!server->Connected())
                return false;
            folder = kDefaultFolder;
            return true;
        }
        QString value;
        if (!rows.isEmpty()) {
            rows.first();
            value = rows.asString(u"SetValue1");
        }
        // A non-empty value gets one trailing backslash: "D:\Reports" becomes "D:\Reports\", and a
        // value already ending in one is kept as it is.
        if (value.isEmpty())
            value = kDefaultFolder;
        else if (!value.endsWith(u'\\'))
            value += u'\\';
        folder = value;
        return true;
    } catch (const std::exception &e) {
        if (onFailure)
            onFailure(QStringLiteral("获取服务端报表保存目录报错：") + QString::fromUtf8(e.what()));
    }
    folder = kDefaultFolder;
    return true;
}

QString GetServerReportDir(TdmQBServer *server, const std::function<void(const QString &text)> &onFailure)
{
    QString folder;
    if (!ResolveServerReportDir(server, folder, onFailure))
        return kDefaultFolder;
    return folder;
}
