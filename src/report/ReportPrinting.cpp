#include "ReportPrinting.h"

#include "ReportRenderer.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

using namespace Qt::StringLiterals;

namespace ReportPrinting {

QString defaultPrinterName()
{
    return u"默认打印机"_s;
}

QStringList installedPrinters()
{
    return QPrinterInfo::availablePrinterNames();
}

QStringList printerList()
{
    return QStringList{defaultPrinterName()} + installedPrinters();
}

bool isInstalled(const QString &name)
{
    if (name.isEmpty())
        return false;
    return installedPrinters().contains(name, Qt::CaseInsensitive);
}

QString resolve(const QString &name)
{
    if (!name.isEmpty() && name != defaultPrinterName()) {
        for (const QString &installed : installedPrinters())
            if (installed.compare(name, Qt::CaseInsensitive) == 0)
                return installed;
    }
    QString fallback = QPrinterInfo::defaultPrinterName();
    if (fallback.isEmpty() && !installedPrinters().isEmpty())
        fallback = installedPrinters().first();
    return fallback;
}

bool print(const PreparedReport &report, const ReportPrintOptions &options, QString *error)
{
    if (report.pages.isEmpty())
        return true;
    const QString printerName = resolve(options.printerName);
    if (printerName.isEmpty()) {
        if (error)
            *error = u"没有可用的打印机"_s;
        return false;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(printerName);
    if (!printer.isValid()) {
        if (error)
            *error = u"打印机不可用："_s + printerName;
        return false;
    }
    printer.setDocName(options.jobTitle.isEmpty() ? report.title : options.jobTitle);
    printer.setFullPage(true);
    printer.setCopyCount(1);
    auto layoutFor = [](const PreparedPage &page) {
        const QSizeF portrait = page.landscape ? page.size.transposed() : page.size;
        return QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                           page.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    };
    printer.setPageLayout(layoutFor(report.pages.first()));
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error)
            *error = u"无法开始打印："_s + printerName;
        return false;
    }
    const int copies = qMax(1, options.copies);
    bool first = true;
    for (int copy = 0; copy < copies; ++copy) {
        for (int i = 0; i < report.pages.size(); ++i) {
            if (!first) {
                printer.setPageLayout(layoutFor(report.pages[i]));
                if (!printer.newPage()) {
                    painter.end();
                    if (error)
                        *error = u"打印失败："_s + printerName;
                    return false;
                }
            }
            first = false;
            ReportRenderer::renderPage(painter, report, i);
        }
    }
    if (!painter.end()) {
        if (error)
            *error = u"打印失败："_s + printerName;
        return false;
    }
    return true;
}

} // namespace ReportPrinting
