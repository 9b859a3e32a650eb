#pragma once
// Writing a prepared report to files: PDF, pictures (PNG, BMP, JPEG), plain text, CSV and Excel (xlsx).

#include "PreparedReport.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

enum class ReportExportFormat { Pdf, Xlsx, Png, Bmp, Jpeg, Text, Csv };

namespace ReportExport {

// The format that a file name's extension asks for (".pdf", ".xlsx", ".png", ".bmp", ".jpg"/".jpeg",
// ".txt", ".csv"); false when the extension names none of them.
bool formatForFile(const QString &path, ReportExportFormat &format);
QString
fileFilter(bool withExcel = true); // for file dialogs: every format (or all but Excel), one filter each

// Writes `report` to `path`. Pictures: one file per page; with more than one page the pages are
// written as <name>_1.<ext>, <name>_2.<ext>, ... (`written` lists the files). Text and CSV put the texts
// of one line of the page on one line; CSV separates them with ";" (quoted where needed), text places
// them at their columns; pages are separated by a form feed (text) or an empty line (CSV). Excel: one
// sheet, a row per line and a column per distinct left edge.
bool write(const PreparedReport &report, ReportExportFormat format, const QString &path,
           QString *error = nullptr, QStringList *written = nullptr);

bool writePdf(const PreparedReport &report, const QString &path, QString *error = nullptr);
bool writeImages(const PreparedReport &report, const QString &path, const char *format, double dpi,
                 QString *error = nullptr, QStringList *written = nullptr);
bool writeText(const PreparedReport &report, const QString &path, QString *error = nullptr);
bool writeCsv(const PreparedReport &report, const QString &path, QChar delimiter = u';',
              QString *error = nullptr);
bool writeXlsx(const PreparedReport &report, const QString &path, QString *error = nullptr);

// Opens a written file with the desktop's default program, through the desktop's URL handler (the
// Excel export does so after writing). `setFileOpener` replaces the handler (tests observe the opening
// instead of starting a program); an empty function restores it.
bool openWithDesktop(const QString &path);
void setFileOpener(std::function<bool(const QUrl &)> opener);

// The text items of a page grouped into lines (top to bottom), each line's items left to right.
QList<QList<const PreparedItem *>> textLines(const PreparedPage &page);

} // namespace ReportExport
