#pragma once
// Template checks of the print-like commands: does a template (or a company folder) exist here or on
// the application server. Each check fills message when it fails. Names that cannot be path
// components never reach a path: such a template does not exist.

#include <QString>

class TReportData;

// The server's template folder: the PublicSet value "服务端报表保存目录" of "qelQuorlan" with a
// backslash appended, else "X:\ReportServer\"; a failure to read it is recorded against the record's
// product and company. folder left unchanged when not empty on entry. False (folder unchanged) when
// the server cannot be asked: the folder is unknown and no server path may be built then, so the
// checks fail as they do without a connection.
bool GetServerReportDir(const TReportData &record, QString &folder);

// The local template file, or the whole company folder when print type or use range is empty.
bool CheckLocalReportForUpload(const QString &programFolder, const TReportData &record, QString &message);
// The server template file, or the whole company folder when print type or use range is empty.
bool CheckServerReportForDownload(const TReportData &record, QString &message);
// The local template file (print type and use range required).
bool CheckLocalReportExists(const QString &programFolder, const TReportData &record, QString &message);
// The server template file (print type and use range required).
bool CheckServerReportExists(const TReportData &record, QString &message);
