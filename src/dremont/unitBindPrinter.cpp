/*
 * Reads and writes printer bindings in the ReportBind table, and provides the dialog that edits
 * them. On its first show the dialog builds a working list (cdsPrintTypeList) from the caller's
 * PrintTypeList and looks up each row's bound printer with ReadReportBind. RefreshGrid copies that
 * list into the table widget after every change. The double-click or context menu sets the current
 * row's printer to the default, to an installed printer, or to one row's printer for all rows, and
 * marks Modified. Saving writes every row in one transaction and closes the dialog; closing with
 * unsaved changes asks first.
 */
#include "unitBindPrinter.h"

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include "Exception.h"
#include "GuiProgram.h"
#include "MsgBox.h"
#include "ReportPrinting.h"
#include "unitDatabase.h"
#include "unitReportJob.h"

namespace {

// Column order of the grid. colCount sizes both the table and the field-index array in
// RefreshGrid, so a new column must come before it.
enum Column { colTotalCompany, colPrintType, colUseRange, colPrinterName, colCount };

// The four key columns identify one binding; ReadReportBind fills the placeholders in this order.
const QString kSelect = QStringLiteral("SELECT * FROM ReportBind WHERE ProductName = ? AND TotalCompany = ? "
                                       "AND PrintType = ? AND UseRange = ?");

// Texts are bound as text: an empty value is written as an empty string, never as NULL.
QString Text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

QString ErrorText(const std::exception &e)
{
    // Decodes what() as UTF-8 for the error box.
    return QString::fromUtf8(e.what());
}

} // namespace

bool ReadReportBind(const QString &productName, const QString &totalCompany, const QString &printType,
                    const QString &useRange, QString &printerName, bool *found)
{
    // found is cleared first, so a false return and a query with no rows both leave it false.
    if (found)
        *found = false;
    // Without the database module no query can run: the result is false and found stays false.
    if (!dmDatabase)
        return false;
    DataSet cds;
    // Each key goes through Text, so null strings are bound as empty text.
    if (!dmDatabase->OpenSQL(
            kSelect, QVariantList{Text(productName), Text(totalCompany), Text(printType), Text(useRange)},
            cds))
        return false;
    // Only the first matching row counts. With no row, printerName keeps whatever the caller
    // passed in.
    if (cds.isOpen() && !cds.isEmpty()) {
        cds.first();
        printerName = cds.asString(u"PrinterName");
        if (found)
            *found = true;
    }
    // True means the query ran, whether or not a row matched.
    return true;
}

// Delegates to the list constructor with the installed printers.
TFrmBindPrinter::TFrmBindPrinter(QWidget *parent)
    : TFrmBindPrinter(ReportPrinting::installedPrinters(), parent)
{
}

// Builds the fixed layout by hand in pixels of a 569 x 557 client area: title panel, grid, footer
// and two buttons.
TFrmBindPrinter::TFrmBindPrinter(const QStringList &printers, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmBindPrinter"));
    setWindowTitle(QStringLiteral("绑定打印机"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(569, 557);

    Panel1 = new QLabel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 569, 33);
    Panel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);

    dbgePrintTypeList = new QTableWidget(0, colCount, this);
    dbgePrintTypeList->setObjectName(QStringLiteral("dbgePrintTypeList"));
    // The grid fills the space below the 33-pixel title, less one 22-pixel row for the footer: 483
    // - 22 = 461 high, so it ends at y = 494.
    dbgePrintTypeList->setGeometry(0, 33, 569, 483 - 22);
    dbgePrintTypeList->setHorizontalHeaderLabels({QStringLiteral("TotalCompany"), QStringLiteral("打印类型"),
                                                  QStringLiteral("应用范围"), QStringLiteral("打印机")});
    // TotalCompany stays in the model but is hidden; every row holds the dialog's own
    // TotalCompany, which the title already shows.
    dbgePrintTypeList->setColumnHidden(colTotalCompany, true);
    dbgePrintTypeList->setColumnWidth(colPrintType, 147);
    dbgePrintTypeList->setColumnWidth(colUseRange, 162);
    dbgePrintTypeList->setColumnWidth(colPrinterName, 224);
    // Cells cannot be edited in place. Printers change only through the menu, which goes through
    // SetCurrentPrinter and sets Modified.
    dbgePrintTypeList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgePrintTypeList->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgePrintTypeList->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgePrintTypeList->verticalHeader()->setDefaultSectionSize(22);
    dbgePrintTypeList->verticalHeader()->setFixedWidth(16); // the row indicator
    // A right click is routed to customContextMenuRequested, which is connected below to pop up
    // pmSelectPrinter.
    dbgePrintTypeList->setContextMenuPolicy(Qt::CustomContextMenu);

    lblFooter = new QLabel(this);
    lblFooter->setObjectName(QStringLiteral("lblFooter"));
    // Sits directly under the grid: y = 33 + 461 = 494, and it is 22 high.
    lblFooter->setGeometry(0, 33 + 483 - 22, 569, 22);
    lblFooter->setFrameShape(QFrame::Box);
    // Indent of 20 = the 16-pixel row indicator plus 4, so the count lines up with the first
    // visible column.
    lblFooter->setIndent(16 + 4);

    rbbSave = new QPushButton(QStringLiteral("保存"), this);
    rbbSave->setObjectName(QStringLiteral("rbbSave"));
    // Save sits left of Close: x = 569 - 160 - 12 = 397, with Close at 569 - 80 - 8 = 481; both
    // are 33 pixels above the bottom.
    rbbSave->setGeometry(569 - 2 * 80 - 12, 557 - 33, 80, 26);
    // Not auto-default, so the button does not become the dialog's default button when it has
    // focus.
    rbbSave->setAutoDefault(false);
    rbbCancel = new QPushButton(QStringLiteral("关闭"), this);
    rbbCancel->setObjectName(QStringLiteral("rbbCancel"));
    rbbCancel->setGeometry(569 - 80 - 8, 557 - 33, 80, 26);
    rbbCancel->setAutoDefault(false);

    pmSelectPrinter = new QMenu(this);
    pmSelectPrinter->setObjectName(QStringLiteral("pmSelectPrinter"));
    // The fixed entries come first. FormCreate appends one action per installed printer after the
    // second separator.
    miDefault = pmSelectPrinter->addAction(QStringLiteral("默认打印机"));
    miDefault->setObjectName(QStringLiteral("miDefault"));
    pmSelectPrinter->addSeparator();
    miApplyToAll = pmSelectPrinter->addAction(QStringLiteral("应用到全部"));
    miApplyToAll->setObjectName(QStringLiteral("miApplyToAll"));
    pmSelectPrinter->addSeparator();

    // A double click anywhere on a row opens the printer menu at the cursor; the cell coordinates
    // are not used.
    connect(dbgePrintTypeList, &QTableWidget::cellDoubleClicked, this,
            &TFrmBindPrinter::dbgePrintTypeListDblClick);
    connect(dbgePrintTypeList, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // The position arrives in viewport coordinates, so it is mapped through the viewport and
        // not through the table.
        pmSelectPrinter->popup(dbgePrintTypeList->viewport()->mapToGlobal(at));
    });
    connect(miDefault, &QAction::triggered, this, &TFrmBindPrinter::miDefaultClick);
    connect(miApplyToAll, &QAction::triggered, this, &TFrmBindPrinter::miApplyToAllClick);
    connect(rbbSave, &QPushButton::clicked, this, &TFrmBindPrinter::rbbSaveClick);
    connect(rbbCancel, &QPushButton::clicked, this, &TFrmBindPrinter::rbbCancelClick);

    // Must run after pmSelectPrinter exists, because it appends to that menu.
    FormCreate(printers);
}

void TFrmBindPrinter::FormCreate(const QStringList &printers)
{
    for (const QString &name : printers) {
        // The caption shows the name as it is: an ampersand is no accelerator marker here.
        QString caption = name;
        // For example, "A&B" becomes "A&&B", which the menu displays as A&B.
        caption.replace(u'&', QStringLiteral("&&"));
        QAction *item = pmSelectPrinter->addAction(caption);
        // The unescaped name travels in the action's data. PrinterItemClick reads it from there,
        // never from the caption.
        item->setData(name);
        // The lambda captures the action pointer; the action belongs to the menu, which is a child
        // of this dialog.
        connect(item, &QAction::triggered, this, [this, item] { PrinterItemClick(item); });
        FPrinterItems << item;
    }
}

// Returns value unchanged when it already fits. Otherwise it keeps whole characters from the front
// while their UTF-8 sizes add up to at most bytes. Example: "打印机" is 9 bytes; with bytes = 7, 打
// (3) and 印 (3, used 6) fit, then 机 would make 9 > 7, so the result is "打印".
QString TFrmBindPrinter::CutToBytes(const QString &value, int bytes)
{
    if (value.toUtf8().size() <= bytes)
        return value;
    QString cut;
    int used = 0;
    for (qsizetype i = 0; i < value.size();) {
        // A high surrogate with a following unit is taken as one piece, so a surrogate pair is
        // never split; a lone high surrogate at the end is taken alone.
        const qsizetype len = (value.at(i).isHighSurrogate() && i + 1 < value.size()) ? 2 : 1;
        const QString piece = value.mid(i, len);
        const int size = int(piece.toUtf8().size());
        // Stops at the first piece that does not fit, so a later, shorter character is never
        // appended after a gap.
        if (used + size > bytes)
            break;
        cut += piece;
        used += size;
        i += len;
    }
    return cut;
}

void TFrmBindPrinter::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // FormShow runs only on the first show; hiding and showing again keeps the user's edits.
    if (FShown)
        return;
    FShown = true;
    CentreOnScreen(this);
    FormShow();
}

// Rebuilds the working list with five string fields, each FieldBytes wide. It then adds one row
// per PrintTypeList record, carrying that record's stored printer, or an empty printer when none
// is bound or the lookup fails.
void TFrmBindPrinter::FormShow()
{
    Panel1->setText(QStringLiteral("  ") + ProductName + QStringLiteral("：") + TotalCompany);
    cdsPrintTypeList.close();
    cdsPrintTypeList.clearFields();
    for (const char *name : {"ProductName", "TotalCompany", "PrintType", "UseRange", "PrinterName"})
        cdsPrintTypeList.addField(QString::fromLatin1(name), FieldType::String, FieldBytes);
    cdsPrintTypeList.createDataSet();
    try {
        if (!PrintTypeList)
            throw Exception(QStringLiteral("没有打印类型列表"));
        // setRecNo moves the caller's cursor, hence the const_cast. The caller's list is left on
        // the last record visited.
        DataSet &list = const_cast<DataSet &>(*PrintTypeList);
        const int count = list.recordCount();
        // Record numbers here are 1-based, as setRecNo takes them.
        for (int row = 1; row <= count; ++row) {
            list.setRecNo(row);
            const QString printType = list.asString(u"PrintType");
            const QString useRange = list.asString(u"UseRange");
            QString printer;
            bool found = false;
            // A failed lookup and a missing binding both show as no printer. SaveBindings looks
            // each binding up again to choose between update and insert.
            if (!ReadReportBind(ProductName, TotalCompany, printType, useRange, printer, &found) || !found)
                printer.clear();
            cdsPrintTypeList.appendRow();
            // Every value is cut to FieldBytes, the width the fields were declared with.
            cdsPrintTypeList.setValue(u"ProductName", CutToBytes(ProductName));
            cdsPrintTypeList.setValue(u"TotalCompany", CutToBytes(TotalCompany));
            cdsPrintTypeList.setValue(u"PrintType", CutToBytes(printType));
            cdsPrintTypeList.setValue(u"UseRange", CutToBytes(useRange));
            cdsPrintTypeList.setValue(u"PrinterName", CutToBytes(printer));
        }
    } catch (const std::exception &e) {
        // The grid is refreshed on error too, so the rows added before the throw still show.
        RefreshGrid();
        ShowErrorBox(ErrorText(e), this);
        return;
    }
    RefreshGrid();
}

// Copies the working list into the table cell by cell, reusing existing items. It then restores
// the selection, clamped to the new size, and updates the footer count. Example: with row 5
// current and 3 records, row 2 (the last one) is selected.
void TFrmBindPrinter::RefreshGrid()
{
    const int current = dbgePrintTypeList->currentRow();
    const int count = cdsPrintTypeList.isOpen() ? cdsPrintTypeList.recordCount() : 0;
    dbgePrintTypeList->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        // Maps grid columns to field indexes of the working list, in Column order.
        const int fields[colCount] = {
            cdsPrintTypeList.fieldIndex(u"TotalCompany"), cdsPrintTypeList.fieldIndex(u"PrintType"),
            cdsPrintTypeList.fieldIndex(u"UseRange"), cdsPrintTypeList.fieldIndex(u"PrinterName")};
        for (int col = 0; col < colCount; ++col) {
            const QString text = DataSet::variantToText(cdsPrintTypeList.valueAt(row, fields[col]));
            QTableWidgetItem *item = dbgePrintTypeList->item(row, col);
            if (!item) {
                item = new QTableWidgetItem;
                dbgePrintTypeList->setItem(row, col, item);
            }
            item->setText(text);
        }
        // An empty vertical header item gives each row a blank indicator cell.
        if (!dbgePrintTypeList->verticalHeaderItem(row))
            dbgePrintTypeList->setVerticalHeaderItem(row, new QTableWidgetItem(QString()));
    }
    if (count > 0)
        dbgePrintTypeList->selectRow(qBound(0, current, count - 1));
    lblFooter->setText(QString::number(count));
}

int TFrmBindPrinter::CurrentRow() const
{
    // Without records the answer is 0, which every caller treats as "nothing to act on".
    if (!cdsPrintTypeList.isOpen() || cdsPrintTypeList.recordCount() == 0)
        return 0;
    // Converts the grid's 0-based row to a 1-based record number, clamped. A grid with no current
    // row (-1) maps to record 1.
    return qBound(0, dbgePrintTypeList->currentRow(), cdsPrintTypeList.recordCount() - 1) + 1;
}

void TFrmBindPrinter::SetCurrentPrinter(const QString &name)
{
    // Nothing happens on an empty list. Otherwise the name, cut to FieldBytes, goes into the
    // record under the grid's current row.
    const int row = CurrentRow();
    if (row == 0)
        return;
    cdsPrintTypeList.setRecNo(row);
    cdsPrintTypeList.setValue(u"PrinterName", CutToBytes(name));
    Modified = true;
    RefreshGrid();
}

void TFrmBindPrinter::dbgePrintTypeListDblClick()
{
    // No menu opens on an empty list.
    if (CurrentRow() == 0)
        return;
    pmSelectPrinter->popup(QCursor::pos());
}

void TFrmBindPrinter::miDefaultClick()
{
    // Stores the name that ReportPrinting reports as the default at this moment, not a marker that
    // means "default".
    SetCurrentPrinter(ReportPrinting::defaultPrinterName());
}

void TFrmBindPrinter::PrinterItemClick(QAction *item)
{
    if (item)
        SetCurrentPrinter(item->data().toString());
}

// After confirmation, copies the current row's printer to every row. Nothing happens with fewer
// than two rows or when the current row has no printer.
void TFrmBindPrinter::miApplyToAllClick()
{
    const int current = CurrentRow();
    if (current == 0 || cdsPrintTypeList.recordCount() < 2)
        return;
    cdsPrintTypeList.setRecNo(current);
    const QString name = cdsPrintTypeList.asString(u"PrinterName");
    if (name.isEmpty())
        return;
    // The question quotes the printer name; only IDOK continues.
    if (ShowMsgBox(QStringLiteral("确定要全部使用打印机【") + name + QStringLiteral("】吗？"), 10, this,
                   QStringLiteral("系统提示"), true) != IDOK)
        return;
    const int field = cdsPrintTypeList.fieldIndex(u"PrinterName");
    // setValueAt takes 0-based rows, unlike setRecNo.
    for (int row = 0; row < cdsPrintTypeList.recordCount(); ++row)
        cdsPrintTypeList.setValueAt(row, field, name);
    Modified = true;
    cdsPrintTypeList.setRecNo(current);
    RefreshGrid();
    // current is 1-based and the grid is 0-based, hence current - 1.
    dbgePrintTypeList->selectRow(current - 1);
}

// All rows in one transaction: either every binding is written or none is.
bool TFrmBindPrinter::SaveBindings()
{
    // BEGIN IMMEDIATE takes the write lock before the first per-row read. Without dmDatabase, or
    // when the lock cannot be taken, the save fails and nothing is written.
    if (!dmDatabase || !dmDatabase->ExecSQL(QStringLiteral("BEGIN IMMEDIATE TRANSACTION")))
        return false;
    const int count = cdsPrintTypeList.recordCount();
    for (int row = 1; row <= count; ++row) {
        cdsPrintTypeList.setRecNo(row);
        const QString printType = cdsPrintTypeList.asString(u"PrintType");
        const QString useRange = cdsPrintTypeList.asString(u"UseRange");
        const QString printer = cdsPrintTypeList.asString(u"PrinterName");
        QString stored;
        bool found = false;
        // The stored row decides between UPDATE and INSERT. A failed read fails the whole save,
        // just as a failed write does.
        bool ok = ReadReportBind(ProductName, TotalCompany, printType, useRange, stored, &found);
        if (ok && found)
            ok = dmDatabase->ExecSQL(
                QStringLiteral("UPDATE ReportBind SET PrinterName = ? WHERE ProductName = ? "
                               "AND TotalCompany = ? AND PrintType = ? AND UseRange = ?"),
                QVariantList{Text(printer), Text(ProductName), Text(TotalCompany), Text(printType),
                             Text(useRange)});
        else if (ok)
            ok = dmDatabase->ExecSQL(
                QStringLiteral("INSERT INTO ReportBind (ProductName, TotalCompany, PrintType, "
                               "UseRange, PrinterName) VALUES (?, ?, ?, ?, ?)"),
                QVariantList{Text(ProductName), Text(TotalCompany), Text(printType), Text(useRange),
                             Text(printer)});
        if (!ok) {
            dmDatabase->ExecSQL(QStringLiteral("ROLLBACK TRANSACTION"));
            return false;
        }
    }
    // A failed commit is followed by a rollback, so the transaction is not left open.
    if (!dmDatabase->ExecSQL(QStringLiteral("COMMIT TRANSACTION"))) {
        dmDatabase->ExecSQL(QStringLiteral("ROLLBACK TRANSACTION"));
        return false;
    }
    return true;
}

void TFrmBindPrinter::rbbSaveClick()
{
    // Saving needs at least one row; an empty list returns without a message.
    if (CurrentRow() == 0)
        return;
    // Remembered because SaveBindings walks every record; the cursor is put back afterwards.
    const int current = CurrentRow();
    const bool saved = SaveBindings();
    cdsPrintTypeList.setRecNo(current);
    if (!saved) {
        // On failure the dialog stays open, with the edits and Modified kept.
        ShowJobMessage(QStringLiteral("保存失败！"));
        return;
    }
    ShowJobMessage(QStringLiteral("保存成功！"));
    accept();
}

void TFrmBindPrinter::keyPressEvent(QKeyEvent *event)
{
    // Escape closes as "关闭" does, with its question when there are changes; only the title bar's
    // close button closes without asking.
    if (event->matches(QKeySequence::Cancel)) {
        // Accepting the event keeps QDialog's own Escape handling, which rejects without asking,
        // from running.
        event->accept();
        rbbCancelClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrmBindPrinter::rbbCancelClick()
{
    // Asks only when Modified is set; reject then closes with QDialog::Rejected.
    if (Modified && ShowMsgBox(QStringLiteral("有改动未保存，是否关闭？"), 10, this,
                               QStringLiteral("系统提示"), true) != IDOK)
        return;
    reject();
}
