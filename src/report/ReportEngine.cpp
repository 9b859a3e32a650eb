/*
 * Keeps one report template together with up to ten borrowed datasets, the values entered on
 * dialog pages and the last prepared report, and turns them into printed, previewed or exported
 * output. Loading and saving go through ReportFormat. prepare() copies the template, gives master
 * bands without a dataset the report's dataset and lays the copy out with ReportLayout into
 * m_prepared. run() is the single path for output: it shows the dialog pages, prepares, then hands
 * the pages to printJobs(), the user interface's preview or ReportExport. Every failure passes
 * through fail(), so lastError() always holds the latest message.
 */
#include "ReportEngine.h"

#include "ReportFormat.h"
#include "ReportLayout.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

ReportEngine::ReportEngine() : m_template(BlankReportTemplate()) {}

ReportEngine::~ReportEngine() = default;

// Returns false so that callers can write `return fail(...)`; run() and printJobs() ignore that
// value because they return a ReportJobResult instead.
bool ReportEngine::fail(QString *error, const QString &message)
{
    m_lastError = message;
    if (error)
        *error = message;
    return false;
}

bool ReportEngine::loadFromFile(const QString &path, QString *error)
{
    // The file is read into a local template, so a failed load leaves the current template, file
    // name and prepared pages untouched.
    ReportTemplate loaded;
    QString why;
    if (!ReportFormat::load(path, loaded, &why))
        return fail(error, why);
    m_template = std::move(loaded);
    m_fileName = path;
    // The looked-up printer, the prepared pages and the entered dialog values all belonged to the
    // previous template, so they are dropped.
    m_printer = {};
    m_prepared.clear();
    m_dialogValues.clear();
    m_modified = false;
    return true;
}

bool ReportEngine::saveToFile(const QString &path, QString *error)
{
    QString why;
    if (!ReportFormat::save(path, m_template, &why))
        return fail(error, why);
    // Only the file name and the modified flag change; the template and the prepared pages stay as
    // they are.
    m_fileName = path;
    m_modified = false;
    return true;
}

void ReportEngine::clear()
{
    m_template = BlankReportTemplate();
    m_fileName.clear();
    m_printer = {};
    m_prepared.clear();
    m_dialogValues.clear();
    m_modified = false;
}

void ReportEngine::setReportTemplate(const ReportTemplate &report)
{
    m_template = report;
    m_printer = {};
    m_prepared.clear();
    // Unlike loadFromFile(), this keeps the file name and the entered dialog values, and it marks
    // the report as modified.
    m_modified = true;
}

ReportObject *ReportEngine::findObject(const QString &name)
{
    return m_template.findObject(name);
}

QString ReportEngine::objectText(const QString &name) const
{
    const ReportObject *o = m_template.findObject(name);
    return o ? o->text : QString();
}

bool ReportEngine::setObjectText(const QString &name, const QString &text)
{
    ReportObject *o = m_template.findObject(name);
    if (!o)
        return false;
    // This edits the template itself, so the new text appears only after the next prepare();
    // m_prepared is not updated.
    o->text = text;
    return true;
}

void ReportEngine::setPrinter(const QPrinterInfo &printer)
{
    m_printer = printer;
    // A null printer stores ReportPrinting::defaultPrinterName() in the template rather than an
    // empty name.
    m_template.printerName = printer.isNull() ? ReportPrinting::defaultPrinterName() : printer.printerName();
}

void ReportEngine::setDataSet(int index, const DataSet *dataSet)
{
    // Any index outside 1..10 is silently ignored; index 1 maps to slot 0.
    if (index >= 1 && index <= DataSetCount)
        m_dataSets[index - 1] = dataSet;
}

const DataSet *ReportEngine::dataSet(int index) const
{
    return index >= 1 && index <= DataSetCount ? m_dataSets[index - 1] : nullptr;
}

QString ReportEngine::title() const
{
    if (!m_template.title.isEmpty())
        return m_template.title;
    if (!m_fileName.isEmpty())
        return QFileInfo(m_fileName).completeBaseName();
    return u"报表"_s;
}

bool ReportEngine::prepare(QString *error)
{
    // All ten names are bound, DataSet1 to DataSet10, and slots that were never set carry null
    // pointers.
    QList<DataSetBinding> bindings;
    for (int i = 1; i <= DataSetCount; ++i)
        bindings.append({dataSetName(i), m_dataSets[i - 1]});
    // The layout works on a copy, so filling in band datasets below never changes the template
    // being edited or saved.
    auto snapshot = std::make_shared<ReportTemplate>(m_template);
    // Master bands without a dataset of their own run over the report's dataset.
    const QString reportSet = dataSetName(qBound(1, m_reportDataSet, DataSetCount));
    for (ReportPage &page : snapshot->pages)
        for (ReportBand &band : page.bands)
            if (band.type == BandType::MasterData && band.dataSet.isEmpty())
                band.dataSet = reportSet;
    ReportLayout layout(snapshot, bindings);
    layout.setDialogValues(dialogValues());
    QString why;
    if (!layout.prepare(m_prepared, &why))
        return fail(error, why);
    // The title is set after layout, from the template title, or else the file's base name, or
    // else a fixed fallback.
    m_prepared.title = title();
    return true;
}

bool ReportEngine::hasDialogPages() const
{
    for (const ReportPage &page : m_template.pages)
        if (page.dialog)
            return true;
    return false;
}

QList<QPair<QString, QVariant>> ReportEngine::dialogValues() const
{
    QList<QPair<QString, QVariant>> values;
    for (const ReportPage &page : m_template.pages) {
        if (!page.dialog)
            continue;
        for (const ReportBand &band : page.bands)
            for (const ReportObject &o : band.objects) {
                // Buttons and unnamed controls carry no value. Only controls on dialog pages are
                // collected, in page, band and object order.
                if (!IsDialogControl(o.type) || o.type == ObjectType::DialogButton || o.name.isEmpty())
                    continue;
                QVariant value;
                switch (o.type) {
                case ObjectType::DialogCheckBox:
                    value = o.checked ? 1 : 0;
                    break;
                case ObjectType::DialogComboBox:
                    // The text is used when it is one of the items or when there are no items;
                    // otherwise the first item is used. For example, items {"A","B"} with text "C"
                    // give "A".
                    value = o.items.contains(o.text) || o.items.isEmpty() ? o.text : o.items.first();
                    break;
                default:
                    value = o.text;
                    break;
                }
                // The lookup uses the lower-case name, so names that differ only in case share one
                // entered value; the pair keeps the control's own spelling.
                values.append({o.name, m_dialogValues.value(o.name.toLower(), value)});
            }
    }
    return values;
}

void ReportEngine::setDialogValue(const QString &name, const QVariant &value)
{
    m_dialogValues.insert(name.toLower(), value);
}

bool ReportEngine::showDialogPages()
{
    // Without a user interface, the values the template gives or values already entered stay in
    // effect.
    if (!m_ui)
        return true;
    for (const ReportPage &page : m_template.pages) {
        if (!page.dialog)
            continue;
        // The values are built again for each page, so a page sees what was entered on the pages
        // before it.
        QList<QPair<QString, QVariant>> values = dialogValues();
        // A cancel stops at that page. Values entered on earlier pages stay in m_dialogValues.
        if (!m_ui->showDialogPage(*this, page, values))
            return false;
        for (const auto &[name, value] : values)
            setDialogValue(name, value);
    }
    return true;
}

ReportJobResult ReportEngine::run(const ReportJob &job, QString *error)
{
    // A preview without a user interface fails before any dialog page is shown.
    if (job.output == ReportJob::Preview && !m_ui) {
        fail(error, u"没有窗口系统，无法预览"_s);
        return ReportJobResult::Failed;
    }
    // Prepared jobs skip the dialog pages and preparation, and use m_prepared exactly as it
    // stands.
    if (!job.prepared) {
        if (!showDialogPages())
            return ReportJobResult::Cancelled;
        // Numbered print jobs are prepared one by one, each with its number.
        const bool numbered = job.output == ReportJob::Print && job.jobs > 1 && !job.numberObject.isEmpty();
        // The first numbered job is prepared with "1"; printJobs() writes 2, 3, ... later. The
        // object keeps the last number in the template afterwards.
        if (numbered)
            setObjectText(job.numberObject, u"1"_s);
        if (!prepare(error))
            return ReportJobResult::Failed;
    }
    QString why;
    switch (job.output) {
    case ReportJob::Print:
        return printJobs(job, error);
    case ReportJob::Preview:
        if (!m_ui->preview(*this, &why)) {
            fail(error, why);
            return ReportJobResult::Failed;
        }
        return ReportJobResult::Done;
    case ReportJob::Export:
        if (!ReportExport::write(m_prepared, job.format, job.path, &why, job.written)) {
            fail(error, why);
            return ReportJobResult::Failed;
        }
        return ReportJobResult::Done;
    }
    return ReportJobResult::Done;
}

// The print jobs of run(), with the pages of the first one prepared.
ReportJobResult ReportEngine::printJobs(const ReportJob &job, QString *error)
{
    // A report without pages returns Done without showing the print dialog.
    if (m_prepared.pages.isEmpty())
        return ReportJobResult::Done; // nothing to print
    // Empty fields of the job's options are filled from the report: the template's printer name,
    // the looked-up printer and title().
    ReportPrintOptions options = job.print;
    if (options.printerName.isEmpty())
        options.printerName = m_template.printerName;
    if (options.printer.isNull())
        options.printer = m_printer; // taken only while printerName still names it
    if (options.jobTitle.isEmpty())
        options.jobTitle = title();
    // The print dialog is shown once, before the loop, so every numbered job uses the options
    // chosen there.
    if (!job.prepared && m_showPrintDialog && m_ui && !m_ui->choosePrintOptions(*this, options))
        return ReportJobResult::Cancelled;
    // Any count below 1 prints a single job.
    const int jobs = qMax(1, job.jobs);
    for (int number = 1; number <= jobs; ++number) {
        // This is checked before every job, including the first. A stop after some jobs returns
        // Cancelled, even though those jobs were already printed.
        if (job.stopped && job.stopped())
            return ReportJobResult::Cancelled;
        // Job 1 prints the pages run() prepared. Each later job is prepared again, even when no
        // number object is named.
        if (number > 1) {
            if (!job.numberObject.isEmpty())
                setObjectText(job.numberObject, QString::number(number));
            if (!prepare(error))
                return ReportJobResult::Failed;
        }
        if (job.onPrepared)
            job.onPrepared(number);
        QString why;
        // A failure ends the remaining jobs.
        if (!ReportPrinting::print(m_prepared, options, &why)) {
            fail(error, why);
            return ReportJobResult::Failed;
        }
        if (job.onPrinted)
            job.onPrinted(number);
    }
    return ReportJobResult::Done;
}

bool ReportEngine::print(QString *error, int copies, const QString &jobTitle)
{
    ReportPrintOptions options;
    options.copies = copies;
    options.jobTitle = jobTitle;
    return print(options, error);
}

bool ReportEngine::print(const ReportPrintOptions &options, QString *error)
{
    ReportJob job;
    job.print = options;
    // A cancel in a dialog page or the print dialog counts as success here; only Failed returns
    // false.
    return run(job, error) != ReportJobResult::Failed;
}

bool ReportEngine::showPreview(QString *error)
{
    ReportJob job;
    job.output = ReportJob::Preview;
    return run(job, error) != ReportJobResult::Failed;
}

bool ReportEngine::design(QString *error)
{
    if (!m_ui)
        return fail(error, u"没有窗口系统，无法打开报表设计"_s);
    QString why;
    if (!m_ui->design(*this, &why))
        return fail(error, why);
    return true;
}

bool ReportEngine::exportTo(ReportExportFormat format, const QString &path, QString *error,
                            QStringList *written)
{
    ReportJob job;
    job.output = ReportJob::Export;
    job.format = format;
    job.path = path;
    job.written = written;
    return run(job, error) != ReportJobResult::Failed;
}
