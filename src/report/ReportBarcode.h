#pragma once
// Barcodes, encoded by libzint and drawn as vectors: bars and matrix modules are filled rectangles, so
// that they stay sharp at any printer resolution. libzint is opened by the first encode(); when it
// cannot be, encode() fails saying so.
//
// Symbologies (the `symbology` member of barcode objects, case ignored): "code128", "gs1-128",
// "ean13", "ean8", "upca", "code39", "itf14", "qr", "datamatrix", "pdf417". Check digits are computed
// where the symbology has one (given as well, they are verified).

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace ReportBarcode {

struct Symbol
{
    QSizeF size;                 // the whole symbol with its quiet zones, in the encoder's units
    QList<QRectF> bars;          // dark areas, in the same units
    QString text;                // the human-readable text (check digit included)
    bool twoDimensional = false; // keeps its aspect ratio when drawn
    int rows = 0, columns = 0;   // the module matrix as encoded ...
    QList<QList<bool>> modules;  // ... row by row (dark = true)
};

QStringList symbologies();
bool isKnown(const QString &symbology);

// Encodes `data`; false with a message (why the data does not fit the symbology) when it cannot.
// `checkDigit` adds Code 39's optional check character.
bool encode(const QString &symbology, const QString &data, bool checkDigit, Symbol &out,
            QString *error = nullptr);

// Draws `symbol` into `rect` (device units): linear codes fill the rectangle, with the text under the
// bars when `font` is given; two-dimensional codes keep their aspect ratio, centred.
void draw(QPainter &painter, const QRectF &rect, const Symbol &symbol, const QColor &color,
          const QFont *font);

} // namespace ReportBarcode
