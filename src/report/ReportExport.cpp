/*
 * Writes a prepared report to files in several formats. PDF and the image formats draw whole pages
 * with ReportRenderer. Text, CSV and Excel carry only text items, which textLines() groups into
 * lines by their top edge and orders by their left edge. write() chooses a writer by format and
 * lists the files produced. Most writers go through QSaveFile, so the target changes only on
 * commit. The Excel writer instead loads libxlsxwriter through LazyLibrary on first use, writes a
 * ".part" file and renames it into place afterwards.
 */
#include "ReportExport.h"

#include "ReportExpression.h"
#include "ReportRenderer.h"
#include "ReportStyle.h"

#include <LazyLibrary.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QMap>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool Fail(QString *error, const QString &what)
{
    if (error)
        *error = what;
    return false;
}

// libxlsxwriter, opened by the first Excel export.
struct XlsxWriter
{
    // Each pointer has the exact type of the libxlsxwriter function of the same name, taken from
    // its header with decltype. resolve() looks each one up by that symbol name.
    static constexpr char soname[] = XLSXWRITER_SONAME;
    decltype(&workbook_new) newWorkbook = nullptr;
    decltype(&workbook_add_worksheet) addWorksheet = nullptr;
    decltype(&workbook_add_format) addFormat = nullptr;
    decltype(&format_set_bold) setBold = nullptr;
    decltype(&format_set_num_format) setNumFormat = nullptr;
    decltype(&worksheet_set_column) setColumn = nullptr;
    decltype(&worksheet_write_number) writeNumber = nullptr;
    decltype(&worksheet_write_string) writeString = nullptr;
    decltype(&workbook_close) closeWorkbook = nullptr;

    void resolve(LazyLibrary &library)
    {
        library.resolve(newWorkbook, "workbook_new");
        library.resolve(addWorksheet, "workbook_add_worksheet");
        library.resolve(addFormat, "workbook_add_format");
        library.resolve(setBold, "format_set_bold");
        library.resolve(setNumFormat, "format_set_num_format");
        library.resolve(setColumn, "worksheet_set_column");
        library.resolve(writeNumber, "worksheet_write_number");
        library.resolve(writeString, "worksheet_write_string");
        library.resolve(closeWorkbook, "workbook_close");
    }
};

bool WriteFile(const QString &path, const QByteArray &data, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Fail(error, path + u"："_s + file.errorString());
    file.write(data);
    if (!file.commit())
        return Fail(error, path + u"："_s + file.errorString());
    return true;
}

QString CsvCell(const QString &text, QChar delimiter)
{
    // Only cells containing the delimiter, a quote or a line break are quoted, with inner quotes
    // doubled; for example a"b;c becomes "a""b;c".
    if (!text.contains(delimiter) && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u"\""_s, u"\"\""_s);
    return u'"' + quoted + u'"';
}

// Display width in character cells: CJK and other wide characters take two.
int CellWidth(const QString &text)
{
    int w = 0;
    for (QChar c : text)
        w += c.unicode() >= 0x1100 ? 2 : 1;
    return w;
}

// Texts that the text, CSV and Excel exports carry: text objects, angled labels and table cells.
bool IsTextItem(const PreparedItem &item)
{
    return item.type == ObjectType::Text || item.type == ObjectType::Grid ||
           item.type == ObjectType::CrossTab || item.type == ObjectType::AngledLabel;
}

// Whether a cell's text goes into the workbook as a number: only a plain decimal number ("-1234.50",
// "1,234.50"; no sign "+", no exponent, no leading zero, no blanks) that a double holds exactly, i.e.
// of at most 15 significant digits. `excelFormat` is then the number format that shows the number
// exactly as the text stood: the object's own format where it made the text, else one read from the
// text (its decimals, its thousands separators). Anything else (codes with leading zeros, ID numbers
// of 18 digits, "NaN", "inf", "1e5") stays text.
bool ExcelNumber(const QString &text, const QString &objectFormat, double &number, QString &excelFormat)
{
    // Capture 1 is the integer part and capture 2 the last thousands group, present only when
    // commas are used. Capture 4 holds the decimals; for "1,234.50" these are "1,234", ",234" and
    // "50".
    static const QRegularExpression plain(u"^-?(0|[1-9][0-9]*|[1-9][0-9]{0,2}(,[0-9]{3})+)(\\.([0-9]+))?$"_s);
    const QRegularExpressionMatch m = plain.match(text);
    if (!m.hasMatch())
        return false;
    // The significant digits are the integer part without commas, followed by the decimals, with
    // leading zeros stripped. "0.05" gives "5", which is one digit; "1,234.50" gives "123450",
    // which is six digits.
    QString digits = m.captured(1).remove(u',') + m.captured(4);
    while (digits.startsWith(u'0'))
        digits.remove(0, 1);
    if (digits.size() > 15)
        return false;
    bool ok = false;
    number = QString(text).remove(u',').toDouble(&ok);
    if (!ok || !std::isfinite(number) || (number == 0 && text.startsWith(u'-')))
        return false; // "-0.00" would show without its sign
    static const QRegularExpression engineFormat(u"^(#,##0|0)(\\.0+)?$"_s);
    // The object's own format is used only when it is of the form 0 or #,##0 with optional zero
    // decimals, and FormatReportValue() reproduces the text exactly from the number.
    if (engineFormat.match(objectFormat).hasMatch() && FormatReportValue(number, objectFormat) == text) {
        excelFormat = objectFormat;
        return true;
    }
    // Otherwise the format is derived from the text: "1,234.50" gives "#,##0.00" and "-12" gives
    // "0".
    excelFormat = m.captured(2).isEmpty() ? u"0"_s : u"#,##0"_s;
    if (!m.captured(4).isEmpty())
        excelFormat += u'.' + QString(m.captured(4).size(), u'0');
    return true;
}

std::function<bool(const QUrl &)> &FileOpener()
{
    // A function-local static holds the hook; while it is empty, openWithDesktop() falls back to
    // QDesktopServices.
    static std::function<bool(const QUrl &)> opener;
    return opener;
}

} // namespace

namespace ReportExport {

bool openWithDesktop(const QString &path)
{
    // The path is made absolute before it becomes a file URL, so relative paths open the same file
    // whether the hook or the desktop handles them.
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (FileOpener())
        return FileOpener()(url);
    return QDesktopServices::openUrl(url);
}

void setFileOpener(std::function<bool(const QUrl &)> opener)
{
    FileOpener() = std::move(opener);
}

bool formatForFile(const QString &path, ReportExportFormat &format)
{
    // The suffix check ignores case, and "xls" also selects Xlsx. Any other suffix returns false
    // and leaves `format` unchanged.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"pdf"_s)
        format = ReportExportFormat::Pdf;
    else if (suffix == u"xlsx"_s || suffix == u"xls"_s)
        format = ReportExportFormat::Xlsx;
    else if (suffix == u"png"_s)
        format = ReportExportFormat::Png;
    else if (suffix == u"bmp"_s)
        format = ReportExportFormat::Bmp;
    else if (suffix == u"jpg"_s || suffix == u"jpeg"_s)
        format = ReportExportFormat::Jpeg;
    else if (suffix == u"txt"_s)
        format = ReportExportFormat::Text;
    else if (suffix == u"csv"_s)
        format = ReportExportFormat::Csv;
    else
        return false;
    return true;
}

QString fileFilter(bool withExcel)
{
    return withExcel
               ? u"PDF (*.pdf);;Excel (*.xlsx);;PNG (*.png);;BMP (*.bmp);;JPEG (*.jpg);;文本 (*.txt);;CSV (*.csv)"_s
               : u"PDF (*.pdf);;PNG (*.png);;BMP (*.bmp);;JPEG (*.jpg);;文本 (*.txt);;CSV (*.csv)"_s;
}

bool write(const PreparedReport &report, ReportExportFormat format, const QString &path, QString *error,
           QStringList *written)
{
    // The image writers fill `written` themselves, one file per page. The other formats add `path`
    // only after they succeed.
    if (written)
        written->clear();
    bool ok = false;
    switch (format) {
    case ReportExportFormat::Pdf:
        ok = writePdf(report, path, error);
        break;
    case ReportExportFormat::Xlsx:
        ok = writeXlsx(report, path, error);
        break;
    case ReportExportFormat::Png:
        return writeImages(report, path, "PNG", 150, error, written);
    case ReportExportFormat::Bmp:
        return writeImages(report, path, "BMP", 150, error, written);
    case ReportExportFormat::Jpeg:
        return writeImages(report, path, "JPEG", 150, error, written);
    case ReportExportFormat::Text:
        ok = writeText(report, path, error);
        break;
    case ReportExportFormat::Csv:
        // CSV output always uses ';' as the delimiter.
        ok = writeCsv(report, path, u';', error);
        break;
    }
    if (ok && written)
        *written << path;
    return ok;
}

bool writePdf(const PreparedReport &report, const QString &path, QString *error)
{
    if (report.pages.isEmpty())
        return Fail(error, u"报表没有页面"_s);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Fail(error, path + u"："_s + file.errorString());
    {
        QPdfWriter writer(&file);
        writer.setResolution(600);
        writer.setTitle(report.title);
        writer.setCreator(u"Quorlan"_s);
        auto layoutFor = [](const PreparedPage &page) {
            // page.size is stored in the page's own orientation. QPageLayout wants the portrait
            // size plus an orientation, so a landscape 297×210 page becomes 210×297 Landscape,
            // with zero margins.
            const QSizeF portrait = page.landscape ? page.size.transposed() : page.size;
            return QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                               page.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                               QMarginsF(0, 0, 0, 0));
        };
        writer.setPageLayout(layoutFor(report.pages.first()));
        QPainter painter;
        if (!painter.begin(&writer))
            return Fail(error, path + u"：无法写入PDF"_s);
        for (int i = 0; i < report.pages.size(); ++i) {
            if (i > 0) {
                // Each later page's layout is set before newPage(), so every page keeps its own
                // size and orientation.
                writer.setPageLayout(layoutFor(report.pages[i]));
                writer.newPage();
            }
            ReportRenderer::renderPage(painter, report, i);
        }
        painter.end();
    }
    if (!file.commit())
        return Fail(error, path + u"："_s + file.errorString());
    return true;
}

bool writeImages(const PreparedReport &report, const QString &path, const char *format, double dpi,
                 QString *error, QStringList *written)
{
    if (report.pages.isEmpty())
        return Fail(error, u"报表没有页面"_s);
    const QFileInfo info(path);
    for (int i = 0; i < report.pages.size(); ++i) {
        QString target = path;
        // A single page is written to `path` itself. With several pages, "/tmp/a.png" becomes
        // "/tmp/a_1.png", "/tmp/a_2.png" and so on. A failure stops the loop, and files already
        // written stay listed.
        if (report.pages.size() > 1)
            target = info.path() + u'/' + info.completeBaseName() + u'_' + QString::number(i + 1) + u'.' +
                     info.suffix();
        const QImage image = ReportRenderer::pageImage(report, i, dpi);
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, format) || !file.commit())
            return Fail(error, target + u"：无法写入图片"_s);
        if (written)
            *written << target;
    }
    return true;
}

QList<QList<const PreparedItem *>> textLines(const PreparedPage &page)
{
    QList<const PreparedItem *> items;
    for (const PreparedItem &item : page.items)
        if (IsTextItem(item))
            items << &item;
    // The sort is stable, so items with equal tops keep their page order.
    std::stable_sort(items.begin(), items.end(), [](const PreparedItem *a, const PreparedItem *b) {
        return a->rect.top() < b->rect.top();
    });
    QList<QList<const PreparedItem *>> lines;
    double lineTop = -1e9;
    for (const PreparedItem *item : items) {
        // A new line starts when an item's top lies more than 1.0 below the first top of the
        // current line. For example, tops 10, 10.6 and 11.2 give lines {10, 10.6} and {11.2}.
        if (lines.isEmpty() || item->rect.top() > lineTop + 1.0) {
            lines.append(QList<const PreparedItem *>());
            lineTop = item->rect.top();
        }
        lines.last() << item;
    }
    for (auto &line : lines)
        std::stable_sort(line.begin(), line.end(), [](const PreparedItem *a, const PreparedItem *b) {
            return a->rect.left() < b->rect.left();
        });
    return lines;
}

bool writeText(const PreparedReport &report, const QString &path, QString *error)
{
    // Each item goes to column round(left / 2.54), so a left edge of 25.4 mm lands in column 10.
    constexpr double cellMm = 2.54; // ten characters an inch
    QString out;
    for (int p = 0; p < report.pages.size(); ++p) {
        // Pages are separated by a form feed, and line breaks inside a cell become spaces.
        if (p > 0)
            out += u'\f';
        for (const auto &line : textLines(report.pages[p])) {
            QString text;
            int width = 0;
            for (const PreparedItem *item : line) {
                const int column = qMax(0, qRound(item->rect.left() / cellMm));
                // Spaces pad the line up to the item's column. When earlier text already reaches
                // past it, a single space still separates the two items.
                if (column > width) {
                    text += QString(column - width, u' ');
                    width = column;
                } else if (!text.isEmpty()) {
                    text += u' ';
                    ++width;
                }
                QString cell = item->text;
                cell.replace(u'\n', u' ');
                text += cell;
                width += CellWidth(cell);
            }
            out += text + u'\n';
        }
    }
    return WriteFile(path, out.toUtf8(), error);
}

bool writeCsv(const PreparedReport &report, const QString &path, QChar delimiter, QString *error)
{
    QString out;
    for (int p = 0; p < report.pages.size(); ++p) {
        if (p > 0)
            out += u"\r\n"_s;
        for (const auto &line : textLines(report.pages[p])) {
            QStringList cells;
            for (const PreparedItem *item : line)
                cells << CsvCell(item->text, delimiter);
            out += cells.join(delimiter) + u"\r\n"_s;
        }
    }
    return WriteFile(path, out.toUtf8(), error);
}

bool writeXlsx(const PreparedReport &report, const QString &path, QString *error)
{
    QString why;
    const XlsxWriter *xlsx = LazyLibrary::load<XlsxWriter>(&why);
    if (!xlsx)
        return Fail(error, path + u"：无法加载Excel库（"_s + why + u"）"_s);
    // Columns: the distinct left edges (to the millimetre) of all texts.
    QMap<int, double> columnWidths; // left edge -> widest text starting there (mm)
    // Left edges are rounded to whole millimetres, and each key keeps the widest text starting
    // there.
    for (const PreparedPage &page : report.pages)
        for (const PreparedItem &item : page.items)
            if (IsTextItem(item)) {
                const int left = qRound(item.rect.left());
                columnWidths[left] = qMax(columnWidths.value(left), item.rect.width());
            }
    const QList<int> lefts = columnWidths.keys();
    // The workbook is written beside the target under a ".part" name and moved into place only
    // after it closes without error.
    const QString temporary = path + u".part"_s;
    const QByteArray fileName = temporary.toLocal8Bit();
    lxw_workbook *workbook = xlsx->newWorkbook(fileName.constData());
    if (!workbook)
        return Fail(error, path + u"：无法创建工作簿"_s);
    lxw_worksheet *sheet = xlsx->addWorksheet(workbook, "Sheet1");
    lxw_format *bold = xlsx->addFormat(workbook);
    xlsx->setBold(bold);
    // Formats are cached by number format and boldness, so each combination is added to the
    // workbook only once.
    QHash<QPair<QString, bool>, lxw_format *> numberFormats; // by number format and boldness
    auto numberFormat = [&](const QString &excelFormat, bool isBold) {
        lxw_format *&format = numberFormats[{excelFormat, isBold}];
        if (!format) {
            format = xlsx->addFormat(workbook);
            xlsx->setNumFormat(format, excelFormat.toUtf8().constData());
            if (isBold)
                xlsx->setBold(format);
        }
        return format;
    };
    for (int c = 0; c < lefts.size(); ++c)
        xlsx->setColumn(sheet, lxw_col_t(c), lxw_col_t(c), qMax(4.0, columnWidths[lefts[c]] / 2.0), nullptr);
    lxw_row_t row = 0;
    for (const PreparedPage &page : report.pages) {
        for (const auto &line : textLines(page)) {
            for (const PreparedItem *item : line) {
                // Empty texts are skipped, which leaves their cells blank.
                if (item->text.isEmpty())
                    continue;
                // Every rounded left edge is a key of columnWidths, so lower_bound finds it
                // exactly and its index becomes the column.
                const auto it = std::lower_bound(lefts.begin(), lefts.end(), qRound(item->rect.left()));
                const lxw_col_t col = lxw_col_t(it - lefts.begin());
                const bool isBold = item->object->font.bold;
                double number = 0;
                QString excelFormat;
                if (ExcelNumber(item->text, item->object->format, number, excelFormat))
                    xlsx->writeNumber(sheet, row, col, number, numberFormat(excelFormat, isBold));
                else
                    xlsx->writeString(sheet, row, col, item->text.toUtf8().constData(),
                                      isBold ? bold : nullptr);
            }
            // Each text line becomes one row, and all pages continue down the same sheet without a
            // gap.
            ++row;
        }
    }
    const lxw_error result = xlsx->closeWorkbook(workbook);
    if (result != LXW_NO_ERROR) {
        QFile::remove(temporary);
        return Fail(error, path + u"：无法写入工作簿（错误"_s + QString::number(int(result)) + u"）"_s);
    }
    // QFile::rename does not replace an existing file, so the old file is removed first; if the
    // rename still fails, the temporary file is removed too.
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return Fail(error, path + u"：无法把工作簿移到此处"_s);
    }
    return true;
}

} // namespace ReportExport
