#pragma once
// TFrmBindPrinter: the printer-binding dialog of a bind-printer job. It lists the job's print types
// (PrintTypeList: PrintType and UseRange per row) with the printer that ReportBind binds to each for
// the job's product and company; the user picks a printer per row ("默认打印机", an installed printer,
// or one row's printer for all rows) and saves the bindings back into ReportBind, where the printer
// choice of later print jobs finds them.

#include <QDialog>
#include <QStringList>

#include "DataSet.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;

// Reads the binding of one print type: True when the query ran; printerName receives the first row's
// PrinterName and *found whether there was a row (printerName unchanged when not).
bool ReadReportBind(const QString &productName, const QString &totalCompany, const QString &printType,
                    const QString &useRange, QString &printerName, bool *found = nullptr);

class TFrmBindPrinter : public QDialog
{
    Q_OBJECT
public:
    // printers: the installed printers offered in the menu; by default the system's list.
    explicit TFrmBindPrinter(QWidget *parent = nullptr);
    TFrmBindPrinter(const QStringList &printers, QWidget *parent);

    // Set before the dialog is shown.
    const DataSet *PrintTypeList = nullptr;
    QString ProductName;
    QString TotalCompany;

    bool Modified = false;
    DataSet cdsPrintTypeList; // the working list behind the grid

    // Values longer than this many UTF-8 bytes are cut to it (at a character boundary).
    static constexpr int FieldBytes = 250;
    static QString CutToBytes(const QString &value, int bytes = FieldBytes);

    // Controls, named as the form names them.
    QLabel *Panel1;
    QTableWidget *dbgePrintTypeList;
    QLabel *lblFooter; // the grid's footer: the number of rows under "打印类型"
    QPushButton *rbbSave;
    QPushButton *rbbCancel;
    QMenu *pmSelectPrinter;
    QAction *miDefault;
    QAction *miApplyToAll;
    QList<QAction *> printerItems() const { return FPrinterItems; }

    // The handlers (public so that a caller may run them as the controls do).
    void dbgePrintTypeListDblClick();
    void miDefaultClick();
    void miApplyToAllClick();
    void PrinterItemClick(QAction *item);
    void rbbSaveClick();
    void rbbCancelClick();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate(const QStringList &printers);
    void FormShow();
    void SetCurrentPrinter(const QString &name);
    void RefreshGrid();
    int CurrentRow() const; // 1-based row of the working list, 0 when it has none
    bool SaveBindings();

    QList<QAction *> FPrinterItems;
    bool FShown = false;
};
