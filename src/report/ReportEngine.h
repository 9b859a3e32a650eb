#pragma once
// ReportEngine: the report component that a print job works with.
//
//   ReportEngine report;                       // library `report` (no widgets)
//   ReportGui gui;  report.setUserInterface(&gui);   // library `report_gui`: preview, designer, dialogs
//   if (!report.loadFromFile(path, &error)) ...
//   report.setDataSet(1, &cds1);               // DataSet1 .. DataSet10 read these datasets
//   report.setShowPrintDialog(false);
//   report.setPrinterName(u"默认打印机"_s);      // or an installed printer
//   if (ReportObject *o = report.findObject(u"PrintNumber"_s)) o->text = u"2"_s;   // or setObjectText
//   report.print(&error);                      // prepares again and prints one job
//   report.showPreview(&error);                // modal preview (needs the user interface)
//   report.exportTo(ReportExportFormat::Pdf, u"/tmp/a.pdf"_s, &error);
//
// Printing, the preview and the exports all run through run() (print(), showPreview() and exportTo()
// are its short forms): the one place that asks the template's dialog pages, once per job whatever the
// number of copies, then prepares and produces.
//
// Templates are ".rmf" files (docs/report-format.md). Texts hold expressions such as
// [DataSet1."Field"], [DMPrint.DataSet1."Field"], [Page#], [TotalPages], [Date], [Time], [Line#] and
// SUM/COUNT/MIN/MAX/AVG; an unknown name makes prepare() fail with a message naming the object.
// Datasets are read, never moved: printing leaves every cursor where it was. A dataset that is closed
// or empty gives its data bands no rows; fields outside data bands read the dataset's current record.
//
// Errors: every operation that can fail returns false and, when `error` is given, a message fit to be
// shown after a caller's own prefix (such as "报表打印报错："); lastError() keeps the last one.

#include "PreparedReport.h"
#include "ReportExport.h"
#include "ReportModel.h"
#include "ReportPrinting.h"

#include <QFlags>
#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class DataSet;
class ReportEngine;

// Buttons of the preview window; the preview names its buttons exactly like these.
enum PreviewButton : unsigned {
    pbZoom = 0x001,
    pbLoad = 0x002,
    pbSave = 0x004,
    pbPrint = 0x008,
    pbFind = 0x010,
    pbPageSetup = 0x020,
    pbExit = 0x040,
    pbSaveToXLS = 0x080,
    pbDesign = 0x100,
};
Q_DECLARE_FLAGS(PreviewButtons, PreviewButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(PreviewButtons)

// The windows of the engine. The widgets library implements it (ReportGui); a headless program has none,
// and then preview and design fail with a message while printing goes straight to the printer.
class ReportUserInterface
{
public:
    virtual ~ReportUserInterface() = default;
    // Modal preview of the prepared report; returns when the user closes it.
    virtual bool preview(ReportEngine &engine, QString *error) = 0;
    // Modal designer on the loaded template.
    virtual bool design(ReportEngine &engine, QString *error) = 0;
    // The print dialog: may change the options; false when the user cancels.
    virtual bool choosePrintOptions(ReportEngine &engine, ReportPrintOptions &options) = 0;
    // A dialog page of the template, shown before the report is prepared: `values` holds the controls'
    // values by name and takes what the user entered; false when the user cancels. Without a window
    // system the controls keep the values the template gives them.
    virtual bool showDialogPage(ReportEngine &engine, const ReportPage &page,
                                QList<QPair<QString, QVariant>> &values)
    {
        Q_UNUSED(engine);
        Q_UNUSED(page);
        Q_UNUSED(values);
        return true;
    }
};

// One job of the engine: print, preview or export.
struct ReportJob
{
    enum Output { Print, Preview, Export };
    Output output = Print;
    // Print: the options; an empty printer name prints on the report's printer. `print.copies` go
    // collated into each print job.
    ReportPrintOptions print;
    // Print: this many print jobs of their own, one after the other, each prepared again with its
    // number (1, 2, ...) in the template's object named `numberObject` when it holds one.
    int jobs = 1;
    QString numberObject;
    // Export: the format and the file (pictures: a file a page, listed in `written`).
    ReportExportFormat format = ReportExportFormat::Pdf;
    QString path;
    QStringList *written = nullptr;
    // The pages prepared already (what the preview shows) go out as they are, with the options as
    // given: no dialog pages, no print dialog, nothing prepared again.
    bool prepared = false;
    // Asked before each print job: true ends the job there (its program is being closed).
    std::function<bool()> stopped;
    // Told when print job `number` has been prepared, and when it has gone to the printer.
    std::function<void(int number)> onPrepared, onPrinted;
};

// What became of a job: done; cancelled by the user in a dialog page or the print dialog (nothing was
// printed, shown or written), or stopped; or failed, with an error.
enum class ReportJobResult { Done, Cancelled, Failed };

class ReportEngine
{
public:
    static constexpr int DataSetCount = 10;
    static QString dataSetName(int index) { return QStringLiteral("DataSet%1").arg(index); }

    ReportEngine();
    ~ReportEngine();
    ReportEngine(const ReportEngine &) = delete;
    ReportEngine &operator=(const ReportEngine &) = delete;

    // ---- the template
    // Loads a ".rmf" file; false when it does not exist or cannot be read (the loaded template stays).
    bool loadFromFile(const QString &path, QString *error = nullptr);
    // Saves atomically (a temporary file and a rename).
    bool saveToFile(const QString &path, QString *error = nullptr);
    // Forgets the template (a blank one remains), the file name and the prepared pages.
    void clear();
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &path) { m_fileName = path; }
    ReportTemplate &reportTemplate() { return m_template; }
    const ReportTemplate &reportTemplate() const { return m_template; }
    void setReportTemplate(const ReportTemplate &report);
    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }

    // ---- objects, found by name over all pages (the first page holding one wins), ignoring case
    ReportObject *findObject(const QString &name);
    QString objectText(const QString &name) const;                // "" when there is no such object
    bool setObjectText(const QString &name, const QString &text); // false when there is no such object

    // ---- data: DataSet1 .. DataSet10 (index 1 .. 10); the engine never owns the datasets
    void setDataSet(int index, const DataSet *dataSet);
    const DataSet *dataSet(int index) const;
    // The dataset that master bands without a named dataset run over (1 .. 10; 1 by default).
    void setReportDataSet(int index) { m_reportDataSet = index; }
    int reportDataSet() const { return m_reportDataSet; }

    // ---- settings
    bool showPrintDialog() const { return m_showPrintDialog; }
    void setShowPrintDialog(bool show) { m_showPrintDialog = show; }
    // The printer stored in the template ("默认打印机" or empty: the system default).
    QString printerName() const { return m_template.printerName; }
    void setPrinterName(const QString &name) { m_template.printerName = name; }
    // A printer looked up already (ReportPrinting::lookUp) becomes the report's printer: printing on it
    // looks it up no more. A null one selects the system default ("默认打印机").
    void setPrinter(const QPrinterInfo &printer);
    PreviewButtons previewButtons() const { return m_previewButtons; }
    void setPreviewButtons(PreviewButtons buttons) { m_previewButtons = buttons; }
    void setUserInterface(ReportUserInterface *ui) { m_ui = ui; }
    ReportUserInterface *userInterface() const { return m_ui; }

    // ---- dialog pages: their controls' values, which expressions read by the control's name ([Edit1])
    bool hasDialogPages() const;
    // Every control's value: what the user entered, else what the template gives (an edit's and a
    // label's text, a check box's 1 or 0, a combo box's text or first item).
    QList<QPair<QString, QVariant>> dialogValues() const;
    void setDialogValue(const QString &name, const QVariant &value);
    // Shows the template's dialog pages one after the other; false when the user cancels one.
    // run() calls it once per job.
    bool showDialogPages();

    // ---- producing
    bool prepare(QString *error = nullptr);
    const PreparedReport &preparedReport() const { return m_prepared; }
    // Runs a job: the dialog pages (a cancel ends the job with nothing produced), the preparation, then
    // the output. A print job shows the print dialog first when showPrintDialog() and a user interface
    // is set, once for all its print jobs; a report without pages prints nothing. The preview needs a
    // user interface.
    ReportJobResult run(const ReportJob &job, QString *error = nullptr);
    // Short forms of run(); a cancel is no error. print() sends one print job to the template's
    // printer, with `copies` copies collated into it.
    bool print(QString *error = nullptr, int copies = 1, const QString &jobTitle = {});
    bool print(const ReportPrintOptions &options, QString *error = nullptr);
    bool showPreview(QString *error = nullptr); // the modal preview
    // Writes the report in `format`; `written` lists the files (pictures: a file a page).
    bool exportTo(ReportExportFormat format, const QString &path, QString *error = nullptr,
                  QStringList *written = nullptr);
    // Opens the modal designer on the template (needs a user interface).
    bool design(QString *error = nullptr);

    QString title() const; // the template's title, else the file's base name
    QString lastError() const { return m_lastError; }

private:
    bool fail(QString *error, const QString &message);
    ReportJobResult printJobs(const ReportJob &job, QString *error);

    ReportTemplate m_template;
    QString m_fileName;
    const DataSet *m_dataSets[DataSetCount] = {};
    int m_reportDataSet = 1;
    bool m_showPrintDialog = true;
    bool m_modified = false;
    PreviewButtons m_previewButtons =
        PreviewButtons(pbZoom | pbLoad | pbSave | pbPrint | pbFind | pbPageSetup | pbExit | pbSaveToXLS);
    ReportUserInterface *m_ui = nullptr;
    PreparedReport m_prepared;
    QPrinterInfo m_printer; // the report's printer as looked up, while printerName() names it
    QString m_lastError;
    QHash<QString, QVariant> m_dialogValues; // entered values by lower-case control name
};
