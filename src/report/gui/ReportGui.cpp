#include "ReportGui.h"

#include "ReportDesigner.h"
#include "ReportDialogs.h"
#include "ReportPreview.h"

bool ReportGui::preview(ReportEngine &engine, QString *)
{
    ReportPreview window(engine, m_parent);
    window.exec();
    return true;
}

bool ReportGui::design(ReportEngine &engine, QString *)
{
    ReportDesigner window(engine, m_parent);
    window.exec();
    return true;
}

bool ReportGui::choosePrintOptions(ReportEngine &engine, ReportPrintOptions &options)
{
    ReportPrintDialog dialog(options, int(engine.preparedReport().pages.size()), m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    options = dialog.options();
    return true;
}

bool ReportGui::showDialogPage(ReportEngine &, const ReportPage &page, QList<QPair<QString, QVariant>> &values)
{
    ReportDialogPage dialog(page, values, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values = dialog.values();
    return true;
}
