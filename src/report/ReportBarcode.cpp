/*
 * Encodes report barcodes with libzint and draws them. encode looks up the symbology name in
 * kKinds and checks digit-only codes and their check digit itself. It then loads libzint on first
 * use and encodes into a vector. Finally it copies the foreground rectangles, the human-readable
 * text and the module matrix into a Symbol. draw later scales those rectangles from libzint's
 * vector units into a rectangle on the page, with the text below for linear codes. Errors come
 * back as user texts through the optional error pointer, and out is assigned only on success.
 */
#include "ReportBarcode.h"

#include <LazyLibrary.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <zint.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Kind
{
    const char16_t *name;
    int symbology;
    // minDigits is the length without the check digit and maxDigits the length with it, e.g. 12
    // and 13 for ean13.
    int minDigits, maxDigits; // digits only when maxDigits > 0
    bool twoDimensional;
};

constexpr Kind kKinds[] = {
    {u"code128", BARCODE_CODE128, 0, 0, false},      {u"gs1-128", BARCODE_GS1_128, 0, 0, false},
    {u"ean13", BARCODE_EANX, 12, 13, false},         {u"ean8", BARCODE_EANX, 7, 8, false},
    {u"upca", BARCODE_UPCA, 11, 12, false},          {u"code39", BARCODE_CODE39, 0, 0, false},
    {u"itf14", BARCODE_ITF14, 13, 14, false},        {u"qr", BARCODE_QRCODE, 0, 0, true},
    {u"datamatrix", BARCODE_DATAMATRIX, 0, 0, true}, {u"pdf417", BARCODE_PDF417, 0, 0, true},
};

const Kind *Find(const QString &symbology)
{
    // Names compare case-insensitively, so "EAN13" finds ean13. ean13 and ean8 share BARCODE_EANX
    // and differ only in their digit counts.
    for (const Kind &k : kKinds)
        if (symbology.compare(QStringView(k.name), Qt::CaseInsensitive) == 0)
            return &k;
    return nullptr;
}

bool Fail(QString *error, const QString &what)
{
    // error may be null; the false return lets callers write return Fail(...).
    if (error)
        *error = what;
    return false;
}

// The check digit of a GTIN (EAN, UPC, ITF-14): weights 3 and 1 from the right.
QChar GtinCheck(const QString &digits)
{
    int sum = 0;
    for (int i = 0; i < digits.size(); ++i) {
        const int d = digits.at(digits.size() - 1 - i).digitValue();
        // The rightmost digit of the body gets weight 3. E.g. body "400638133393" sums to 89, and
        // (10 − 9) % 10 gives check digit 1; a sum ending in 0 gives 0, not 10.
        sum += i % 2 == 0 ? 3 * d : d;
    }
    return QChar(u'0' + (10 - sum % 10) % 10);
}

// What libzint's result says about data it refused, for the user (its own texts are English).
QString ZintError(int result, const Kind &kind)
{
    switch (result) {
    case ZINT_ERROR_TOO_LONG:
        return u"数据的长度不符合该码制的要求"_s;
    case ZINT_ERROR_INVALID_DATA:
        if (kind.symbology == BARCODE_GS1_128)
            return u"不是有效的GS1数据（应用标识符写在括号中，如(01)09501101530003(10)AB12）"_s;
        return u"数据含有该码制不能表示的字符"_s;
    case ZINT_ERROR_INVALID_CHECK:
        return u"校验位错误"_s;
    case ZINT_ERROR_INVALID_OPTION:
        return u"条码的选项无效"_s;
    case ZINT_ERROR_MEMORY:
        return u"内存不足"_s;
    case ZINT_ERROR_USES_ECI:
    case ZINT_ERROR_NONCOMPLIANT:
        return u"数据不符合该码制的标准"_s;
    default:
        return u"条码库报告错误"_s + QString::number(result);
    }
}

// libzint, opened when the first barcode is encoded.
struct Zint
{
    static constexpr char soname[] = ZINT_SONAME;
    decltype(&ZBarcode_Create) create = nullptr;
    decltype(&ZBarcode_Delete) destroy = nullptr;
    decltype(&ZBarcode_Encode) encode = nullptr;
    decltype(&ZBarcode_Buffer_Vector) bufferVector = nullptr;

    // A failure to resolve an entry point is not checked here.
    void resolve(LazyLibrary &library)
    {
        library.resolve(create, "ZBarcode_Create");
        library.resolve(destroy, "ZBarcode_Delete");
        library.resolve(encode, "ZBarcode_Encode");
        library.resolve(bufferVector, "ZBarcode_Buffer_Vector");
    }
};

struct SymbolDeleter
{
    const Zint *zint;
    // Holds the Zint pointer so that the symbol is freed with libzint's own delete function on
    // every return path.
    void operator()(zint_symbol *s) const { zint->destroy(s); }
};

} // namespace

namespace ReportBarcode {

QStringList symbologies()
{
    QStringList list;
    // Listed in table order.
    for (const Kind &k : kKinds)
        list << QString::fromUtf16(k.name);
    return list;
}

bool isKnown(const QString &symbology)
{
    return Find(symbology) != nullptr;
}

bool encode(const QString &symbology, const QString &data, bool checkDigit, Symbol &out, QString *error)
{
    const Kind *kind = Find(symbology);
    if (!kind)
        return Fail(error, u"不支持的条码类型\""_s + symbology + u'"');
    if (data.isEmpty())
        return Fail(error, u"条码没有数据"_s);
    QString input = data;
    if (kind->maxDigits > 0) {
        // isDigit alone also accepts non-ASCII digits such as full-width ones; the code-point
        // limit rejects them.
        for (QChar c : data)
            if (!c.isDigit() || c.unicode() > 127)
                return Fail(error, u"\""_s + data + u"\"不全是数字，"_s + symbology + u"只能由数字组成"_s);
        // E.g. ean8 takes "1234567" or "12345670"; six or nine digits are refused before libzint
        // is loaded.
        if (data.size() < kind->minDigits || data.size() > kind->maxDigits)
            return Fail(error, u"\""_s + data + u"\"："_s + symbology + u"需要"_s +
                                   QString::number(kind->minDigits) + u"位数字（含校验位为"_s +
                                   QString::number(kind->maxDigits) + u"位）"_s);
        // A given check digit must be right; libzint would otherwise take some of them as data.
        if (data.size() == kind->maxDigits) {
            // With "4006381333932" the body's check digit is 1, so the data is refused; with
            // "4006381333931" only the 12-digit body is encoded.
            const QString body = data.left(data.size() - 1);
            if (GtinCheck(body) != data.back())
                return Fail(error, u"\""_s + data + u"\"：校验位错误（应为"_s + GtinCheck(body) + u"）"_s);
            input = body;
        }
    }
    QString why;
    const Zint *zint = LazyLibrary::load<Zint>(&why);
    if (!zint)
        return Fail(error, u"无法加载条码库（"_s + why + u"）"_s);
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(zint->create(), SymbolDeleter{zint});
    if (!symbol)
        return Fail(error, u"内存不足"_s);
    symbol->symbology = kind->symbology;
    // Data is passed as UTF-8, matching the toUtf8 conversion below. libzint's human-readable text
    // is turned off, and draw prints s.text below the bars itself.
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;
    symbol->output_options = BARCODE_QUIET_ZONES;
    if (kind->symbology == BARCODE_GS1_128) {
        symbol->input_mode = GS1_MODE;
        // A leading parenthesis tells libzint that the application identifiers are written in
        // parentheses rather than square brackets.
        if (input.startsWith(u'('))
            symbol->input_mode |= GS1PARENS_MODE;
    }
    // option_2 = 1 asks for Code 39's check character; checkDigit has no effect on other kinds.
    if (kind->symbology == BARCODE_CODE39 && checkDigit)
        symbol->option_2 = 1;
    if (kind->symbology == BARCODE_ITF14)
        symbol->border_width = 0; // no bearer bars: a label printer's frame is not part of the code
    const QByteArray utf8 = input.toUtf8();
    int result = zint->encode(symbol.get(), reinterpret_cast<const unsigned char *>(utf8.constData()),
                              int(utf8.size()));
    // The vector is built only when encoding answered below ZINT_ERROR; a failure in either step
    // leads to the same message.
    if (result < ZINT_ERROR)
        result = zint->bufferVector(symbol.get(), 0);
    if (result >= ZINT_ERROR)
        return Fail(error,
                    u"\""_s + data + u"\"无法编码为"_s + symbology + u"："_s + ZintError(result, *kind));
    Symbol s;
    s.twoDimensional = kind->twoDimensional;
    s.size = QSizeF(symbol->vector->width, symbol->vector->height);
    // Rectangles of any other colour are left out of bars.
    for (const zint_vector_rect *r = symbol->vector->rectangles; r; r = r->next)
        if (r->colour == -1 || r->colour == 7) // foreground or black
            s.bars << QRectF(r->x, r->y, r->width, r->height);
    s.text = QString::fromUtf8(reinterpret_cast<const char *>(symbol->text));
    // Two-dimensional codes get no text; a linear code without libzint text shows the data as
    // given.
    if (s.text.isEmpty())
        s.text = kind->twoDimensional ? QString() : data;
    // For a digit code given without its check digit, the text is rebuilt with it, e.g. ean8
    // "1234567" becomes "12345670".
    if (kind->maxDigits > 0 && s.text.size() < kind->maxDigits) // the text with its check digit
        s.text = input + GtinCheck(input);
    s.rows = symbol->rows;
    s.columns = symbol->width;
    // modules holds at most 200 rows. Each row reads bit col % 8 of byte col / 8.
    for (int row = 0; row < symbol->rows && row < 200; ++row) {
        QList<bool> line;
        for (int col = 0; col < symbol->width; ++col)
            line << bool(symbol->encoded_data[row][col / 8] & (1 << (col % 8)));
        s.modules << line;
    }
    out = std::move(s);
    return true;
}

void draw(QPainter &painter, const QRectF &rect, const Symbol &symbol, const QColor &color, const QFont *font)
{
    // A symbol that was never encoded has an empty size and draws nothing.
    if (symbol.size.isEmpty() || rect.isEmpty())
        return;
    QRectF area = rect;
    if (font && !symbol.twoDimensional && !symbol.text.isEmpty()) {
        painter.setFont(*font);
        painter.setPen(color);
        // The text line is measured for the painter's device and takes the bottom of rect; the
        // bars get what is left above it.
        const double textHeight = QFontMetricsF(*font, painter.device()).height();
        const QRectF textRect(rect.left(), rect.bottom() - textHeight, rect.width(), textHeight);
        painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, symbol.text);
        area.setBottom(textRect.top());
    }
    // A rect no taller than the text line leaves no room for bars.
    if (area.height() <= 0)
        return;
    double sx = area.width() / symbol.size.width();
    double sy = area.height() / symbol.size.height();
    QPointF origin = area.topLeft();
    if (symbol.twoDimensional) {
        // Two-dimensional codes keep their aspect and are centred: a 21 × 21 symbol in a 40 × 20
        // area gets scale 20/21 both ways and starts 10 units right of the area's left edge.
        // Linear codes stretch to fill both ways.
        sx = sy = qMin(sx, sy);
        origin += QPointF((area.width() - symbol.size.width() * sx) / 2,
                          (area.height() - symbol.size.height() * sy) / 2);
    }
    // One path: neighbouring modules meet without hairline seams.
    QPainterPath path;
    // Winding fill keeps overlapping rectangles filled instead of letting them cancel each other.
    path.setFillRule(Qt::WindingFill);
    for (const QRectF &bar : symbol.bars)
        path.addRect(QRectF(origin.x() + bar.x() * sx, origin.y() + bar.y() * sy, bar.width() * sx,
                            bar.height() * sy));
    painter.fillPath(path, color);
}

} // namespace ReportBarcode
