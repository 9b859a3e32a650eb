#pragma once
// The modal report designer: the template's pages, bands and objects in a tree, a canvas per page where
// objects are placed, moved and sized with the mouse, a property table, buttons to add and delete bands
// and objects, the printer choice ("默认打印机" and the installed printers) and saving.
//
// The property table shows what ReportProperties lists for the selected element. Properties with a fixed
// set of values are chosen from a list (a frame's sides with a button each), colours and fonts with
// Qt's colour and font dialogs; the rest is typed, and a value that is not valid is refused with a
// message saying what is.
//
// It edits a copy of the engine's template; saving puts the copy into the engine and writes the file.
// Closing with unsaved changes asks whether to save them.

#include <ReportEngine.h>
#include <ReportProperties.h>

#include <QColor>
#include <QDialog>
#include <QFont>

#include <functional>
#include <optional>

class QComboBox;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class ReportDesignCanvas;

class ReportDesigner : public QDialog
{
    Q_OBJECT

public:
    // A line of the property table: a property of the selected element as the designer shows it.
    struct Row
    {
        QString key; // "name", "font.size" ...
        QString label;
        QString value;
        bool readOnly = false;
        ReportPropertyType type = ReportPropertyType::Text;
        QStringList choices;      // the captions to choose from (a list, yes and no, a frame's sides)
        bool noneAllowed = false; // a colour that may be none
    };

    // The pickers behind the colour and font cells: Qt's colour and font dialogs, unless a caller (a
    // test) answers them itself. An invalid colour, or no font, means cancelled.
    using ColorPicker = std::function<QColor(QWidget *parent, const QColor &current)>;
    using FontPicker = std::function<std::optional<QFont>(QWidget *parent, const QFont &current)>;
    static void setColorPicker(ColorPicker picker); // empty: the dialog
    static void setFontPicker(FontPicker picker);

    explicit ReportDesigner(ReportEngine &engine, QWidget *parent = nullptr);

    ReportTemplate &workingTemplate() { return m_template; }
    ReportDesignCanvas *canvas() const { return m_canvas; }
    bool isModified() const { return m_modified; }

    // The actions behind the buttons (public so that a caller can drive them without dialogs).
    void addPage();       // a page after the current one, with its paper and margins
    void addDialogPage(); // a dialog page, first among the pages
    void addBand(BandType type);
    void addObject(ObjectType type);
    void deleteSelection(); // the selected object, band, or page (not the last one)
    // On the selected element, as entered; false, and `why` (which values are valid), when refused.
    bool setProperty(const QString &key, const QString &value, QString *why = nullptr);
    QString property(const QString &key) const;
    bool setPicture(const QString &imageFile);          // on the selected picture object
    void selectElement(int page, int band, int object); // -1 for "none"
    bool saveTo(const QString &path);
    bool save(); // to the engine's file, or asks for a name when there is none

protected:
    void done(int result) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What a new chart or cross table in band `band` starts from: the band's own dataset when it runs
    // over one, else the first the template's master bands run over, else DataSet1; with the fields
    // the job's data gives that dataset (none when it has none), and the first that holds a number.
    struct DataChoice
    {
        QString dataSet;
        QStringList fields;
        QString numberField;
    };
    DataChoice dataChoice(int band) const;
    // Whether the template as designed prepares with the job's data; `error` says why not.
    bool preparesAsDesigned(QString *error) const;
    QList<Row> properties() const;
    void rebuildTree();
    void rebuildProperties();
    QWidget *editor(const Row &row); // the cell for a value that is chosen, not typed; nullptr: typed
    void enter(const QString &key, const QString &value); // as setProperty, saying why when refused
    void chooseColor(const QString &key);
    void chooseFont();
    void setModified();
    void showPage(int page);
    void onPreview();
    void onSaveAs();
    void onLoadPicture();
    // Where 另存为 and 载入图片 start: the template's folder, else the user's documents.
    QString templateFolder() const;
    // The printer choice with every installed printer; the current choice stays.
    void listPrinters();

    ReportEngine &m_engine;
    ReportTemplate m_template;
    ReportTemplate m_original;
    bool m_modified = false;
    bool m_updating = false;
    bool m_printersListed = false;
    bool m_selectedReport = false; // the report itself (its title) rather than a page
    int m_page = 0;
    QTreeWidget *m_tree;
    QTableWidget *m_props;
    ReportDesignCanvas *m_canvas;
    QComboBox *m_bandType;
    QComboBox *m_printer;
};
