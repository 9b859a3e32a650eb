#pragma once

#include <QString>

class DataRoot;
class DataSet;
class Parcel;
class ServerDatabase;
struct AppServerSettings;

// The update plug-in "Q7_Server_Update", asked by Lumbrel. Its answers come from the database tables
// and the files under the data root:
//
// "ProgramUpdate" (keys DatabaseId, Version, UpgradeVersion, OrganizationCode, CompanyName):
//   ProgramVersion (VersionNo, UpdateContents, ReleaseTime) lists the program versions, and
//   ProgramVersionFile (VersionNo, FileName, SaveDir, FileMd5, FileDir, FileVersionNumber, OSSFileName)
//   their files. "VersionCheck" holds the files of the installed version (empty when the server does not
//   know it); "NewVersion" is true when a version newer than the installed one exists (compared number by
//   number), with "UpdateContents" and "NewVersionFileList" of the newest version. A VersionNo that is not
//   four dot-separated numbers is never newer: it is logged and left out.
// "FileUpdate" (keys DatabaseId, OrganizationCode, CompanyName, FileDownloadID, UpgradeVersion):
//   FileUpdate (UpdateId, OrganizationCode, CompanyName, FileDownloadID, FileExplain, Forcibly,
//   CompressedFile, CompressedFileName, FileDownloadMode, FileDownloadAddress, Enabled) with its files
//   in FileUpdateFile (UpdateId, file fields as above). The newest enabled row whose organisation,
//   company and download id are empty or equal to the request's answers; none gives an empty "FileList".
// Both answers carry "Result" "成功" and "UpgradeServerConfig" (this server's own connection settings, the
// address being the settings' DownloadAddress or the one the client reached). An empty FileMd5 is filled
// with the digest of the file FileDir + FileName under the data root. A DatabaseId other than
// "UpgradeInfo" or an unknown FunctionName answers a Result other than "成功".
class UpdatePlugin
{
public:
    UpdatePlugin(const AppServerSettings &settings, ServerDatabase &database, const DataRoot &root)
        : m_settings(settings), m_database(database), m_root(root)
    {
    }

    // reachedAddress: the local address the client's connection arrived at.
    Parcel call(const Parcel &request, const QString &reachedAddress) const;

    // 1 when b is newer than a (or only a is not four dot-separated numbers), -1 when a is newer or b is
    // not four dot-separated numbers, 0 equal.
    static int compareVersion(const QString &a, const QString &b);

private:
    bool fileList(const QString &sql, const QVariant &key, DataSet &list, QString *error) const;
    void serverConfig(DataSet &config, const QString &reachedAddress) const;

    const AppServerSettings &m_settings;
    ServerDatabase &m_database;
    const DataRoot &m_root;
};
