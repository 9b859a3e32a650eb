// The report window, offscreen and in process: its list, the four printing modes through the CUPS
// "PDF" queue (read back with pdftotext), template management in a temporary company folder and the
// transfers against a real application server. Buttons are clicked with QTest; modal windows that the
// window opens (print dialog, preview, designer) are driven from a timer.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "AppServerFixture.h"
#include "DremontTestSupport.h"
#include "ReportDesigner.h"
#include "ReportDialogs.h"
#include "ReportEngine.h"
#include "ReportPreview.h"
#include "TestMain.h"
#include "unitDMPrint.h"
#include "unitPrint.h"
#include "unitQBServer.h"
#include "unitReportFolder.h"
#include "unitReportStore.h"

namespace {

// The print type that every template of these tests belongs to; the window gets it as PrintType,
// and company-folder files are named "<kType>-<name>.rmf", which the list shows as "<name>".
const QString kType = QStringLiteral("销售单");

struct Fill
{
    QString field; // the group field's name
    QStringList names;
    QStringList groups;
};

// Receives the URLs that the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Filled in call order, so designAndOpenFolder can require exactly one opened URL.
    QList<QUrl> urls;
public slots:
    // The slot's name must stay "open", because QDesktopServices::setUrlHandler is given that name
    // as a string.
    void open(const QUrl &url) { urls << url; }
};

// Types text into a line edit as an input method commits it (QTest's key clicks are Latin-1 only).
void Type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    QInputMethodEvent event;
    // The commit string is inserted at the cursor after any text already in the edit, so callers
    // clear the edit first when only the typed text should remain.
    event.setCommitString(text);
    QCoreApplication::sendEvent(edit, &event);
}

QDateTime At(const char *text)
{
    // The format requires milliseconds; text in any other shape gives an invalid QDateTime, which
    // would make the later setFileTime and time comparisons fail.
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// QtTest runs the private slots in declaration order, with init before and cleanup after each one;
// initTestCase runs once for the whole class.
class TestReportWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listsTheTemplatesOfThePrintType();
    void withoutDataSet1OnlyManagementIsLeft();
    void printingModes_data();
    void printingModes();
    void missingGroupFieldPrintsNothing();
    void previewShowsTheExcelButtonOnlyWhenAsked_data();
    void previewShowsTheExcelButtonOnlyWhenAsked();
    void addRenameSaveAsDelete();
    void designAndOpenFolder();
    void uploadAndDownload();
    void serverListsOnlyThePrintType();
    void roundTripLeavesTimesEqual();
    void noCommandsWhileTransferring();
    void serverDown();
    void hungServerEndsAfterOneTimeout();
    void designEditsOnlyTheFileItNames();
    void escapeClosesThePanelFirst();
    void failedPreviewTellsWhy();
    void missingFileBoxHoldsItsLine();
    void withNothingListedEachCommandSaysWhy();

private:
    // Builds a fresh TFrmPrint on the store, points its folders at this test's company folder, and
    // waits until it is exposed.
    void openWindow(bool exportExcel = false);
    // With no folder the file goes into the company folder with the kType prefix; with a folder
    // the name is used as it is.
    QString writeTemplate(const QString &name, const QString &drivingSet, bool lineMemos,
                          const QString &folder = {});
    // Rebuilds dataset number index of dm with the fields Name and 客户 and one record per name.
    void fillDataSet(int index, const QStringList &names, const QStringList &groups = {});
    void choose(const QString &name); // picks the entry with the keyboard, as a user does
    // The entry texts of the report list, in the combo box's order.
    QStringList listed() const;
    // The server-side path of a template of kType in this test's company folder, in the backslash
    // form the server side uses.
    QString serverPath(const QString &name) const;
    QList<ScriptedMsgBox::Entry> boxesSince(int count) const;

    // Records the message boxes and gives the scripted answer to question boxes; it is created
    // once in initTestCase.
    DremontFolder folder;
    // One application server for the whole class; each test gets its own company folder on it
    // through TotalCompany.
    AppServerFixture appserver;
    // Owns the print module that the global DMPrint points to while a test runs.
    std::unique_ptr<TDMPrint> dm;
    // A new temporary tree per test, so local report folders never carry over from one test to the
    // next.
    std::unique_ptr<QTemporaryDir> tree;
    std::unique_ptr<TReportJob> job;
    std::unique_ptr<TReportStore> store;
    std::unique_ptr<TFrmPrint> window;
    // Unique per test; it goes into every template's title and is what PrintedPdfTexts and
    // RemovePrintedPdfs select the printed files by.
    QString title;
    QString localDir;
    // Counts the tests run so far; it makes title and TotalCompany differ between tests.
    int serial = 0;
};

void TestReportWindow::initTestCase()
{
    // Each of these three preconditions fails the whole class at once if it is missing, since
    // every test needs all of them.
    QVERIFY2(folder.create(), qPrintable(folder.error));
    folder.useInProcess();
    QString error;
    QVERIFY2(appserver.start(&error), qPrintable(error));
    // Every template from writeTemplate prints to the printer "PDF", and the printed files are
    // read back from that queue.
    QVERIFY2(ReportPrinting::isInstalled(QStringLiteral("PDF")), "the CUPS queue \"PDF\" is missing");
}

void TestReportWindow::init()
{
    ++serial;
    // The process id and the serial keep titles apart across runs and tests, e.g. pid 4242 and
    // serial 3 give "rptwin4242x3z".
    title = QStringLiteral("rptwin%1x%2z").arg(QCoreApplication::applicationPid()).arg(serial);
    tree = std::make_unique<QTemporaryDir>();
    dm = std::make_unique<TDMPrint>();
    // The window works through the global DMPrint, so it must point at this test's module before
    // any window is built; cleanup sets it back to nullptr before the module goes.
    DMPrint = dm.get();
    job = std::make_unique<TReportJob>();
    // The trailing slash lets ProductName be appended directly, here and in openWindow.
    job->LocalReportDir = tree->path() + QStringLiteral("/Report/");
    job->ProductName = QStringLiteral("窗口产品");
    // The server keeps files between tests, so a company name that carries the serial gives each
    // test an empty server folder.
    job->TotalCompany = QStringLiteral("窗口公司%1").arg(serial);
    job->PrintType = kType;
    const QBServerSettings settings = appserver.clientSettings();
    // The factory captures the settings by value and builds a new TdmQBServer on each call; tests
    // that need a down or hung server replace it with setServerFactory before opening the window.
    store =
        std::make_unique<TReportStore>(*job, [settings] { return std::make_unique<TdmQBServer>(settings); });
    // The company folder is not created here; writeTemplate creates it, and
    // withoutDataSet1OnlyManagementIsLeft shows that the window creates it when it is missing.
    localDir = job->LocalReportDir + job->ProductName + u'/' + job->TotalCompany;
    // One open record in DataSet1, so the window opens without the box about a missing dataset 1.
    fillDataSet(1, {QStringLiteral("Alice")});
    folder.clearMessageBoxes();
    // Clears the scripted answer left by a previous test, so question boxes only get the answers
    // this test sets.
    folder.setAnswer(QString());
}

void TestReportWindow::cleanup()
{
    // Torn down in reverse order of dependence: the window refers to the store, and the global
    // DMPrint is cleared before the module it points to is destroyed.
    window.reset();
    store.reset();
    DMPrint = nullptr;
    dm.reset();
    // Removes the PDFs printed under this test's title, so later tests count only their own jobs.
    RemovePrintedPdfs(title);
}

void TestReportWindow::openWindow(bool exportExcel)
{
    // The store's server is set up before the window is built on the store, so the server factory
    // set by this point is the one the window uses.
    store->EnsureServer();
    window = std::make_unique<TFrmPrint>(*store);
    window->PrintType = kType;
    window->LocalDir = localDir;
    // The server side uses backslash paths, which serverPath builds the same way.
    window->ServerDir = job->ServerReportDir + job->ProductName + u'\\' + job->TotalCompany;
    // The stock template folder that the add panel lists; addRenameSaveAsDelete writes its stock
    // template to this same path.
    window->TemplateDir = job->LocalReportDir + job->ProductName + QStringLiteral("/报表模版");
    window->ExportExcel = exportExcel;
    window->show();
    // Clicks, key presses and screenshots need a window that is mapped and painted.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// A template printing to "PDF" under the test's title: the line memos (when asked), the current
// record of DataSet1 in the title band and one row per record of the driving dataset.
QString TestReportWindow::writeTemplate(const QString &name, const QString &drivingSet, bool lineMemos,
                                        const QString &inFolder)
{
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    report.printerName = QStringLiteral("PDF");
    ReportBand head;
    head.type = BandType::ReportTitle;
    head.height = 30;
    // Each text object is 120 wide and 7 high at the given top, so objects 7 or 8 apart do not
    // overlap.
    auto text = [](const QString &objectName, const QString &content, double top) {
        ReportObject o;
        o.name = objectName;
        o.text = content;
        o.rect = QRectF(0, top, 120, 7);
        return o;
    };
    // addRenameSaveAsDelete checks that the preview shows the new report name here, while the file
    // itself keeps "STOCKTITLE".
    head.objects << text(QStringLiteral("Memo_Title"), QStringLiteral("STOCKTITLE"), 0);
    // Prints the current record of DataSet1; in per-record runs each job shows its own record,
    // e.g. "CUR:Bob" in the second job.
    head.objects << text(QStringLiteral("Current"), QStringLiteral("CUR:[DataSet1.\"Name\"]"), 8);
    if (lineMemos) {
        // printingModes reads "WHOLE" back from the plain run and "L<n>X<n>" from the runs that
        // make several jobs.
        head.objects << text(QStringLiteral("memoLine"), QStringLiteral("WHOLE"), 16);
        head.objects << text(QStringLiteral("memoLine2"), QStringLiteral("L[Line#]X[Line#]"), 23);
    }
    ReportBand rows;
    rows.type = BandType::MasterData;
    // The data band runs over the driving dataset and prints one "ROW:<Name>" line per record;
    // printingModes counts these lines per job.
    rows.dataSet = drivingSet;
    rows.height = 8;
    rows.objects << text(QStringLiteral("Row"),
                         QStringLiteral("ROW:[") + drivingSet + QStringLiteral(".\"Name\"]"), 0);
    report.pages[0].bands = {head, rows};
    ReportEngine engine;
    engine.setReportTemplate(report);
    const QString dir = inFolder.isEmpty() ? localDir : inFolder;
    QDir().mkpath(dir);
    // e.g. name "发货" with no folder gives "<localDir>/销售单-发货.rmf"; name "A" with the stock folder
    // gives "<stock>/A.rmf".
    const QString path =
        dir + u'/' + (inFolder.isEmpty() ? kType + u'-' + name : name) + QStringLiteral(".rmf");
    // A failed save only logs a warning and the path is still returned, so the failure shows up
    // later, when the file is listed or read.
    if (!engine.saveToFile(path))
        qWarning() << "cannot write" << path;
    return path;
}

void TestReportWindow::fillDataSet(int index, const QStringList &names, const QStringList &groups)
{
    DataSet &ds = dm->cds(index);
    // Closing and clearing first drops the records and fields of any earlier fill, e.g. the one
    // record that init puts in DataSet1.
    ds.close();
    ds.clearFields();
    ds.addField(QStringLiteral("Name"));
    ds.addField(QStringLiteral("客户"));
    // With an empty names list the dataset is left open with no records, as the "cds1 empty" row
    // of printingModes needs.
    ds.createDataSet();
    for (int i = 0; i < names.size(); ++i) {
        ds.appendRow();
        ds.setValue(u"Name", names.at(i));
        // groups.value(i) gives an empty string past the end of groups, so the default empty list
        // leaves 客户 empty in every record.
        ds.setValue(u"客户", groups.value(i));
    }
}

void TestReportWindow::choose(const QString &name)
{
    QComboBox *list = window->cbReportList;
    const int target = list->findText(name);
    // A failed QVERIFY here only leaves this helper; the calling test is marked failed but goes on
    // running its next lines.
    QVERIFY2(target >= 0, qPrintable(name));
    list->setFocus();
    // Moves one entry per arrow key, so the combo box emits the same change signals as it does
    // when a user picks an entry.
    while (list->currentIndex() != target)
        QTest::keyClick(list, list->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
}

QStringList TestReportWindow::listed() const
{
    QStringList names;
    for (int i = 0; i < window->cbReportList->count(); ++i)
        names << window->cbReportList->itemText(i);
    return names;
}

QString TestReportWindow::serverPath(const QString &name) const
{
    // appserver.localPath turns such a path into the file on disk behind it, which lets tests put,
    // age and read server copies directly.
    return QStringLiteral("X:\\ReportServer\\") + job->ProductName + u'\\' + job->TotalCompany + u'\\' +
           kType + u'-' + name + QStringLiteral(".rmf");
}

QList<ScriptedMsgBox::Entry> TestReportWindow::boxesSince(int count) const
{
    return folder.boxes().mid(count);
}

void TestReportWindow::listsTheTemplatesOfThePrintType()
{
    // Two templates in the company folder with the kType prefix; both are expected in the list.
    writeTemplate(QStringLiteral("发货"), QStringLiteral("DataSet1"), false);
    writeTemplate(QStringLiteral("发货-按主项循环"), QStringLiteral("DataSet1"), false);
    // Written under its plain name, so the file carries another print type's prefix and is left
    // out of the list.
    writeTemplate(QStringLiteral("采购单-入库"), QStringLiteral("DataSet1"), false, localDir);
    writeTemplate(kType + QStringLiteral("-x.RMF-"), QStringLiteral("DataSet1"), false, localDir);
    // After the rename the file ends in ".RMF" and not ".rmf", and the expected list leaves it
    // out.
    QFile::rename(localDir + u'/' + kType + QStringLiteral("-x.RMF-.rmf"),
                  localDir + u'/' + kType + QStringLiteral("-x.RMF"));
    // A template in a subfolder; it is listed as "y", but its file is not in the company folder.
    writeTemplate(kType + QStringLiteral("-y"), QStringLiteral("DataSet1"), false,
                  localDir + QStringLiteral("/sub"));
    openWindow();
    // DataSet1 holds a record from init, so opening shows no box.
    QVERIFY(folder.messageBoxes().isEmpty());
    QCOMPARE(window->windowTitle(), QStringLiteral("报表打印"));
    QCOMPARE(window->size(), QSize(294, 305));
    // The folder's own files in name order, then those of its subfolders; the first is selected
    // without the print-dialog rule.
    QCOMPARE(listed(),
             (QStringList{QStringLiteral("发货-按主项循环"), QStringLiteral("发货"), QStringLiteral("y")}));
    QCOMPARE(window->cbReportList->currentText(), QStringLiteral("发货-按主项循环"));
    QVERIFY(window->ckb_WGPX->isChecked());
    QVERIFY(!window->btnAddReport->isVisible());
    SaveScreenshot(window.get(), QStringLiteral("reportwindow-shown"));

    // The print-dialog rule follows the user's choice.
    choose(QStringLiteral("发货"));
    // Choosing another entry and coming back makes the rule run for the loop template: its name
    // unchecks the box and turns off the component's print dialog.
    choose(QStringLiteral("发货-按主项循环"));
    QVERIFY(!window->ckb_WGPX->isChecked());
    QVERIFY(!dm->RMReport.showPrintDialog());
    choose(QStringLiteral("发货"));
    QVERIFY(window->ckb_WGPX->isChecked());
    QVERIFY(dm->RMReport.showPrintDialog());

    // "更多功能" shows and hides the management rows.
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    // Expanded height 457; collapsed it comes back as 316, not the 305 that the window had when
    // first shown.
    QCOMPARE(window->height(), 457);
    QVERIFY(window->btnAddReport->isVisible() && window->rbbOpenReportDir->isVisible());
    SaveScreenshot(window.get(), QStringLiteral("reportwindow-more"));
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QCOMPARE(window->height(), 316);
    QVERIFY(!window->btnAddReport->isVisible());

    // The title's double click shows the print type, and "复制" copies it.
    QTest::mouseDClick(window->rpnlTitle, Qt::LeftButton);
    // The info panel appears only after the double click and shows kType.
    QVERIFY(window->pnlPrintInfo->isVisible());
    QCOMPARE(window->edtPrintInfo->text(), kType);
    QTest::mouseClick(window->btnCopy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), kType);
    // The copy button's caption changes to confirm the copy.
    QCOMPARE(window->btnCopy->text(), QStringLiteral("复制成功"));

    // Printing the entry from the subfolder reports the file missing in the company folder.
    choose(QStringLiteral("y"));
    // Unchecked, so printing goes straight ahead and no print dialog has to be driven.
    window->ckb_WGPX->setChecked(false);
    QTest::mouseClick(window->btnPrint, Qt::LeftButton);
    // The box names the file in the company folder, not the one in the subfolder that made the
    // list entry.
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("报表文件(") + localDir + u'/' + kType +
                                                QStringLiteral("-y.rmf)不存在，不能打印！")});
    QTest::mouseClick(window->btnClose, Qt::LeftButton);
    // QTRY_VERIFY polls, since the window may hide only after further events.
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(dm->RMReport.reportTemplate().title, QString()); // nothing of the template stays loaded
}

void TestReportWindow::withoutDataSet1OnlyManagementIsLeft()
{
    // Closes the dataset that init filled, so the window finds no dataset 1 when it opens.
    dm->cds(1).close();
    openWindow();
    const QList<ScriptedMsgBox::Entry> boxes = folder.boxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().kind, 3);
    QCOMPARE(boxes.first().caption, QStringLiteral("系统提示"));
    QCOMPARE(boxes.first().text, QStringLiteral("获取不到数据集1！\r请先查询！"));
    // Printing and preview are off, while adding a template stays possible.
    QVERIFY(!window->btnPrint->isEnabled());
    QVERIFY(!window->btnPreviewReport->isEnabled());
    QVERIFY(window->btnAddReport->isEnabled());
    QVERIFY(QDir(localDir).exists()); // the missing company folder was made, empty
    // No template was written, so the new company folder lists nothing.
    QVERIFY(listed().isEmpty());
}

void TestReportWindow::printingModes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("drivingSet"); // the dataset the template's rows run over
    QTest::addColumn<QStringList>("cds1");
    QTest::addColumn<QStringList>("cds2");
    QTest::addColumn<QStringList>("groups"); // group values of the dataset that is grouped
    QTest::addColumn<QStringList>("jobs");   // per job: its texts joined by "|", in any order of jobs

    const QString d1 = QStringLiteral("DataSet1"), d2 = QStringLiteral("DataSet2");
    const QStringList abc{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cid")};
    // The name has no "循环", so the print dialog is on; one job holds "WHOLE" and all three rows.
    QTest::newRow("plain, with the print dialog")
        << QStringLiteral("发货") << d1 << abc << QStringList() << QStringList()
        << QStringList{
               QStringLiteral("WHOLE|ROW:Ann|ROW:Bob|ROW:Cid")}; // the line memos as the template has them
    // One job per record of DataSet1; the n-th job shows the n-th name and "L<n>X<n>".
    QTest::newRow("per master record")
        << QStringLiteral("发货-按主项循环") << d1 << abc << QStringList() << QStringList()
        << QStringList{QStringLiteral("CUR:Ann|L1X1|1"), QStringLiteral("CUR:Bob|L2X2|2"),
                       QStringLiteral("CUR:Cid|L3X3|3")};
    // With no record to loop over, a single plain job comes out.
    QTest::newRow("per master record, cds1 empty: plain")
        << QStringLiteral("发货-按主项循环") << d1 << QStringList() << QStringList() << QStringList()
        << QStringList{QStringLiteral("WHOLE")};
    // Two jobs for the two records of DataSet2, each holding both rows; only the L number differs
    // between them.
    QTest::newRow("per detail record")
        << QStringLiteral("发货-按明细循环") << d2 << QStringList{QStringLiteral("Ann")}
        << QStringList{QStringLiteral("Dan"), QStringLiteral("Eve")} << QStringList()
        << QStringList{QStringLiteral("L1X1|ROW:Dan|ROW:Eve"), QStringLiteral("L2X2|ROW:Dan|ROW:Eve")};
    // Runs of 2, 3 and 1 equal values give three jobs, and each job's L number equals its run's
    // length: L2X2, L3X3, L1X1.
    QTest::newRow("grouped detail records A A B B B C")
        << QStringLiteral("发货-按[客户]明细分组") << d2 << QStringList{QStringLiteral("Ann")}
        << QStringList{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"),
                       QStringLiteral("d4"), QStringLiteral("d5"), QStringLiteral("d6")}
        << QStringList{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B"),
                       QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("C")}
        << QStringList{QStringLiteral("L2X2|ROW:d1|ROW:d2"), QStringLiteral("L3X3|ROW:d3|ROW:d4|ROW:d5"),
                       QStringLiteral("L1X1|ROW:d6")};
    // Equal values that are not next to each other form separate runs, so A B A gives three
    // one-row jobs and not two.
    QTest::newRow("grouped master records A B A: runs, not sorted")
        << QStringLiteral("发货-按[客户]分组") << d1 << abc << QStringList()
        << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}
        << QStringList{QStringLiteral("L1X1|ROW:Ann"), QStringLiteral("L1X1|ROW:Bob"),
                       QStringLiteral("L1X1|ROW:Cid")};
    // A single record makes a single group and a single job.
    QTest::newRow("grouped, one record")
        << QStringLiteral("发货-按[客户]分组") << d1 << QStringList{QStringLiteral("Ann")} << QStringList()
        << QStringList{QStringLiteral("A")} << QStringList{QStringLiteral("L1X1|ROW:Ann")};
}

void TestReportWindow::printingModes()
{
    QFETCH(QString, name);
    QFETCH(QString, drivingSet);
    QFETCH(QStringList, cds1);
    QFETCH(QStringList, cds2);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, jobs);
    // Group values go into DataSet1 when the name ends in "]分组" and into DataSet2 otherwise:
    // "发货-按[客户]分组" groups DataSet1, "发货-按[客户]明细分组" groups DataSet2.
    const bool grouped = name.contains(QStringLiteral("分组"));
    const bool groupsCds1 = name.endsWith(QStringLiteral("]分组"));
    fillDataSet(1, cds1, grouped && groupsCds1 ? groups : QStringList());
    fillDataSet(2, cds2, grouped && !groupsCds1 ? groups : QStringList());
    // A second template, so the tested one is not the only entry listed and the list holds more
    // than one file.
    writeTemplate(QStringLiteral("other"), drivingSet, true);
    writeTemplate(name, drivingSet, true);
    openWindow();
    choose(name);
    const bool dialog = window->ckb_WGPX->isChecked();
    // The box is checked exactly when the template name has no "循环".
    QCOMPARE(dialog, !name.contains(QStringLiteral("循环")));
    // OnNextModal drives a single modal window, so only a one-job run goes through the dialog;
    // when more jobs are expected the box is unchecked by a click first.
    if (dialog && jobs.size() == 1) {
        // One report: the print dialog comes up and is accepted as it is.
        OnNextModal([](QWidget *w) {
            QVERIFY(qobject_cast<ReportPrintDialog *>(w));
            SaveScreenshot(w, QStringLiteral("reportwindow-printdialog"));
            qobject_cast<QDialog *>(w)->accept();
        });
    } else if (dialog) {
        // The click lands near the box's left edge at half its height, on the check box itself, so
        // the toggle goes through the user's path and its rule.
        QTest::mouseClick(window->ckb_WGPX, Qt::LeftButton, {}, QPoint(8, window->ckb_WGPX->height() / 2));
        QVERIFY(!window->ckb_WGPX->isChecked());
        QVERIFY(!dm->RMReport.showPrintDialog());
    }
    QTest::mouseClick(window->btnPrint, Qt::LeftButton);
    // On failure the recorded box texts are shown joined.
    QVERIFY2(folder.messageBoxes().isEmpty(), qPrintable(folder.messageBoxes().join(u'\n')));

    QStringList texts;
    // The queue writes its files some time after the click, so this polls for up to 60 s until at
    // least as many PDFs exist as expected, then requires the exact count.
    QTRY_VERIFY_WITH_TIMEOUT((texts = PrintedPdfTexts(title)).size() >= jobs.size(), 60000);
    QCOMPARE(texts.size(), jobs.size());
    QStringList unmatched = jobs;
    for (const QString &text : std::as_const(texts)) {
        QStringList lines;
        // pdftotext output is cut into trimmed lines, and blank lines are dropped before matching.
        for (const QString &line : text.split(u'\n'))
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
        bool matched = false;
        // Each printed text must match one expectation that is still open; a matched expectation
        // is removed, so every expected job needs its own PDF.
        for (qsizetype i = 0; i < unmatched.size() && !matched; ++i) {
            bool all = true;
            for (const QString &want : unmatched.at(i).split(u'|'))
                all = all && lines.contains(want);
            // A group's job holds its own rows only.
            const qsizetype rowsWanted = unmatched.at(i).count(QStringLiteral("ROW:"));
            if (rowsWanted > 0)
                all = all && lines.filter(QStringLiteral("ROW:")).size() == rowsWanted;
            if (all) {
                unmatched.removeAt(i);
                matched = true;
            }
        }
        QVERIFY2(matched, qPrintable(QStringLiteral("unexpected job:\n") + lines.join(u'\n')));
    }
    // The datasets end with the records they had.
    QCOMPARE(dm->cds(1).isOpen() ? dm->cds(1).recordCount() : 0, int(cds1.size()));
    QCOMPARE(dm->cds(2).isOpen() ? dm->cds(2).recordCount() : 0, int(cds2.size()));
}

void TestReportWindow::missingGroupFieldPrintsNothing()
{
    // DataSet2 has only the fields Name and 客户, so the field named in the template's brackets does
    // not exist.
    fillDataSet(2, {QStringLiteral("d1")});
    writeTemplate(QStringLiteral("发货-按[门店]明细分组"), QStringLiteral("DataSet2"), true);
    openWindow();
    // Unchecked, so no print dialog is awaited before the field check.
    window->ckb_WGPX->setChecked(false);
    QTest::mouseClick(window->btnPrint, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("字段名【门店】不存在！")});
    QCOMPARE(folder.boxes().first().kind, 1);
    // The failed field check comes before any job is sent to the queue.
    QVERIFY(PrintedPdfTexts(title).isEmpty());
}

void TestReportWindow::previewShowsTheExcelButtonOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("exportExcel");
    QTest::newRow("ExportExcel") << true;
    QTest::newRow("no ExportExcel") << false;
}

void TestReportWindow::previewShowsTheExcelButtonOnlyWhenAsked()
{
    QFETCH(bool, exportExcel);
    writeTemplate(QStringLiteral("发货"), QStringLiteral("DataSet1"), false);
    openWindow(exportExcel);
    bool shown = false;
    bool seen = false;
    QStringList types; // of the "保存" dialog
    // The callback runs inside the preview's modal loop; the click on the preview button returns
    // only after the callback has rejected the preview, so the captured flags are set by then.
    OnNextModal([&](QWidget *w) {
        auto *preview = qobject_cast<ReportPreview *>(w);
        QVERIFY(preview);
        seen = true;
        // isVisibleTo(preview) gives the button's state within the preview, apart from whether the
        // preview itself is on screen.
        shown = preview->button(pbSaveToXLS)->isVisibleTo(preview);
        QVERIFY(preview->button(pbPrint)->isVisibleTo(preview));
        SaveScreenshot(preview, QStringLiteral("reportwindow-preview"));
        // "保存" offers Excel only with the switch on; off, no name makes it write a workbook.
        OnNextModal([&](QWidget *d) {
            auto *save = qobject_cast<QFileDialog *>(d);
            QVERIFY(save);
            types = save->nameFilters();
            SaveScreenshot(save, QStringLiteral("reportwindow-preview-save"));
            save->reject();
        });
        QTest::mouseClick(preview->button(pbSave), Qt::LeftButton);
        if (!exportExcel) {
            // With the switch off, saving to an .xlsx name fails, writes no file and records the
            // box checked at the end, while saving to PDF still works.
            QVERIFY(!preview->saveTo(tree->filePath(QStringLiteral("x.xlsx"))));
            QVERIFY(!QFile::exists(tree->filePath(QStringLiteral("x.xlsx"))));
            QVERIFY(preview->saveTo(tree->filePath(QStringLiteral("x.pdf"))));
        }
        preview->reject();
    });
    QTest::mouseClick(window->btnPreviewReport, Qt::LeftButton);
    // seen proves the preview came up at all; without it the flag checks would compare default
    // values.
    QVERIFY(seen);
    QCOMPARE(shown, exportExcel);
    QVERIFY(types.contains(QStringLiteral("PDF (*.pdf)")));
    QCOMPARE(types.contains(QStringLiteral("Excel (*.xlsx)")), exportExcel);
    QCOMPARE(folder.messageBoxes(), exportExcel ? QStringList()
                                                : QStringList{QStringLiteral("不支持的文件类型：") +
                                                              tree->filePath(QStringLiteral("x.xlsx"))});
}

void TestReportWindow::addRenameSaveAsDelete()
{
    // The same path that openWindow gives the window as TemplateDir.
    const QString stockDir = job->LocalReportDir + job->ProductName + QStringLiteral("/报表模版");
    // The stock template, stored under its plain name; it keeps "STOCKTITLE" in Memo_Title.
    writeTemplate(QStringLiteral("A"), QStringLiteral("DataSet1"), false, stockDir);
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QTest::mouseClick(window->btnAddReport, Qt::LeftButton);
    QVERIFY(window->pnlCreateReport->isVisible());
    // Exactly the one stock template is offered.
    QCOMPARE(window->flbReportTemp->count(), 1);

    // Nothing picked yet.
    QTest::mouseClick(window->btnAddNewReport, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("请先选择相应的报表模版！")});
    QListWidget *stock = window->flbReportTemp;
    // A click at the centre of the item's rectangle selects it, as a user's click would.
    QTest::mouseClick(stock->viewport(), Qt::LeftButton, {}, stock->visualItemRect(stock->item(0)).center());
    // The spaces around the name are trimmed, which the file name and list entry "月报" bear out.
    Type(window->edtNewReportName, QStringLiteral(" 月报 "));
    QString previewTitle;
    // Adding opens a preview; while it is up, the report component's Memo_Title holds the new
    // report name.
    OnNextModal([&](QWidget *w) {
        QVERIFY(qobject_cast<ReportPreview *>(w));
        previewTitle = dm->RMReport.objectText(QStringLiteral("Memo_Title"));
        qobject_cast<QDialog *>(w)->reject();
    });
    SaveScreenshot(window.get(), QStringLiteral("reportwindow-add"));
    // Drops the box from the empty-selection attempt, so only the add's own box is compared.
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnAddNewReport, Qt::LeftButton);
    QCOMPARE(previewTitle, QStringLiteral("月报"));
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("添加报表成功！")});
    const QString added = localDir + u'/' + kType + QStringLiteral("-月报.rmf");
    ReportEngine check;
    QVERIFY(check.loadFromFile(added));
    // The copied file keeps the stock text; only the preview showed the new name.
    QCOMPARE(check.objectText(QStringLiteral("Memo_Title")), QStringLiteral("STOCKTITLE"));
    QCOMPARE(window->cbReportList->currentText(), QStringLiteral("月报"));
    // After a successful add the new entry is selected and the add panel stays open for further
    // names.
    QVERIFY(window->pnlCreateReport->isVisible());

    // A name that exists (in other letters too) and one that is no file name.
    struct Refusal
    {
        QString typed, message;
    };
    // Each refusal gives exactly its one box, and afterwards the folder still holds only the one
    // added file.
    for (const Refusal &r :
         {Refusal{QStringLiteral("月报"), QStringLiteral("新的报表名称【月报】已经存在了！")},
          Refusal{QStringLiteral("a/b"), QStringLiteral("添加报表失败！")},
          Refusal{QStringLiteral("  "), QStringLiteral("新的报表名称不能为空！")}}) {
        folder.clearMessageBoxes();
        window->edtNewReportName->clear();
        Type(window->edtNewReportName, r.typed);
        QTest::mouseClick(window->btnAddNewReport, Qt::LeftButton);
        QCOMPARE(folder.messageBoxes(), QStringList{r.message});
    }
    QCOMPARE(QDir(localDir).entryList(QDir::Files), QStringList{kType + QStringLiteral("-月报.rmf")});
    QTest::mouseClick(window->btnCloseCreateReport, Qt::LeftButton);
    QVERIFY(!window->pnlCreateReport->isVisible());

    // Rename 月报 to 季报.
    const QByteArray content = [&] {
        QFile f(added);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QTest::mouseClick(window->btnEditReportNameMain, Qt::LeftButton);
    QVERIFY(window->pnlEditReportName->isVisible());
    QCOMPARE(window->lblEditCaption->text(), QStringLiteral("修改报表名称"));
    QCOMPARE(window->btnEditReportName->text(), QStringLiteral("修改"));
    QCOMPARE(window->edtOldReportName_Edit->text(), QStringLiteral("月报"));
    Type(window->edtNewReportName_Edit, QStringLiteral("x/y"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnEditReportName, Qt::LeftButton);
    // A name with a slash fails, and the old file stays in place.
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("修改报表名称失败！")});
    QVERIFY(QFile::exists(added));
    window->edtNewReportName_Edit->clear();
    // The leading space is trimmed, giving 季报.
    Type(window->edtNewReportName_Edit, QStringLiteral(" 季报"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnEditReportName, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("修改报表名称成功！")});
    QVERIFY(!QFile::exists(added));
    const QString renamed = localDir + u'/' + kType + QStringLiteral("-季报.rmf");
    QFile renamedFile(renamed);
    QVERIFY(renamedFile.open(QIODevice::ReadOnly));
    QCOMPARE(renamedFile.readAll(), content);
    QCOMPARE(listed(), QStringList{QStringLiteral("季报")});

    // Save 季报 as 年报; saving as a name that exists overwrites nothing.
    QTest::mouseClick(window->RzBitBtn2, Qt::LeftButton);
    QCOMPARE(window->lblEditCaption->text(), QStringLiteral("另存报表"));
    QCOMPARE(window->btnEditReportName->text(), QStringLiteral("另存"));
    QVERIFY(window->edtNewReportName_Edit->text().isEmpty());
    Type(window->edtNewReportName_Edit, QStringLiteral("年报"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnEditReportName, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("另存报表成功！")});
    // Saving as keeps the original file and selects the new entry.
    QVERIFY(QFile::exists(renamed));
    QCOMPARE(window->cbReportList->currentText(), QStringLiteral("年报"));
    QTest::mouseClick(window->RzBitBtn2, Qt::LeftButton);
    Type(window->edtNewReportName_Edit, QStringLiteral("季报"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnEditReportName, Qt::LeftButton);
    // Saving as a name that is already listed is refused, and nothing is overwritten.
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("新报表名称【季报】已经存在了！")});
    QTest::mouseClick(window->btnCloseEditReportName, Qt::LeftButton);

    // Delete 年报: No keeps it, Yes removes it.
    const QString savedAs = localDir + u'/' + kType + QStringLiteral("-年报.rmf");
    choose(QStringLiteral("年报"));
    // With the scripted answer "no" the question is the only box and the file is kept.
    folder.setAnswer(QStringLiteral("no"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnDeleteReport, Qt::LeftButton);
    QCOMPARE(folder.boxes().size(), 1);
    QCOMPARE(folder.boxes().first().kind, 6);
    QCOMPARE(folder.boxes().first().text, QStringLiteral("确实要删除报表【年报】吗？"));
    QVERIFY(QFile::exists(savedAs));
    folder.setAnswer(QStringLiteral("yes"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnDeleteReport, Qt::LeftButton);
    // With "yes" the same question comes first, then the success box, and the file is gone.
    QCOMPARE(folder.messageBoxes(),
             (QStringList{QStringLiteral("确实要删除报表【年报】吗？"), QStringLiteral("删除成功！")}));
    QVERIFY(!QFile::exists(savedAs));
    QCOMPARE(listed(), QStringList{QStringLiteral("季报")});
}

void TestReportWindow::designAndOpenFolder()
{
    writeTemplate(QStringLiteral("发货"), QStringLiteral("DataSet1"), false);
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QString designed;
    // The designer runs modally; the callback reads the working template's title and closes it
    // without saving.
    OnNextModal([&](QWidget *w) {
        auto *designer = qobject_cast<ReportDesigner *>(w);
        QVERIFY(designer);
        designed = designer->workingTemplate().title;
        SaveScreenshot(designer, QStringLiteral("reportwindow-designer"));
        designer->reject();
    });
    QTest::mouseClick(window->btnDesignReport, Qt::LeftButton);
    // The designer got the template written by writeTemplate, whose title is this test's title.
    QCOMPARE(designed, title);

    UrlCatcher catcher;
    // File URLs go to the catcher's slot instead of a desktop application, and the handler is
    // removed right after the click so nothing else is caught.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QTest::mouseClick(window->rbbOpenReportDir, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Exactly one URL, that of the company folder.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(localDir)});
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestReportWindow::uploadAndDownload()
{
    const QString local = writeTemplate(QStringLiteral("发货"), QStringLiteral("DataSet1"), false);
    // The server holds an older copy of 发货, a template only it has, and a file of another print
    // type that must not be listed.
    QVERIFY(appserver.putFile(serverPath(QStringLiteral("发货")), "old server copy"));
    QVERIFY(appserver.putFile(serverPath(QStringLiteral("旧")), "server only"));
    QVERIFY(appserver.putFile(QStringLiteral("X:\\ReportServer\\") + job->ProductName + u'\\' +
                                  job->TotalCompany + QStringLiteral("\\采购单-其他.rmf"),
                              "other print type"));
    {
        QFile server(appserver.localPath(serverPath(QStringLiteral("发货"))));
        QVERIFY(server.open(QIODevice::ReadWrite));
        QVERIFY(server.setFileTime(At("2024-03-01 10:00:00.000"), QFileDevice::FileModificationTime));
        QFile mine(local);
        QVERIFY(mine.open(QIODevice::ReadWrite));
        QVERIFY(mine.setFileTime(At("2024-03-02 09:30:00.000"), QFileDevice::FileModificationTime));
    }
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);

    // Upload under the same name: the replace question, server time first.
    QTest::mouseClick(window->btnUploadReport, Qt::LeftButton);
    QVERIFY(window->pnlUploadReport->isVisible());
    QStringList serverList;
    for (int i = 0; i < window->lstUploadReportList->count(); ++i)
        serverList << window->lstUploadReportList->item(i)->text();
    // Sorted because the order of the server's listing is not checked.
    serverList.sort();
    QCOMPARE(serverList, (QStringList{QStringLiteral("发货"), QStringLiteral("旧")}));
    // The upload name starts as the selected list entry.
    QCOMPARE(window->edtUploadReportName->text(), QStringLiteral("发货"));
    SaveScreenshot(window.get(), QStringLiteral("reportwindow-upload"));
    // "no" leaves a single question box and the server copy untouched.
    folder.setAnswer(QStringLiteral("no"));
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    QCOMPARE(folder.boxes().size(), 1);
    QCOMPARE(folder.boxes().first().kind, 4);
    QCOMPARE(folder.boxes().first().text,
             TReportFolder::ReplaceQuestion(QStringLiteral("发货"), At("2024-03-01 10:00:00.000"),
                                            At("2024-03-02 09:30:00.000")));
    // The local time is shown to the second and marked as the newer one.
    QVERIFY(folder.boxes().first().text.contains(QStringLiteral("修改时间“2024-03-02 09:30:00(较新)”")));
    QFile serverCopy(appserver.localPath(serverPath(QStringLiteral("发货"))));
    QVERIFY(serverCopy.open(QIODevice::ReadOnly));
    QCOMPARE(serverCopy.readAll(), QByteArray("old server copy"));
    serverCopy.close();

    folder.setAnswer(QStringLiteral("yes"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    // The question box comes first, so the success box is the last one.
    QCOMPARE(folder.messageBoxes().last(), QStringLiteral("上传成功！"));
    QVERIFY(!window->pnlUploadReport->isVisible());
    QFile localFile(local);
    QVERIFY(localFile.open(QIODevice::ReadOnly));
    const QByteArray localContent = localFile.readAll();
    QVERIFY(serverCopy.open(QIODevice::ReadOnly));
    QCOMPARE(serverCopy.readAll(), localContent);
    serverCopy.close();
    // The upload also gives the server copy the local file's modification time.
    QCOMPARE(QFileInfo(serverCopy.fileName()).lastModified(), At("2024-03-02 09:30:00.000"));

    // A file that reached the server after the listing still gets the question.
    QTest::mouseClick(window->btnUploadReport, Qt::LeftButton);
    // Put on the server after the upload panel listed it, so the question can only come from a
    // check made at upload time.
    QVERIFY(appserver.putFile(serverPath(QStringLiteral("新")), "came meanwhile"));
    window->edtUploadReportName->clear();
    Type(window->edtUploadReportName, QStringLiteral("新"));
    folder.setAnswer(QStringLiteral("no"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    QCOMPARE(folder.boxes().size(), 1);
    QVERIFY(folder.boxes().first().text.startsWith(QStringLiteral("是否替换文件“新”？")));
    // A new name uploads without a question.
    window->edtUploadReportName->clear();
    Type(window->edtUploadReportName, QStringLiteral("全新"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("上传成功！")});
    // A name the server does not have uploads directly, with the success box as the only box.
    QVERIFY(QFile::exists(appserver.localPath(serverPath(QStringLiteral("全新")))));
    // A typed name that would leave the company folder is refused.
    window->edtUploadReportName->clear();
    Type(window->edtUploadReportName, QStringLiteral("x\\..\\..\\逃"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("上传失败！")});
    // The refused name writes nothing outside the company folder either.
    QVERIFY(!QFile::exists(appserver.localPath(QStringLiteral("X:\\ReportServer\\") + job->ProductName +
                                               QStringLiteral("\\逃.rmf"))));

    // Download 旧 under the name 旧: no local file, no question; the server's time, cut to two seconds.
    {
        QFile server(appserver.localPath(serverPath(QStringLiteral("旧"))));
        QVERIFY(server.open(QIODevice::ReadWrite));
        // An odd second count, so the two-second cut can be seen: 08:00:03.000 on the server
        // becomes 08:00:02.000 locally.
        QVERIFY(server.setFileTime(At("2024-02-01 08:00:03.000"), QFileDevice::FileModificationTime));
    }
    QTest::mouseClick(window->btnDownloadReport, Qt::LeftButton);
    QVERIFY(window->pnlDownloadReport->isVisible());
    QListWidget *list = window->lstDownloadReportList;
    // Four server templates by now: 发货, 旧, 新 and 全新; the refused name left nothing.
    QCOMPARE(list->count(), 4);
    folder.clearMessageBoxes();
    // With no entry selected, the download button does nothing and shows no box.
    QTest::mouseClick(window->btnDownload, Qt::LeftButton); // no entry selected: nothing
    QVERIFY(folder.messageBoxes().isEmpty());
    const QList<QListWidgetItem *> old = list->findItems(QStringLiteral("旧"), Qt::MatchExactly);
    QCOMPARE(old.size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(old.first()).center());
    // Selecting an entry fills in its name as the local name.
    QCOMPARE(window->edtDownloadReportName->text(), QStringLiteral("旧"));
    SaveScreenshot(window.get(), QStringLiteral("reportwindow-download"));
    window->edtDownloadReportName->clear();
    QTest::mouseClick(window->btnDownload, Qt::LeftButton);
    // An empty local name is refused with its own box.
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("下载报表名称不能为空！")});
    Type(window->edtDownloadReportName, QStringLiteral("旧"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnDownload, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("下载成功！")});
    const QString fetched = localDir + u'/' + kType + QStringLiteral("-旧.rmf");
    QFile fetchedFile(fetched);
    QVERIFY(fetchedFile.open(QIODevice::ReadOnly));
    QCOMPARE(fetchedFile.readAll(), QByteArray("server only"));
    // The downloaded file gets the server's time cut down to an even second.
    QCOMPARE(TReportFolder::GetLocalFileTime(fetched), At("2024-02-01 08:00:02.000"));
    QVERIFY(listed().contains(QStringLiteral("旧")));
    QVERIFY(!window->pnlDownloadReport->isVisible());

    // Downloading 新 onto the local 发货 asks first, local time first; No keeps the local file.
    QTest::mouseClick(window->btnDownloadReport, Qt::LeftButton);
    const QList<QListWidgetItem *> fresh = list->findItems(QStringLiteral("新"), Qt::MatchExactly);
    QCOMPARE(fresh.size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(fresh.first()).center());
    window->edtDownloadReportName->clear();
    Type(window->edtDownloadReportName, QStringLiteral("发货"));
    folder.setAnswer(QStringLiteral("no"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnDownload, Qt::LeftButton);
    QCOMPARE(folder.boxes().size(), 1);
    // In this question the local file's time comes first, the reverse of the upload question.
    QVERIFY(folder.boxes().first().text.startsWith(
        QStringLiteral("是否替换文件“发货”？\r\n\r\n修改时间“2024-03-02 09:30:00")));
    // localFile was read to its end above, so it is reopened before the content is compared.
    localFile.close();
    QVERIFY(localFile.open(QIODevice::ReadOnly));
    QCOMPARE(localFile.readAll(), localContent);
}

void TestReportWindow::noCommandsWhileTransferring()
{
    const QString local = writeTemplate(QStringLiteral("大"), QStringLiteral("DataSet1"), false);
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::Append));
        // 3 MiB of padding makes the upload send many progress signals and stays under the 5M size
        // limit checked in serverDown.
        f.write(QByteArray(3 * 1024 * 1024, ' ')); // many blocks
    }
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QTest::mouseClick(window->btnUploadReport, Qt::LeftButton);
    int tries = 0;
    bool stayedOpen = true;
    // On the first progress signal with data sent, every way of closing the window or deleting the
    // template is tried once while the upload is still running.
    connect(store->server(), &TdmQBServer::FileTransferProgress, this, [&](qint64, qint64 done) {
        if (done == 0 || tries > 0)
            return;
        ++tries;
        QVERIFY(window->IsTransferring());
        QTest::mouseClick(window->btnClose, Qt::LeftButton);
        window->close();
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTest::mouseClick(window->btnDeleteReport, Qt::LeftButton);
        // The delete slot is also called directly, not only through a click on its button.
        window->btnDeleteReportClick();
        stayedOpen = stayedOpen && window->isVisible();
    });
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    // tries must be exactly 1, so the progress handler ran; the recorded boxes are shown if it did
    // not.
    QVERIFY2(tries == 1, qPrintable(folder.messageBoxes().join(u'\n')));
    QVERIFY(stayedOpen);
    // The upload finished normally, and neither the close attempts nor the delete attempts showed
    // a box.
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("上传成功！")}); // no delete question
    QVERIFY(QFile::exists(local));
    QVERIFY(window->isVisible());
    QVERIFY(window->btnClose->isEnabled());
}

void TestReportWindow::serverDown()
{
    writeTemplate(QStringLiteral("发货"), QStringLiteral("DataSet1"), false);
    // Replaced before openWindow, so EnsureServer and every later transfer use the server that
    // cannot be reached.
    store->setServerFactory(UnreachableServerFactory());
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QTest::mouseClick(window->btnDownloadReport, Qt::LeftButton);
    // With no listing from the server, download says there is nothing to download and its panel
    // stays closed.
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("没有可下载的报表！")});
    QVERIFY(!window->pnlDownloadReport->isVisible());
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnUploadReport, Qt::LeftButton);
    // The upload panel still opens, with an empty server list, and stays open after the failed
    // upload.
    QVERIFY(window->pnlUploadReport->isVisible());
    QCOMPARE(window->lstUploadReportList->count(), 0);
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("上传失败！")});
    QVERIFY(window->pnlUploadReport->isVisible());

    // The size is checked before the server is asked.
    {
        QFile big(localDir + u'/' + kType + QStringLiteral("-发货.rmf"));
        QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 5242881 bytes is 5 × 1024 × 1024 + 1, one byte over the limit, so the size box comes up
        // even though the server is down.
        big.write(QByteArray(5242881, ' '));
    }
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("报表文件不能大于5M！")});
}

void TestReportWindow::serverListsOnlyThePrintType()
{
    writeTemplate(QStringLiteral("发货"), QStringLiteral("DataSet1"), false);
    const QString folderPath =
        QStringLiteral("X:\\ReportServer\\") + job->ProductName + u'\\' + job->TotalCompany + u'\\';
    // The server's mask "*销售单-*.rmf" also matches the names of other print types.
    for (const QString &other : {QStringLiteral("退销售单-甲.rmf"), QStringLiteral("采购单-销售单-陷阱.rmf")})
        QVERIFY(appserver.putFile(folderPath + other, "other print type"));
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QTest::mouseClick(window->btnDownloadReport, Qt::LeftButton);
    // With only other print types on the server, the window reports that nothing can be
    // downloaded.
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("没有可下载的报表！")});
    QVERIFY(!window->pnlDownloadReport->isVisible());

    // One template of this print type, so both server lists must show exactly that one.
    QVERIFY(appserver.putFile(serverPath(QStringLiteral("乙")), "this print type"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnDownloadReport, Qt::LeftButton);
    QVERIFY(folder.messageBoxes().isEmpty());
    auto shown = [](QListWidget *list) {
        QStringList names;
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    };
    QCOMPARE(shown(window->lstDownloadReportList), QStringList{QStringLiteral("乙")});
    QTest::mouseClick(window->btnCloseDownload, Qt::LeftButton);
    QTest::mouseClick(window->btnUploadReport, Qt::LeftButton);
    QCOMPARE(shown(window->lstUploadReportList), QStringList{QStringLiteral("乙")});
}

void TestReportWindow::roundTripLeavesTimesEqual()
{
    // A template downloaded (its time cut to two seconds) and uploaded unchanged is no newer on either side.
    QVERIFY(appserver.putFile(serverPath(QStringLiteral("发货")), "server copy"));
    {
        QFile server(appserver.localPath(serverPath(QStringLiteral("发货"))));
        QVERIFY(server.open(QIODevice::ReadWrite));
        // Seconds 57 and 789 ms: the download gives 56.000 locally, dropping the odd second and
        // the milliseconds.
        QVERIFY(server.setFileTime(At("2024-03-01 12:34:57.789"), QFileDevice::FileModificationTime));
    }
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QTest::mouseClick(window->btnDownloadReport, Qt::LeftButton);
    QListWidget *list = window->lstDownloadReportList;
    QCOMPARE(list->count(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QTest::mouseClick(window->btnDownload, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("下载成功！")});
    QCOMPARE(TReportFolder::GetLocalFileTime(localDir + u'/' + kType + QStringLiteral("-发货.rmf")),
             At("2024-03-01 12:34:56.000"));

    QTest::mouseClick(window->btnUploadReport, Qt::LeftButton);
    QCOMPARE(window->edtUploadReportName->text(), QStringLiteral("发货"));
    folder.setAnswer(QStringLiteral("no"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnUpload, Qt::LeftButton);
    // The question shows the server's 57 and the local 56 with no newer mark on either side, since
    // both fall into the same two-second step.
    QCOMPARE(
        folder.messageBoxes(),
        QStringList{QStringLiteral("是否替换文件“发货”？\r\n\r\n修改时间“2024-03-01 12:34:57”\r\n替换为\r\n"
                                   "修改时间“2024-03-01 12:34:56”")});
}

void TestReportWindow::hungServerEndsAfterOneTimeout()
{
    // A server that hangs (stopped, its connection open): each click ends in its failure text after one
    // timeout, while the window repaints, shows what it waits for and takes no other command.
    constexpr int timeoutMs = 3000;
    // A second fixture of its own, so hanging it leaves the shared server working for the other
    // tests.
    AppServerFixture hung;
    QString error;
    QVERIFY2(hung.start(&error), qPrintable(error));
    QBServerSettings settings = hung.clientSettings();
    settings.taskTimeoutMs = timeoutMs;
    // Every server built from here on gives up on a task after 3000 ms.
    store->setServerFactory([settings] { return std::make_unique<TdmQBServer>(settings); });
    const QString local = writeTemplate(QStringLiteral("发货"), QStringLiteral("DataSet1"), false);
    QVERIFY(hung.putFile(serverPath(QStringLiteral("发货")), "server copy"));
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QTest::mouseClick(window->btnDownloadReport, Qt::LeftButton);
    QListWidget *list = window->lstDownloadReportList;
    // The list is read before the hang, so the download panel has its one entry.
    QCOMPARE(list->count(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    // The hang starts only after the list has loaded; the scope guard resumes the server on every
    // way out of this function, failed checks included.
    hung.hang();
    auto resume = qScopeGuard([&] { hung.resume(); });

    struct Waiting
    {
        QString text; // what the window said it waits for
        bool progressShown = false;
        bool closable = true;
        bool painted = false;
    };
    // Clicks a button and watches, every 100 ms, the first moment the window reports a running
    // transfer, then checks the window's state after the click returns.
    auto click = [&](QPushButton *button, const QString &screenshot) {
        Waiting seen;
        QTimer watch;
        watch.setInterval(100);
        connect(&watch, &QTimer::timeout, this, [&] {
            // Only the first tick during a transfer records; painted keeps later ticks from
            // overwriting it.
            if (!window->IsTransferring() || seen.painted)
                return;
            seen.text = window->lblProgress->text();
            seen.progressShown = window->pnlProgress->isVisible();
            seen.closable = window->btnClose->isEnabled();
            // Escape is sent while the window waits; the window must still be visible afterwards.
            QTest::keyClick(window.get(), Qt::Key_Escape); // taken by nothing while it waits
            SaveScreenshot(window.get(), screenshot);
            seen.painted = true;
        });
        watch.start();
        folder.clearMessageBoxes();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(button, Qt::LeftButton);
        const qint64 took = clock.elapsed();
        watch.stop();
        // One timeout and what goes with it, not two or three.
        QVERIFY2(took < timeoutMs * 5 / 3, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QVERIFY(seen.painted);
        QVERIFY(!seen.text.isEmpty());
        QVERIFY(seen.progressShown);
        QVERIFY(!seen.closable);
        QVERIFY(window->isVisible());
        // After the click nothing is running anymore, the close button is enabled again and the
        // progress panel is hidden.
        QVERIFY(!window->IsTransferring());
        QVERIFY(window->btnClose->isEnabled());
        QVERIFY(!window->pnlProgress->isVisible());
    };

    // Download onto a new name, and over the local template (no question without the server's time).
    window->edtDownloadReportName->clear();
    Type(window->edtDownloadReportName, QStringLiteral("新"));
    click(window->btnDownload, QStringLiteral("reportwindow-hung-download"));
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("下载失败！")});
    window->edtDownloadReportName->clear();
    Type(window->edtDownloadReportName, QStringLiteral("发货"));
    click(window->btnDownload, QStringLiteral("reportwindow-hung-replace"));
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("下载失败！")});
    // Neither failed download left a file under the new name.
    QVERIFY(!QFile::exists(localDir + u'/' + kType + QStringLiteral("-新.rmf")));
    QTest::mouseClick(window->btnCloseDownload, Qt::LeftButton);

    // Upload: the panel opens with what it showed before; the upload fails.
    click(window->btnUploadReport, QStringLiteral("reportwindow-hung-uploadpanel"));
    QVERIFY(folder.messageBoxes().isEmpty());
    QVERIFY(window->pnlUploadReport->isVisible());
    click(window->btnUpload, QStringLiteral("reportwindow-hung-upload"));
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("上传失败！")});
    QVERIFY(window->pnlUploadReport->isVisible());
    QTest::mouseClick(window->btnCloseUpload, Qt::LeftButton);

    click(window->btnDownloadReport, QStringLiteral("reportwindow-hung-downloadpanel"));
    // A failed listing ends in the same box as a server that has nothing to download.
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("没有可下载的报表！")});
    QFile mine(local);
    QVERIFY(mine.open(QIODevice::ReadOnly));
    // The failed download onto 发货 left the local file unchanged.
    QVERIFY(mine.readAll() != "server copy");
}

void TestReportWindow::designEditsOnlyTheFileItNames()
{
    // The loop template with the line memos, which a run fills with "L<n>X<n>".
    const QString loop = writeTemplate(QStringLiteral("发货-按主项循环"), QStringLiteral("DataSet1"), true);
    writeTemplate(kType + QStringLiteral("-y"), QStringLiteral("DataSet1"), false,
                  localDir + QStringLiteral("/sub")); // listed, but not in the company folder
    // A file that is listed as 坏 but does not read as a template.
    const QString broken = localDir + u'/' + kType + QStringLiteral("-坏.rmf");
    {
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not a template");
    }
    // Three records, so the loop run makes three jobs.
    fillDataSet(1, {QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cid")});
    // The file's bytes before the run, to show that neither the run nor the designer changes them.
    const QByteArray before = [&] {
        QFile f(loop);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    openWindow();
    // A run fills the report component with its values ("L3X3").
    choose(QStringLiteral("发货-按主项循环"));
    window->ckb_WGPX->setChecked(false);
    QTest::mouseClick(window->btnPrint, Qt::LeftButton);
    QVERIFY2(folder.messageBoxes().isEmpty(), qPrintable(folder.messageBoxes().join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(PrintedPdfTexts(title).size() >= 3, 60000);
    // After the three jobs the report component holds the last job's value.
    QCOMPARE(dm->RMReport.objectText(QStringLiteral("memoLine2")), QStringLiteral("L3X3"));

    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QStringList designed; // the memo as each designer that came up showed it
    QTimer watch;
    // Polls every 20 ms for a designer as the active modal window; each one found has its
    // memoLine2 text recorded and is closed without saving.
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (auto *designer = qobject_cast<ReportDesigner *>(QApplication::activeModalWidget())) {
            QString text;
            for (const ReportBand &band : designer->workingTemplate().pages.value(0).bands)
                for (const ReportObject &o : band.objects)
                    if (o.name == QStringLiteral("memoLine2"))
                        text = o.text;
            designed << text;
            SaveScreenshot(designer, QStringLiteral("reportwindow-designer-fresh"));
            designer->reject();
        }
    });
    watch.start();
    // A listed template whose file is missing, or one that does not read: no designer, a box.
    choose(QStringLiteral("y"));
    QTest::mouseClick(window->btnDesignReport, Qt::LeftButton);
    // The missing-file box names the path in the company folder, the path that the list entry "y"
    // stands for.
    QCOMPARE(folder.messageBoxes(), QStringList{TReportFolder::MissingTemplateText(
                                        localDir + u'/' + kType + QStringLiteral("-y.rmf"))});
    QCOMPARE(folder.boxes().first().kind, 1);
    choose(QStringLiteral("坏"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnDesignReport, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes().size(), 1);
    // The box for the unreadable file names its path.
    QVERIFY2(folder.messageBoxes().first().contains(broken), qPrintable(folder.messageBoxes().first()));
    // Neither case opened a designer.
    QVERIFY(designed.isEmpty());
    // The template that the run filled is designed as it is on disk.
    choose(QStringLiteral("发货-按主项循环"));
    folder.clearMessageBoxes();
    QTest::mouseClick(window->btnDesignReport, Qt::LeftButton);
    watch.stop();
    // The designer got the text as written in the file, not the "L3X3" that the run left in the
    // component.
    QCOMPARE(designed, QStringList{QStringLiteral("L[Line#]X[Line#]")});
    QVERIFY(folder.messageBoxes().isEmpty());
    QFile f(loop);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Closing the designer without saving leaves the file byte for byte as it was before the run.
    QCOMPARE(f.readAll(), before);
}

void TestReportWindow::escapeClosesThePanelFirst()
{
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QTest::mouseClick(window->btnAddReport, Qt::LeftButton);
    QVERIFY(window->pnlCreateReport->isVisible());
    // Written after the window opened, so the list is reloaded by hand to give the save-as panel
    // an entry to work on; with nothing listed, save-as only shows its box.
    writeTemplate(QStringLiteral("发货"), QStringLiteral("DataSet1"), false);
    window->LoadReportList(localDir + u'/', kType, QStringLiteral(".rmf"));
    // The save-as panel opens while the add panel is still open.
    QTest::mouseClick(window->RzBitBtn2, Qt::LeftButton); // the save-as panel over the add panel
    QVERIFY(window->pnlEditReportName->isVisible());
    SaveScreenshot(window.get(), QStringLiteral("reportwindow-panels"));
    // Escape in the save-as edit closes only that panel; the add panel and the window stay.
    QTest::keyClick(window->edtNewReportName_Edit, Qt::Key_Escape);
    QVERIFY(!window->pnlEditReportName->isVisible());
    QVERIFY(window->pnlCreateReport->isVisible());
    QVERIFY(window->isVisible());
    // Sent to the focused widget when there is one, since hiding the panel may have moved the
    // focus.
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window.get(), Qt::Key_Escape);
    QVERIFY(!window->pnlCreateReport->isVisible());
    QVERIFY(window->isVisible());
    // With no panel left, Escape closes the window itself.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(folder.messageBoxes().isEmpty());
}

void TestReportWindow::failedPreviewTellsWhy()
{
    const QString path = localDir + u'/' + kType + QStringLiteral("-坏.rmf");
    QDir().mkpath(localDir);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not a template");
    }
    QString why;
    ReportEngine engine;
    // The engine's own error text for the same file is the reason that both boxes must append.
    QVERIFY(!engine.loadFromFile(path, &why));
    QVERIFY(!why.isEmpty());
    openWindow();
    // The broken file is the only template, so it is the selected entry.
    QTest::mouseClick(window->btnPreviewReport, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("预览打印失败！\r\n") + why});
    QCOMPARE(folder.boxes().first().kind, 3);
    folder.clearMessageBoxes();
    // Unchecked, so direct printing loads the file without a print dialog coming first.
    window->ckb_WGPX->setChecked(false);
    QTest::mouseClick(window->btnPrint, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("直接打印失败！\r\n") + why});
}

void TestReportWindow::missingFileBoxHoldsItsLine()
{
    // The real box: as wide as its line, which Chinese text would otherwise break inside a word.
    writeTemplate(kType + QStringLiteral("-y"), QStringLiteral("DataSet1"), false,
                  localDir + QStringLiteral("/sub"));
    openWindow();
    // The message-box log variable is unset for this test, so a real QMessageBox comes up, and the
    // scope guard writes the saved value back on every exit.
    const QByteArray log = qgetenv("QUORLAN_MSGBOX_LOG");
    qunsetenv("QUORLAN_MSGBOX_LOG");
    auto restore = qScopeGuard([&] { qputenv("QUORLAN_MSGBOX_LOG", log); });
    const QString text =
        TReportFolder::MissingTemplateText(localDir + u'/' + kType + QStringLiteral("-y.rmf"));
    int labelWidth = 0, textWidth = 0;
    OnNextModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        // "qt_msgbox_label" is the object name that QMessageBox gives its text label.
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        labelWidth = label->contentsRect().width();
        // The label's content width must be at least the text's width on one line, so the path
        // line is not wrapped.
        textWidth = label->fontMetrics().horizontalAdvance(text);
        SaveScreenshot(box, QStringLiteral("reportwindow-missing-file"));
        box->accept();
    });
    // Preview of "y" looks for the file in the company folder, where it is missing, which brings
    // up the box.
    QTest::mouseClick(window->btnPreviewReport, Qt::LeftButton);
    QVERIFY2(labelWidth >= textWidth, qPrintable(QStringLiteral("%1 < %2").arg(labelWidth).arg(textWidth)));
}

// With no template of the print type there is nothing to work on: every command that needs one says
// so in its own words, keeps the focus on the list and does nothing else.
void TestReportWindow::withNothingListedEachCommandSaysWhy()
{
    openWindow();
    QTest::mouseClick(window->rbbMore, Qt::LeftButton);
    QCOMPARE(window->cbReportList->count(), 0);
    // Each command that needs a selected template, paired with the box it must show when nothing
    // is listed.
    const QList<QPair<QPushButton *, QString>> commands{
        {window->btnPrint, QStringLiteral("请选择报表！")},
        {window->btnPreviewReport, QStringLiteral("请选择报表！")},
        {window->btnDesignReport, QStringLiteral("报表名称不能为空！")},
        {window->btnDeleteReport, QStringLiteral("报表名称不能为空！")},
        {window->btnEditReportNameMain, QStringLiteral("报表名称为空，不能修改报表名称！")},
        {window->RzBitBtn2, QStringLiteral("报表名称为空，不能另存报表！")},
        {window->btnUploadReport, QStringLiteral("报表名称为空，不能上传报表！")},
    };
    for (const auto &[button, text] : commands) {
        folder.clearMessageBoxes();
        // The focus is moved to the close button first, so focus on the list afterwards shows that
        // the command put it there.
        window->btnClose->setFocus();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(folder.messageBoxes(), QStringList{text});
        QVERIFY2(window->cbReportList->hasFocus(), qPrintable(button->text()));
        // No rename, save-as or upload panel opened for any of the commands.
        QVERIFY(!window->pnlEditReportName->isVisible() && !window->pnlUploadReport->isVisible());
    }
    // None of the commands wrote anything into the company folder.
    QVERIFY(QDir(localDir).isEmpty());
}

QUORLAN_TEST_MAIN(TestReportWindow)
#include "tst_dremont_reportwindow.moc"
