#pragma once
// Printers, through Qt PrintSupport over CUPS. "默认打印机" names the system default printer.

#include "PreparedReport.h"

#include <QPrinterInfo>
#include <QString>
#include <QStringList>

struct ReportPrintOptions
{
    QString printerName; // an installed printer, or "默认打印机"; a name not installed means the default
    QPrinterInfo printer; // that printer when the caller has looked it up already (lookUp): it is printed
                          // on as it stands while printerName names it, without a look-up of its own
    int copies = 1;       // collated: the pages again for each copy, in one job
    int fromPage = 0;     // the pages printed, counted from 1: from the first when 0 ...
    int toPage = 0;       // ... to the last when 0 (or past the last)
    QString jobTitle;     // the print job's title (the report's title when empty)
};

namespace ReportPrinting {

QString defaultPrinterName();    // "默认打印机"
QStringList installedPrinters(); // the system's printers, in its order
QStringList printerList();       // "默认打印机" followed by the installed printers
// The installed printer of that name (compared ignoring case) with its own spelling, from one look-up by
// name; empty when it is not installed.
QString installedName(const QString &name);
bool isInstalled(const QString &name); // installedName is not empty
// The installed printer of that name (compared ignoring case), ready to print on, from one look-up; a
// null description when it is not installed or `name` is empty or "默认打印机".
QPrinterInfo lookUp(const QString &name);
// The system printer that `name` selects: the installed one of that name (ignoring case), otherwise the
// system default; empty when there is no printer at all.
QString resolve(const QString &name);

// Sends the prepared pages (those of the options' page range) to the printer as one job. Nothing is sent
// when there are no pages.
bool print(const PreparedReport &report, const ReportPrintOptions &options, QString *error = nullptr);

} // namespace ReportPrinting
