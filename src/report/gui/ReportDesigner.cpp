/*
 * A dialog that edits a working copy of the engine's report template, with a structure tree, a
 * canvas for the current page and a property table side by side. A selection made in the tree or
 * on the canvas goes through selectElement, which points the canvas at the page and then rebuilds
 * the tree and the property rows from the template. Edits from the table's cells and editor
 * widgets go through enter and setProperty into the matching ReportProperties list. m_updating is
 * raised while widgets are refilled in code, so their change signals do not write back. Saving
 * first runs a trial prepare, and preview lends the design to the engine for its duration.
 */
#include "ReportDesigner.h"

#include "ReportDesignCanvas.h"
#include "ReportGui.h"
#include "ReportPreview.h"

#include <DataSet.h>
#include <MsgBox.h>
#include <ReportExpression.h>
#include <ReportProperties.h>
#include <ReportStyle.h>

#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Data roles on the tree items, holding the page, band and object index. -1 means the item stands
// above that level, so the root item has -1 in all three.
constexpr int RolePage = Qt::UserRole, RoleBand = Qt::UserRole + 1, RoleObject = Qt::UserRole + 2;

// The order of the band-type combo. Index 3 (MasterData) is the entry the constructor makes
// current.
const BandType kBandTypes[] = {BandType::ReportTitle,  BandType::PageHeader,   BandType::GroupHeader,
                               BandType::MasterData,   BandType::DetailHeader, BandType::DetailData,
                               BandType::DetailFooter, BandType::GroupFooter,  BandType::Summary,
                               BandType::PageFooter};

QString ObjectCaption(const ReportObject &o)
{
    // An object whose type the model does not know shows the type name it was read with.
    return o.type == ObjectType::Unknown ? o.typeName : ObjectTypeCaption(o.type);
}

// The designer's rows for the properties of `element` that it shows, groups as "group.member".
template <class T>
void AddRows(QList<ReportDesigner::Row> &rows, const QList<ReportProperty<T>> &list, const T &element,
             const QString &prefix = {})
{
    // A property is skipped when its applies or shown hook rejects this element. A group recurses
    // with its key as a prefix, so a member "size" of group "font" gives the row key "font.size".
    // A member without a caption gets no row.
    for (const ReportProperty<T> &p : list) {
        if ((p.applies && !p.applies(element)) || (p.shown && !p.shown(element)))
            continue;
        if (p.type == ReportPropertyType::Group)
            AddRows(rows, p.members, element, prefix + p.key + u'.');
        else if (!p.caption.isEmpty()) {
            // The row carries what editor() needs to choose a widget: the type, the choices,
            // whether the value may be left empty, and read-only.
            ReportDesigner::Row row;
            row.key = prefix + p.key;
            row.label = p.caption;
            row.value = ReportPropertyText(p, element);
            row.readOnly = p.readOnly;
            row.type = p.type;
            for (const ReportPropertyChoice &c : p.choices)
                row.choices << c.caption;
            // A Bool property gets two choices, the text for true and then for false, so its cell
            // becomes a combo box.
            if (p.type == ReportPropertyType::Bool)
                for (bool on : {true, false})
                    row.choices << ReportProperties::text(p.type, on, {}, {});
            // A colour whose value on a default-constructed element is not a valid colour may be
            // left empty. Its editor then also offers a button that clears it.
            row.noneAllowed =
                p.type == ReportPropertyType::Color && !p.get(T{}).template value<QColor>().isValid();
            rows << row;
        }
    }
}

// Sets the property that the designer shows as `key`; false when it shows none such or the value is not
// valid.
template <class T>
bool Edit(const QList<ReportProperty<T>> &list, T &element, const QString &key, const QString &text,
          QString *why)
{
    // The caption test matches AddRows: a property that never gets a row cannot be set by key
    // either.
    const ReportProperty<T> *p = FindReportProperty(list, element, key);
    return p && !p->caption.isEmpty() && SetReportPropertyText(*p, element, text, why);
}

// Creates a tool button, gives it an object name by which it can be found, and appends it to the
// layout.
QToolButton *Button(QWidget *parent, QLayout *layout, const QString &name, const QString &text)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    layout->addWidget(b);
    return b;
}

} // namespace

// m_template is the copy that every edit changes. The engine keeps its own template until a save
// or a preview hands the copy over.
ReportDesigner::ReportDesigner(ReportEngine &engine, QWidget *parent)
    : QDialog(parent), m_engine(engine), m_template(engine.reportTemplate()),
      m_original(engine.reportTemplate())
{
    setObjectName(u"ReportDesigner"_s);
    setWindowTitle(u"报表设计 - "_s + engine.title());
    SetReportWindowFlags(this);
    // Within the screen's available area (a 1366x768 screen included).
    QSize size(1200, 800);
    // boundedTo takes the smaller value in each dimension. For example, an available area of
    // 1366x728 less 40x60 is 1326x668, so the window opens at 1200x668.
    if (QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
    resize(size);
    // Every page access indexes pages[m_page] without a check, so at least one page must exist.
    // deleteSelection never removes the last page.
    if (m_template.pages.isEmpty())
        m_template.pages.append(ReportPage{});

    auto *bar = new QHBoxLayout;
    m_bandType = new QComboBox(this);
    m_bandType->setObjectName(u"cbBandType"_s);
    for (BandType t : kBandTypes)
        m_bandType->addItem(BandTypeCaption(t), int(t));
    // MasterData: the position it has in kBandTypes.
    m_bandType->setCurrentIndex(3);
    bar->addWidget(m_bandType);
    connect(Button(this, bar, u"btnAddPage"_s, u"添加页"_s), &QToolButton::clicked, this,
            &ReportDesigner::addPage);
    connect(Button(this, bar, u"btnAddBand"_s, u"添加区域"_s), &QToolButton::clicked, this,
            [this] { addBand(BandType(m_bandType->currentData().toInt())); });
    // One button per object kind: pressing it adds an object of that kind to the selected band.
    struct KindButton
    {
        const char16_t *name;
        const char16_t *text;
        ObjectType type;
    };
    // Each button's lambda captures its own type by value, so it adds objects of that kind even
    // though the loop variable changes.
    const auto addKindButtons = [this](QHBoxLayout *row, std::initializer_list<KindButton> kinds) {
        for (const KindButton &kind : kinds) {
            const ObjectType type = kind.type;
            connect(Button(this, row, QString::fromUtf16(kind.name), QString::fromUtf16(kind.text)),
                    &QToolButton::clicked, this, [this, type] { addObject(type); });
        }
    };
    // First toolbar row. Loading a picture, delete, the printer choice, preview, save and close
    // are appended after these buttons.
    addKindButtons(bar, {
                            {u"btnAddText", u"文本", ObjectType::Text},
                            {u"btnAddLine", u"线条", ObjectType::Line},
                            {u"btnAddRect", u"矩形", ObjectType::Rect},
                            {u"btnAddPicture", u"图片", ObjectType::Picture},
                            {u"btnAddChart", u"图表", ObjectType::Chart},
                            {u"btnAddBarcode", u"条码", ObjectType::Barcode},
                        });
    // Second toolbar row: dialog pages, the remaining object kinds and the dialog controls.
    auto *bar2 = new QHBoxLayout;
    connect(Button(this, bar2, u"btnAddDialogPage"_s, u"添加对话框页"_s), &QToolButton::clicked, this,
            &ReportDesigner::addDialogPage);
    addKindButtons(bar2, {
                             {u"btnAddRoundRect", u"圆角矩形", ObjectType::RoundRect},
                             {u"btnAddShape", u"形状", ObjectType::Shape},
                             {u"btnAddAngledLabel", u"旋转文本", ObjectType::AngledLabel},
                             {u"btnAddGrid", u"表格", ObjectType::Grid},
                             {u"btnAddRichText", u"富文本", ObjectType::RichText},
                             {u"btnAddCrossTab", u"交叉表", ObjectType::CrossTab},
                             {u"btnAddDBChart", u"数据图表", ObjectType::DBChart},
                             {u"btnAddLabel", u"标签", ObjectType::DialogLabel},
                             {u"btnAddEdit", u"编辑框", ObjectType::DialogEdit},
                             {u"btnAddCheckBox", u"复选框", ObjectType::DialogCheckBox},
                             {u"btnAddComboBox", u"下拉框", ObjectType::DialogComboBox},
                             {u"btnAddButton", u"按钮", ObjectType::DialogButton},
                         });
    bar2->addStretch();
    connect(Button(this, bar, u"btnLoadPicture"_s, u"载入图片"_s), &QToolButton::clicked, this,
            &ReportDesigner::onLoadPicture);
    connect(Button(this, bar, u"btnDelete"_s, u"删除"_s), &QToolButton::clicked, this,
            &ReportDesigner::deleteSelection);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(u"打印机："_s, this));
    m_printer = new QComboBox(this);
    m_printer->setObjectName(u"cbPrinter"_s);
    m_printer->setSizeAdjustPolicy(QComboBox::AdjustToContents); // as wide as the names, once listed
    // The installed printers are asked of the print system once the window has been drawn (that
    // takes a while with many queues); until then the choice holds the default and the stored one.
    m_printer->addItem(ReportPrinting::defaultPrinterName());
    // A stored printer that is missing from the list is added, so the combo can show it.
    // MatchFixedString compares without regard to case.
    if (!m_template.printerName.isEmpty() &&
        m_printer->findText(m_template.printerName, Qt::MatchFixedString) < 0)
        m_printer->addItem(m_template.printerName);
    const int printerIndex = m_printer->findText(m_template.printerName, Qt::MatchFixedString);
    // A template without a stored printer, or one that is not found, shows the first entry, the
    // default printer.
    m_printer->setCurrentIndex(printerIndex < 0 ? 0 : printerIndex);
    // Ignored while the combo is refilled in code. Otherwise the chosen printer goes into the
    // template, and the report's rows are rebuilt, because one of them shows the printer.
    connect(m_printer, &QComboBox::currentTextChanged, this, [this](const QString &name) {
        if (m_updating)
            return;
        m_template.printerName = name;
        setModified();
        if (m_selectedReport)
            rebuildProperties();
    });
    bar->addWidget(m_printer);
    bar->addStretch();
    connect(Button(this, bar, u"btnPreview"_s, u"预览"_s), &QToolButton::clicked, this,
            &ReportDesigner::onPreview);
    connect(Button(this, bar, u"btnSave"_s, u"保存"_s), &QToolButton::clicked, this, &ReportDesigner::save);
    connect(Button(this, bar, u"btnSaveAs"_s, u"另存为"_s), &QToolButton::clicked, this,
            &ReportDesigner::onSaveAs);
    connect(Button(this, bar, u"btnClose"_s, u"关闭"_s), &QToolButton::clicked, this, &QDialog::reject);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(u"twStructure"_s);
    m_tree->setHeaderLabel(u"报表结构"_s);
    // Tree items carry their indices in the roles, so selecting one selects the same element on
    // the canvas. rebuildTree raises m_updating, so its clear and setCurrentItem calls do not come
    // back here.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (m_updating || !item)
            return;
        selectElement(item->data(0, RolePage).toInt(), item->data(0, RoleBand).toInt(),
                      item->data(0, RoleObject).toInt());
    });

    // Created without a parent, because setWidget on the scroll area takes the canvas over.
    m_canvas = new ReportDesignCanvas;
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"scrollCanvas"_s);
    scroll->setWidget(m_canvas);
    // The canvas reports only band and object indices, so the current page number is supplied
    // here.
    connect(m_canvas, &ReportDesignCanvas::selectionChanged, this,
            [this](int band, int object) { selectElement(m_page, band, object); });
    // A drag on the canvas changed positions, sizes or a band height, and the property rows are
    // refreshed to show the new numbers.
    connect(m_canvas, &ReportDesignCanvas::changed, this, [this] {
        setModified();
        rebuildProperties();
    });

    m_props = new QTableWidget(0, 2, this);
    m_props->setObjectName(u"tblProperties"_s);
    m_props->setHorizontalHeaderLabels({u"属性"_s, u"值"_s});
    m_props->horizontalHeader()->setStretchLastSection(true);
    m_props->verticalHeader()->hide();
    m_props->horizontalHeader()->setMinimumSectionSize(40);
    // Only edits in the value column count. The property key is stored in the UserRole of the
    // label cell in the same row.
    connect(m_props, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_updating || item->column() != 1)
            return;
        enter(m_props->item(item->row(), 0)->data(Qt::UserRole).toString(), item->text());
    });

    auto *split = new QSplitter(this);
    split->addWidget(m_tree);
    split->addWidget(scroll);
    split->addWidget(m_props);
    // Only the canvas column grows when the dialog is resized.
    split->setStretchFactor(1, 1);
    split->setSizes({200, 660, 340});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addLayout(bar2);
    layout->addWidget(split, 1);

    // The canvas must hold a page before rebuildTree reads its selection to choose the current
    // item.
    showPage(0);
    rebuildTree();
    rebuildProperties();
}

// The first paint schedules the printer query with a zero timer. The query therefore runs after
// the window has appeared, and only once.
void ReportDesigner::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    if (!m_printersListed) {
        m_printersListed = true;
        QTimer::singleShot(0, this, &ReportDesigner::listPrinters);
    }
}

void ReportDesigner::listPrinters()
{
    // The current text is kept so that the same printer can be chosen again once the list is
    // refilled.
    const QString current = m_printer->currentText();
    // clear and addItems emit currentTextChanged. With m_updating raised, the template's printer
    // name is not overwritten by them. std::exchange keeps the previous value of the flag for
    // restoring afterwards.
    const bool updating = std::exchange(m_updating, true);
    m_printer->clear();
    m_printer->addItems(ReportPrinting::printerList());
    if (m_printer->findText(current, Qt::MatchFixedString) < 0)
        m_printer->addItem(current); // a stored printer that is not installed here
    // The text was added just above when it was missing, so findText here always finds an entry.
    m_printer->setCurrentIndex(m_printer->findText(current, Qt::MatchFixedString));
    m_updating = updating;
}

void ReportDesigner::showPage(int page)
{
    // Clamps into the page range. For example, page 5 of a three-page template shows page index 2.
    m_page = qBound(0, page, int(m_template.pages.size()) - 1);
    m_canvas->setPage(&m_template.pages[m_page]);
}

void ReportDesigner::setModified()
{
    m_modified = true;
    // The trailing asterisk marks unsaved changes. saveTo takes it off again.
    setWindowTitle(u"报表设计 - "_s + m_engine.title() + u" *"_s);
}

void ReportDesigner::rebuildTree()
{
    m_updating = true;
    // The tree is rebuilt from scratch each time. current starts at the root and moves to the
    // deepest item matching m_page and the canvas selection.
    m_tree->clear();
    auto *root = new QTreeWidgetItem(m_tree, {m_template.title.isEmpty() ? u"报表"_s : m_template.title});
    root->setData(0, RolePage, -1);
    root->setData(0, RoleBand, -1);
    root->setData(0, RoleObject, -1);
    QTreeWidgetItem *current = root;
    for (int p = 0; p < m_template.pages.size(); ++p) {
        auto *pageItem = new QTreeWidgetItem(
            root, {u"第%1页"_s.arg(p + 1) + (m_template.pages[p].dialog ? u" 对话框"_s : QString())});
        pageItem->setData(0, RolePage, p);
        pageItem->setData(0, RoleBand, -1);
        pageItem->setData(0, RoleObject, -1);
        // The page item is current when the canvas has no band selected on that page.
        if (p == m_page && m_canvas->selectedBand() < 0)
            current = pageItem;
        const ReportPage &page = m_template.pages[p];
        for (int b = 0; b < page.bands.size(); ++b) {
            const ReportBand &band = page.bands[b];
            auto *bandItem = new QTreeWidgetItem(pageItem, {BandTypeCaption(band.type) + u' ' + band.name});
            bandItem->setData(0, RolePage, p);
            bandItem->setData(0, RoleBand, b);
            bandItem->setData(0, RoleObject, -1);
            if (p == m_page && b == m_canvas->selectedBand() && m_canvas->selectedObject() < 0)
                current = bandItem;
            for (int o = 0; o < band.objects.size(); ++o) {
                const ReportObject &object = band.objects[o];
                auto *objectItem =
                    new QTreeWidgetItem(bandItem, {ObjectCaption(object) + u' ' + object.name});
                objectItem->setData(0, RolePage, p);
                objectItem->setData(0, RoleBand, b);
                objectItem->setData(0, RoleObject, o);
                if (p == m_page && b == m_canvas->selectedBand() && o == m_canvas->selectedObject())
                    current = objectItem;
            }
        }
    }
    // Expanded in full so that setCurrentItem can show the item, however deep it is.
    m_tree->expandAll();
    m_tree->setCurrentItem(current);
    m_updating = false;
}

// page < 0 selects the report itself. The canvas then has nothing selected, and the property table
// shows the report's properties.
void ReportDesigner::selectElement(int page, int band, int object)
{
    // The canvas edits the page in place: after pages were added or removed, the current page may
    // have moved in the list even when its number stayed, so it is pointed at the page again.
    if (page >= 0)
        showPage(page);
    // Any band and object given with page < 0 are dropped.
    m_canvas->select(page < 0 ? -1 : band, page < 0 ? -1 : object);
    m_selectedReport = page < 0;
    rebuildTree();
    rebuildProperties();
}

QList<ReportDesigner::Row> ReportDesigner::properties() const
{
    QList<Row> rows;
    // The selection level decides which property list is shown: the report flag first, then page
    // (no band), band (no object) or object.
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
    const ReportPage &page = m_template.pages[m_page];
    if (m_selectedReport)
        AddRows(rows, ReportProperties::report(), m_template);
    else if (b < 0)
        AddRows(rows, ReportProperties::page(), page);
    else if (o < 0)
        AddRows(rows, ReportProperties::band(), page.bands[b]);
    else
        AddRows(rows, ReportProperties::object(), page.bands[b].objects[o]);
    return rows;
}

QString ReportDesigner::property(const QString &key) const
{
    // Builds the full row list and searches it, so a key that is not currently shown gives an
    // empty string.
    for (const Row &row : properties())
        if (row.key == key)
            return row.value;
    return {};
}

void ReportDesigner::rebuildProperties()
{
    // Keeps setItem and the cell widgets from firing itemChanged into enter while the rows are
    // replaced.
    m_updating = true;
    const QList<Row> list = properties();
    // Dropping to zero rows deletes the items and the cell widgets of the previous selection.
    m_props->setRowCount(0); // the cells' own editors go with their rows
    m_props->setRowCount(int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        const Row &row = list[i];
        auto *label = new QTableWidgetItem(row.label);
        label->setData(Qt::UserRole, row.key);
        label->setFlags(Qt::ItemIsEnabled);
        label->setToolTip(row.label); // the whole name, where the column cuts it
        m_props->setItem(i, 0, label);
        auto *value = new QTableWidgetItem(row.value);
        QWidget *chosen = row.readOnly ? nullptr : editor(row);
        // A cell that has its own editor widget is not text-editable, so a double click does not
        // open a second editor under it.
        value->setFlags(row.readOnly || chosen
                            ? Qt::ItemIsEnabled
                            : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        m_props->setItem(i, 1, value);
        if (chosen)
            m_props->setCellWidget(i, 1, chosen);
    }
    // The names as wide as they need, leaving the values room.
    m_props->resizeColumnToContents(0);
    // The name column is capped at half the viewport, but never below 100 px. For example, with a
    // 340 px viewport and names needing 220 px, the column gets 170 px. With a 150 px viewport the
    // cap is 100 px.
    m_props->setColumnWidth(0, qMin(m_props->columnWidth(0), qMax(100, m_props->viewport()->width() / 2)));
    m_updating = false;
}

namespace {
// Function-local statics shared by every designer in the process. While a hook is empty, the Qt
// dialogs below are used.
ReportDesigner::ColorPicker &ColorPickerHook()
{
    static ReportDesigner::ColorPicker picker;
    return picker;
}
ReportDesigner::FontPicker &FontPickerHook()
{
    static ReportDesigner::FontPicker picker;
    return picker;
}
} // namespace

void ReportDesigner::setColorPicker(ColorPicker picker)
{
    ColorPickerHook() = std::move(picker);
}

void ReportDesigner::setFontPicker(FontPicker picker)
{
    FontPickerHook() = std::move(picker);
}

// Chooses the widget for a row: toggle buttons for flags, a combo box when there are choices, a
// picker button for a colour or the font family. nullptr leaves the cell to plain text editing.
QWidget *ReportDesigner::editor(const Row &row)
{
    const QString key = row.key;
    QStringList choices = row.choices;
    // For the report's printer row, the choices are extended with the names in the toolbar combo,
    // which hold the installed printers once they have been listed.
    if (m_selectedReport && key == u"printer"_s) // the printers installed here
        for (int i = 0; i < m_printer->count(); ++i)
            choices << m_printer->itemText(i);
    if (row.type == ReportPropertyType::Flags) {
        // A button per side (or whatever the choices are), pressed when chosen.
        auto *cell = new QWidget;
        cell->setObjectName(u"edit_"_s + key);
        auto *layout = new QHBoxLayout(cell);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(2);
        for (const QString &caption : choices) {
            auto *b = new QToolButton(cell);
            b->setObjectName(u"edit_"_s + key + u'_' + caption);
            b->setText(caption);
            b->setCheckable(true);
            // A button is checked when its caption appears anywhere in the value. For example, the
            // value "AB" with choices A, B and C checks A and B.
            b->setChecked(row.value.contains(caption));
            layout->addWidget(b);
            // Any toggle enters the captions of all checked buttons joined together, in the order
            // they sit in the cell.
            connect(b, &QToolButton::toggled, this, [this, key, cell] {
                QString chosen;
                for (QToolButton *side : cell->findChildren<QToolButton *>())
                    if (side->isChecked())
                        chosen += side->text();
                enter(key, chosen);
            });
        }
        layout->addStretch();
        return cell;
    }
    if (!choices.isEmpty()) {
        auto *combo = new QComboBox;
        combo->setObjectName(u"edit_"_s + key);
        combo->addItems(choices);
        // When the value is none of the choices, it is appended as an extra entry so that the
        // combo still shows what the template holds.
        int current = int(choices.indexOf(row.value));
        if (current < 0) { // a value of the file that is none of the choices: shown as it is
            combo->addItem(row.value);
            current = combo->count() - 1;
        }
        combo->setCurrentIndex(current);
        // activated fires only on a choice by the user, not on setCurrentIndex. Choosing the entry
        // already shown enters nothing.
        connect(combo, &QComboBox::activated, this, [this, key, combo, current](int index) {
            if (index != current)
                enter(key, combo->itemText(index));
        });
        return combo;
    }
    if (row.type == ReportPropertyType::Color || key == u"font.family"_s) {
        auto *cell = new QWidget;
        auto *layout = new QHBoxLayout(cell);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(2);
        auto *pick = new QToolButton(cell);
        pick->setObjectName(u"edit_"_s + key);
        pick->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        pick->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(pick);
        if (row.type == ReportPropertyType::Color) {
            // An empty or unreadable value shows a transparent swatch and the text for "none".
            const QColor color = QColor::fromString(row.value);
            QPixmap swatch(14, 14);
            swatch.fill(color.isValid() ? color : QColor(Qt::transparent));
            pick->setIcon(QIcon(swatch));
            pick->setText(color.isValid() ? row.value : u"无"_s);
            connect(pick, &QToolButton::clicked, this, [this, key] { chooseColor(key); });
            if (row.noneAllowed) {
                auto *none = new QToolButton(cell);
                none->setObjectName(u"none_"_s + key);
                none->setText(u"清除"_s);
                none->setToolTip(u"不填充（透明）"_s);
                layout->addWidget(none);
                // Clearing enters an empty string, which the property takes as no colour.
                connect(none, &QToolButton::clicked, this, [this, key] { enter(key, QString()); });
            }
        } else {
            pick->setText(row.value);
            connect(pick, &QToolButton::clicked, this, &ReportDesigner::chooseFont);
        }
        return cell;
    }
    return nullptr;
}

// A rejected value is reported, and the rows are rebuilt so that the cell shows the stored value
// again instead of the rejected text.
void ReportDesigner::enter(const QString &key, const QString &value)
{
    QString why;
    if (!setProperty(key, value, &why)) {
        ShowMsgBox(u"属性值无效："_s + value + (why.isEmpty() ? QString() : u"\n"_s + why), 1, this);
        rebuildProperties();
    }
}

void ReportDesigner::chooseColor(const QString &key)
{
    // Starts from the value the table shows. The dialog opens on white when no valid colour is
    // set.
    const QColor current = QColor::fromString(property(key));
    QColor chosen;
    if (ColorPickerHook()) {
        chosen = ColorPickerHook()(this, current);
    } else {
        QColorDialog dialog(current.isValid() ? current : QColor(Qt::white), this);
        dialog.setObjectName(u"dlgColor"_s);
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        dialog.setOption(QColorDialog::ShowAlphaChannel);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.selectedColor();
    }
    // A cancelled dialog or a hook that returns an invalid colour enters nothing. An opaque colour
    // is written as #rrggbb, and any other as #aarrggbb.
    if (chosen.isValid())
        enter(key, chosen.alpha() == 255 ? chosen.name(QColor::HexRgb) : chosen.name(QColor::HexArgb));
}

void ReportDesigner::chooseFont()
{
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
    // Only an object has a font to pick, so a report, page or band selection does nothing.
    if (m_selectedReport || b < 0 || o < 0)
        return;
    const QFont current = ReportQFont(m_template.pages[m_page].bands[b].objects[o].font);
    std::optional<QFont> chosen;
    if (FontPickerHook()) {
        chosen = FontPickerHook()(this, current);
    } else {
        QFontDialog dialog(current, this);
        dialog.setObjectName(u"dlgFont"_s);
        dialog.setOption(QFontDialog::DontUseNativeDialog);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.selectedFont();
    }
    if (!chosen)
        return;
    const auto yesNo = [](bool on) { return ReportProperties::text(ReportPropertyType::Bool, on, {}, {}); };
    // A font sized in pixels reports a point size of -1, so the object's current point size is
    // kept instead.
    const double size = chosen->pointSizeF() > 0 ? chosen->pointSizeF() : current.pointSizeF();
    // Five separate edits follow, each marking the template modified and rebuilding the rows. A
    // rejected one shows its own message, and the ones after it are still entered.
    enter(u"font.family"_s, chosen->family());
    // 'g' with 10 digits writes 10.5 as "10.5" and 12 as "12".
    enter(u"font.size"_s, QString::number(size, 'g', 10));
    enter(u"font.bold"_s, yesNo(chosen->bold()));
    enter(u"font.italic"_s, yesNo(chosen->italic()));
    enter(u"font.underline"_s, yesNo(chosen->underline()));
}

// Applies text to the selected element through the same property lists that built the rows. whyNot
// receives the reason only on failure.
bool ReportDesigner::setProperty(const QString &key, const QString &value, QString *whyNot)
{
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
    ReportPage &page = m_template.pages[m_page];
    QString why;
    bool ok = false;
    if (m_selectedReport) {
        ok = Edit(ReportProperties::report(), m_template, key, value, &why);
        // Keeps the toolbar combo in step with the template. m_updating stops its
        // currentTextChanged from writing the name back.
        if (ok && key == u"printer"_s) {
            m_updating = true;
            if (m_printer->findText(m_template.printerName, Qt::MatchFixedString) < 0)
                m_printer->addItem(m_template.printerName);
            m_printer->setCurrentIndex(m_printer->findText(m_template.printerName, Qt::MatchFixedString));
            m_updating = false;
        }
    } else if (b < 0) {
        ok = Edit(ReportProperties::page(), page, key, value, &why);
        // The page is set on the canvas again so that it lays out the changed page.
        m_canvas->setPage(&page);
    } else if (o < 0) {
        ok = Edit(ReportProperties::band(), page.bands[b], key, value, &why);
        m_canvas->setPage(&page);
        // The band is selected again after setPage, so the band stays the selection.
        m_canvas->select(b, -1);
    } else {
        ok = Edit(ReportProperties::object(), page.bands[b].objects[o], key, value, &why);
        m_canvas->update();
    }
    if (!ok) {
        if (whyNot)
            *whyNot = why;
        return false;
    }
    setModified();
    // Only the name and the title appear in tree captions, so other keys leave the tree as it is.
    if (key == u"name"_s || key == u"title"_s)
        rebuildTree();
    rebuildProperties();
    return true;
}

void ReportDesigner::addPage()
{
    // The new page copies the current page's settings without its bands or its extra data. It is
    // inserted after the current page and selected.
    ReportPage page = m_template.pages[m_page];
    page.bands.clear();
    page.extra = JsonValue::object();
    m_template.pages.insert(m_page + 1, page);
    setModified();
    selectElement(m_page + 1, -1, -1);
}

void ReportDesigner::addDialogPage()
{
    // A dialog page holds a single Dialog band, 60 high, on which the controls are placed.
    ReportPage page;
    page.dialog = true;
    page.caption = u"请输入"_s;
    ReportBand band;
    band.type = BandType::Dialog;
    band.typeName = BandTypeName(BandType::Dialog);
    band.name = u"Dialog"_s;
    band.height = 60;
    page.bands.append(band);
    // Dialog pages come first: they are shown before the report is prepared.
    m_template.pages.insert(0, page);
    setModified();
    selectElement(0, -1, -1);
}

void ReportDesigner::addBand(BandType type)
{
    // Bands are refused on dialog pages, which keep their single Dialog band.
    if (m_template.pages[m_page].dialog) {
        ShowMsgBox(u"对话框页不能添加区域！"_s, 1, this);
        return;
    }
    ReportPage &page = m_template.pages[m_page];
    ReportBand band;
    band.type = type;
    band.typeName = BandTypeName(type);
    int n = 1;
    QStringList names;
    for (const ReportBand &b : page.bands)
        names << b.name;
    // Picks the smallest number not taken on this page. For example, with bands named after the
    // type with 1 and 2, the new one gets 3.
    while (names.contains(band.typeName + QString::number(n)))
        ++n;
    band.name = band.typeName + QString::number(n);
    // Data bands start 8 high and all others 12.
    band.height = type == BandType::MasterData || type == BandType::DetailData ? 8 : 12;
    if (type == BandType::MasterData)
        band.dataSet = u"DataSet1"_s;
    if (type == BandType::DetailData)
        band.dataSet = u"DataSet2"_s;
    if (type == BandType::GroupHeader) {
        const DataChoice data = dataChoice(-1);
        // The group condition is built from the first field of dataChoice(-1), in the form
        // [dataset."field"]. When no field is known, the quotes stay empty.
        band.condition = u"["_s + data.dataSet + u".\""_s + data.fields.value(0) + u"\"]"_s;
    }
    // Insert after the selected band, else at the end.
    const int at = m_canvas->selectedBand() >= 0 ? m_canvas->selectedBand() + 1 : int(page.bands.size());
    page.bands.insert(at, band);
    m_canvas->setPage(&page);
    setModified();
    selectElement(m_page, at, -1);
}

void ReportDesigner::addObject(ObjectType type)
{
    ReportPage &page = m_template.pages[m_page];
    // Objects go into the selected band, or into the last band when none is selected.
    int b = m_canvas->selectedBand();
    if (b < 0) {
        if (page.bands.isEmpty()) {
            ShowMsgBox(u"请先添加一个区域！"_s, 1, this);
            return;
        }
        b = int(page.bands.size()) - 1;
    }
    // Dialog controls fit only dialog pages, and all other objects only report pages.
    if (IsDialogControl(type) != page.dialog) {
        ShowMsgBox(page.dialog ? u"对话框页只能放置对话框控件！"_s : u"对话框控件只能放在对话框页上！"_s, 1,
                   this);
        return;
    }
    ReportObject o;
    o.type = type;
    o.typeName = ObjectTypeName(type);
    // The names are compared without regard to case across every object of the template, so a new
    // name is unique in the whole template, not only in this band.
    QStringList names = m_template.objectNames();
    const QString base =
        type == ObjectType::Text ? u"Memo"_s : o.typeName.at(0).toUpper() + o.typeName.mid(1);
    int n = 1;
    while (names.contains(base + QString::number(n), Qt::CaseInsensitive))
        ++n;
    o.name = base + QString::number(n);
    // The default height follows the band but is never more than 6 mm. A band 12 high gives 6, and
    // a band 4 high gives 4.
    const double h = qMin(page.bands[b].height, 6.0);
    switch (type) {
    case ObjectType::Text:
        o.rect = QRectF(0, 0, 40, h);
        o.text = o.name;
        break;
    case ObjectType::Line:
        o.rect = QRectF(0, h, 60, 0);
        break;
    case ObjectType::Picture:
    case ObjectType::Rect:
        o.rect = QRectF(0, 0, 30, qMax(h, 20.0));
        break;
    case ObjectType::Chart:
    case ObjectType::DBChart:
    case ObjectType::CrossTab: {
        // Over the data in hand, so that the report prepares from the start.
        const DataChoice data = dataChoice(b);
        const bool crossTab = type == ObjectType::CrossTab;
        o.rect = crossTab ? QRectF(0, 0, 150, 6) : QRectF(0, 0, 100, 60);
        o.dataSet = data.dataSet;
        if (crossTab) {
            o.hAlign = u"center"_s;
            o.vAlign = u"center"_s;
        }
        // With no fields known, only a plain chart is added, holding values of its own. DBChart
        // and CrossTab are refused, because they need fields.
        if (data.fields.isEmpty()) {
            if (type != ObjectType::Chart) {
                ShowMsgBox(u"数据集\""_s + data.dataSet + u"\"没有可选的字段，无法添加"_s + ObjectCaption(o) +
                               u"：请在有数据时打开报表设计，再添加。"_s,
                           1, this);
                return;
            }
            // A chart of values held in the template until its fields are chosen.
            o.labels = {u"一"_s, u"二"_s, u"三"_s};
            o.values = {1, 2, 3};
            break;
        }
        // The value field is the first numeric field, else the first field. For example, with
        // fields Name, Qty and Price and Qty numeric in the first row, a chart shows Qty labelled
        // by Name, and a cross table has rows Name and columns Price. With a single field F, every
        // role falls back to F.
        o.valueField = data.numberField.isEmpty() ? data.fields.first() : data.numberField;
        QStringList others = data.fields;
        others.removeOne(o.valueField);
        if (crossTab) {
            o.rowField = others.value(0, o.valueField);
            o.columnField = others.value(1, o.rowField);
        } else {
            o.labelField = others.value(0, o.valueField);
        }
        break;
    }
    case ObjectType::Barcode:
        o.rect = QRectF(0, 0, 50, qMax(h, 15.0));
        o.text = u"123456"_s;
        break;
    case ObjectType::RoundRect:
    case ObjectType::Shape:
        o.rect = QRectF(0, 0, 30, 20);
        break;
    case ObjectType::AngledLabel:
        o.rect = QRectF(0, 0, 30, 30);
        o.text = o.name;
        o.angle = 45;
        break;
    case ObjectType::Grid:
        o.rect = QRectF(0, 0, 90, 12);
        o.cells = {{u"名称"_s, u"数量"_s, u"金额"_s}, {QString(), QString(), QString()}};
        o.hAlign = u"center"_s;
        o.vAlign = u"center"_s;
        break;
    case ObjectType::RichText:
        o.rect = QRectF(0, 0, 80, 20);
        o.text = u"<p><b>"_s + o.name + u"</b></p>"_s;
        break;
    case ObjectType::DialogLabel:
    case ObjectType::DialogCheckBox:
        o.rect = QRectF(5, 5, 30, 6);
        o.text = o.name;
        break;
    case ObjectType::DialogEdit:
    case ObjectType::DialogComboBox:
        o.rect = QRectF(5, 5, 40, 7);
        break;
    case ObjectType::DialogButton:
        o.rect = QRectF(5, 5, 22, 8);
        o.text = u"确定"_s;
        o.result = u"ok"_s;
        break;
    // An unknown type adds nothing.
    case ObjectType::Unknown:
        return;
    }
    // Where the user clicked into the band; else controls one below the other, in the order they are
    // added, and other objects beside the band's last one (below the others when the row is full).
    const QList<ReportObject> &others = page.bands[b].objects;
    // The lowest object edge in the band, 0 when the band is empty.
    double bottom = 0;
    for (const ReportObject &other : others)
        bottom = qMax(bottom, other.rect.bottom());
    // A click into the empty band area sets the position and is then consumed, so the next object
    // does not go there too.
    if (const std::optional<QPointF> at = m_canvas->clickedPoint(b)) {
        o.rect.moveTopLeft(*at);
        m_canvas->forgetClick();
    } else if (IsDialogControl(type)) {
        // Controls are stacked 2 mm below the lowest one. In an empty dialog band the first
        // control therefore lands at y 2, not at its default y 5.
        o.rect.moveTop(bottom + 2);
    } else if (!others.isEmpty()) {
        const QRectF last = others.last().rect;
        QRectF beside = o.rect;
        // For example, after a last object at (0, 0, 40x6), a new 40x6 text is tried at (42, 0).
        // It is kept there when its right edge, 82, is within the page's content width and it
        // overlaps nothing.
        beside.moveTopLeft(QPointF(last.right() + 2, last.top()));
        const auto free = [&](const QRectF &r) {
            for (const ReportObject &other : others)
                if (r.intersects(other.rect.adjusted(0, 0, 0.01, 0.01))) // lines too
                    return false;
            return true;
        };
        if (beside.right() <= page.contentWidth() && free(beside))
            o.rect = beside;
        else
            o.rect.moveTopLeft(QPointF(0, bottom + 2));
    }
    // The band grows to hold the object. For example, a 20 mm rectangle in a band 12 high makes
    // the band 20 high.
    if (page.bands[b].height < o.rect.bottom())
        page.bands[b].height = o.rect.bottom();
    page.bands[b].objects.append(o);
    m_canvas->setPage(&page);
    setModified();
    // The new object is the band's last one, and it becomes the selection.
    selectElement(m_page, b, int(page.bands[b].objects.size()) - 1);
}

void ReportDesigner::deleteSelection()
{
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
    // With no band selected, the current page is deleted. The report selection or the last
    // remaining page is never deleted. The previous page is selected afterwards, or page 0.
    if (b < 0) {
        if (m_selectedReport || m_template.pages.size() < 2)
            return;
        m_template.pages.removeAt(m_page);
        setModified();
        selectElement(qMax(0, m_page - 1), -1, -1);
        return;
    }
    ReportPage &page = m_template.pages[m_page];
    if (o >= 0)
        page.bands[b].objects.removeAt(o);
    else
        page.bands.removeAt(b);
    m_canvas->setPage(&page);
    setModified();
    // After deleting an object its band stays selected. After deleting a band its page is
    // selected.
    selectElement(m_page, o >= 0 ? b : -1, -1);
}

bool ReportDesigner::setPicture(const QString &imageFile)
{
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
    // Each failure returns false: no Picture object selected, the file unreadable, or data that
    // does not decode as an image. The caller shows one message for all of them.
    if (b < 0 || o < 0)
        return false;
    ReportObject &x = m_template.pages[m_page].bands[b].objects[o];
    if (x.type != ObjectType::Picture)
        return false;
    QFile file(imageFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    if (QImage::fromData(data).isNull())
        return false;
    // The file's bytes are stored as read, not re-encoded.
    x.imageData = data;
    m_canvas->update();
    setModified();
    rebuildProperties();
    return true;
}

QString ReportDesigner::templateFolder() const
{
    // The folder of the engine's file, else the Documents folder when it exists, else the home
    // directory.
    if (!m_engine.fileName().isEmpty())
        return QFileInfo(m_engine.fileName()).absolutePath();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void ReportDesigner::onLoadPicture()
{
    QFileDialog dialog(this, u"载入图片"_s, templateFolder());
    dialog.setObjectName(u"dlgPicture"_s);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(u"图片 (*.jpg *.jpeg *.png)"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    if (!setPicture(dialog.selectedFiles().first()))
        ShowMsgBox(u"请先选中一个图片对象，并选择JPEG或PNG图片！"_s, 1, this);
}

// Finds the data set a new object or group would use, with its field names and the first field
// whose value in the first row reads as a number.
ReportDesigner::DataChoice ReportDesigner::dataChoice(int band) const
{
    DataChoice choice;
    const ReportPage &page = m_template.pages[m_page];
    if (band >= 0 && band < page.bands.size() &&
        (page.bands[band].type == BandType::MasterData || page.bands[band].type == BandType::DetailData))
        choice.dataSet = page.bands[band].dataSet;
    // The first MasterData band in the template that names a data set is used when the given band
    // has none. A MasterData band with an empty data set does not end the search.
    for (const ReportPage &p : m_template.pages)
        for (const ReportBand &b : p.bands)
            if (choice.dataSet.isEmpty() && b.type == BandType::MasterData)
                choice.dataSet = b.dataSet;
    // Last fallback: the name of the engine's report data set.
    if (choice.dataSet.isEmpty())
        choice.dataSet = ReportEngine::dataSetName(m_engine.reportDataSet());
    const DataSet *data = nullptr;
    for (int i = 1; i <= ReportEngine::DataSetCount; ++i)
        if (ReportEngine::dataSetName(i).compare(choice.dataSet, Qt::CaseInsensitive) == 0)
            data = m_engine.dataSet(i);
    // A data set that is missing or not open gives the name without fields, so the callers treat
    // it as having no fields.
    if (!data || !data->isOpen())
        return choice;
    // An empty data set lists its fields but has no number field, since no first row exists to
    // test.
    const bool hasRow = !data->isEmpty();
    for (int f = 0; f < data->fieldCount(); ++f) {
        choice.fields << data->field(f).name;
        bool number = false;
        if (hasRow && choice.numberField.isEmpty()) {
            ReportNumber(data->valueAt(0, f), &number);
            if (number)
                choice.numberField = data->field(f).name;
        }
    }
    return choice;
}

bool ReportDesigner::preparesAsDesigned(QString *error) const
{
    // A throwaway engine with the same data sets and template, so the trial prepare leaves the
    // real engine's state untouched.
    ReportEngine check;
    check.setReportTemplate(m_template);
    for (int i = 1; i <= ReportEngine::DataSetCount; ++i)
        check.setDataSet(i, m_engine.dataSet(i));
    check.setReportDataSet(m_engine.reportDataSet());
    return check.prepare(error);
}

bool ReportDesigner::saveTo(const QString &path)
{
    // A template that does not prepare would fail every print job that uses it: saved only when the
    // user insists.
    QString why;
    // A template that fails to prepare is saved only when the user answers yes to the warning.
    if (!preparesAsDesigned(&why) &&
        ShowMsgBox(u"报表无法生成："_s + why + u"\n仍要保存吗？"_s, 6, this) != IDYES)
        return false;
    m_engine.setReportTemplate(m_template);
    QString error;
    if (!m_engine.saveToFile(path, &error)) {
        ShowMsgBox(u"保存报表失败："_s + error, 3, this);
        return false;
    }
    // A successful write resets the baseline and the modified flag, and takes the asterisk off the
    // title.
    m_original = m_template;
    m_modified = false;
    setWindowTitle(u"报表设计 - "_s + m_engine.title());
    return true;
}

bool ReportDesigner::save()
{
    // Without a file name the user is asked for one. Success is read from the modified flag, which
    // stays set when the dialog is cancelled or the save fails.
    if (m_engine.fileName().isEmpty()) {
        onSaveAs();
        return !m_modified;
    }
    return saveTo(m_engine.fileName());
}

void ReportDesigner::onSaveAs()
{
    QFileDialog dialog(this, u"另存为"_s, templateFolder());
    dialog.setObjectName(u"dlgSaveAs"_s);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(u"报表 (*.rmf)"_s);
    dialog.setDefaultSuffix(u"rmf"_s);
    // The current file name is suggested. setDefaultSuffix appends .rmf to a name typed without a
    // suffix.
    if (!m_engine.fileName().isEmpty())
        dialog.selectFile(QFileInfo(m_engine.fileName()).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    saveTo(dialog.selectedFiles().first());
}

void ReportDesigner::onPreview()
{
    // The preview shows the design as it stands; the engine gets its template back afterwards.
    const ReportTemplate saved = m_engine.reportTemplate();
    const bool savedModified = m_engine.isModified();
    const PreviewButtons buttons = m_engine.previewButtons();
    m_engine.setReportTemplate(m_template);
    // The pbDesign flag is masked out of the preview's buttons while the design is shown, and
    // restored afterwards.
    m_engine.setPreviewButtons(buttons & ~PreviewButtons(pbDesign));
    QString error;
    // A prepare failure is reported, and the preview is not opened. The restore below runs on both
    // paths.
    if (!m_engine.prepare(&error)) {
        ShowMsgBox(u"报表准备失败："_s + error, 3, this);
    } else {
        ReportPreview preview(m_engine, this);
        preview.exec();
    }
    m_engine.setPreviewButtons(buttons);
    // The engine gets back its template, its buttons and its modified flag, so previewing counts
    // as no change to the engine.
    m_engine.setReportTemplate(saved);
    m_engine.setModified(savedModified);
}

void ReportDesigner::done(int result)
{
    // Every way of closing, including the close button through reject, passes here. Cancel keeps
    // the dialog open, and so does a yes whose save fails. No discards the changes.
    if (m_modified) {
        const int answer = ShowMsgBox(u"报表已修改，是否保存？"_s, 5, this);
        if (answer == IDCANCEL)
            return;
        if (answer == IDYES && !save())
            return;
    }
    QDialog::done(result);
}
