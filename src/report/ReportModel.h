#pragma once
// The template model: what a ".rmf" file holds, in memory.
//
// Lengths are millimetres, positions are relative to the band (objects) or to the paper (margins).
// Every element keeps the members it did not understand in `extra` (a JSON object, in file order), so
// that a template written by a newer version survives a load and save here unchanged.
// The members that the file and the designer know are listed once in ReportProperties.h: a new member
// is added here and there.

#include <Json.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

enum class BandType {
    ReportTitle,
    PageHeader,
    GroupHeader,
    MasterData,
    DetailHeader,
    DetailData,
    DetailFooter,
    GroupFooter,
    Summary,
    PageFooter,
    Dialog,  // the one band of a dialog page: holds its controls
    Unknown, // a band kind this version does not know: kept, never printed
};

enum class ObjectType {
    Text,
    Line,
    Rect,
    Picture,
    Chart,
    Barcode,
    Unknown,
    RoundRect,   // a rectangle with rounded corners
    Shape,       // an ellipse, triangle, diamond ... (`shape`)
    AngledLabel, // text turned by `angle` degrees
    Grid,        // a table of cells with expressions
    RichText,    // HTML with expressions
    CrossTab,    // rows, columns and sums of a dataset
    DBChart,     // a chart over a dataset's fields
    // controls of a dialog page
    DialogLabel,
    DialogEdit,
    DialogCheckBox,
    DialogComboBox,
    DialogButton,
};

enum class ChartType { Bar, Line, Pie };

QString BandTypeName(BandType type);
BandType BandTypeFromName(QStringView name); // Unknown when not a known name
QString BandTypeCaption(BandType type);      // as the designer shows it: "页眉", "主数据" ... ("未知")
QString ObjectTypeName(ObjectType type);
ObjectType ObjectTypeFromName(QStringView name);
QString ObjectTypeCaption(ObjectType type); // as the designer shows it: "文本", "条码" ... ("未知")
QString ChartTypeName(ChartType type);
bool IsDialogControl(ObjectType type);
ChartType ChartTypeFromName(QStringView name); // Bar when unknown
QStringList PaperNames();                      // the papers known by name ("A4" ...), in order

struct ReportFont
{
    QString family = QStringLiteral("WenQuanYi Micro Hei");
    double size = 10; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    JsonValue extra = JsonValue::object();
    bool operator==(const ReportFont &) const = default;
};

struct ReportObject
{
    ObjectType type = ObjectType::Text;
    QString typeName; // the type as written in the file (kept for unknown kinds)
    QString name;
    QRectF rect; // mm, relative to the band's top left corner
    // text
    QString text; // literal text with [expressions]
    ReportFont font;
    QColor color = Qt::black;                // text, line and frame colour
    QColor fill;                             // invalid: transparent
    QString hAlign = QStringLiteral("left"); // left, center, right
    QString vAlign = QStringLiteral("top");  // top, center, bottom
    QString frame;                           // sides drawn: any of "l", "t", "r", "b"
    double lineWidth = 0.2;                  // mm, for frames, lines and rectangles
    double padding = 0;                      // mm between a text's frame and its text
    bool wordWrap = true;
    bool stretch = false; // grow downwards to fit the text (and the band with it)
    QString format;       // number format: "0.00", "#,##0.00", "0" ... (empty: as the value reads)
    // picture
    QByteArray imageData; // the picture file as held in the template (JPEG or PNG)
    bool keepAspect = true;
    // barcode (its data is `text`, with expressions)
    QString symbology = QStringLiteral("code128");
    bool showText = true;    // the data printed under the bars
    bool checkDigit = false; // Code 39: add the optional modulo 43 check character
    // rounded rectangle, shape, angled label
    double radius = 2;                         // mm, corners of a rounded rectangle
    QString shape = QStringLiteral("ellipse"); // ellipse, triangle, diamond, hexagon
    double angle = 0;                          // degrees, counter-clockwise
    // grid: rows of cells (texts with expressions); columnWidths in mm (empty: equal columns)
    QList<QStringList> cells;
    QList<double> columnWidths;
    // cross table: rows and columns are the distinct values of rowField and columnField of `dataSet`,
    // each cell the sum of valueField; `height` is the height of one row
    QString rowField;
    QString columnField;
    // chart with its values in the template (when `valueField` is empty)
    QStringList labels;
    QList<double> values;
    // dialog controls: `text` is the caption or the edit's text
    QStringList items;    // combo box
    bool checked = false; // check box
    QString result;       // button: "ok" or "cancel"
    // chart
    ChartType chartType = ChartType::Bar;
    QString dataSet; // chart data: dataset name ("DataSet1")
    QString labelField;
    QString valueField;
    QString title;
    JsonValue extra = JsonValue::object();

    bool operator==(const ReportObject &) const = default;
};

struct ReportBand
{
    BandType type = BandType::MasterData;
    QString typeName;
    QString name;
    double height = 10;           // mm
    QString dataSet;              // master and detail data: the dataset it runs over
    QString condition;            // group header: the expression whose change starts a new group
    QString masterField;          // detail data: the master's field ...
    QString detailField;          // ... that the detail rows must match (both empty: every detail row)
    bool startNewPage = false;    // from its second appearance on, begin a fresh page
    bool printOnFirstPage = true; // page header and footer
    int columns = 1;              // master data: labels across the page
    double columnGap = 0;         // mm between columns
    QList<ReportObject> objects;
    JsonValue extra = JsonValue::object();

    bool operator==(const ReportBand &) const = default;
};

struct ReportPage
{
    bool dialog = false;                  // a dialog page: shown before the report is prepared
    QString caption;                      // a dialog page's window title
    QString paper = QStringLiteral("A4"); // a name ("A4", "A5", "Letter"...) or "Custom"
    double width = 210;                   // mm, as the paper stands in portrait
    double height = 297;
    bool landscape = false;
    double marginLeft = 10, marginTop = 10, marginRight = 10, marginBottom = 10;
    JsonValue marginsExtra = JsonValue::object();
    QList<ReportBand> bands;
    JsonValue extra = JsonValue::object();

    double paperWidth() const { return landscape ? height : width; }
    double paperHeight() const { return landscape ? width : height; }
    double contentWidth() const { return paperWidth() - marginLeft - marginRight; }
    bool setPaper(const QString &paperName); // fills width and height from a known name; false when unknown
    bool operator==(const ReportPage &) const = default;
};

struct ReportTemplate
{
    static constexpr int FormatVersion = 1;
    int version = FormatVersion;
    QString title;
    QString printerName; // the stored printer; "默认打印机" for the system default
    QList<ReportPage> pages;
    JsonValue extra = JsonValue::object();

    bool operator==(const ReportTemplate &) const = default;
    bool isEmpty() const { return pages.isEmpty(); }

    // The first object of that name over all pages (names compared ignoring case), or nullptr.
    ReportObject *findObject(QStringView name);
    const ReportObject *findObject(QStringView name) const;
    QStringList objectNames() const;
};

// A blank report: one A4 page with nothing on it.
ReportTemplate BlankReportTemplate();
