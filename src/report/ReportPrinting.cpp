#include "ReportPrinting.h"

#include "LazyLibrary.h"
#include "ReportRenderer.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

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

namespace {

// libcups, with what it needs (TLS, Kerberos, DNS-SD), is opened when a name is first looked up (Qt's
// print plugin loads it, too, when a printer is first opened), not at every program's start.
struct Cups
{
    static constexpr char soname[] = CUPS_SONAME;
    decltype(&cupsGetNamedDest) getNamedDest = nullptr;
    decltype(&cupsFreeDests) freeDests = nullptr;

    void resolve(LazyLibrary &library)
    {
        library.resolve(getNamedDest, "cupsGetNamedDest");
        library.resolve(freeDests, "cupsFreeDests");
    }
};

// One CUPS look-up: the installed printer of that name (CUPS compares names ignoring case), with its
// own spelling; empty when there is none (or when libcups cannot be loaded). Empty `name` asks for the
// system default printer.
QString cupsLookUp(const QString &name)
{
    const Cups *cups = LazyLibrary::load<Cups>(nullptr);
    if (!cups)
        return {};
    const QByteArray wanted = name.toUtf8();
    cups_dest_t *dest =
        cups->getNamedDest(CUPS_HTTP_DEFAULT, name.isEmpty() ? nullptr : wanted.constData(), nullptr);
    if (!dest)
        return {};
    const QString answer = QString::fromUtf8(dest->name);
    cups->freeDests(1, dest);
    return answer;
}

} // namespace

QString installedName(const QString &name)
{
    if (name.isEmpty() || name == defaultPrinterName())
        return {};
    return cupsLookUp(name);
}

bool isInstalled(const QString &name)
{
    return !installedName(name).isEmpty();
}

QString resolve(const QString &name)
{
    const QString installed = installedName(name);
    if (!installed.isEmpty())
        return installed;
    QString fallback = cupsLookUp(QString());
    if (fallback.isEmpty()) {
        const QStringList all = installedPrinters();
        if (!all.isEmpty())
            fallback = all.first();
    }
    return fallback;
}

QPrinterInfo lookUp(const QString &name)
{
    if (name.isEmpty() || name == defaultPrinterName())
        return {};
    return QPrinterInfo::printerInfo(name);
}

bool print(const PreparedReport &report, const ReportPrintOptions &options, QString *error)
{
    const int pageCount = int(report.pages.size());
    const int firstPage = qBound(1, options.fromPage, qMax(1, pageCount)) - 1;
    const int lastPage = options.toPage > 0 ? qMin(options.toPage, pageCount) - 1 : pageCount - 1;
    if (firstPage > lastPage)
        return true;
    // The printer the caller looked up is taken as it stands. Otherwise a printer named as it is
    // installed is taken as it stands; any other name is looked up: another spelling of an installed
    // one, else the default. The printer is set up from its own description only, so the print system
    // is not asked about the default printer as well.
    QString printerName = options.printerName;
    QPrinterInfo info;
    if (!options.printer.isNull() && options.printer.printerName() == printerName)
        info = options.printer;
    else
        info = lookUp(printerName);
    if (info.isNull()) {
        printerName = resolve(options.printerName);
        if (printerName.isEmpty()) {
            if (error)
                *error = u"没有可用的打印机"_s;
            return false;
        }
        info = QPrinterInfo::printerInfo(printerName);
    }
    // A printer gone since it was looked up has no description, and QPrinter would quietly take the
    // default printer instead: that printer is unavailable, too.
    QPrinter printer(info, QPrinter::HighResolution);
    if (info.isNull() || !printer.isValid() || printer.outputFormat() != QPrinter::NativeFormat) {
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
                           page.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                           QMarginsF(0, 0, 0, 0));
    };
    QPageLayout current = layoutFor(report.pages[firstPage]);
    printer.setPageLayout(current);
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error)
            *error = u"无法开始打印："_s + printerName;
        return false;
    }
    const int copies = qMax(1, options.copies);
    bool first = true;
    for (int copy = 0; copy < copies; ++copy) {
        for (int i = firstPage; i <= lastPage; ++i) {
            if (!first) {
                // Setting the layout makes the print engine look the paper up again: only when it
                // changes, so that a long run of equal pages is not slowed down page by page.
                const QPageLayout layout = layoutFor(report.pages[i]);
                if (!layout.isEquivalentTo(current) || layout.orientation() != current.orientation()) {
                    printer.setPageLayout(layout);
                    current = layout;
                }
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
