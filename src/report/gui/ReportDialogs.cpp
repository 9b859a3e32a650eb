/*
 * Builds three dialogs for the report: a print dialog that turns a printer, a page range and a
 * copy count into ReportPrintOptions; a page setup dialog that edits a page's paper, size,
 * orientation and margins; and a dialog page that places a template page's dialog controls at
 * their millimetre positions. Each dialog fills its widgets from what it is given when
 * constructed. It reads them back only when options, apply or values is called, so a caller asks
 * for the result after the dialog closes.
 */
#include "ReportDialogs.h"

#include <ReportStyle.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ReportPrintDialog::ReportPrintDialog(const ReportPrintOptions &options, int pageCount, QWidget *parent)
    : QDialog(parent), m_options(options)
{
    setObjectName(u"ReportPrintDialog"_s);
    setWindowTitle(u"打印"_s);
    auto *form = new QFormLayout;
    m_printer = new QComboBox(this);
    m_printer->setObjectName(u"cbPrinter"_s);
    m_printer->addItems(ReportPrinting::printerList());
    // MatchFixedString compares without regard to case; a printer name that is not listed, or is
    // empty, falls back to the first entry.
    int index = m_printer->findText(options.printerName, Qt::MatchFixedString);
    m_printer->setCurrentIndex(index < 0 ? 0 : index);
    form->addRow(u"打印机："_s, m_printer);
    // The pages: all of them, or from one to another.
    const int pages = qMax(1, pageCount);
    m_allPages = new QRadioButton(u"全部"_s, this);
    m_allPages->setObjectName(u"rbAllPages"_s);
    m_pageRange = new QRadioButton(u"页码"_s, this);
    m_pageRange->setObjectName(u"rbPageRange"_s);
    auto pageBox = [&](const QString &name, int value) {
        auto *box = new QSpinBox(this);
        box->setObjectName(name);
        box->setRange(1, pages);
        // Saved page numbers beyond the document are pulled in: a fromPage of 12 with 10 pages
        // shows 10.
        box->setValue(qBound(1, value, pages));
        box->setAccelerated(true);
        return box;
    };
    m_fromPage = pageBox(u"sbFromPage"_s, options.fromPage > 0 ? options.fromPage : 1);
    m_toPage = pageBox(u"sbToPage"_s, options.toPage > 0 ? options.toPage : pages);
    // The range button is chosen only when the saved options leave out part of the document. With
    // 10 pages, from 0 to 0 or from 1 to 10 gives all pages, while from 3 to 10 or from 1 to 5
    // gives a range.
    const bool range = options.fromPage > 1 || (options.toPage > 0 && options.toPage < pages);
    (range ? m_pageRange : m_allPages)->setChecked(true);
    auto *pagesRow = new QHBoxLayout;
    pagesRow->addWidget(m_allPages);
    pagesRow->addSpacing(12);
    pagesRow->addWidget(m_pageRange);
    pagesRow->addWidget(m_fromPage);
    pagesRow->addWidget(new QLabel(u"至"_s, this));
    pagesRow->addWidget(m_toPage);
    pagesRow->addWidget(new QLabel(u"（共%1页）"_s.arg(pageCount), this));
    pagesRow->addStretch();
    form->addRow(u"打印范围："_s, pagesRow);
    // Choosing a page chooses the range; the range never runs backwards.
    connect(m_fromPage, &QSpinBox::valueChanged, this, [this](int from) {
        m_pageRange->setChecked(true);
        // With to at 4, setting from to 6 pushes to up to 6. That setValue fires the other
        // handler, which finds from not above to and stops, so the pair never loops.
        if (m_toPage->value() < from)
            m_toPage->setValue(from);
    });
    connect(m_toPage, &QSpinBox::valueChanged, this, [this](int to) {
        m_pageRange->setChecked(true);
        if (m_fromPage->value() > to)
            m_fromPage->setValue(to);
    });
    m_copies = new QSpinBox(this);
    m_copies->setObjectName(u"sbCopies"_s);
    m_copies->setRange(1, 999);
    // Copy counts of 0 or below show as 1, and the box stops at 999.
    m_copies->setValue(qMax(1, options.copies));
    form->addRow(u"份数："_s, m_copies);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(u"buttons"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Starts from the options given to the constructor, so fields the dialog does not show keep their
// values. 0 for both pages means all of them, the same value the constructor reads as unset.
ReportPrintOptions ReportPrintDialog::options() const
{
    ReportPrintOptions o = m_options;
    o.printerName = m_printer->currentText();
    o.copies = m_copies->value();
    const bool range = m_pageRange->isChecked();
    o.fromPage = range ? m_fromPage->value() : 0;
    o.toPage = range ? m_toPage->value() : 0;
    return o;
}

namespace {

// A millimetre box with one decimal over 0..max; QDoubleSpinBox clamps a value outside that range.
QDoubleSpinBox *MmBox(QWidget *parent, const QString &name, double value, double max = 2000)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, max);
    box->setDecimals(1);
    box->setSuffix(u" mm"_s);
    box->setValue(value);
    return box;
}

} // namespace

ReportPageSetupDialog::ReportPageSetupDialog(const ReportPage &page, QWidget *parent) : QDialog(parent)
{
    setObjectName(u"ReportPageSetupDialog"_s);
    setWindowTitle(u"页面设置"_s);
    auto *form = new QFormLayout;
    m_paper = new QComboBox(this);
    m_paper->setObjectName(u"cbPaper"_s);
    // The template keeps the paper's name ("Custom" for a size of its own); the list shows it.
    for (const QString &name : PaperNames())
        m_paper->addItem(name, name);
    m_paper->addItem(u"自定义"_s, u"Custom"_s);
    const int index = m_paper->findData(page.paper, Qt::UserRole, Qt::MatchFixedString);
    // A stored paper name matching no item, in any case, selects the last item, the custom one.
    m_paper->setCurrentIndex(index < 0 ? m_paper->count() - 1 : index);
    form->addRow(u"纸张："_s, m_paper);
    m_width = MmBox(this, u"sbWidth"_s, page.width);
    m_height = MmBox(this, u"sbHeight"_s, page.height);
    form->addRow(u"宽度："_s, m_width);
    form->addRow(u"高度："_s, m_height);
    // Connected after the current index is set, so the page's own width and height are not
    // overwritten on opening. When setPaper on a scratch page fails, the boxes keep the size as
    // typed.
    connect(m_paper, &QComboBox::currentIndexChanged, this, [this] {
        ReportPage p;
        if (p.setPaper(m_paper->currentData().toString())) {
            m_width->setValue(p.width);
            m_height->setValue(p.height);
        }
    });
    auto *orientation = new QHBoxLayout;
    m_portrait = new QRadioButton(u"纵向"_s, this);
    m_portrait->setObjectName(u"rbPortrait"_s);
    m_landscape = new QRadioButton(u"横向"_s, this);
    m_landscape->setObjectName(u"rbLandscape"_s);
    (page.landscape ? m_landscape : m_portrait)->setChecked(true);
    orientation->addWidget(m_portrait);
    orientation->addWidget(m_landscape);
    form->addRow(u"方向："_s, orientation);
    m_left = MmBox(this, u"sbLeft"_s, page.marginLeft, 500);
    m_top = MmBox(this, u"sbTop"_s, page.marginTop, 500);
    m_right = MmBox(this, u"sbRight"_s, page.marginRight, 500);
    m_bottom = MmBox(this, u"sbBottom"_s, page.marginBottom, 500);
    form->addRow(u"左边距："_s, m_left);
    form->addRow(u"上边距："_s, m_top);
    form->addRow(u"右边距："_s, m_right);
    form->addRow(u"下边距："_s, m_bottom);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(u"buttons"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void ReportPageSetupDialog::apply(ReportPage &page) const
{
    // Width and height are written as the boxes show them, even for a named paper, and the
    // orientation is stored apart from the size.
    page.paper = m_paper->currentData().toString();
    page.width = m_width->value();
    page.height = m_height->value();
    page.landscape = m_landscape->isChecked();
    page.marginLeft = m_left->value();
    page.marginTop = m_top->value();
    page.marginRight = m_right->value();
    page.marginBottom = m_bottom->value();
}

ReportDialogPage::ReportDialogPage(const ReportPage &page, const QList<QPair<QString, QVariant>> &values,
                                   QWidget *parent)
    : QDialog(parent), m_values(values)
{
    setObjectName(u"ReportDialogPage"_s);
    setWindowTitle(page.caption.isEmpty() ? u"请输入"_s : page.caption);
    // 96 pixels per inch over 25.4 mm per inch, about 3.78 px per mm: a 10 mm edge becomes 38 px.
    constexpr double pxPerMm = 96 / 25.4;
    // The dialog is at least 60 by 30 mm and grows to each control's right and bottom edge plus 4
    // mm. A control reaching 90 mm gives a width of 94 mm, or 355 px.
    double width = 60, height = 30;
    for (const ReportBand &band : page.bands) {
        for (const ReportObject &o : band.objects) {
            if (!IsDialogControl(o.type))
                continue;
            const QRect r(qRound(o.rect.x() * pxPerMm), qRound(o.rect.y() * pxPerMm),
                          qRound(o.rect.width() * pxPerMm), qRound(o.rect.height() * pxPerMm));
            // The size grows before the type is checked, so a dialog control type that gets no
            // widget below still widens the dialog.
            width = qMax(width, o.rect.right() + 4);
            height = qMax(height, o.rect.bottom() + 4);
            // Names match without regard to case; when two entries share a name, the last one
            // wins.
            int index = -1;
            for (int i = 0; i < m_values.size(); ++i)
                if (m_values[i].first.compare(o.name, Qt::CaseInsensitive) == 0)
                    index = i;
            // A control with no matching entry starts from the object's own text.
            const QVariant value = index >= 0 ? m_values[index].second : QVariant(o.text);
            QWidget *w = nullptr;
            switch (o.type) {
            case ObjectType::DialogLabel:
                w = new QLabel(o.text, this);
                break;
            case ObjectType::DialogEdit:
                w = new QLineEdit(value.toString(), this);
                break;
            case ObjectType::DialogCheckBox: {
                auto *box = new QCheckBox(o.text, this);
                box->setChecked(value.toInt() != 0);
                w = box;
                break;
            }
            case ObjectType::DialogComboBox: {
                auto *box = new QComboBox(this);
                box->addItems(o.items);
                // Text that is not among the items selects the first item.
                box->setCurrentIndex(qMax(0, box->findText(value.toString())));
                w = box;
                break;
            }
            case ObjectType::DialogButton: {
                auto *button = new QPushButton(o.text, this);
                // Only a result of "cancel" rejects. Any other result, empty included, accepts and
                // makes the button the default.
                const bool cancels = o.result.compare(u"cancel"_s, Qt::CaseInsensitive) == 0;
                connect(button, &QPushButton::clicked, this, cancels ? &QDialog::reject : &QDialog::accept);
                button->setDefault(!cancels);
                w = button;
                break;
            }
            default:
                break;
            }
            if (!w)
                continue;
            w->setObjectName(o.name);
            w->setFont(ReportQFont(o.font));
            w->setGeometry(r);
            // Only edits, check boxes and combo boxes whose name matched an entry are read back;
            // the rest show a value but never return one.
            if (index >= 0 && o.type != ObjectType::DialogLabel && o.type != ObjectType::DialogButton)
                m_controls.append({index, w});
        }
    }
    setFixedSize(qRound(width * pxPerMm), qRound(height * pxPerMm));
}

QList<QPair<QString, QVariant>> ReportDialogPage::values() const
{
    // Every entry is returned in the order given, changed or not, and a check box writes 1 or 0.
    QList<QPair<QString, QVariant>> result = m_values;
    for (const auto &[index, w] : m_controls) {
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            result[index].second = edit->text();
        else if (auto *box = qobject_cast<QCheckBox *>(w))
            result[index].second = box->isChecked() ? 1 : 0;
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            result[index].second = combo->currentText();
    }
    return result;
}
