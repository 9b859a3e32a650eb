#pragma once
// Code 128 barcodes (code set B: the printable ASCII characters), drawn by the renderer for barcode
// objects.

#include <QList>
#include <QString>

namespace ReportBarcode {

// The widths, in modules, of the bars and spaces of `data` (bar first, alternating), with start code,
// check symbol and stop pattern; empty when a character is not in code set B (space to "~").
QList<int> code128(const QString &data);

} // namespace ReportBarcode
