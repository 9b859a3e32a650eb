#pragma once
// The engine's small dialogs: print options (printer, pages and copies) and page setup.

#include <ReportModel.h>
#include <ReportPrinting.h>

#include <QDialog>
#include <QPair>
#include <QVariant>

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QRadioButton;

// Printer ("默认打印机" and the installed printers), the pages (all, or from one page to another of the
// report's `pageCount`) and the number of copies.
class ReportPrintDialog : public QDialog
{
    Q_OBJECT

public:
    ReportPrintDialog(const ReportPrintOptions &options, int pageCount, QWidget *parent = nullptr);
    ReportPrintOptions options() const;

private:
    ReportPrintOptions m_options;
    QComboBox *m_printer;
    QRadioButton *m_allPages, *m_pageRange;
    QSpinBox *m_fromPage, *m_toPage;
    QSpinBox *m_copies;
};

// A template's dialog page: its labels, edits, check boxes, combo boxes and buttons where the page places
// them. A button whose `result` is "cancel" cancels, any other button accepts; Enter accepts too.
class ReportDialogPage : public QDialog
{
    Q_OBJECT

public:
    ReportDialogPage(const ReportPage &page, const QList<QPair<QString, QVariant>> &values,
                     QWidget *parent = nullptr);
    // The controls' values by name: edits their text, check boxes 1 or 0, combo boxes the chosen text.
    QList<QPair<QString, QVariant>> values() const;

private:
    QList<QPair<QString, QVariant>> m_values;
    QList<QPair<int, QWidget *>> m_controls; // index in m_values, widget
};

// Paper, orientation and margins of a template page.
class ReportPageSetupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReportPageSetupDialog(const ReportPage &page, QWidget *parent = nullptr);
    void apply(ReportPage &page) const; // writes the chosen settings into `page`

private:
    QComboBox *m_paper;
    QDoubleSpinBox *m_width, *m_height;
    QRadioButton *m_portrait, *m_landscape;
    QDoubleSpinBox *m_left, *m_top, *m_right, *m_bottom;
};
