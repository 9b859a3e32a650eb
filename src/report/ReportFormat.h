#pragma once
// Reading and writing ".rmf" templates: versioned UTF-8 JSON, described in docs/report-format.md.

#include "ReportModel.h"

#include <QByteArray>
#include <QString>

namespace ReportFormat {

inline constexpr char16_t FormatName[] = u"Quorlan report";

// Parses a template. On failure returns false, leaves `report` unchanged and says where in `error`.
bool read(const QByteArray &utf8, ReportTemplate &report, QString *error = nullptr);

// The template as indented UTF-8 JSON, unknown members kept in place after the known ones.
QByteArray write(const ReportTemplate &report);

// File forms. save() writes through a temporary file and a rename, so a reader never sees half a file.
bool load(const QString &path, ReportTemplate &report, QString *error = nullptr);
bool save(const QString &path, const ReportTemplate &report, QString *error = nullptr);

} // namespace ReportFormat
