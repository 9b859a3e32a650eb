/*
 * Answers the update plug-in's two functions from database queries. ProgramUpdate picks the newest
 * well-formed program version and compares it with the client's; FileUpdate picks the newest
 * matching enabled update row. Both build their file lists through fileList, which fills in
 * missing MD5 digests from files under the data root, and both attach the one-row connection
 * settings made by serverConfig. A failed query or an unsupported request answers with only a
 * Result text other than Success.
 */
#include "UpdatePlugin.h"

#include "AppServerSettings.h"
#include "DataRoot.h"
#include "DataSet.h"
#include "FileVersion.h"
#include "Parcel.h"
#include "QBProtocol.h"
#include "ServerDatabase.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUpdate, "quorlan.appserver.update", QtInfoMsg)

namespace {

const QString Success = QStringLiteral("成功");

// Every answer starts from a Parcel holding only Result; success answers then add their data sets
// beside it.
Parcel result(const QString &text)
{
    Parcel answer;
    answer.putText(QStringLiteral("Result"), text);
    return answer;
}

} // namespace

int UpdatePlugin::compareVersion(const QString &a, const QString &b)
{
    return CompareVersionText(a, b);
}

bool UpdatePlugin::fileList(const QString &sql, const QVariant &key, DataSet &list, QString *error) const
{
    if (!m_database.select(sql, {key}, list, error))
        return false;
    const int md5 = list.fieldIndex(u"FileMd5");
    for (int row = 0; row < list.recordCount(); ++row) {
        // Only rows with an empty FileMd5 are hashed; a row whose path does not map under the data
        // root, or whose file cannot be opened, keeps its empty digest and stays in the list.
        if (!list.valueAt(row, md5).toString().isEmpty())
            continue;
        QString path;
        // FileDir and FileName are joined as they stand: FileDir "bin/" and FileName "app.exe"
        // give the server path "bin/app.exe".
        const QString serverPath = list.valueAt(row, list.fieldIndex(u"FileDir")).toString() +
                                   list.valueAt(row, list.fieldIndex(u"FileName")).toString();
        QFile file;
        if (!m_root.map(serverPath, &path))
            continue;
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash hash(QCryptographicHash::Md5);
        // addData reads the open file to its end, and the digest is stored as lowercase hex text.
        hash.addData(&file);
        list.setValueAt(row, md5, QString::fromLatin1(hash.result().toHex()));
    }
    list.first();
    return true;
}

void UpdatePlugin::serverConfig(DataSet &config, const QString &reachedAddress) const
{
    // An empty DownloadAddress falls back to the address the connection reached; both node address
    // fields get the same value.
    const QString address =
        m_settings.downloadAddress.isEmpty() ? reachedAddress : m_settings.downloadAddress;
    // The fields are cleared and declared first, then the set is created and given its single row
    // of this server's settings; nodeId fills both NodeCode and UserNodeCode.
    config.clearFields();
    config.addField(QStringLiteral("TransferKey"));
    config.addField(QStringLiteral("NodeCode"));
    config.addField(QStringLiteral("NodeAddress"));
    config.addField(QStringLiteral("AddressingPort"), FieldType::Integer, 0);
    config.addField(QStringLiteral("UserNodeCode"));
    config.addField(QStringLiteral("UserNodeAddress"));
    config.addField(QStringLiteral("UserNodeMsgPort"), FieldType::Integer, 0);
    config.addField(QStringLiteral("UserNodeTaskPort"), FieldType::Integer, 0);
    config.addField(QStringLiteral("UserId"));
    config.addField(QStringLiteral("UserPassword"));
    config.createDataSet();
    config.appendRow();
    config.setValue(u"TransferKey", m_settings.transferKey);
    config.setValue(u"NodeCode", m_settings.nodeId);
    config.setValue(u"NodeAddress", address);
    config.setValue(u"AddressingPort", int(m_settings.addressingPort));
    config.setValue(u"UserNodeCode", m_settings.nodeId);
    config.setValue(u"UserNodeAddress", address);
    config.setValue(u"UserNodeMsgPort", int(m_settings.messagePort));
    config.setValue(u"UserNodeTaskPort", int(m_settings.taskPort));
    config.setValue(u"UserId", m_settings.userId);
    config.setValue(u"UserPassword", m_settings.userPassword);
    config.first();
}

Parcel UpdatePlugin::call(const Parcel &request, const QString &reachedAddress) const
{
    const QString function = request.text(u"FunctionName");
    // DatabaseId is checked, case-insensitively, before the function name, so a wrong id gets the
    // same failure answer whatever the function.
    if (request.text(u"DatabaseId").compare(QBProtocol::databaseId(), Qt::CaseInsensitive) != 0)
        return result(QStringLiteral("数据库不存在"));
    const QString files =
        QStringLiteral("FileName, SaveDir, FileMd5, FileDir, FileVersionNumber, OSSFileName");
    QString error;
    DataSet config;
    serverConfig(config, reachedAddress);

    if (function.compare(QLatin1String("ProgramUpdate"), Qt::CaseInsensitive) == 0) {
        const QString installed = request.text(u"Version");
        DataSet versions;
        if (!m_database.select(QStringLiteral("SELECT VersionNo, UpdateContents FROM ProgramVersion"), {},
                               versions, &error)) {
            qCWarning(lcUpdate) << "ProgramUpdate:" << error;
            return result(QStringLiteral("查询失败"));
        }
        // newest stays -1 when no VersionNo is well formed, and NewVersion is then false.
        int newest = -1;
        for (int row = 0; row < versions.recordCount(); ++row) {
            const QString v = versions.valueAt(row, 0).toString();
            if (!IsVersionText(v)) {
                // Never newer than anything: it would be offered again at every start.
                qCWarning(lcUpdate) << "ProgramVersion" << v << "is left out: not four dot-separated numbers";
                continue;
            }
            if (newest < 0 || compareVersion(versions.valueAt(newest, 0).toString(), v) == 1)
                newest = row;
        }
        const QString sql =
            QStringLiteral("SELECT ") + files +
            QStringLiteral(" FROM ProgramVersionFile WHERE VersionNo = ? ORDER BY SaveDir, FileName");
        DataSet check;
        if (!fileList(sql, installed, check, &error))
            return result(QStringLiteral("查询失败"));
        Parcel answer = result(Success);
        answer.putDataSet(QStringLiteral("VersionCheck"), check);
        answer.putDataSet(QStringLiteral("UpgradeServerConfig"), config);
        const QString newestVersion = newest >= 0 ? versions.valueAt(newest, 0).toString() : QString();
        const bool isNew =
            newest >= 0 && newestVersion != installed && compareVersion(installed, newestVersion) == 1;
        answer.putBoolean(QStringLiteral("NewVersion"), isNew);
        if (isNew) {
            DataSet list;
            // Only a newer version costs a second query for its files.
            if (!fileList(sql, newestVersion, list, &error))
                return result(QStringLiteral("查询失败"));
            answer.putText(QStringLiteral("UpdateContents"), versions.valueAt(newest, 1).toString());
            answer.putDataSet(QStringLiteral("NewVersionFileList"), list);
        }
        return answer;
    }

    if (function.compare(QLatin1String("FileUpdate"), Qt::CaseInsensitive) == 0) {
        DataSet rows;
        // The highest UpdateId comes first and only row 0 is used; an empty OrganizationCode,
        // CompanyName or FileDownloadID in a row matches every request.
        const QString pick = QStringLiteral(
            "SELECT UpdateId, FileExplain, Forcibly, CompressedFile, CompressedFileName, FileDownloadMode, "
            "FileDownloadAddress FROM FileUpdate WHERE Enabled <> 0 AND OrganizationCode IN ('', ?) "
            "AND CompanyName IN ('', ?) AND FileDownloadID IN ('', ?) ORDER BY UpdateId DESC");
        if (!m_database.select(pick,
                               {request.text(u"OrganizationCode"), request.text(u"CompanyName"),
                                request.text(u"FileDownloadID")},
                               rows, &error)) {
            qCWarning(lcUpdate) << "FileUpdate:" << error;
            return result(QStringLiteral("查询失败"));
        }
        Parcel answer = result(Success);
        DataSet list;
        const QString sql =
            QStringLiteral("SELECT ") + files +
            QStringLiteral(" FROM FileUpdateFile WHERE UpdateId = ? ORDER BY SaveDir, FileName");
        // With no matching row, -1 is the key, so the file query still runs and FileList is still
        // sent, while the descriptive fields below are left out.
        const QVariant id = rows.recordCount() > 0 ? rows.valueAt(0, 0) : QVariant(-1);
        if (!fileList(sql, id, list, &error))
            return result(QStringLiteral("查询失败"));
        if (rows.recordCount() > 0) {
            answer.putText(QStringLiteral("FileExplain"), rows.valueAt(0, 1).toString());
            answer.putBoolean(QStringLiteral("Forcibly"), rows.valueAt(0, 2).toInt() != 0);
            answer.putBoolean(QStringLiteral("CompressedFile"), rows.valueAt(0, 3).toInt() != 0);
            answer.putText(QStringLiteral("CompressedFileName"), rows.valueAt(0, 4).toString());
            answer.putText(QStringLiteral("FileDownloadMode"), rows.valueAt(0, 5).toString());
            answer.putText(QStringLiteral("FileDownloadAddress"), rows.valueAt(0, 6).toString());
        }
        answer.putDataSet(QStringLiteral("FileList"), list);
        answer.putDataSet(QStringLiteral("UpgradeServerConfig"), config);
        return answer;
    }
    // The name of the unsupported function is appended to the Result text.
    return result(QStringLiteral("不支持的功能：") + function);
}
