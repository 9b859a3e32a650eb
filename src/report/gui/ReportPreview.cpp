/*
 * A modal preview window over a report engine. It holds a toolbar of nine engine-controlled
 * buttons plus page navigation, and a scroll area around a ReportPageView showing the engine's
 * prepared report. Each action goes through the engine. Save and print run a job on the prepared
 * report. Load, page setup and design change the template and then refresh, which prepares again
 * and resets the search. Zoom is recomputed from the viewport whenever the page, mode or viewport
 * size changes. Find walks text items in page order, remembering the last hit so the next search
 * continues after it.
 */
#include "ReportPreview.h"

#include "ReportDialogs.h"
#include "ReportGui.h"
#include "ReportPageView.h"

#include <IniFile.h>
#include <MsgBox.h>
#include <SingleInstance.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The order of kButtons is the toolbar's order and also the index into m_buttons.
struct ButtonInfo
{
    PreviewButton button;
    const char16_t *name;
    const char16_t *caption;
};
constexpr ButtonInfo kButtons[9] = {
    {pbZoom, u"pbZoom", u"缩放"},
    {pbLoad, u"pbLoad", u"打开"},
    {pbSave, u"pbSave", u"保存"},
    {pbPrint, u"pbPrint", u"打印"},
    {pbFind, u"pbFind", u"查找"},
    {pbPageSetup, u"pbPageSetup", u"页面设置"},
    {pbSaveToXLS, u"pbSaveToXLS", u"导出Excel"},
    {pbDesign, u"pbDesign", u"设计"},
    {pbExit, u"pbExit", u"关闭"},
};

// Linear search; a value missing from the table gives -1, which makes button() return nullptr.
int IndexOf(PreviewButton b)
{
    for (int i = 0; i < 9; ++i)
        if (kButtons[i].button == b)
            return i;
    return -1;
}

// The title-bar icon: a printed page.
QIcon PreviewIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(32, 143, 255), 2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6, 2, 20, 28));
    p.setPen(QPen(QColor(90, 90, 90), 2));
    // Three grey lines, at y 9, 14 and 19, stand for printed text.
    for (int y = 9; y <= 23; y += 5)
        p.drawLine(QPointF(10, y), QPointF(22, y));
    p.end();
    return QIcon(pm);
}

// The save dialog starts in the folder saved to last, else in the user's documents folder, never in
// the program's folder. Every job runs in a program of its own, so the folder is kept in the user's
// settings.
QString SaveFolderSettings()
{
    // The file sits in the user's generic configuration folder, so every process showing a preview
    // reads and writes the same one.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/OrviQuorlan/ReportPreview.ini"_s;
}

QString SaveStartFolder()
{
    const QString last = IniFile(SaveFolderSettings()).readString(u"Save", u"LastFolder");
    // The remembered folder is used only while it still exists; otherwise documents, then home.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void RememberSaveFolder(const QString &savedFile)
{
    const QString settings = SaveFolderSettings();
    // The folder for the settings file may not exist on the first save, so it is created before
    // writing.
    QDir().mkpath(QFileInfo(settings).absolutePath());
    IniFile(settings).writeString(u"Save", u"LastFolder", QFileInfo(savedFile).absolutePath());
}

} // namespace

ReportPreview::ReportPreview(ReportEngine &engine, QWidget *parent) : QDialog(parent), m_engine(engine)
{
    setObjectName(u"ReportPreview"_s);
    setWindowTitle(u"打印预览 - "_s + engine.title());
    setWindowIcon(PreviewIcon());
    SetReportWindowFlags(this);
    resize(900, 700);
    // Placing comes after the resize, so the cascade works with the 900×700 size bounded to the
    // screen. The lock lives in m_place until the dialog is destroyed.
    m_place = PlaceCascaded(this, u"ReportPreview"_s);

    auto *bar = new QHBoxLayout;
    for (int i = 0; i < 9; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromUtf16(kButtons[i].name));
        b->setText(QString::fromUtf16(kButtons[i].caption));
        // Hidden buttons are still created, so button() returns a widget for each of the nine
        // kinds.
        b->setVisible(engine.previewButtons().testFlag(kButtons[i].button));
        m_buttons[i] = b;
        bar->addWidget(b);
        // The search edit goes right after the find button and stays hidden until onFind shows it.
        if (kButtons[i].button == pbFind) {
            m_findText = new QLineEdit(this);
            m_findText->setObjectName(u"edtFind"_s);
            m_findText->setPlaceholderText(u"查找内容"_s);
            m_findText->setMaximumWidth(160);
            m_findText->setVisible(false);
            // Enter in the edit searches for the next occurrence after the current hit.
            connect(m_findText, &QLineEdit::returnPressed, this, [this] { find(m_findText->text()); });
            bar->addWidget(m_findText);
        }
    }
    bar->addStretch();
    auto navButton = [&](const QString &name, const QString &text, auto slot) {
        auto *b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        connect(b, &QToolButton::clicked, this, slot);
        bar->addWidget(b);
    };
    navButton(u"btnFirst"_s, u"|<"_s, [this] { showPage(0); });
    // showPage clamps, so Prior on the first page and Next on the last stay put; only zoom and
    // label are refreshed.
    navButton(u"btnPrior"_s, u"<"_s, [this] { showPage(currentPage() - 1); });
    m_pageLabel = new QLabel(this);
    m_pageLabel->setObjectName(u"lblPage"_s);
    bar->addWidget(m_pageLabel);
    navButton(u"btnNext"_s, u">"_s, [this] { showPage(currentPage() + 1); });
    navButton(u"btnLast"_s, u">|"_s, [this] { showPage(pageCount() - 1); });

    // No parent is given here; setWidget makes the scroll area its owner.
    m_view = new ReportPageView;
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"scrollPages"_s);
    m_scroll->setWidget(m_view);
    m_scroll->setAlignment(Qt::AlignHCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->viewport()->installEventFilter(this); // the zoom follows the visible area

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(m_scroll, 1);

    connect(button(pbZoom), &QToolButton::clicked, this, &ReportPreview::onZoom);
    connect(button(pbLoad), &QToolButton::clicked, this, &ReportPreview::onLoad);
    connect(button(pbSave), &QToolButton::clicked, this, [this] { onSave(false); });
    connect(button(pbPrint), &QToolButton::clicked, this, &ReportPreview::onPrint);
    connect(button(pbFind), &QToolButton::clicked, this, &ReportPreview::onFind);
    connect(button(pbPageSetup), &QToolButton::clicked, this, &ReportPreview::onPageSetup);
    connect(button(pbExit), &QToolButton::clicked, this, &QDialog::accept);
    connect(button(pbSaveToXLS), &QToolButton::clicked, this, [this] { onSave(true); });
    connect(button(pbDesign), &QToolButton::clicked, this, &ReportPreview::onDesign);

    // No new preparation here: the window shows what the engine has already prepared.
    refresh(false);
}

// Defined here, where SingleInstance.h is included, so that the unique_ptr sees the lock's
// complete type.
ReportPreview::~ReportPreview() = default;

QToolButton *ReportPreview::button(PreviewButton which) const
{
    const int i = IndexOf(which);
    return i < 0 ? nullptr : m_buttons[i];
}

int ReportPreview::pageCount() const
{
    return int(m_engine.preparedReport().pages.size());
}

int ReportPreview::currentPage() const
{
    return m_view->page();
}

void ReportPreview::showPage(int page)
{
    m_view->setPage(page);
    applyZoom();
    updatePageLabel();
}

void ReportPreview::updatePageLabel()
{
    // The current page is shown 1-based with the total; an empty report reads 0 of 0.
    m_pageLabel->setText(u"第 %1 / %2 页"_s.arg(pageCount() ? currentPage() + 1 : 0).arg(pageCount()));
}

void ReportPreview::refresh(bool prepareAgain)
{
    if (prepareAgain) {
        QString error;
        // A failed preparation is reported, but the view still takes whatever preparedReport now
        // holds.
        if (!m_engine.prepare(&error))
            showError(u"报表准备失败："_s + error);
    }
    m_view->setReport(&m_engine.preparedReport());
    // Page 0 and item -1 make every hit count as lying after the last one, so the next search
    // starts at the report's start.
    m_findPage = 0;
    m_findItem = -1;
    applyZoom();
    updatePageLabel();
    setWindowTitle(u"打印预览 - "_s + m_engine.title());
}

void ReportPreview::setZoomMode(ZoomMode mode)
{
    m_zoomMode = mode;
    applyZoom();
}

void ReportPreview::applyZoom()
{
    const QSizeF mm = m_view->pageSizeMm();
    const double pxPerMm = m_view->logicalDpiX() / 25.4;
    // 24 pixels are kept back for the view's 20-pixel border plus a little room. With a
    // 818-pixel-wide viewport the area is 794; an A4 page at 96 dpi is 210 × 3.78 ≈ 794 pixels, so
    // PageWidth gives about 1.0. WholePage takes the smaller of the width and height ratios, so
    // the whole page fits. Actual keeps 1.0.
    const QSize area = m_scroll->viewport()->size() - QSize(24, 24);
    double zoom = 1.0;
    if (m_zoomMode == ZoomMode::PageWidth)
        zoom = area.width() / (mm.width() * pxPerMm);
    else if (m_zoomMode == ZoomMode::WholePage)
        zoom = qMin(area.width() / (mm.width() * pxPerMm), area.height() / (mm.height() * pxPerMm));
    // setZoom drops the cached image and resizes the view, so changes under 0.001 are ignored to
    // avoid re-rendering for no visible difference.
    if (qAbs(zoom - m_view->zoom()) > 1e-3)
        m_view->setZoom(zoom);
}

bool ReportPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        applyZoom();
    // The event is never consumed; the filter only reacts to the viewport's resizes.
    return QDialog::eventFilter(watched, event);
}

void ReportPreview::onZoom()
{
    // Each click moves one step round Actual, PageWidth, WholePage and back to Actual.
    switch (m_zoomMode) {
    case ZoomMode::Actual:
        setZoomMode(ZoomMode::PageWidth);
        break;
    case ZoomMode::PageWidth:
        setZoomMode(ZoomMode::WholePage);
        break;
    case ZoomMode::WholePage:
        setZoomMode(ZoomMode::Actual);
        break;
    }
}

void ReportPreview::showError(const QString &text)
{
    ShowMsgBox(text, 3, this);
}

bool ReportPreview::saveTo(const QString &path)
{
    // Without the Excel button the preview writes no workbook, whatever name it is given.
    ReportExportFormat format;
    // The format follows the file name. An xlsx name is refused while the Excel button is hidden,
    // even when the name comes from a caller rather than the dialog.
    if (!ReportExport::formatForFile(path, format) ||
        (format == ReportExportFormat::Xlsx && !m_engine.previewButtons().testFlag(pbSaveToXLS))) {
        showError(u"不支持的文件类型："_s + path);
        return false;
    }
    ReportJob job;
    job.output = ReportJob::Export;
    job.prepared = true; // what the preview shows
    job.format = format;
    job.path = path;
    QString error;
    // Only Failed counts as failure; any other result is treated as success.
    if (m_engine.run(job, &error) == ReportJobResult::Failed) {
        showError(u"导出失败："_s + error);
        return false;
    }
    // The Excel export shows the workbook afterwards.
    if (format == ReportExportFormat::Xlsx)
        ReportExport::openWithDesktop(path);
    return true;
}

void ReportPreview::onSave(bool excelOnly)
{
    // One dialog serves both buttons. Excel-only limits the filter to xlsx; otherwise the filter
    // offers Excel only when its button shows, and the default suffix is pdf.
    QFileDialog dialog(this, excelOnly ? u"导出Excel"_s : u"保存"_s);
    dialog.setObjectName(u"dlgSave"_s);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(excelOnly
                             ? u"Excel (*.xlsx)"_s
                             : ReportExport::fileFilter(m_engine.previewButtons().testFlag(pbSaveToXLS)));
    dialog.setDefaultSuffix(excelOnly ? u"xlsx"_s : u"pdf"_s);
    dialog.setDirectory(SaveStartFolder());
    // The suggested name is the report's title, in the start folder.
    dialog.selectFile(m_engine.title());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().first();
    // The folder is remembered only after a successful save.
    if (saveTo(file))
        RememberSaveFolder(file);
}

bool ReportPreview::loadTemplate(const QString &path)
{
    QString error;
    if (!m_engine.loadFromFile(path, &error)) {
        showError(u"加载报表失败："_s + error);
        return false;
    }
    refresh(true);
    return true;
}

void ReportPreview::onLoad()
{
    QFileDialog dialog(this, u"打开报表"_s);
    dialog.setObjectName(u"dlgLoad"_s);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(u"报表 (*.rmf)"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The result needs no handling here; loadTemplate has already shown any error.
    loadTemplate(dialog.selectedFiles().first());
}

bool ReportPreview::printWith(const ReportPrintOptions &options)
{
    ReportJob job;
    job.prepared = true; // what the preview shows, with the options chosen here
    job.print = options;
    QString error;
    if (m_engine.run(job, &error) == ReportJobResult::Failed) {
        showError(u"打印失败："_s + error);
        return false;
    }
    return true;
}

void ReportPreview::onPrint()
{
    ReportPrintOptions options;
    // The dialog starts from the engine's printer and the report title; the other options keep
    // their defaults.
    options.printerName = m_engine.printerName();
    options.jobTitle = m_engine.title();
    ReportPrintDialog dialog(options, pageCount(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Failures are reported inside printWith.
    printWith(dialog.options());
}

bool ReportPreview::find(const QString &text)
{
    if (text.isEmpty())
        return false;
    const PreparedReport &r = m_engine.preparedReport();
    // The first hit after the last one, else the first hit of the report (the search wraps round).
    int firstPage = -1, firstItem = -1;
    for (int p = 0; p < r.pages.size(); ++p) {
        const QList<PreparedItem> &items = r.pages[p].items;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].type != ObjectType::Text || !items[i].text.contains(text, Qt::CaseInsensitive))
                continue;
            // Example: with the last hit at page 2, item 5, a hit at page 0, item 3 is only kept
            // as the wrap-round fallback. A hit at page 2, item 7 lies after, so it wins and the
            // scan stops. With a single hit in the report, repeated searches stay on it.
            const bool after = p > m_findPage || (p == m_findPage && i > m_findItem);
            if (after || firstPage < 0) {
                firstPage = p;
                firstItem = i;
            }
            if (after)
                goto found;
        }
    }
found:
    // When there is no hit anywhere the mark is cleared and the last position stays as it was.
    if (firstPage < 0) {
        m_view->setMark(QRectF());
        ShowMsgBox(u"找不到“"_s + text + u"”。"_s, 2, this);
        return false;
    }
    m_findPage = firstPage;
    m_findItem = firstItem;
    // The page is shown before the mark is set, because a page change clears the mark.
    showPage(firstPage);
    const QRectF rect = r.pages[firstPage].items[firstItem].rect;
    m_view->setMark(rect);
    // Pixels per millimetre at the current zoom, the same as the view's, plus its 10-pixel image
    // offset. ensureVisible then scrolls the hit's centre into view with 50 and 80 pixels of
    // margin.
    const double s = m_view->logicalDpiX() / 25.4 * m_view->zoom();
    m_scroll->ensureVisible(int(10 + rect.center().x() * s), int(10 + rect.center().y() * s), 50, 80);
    return true;
}

void ReportPreview::onFind()
{
    m_findText->setVisible(true);
    m_findText->setFocus();
    m_findText->selectAll();
    // The first click opens the edit; once it holds text, each click searches for the next hit.
    if (!m_findText->text().isEmpty())
        find(m_findText->text());
}

void ReportPreview::onPageSetup()
{
    ReportTemplate &t = m_engine.reportTemplate();
    if (t.pages.isEmpty())
        return;
    // The dialog is filled from the first page, but its settings are written into every page of
    // the template.
    ReportPageSetupDialog dialog(t.pages.first(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (ReportPage &page : t.pages)
        dialog.apply(page);
    // The template now differs from its file, so it is marked modified and prepared again.
    m_engine.setModified(true);
    refresh(true);
}

void ReportPreview::onDesign()
{
    QString error;
    // On failure the engine's error text is shown and the preview is left unchanged; otherwise it
    // prepares again, since the template may have changed.
    if (!m_engine.design(&error)) {
        showError(error);
        return;
    }
    refresh(true);
}
