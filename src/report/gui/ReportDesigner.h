#pragma once
// The modal report designer: the template's pages, bands and objects in a tree, a canvas per page where
// objects are placed, moved and sized with the mouse, a property table, buttons to add and delete bands
// and objects, the printer choice ("默认打印机" and the installed printers) and saving.
//
// It edits a copy of the engine's template; saving puts the copy into the engine and writes the file.
// Closing with unsaved changes asks whether to save them.

#include <ReportEngine.h>

#include <QDialog>

class QComboBox;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class ReportDesignCanvas;

class ReportDesigner : public QDialog {
    Q_OBJECT

public:
    explicit ReportDesigner(ReportEngine &engine, QWidget *parent = nullptr);

    ReportTemplate &workingTemplate() { return m_template; }
    ReportDesignCanvas *canvas() const { return m_canvas; }
    bool isModified() const { return m_modified; }

    // The actions behind the buttons (public so that a caller can drive them without dialogs).
    void addPage(); // a page after the current one, with its paper and margins
    void addDialogPage(); // a dialog page, first among the pages
    void addBand(BandType type);
    void addObject(ObjectType type);
    void deleteSelection(); // the selected object, band, or page (not the last one)
    bool setProperty(const QString &key, const QString &value); // on the selected element
    QString property(const QString &key) const;
    bool setPicture(const QString &imageFile);                   // on the selected picture object
    void selectElement(int page, int band, int object);          // -1 for "none"
    bool saveTo(const QString &path);
    bool save(); // to the engine's file, or asks for a name when there is none

protected:
    void done(int result) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Property {
        QString key;
        QString label;
        QString value;
        bool readOnly = false;
    };
    // What a new chart or cross table in band `band` starts from: the band's own dataset when it runs
    // over one, else the first the template's master bands run over, else DataSet1; with the fields
    // the job's data gives that dataset (none when it has none), and the first that holds a number.
    struct DataChoice {
        QString dataSet;
        QStringList fields;
        QString numberField;
    };
    DataChoice dataChoice(int band) const;
    // Whether the template as designed prepares with the job's data; `error` says why not.
    bool preparesAsDesigned(QString *error) const;
    QList<Property> properties() const;
    void rebuildTree();
    void rebuildProperties();
    void setModified();
    void showPage(int page);
    void onPreview();
    void onSaveAs();
    void onLoadPicture();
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
