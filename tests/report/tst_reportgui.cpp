// The engine's windows, offscreen: the preview and its buttons, the print dialog, the designer. Each
// modal window is driven from a timer while the engine waits in it; screenshots go to the test output.

#include "ReportTestSupport.h"
#include "TestMain.h"

#include <ReportBarcode.h>
#include <ReportDesignCanvas.h>
#include <ReportDesigner.h>
#include <ReportDialogs.h>
#include <ReportEngine.h>
#include <ReportFormat.h>
#include <ReportGui.h>
#include <ReportPageView.h>
#include <ReportPreview.h>
#include <ReportPrinting.h>

#include <GuiProgram.h>
#include <ReportExport.h>
#include <TestSupport.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

QString OutputDir()
{
    QString dir = QString::fromLocal8Bit(qgetenv("QUORLAN_TEST_OUTPUT"));
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

void Screenshot(QWidget *w, const QString &name)
{
    w->grab().save(OutputDir() + u'/' + name + u".png"_s);
}

// The whole screen, as a user sees the windows on it (no window manager draws frames on Xvfb).
void ScreenScreenshot(const QString &name)
{
    QTest::qWait(100); // the windows' last paints reach the X server (a picture only: nothing is checked)
    QGuiApplication::primaryScreen()->grabWindow(0).save(OutputDir() + u'/' + name + u".png"_s);
}

// Runs `action` on the next modal window of class T once it is up (polling, with a deadline); when it
// never comes, every window is closed so that the waiting exec() returns and the test fails.
template <class T> void OnModal(std::function<void(T *)> action, int timeoutMs = 10000)
{
    auto *timer = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, action, timeoutMs] {
        if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            if (!QTest::qWaitForWindowExposed(w))
                qWarning("the window was not exposed");
            action(w);
            // A failed check returns early from the action: close what is still open, so that the
            // waiting exec() returns and the test reports the failure instead of hanging.
            if (QTest::currentTestFailed())
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible())
                        d->reject();
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            qWarning("a modal window did not appear");
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(top))
                    d->reject();
        }
    });
    timer->start();
}

QToolButton *Tool(QWidget *w, const QString &name)
{
    return w->findChild<QToolButton *>(name);
}

ReportTemplate ListTemplate()
{
    ReportObject title = TextObject(u"Memo_Title"_s, 0, 0, 190, 10, u"库存清单"_s);
    title.font.size = 16;
    title.hAlign = u"center"_s;
    ReportBand header = MakeBand(BandType::PageHeader, 14, {title});
    ReportObject name = TextObject(u"name"_s, 0, 0, 80, 6, u"[DataSet1.\"Name\"]"_s);
    name.frame = u"ltrb"_s;
    ReportObject qty = TextObject(u"qty"_s, 80, 0, 30, 6, u"[DataSet1.\"Qty\"]"_s);
    qty.frame = u"ltrb"_s;
    qty.hAlign = u"right"_s;
    ReportBand master = MakeBand(BandType::MasterData, 6, {name, qty});
    ReportBand footer = MakeBand(BandType::PageFooter, 8,
                                 {TextObject(u"pg"_s, 0, 0, 190, 8, u"第[Page#]页/共[TotalPages]页"_s)});
    ReportTemplate t = OnePageTemplate({header, master, footer});
    t.title = u"库存清单"_s;
    return t;
}

void FillStock(DataSet &ds, int rows)
{
    QList<QStringList> data;
    for (int i = 1; i <= rows; ++i)
        data << QStringList{u"物料%1"_s.arg(i), QString::number(i * 3)};
    FillDataSet(ds, {u"Name"_s, u"Qty"_s}, data);
}

QByteArray PngBytes(const QColor &color)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList MsgBoxLog(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// What the window manager reads of a top-level window (xprop): its type, whether it is transient for
// another window (a dialog: no minimise button, no taskbar entry) and the Motif hints with its buttons.
QString WindowManagerHints(QWidget *w)
{
    QProcess xprop;
    xprop.start(u"xprop"_s, {u"-id"_s, QString::number(w->winId()), u"_NET_WM_WINDOW_TYPE"_s,
                             u"WM_TRANSIENT_FOR"_s, u"_MOTIF_WM_HINTS"_s});
    if (!xprop.waitForFinished(10000))
        return u"xprop did not answer"_s;
    return QString::fromUtf8(xprop.readAllStandardOutput() + xprop.readAllStandardError());
}

// Whether the Motif hints offer a minimise button: the function and the decoration, where the hints
// name functions and decorations at all (when they do not, every one is offered).
bool OffersMinimise(const QString &hints)
{
    const QRegularExpressionMatch m =
        QRegularExpression(u"_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (\\w+), (\\w+), (\\w+)"_s).match(hints);
    if (!m.hasMatch())
        return !hints.contains(u"_MOTIF_WM_HINTS"_s);
    const uint flags = m.captured(1).toUInt(nullptr, 0), functions = m.captured(2).toUInt(nullptr, 0),
               decorations = m.captured(3).toUInt(nullptr, 0);
    // With its "all" bit a set names what is left out, else what is offered.
    constexpr uint HintsFunctions = 1, HintsDecorations = 2, All = 1, FunctionMinimize = 8,
                   DecorationMinimize = 32;
    const auto offers = [](uint set, uint bit) { return (set & All) ? !(set & bit) : (set & bit) != 0; };
    return (!(flags & HintsFunctions) || offers(functions, FunctionMinimize)) &&
           (!(flags & HintsDecorations) || offers(decorations, DecorationMinimize));
}

} // namespace

class TestReportGui : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void previewButtons();
    void printDialogCancelAndAccept();
    void printDialogPrintsAPageRange_data();
    void printDialogPrintsAPageRange();
    void designerBuildsAReportThatLoadsBackEqual();
    void designerAsksBeforeDroppingChanges();
    void previewOpensTheDesigner();
    void previewSaveStartsInDocumentsAndRemembers();
    void designerPlacesEveryKindInChinese();
    void designerFitsTheScreen();
    void designerCanvasFollowsThePages();
    void designerListsEveryPrinter_data();
    void designerListsEveryPrinter();
    void dialogPageTakesWhatIsEntered_data();
    void dialogPageTakesWhatIsEntered();
    void excelExportOpensTheWorkbook();
    void designerStartsChartsFromTheData();
    void designerAsksBeforeSavingATemplateThatFails();
    void paperAndFramesInChinese();
    void previewAndDesignerCanBeMinimised();
    void previewsOpenCascaded();
    void designerFileDialogsStartInTheTemplatesFolder();
    void designerPlacesNewObjectsWhereClickedOrBesideTheLast();
    void designerOffersTheValuesToChooseFrom();
    void designerPicksColoursAndFontsWithQtsDialogs();

private:
    IsolatedEnvironment m_env; // the runtime folder too, where open previews hold their places
    QTemporaryDir m_dir;
    QString m_msgLog;
};

void TestReportGui::initTestCase()
{
    // Exports that show their file afterwards (Excel) are observed, never opened on the desktop.
    ReportExport::setFileOpener([](const QUrl &) { return true; });
    QVERIFY(m_env.isValid() && m_dir.isValid());
    m_env.apply();
    m_msgLog = m_dir.filePath(u"msgbox.log"_s);
    qputenv("QUORLAN_MSGBOX_LOG", m_msgLog.toLocal8Bit());
    // The folders the preview remembers go to a settings folder of the test's own.
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"config"_s).toLocal8Bit());
    // Qt's dialogs in Chinese, as in the programs.
    QVERIFY(LoadQtChineseTranslations());
}

void TestReportGui::previewButtons()
{
    DataSet ds;
    FillStock(ds, 120);
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(ListTemplate());
    engine.setDataSet(1, &ds);
    engine.setPreviewButtons(
        PreviewButtons(pbZoom | pbSave | pbPrint | pbFind | pbPageSetup | pbExit | pbSaveToXLS));
    const QString xlsx = m_dir.filePath(u"preview.xlsx"_s);
    bool ran = false;
    OnModal<ReportPreview>([&](ReportPreview *preview) {
        ran = true;
        // Shown and hidden one by one, as the engine's button set says.
        for (const char *name :
             {"pbZoom", "pbSave", "pbPrint", "pbFind", "pbPageSetup", "pbExit", "pbSaveToXLS"})
            QVERIFY2(Tool(preview, QString::fromLatin1(name))->isVisible(), name);
        QVERIFY(!Tool(preview, u"pbLoad"_s)->isVisible());
        QVERIFY(!Tool(preview, u"pbDesign"_s)->isVisible());
        const int pages = preview->pageCount();
        QVERIFY(pages >= 3);
        QCOMPARE(preview->findChild<QLabel *>(u"lblPage"_s)->text(), u"第 1 / %1 页"_s.arg(pages));
        Screenshot(preview, u"report-preview"_s);

        // Zoom: page width -> whole page -> actual size.
        const double widthZoom = preview->pageView()->zoom();
        Tool(preview, u"pbZoom"_s)->click();
        QCOMPARE(preview->zoomMode(), ReportPreview::ZoomMode::WholePage);
        QVERIFY(preview->pageView()->zoom() < widthZoom);
        Screenshot(preview, u"report-preview-whole-page"_s);
        Tool(preview, u"pbZoom"_s)->click();
        QCOMPARE(preview->zoomMode(), ReportPreview::ZoomMode::Actual);
        QCOMPARE(preview->pageView()->zoom(), 1.0);

        // Pages.
        preview->findChild<QToolButton *>(u"btnLast"_s)->click();
        QCOMPARE(preview->currentPage(), pages - 1);
        preview->findChild<QToolButton *>(u"btnFirst"_s)->click();
        QCOMPARE(preview->currentPage(), 0);

        // Find: the text on a later page brings that page up, marked.
        Tool(preview, u"pbFind"_s)->click();
        auto *findText = preview->findChild<QLineEdit *>(u"edtFind"_s);
        QVERIFY(findText->isVisible());
        findText->setText(u"物料100"_s);
        QTest::keyClick(findText, Qt::Key_Return);
        QVERIFY(preview->currentPage() > 0);
        Screenshot(preview, u"report-preview-find"_s);

        // Page setup: landscape, prepared again.
        OnModal<ReportPageSetupDialog>([](ReportPageSetupDialog *dialog) {
            dialog->findChild<QRadioButton *>(u"rbLandscape"_s)->setChecked(true);
            Screenshot(dialog, u"report-page-setup"_s);
            dialog->accept();
        });
        Tool(preview, u"pbPageSetup"_s)->click();
        QCOMPARE(engine.preparedReport().pages.first().size, QSizeF(297, 210));
        QVERIFY(engine.reportTemplate().pages.first().landscape);

        // Excel export through its file dialog.
        OnModal<QFileDialog>([&](QFileDialog *dialog) {
            // Typed into the name field, as a person would.
            auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            QVERIFY(name);
            name->setText(xlsx);
            static_cast<QDialog *>(dialog)->accept();
        });
        Tool(preview, u"pbSaveToXLS"_s)->click();
        QVERIFY2(QFileInfo(xlsx).size() > 0, qPrintable(MsgBoxLog(m_msgLog).join(u"|"_s)));

        // Print, then cancel the dialog: nothing happens.
        OnModal<ReportPrintDialog>([](ReportPrintDialog *dialog) {
            QVERIFY(dialog->findChild<QComboBox *>(u"cbPrinter"_s)->count() >= 1);
            Screenshot(dialog, u"report-print-dialog"_s);
            dialog->reject();
        });
        Tool(preview, u"pbPrint"_s)->click();
        QVERIFY(preview->isVisible());

        Tool(preview, u"pbExit"_s)->click();
    });
    QString error;
    QVERIFY2(engine.showPreview(&error), qPrintable(error));
    QVERIFY(ran);
    QCOMPARE(ds.recNo(), 1);
}

void TestReportGui::printDialogCancelAndAccept()
{
    if (!ReportPrinting::isInstalled(u"PDF"_s))
        QSKIP("the CUPS \"PDF\" queue is not installed");
    DataSet ds;
    FillStock(ds, 3);
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(ListTemplate());
    engine.setDataSet(1, &ds);
    engine.setShowPrintDialog(true);
    QString error;
    // Cancelled: no job, no error.
    OnModal<ReportPrintDialog>([](ReportPrintDialog *dialog) { dialog->reject(); });
    QVERIFY2(engine.print(&error, 1, u"never"_s), qPrintable(error));
    // Accepted with the printer and two copies chosen in the dialog.
    const QString token = UniqueToken("dlg");
    OnModal<ReportPrintDialog>([](ReportPrintDialog *dialog) {
        auto *printer = dialog->findChild<QComboBox *>(u"cbPrinter"_s);
        QCOMPARE(printer->itemText(0), u"默认打印机"_s);
        printer->setCurrentIndex(printer->findText(u"PDF"_s));
        dialog->findChild<QSpinBox *>(u"sbCopies"_s)->setValue(2);
        dialog->accept();
    });
    QVERIFY2(engine.print(&error, 1, token), qPrintable(error));
    const QString pdf = WaitForCupsPdf(token);
    QVERIFY2(!pdf.isEmpty(), qPrintable(token));
    QCOMPARE(PdfPages(pdf), 2);
    QFile::remove(pdf);
    QVERIFY(QDir(CupsPdfFolder()).entryList({u"*never*"_s}).isEmpty());
}

void TestReportGui::printDialogPrintsAPageRange_data()
{
    QTest::addColumn<bool>("fromPreview"); // the preview's print button, else printing with the dialog first
    QTest::newRow("print dialog before printing") << false;
    QTest::newRow("preview's print button") << true;
}

// The print dialog offers the pages from one to another, as Qt's print dialog does, and only those
// are printed.
void TestReportGui::printDialogPrintsAPageRange()
{
    QFETCH(bool, fromPreview);
    if (!ReportPrinting::isInstalled(u"QuorlanCopy"_s))
        QSKIP("the raw CUPS queue \"QuorlanCopy\" is not installed (scripts/start-cups.sh)");
    DataSet ds;
    FillStock(ds, 100);
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(ListTemplate());
    engine.setDataSet(1, &ds);
    engine.setShowPrintDialog(true);
    const QString token = UniqueToken("range");
    engine.reportTemplate().title = token;
    auto choosePages = [](ReportPrintDialog *dialog) {
        auto *all = dialog->findChild<QRadioButton *>(u"rbAllPages"_s);
        auto *from = dialog->findChild<QSpinBox *>(u"sbFromPage"_s);
        auto *to = dialog->findChild<QSpinBox *>(u"sbToPage"_s);
        QVERIFY(all && from && to);
        QVERIFY(all->isChecked()); // all pages, unless chosen otherwise
        QCOMPARE(from->maximum(), 3);
        QCOMPARE(to->value(), 3);
        auto *printer = dialog->findChild<QComboBox *>(u"cbPrinter"_s);
        printer->setCurrentIndex(printer->findText(u"QuorlanCopy"_s));
        // Typed as a person would: the range follows the page typed in.
        from->setFocus();
        from->selectAll();
        QTest::keyClicks(from, u"2"_s);
        QVERIFY(dialog->findChild<QRadioButton *>(u"rbPageRange"_s)->isChecked());
        Screenshot(dialog, u"report-print-dialog-page-range"_s);
        QTest::keyClick(from, Qt::Key_Return); // Enter prints, as 确定 does
    };
    QString error;
    if (fromPreview) {
        OnModal<ReportPreview>([&](ReportPreview *preview) {
            OnModal<ReportPrintDialog>(choosePages);
            Tool(preview, u"pbPrint"_s)->click();
            preview->accept();
        });
        engine.setShowPrintDialog(false);
        QVERIFY2(engine.showPreview(&error), qPrintable(error));
    } else {
        OnModal<ReportPrintDialog>(choosePages);
        QVERIFY2(engine.print(&error), qPrintable(error));
    }
    const QString pdf = WaitForCupsPdf(token, 60000, RawCopyFolder());
    QVERIFY2(!pdf.isEmpty(), qPrintable(token));
    QCOMPARE(PdfPages(pdf), 2);
    const QString text = PdfText(pdf);
    QVERIFY2(!text.contains(u"第1页/共3页"_s) && text.contains(u"第2页/共3页"_s) &&
                 text.contains(u"第3页/共3页"_s),
             qPrintable(text));
    QFile::remove(pdf);
}

void TestReportGui::designerBuildsAReportThatLoadsBackEqual()
{
    const QString path = m_dir.filePath(u"designed.rmf"_s);
    const QString picture = m_dir.filePath(u"logo.png"_s);
    {
        QFile f(picture);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(PngBytes(Qt::blue));
    }
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    ReportTemplate start = BlankReportTemplate();
    start.extra.insert(u"madeBy"_s, JsonValue::string(u"另一个版本"_s)); // unknown member: must survive
    engine.setReportTemplate(start);
    QString error;
    QVERIFY(engine.saveToFile(path, &error));
    ReportTemplate designed;
    bool ran = false;
    OnModal<ReportDesigner>([&](ReportDesigner *designer) {
        ran = true;
        auto *bandType = designer->findChild<QComboBox *>(u"cbBandType"_s);
        // A page header with a title text.
        bandType->setCurrentIndex(bandType->findText(u"页眉"_s));
        Tool(designer, u"btnAddBand"_s)->click();
        Tool(designer, u"btnAddText"_s)->click();
        QVERIFY(designer->setProperty(u"name"_s, u"Memo_Title"_s));
        QVERIFY(designer->setProperty(u"text"_s, u"设计的报表"_s));
        QVERIFY(designer->setProperty(u"font.size"_s, u"14"_s));
        QVERIFY(!designer->setProperty(u"font.size"_s, u"big"_s)); // refused, nothing changes
        QCOMPARE(designer->property(u"font.size"_s), u"14"_s);
        // Edit through the property table as a person would: the width.
        auto *table = designer->findChild<QTableWidget *>(u"tblProperties"_s);
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->data(Qt::UserRole).toString() == u"width"_s)
                table->item(row, 1)->setText(u"120"_s);
        QCOMPARE(designer->property(u"width"_s), u"120"_s);
        // Move the text with the mouse: 20 mm to the right.
        ReportDesignCanvas *canvas = designer->canvas();
        const QRectF r = canvas->objectRect(0, 0);
        const double pxPerMm = 96 / 25.4;
        const QPoint from = r.center().toPoint();
        const QPoint to = from + QPoint(qRound(20 * pxPerMm), 0);
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        QTest::mouseMove(canvas, from + QPoint(5, 0));
        QTest::mouseMove(canvas, to);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
        QVERIFY2(
            qAbs(designer->workingTemplate().pages[0].bands[0].objects[0].rect.x() - 20) <= 0.5,
            qPrintable(QString::number(designer->workingTemplate().pages[0].bands[0].objects[0].rect.x())));
        // Size it with the mouse: the lower right corner 10 mm further right.
        const QPoint corner = canvas->objectRect(0, 0).bottomRight().toPoint() - QPoint(1, 1);
        const QPoint wider = corner + QPoint(qRound(10 * pxPerMm), 0);
        QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
        QTest::mouseMove(canvas, corner + QPoint(4, 0));
        QTest::mouseMove(canvas, wider);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, wider);
        QVERIFY2(qAbs(designer->workingTemplate().pages[0].bands[0].objects[0].rect.width() - 130) <= 0.5,
                 qPrintable(
                     QString::number(designer->workingTemplate().pages[0].bands[0].objects[0].rect.width())));
        QVERIFY(designer->setProperty(u"width"_s, u"120"_s));
        // A master band over DataSet1 with a field, a picture and a chart.
        canvas->select(0, -1);
        bandType->setCurrentIndex(bandType->findText(u"主数据"_s));
        Tool(designer, u"btnAddBand"_s)->click();
        QCOMPARE(designer->property(u"dataSet"_s), u"DataSet1"_s);
        Tool(designer, u"btnAddText"_s)->click();
        QVERIFY(designer->setProperty(u"text"_s, u"[DataSet1.\"Name\"]"_s));
        QVERIFY(designer->setProperty(u"frame"_s, u"ltrb"_s));
        Tool(designer, u"btnAddPicture"_s)->click();
        QVERIFY(designer->setPicture(picture));
        QVERIFY(designer->setProperty(u"x"_s, u"100"_s));
        Tool(designer, u"btnAddChart"_s)->click();
        QVERIFY(designer->setProperty(u"valueField"_s, u"Qty"_s));
        QVERIFY(designer->setProperty(u"chartType"_s, u"pie"_s));
        // Add and delete a band.
        bandType->setCurrentIndex(bandType->findText(u"报表合计"_s));
        Tool(designer, u"btnAddBand"_s)->click();
        const int bands = int(designer->workingTemplate().pages[0].bands.size());
        Tool(designer, u"btnDelete"_s)->click();
        QCOMPARE(designer->workingTemplate().pages[0].bands.size(), bands - 1);
        // Add a page and delete it again; the first page stays when it is the last one.
        Tool(designer, u"btnAddPage"_s)->click();
        QCOMPARE(designer->workingTemplate().pages.size(), 2);
        QVERIFY(designer->workingTemplate().pages[1].bands.isEmpty());
        Tool(designer, u"btnDelete"_s)->click();
        QCOMPARE(designer->workingTemplate().pages.size(), 1);
        designer->selectElement(0, -1, -1);
        Tool(designer, u"btnDelete"_s)->click();
        QCOMPARE(designer->workingTemplate().pages.size(), 1);
        QCOMPARE(designer->workingTemplate().pages[0].bands.size(), 2);
        // The printer stored in the template.
        auto *printers = designer->findChild<QComboBox *>(u"cbPrinter"_s);
        QCOMPARE(printers->itemText(0), u"默认打印机"_s);
        designer->selectElement(-1, -1, -1); // the report itself
        QVERIFY(designer->setProperty(u"printer"_s, u"PDF"_s));
        QCOMPARE(printers->currentText(), u"PDF"_s);
        QCOMPARE(designer->workingTemplate().printerName, u"PDF"_s);
        Screenshot(designer, u"report-designer"_s);
        Tool(designer, u"btnSave"_s)->click();
        QVERIFY(!designer->isModified());
        designed = designer->workingTemplate();
        Tool(designer, u"btnClose"_s)->click();
    });
    QVERIFY2(engine.design(&error), qPrintable(error));
    QVERIFY(ran);
    // What the designer saved loads back equal, unknown member included.
    ReportTemplate loaded;
    QVERIFY2(ReportFormat::load(path, loaded, &error), qPrintable(error));
    QVERIFY(loaded == designed);
    QVERIFY(loaded == engine.reportTemplate());
    QCOMPARE(loaded.extra.text(u"madeBy"), u"另一个版本"_s);
    QCOMPARE(loaded.printerName, u"PDF"_s);
    const ReportObject *title = loaded.findObject(u"Memo_Title"_s);
    QVERIFY(title);
    QCOMPARE(title->text, u"设计的报表"_s);
    QCOMPARE(title->rect.width(), 120.0);
    QVERIFY(!loaded.pages[0].bands[1].objects[1].imageData.isEmpty());
    // And it prints: the designed report prepares with data.
    DataSet ds;
    FillStock(ds, 4);
    ReportEngine again;
    QVERIFY(again.loadFromFile(path, &error));
    again.setDataSet(1, &ds);
    QVERIFY2(again.prepare(&error), qPrintable(error));
    QVERIFY(again.exportTo(ReportExportFormat::Png, m_dir.filePath(u"designed.png"_s), &error));
}

void TestReportGui::designerAsksBeforeDroppingChanges()
{
    const QString path = m_dir.filePath(u"keep.rmf"_s);
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(ListTemplate());
    QString error;
    QVERIFY(engine.saveToFile(path, &error));
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    qputenv("QUORLAN_MSGBOX_ANSWER", "no");
    OnModal<ReportDesigner>([](ReportDesigner *designer) {
        designer->addBand(BandType::Summary);
        QVERIFY(designer->isModified());
        Tool(designer, u"btnClose"_s)->click();
    });
    QVERIFY(engine.design(&error));
    qunsetenv("QUORLAN_MSGBOX_ANSWER");
    QVERIFY(MsgBoxLog(m_msgLog).last().contains(u"报表已修改，是否保存？"_s));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);                      // the file is untouched
    QVERIFY(engine.reportTemplate() == ListTemplate()); // and so is the engine's template
}

void TestReportGui::previewOpensTheDesigner()
{
    DataSet ds;
    FillStock(ds, 5);
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(ListTemplate());
    engine.setDataSet(1, &ds);
    engine.setPreviewButtons(engine.previewButtons() | pbDesign);
    bool designed = false;
    OnModal<ReportPreview>([&](ReportPreview *preview) {
        QVERIFY(Tool(preview, u"pbDesign"_s)->isVisible());
        OnModal<ReportDesigner>([&](ReportDesigner *designer) {
            designed = true;
            QVERIFY(designer->findChild<QTreeWidget *>(u"twStructure"_s));
            designer->reject();
        });
        Tool(preview, u"pbDesign"_s)->click();
        QVERIFY(designed);
        // Save as CSV through the file dialog (the format follows the name).
        const QString csv = m_dir.filePath(u"preview.csv"_s);
        OnModal<QFileDialog>([&](QFileDialog *dialog) {
            dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(csv);
            static_cast<QDialog *>(dialog)->accept();
        });
        Tool(preview, u"pbSave"_s)->click();
        QFile saved(csv);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(saved.readAll()).contains(u"物料5;15"_s));
        // Load another template: the preview shows it with the same data.
        ReportTemplate other = ListTemplate();
        other.findObject(u"Memo_Title"_s)->text = u"另一张清单"_s;
        const QString otherPath = m_dir.filePath(u"other.rmf"_s);
        QVERIFY(ReportFormat::save(otherPath, other));
        OnModal<QFileDialog>([&](QFileDialog *dialog) {
            dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(otherPath);
            static_cast<QDialog *>(dialog)->accept();
        });
        Tool(preview, u"pbLoad"_s)->click();
        QCOMPARE(engine.fileName(), otherPath);
        QCOMPARE(engine.preparedReport().pages.first().items.first().text, u"另一张清单"_s);
        Screenshot(preview, u"report-preview-loaded"_s);
        Tool(preview, u"pbExit"_s)->click();
    });
    QString error;
    QVERIFY2(engine.showPreview(&error), qPrintable(error));
    QVERIFY(designed);
}

void TestReportGui::previewSaveStartsInDocumentsAndRemembers()
{
    // A user of their own: home with a documents folder, settings that remember nothing yet.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    struct Restore
    {
        QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
        ~Restore()
        {
            qputenv("HOME", home);
            qputenv("XDG_CONFIG_HOME", config);
        }
    } restore;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_s).toLocal8Bit());
    const QString documents = home.path() + u"/Documents"_s;
    const QString exports = home.path() + u"/exports"_s;
    QVERIFY(QDir().mkpath(documents));
    QVERIFY(QDir().mkpath(exports));

    DataSet ds;
    FillStock(ds, 3);
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(ListTemplate());
    engine.setDataSet(1, &ds);
    QStringList startedIn;
    OnModal<ReportPreview>([&](ReportPreview *preview) {
        // Its own title-bar icon, not one of the application (which has none here).
        QVERIFY(QApplication::windowIcon().isNull());
        QVERIFY(!preview->windowIcon().isNull());

        OnModal<QFileDialog>([&](QFileDialog *dialog) {
            startedIn << QDir(dialog->directory()).absolutePath();
            Screenshot(dialog, u"report-preview-save-dialog"_s);
            dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(exports + u"/清单.pdf"_s);
            static_cast<QDialog *>(dialog)->accept();
        });
        Tool(preview, u"pbSave"_s)->click();
        QVERIFY(QFileInfo(exports + u"/清单.pdf"_s).size() > 0);

        // The next save, also from another preview, starts where the last one went.
        OnModal<QFileDialog>([&](QFileDialog *dialog) {
            startedIn << QDir(dialog->directory()).absolutePath();
            static_cast<QDialog *>(dialog)->reject();
        });
        Tool(preview, u"pbSaveToXLS"_s)->click();
        Tool(preview, u"pbExit"_s)->click();
    });
    engine.setPreviewButtons(engine.previewButtons() | pbSaveToXLS);
    QString error;
    QVERIFY2(engine.showPreview(&error), qPrintable(error));

    ReportEngine again;
    again.setUserInterface(&gui);
    again.setReportTemplate(ListTemplate());
    again.setDataSet(1, &ds);
    OnModal<ReportPreview>([&](ReportPreview *preview) {
        OnModal<QFileDialog>([&](QFileDialog *dialog) {
            startedIn << QDir(dialog->directory()).absolutePath();
            static_cast<QDialog *>(dialog)->reject();
        });
        Tool(preview, u"pbSave"_s)->click();
        Tool(preview, u"pbExit"_s)->click();
    });
    QVERIFY2(again.showPreview(&error), qPrintable(error));
    QCOMPARE(startedIn, (QStringList{documents, exports, exports}));
}

void TestReportGui::designerPlacesEveryKindInChinese()
{
    const QString path = m_dir.filePath(u"kinds-designed.rmf"_s);
    // The job's data, which new charts and cross tables start from.
    DataSet ds;
    FillDataSet(ds, {u"Shop"_s, u"Quarter"_s, u"Amount"_s}, {{u"东店"_s, u"Q1"_s, u"5"_s}});
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(BlankReportTemplate());
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY(engine.saveToFile(path, &error));
    const struct
    {
        const char16_t *button;
        ObjectType type;
        const char16_t *caption; // in the tree and as the 类型 property
    } reportKinds[] =
        {
            {u"btnAddText", ObjectType::Text, u"文本"},
            {u"btnAddBarcode", ObjectType::Barcode, u"条码"},
            {u"btnAddRoundRect", ObjectType::RoundRect, u"圆角矩形"},
            {u"btnAddShape", ObjectType::Shape, u"形状"},
            {u"btnAddAngledLabel", ObjectType::AngledLabel, u"旋转文本"},
            {u"btnAddGrid", ObjectType::Grid, u"表格"},
            {u"btnAddRichText", ObjectType::RichText, u"富文本"},
            {u"btnAddCrossTab", ObjectType::CrossTab, u"交叉表"},
            {u"btnAddDBChart", ObjectType::DBChart, u"数据图表"},
        },
      controls[] = {
          {u"btnAddLabel", ObjectType::DialogLabel, u"标签"},
          {u"btnAddEdit", ObjectType::DialogEdit, u"编辑框"},
          {u"btnAddCheckBox", ObjectType::DialogCheckBox, u"复选框"},
          {u"btnAddComboBox", ObjectType::DialogComboBox, u"下拉框"},
          {u"btnAddButton", ObjectType::DialogButton, u"按钮"},
      };
    bool ran = false;
    OnModal<ReportDesigner>([&](ReportDesigner *designer) {
        ran = true;
        auto *tree = designer->findChild<QTreeWidget *>(u"twStructure"_s);
        auto *table = designer->findChild<QTableWidget *>(u"tblProperties"_s);
        auto labelOf = [&](const QString &key) {
            for (int row = 0; row < table->rowCount(); ++row)
                if (table->item(row, 0)->data(Qt::UserRole).toString() == key)
                    return table->item(row, 0)->text();
            return QString();
        };
        // The page: orientation in Chinese, and entered in Chinese.
        QCOMPARE(designer->property(u"orientation"_s), u"纵向"_s);
        QVERIFY(designer->setProperty(u"orientation"_s, u"横向"_s));
        QVERIFY(!designer->setProperty(u"orientation"_s, u"斜向"_s));
        QVERIFY(designer->setProperty(u"orientation"_s, u"portrait"_s)); // the file's word is taken too
        QCOMPARE(designer->property(u"orientation"_s), u"纵向"_s);
        auto *bandType = designer->findChild<QComboBox *>(u"cbBandType"_s);
        bandType->setCurrentIndex(bandType->findText(u"主数据"_s));
        Tool(designer, u"btnAddBand"_s)->click();
        QCOMPARE(designer->property(u"type"_s), u"主数据"_s);
        // Controls belong on dialog pages only: refused here with a message.
        Tool(designer, u"btnAddEdit"_s)->click();
        QCOMPARE(designer->workingTemplate().pages[0].bands[0].objects.size(), 0);
        for (const auto &kind : reportKinds) {
            designer->selectElement(0, 0, -1);
            Tool(designer, QString::fromUtf16(kind.button))->click();
            QCOMPARE(designer->workingTemplate().pages[0].bands[0].objects.last().type, kind.type);
            QCOMPARE(designer->property(u"type"_s), QString::fromUtf16(kind.caption));
            QVERIFY(tree->currentItem()->text(0).startsWith(QString::fromUtf16(kind.caption)));
        }
        // Property names and values in Chinese on a text object.
        designer->selectElement(0, 0, 0);
        QCOMPARE(labelOf(u"padding"_s), u"内边距(mm)"_s);
        QCOMPARE(designer->property(u"padding"_s), u"0"_s);
        QVERIFY(designer->setProperty(u"padding"_s, u"1.5"_s));
        QVERIFY(!designer->setProperty(u"padding"_s, u"-1"_s));
        QCOMPARE(designer->property(u"font.bold"_s), u"否"_s);
        QVERIFY(designer->setProperty(u"font.bold"_s, u"是"_s));
        QCOMPARE(designer->property(u"font.bold"_s), u"是"_s);
        QVERIFY(designer->setProperty(u"hAlign"_s, u"居中"_s));
        QCOMPARE(designer->property(u"hAlign"_s), u"居中"_s);
        QCOMPARE(labelOf(u"hAlign"_s), u"水平对齐"_s);
        // The barcode: its symbology is chosen among the known ones.
        designer->selectElement(0, 0, 1);
        QVERIFY(designer->setProperty(u"symbology"_s, u"EAN13"_s));
        QVERIFY(!designer->setProperty(u"symbology"_s, u"code93x"_s));
        QVERIFY(designer->setProperty(u"text"_s, u"690123456789"_s));
        // The shape, the angled label, the grid and the cross table.
        designer->selectElement(0, 0, 3);
        QVERIFY(designer->setProperty(u"shape"_s, u"菱形"_s));
        QCOMPARE(designer->property(u"shape"_s), u"菱形"_s);
        designer->selectElement(0, 0, 4);
        QVERIFY(designer->setProperty(u"angle"_s, u"30"_s));
        designer->selectElement(0, 0, 5);
        QVERIFY(designer->setProperty(u"cells"_s, u"品名|数量;[Page#]|2"_s));
        QVERIFY(designer->setProperty(u"columnWidths"_s, u"60,30"_s));
        QVERIFY(!designer->setProperty(u"columnWidths"_s, u"60,宽"_s));
        designer->selectElement(0, 0, 7);
        QVERIFY(designer->setProperty(u"rowField"_s, u"Shop"_s));
        QVERIFY(designer->setProperty(u"columnField"_s, u"Quarter"_s));
        QVERIFY(designer->setProperty(u"valueField"_s, u"Amount"_s));
        // A dialog page with every control.
        Tool(designer, u"btnAddDialogPage"_s)->click();
        QVERIFY(designer->workingTemplate().pages[0].dialog);
        QVERIFY(designer->setProperty(u"caption"_s, u"打印条件"_s));
        Tool(designer, u"btnAddText"_s)->click(); // report objects do not go on it
        QCOMPARE(designer->workingTemplate().pages[0].bands[0].objects.size(), 0);
        for (const auto &kind : controls) {
            designer->selectElement(0, 0, -1);
            Tool(designer, QString::fromUtf16(kind.button))->click();
            QCOMPARE(designer->workingTemplate().pages[0].bands[0].objects.last().type, kind.type);
            QVERIFY(tree->currentItem()->text(0).startsWith(QString::fromUtf16(kind.caption)));
        }
        designer->selectElement(0, 0, 3);
        QVERIFY(designer->setProperty(u"items"_s, u"上午|下午"_s));
        designer->selectElement(0, 0, 4);
        QCOMPARE(designer->property(u"result"_s), u"确定"_s);
        QVERIFY(designer->setProperty(u"result"_s, u"取消"_s));
        // The tree shows band and object kinds in Chinese, never the file's names.
        designer->selectElement(1, 0, 0);
        QStringList texts;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            texts << (*it)->text(0);
        const QString all = texts.join(u'\n');
        QVERIFY2(all.contains(u"主数据"_s) && all.contains(u"对话框"_s) &&
                     all.contains(u"交叉表 CrossTab1"_s),
                 qPrintable(all));
        for (const QString &line : texts)
            for (const QString &fileName :
                 {u"masterData "_s, u"crossTab "_s, u"roundRect "_s, u"comboBox "_s, u"text "_s})
                QVERIFY2(!line.startsWith(fileName), qPrintable(line));
        Screenshot(designer, u"report-designer-kinds"_s);
        designer->selectElement(1, 0, 5);
        Screenshot(designer, u"report-designer-grid"_s);
        designer->selectElement(0, 0, -1);
        Screenshot(designer, u"report-designer-dialog"_s);
        QVERIFY(designer->save());
        designer->accept();
    });
    QVERIFY2(engine.design(&error), qPrintable(error));
    QVERIFY(ran);
    // Saved with the format's own names and values; it loads back and prepares.
    ReportTemplate loaded;
    QVERIFY2(ReportFormat::load(path, loaded, &error), qPrintable(error));
    QCOMPARE(loaded.pages.size(), 2);
    QVERIFY(loaded.pages[0].dialog);
    QCOMPARE(loaded.pages[0].caption, u"打印条件"_s);
    QCOMPARE(loaded.pages[0].bands[0].objects[3].items, (QStringList{u"上午"_s, u"下午"_s}));
    QCOMPARE(loaded.pages[0].bands[0].objects[4].result, u"cancel"_s);
    // Added controls do not cover one another.
    const QList<ReportObject> &controlsLoaded = loaded.pages[0].bands[0].objects;
    for (int i = 0; i < controlsLoaded.size(); ++i)
        for (int j = i + 1; j < controlsLoaded.size(); ++j)
            QVERIFY(!controlsLoaded[i].rect.intersects(controlsLoaded[j].rect));
    const QList<ReportObject> &objects = loaded.pages[1].bands[0].objects;
    QCOMPARE(objects.size(), 9);
    QCOMPARE(objects[0].padding, 1.5);
    QVERIFY(objects[0].font.bold);
    QCOMPARE(objects[0].hAlign, u"center"_s);
    QCOMPARE(objects[1].symbology, u"ean13"_s);
    QCOMPARE(objects[3].shape, u"diamond"_s);
    QCOMPARE(objects[4].angle, 30.0);
    QCOMPARE(objects[5].cells, (QList<QStringList>{{u"品名"_s, u"数量"_s}, {u"[Page#]"_s, u"2"_s}}));
    QCOMPARE(objects[5].columnWidths, (QList<double>{60, 30}));
    QCOMPARE(objects[7].rowField, u"Shop"_s);
    // The chart over the dataset started from its fields: the first holding a number is its value.
    QCOMPARE(objects[8].dataSet, u"DataSet1"_s);
    QCOMPARE(objects[8].valueField, u"Amount"_s);
    QCOMPARE(objects[8].labelField, u"Shop"_s);
    ReportEngine check;
    QVERIFY(check.loadFromFile(path, &error));
    check.setDataSet(1, &ds);
    QVERIFY2(check.prepare(&error), qPrintable(error));
}

void TestReportGui::designerFitsTheScreen()
{
    ReportEngine engine;
    ReportDesigner designer(engine);
    designer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&designer));
    // As large as the screen's available area allows, never larger than it needs to be at least; and
    // that least fits a 1366x768 screen with its panel.
    const QRect available = designer.screen()->availableGeometry();
    const QSize least = designer.minimumSizeHint();
    const QString sizes = u"%1x%2 (at least %3x%4) on %5x%6"_s.arg(designer.width())
                              .arg(designer.height())
                              .arg(least.width())
                              .arg(least.height())
                              .arg(available.width())
                              .arg(available.height());
    QVERIFY2(designer.height() <= available.height() &&
                 designer.width() <= qMax(available.width(), least.width()),
             qPrintable(sizes));
    QVERIFY2(least.width() <= 1366 - 40 && least.height() <= 768 - 60, qPrintable(sizes));
    QVERIFY2(designer.width() <= 1200 && designer.height() <= 800, qPrintable(sizes));
    designer.reject();
}

void TestReportGui::designerCanvasFollowsThePages()
{
    // Pages added before or removed at the page on show move the list under it: the canvas must show
    // the page that is now current, not the place where it used to be.
    ReportEngine engine;
    engine.setReportTemplate(ListTemplate());
    ReportDesigner designer(engine);
    const auto shows = [&designer](int page) {
        return designer.canvas()->page() == &designer.workingTemplate().pages[page];
    };
    QVERIFY(shows(0));
    designer.addDialogPage(); // first among the pages, and shown
    QCOMPARE(designer.workingTemplate().pages.size(), 2);
    QVERIFY(shows(0));
    QVERIFY(designer.canvas()->page()->dialog);
    QCOMPARE(designer.canvas()->page()->bands.size(), 1);
    designer.addDialogPage(); // again, while the first page is on show
    QVERIFY(shows(0));
    designer.selectElement(0, -1, -1);
    designer.deleteSelection(); // the first page, while it is on show
    QCOMPARE(designer.workingTemplate().pages.size(), 2);
    QVERIFY(shows(0));
    designer.deleteSelection();
    QCOMPARE(designer.workingTemplate().pages.size(), 1);
    QVERIFY(shows(0));
    QVERIFY(!designer.canvas()->page()->dialog);
    QCOMPARE(designer.canvas()->page()->bands.size(), ListTemplate().pages[0].bands.size());
    designer.addPage(); // after the current one, and shown
    QVERIFY(shows(1));
}

void TestReportGui::designerListsEveryPrinter_data()
{
    QTest::addColumn<QString>("stored");  // the template's printer
    QTest::addColumn<QString>("current"); // what the choice shows
    QTest::addColumn<bool>("added");      // the stored printer is added to the installed ones
    QTest::newRow("none") << QString() << u"默认打印机"_s << false;
    QTest::newRow("installed, spelled otherwise") << u"pdf"_s << u"PDF"_s << false;
    QTest::newRow("not installed here") << u"仓库标签机"_s << u"仓库标签机"_s << true;
}

void TestReportGui::designerListsEveryPrinter()
{
    QFETCH(QString, stored);
    QFETCH(QString, current);
    QFETCH(bool, added);
    const QStringList installed = ReportPrinting::installedPrinters();
    if (stored == u"pdf"_s && !installed.contains(u"PDF"_s))
        QSKIP("the PDF queue is not installed (scripts/start-cups.sh)");
    ReportEngine engine;
    ReportTemplate report = BlankReportTemplate();
    report.printerName = stored;
    engine.setReportTemplate(report);
    ReportDesigner designer(engine);
    auto *printers = designer.findChild<QComboBox *>(u"cbPrinter"_s);
    designer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&designer));
    // The default first, then every installed printer, then a stored one that is not installed; the
    // stored choice stays and nothing counts as changed.
    QTRY_COMPARE(printers->count(), 1 + installed.size() + (added ? 1 : 0));
    QCOMPARE(printers->itemText(0), u"默认打印机"_s);
    for (int i = 0; i < installed.size(); ++i)
        QCOMPARE(printers->itemText(1 + i), installed[i]);
    QCOMPARE(printers->currentText(), current);
    QCOMPARE(designer.workingTemplate().printerName, stored);
    QVERIFY(!designer.isModified());
    designer.reject();
}

void TestReportGui::dialogPageTakesWhatIsEntered_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ok") << u"btnOk"_s << true;
    QTest::newRow("cancel") << u"btnCancel"_s << false;
}

void TestReportGui::dialogPageTakesWhatIsEntered()
{
    QFETCH(QString, button);
    QFETCH(bool, accepted);
    auto control = [](ObjectType type, const QString &name, double y) {
        ReportObject o;
        o.type = type;
        o.typeName = ObjectTypeName(type);
        o.name = name;
        o.rect = QRectF(5, y, 40, 7);
        return o;
    };
    ReportObject edit = control(ObjectType::DialogEdit, u"Edit1"_s, 5);
    edit.text = u"默认"_s;
    ReportObject check = control(ObjectType::DialogCheckBox, u"Urgent"_s, 14);
    check.text = u"加急"_s;
    ReportObject combo = control(ObjectType::DialogComboBox, u"Shift"_s, 23);
    combo.items = {u"上午"_s, u"下午"_s};
    ReportObject ok = control(ObjectType::DialogButton, u"btnOk"_s, 32);
    ok.text = u"确定"_s;
    ok.result = u"ok"_s;
    ReportObject cancel = control(ObjectType::DialogButton, u"btnCancel"_s, 41);
    cancel.text = u"取消"_s;
    cancel.result = u"cancel"_s;
    ReportPage dialogPage;
    dialogPage.dialog = true;
    dialogPage.caption = u"打印条件"_s;
    dialogPage.bands = {MakeBand(BandType::Dialog, 50, {edit, check, combo, ok, cancel})};
    ReportTemplate t = OnePageTemplate({MakeBand(
        BandType::ReportTitle, 10, {TextObject(u"m"_s, 0, 0, 190, 8, u"[Edit1]/[Urgent]/[Shift]"_s)})});
    t.pages.prepend(dialogPage);
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(t);
    bool shown = false;
    OnModal<ReportDialogPage>([&](ReportDialogPage *dialog) {
        shown = true;
        QCOMPARE(dialog->windowTitle(), u"打印条件"_s);
        auto *line = dialog->findChild<QLineEdit *>(u"Edit1"_s);
        QVERIFY(line);
        QCOMPARE(line->text(), u"默认"_s);
        line->setText(u"王五"_s);
        dialog->findChild<QCheckBox *>(u"Urgent"_s)->setChecked(true);
        dialog->findChild<QComboBox *>(u"Shift"_s)->setCurrentIndex(1);
        Screenshot(dialog, u"report-dialog-page"_s);
        dialog->findChild<QPushButton *>(button)->click();
    });
    QCOMPARE(engine.showDialogPages(), accepted);
    QVERIFY(shown);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    QCOMPARE(engine.preparedReport().pages[0].items[0].text, accepted ? u"王五/1/下午"_s : u"默认/0/上午"_s);
}

void TestReportGui::excelExportOpensTheWorkbook()
{
    QList<QUrl> opened;
    ReportExport::setFileOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    DataSet ds;
    FillDataSet(ds, {u"Name"_s, u"Qty"_s},
                {{u"110101199001011234"_s, u"3"_s}, {u"物料2"_s, u"1,234.50"_s}, {u"007"_s, u"NaN"_s}});
    ReportEngine engine;
    engine.setReportTemplate(ListTemplate());
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    ReportPreview preview(engine);
    const QString pdf = m_dir.filePath(u"opened.pdf"_s), xlsx = m_dir.filePath(u"opened.xlsx"_s);
    QVERIFY(preview.saveTo(pdf));
    QVERIFY(opened.isEmpty()); // only the Excel export shows its file
    QVERIFY(preview.saveTo(xlsx));
    ReportExport::setFileOpener([](const QUrl &) { return true; });
    QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(xlsx)}));
    // The workbook reads back as the page showed it: texts as texts, numbers as numbers.
    const QJsonArray cells = XlsxCells(xlsx, &error);
    QVERIFY2(!cells.isEmpty(), qPrintable(u"the workbook does not read back: "_s + error));
    QStringList shown;
    for (const QJsonValue &c : cells)
        shown << (c[u"number"].toBool()
                      ? u"#"_s + QString::number(c[u"value"].toDouble()) + u' ' + c[u"format"].toString()
                      : c[u"value"].toString());
    QCOMPARE(shown, (QStringList{u"库存清单"_s, u"110101199001011234"_s, u"#3 0"_s, u"物料2"_s,
                                 u"#1234.5 #,##0.00"_s, u"007"_s, u"NaN"_s, u"第1页/共1页"_s}));
}

void TestReportGui::designerStartsChartsFromTheData()
{
    // Orders with their items, as a print job brings them; a page footer, a master and a detail band.
    DataSet orders, items;
    FillDataSet(orders, {u"单号"_s, u"客户"_s, u"金额"_s},
                {{u"S1"_s, u"甲"_s, u"12.5"_s}, {u"S2"_s, u"乙"_s, u"3"_s}});
    FillDataSet(items, {u"单号"_s, u"品名"_s, u"数量"_s}, {{u"S1"_s, u"螺丝"_s, u"4"_s}});
    ReportBand master = MakeBand(BandType::MasterData, 8,
                                 {TextObject(u"m"_s, 0, 0, 40, 6, u"[DataSet1.单号]"_s)}, u"DataSet1"_s);
    ReportBand detail = MakeBand(BandType::DetailData, 8, {}, u"DataSet2"_s);
    ReportBand footer = MakeBand(BandType::PageFooter, 8, {});
    footer.name = u"PageFooter1"_s;
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(OnePageTemplate({master, detail, footer}));
    engine.setDataSet(1, &orders);
    engine.setDataSet(2, &items);
    ReportTemplate designed;
    OnModal<ReportDesigner>([&](ReportDesigner *designer) {
        // The page footer runs over no dataset: its chart takes the master's, value from the first field
        // holding a number, labels from the first other one.
        designer->selectElement(0, 2, -1);
        Tool(designer, u"btnAddChart"_s)->click();
        const ReportObject &chart = designer->workingTemplate().pages[0].bands[2].objects.last();
        QCOMPARE(chart.type, ObjectType::Chart);
        QCOMPARE(chart.dataSet, u"DataSet1"_s);
        QCOMPARE(chart.valueField, u"金额"_s);
        QCOMPARE(chart.labelField, u"单号"_s);
        // The detail band's chart and cross table take the detail's dataset.
        designer->selectElement(0, 1, -1);
        Tool(designer, u"btnAddDBChart"_s)->click();
        const ReportObject &dbChart = designer->workingTemplate().pages[0].bands[1].objects.last();
        QCOMPARE(dbChart.type, ObjectType::DBChart);
        QCOMPARE(dbChart.dataSet, u"DataSet2"_s);
        QCOMPARE(dbChart.valueField, u"数量"_s);
        QCOMPARE(dbChart.labelField, u"单号"_s);
        designer->selectElement(0, 1, -1);
        Tool(designer, u"btnAddCrossTab"_s)->click();
        const ReportObject &cross = designer->workingTemplate().pages[0].bands[1].objects.last();
        QCOMPARE(cross.type, ObjectType::CrossTab);
        QCOMPARE((QStringList{cross.dataSet, cross.rowField, cross.columnField, cross.valueField}),
                 (QStringList{u"DataSet2"_s, u"单号"_s, u"品名"_s, u"数量"_s}));
        Screenshot(designer, u"report-designer-new-chart"_s);
        designed = designer->workingTemplate();
        Tool(designer, u"btnClose"_s)->click();
    });
    // Closing (or a failed check) drops the changes without asking for a file name.
    qputenv("QUORLAN_MSGBOX_ANSWER", "no");
    QString error;
    const bool designedOk = engine.design(&error);
    qunsetenv("QUORLAN_MSGBOX_ANSWER");
    QVERIFY2(designedOk, qPrintable(error));
    // What was placed prepares with the job's data.
    ReportEngine check;
    check.setReportTemplate(designed);
    check.setDataSet(1, &orders);
    check.setDataSet(2, &items);
    QVERIFY2(check.prepare(&error), qPrintable(error));
    // The detail's chart under each order (every item belongs to every order here), the footer's once.
    QCOMPARE(check.preparedReport().charts.size(), 3);
    QCOMPARE(check.preparedReport().charts.first().values, (QList<double>{4}));
    QCOMPARE(check.preparedReport().charts.last().values, (QList<double>{12.5, 3}));

    // Without data for its dataset a plain chart shows values of its own; a chart over a dataset and a
    // cross table cannot be placed, and the designer says why.
    ReportEngine bare;
    bare.setUserInterface(&gui);
    bare.setReportTemplate(OnePageTemplate({MakeBand(BandType::Summary, 8, {})}));
    QFile::remove(m_msgLog);
    OnModal<ReportDesigner>([&](ReportDesigner *designer) {
        designer->selectElement(0, 0, -1);
        Tool(designer, u"btnAddChart"_s)->click();
        const ReportObject &chart = designer->workingTemplate().pages[0].bands[0].objects.last();
        QVERIFY(chart.valueField.isEmpty());
        QCOMPARE(chart.values.size(), 3);
        for (const char *button : {"btnAddDBChart", "btnAddCrossTab"}) {
            designer->selectElement(0, 0, -1);
            Tool(designer, QString::fromLatin1(button))->click();
            QCOMPARE(designer->workingTemplate().pages[0].bands[0].objects.size(), 1);
        }
        designed = designer->workingTemplate();
        Tool(designer, u"btnClose"_s)->click();
    });
    qputenv("QUORLAN_MSGBOX_ANSWER", "no");
    const bool bareOk = bare.design(&error);
    qunsetenv("QUORLAN_MSGBOX_ANSWER");
    QVERIFY2(bareOk, qPrintable(error));
    const QStringList boxes = MsgBoxLog(m_msgLog);
    QVERIFY2(boxes.size() == 3 &&
                 boxes[0].contains(u"数据集\"DataSet1\"没有可选的字段，无法添加数据图表"_s) &&
                 boxes[1].contains(u"无法添加交叉表"_s),
             qPrintable(boxes.join(u'|')));
    check.setReportTemplate(designed);
    QVERIFY2(check.prepare(&error), qPrintable(error));
    QCOMPARE(check.preparedReport().charts.first().values, (QList<double>{1, 2, 3}));
}

void TestReportGui::designerAsksBeforeSavingATemplateThatFails()
{
    DataSet orders;
    FillDataSet(orders, {u"单号"_s}, {{u"S1"_s}});
    ReportBand footer = MakeBand(BandType::PageFooter, 8, {});
    footer.name = u"PageFooter1"_s;
    const QString path = m_dir.filePath(u"failing.rmf"_s);
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::MasterData, 8, {}, u"DataSet1"_s), footer}));
    engine.setDataSet(1, &orders);
    QString error;
    QVERIFY(engine.saveToFile(path, &error));
    const auto fileText = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    };
    const QString before = fileText();
    QFile::remove(m_msgLog);
    const QString asked =
        u"6\t系统提示\t报表无法生成：对象\"Memo1\"（第1页，\"PageFooter1\"带）：[DataSet1.\"金额\"]："
        "数据集\"DataSet1\"没有字段\"金额\"\\n仍要保存吗？"_s;
    bool stayedOpen = false;
    OnModal<ReportDesigner>([&](ReportDesigner *designer) {
        designer->selectElement(0, 1, -1);
        Tool(designer, u"btnAddText"_s)->click();
        QVERIFY(designer->setProperty(u"text"_s, u"合计[DataSet1.\"金额\"]"_s));
        QVERIFY(designer->setProperty(u"text"_s, u"[DataSet1.\"金额\"]"_s));
        // Saving asks first; the default answer keeps the file as it was.
        QVERIFY(!designer->save());
        QCOMPARE(MsgBoxLog(m_msgLog), QStringList{asked});
        QCOMPARE(fileText(), before);
        QVERIFY(designer->isModified());
        // Closing: "save?" yes, then the same question, answered no: the designer stays open.
        Tool(designer, u"btnClose"_s)->click();
        QCOMPARE(MsgBoxLog(m_msgLog).mid(1), (QStringList{u"5\t系统提示\t报表已修改，是否保存？"_s, asked}));
        stayedOpen = designer->isVisible();
        QCOMPARE(fileText(), before);
        // Insisting saves it.
        qputenv("QUORLAN_MSGBOX_ANSWER", "yes");
        QVERIFY(designer->save());
        qunsetenv("QUORLAN_MSGBOX_ANSWER");
        Tool(designer, u"btnClose"_s)->click();
    });
    QVERIFY2(engine.design(&error), qPrintable(error));
    QVERIFY(stayedOpen);
    QVERIFY(fileText().contains(u"[DataSet1.\\\"金额\\\"]"_s));
    // A template that prepares is saved without a question.
    QFile::remove(m_msgLog);
    OnModal<ReportDesigner>([&](ReportDesigner *designer) {
        designer->selectElement(0, 1, 0);
        QVERIFY(designer->setProperty(u"text"_s, u"[DataSet1.\"单号\"]"_s));
        QVERIFY(designer->save());
        Tool(designer, u"btnClose"_s)->click();
    });
    QVERIFY2(engine.design(&error), qPrintable(error));
    QVERIFY(MsgBoxLog(m_msgLog).isEmpty());
    QVERIFY(fileText().contains(u"[DataSet1.\\\"单号\\\"]"_s));
}

void TestReportGui::paperAndFramesInChinese()
{
    // The page setup's paper list: a size of its own is 自定义, kept as "Custom" in the template.
    ReportPage page;
    page.paper = u"Custom"_s;
    page.width = 100;
    page.height = 150;
    ReportPageSetupDialog setup(page);
    auto *paper = setup.findChild<QComboBox *>(u"cbPaper"_s);
    QStringList shown;
    for (int i = 0; i < paper->count(); ++i)
        shown << paper->itemText(i);
    QCOMPARE(shown, (QStringList{u"A3"_s, u"A4"_s, u"A5"_s, u"A6"_s, u"B5"_s, u"Letter"_s, u"Legal"_s,
                                 u"241x140"_s, u"自定义"_s}));
    QCOMPARE(paper->currentText(), u"自定义"_s);
    setup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&setup));
    Screenshot(&setup, u"report-page-setup-custom"_s);
    paper->setCurrentIndex(paper->findText(u"A5"_s));
    ReportPage applied = page;
    setup.apply(applied);
    QCOMPARE(applied.paper, u"A5"_s);
    QCOMPARE(applied.width, 148.0);
    paper->setCurrentIndex(paper->findText(u"自定义"_s));
    setup.apply(applied);
    QCOMPARE(applied.paper, u"Custom"_s);
    setup.reject();

    // The designer: the paper and a text's frame sides in Chinese, entered in Chinese or as letters.
    ReportEngine engine;
    ReportTemplate t =
        OnePageTemplate({MakeBand(BandType::Summary, 8, {TextObject(u"t"_s, 0, 0, 40, 6, u"x"_s)})});
    t.pages[0].paper = u"Custom"_s;
    t.pages[0].bands[0].objects[0].frame = u"ltrb"_s;
    engine.setReportTemplate(t);
    ReportDesigner designer(engine);
    designer.selectElement(0, -1, -1);
    QCOMPARE(designer.property(u"paper"_s), u"自定义"_s);
    QVERIFY(designer.setProperty(u"paper"_s, u"A4"_s));
    QVERIFY(designer.setProperty(u"paper"_s, u"自定义"_s));
    QCOMPARE(designer.workingTemplate().pages[0].paper, u"Custom"_s);
    designer.selectElement(0, 0, 0);
    auto *table = designer.findChild<QTableWidget *>(u"tblProperties"_s);
    QString frameLabel;
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString() == u"frame"_s)
            frameLabel = table->item(row, 0)->text();
    QCOMPARE(frameLabel, u"边框(左上右下)"_s);
    QCOMPARE(designer.property(u"frame"_s), u"左上右下"_s);
    QVERIFY(designer.setProperty(u"frame"_s, u"右左"_s));
    QCOMPARE(designer.workingTemplate().pages[0].bands[0].objects[0].frame, u"lr"_s);
    QCOMPARE(designer.property(u"frame"_s), u"左右"_s);
    QVERIFY(designer.setProperty(u"frame"_s, u"t、下"_s));
    QCOMPARE(designer.workingTemplate().pages[0].bands[0].objects[0].frame, u"tb"_s);
    QVERIFY(!designer.setProperty(u"frame"_s, u"四周"_s));
    QCOMPARE(designer.workingTemplate().pages[0].bands[0].objects[0].frame, u"tb"_s);
    QVERIFY(designer.setProperty(u"frame"_s, QString()));
    QCOMPARE(designer.workingTemplate().pages[0].bands[0].objects[0].frame, QString());
}

void TestReportGui::previewAndDesignerCanBeMinimised()
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("the window manager's hints need an X screen (ctest runs this test on Xvfb)");
    DataSet ds;
    FillStock(ds, 3);
    ReportEngine engine;
    engine.setReportTemplate(ListTemplate());
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    QWidget owner; // as Dremont's window owns them
    ReportPreview preview(engine, &owner);
    ReportDesigner designer(engine, &owner);
    for (QWidget *w : std::initializer_list<QWidget *>{&preview, &designer}) {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // An ordinary window with a minimise button, not a dialog transient for its owner.
        const QString hints = WindowManagerHints(w);
        QVERIFY2(hints.contains(u"_NET_WM_WINDOW_TYPE_NORMAL"_s) &&
                     !hints.contains(u"_NET_WM_WINDOW_TYPE_DIALOG"_s),
                 qPrintable(hints));
        QVERIFY2(hints.contains(u"WM_TRANSIENT_FOR:  not found"_s), qPrintable(hints));
        QVERIFY2(OffersMinimise(hints), qPrintable(hints));
        // Minimised and restored again, still modal-capable and shown.
        w->showMinimized();
        QTRY_VERIFY(w->isMinimized());
        w->showNormal();
        QTRY_VERIFY(!w->isMinimized() && w->isVisible());
        Screenshot(w, w == &preview ? u"report-preview-1366x768"_s : u"report-designer-1366x768"_s);
        w->hide();
    }
}

void TestReportGui::previewsOpenCascaded()
{
    DataSet ds;
    FillStock(ds, 3);
    ReportEngine engine;
    engine.setReportTemplate(ListTemplate());
    engine.setDataSet(1, &ds);
    QString error;
    QVERIFY2(engine.prepare(&error), qPrintable(error));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QPoint first;
    {
        ReportPreview one(engine);
        one.show();
        QVERIFY(QTest::qWaitForWindowExposed(&one));
        first = one.pos();
        QVERIFY2(area.contains(one.geometry()), qPrintable(u"%1,%2"_s.arg(first.x()).arg(first.y())));
        // A second preview while the first is open (the designer's preview over the job's one).
        ReportPreview two(engine, &one);
        two.show();
        QVERIFY(QTest::qWaitForWindowExposed(&two));
        QCOMPARE(two.pos(), first + QPoint(32, 32));
        QVERIFY(area.contains(two.geometry()));
        ScreenScreenshot(u"report-previews-cascaded"_s);
    }
    // The first one's place is free again once it is closed.
    {
        ReportPreview again(engine);
        QCOMPARE(again.pos(), first);
    }
    // A preview of another program (another print job) holds the first place: the next one opens beside it.
    QProcess other;
    other.start(u"flock"_s, {u"-n"_s, m_env.runtimeDir() + u"/ReportPreview-0.lock"_s, u"-c"_s,
                             u"echo held; sleep 60"_s});
    QVERIFY(other.waitForStarted());
    QByteArray said;
    while (!said.contains("held") && other.waitForReadyRead(10000))
        said += other.readAllStandardOutput();
    QVERIFY2(said.contains("held"), other.readAllStandardError().constData());
    {
        ReportPreview beside(engine);
        QCOMPARE(beside.pos(), first + QPoint(32, 32));
    }
    other.kill();
    other.waitForFinished();
}

void TestReportGui::designerFileDialogsStartInTheTemplatesFolder()
{
    // A template in a folder of its own, not the program's or the current one.
    const QString folder = m_dir.filePath(u"模版/演示公司"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u"/发货单.rmf"_s;
    QVERIFY(ReportFormat::save(path, OnePageTemplate({MakeBand(BandType::Summary, 30, {})})));
    ReportEngine engine;
    ReportGui gui;
    engine.setUserInterface(&gui);
    QString error;
    QVERIFY2(engine.loadFromFile(path, &error), qPrintable(error));
    QStringList startedIn, names;
    OnModal<ReportDesigner>([&](ReportDesigner *designer) {
        designer->selectElement(0, 0, -1);
        Tool(designer, u"btnAddPicture"_s)->click();
        for (const char *button : {"btnSaveAs", "btnLoadPicture"}) {
            OnModal<QFileDialog>([&](QFileDialog *dialog) {
                startedIn << QDir(dialog->directory()).absolutePath();
                names << dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->text();
                Screenshot(dialog, u"report-designer-"_s + QString::fromLatin1(button));
                static_cast<QDialog *>(dialog)->reject();
            });
            Tool(designer, QString::fromLatin1(button))->click();
        }
        designer->reject();
    });
    qputenv("QUORLAN_MSGBOX_ANSWER", "no");
    const bool designed = engine.design(&error);
    qunsetenv("QUORLAN_MSGBOX_ANSWER");
    QVERIFY2(designed, qPrintable(error));
    QCOMPARE(startedIn, (QStringList{folder, folder}));
    QCOMPARE(names.first(), u"发货单.rmf"_s); // save as starts from the template's own name
}

void TestReportGui::designerPlacesNewObjectsWhereClickedOrBesideTheLast()
{
    ReportEngine engine;
    engine.setReportTemplate(OnePageTemplate({MakeBand(BandType::Summary, 30, {})}));
    ReportDesigner designer(engine);
    designer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&designer));
    ReportDesignCanvas *canvas = designer.canvas();
    const QList<ReportObject> &objects = designer.workingTemplate().pages[0].bands[0].objects;
    // A click into the band's empty area, then 文本: the text stands where the click was.
    const double pxPerMm = 96 / 25.4, margin = designer.workingTemplate().pages[0].marginLeft;
    const QRectF band = canvas->bandRect(0);
    const QPoint click = (band.topLeft() + QPointF((margin + 50) * pxPerMm, 12 * pxPerMm)).toPoint();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, click);
    Tool(&designer, u"btnAddText"_s)->click();
    QCOMPARE(objects.size(), 1);
    QVERIFY2(QLineF(objects[0].rect.topLeft(), QPointF(50, 12)).length() <= 0.5,
             qPrintable(u"%1,%2"_s.arg(objects[0].rect.x()).arg(objects[0].rect.y())));
    // More objects without a click: beside the last one while the row has room, then below; none on
    // top of another, none beyond the page's printable width.
    for (const char *button :
         {"btnAddText", "btnAddRect", "btnAddBarcode", "btnAddText", "btnAddShape", "btnAddText"})
        Tool(&designer, QString::fromLatin1(button))->click();
    QCOMPARE(objects.size(), 7);
    QCOMPARE(objects[1].rect.topLeft(), QPointF(objects[0].rect.right() + 2, objects[0].rect.top()));
    for (int i = 0; i < objects.size(); ++i) {
        QVERIFY2(objects[i].rect.right() <= designer.workingTemplate().pages[0].contentWidth() || i == 0,
                 qPrintable(objects[i].name));
        for (int j = i + 1; j < objects.size(); ++j)
            QVERIFY2(!objects[i].rect.intersects(objects[j].rect),
                     qPrintable(objects[i].name + u' ' + objects[j].name));
    }
    // The band grew to hold them.
    QVERIFY(designer.workingTemplate().pages[0].bands[0].height >= objects.last().rect.bottom());
    Screenshot(&designer, u"report-designer-placed"_s);
    qputenv("QUORLAN_MSGBOX_ANSWER", "no"); // closed without saving
    designer.reject();
    qunsetenv("QUORLAN_MSGBOX_ANSWER");
}

void TestReportGui::designerOffersTheValuesToChooseFrom()
{
    ReportObject text = TextObject(u"t"_s, 0, 0, 40, 6, u"x"_s);
    ReportObject code;
    code.type = ObjectType::Barcode;
    code.typeName = u"barcode"_s;
    code.name = u"Code1"_s;
    code.rect = QRectF(50, 0, 50, 15);
    code.text = u"123456"_s;
    ReportEngine engine;
    engine.setReportTemplate(
        OnePageTemplate({MakeBand(BandType::MasterData, 20, {text, code}, u"DataSet1"_s)}));
    ReportDesigner designer(engine);
    designer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&designer));
    auto *table = designer.findChild<QTableWidget *>(u"tblProperties"_s);
    const auto row = [&](const QString &key) {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->data(Qt::UserRole).toString() == key)
                return r;
        return -1;
    };
    const auto combo = [&](const QString &key) {
        return qobject_cast<QComboBox *>(table->cellWidget(row(key), 1));
    };
    const auto items = [](QComboBox *box) {
        QStringList list;
        for (int i = 0; box && i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    };
    // Choosing an entry of a list, as a person does (activated, not only the current index).
    const auto choose = [](QComboBox *box, const QString &caption) {
        const int index = box->findText(caption);
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    const ReportObject &t = designer.workingTemplate().pages[0].bands[0].objects[0];
    const ReportObject &c = designer.workingTemplate().pages[0].bands[0].objects[1];

    designer.selectElement(0, 0, 0);
    // Every name is whole, or its tooltip says it.
    for (int r = 0; r < table->rowCount(); ++r)
        QCOMPARE(table->item(r, 0)->toolTip(), table->item(r, 0)->text());
    QCOMPARE(items(combo(u"hAlign"_s)), (QStringList{u"左"_s, u"居中"_s, u"右"_s}));
    QCOMPARE(items(combo(u"vAlign"_s)), (QStringList{u"顶端"_s, u"居中"_s, u"底端"_s}));
    QCOMPARE(items(combo(u"wordWrap"_s)), (QStringList{u"是"_s, u"否"_s}));
    choose(combo(u"hAlign"_s), u"右"_s);
    QCOMPARE(t.hAlign, u"right"_s);
    choose(combo(u"wordWrap"_s), u"否"_s);
    QVERIFY(!t.wordWrap);
    choose(combo(u"font.bold"_s), u"是"_s);
    QVERIFY(t.font.bold);
    // The frame's sides: a button each.
    auto *frame = table->cellWidget(row(u"frame"_s), 1);
    QVERIFY(frame);
    frame->findChild<QToolButton *>(u"edit_frame_左"_s)->click();
    frame = table->cellWidget(row(u"frame"_s), 1); // the table shows the new value
    frame->findChild<QToolButton *>(u"edit_frame_下"_s)->click();
    QCOMPARE(t.frame, u"lb"_s);
    QVERIFY(table->cellWidget(row(u"frame"_s), 1)->findChild<QToolButton *>(u"edit_frame_左"_s)->isChecked());
    Screenshot(&designer, u"report-designer-text-properties"_s);

    // A barcode's symbology among the known ones.
    designer.selectElement(0, 0, 1);
    QCOMPARE(items(combo(u"symbology"_s)), ReportBarcode::symbologies());
    choose(combo(u"symbology"_s), u"qr"_s);
    QCOMPARE(c.symbology, u"qr"_s);
    combo(u"symbology"_s)->showPopup();
    ScreenScreenshot(u"report-designer-symbology"_s); // with the open list
    combo(u"symbology"_s)->hidePopup();

    // The band's dataset and the page's paper and orientation.
    designer.selectElement(0, 0, -1);
    QCOMPARE(items(combo(u"dataSet"_s)).mid(0, 3), (QStringList{u"无"_s, u"DataSet1"_s, u"DataSet2"_s}));
    choose(combo(u"dataSet"_s), u"DataSet2"_s);
    QCOMPARE(designer.workingTemplate().pages[0].bands[0].dataSet, u"DataSet2"_s);
    designer.selectElement(0, -1, -1);
    QCOMPARE(items(combo(u"paper"_s)), (QStringList{u"A3"_s, u"A4"_s, u"A5"_s, u"A6"_s, u"B5"_s, u"Letter"_s,
                                                    u"Legal"_s, u"241x140"_s, u"自定义"_s}));
    choose(combo(u"paper"_s), u"A5"_s);
    QCOMPARE(designer.workingTemplate().pages[0].width, 148.0);
    choose(combo(u"orientation"_s), u"横向"_s);
    QVERIFY(designer.workingTemplate().pages[0].landscape);
    Screenshot(&designer, u"report-designer-page-properties"_s);

    // A typed value that is not valid is refused with what would be.
    QFile::remove(m_msgLog);
    designer.selectElement(0, 0, 0);
    table->item(row(u"font.size"_s), 1)->setText(u"big"_s);
    QCOMPARE(t.font.size, 10.0);
    QCOMPARE(MsgBoxLog(m_msgLog), QStringList{u"1\t系统提示\t属性值无效：big\\n应为不小于1的数"_s});
    QString why;
    QVERIFY(!designer.setProperty(u"hAlign"_s, u"两端"_s, &why));
    QCOMPARE(why, u"可选：左、居中、右"_s);
    QVERIFY(!designer.setProperty(u"frame"_s, u"四周"_s, &why));
    QCOMPARE(why, u"可选其中任意几项（或不填）：左、上、右、下"_s);
    designer.selectElement(0, 0, 1);
    QVERIFY(!designer.setProperty(u"symbology"_s, u"code93"_s, &why));
    QVERIFY2(why.contains(u"ean13"_s) && why.contains(u"datamatrix"_s), qPrintable(why));
    designer.selectElement(0, -1, -1);
    QVERIFY(!designer.setProperty(u"paper"_s, u"A9"_s, &why));
    QVERIFY2(why.startsWith(u"可选：A3、A4"_s) && why.endsWith(u"自定义"_s), qPrintable(why));
    qputenv("QUORLAN_MSGBOX_ANSWER", "no");
    designer.reject();
    qunsetenv("QUORLAN_MSGBOX_ANSWER");
}

void TestReportGui::designerPicksColoursAndFontsWithQtsDialogs()
{
    ReportEngine engine;
    engine.setReportTemplate(
        OnePageTemplate({MakeBand(BandType::Summary, 20, {TextObject(u"t"_s, 0, 0, 40, 6, u"x"_s)})}));
    ReportDesigner designer(engine);
    designer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&designer));
    designer.selectElement(0, 0, 0);
    const ReportObject &t = designer.workingTemplate().pages[0].bands[0].objects[0];
    const auto button = [&](const QString &name) { return designer.findChild<QToolButton *>(name); };
    // Qt's dialogs, opened on the current value and answered as a person would.
    OnModal<QColorDialog>([](QColorDialog *dialog) {
        QCOMPARE(dialog->currentColor(), QColor(Qt::black));
        dialog->setCurrentColor(QColor(u"#336699"_s));
        Screenshot(dialog, u"report-designer-colour-dialog"_s);
        dialog->accept();
    });
    button(u"edit_color"_s)->click();
    QCOMPARE(t.color, QColor(u"#336699"_s));
    OnModal<QFontDialog>([](QFontDialog *dialog) {
        QCOMPARE(dialog->currentFont().pointSizeF(), 10.0);
        QFont font = dialog->currentFont();
        font.setPointSizeF(14);
        font.setUnderline(true);
        dialog->setCurrentFont(font);
        Screenshot(dialog, u"report-designer-font-dialog"_s);
        dialog->accept();
    });
    button(u"edit_font.family"_s)->click();
    QCOMPARE(t.font.size, 14.0);
    QVERIFY(t.font.underline);
    QVERIFY(!t.font.bold);
    // Cancelled: nothing changes.
    OnModal<QColorDialog>([](QColorDialog *dialog) { dialog->reject(); });
    button(u"edit_fill"_s)->click();
    QVERIFY(!t.fill.isValid());
    // The pickers a caller sets answer instead of the dialogs; a fill is cleared again.
    ReportDesigner::setColorPicker([](QWidget *, const QColor &) { return QColor(255, 0, 0, 128); });
    ReportDesigner::setFontPicker([](QWidget *, const QFont &) {
        QFont font(u"WenQuanYi Micro Hei"_s);
        font.setPointSizeF(9);
        font.setBold(true);
        font.setUnderline(true);
        return std::optional<QFont>(font);
    });
    button(u"edit_fill"_s)->click();
    QCOMPARE(t.fill, QColor(255, 0, 0, 128));
    QCOMPARE(designer.property(u"fill"_s), u"#80ff0000"_s);
    button(u"edit_font.family"_s)->click();
    QCOMPARE((QList<QVariant>{t.font.family, t.font.size, t.font.bold, t.font.italic, t.font.underline}),
             (QList<QVariant>{u"WenQuanYi Micro Hei"_s, 9.0, true, false, true}));
    ReportDesigner::setColorPicker({});
    ReportDesigner::setFontPicker({});
    button(u"none_fill"_s)->click();
    QVERIFY(!t.fill.isValid());
    Screenshot(&designer, u"report-designer-picked"_s);
    qputenv("QUORLAN_MSGBOX_ANSWER", "no");
    designer.reject();
    qunsetenv("QUORLAN_MSGBOX_ANSWER");
}

QUORLAN_TEST_MAIN(TestReportGui)
#include "tst_reportgui.moc"
