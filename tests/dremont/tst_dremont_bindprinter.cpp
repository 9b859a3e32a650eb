// The printer-binding dialog, offscreen and in process: the grid, the popup menu and the buttons are
// driven with QTest; ReportBind is read back from the folder's database, and a print job afterwards
// shows on which CUPS queue a binding sends it.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "DremontTestSupport.h"
#include "ReportEngine.h"
#include "TestMain.h"
#include "unitBindPrinter.h"
#include "unitDMPrint.h"
#include "unitDatabase.h"
#include "unitReportPrint.h"

namespace {

// Every binding written and read by these tests uses this product and company pair, so bindings()
// sees only these rows.
const QString kProduct = QStringLiteral("绑定产品");
const QString kCompany = QStringLiteral("绑定公司");

// One ReportBind row as the tests compare it; toString below lets QCOMPARE print a mismatch.
struct Binding
{
    QString printType, useRange, printer;
    bool operator==(const Binding &o) const
    {
        return printType == o.printType && useRange == o.useRange && printer == o.printer;
    }
};

// QTest finds this overload through argument-dependent lookup when it prints a failed comparison.
// The qstrdup copy is freed by QTest with delete[].
char *toString(const Binding &b)
{
    return qstrdup((b.printType + u'/' + b.useRange + u'=' + b.printer).toUtf8().constData());
}

} // namespace

class TestBindPrinter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsBindingsAndSavesTheChoice();
    void savedBindingSendsTheNextJobToItsQueue();
    void applyToAll_data();
    void applyToAll();
    void closeQuestion_data();
    void closeQuestion();
    void failedSaveKeepsEverythingAndTheDialog();
    void valuesAreStoredAsGiven();
    void laterDuplicateRowWins();
    void withoutPrintTypesNothingIsSaved();
    void listWithoutPrintTypeNamesTheField();

private:
    void setPrintTypes(const QList<QPair<QString, QString>> &rows);
    void bind(const QString &printType, const QString &useRange, const QString &printer);
    QList<Binding> bindings() const;
    void openDialog();
    QStringList gridColumn(int column) const;
    void pickFromMenu(int row, const QString &caption);

    DremontFolder folder;
    std::unique_ptr<TDMPrint> dm;
    std::unique_ptr<TFrmBindPrinter> dialog;
    // The printers offered in the dialog's menu. "A&B" checks that a name containing an ampersand
    // survives unchanged into the menu caption, the grid and the saved row.
    const QStringList printers{QStringLiteral("PDF"), QStringLiteral("QuorlanBind"), QStringLiteral("A&B")};
};

void TestBindPrinter::initTestCase()
{
    QVERIFY2(folder.create(), qPrintable(folder.error));
    // After this, dmDatabase is the folder's database, which every test reads and writes directly.
    folder.useInProcess();
}

void TestBindPrinter::init()
{
    // Each test starts with no bindings and without the trigger that
    // failedSaveKeepsEverythingAndTheDialog creates, even if that test failed before dropping it.
    QVERIFY(dmDatabase->ExecSQL(QStringLiteral("DELETE FROM ReportBind")));
    dmDatabase->ExecSQL(QStringLiteral("DROP TRIGGER IF EXISTS RefuseBad"));
    dm = std::make_unique<TDMPrint>();
    // The global DMPrint points at this test's instance; cleanup clears the pointer before the
    // instance is deleted.
    DMPrint = dm.get();
    folder.clearMessageBoxes();
    // A null answer lets each box take its default button.
    folder.setAnswer(QString());
}

void TestBindPrinter::cleanup()
{
    // The dialog is destroyed first, because its PrintTypeList points into dm->cdsBind.
    dialog.reset();
    DMPrint = nullptr;
    dm.reset();
}

void TestBindPrinter::setPrintTypes(const QList<QPair<QString, QString>> &rows)
{
    DataSet &list = dm->cdsBind;
    // The list has an extra column, and its names differ in case from the ones the rows are filled
    // through; only PrintType and UseRange may reach the grid.
    list.clearFields();
    list.addField(QStringLiteral("printtype")); // found ignoring case
    list.addField(QStringLiteral("Other"));
    list.addField(QStringLiteral("USERANGE"));
    list.createDataSet();
    for (const auto &row : rows) {
        list.appendRow();
        list.setValue(u"PrintType", row.first);
        list.setValue(u"UseRange", row.second);
        list.setValue(u"Other", QStringLiteral("ignored"));
    }
}

void TestBindPrinter::bind(const QString &printType, const QString &useRange, const QString &printer)
{
    // Values in table column order: product, company, print type, use range, printer.
    QVERIFY(dmDatabase->ExecSQL(QStringLiteral("INSERT INTO ReportBind VALUES (?, ?, ?, ?, ?)"),
                                {kProduct, kCompany, printType, useRange, printer}));
}

QList<Binding> TestBindPrinter::bindings() const
{
    DataSet ds;
    QList<Binding> out;
    // Ordered by rowid, which is insertion order here, so expected lists name rows in the order
    // they were written. A failed query yields an empty list.
    if (!dmDatabase->OpenSQL(QStringLiteral("SELECT PrintType, UseRange, PrinterName FROM ReportBind "
                                            "WHERE ProductName = ? AND TotalCompany = ? ORDER BY rowid"),
                             {kProduct, kCompany}, ds))
        return out;
    for (int row = 0; row < ds.recordCount(); ++row)
        out << Binding{ds.valueAt(row, 0).toString(), ds.valueAt(row, 1).toString(),
                       ds.valueAt(row, 2).toString()};
    return out;
}

void TestBindPrinter::openDialog()
{
    dialog = std::make_unique<TFrmBindPrinter>(printers, nullptr);
    // Set before show().
    dialog->PrintTypeList = &dm->cdsBind;
    dialog->ProductName = kProduct;
    dialog->TotalCompany = kCompany;
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
}

QStringList TestBindPrinter::gridColumn(int column) const
{
    QStringList texts;
    QTableWidget *grid = dialog->dbgePrintTypeList;
    for (int row = 0; row < grid->rowCount(); ++row)
        texts << grid->item(row, column)->text();
    return texts;
}

// Double-clicks the row and clicks the menu item with this caption in the popup that opens.
void TestBindPrinter::pickFromMenu(int row, const QString &caption)
{
    QTableWidget *grid = dialog->dbgePrintTypeList;
    // The cell in column 1 of the row. The single click selects the row before the double-click
    // opens the popup.
    const QPoint at = grid->visualRect(grid->model()->index(row, 1)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    QMenu *menu = dialog->pmSelectPrinter;
    QTRY_VERIFY(menu->isVisible());
    QAction *item = nullptr;
    // Separators are skipped; if two captions matched, the last one would win.
    for (QAction *action : menu->actions())
        if (!action->isSeparator() && action->iconText() == caption)
            item = action;
    QVERIFY2(item, qPrintable(caption));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    // Waiting for the popup to close makes sure the chosen item has been handled before the test
    // goes on.
    QTRY_VERIFY(!menu->isVisible());
}

void TestBindPrinter::showsBindingsAndSavesTheChoice()
{
    bind(QStringLiteral("出库单"), QStringLiteral("甲"), QStringLiteral("PDF"));
    // A second row with the same type and range; the grid shows only the first row's printer.
    bind(QStringLiteral("出库单"), QStringLiteral("甲"), QStringLiteral("second row is never read"));
    // A printer missing from the printer list is still shown, and it is written back unchanged on
    // save.
    bind(QStringLiteral("旧单"), QStringLiteral("丙"), QStringLiteral("UninstalledQueue"));
    setPrintTypes({{QStringLiteral("出库单"), QStringLiteral("甲")},
                   {QStringLiteral("入库单"), QStringLiteral("乙")},
                   {QStringLiteral("旧单"), QStringLiteral("丙")}});
    openDialog();

    QCOMPARE(dialog->windowTitle(), QStringLiteral("绑定打印机"));
    QCOMPARE(dialog->size(), QSize(569, 557));
    QCOMPARE(dialog->Panel1->text(), QStringLiteral("  绑定产品：绑定公司"));
    QCOMPARE(gridColumn(1),
             (QStringList{QStringLiteral("出库单"), QStringLiteral("入库单"), QStringLiteral("旧单")}));
    QCOMPARE(gridColumn(3),
             (QStringList{QStringLiteral("PDF"), QString(), QStringLiteral("UninstalledQueue")}));
    // The footer shows the number of rows.
    QCOMPARE(dialog->lblFooter->text(), QStringLiteral("3"));
    QStringList captions;
    for (QAction *action : dialog->pmSelectPrinter->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->iconText());
    QCOMPARE(captions, (QStringList{QStringLiteral("默认打印机"), QStringLiteral("-"),
                                    QStringLiteral("应用到全部"), QStringLiteral("-"), QStringLiteral("PDF"),
                                    QStringLiteral("QuorlanBind"), QStringLiteral("A&B")}));
    SaveScreenshot(dialog.get(), QStringLiteral("bindprinter-loaded"));

    // Row 1 had no binding. Row 0 is switched to the default-printer item, whose caption then
    // appears as its printer in the grid.
    pickFromMenu(1, QStringLiteral("QuorlanBind"));
    pickFromMenu(0, QStringLiteral("默认打印机"));
    QVERIFY(dialog->Modified);
    QCOMPARE(gridColumn(3), (QStringList{QStringLiteral("默认打印机"), QStringLiteral("QuorlanBind"),
                                         QStringLiteral("UninstalledQueue")}));
    // Picking only sets Modified; ReportBind stays unchanged until the save.
    QVERIFY(bindings().size() == 3 && bindings().at(0).printer == QStringLiteral("PDF")); // nothing saved yet
    SaveScreenshot(dialog.get(), QStringLiteral("bindprinter-changed"));

    // Saving shows exactly one box and accepts the dialog.
    QTest::mouseClick(dialog->rbbSave, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("保存成功！")});
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // Every row written: the bound rows updated (the first of two), the unbound one inserted, the
    // printer that is not installed written back unchanged.
    QCOMPARE(
        bindings(),
        (QList<Binding>{{QStringLiteral("出库单"), QStringLiteral("甲"), QStringLiteral("默认打印机")},
                        {QStringLiteral("出库单"), QStringLiteral("甲"), QStringLiteral("默认打印机")},
                        {QStringLiteral("旧单"), QStringLiteral("丙"), QStringLiteral("UninstalledQueue")},
                        {QStringLiteral("入库单"), QStringLiteral("乙"), QStringLiteral("QuorlanBind")}}));

    // Opened again, the dialog reads what was saved.
    dialog.reset();
    openDialog();
    QCOMPARE(gridColumn(3), (QStringList{QStringLiteral("默认打印机"), QStringLiteral("QuorlanBind"),
                                         QStringLiteral("UninstalledQueue")}));
}

void TestBindPrinter::savedBindingSendsTheNextJobToItsQueue()
{
    // Needs the second CUPS queue of the test setup.
    QVERIFY2(ReportPrinting::isInstalled(QStringLiteral("QuorlanBind")),
             "the CUPS queue \"QuorlanBind\" is missing");
    // The process id plus a trailing letter keeps "title*.pdf" from matching jobs of another
    // process. With pid 4321 the title is "bindjob4321z", which does not match "bindjob43210z";
    // without the z, "bindjob4321*" would.
    const QString title = QStringLiteral("bindjob%1z").arg(QCoreApplication::applicationPid());
    // Clears any leftovers from an earlier run that had the same pid.
    RemovePrintedPdfs(title);
    // This title is used as the use range, so it also appears in the template file name saved
    // below.
    setPrintTypes({{QStringLiteral("发货单"), title}});
    openDialog();
    pickFromMenu(0, QStringLiteral("QuorlanBind"));
    QTest::mouseClick(dialog->rbbSave, Qt::LeftButton);
    QTRY_VERIFY(!dialog->isVisible());

    // The next print job of that print type, without a printer of its own, goes to the bound queue.
    QTemporaryDir tree;
    TFrmReportPrint runner;
    // The runner's server modules point at a port nobody listens on, and the template is laid
    // under LocalReportDir.
    runner.Store.setServerFactory(UnreachableServerFactory());
    runner.Job.LocalReportDir = tree.path() + QStringLiteral("/Report/");
    runner.Job.ProductName = kProduct;
    runner.Job.TotalCompany = kCompany;
    runner.Job.PrintType = QStringLiteral("发货单");
    runner.Job.UseRange = title;
    // A template with one band whose only object is a marker text, which is then looked for in the
    // printed PDF.
    ReportTemplate report = BlankReportTemplate();
    report.title = title;
    ReportBand band;
    band.type = BandType::ReportTitle;
    band.height = 12;
    ReportObject text;
    text.name = QStringLiteral("Text");
    text.text = QStringLiteral("BOUNDQUEUE");
    text.rect = QRectF(0, 0, 80, 8);
    band.objects << text;
    report.pages[0].bands = {band};
    ReportEngine engine;
    engine.setReportTemplate(report);
    // The template path is LocalReportDir/product/company/, followed by the print type, a dash,
    // the use range and ".rmf".
    const QString dir = runner.Job.LocalReportDir + kProduct + u'/' + kCompany;
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(engine.saveToFile(dir + QStringLiteral("/发货单-") + title + QStringLiteral(".rmf")));
    // The job names no printer of its own, so the binding decides the queue.
    runner.PrintJob();
    QStringList texts;
    // Polls for up to 30 s; PrintedPdfTexts stays empty until the queue's PDF has been written and
    // reads.
    QTRY_VERIFY_WITH_TIMEOUT(!(texts = PrintedPdfTexts(title, QStringLiteral("QuorlanBind"))).isEmpty(),
                             30000);
    QVERIFY(texts.first().contains(QStringLiteral("BOUNDQUEUE")));
    // The default PDF queue must not have received a job with this title.
    QVERIFY(PrintedPdfTexts(title, QStringLiteral("PDF")).isEmpty());
    RemovePrintedPdfs(title);
}

void TestBindPrinter::applyToAll_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("applied");
    QTest::newRow("three rows, OK") << 3 << QStringLiteral("ok") << true << true;
    QTest::newRow("three rows, Cancel") << 3 << QStringLiteral("cancel") << true << false;
    // With one row there is nothing else to apply the printer to, so no question is asked.
    QTest::newRow("one row: nothing asked") << 1 << QStringLiteral("ok") << false << false;
}

void TestBindPrinter::applyToAll()
{
    QFETCH(int, rows);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, applied);
    QList<QPair<QString, QString>> list;
    for (int i = 0; i < rows; ++i)
        list << qMakePair(QStringLiteral("类型%1").arg(i), QStringLiteral("范围"));
    setPrintTypes(list);
    openDialog();
    folder.setAnswer(answer);
    // Gives the last row "A&B", then applies to all from the same row.
    pickFromMenu(rows - 1, QStringLiteral("A&B"));
    pickFromMenu(rows - 1, QStringLiteral("应用到全部"));
    if (asked) {
        const QList<ScriptedMsgBox::Entry> boxes = folder.boxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().kind, 10);
        QCOMPARE(boxes.first().caption, QStringLiteral("系统提示"));
        QCOMPARE(boxes.first().text, QStringLiteral("确定要全部使用打印机【A&B】吗？"));
    } else {
        QVERIFY(folder.messageBoxes().isEmpty());
    }
    // Rows other than the last stay empty unless the printer was applied to all; the last row
    // always has "A&B" from its own pick. Three rows answered with cancel give {"", "", "A&B"}.
    QStringList expected(rows, applied ? QStringLiteral("A&B") : QString());
    expected.last() = QStringLiteral("A&B");
    QCOMPARE(gridColumn(3), expected);
    // The current row stays the one the menu was opened from.
    QCOMPARE(dialog->dbgePrintTypeList->currentRow(), rows - 1);
}

void TestBindPrinter::closeQuestion_data()
{
    QTest::addColumn<bool>("change");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("escape"); // Escape instead of "关闭"
    // Every case runs twice, once through the close button and once through Escape, for six data
    // rows in all.
    for (const bool escape : {false, true}) {
        const char *how = escape ? "Escape" : "关闭";
        QTest::addRow("%s, unchanged: closes at once", how)
            << false << QStringLiteral("cancel") << true << escape;
        QTest::addRow("%s, changed, OK", how) << true << QStringLiteral("ok") << true << escape;
        QTest::addRow("%s, changed, Cancel", how) << true << QStringLiteral("cancel") << false << escape;
    }
}

void TestBindPrinter::closeQuestion()
{
    QFETCH(bool, change);
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(bool, escape);
    setPrintTypes({{QStringLiteral("出库单"), QStringLiteral("甲")}});
    openDialog();
    if (change)
        pickFromMenu(0, QStringLiteral("PDF"));
    folder.setAnswer(answer);
    if (escape)
        QTest::keyClick(dialog->dbgePrintTypeList, Qt::Key_Escape);
    else
        QTest::mouseClick(dialog->rbbCancel, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(),
             change ? QStringList{QStringLiteral("有改动未保存，是否关闭？")} : QStringList());
    // Polled, so a close that takes effect after the event loop runs still counts.
    QTRY_COMPARE(dialog->isVisible(), !closes);
    if (!closes)
        QCOMPARE(gridColumn(3), QStringList{QStringLiteral("PDF")});
    // Nothing was bound beforehand, so any saved row would show here.
    QVERIFY(bindings().isEmpty()); // closing never saves
}

void TestBindPrinter::failedSaveKeepsEverythingAndTheDialog()
{
    // Refuses inserts for the second print type only. The save therefore updates row 0 and then
    // fails when it inserts row 1.
    QVERIFY(dmDatabase->ExecSQL(
        QStringLiteral("CREATE TRIGGER RefuseBad BEFORE INSERT ON ReportBind "
                       "WHEN NEW.PrintType = '坏' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    bind(QStringLiteral("好"), QStringLiteral("甲"), QStringLiteral("PDF"));
    setPrintTypes(
        {{QStringLiteral("好"), QStringLiteral("甲")}, {QStringLiteral("坏"), QStringLiteral("乙")}});
    openDialog();
    pickFromMenu(0, QStringLiteral("QuorlanBind"));
    QTest::mouseClick(dialog->rbbSave, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("保存失败！")});
    QVERIFY(dialog->isVisible());
    // The first row's update was rolled back with the failed insert.
    QCOMPARE(bindings(),
             (QList<Binding>{{QStringLiteral("好"), QStringLiteral("甲"), QStringLiteral("PDF")}}));
    // The grid keeps the unsaved choice and Modified stays set, so pressing save again retries the
    // same data.
    QCOMPARE(gridColumn(3), (QStringList{QStringLiteral("QuorlanBind"), QString()}));
    QVERIFY(dialog->Modified);

    // Once the database accepts it, the same dialog saves.
    QVERIFY(dmDatabase->ExecSQL(QStringLiteral("DROP TRIGGER RefuseBad")));
    folder.clearMessageBoxes();
    QTest::mouseClick(dialog->rbbSave, Qt::LeftButton);
    QCOMPARE(folder.messageBoxes(), QStringList{QStringLiteral("保存成功！")});
    // After a successful save, the row that was refused before is inserted with an empty printer.
    QCOMPARE(bindings(),
             (QList<Binding>{{QStringLiteral("好"), QStringLiteral("甲"), QStringLiteral("QuorlanBind")},
                             {QStringLiteral("坏"), QStringLiteral("乙"), QString()}}));
}

void TestBindPrinter::valuesAreStoredAsGiven()
{
    const QString quoted = QStringLiteral("O'Brien's \"单\"");
    const QString longValue = QString(100, QChar(0x4E2D)); // 300 UTF-8 bytes
    // Quotes in the print type must come back from ReportBind exactly as given.
    setPrintTypes({{quoted, longValue}});
    openDialog();
    QCOMPARE(dialog->dbgePrintTypeList->item(0, 2)->text(), QString(83, QChar(0x4E2D))); // 249 bytes
    pickFromMenu(0, QStringLiteral("A&B"));
    QTest::mouseClick(dialog->rbbSave, Qt::LeftButton);
    // The use range is saved already cut to the length shown in the grid.
    QCOMPARE(bindings(), (QList<Binding>{{quoted, QString(83, QChar(0x4E2D)), QStringLiteral("A&B")}}));
    // CutToBytes keeps whole characters within 250 UTF-8 bytes. "a" plus 83 three-byte characters
    // is 1 + 249 = 250 bytes, while 84 would make 253. Without the "a", 84 characters would be
    // 252, so only 83 fit (249 bytes).
    QCOMPARE(TFrmBindPrinter::CutToBytes(QStringLiteral("a") + QString(100, QChar(0x4E2D))).toUtf8().size(),
             250);
}

void TestBindPrinter::laterDuplicateRowWins()
{
    // Two identical rows appear as two grid rows, but the save leaves a single ReportBind row
    // holding the later row's printer.
    setPrintTypes(
        {{QStringLiteral("出库单"), QStringLiteral("甲")}, {QStringLiteral("出库单"), QStringLiteral("甲")}});
    openDialog();
    QCOMPARE(gridColumn(1).size(), 2);
    pickFromMenu(0, QStringLiteral("PDF"));
    pickFromMenu(1, QStringLiteral("QuorlanBind"));
    QTest::mouseClick(dialog->rbbSave, Qt::LeftButton);
    QCOMPARE(bindings(), (QList<Binding>{{QStringLiteral("出库单"), QStringLiteral("甲"),
                                          QStringLiteral("QuorlanBind")}}));
}

void TestBindPrinter::withoutPrintTypesNothingIsSaved()
{
    // A closed list makes reading the print types fail when the dialog is opened.
    dm->cdsBind.close(); // a job that brought no print types
    openDialog();
    // The error of reading the closed list, in words that name it.
    QCOMPARE(folder.messageBoxes(),
             QStringList{QStringLiteral("数据集【printTypeList】未打开，不能执行此操作")});
    QCOMPARE(dialog->dbgePrintTypeList->rowCount(), 0);
    QCOMPARE(dialog->lblFooter->text(), QStringLiteral("0"));
    folder.clearMessageBoxes();
    // The menu handlers are called directly because there are no rows to click. With them and the
    // save, no box may appear, the dialog stays open and nothing is marked modified.
    dialog->miDefaultClick();
    dialog->miApplyToAllClick();
    QTest::mouseClick(dialog->rbbSave, Qt::LeftButton);
    QVERIFY(folder.messageBoxes().isEmpty());
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->Modified);
    QVERIFY(bindings().isEmpty());
}

void TestBindPrinter::listWithoutPrintTypeNamesTheField()
{
    DataSet &list = dm->cdsBind;
    list.clearFields();
    // The list has only a UseRange column. The dialog must report the missing PrintType field and
    // show no rows.
    list.addField(QStringLiteral("UseRange"));
    list.createDataSet();
    list.appendRow();
    list.setValue(u"UseRange", QStringLiteral("甲"));
    openDialog();
    QCOMPARE(folder.messageBoxes(),
             QStringList{QStringLiteral("数据集【printTypeList】中找不到字段【PrintType】")});
    QCOMPARE(dialog->dbgePrintTypeList->rowCount(), 0);
    SaveScreenshot(dialog.get(), QStringLiteral("bindprinter-without-printtype"));
}

QUORLAN_TEST_MAIN(TestBindPrinter)
#include "tst_dremont_bindprinter.moc"
