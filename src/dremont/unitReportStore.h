#pragma once
// The template store of a Dremont job: the local "Report/" tree, its mirror below the server's report
// folder, the version.ini files on both sides and the transfers between them.
//
// Local tree:  <program>/Report/ProductName/TotalCompany/PrintType-UseRange.rmf (+ version.ini,
//              Public/PrintType.rmf), <program>/Report/ProductName/Public/PrintType.rmf and
//              <program>/Report/模版/[空报表].rmf. Names are looked up ignoring letter case.
// Server tree: ServerReportDir + ProductName\TotalCompany\..., reached only through TdmQBServer.
//
// Names that come with the job (product, company, print type, use range) and names from server
// listings must be safe single path components; otherwise the operation raises Exception and no
// path is built from them.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "unitReportJob.h"

class TdmQBServer;

class TReportStore
{
public:
    // Creates the server module on first need; the default creates one with the program's settings.
    using ServerFactory = std::function<std::unique_ptr<TdmQBServer>()>;

    explicit TReportStore(TReportJob &job, ServerFactory factory = {});
    ~TReportStore();
    TReportStore(const TReportStore &) = delete;
    TReportStore &operator=(const TReportStore &) = delete;

    // Server module (created once) and, when connected, the server template folder.
    void EnsureServer();
    // Creates the server module and starts connecting without waiting, so that the connection is
    // made while the job is still being handed over; EnsureServer then waits for it.
    void ConnectServerSoon();
    // Fills ServerReportDir once from the server's settings ("X:\ReportServer\" by default), as soon
    // as the server can be asked; it stays empty while the connection is down.
    void LoadServerReportDir();
    // Sets the version-file paths and key of the job; makes sure the server's version.ini exists,
    // except for a download (which creates nothing on the server) and for an upload with nothing to
    // upload. The server's path stays empty until the server's folder is known.
    bool PrepareVersionFiles();
    // True when the server's version of the job's template is greater than the local one.
    bool ServerVersionNewer();
    // Copies the server's version of VersionKey into the local version.ini. A value that could not
    // be read from the server is not written.
    bool SyncLocalVersion();
    // Raises the server's version of VersionKey by one, atomically on the server; newValue (when
    // given) receives the server's value after the raise.
    bool BumpServerVersion(int *newValue = nullptr);
    // The job's template, downloaded or copied from a fallback when missing. False when none is there.
    bool LocateReportFile(QString &path);
    // Copies the company's or product's "Public" template, else the blank template, onto the job's path.
    void CopyFromTemplate();
    // Upload (operator 3) and download (operator 4) of one template or the whole company folder.
    void UploadReports();
    void DownloadReports();
    // Names of the entries of a folder matching a mask (letters ignoring case), hidden ones left out.
    static bool ListFiles(const QString &folder, const QString &mask, QStringList &names);

    // The lower-case MD5 of a file's content; empty when the file cannot be read.
    static QString FileMD5(const QString &path);

    // Paths of the job (raise Exception when a name of the job is not a safe path component).
    QString ReportFilePath() const;       // local template
    QString LocalCompanyDir() const;      // local company folder, ending in "/"
    QString ServerCompanyDir() const;     // server company folder, ending in "\"
    QString ServerReportFilePath() const; // the template on the server
    QString ReportFileName() const;       // PrintType-UseRange.rmf

    TdmQBServer *server() const { return FServer.get(); }
    // Replaces how the server module is made (before it is first needed).
    void setServerFactory(ServerFactory factory) { FFactory = std::move(factory); }

    // Downloads remote into a temporary file beside local and only then puts it in place of local. On
    // failure failText holds what the box shows after "下载失败:".
    bool FetchFile(const QString &remote, const QString &local, QString &failText);

private:
    // After an upload of VersionKey's template: the server's version goes up and the local one follows.
    void RecordUpload();
    // The server module exists and the server's template folder is known (looked up now when it was
    // not yet). Without it no server path can be built: the operation fails as without a connection.
    bool ServerReady();
    void CreateServer();
    bool OneTemplate() const;
    // For a run over a whole folder: when version.ini cannot hold the job's VersionKey, the template is
    // refused (written to the error record and shown) and the answer is true.
    bool RefuseBadVersionKey();
    QString LocalPath(const QString &relative) const;

    TReportJob &Job;
    ServerFactory FFactory;
    std::unique_ptr<TdmQBServer> FServer;
};

// The version.ini key of a template file name: the name less its first ".rmf" (letters ignoring case).
QString VersionKeyOfFile(const QString &fileName);
