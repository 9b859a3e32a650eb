#pragma once

#include "DataSet.h"
#include "Parcel.h"

#include <QByteArray>
#include <QString>

// The request record of one print-like job, the job parcel built from it, the hex text in which the
// parcel image travels, and the message numbers of the job hand-over between Quorlan and Dremont.

enum TReportOperator : quint8 {
    roPrint = 0,
    roPreview = 1,
    roDesign = 2,
    roUpload = 3,
    roDownload = 4,
    roBindPrinter = 5,
    roCustomPrint = 8,
};

enum TJobResult { jrNone = 0, jrSuccess = 1, jrFailure = 2, jrPartly = 3 };

constexpr quint32 WM_USER = 0x0400;
constexpr quint32 WM_COPYDATA = 74;
constexpr quint32 WM_UPDATE_STATUS = WM_USER + 13;
constexpr quint32 WM_ASSIST_COMMAND = WM_USER + 89;
constexpr quint32 WM_TASK_READY = WM_USER + 90;
constexpr quint32 WM_TASK_DONE = WM_USER + 91;
constexpr quint32 WM_OSSDOWN_START = WM_USER + 100;
constexpr quint32 WM_OSSDOWN_PROGRESS = WM_USER + 101;
constexpr quint32 WM_OSSDOWN_FINISH = WM_USER + 102;
constexpr quint32 WM_OSSDOWN_ERROR = WM_USER + 103;

// The journal of an installation by Lumbrel in the program folder. While it is there the folder may be
// half installed: Lumbrel's next start takes the installation back, and Quorlan hands over to it first.
constexpr char UpdateJournalName[] = "Lumbrel.journal";

// One request's job. A new record holds empty texts, 0, false and eleven closed (empty) datasets; the
// record owns its datasets (plain members: they go with the record).
class TReportData
{
public:
    TReportOperator ReportOperator = roPrint;
    QString ProductName;
    QString TotalCompany;
    QString Operator;
    QString ReportSetPrinter;
    QString PrintType;
    QString UseRange;
    qint32 PrintNumber = 0;
    QString Printer;
    DataSet Dataset1;
    DataSet Dataset2;
    DataSet Dataset3;
    DataSet Dataset4;
    DataSet Dataset5;
    DataSet Dataset6;
    DataSet Dataset7;
    DataSet Dataset8;
    DataSet Dataset9;
    DataSet Dataset10;
    DataSet PrintTypeList;
    bool ExportExcel = false;

    // Dataset1..Dataset10 by number; other numbers raise Exception.
    DataSet &Dataset(int i);
    const DataSet &Dataset(int i) const;
};

// The job parcel, entries in this order: "Handle", "ReportOperator", "ProductName", "TotalCompany",
// "Operator", "PrintType", "UseRange", "PrintNumber", "Printer", "ReportSetPrinter", "Dataset1" ..
// "Dataset10" and "PrintTypeList" (each only when it holds at least one row, and only withDataSets),
// "ExportExcel", "DataID".
Parcel BuildJobParcel(const TReportData &data, qint32 handle, qint32 taskId, bool withDataSets = true);
// The size of that parcel's image, without building it.
qint64 JobParcelImageSize(const TReportData &data);

// Two upper-case hex digits per byte, each pair followed by sep.
QString StrToHex(const QByteArray &s, const QString &sep = {});
// Removes every sep (when not empty), then turns each pair of characters into one byte (a last single
// character is ignored). Both letter cases are accepted; a pair that is not two hex digits raises
// Exception.
QByteArray HexToStr(const QString &s, const QString &sep = {});
