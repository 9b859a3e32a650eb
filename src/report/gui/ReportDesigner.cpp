#include "ReportDesigner.h"

#include "ReportDesignCanvas.h"
#include "ReportPreview.h"

#include <DataSet.h>
#include <MsgBox.h>
#include <ReportExpression.h>

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int RolePage = Qt::UserRole, RoleBand = Qt::UserRole + 1, RoleObject = Qt::UserRole + 2;

const BandType kBandTypes[] = {BandType::ReportTitle, BandType::PageHeader, BandType::GroupHeader,
                               BandType::MasterData,  BandType::DetailHeader, BandType::DetailData,
                               BandType::DetailFooter, BandType::GroupFooter, BandType::Summary,
                               BandType::PageFooter};

QString BandCaption(BandType t)
{
    return ReportDesignCanvas::bandCaption(t);
}

QString ObjectCaption(const ReportObject &o)
{
    switch (o.type) {
    case ObjectType::Text: return u"文本"_s;
    case ObjectType::Line: return u"线条"_s;
    case ObjectType::Rect: return u"矩形"_s;
    case ObjectType::Picture: return u"图片"_s;
    case ObjectType::Chart: return u"图表"_s;
    case ObjectType::Barcode: return u"条码"_s;
    case ObjectType::RoundRect: return u"圆角矩形"_s;
    case ObjectType::Shape: return u"形状"_s;
    case ObjectType::AngledLabel: return u"旋转文本"_s;
    case ObjectType::Grid: return u"表格"_s;
    case ObjectType::RichText: return u"富文本"_s;
    case ObjectType::CrossTab: return u"交叉表"_s;
    case ObjectType::DBChart: return u"数据图表"_s;
    case ObjectType::DialogLabel: return u"标签"_s;
    case ObjectType::DialogEdit: return u"编辑框"_s;
    case ObjectType::DialogCheckBox: return u"复选框"_s;
    case ObjectType::DialogComboBox: return u"下拉框"_s;
    case ObjectType::DialogButton: return u"按钮"_s;
    case ObjectType::Unknown: break;
    }
    return o.typeName;
}

// Values that the format keeps in English, shown and entered in Chinese (the English ones are taken too).
struct Choice {
    const char16_t *value;
    const char16_t *caption;
};
struct ChoiceList {
    const char16_t *key;
    QList<Choice> choices;
};
const QList<ChoiceList> &Choices()
{
    static const QList<ChoiceList> list{
        {u"orientation", {{u"portrait", u"纵向"}, {u"landscape", u"横向"}}},
        {u"hAlign", {{u"left", u"左"}, {u"center", u"居中"}, {u"right", u"右"}}},
        {u"vAlign", {{u"top", u"顶端"}, {u"center", u"居中"}, {u"bottom", u"底端"}}},
        {u"chartType", {{u"bar", u"柱形图"}, {u"line", u"折线图"}, {u"pie", u"饼图"}}},
        {u"shape", {{u"ellipse", u"椭圆"}, {u"triangle", u"三角形"}, {u"diamond", u"菱形"}, {u"hexagon", u"六边形"}, {u"rect", u"矩形"}}},
        {u"result", {{u"", u"无"}, {u"ok", u"确定"}, {u"cancel", u"取消"}}},
    };
    return list;
}

const ChoiceList *ChoicesFor(const QString &key)
{
    for (const ChoiceList &c : Choices())
        if (key == QStringView(c.key))
            return &c;
    return nullptr;
}

QString ShowChoice(const QString &key, const QString &value)
{
    if (const ChoiceList *c = ChoicesFor(key))
        for (const Choice &choice : c->choices)
            if (value == QStringView(choice.value))
                return QString::fromUtf16(choice.caption);
    return value;
}

// The file's value for what was entered; false when it is not one of the choices.
bool ParseChoice(const QString &key, const QString &text, QString &value)
{
    const ChoiceList *c = ChoicesFor(key);
    if (!c) {
        value = text;
        return true;
    }
    const QString t = text.trimmed();
    for (const Choice &choice : c->choices) {
        if (t == QStringView(choice.caption) || t.compare(QStringView(choice.value), Qt::CaseInsensitive) == 0) {
            value = QString::fromUtf16(choice.value);
            return true;
        }
    }
    return false;
}

// Frame sides: the file keeps the letters "ltrb", the designer shows and takes 左上右下 (the letters too).
const QString kFrameLetters = u"ltrb"_s;
const QString kFrameSides = u"左上右下"_s;

QString ShowFrame(const QString &frame)
{
    QString shown;
    for (int i = 0; i < 4; ++i)
        if (frame.contains(kFrameLetters[i], Qt::CaseInsensitive))
            shown += kFrameSides[i];
    return shown;
}

bool ParseFrame(const QString &text, QString &frame)
{
    bool sides[4] = {};
    for (QChar c : text) {
        if (c.isSpace() || c == u',' || c == u'，' || c == u'、')
            continue;
        qsizetype i = kFrameLetters.indexOf(c.toLower());
        if (i < 0)
            i = kFrameSides.indexOf(c);
        if (i < 0)
            return false;
        sides[i] = true;
    }
    frame.clear();
    for (int i = 0; i < 4; ++i)
        if (sides[i])
            frame += kFrameLetters[i];
    return true;
}

// The paper the template calls "Custom" (a size of its own) is shown and entered as 自定义.
const QString kCustomPaper = u"Custom"_s;
const QString kCustomPaperCaption = u"自定义"_s;

QString Bool(bool b) { return b ? u"是"_s : u"否"_s; }
QString Num(double d) { return QString::number(d, 'g', 10); }

bool ParseBool(const QString &s, bool &out)
{
    const QString t = s.trimmed().toLower();
    if (t == u"true"_s || t == u"1"_s || t == u"是"_s) { out = true; return true; }
    if (t == u"false"_s || t == u"0"_s || t == u"否"_s) { out = false; return true; }
    return false;
}

bool ParseNumber(const QString &s, double &out, double min = -1e6)
{
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    if (!ok || d < min)
        return false;
    out = d;
    return true;
}

QToolButton *Button(QWidget *parent, QLayout *layout, const QString &name, const QString &text)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    layout->addWidget(b);
    return b;
}

} // namespace

ReportDesigner::ReportDesigner(ReportEngine &engine, QWidget *parent)
    : QDialog(parent), m_engine(engine), m_template(engine.reportTemplate()), m_original(engine.reportTemplate())
{
    setObjectName(u"ReportDesigner"_s);
    setWindowTitle(u"报表设计 - "_s + engine.title());
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    // Within the screen's available area (a 1366x768 screen included).
    QSize size(1200, 800);
    if (QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
    resize(size);
    if (m_template.pages.isEmpty())
        m_template.pages.append(ReportPage{});

    auto *bar = new QHBoxLayout;
    m_bandType = new QComboBox(this);
    m_bandType->setObjectName(u"cbBandType"_s);
    for (BandType t : kBandTypes)
        m_bandType->addItem(BandCaption(t), int(t));
    m_bandType->setCurrentIndex(3);
    bar->addWidget(m_bandType);
    connect(Button(this, bar, u"btnAddPage"_s, u"添加页"_s), &QToolButton::clicked, this, &ReportDesigner::addPage);
    connect(Button(this, bar, u"btnAddBand"_s, u"添加区域"_s), &QToolButton::clicked, this,
            [this] { addBand(BandType(m_bandType->currentData().toInt())); });
    // One button per object kind: pressing it adds an object of that kind to the selected band.
    struct KindButton {
        const char16_t *name;
        const char16_t *text;
        ObjectType type;
    };
    const auto addKindButtons = [this](QHBoxLayout *row, std::initializer_list<KindButton> kinds) {
        for (const KindButton &kind : kinds) {
            const ObjectType type = kind.type;
            connect(Button(this, row, QString::fromUtf16(kind.name), QString::fromUtf16(kind.text)),
                    &QToolButton::clicked, this, [this, type] { addObject(type); });
        }
    };
    addKindButtons(bar, {
                            {u"btnAddText", u"文本", ObjectType::Text},
                            {u"btnAddLine", u"线条", ObjectType::Line},
                            {u"btnAddRect", u"矩形", ObjectType::Rect},
                            {u"btnAddPicture", u"图片", ObjectType::Picture},
                            {u"btnAddChart", u"图表", ObjectType::Chart},
                            {u"btnAddBarcode", u"条码", ObjectType::Barcode},
                        });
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
    connect(Button(this, bar, u"btnLoadPicture"_s, u"载入图片"_s), &QToolButton::clicked, this, &ReportDesigner::onLoadPicture);
    connect(Button(this, bar, u"btnDelete"_s, u"删除"_s), &QToolButton::clicked, this, &ReportDesigner::deleteSelection);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(u"打印机："_s, this));
    m_printer = new QComboBox(this);
    m_printer->setObjectName(u"cbPrinter"_s);
    m_printer->setSizeAdjustPolicy(QComboBox::AdjustToContents); // as wide as the names, once listed
    // The installed printers are asked of the print system once the window has been drawn (that
    // takes a while with many queues); until then the choice holds the default and the stored one.
    m_printer->addItem(ReportPrinting::defaultPrinterName());
    if (!m_template.printerName.isEmpty() && m_printer->findText(m_template.printerName, Qt::MatchFixedString) < 0)
        m_printer->addItem(m_template.printerName);
    const int printerIndex = m_printer->findText(m_template.printerName, Qt::MatchFixedString);
    m_printer->setCurrentIndex(printerIndex < 0 ? 0 : printerIndex);
    connect(m_printer, &QComboBox::currentTextChanged, this, [this](const QString &name) {
        if (m_updating)
            return;
        m_template.printerName = name;
        setModified();
    });
    bar->addWidget(m_printer);
    bar->addStretch();
    connect(Button(this, bar, u"btnPreview"_s, u"预览"_s), &QToolButton::clicked, this, &ReportDesigner::onPreview);
    connect(Button(this, bar, u"btnSave"_s, u"保存"_s), &QToolButton::clicked, this, &ReportDesigner::save);
    connect(Button(this, bar, u"btnSaveAs"_s, u"另存为"_s), &QToolButton::clicked, this, &ReportDesigner::onSaveAs);
    connect(Button(this, bar, u"btnClose"_s, u"关闭"_s), &QToolButton::clicked, this, &QDialog::reject);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(u"twStructure"_s);
    m_tree->setHeaderLabel(u"报表结构"_s);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (m_updating || !item)
            return;
        selectElement(item->data(0, RolePage).toInt(), item->data(0, RoleBand).toInt(),
                      item->data(0, RoleObject).toInt());
    });

    m_canvas = new ReportDesignCanvas;
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"scrollCanvas"_s);
    scroll->setWidget(m_canvas);
    connect(m_canvas, &ReportDesignCanvas::selectionChanged, this, [this](int band, int object) {
        selectElement(m_page, band, object);
    });
    connect(m_canvas, &ReportDesignCanvas::changed, this, [this] {
        setModified();
        rebuildProperties();
    });

    m_props = new QTableWidget(0, 2, this);
    m_props->setObjectName(u"tblProperties"_s);
    m_props->setHorizontalHeaderLabels({u"属性"_s, u"值"_s});
    m_props->horizontalHeader()->setStretchLastSection(true);
    m_props->verticalHeader()->hide();
    connect(m_props, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_updating || item->column() != 1)
            return;
        const QString key = m_props->item(item->row(), 0)->data(Qt::UserRole).toString();
        if (!setProperty(key, item->text())) {
            ShowMsgBox(u"属性值无效："_s + item->text(), 1, this);
            rebuildProperties();
        }
    });

    auto *split = new QSplitter(this);
    split->addWidget(m_tree);
    split->addWidget(scroll);
    split->addWidget(m_props);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 700, 280});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addLayout(bar2);
    layout->addWidget(split, 1);

    showPage(0);
    rebuildTree();
    rebuildProperties();
}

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
    const QString current = m_printer->currentText();
    const bool updating = std::exchange(m_updating, true);
    m_printer->clear();
    m_printer->addItems(ReportPrinting::printerList());
    if (m_printer->findText(current, Qt::MatchFixedString) < 0)
        m_printer->addItem(current); // a stored printer that is not installed here
    m_printer->setCurrentIndex(m_printer->findText(current, Qt::MatchFixedString));
    m_updating = updating;
}

void ReportDesigner::showPage(int page)
{
    m_page = qBound(0, page, int(m_template.pages.size()) - 1);
    m_canvas->setPage(&m_template.pages[m_page]);
}

void ReportDesigner::setModified()
{
    m_modified = true;
    setWindowTitle(u"报表设计 - "_s + m_engine.title() + u" *"_s);
}

void ReportDesigner::rebuildTree()
{
    m_updating = true;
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
        if (p == m_page && m_canvas->selectedBand() < 0)
            current = pageItem;
        const ReportPage &page = m_template.pages[p];
        for (int b = 0; b < page.bands.size(); ++b) {
            const ReportBand &band = page.bands[b];
            auto *bandItem = new QTreeWidgetItem(pageItem, {BandCaption(band.type) + u' ' + band.name});
            bandItem->setData(0, RolePage, p);
            bandItem->setData(0, RoleBand, b);
            bandItem->setData(0, RoleObject, -1);
            if (p == m_page && b == m_canvas->selectedBand() && m_canvas->selectedObject() < 0)
                current = bandItem;
            for (int o = 0; o < band.objects.size(); ++o) {
                const ReportObject &object = band.objects[o];
                auto *objectItem = new QTreeWidgetItem(bandItem, {ObjectCaption(object) + u' ' + object.name});
                objectItem->setData(0, RolePage, p);
                objectItem->setData(0, RoleBand, b);
                objectItem->setData(0, RoleObject, o);
                if (p == m_page && b == m_canvas->selectedBand() && o == m_canvas->selectedObject())
                    current = objectItem;
            }
        }
    }
    m_tree->expandAll();
    m_tree->setCurrentItem(current);
    m_updating = false;
}

void ReportDesigner::selectElement(int page, int band, int object)
{
    if (page >= 0 && page != m_page)
        showPage(page);
    m_canvas->select(page < 0 ? -1 : band, page < 0 ? -1 : object);
    m_selectedReport = page < 0;
    rebuildTree();
    rebuildProperties();
}

QList<ReportDesigner::Property> ReportDesigner::properties() const
{
    QList<Property> list;
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
    if (m_selectedReport) {
        list << Property{u"title"_s, u"标题"_s, m_template.title} << Property{u"printer"_s, u"打印机"_s, m_template.printerName};
        return list;
    }
    const ReportPage &page = m_template.pages[m_page];
    if (b < 0 && page.dialog) {
        list << Property{u"caption"_s, u"对话框标题"_s, page.caption};
        return list;
    }
    if (b < 0) {
        const bool custom = page.paper.compare(kCustomPaper, Qt::CaseInsensitive) == 0;
        list << Property{u"paper"_s, u"纸张"_s, custom ? kCustomPaperCaption : page.paper}
             << Property{u"width"_s, u"宽度(mm)"_s, Num(page.width)}
             << Property{u"height"_s, u"高度(mm)"_s, Num(page.height)}
             << Property{u"orientation"_s, u"方向"_s, ShowChoice(u"orientation"_s, page.landscape ? u"landscape"_s : u"portrait"_s)}
             << Property{u"marginLeft"_s, u"左边距"_s, Num(page.marginLeft)}
             << Property{u"marginTop"_s, u"上边距"_s, Num(page.marginTop)}
             << Property{u"marginRight"_s, u"右边距"_s, Num(page.marginRight)}
             << Property{u"marginBottom"_s, u"下边距"_s, Num(page.marginBottom)};
        return list;
    }
    const ReportBand &band = page.bands[b];
    if (o < 0 && band.type == BandType::Dialog) {
        list << Property{u"type"_s, u"类型"_s, BandCaption(band.type), true} << Property{u"name"_s, u"名称"_s, band.name}
             << Property{u"height"_s, u"高度(mm)"_s, Num(band.height)};
        return list;
    }
    if (o < 0) {
        list << Property{u"type"_s, u"类型"_s, band.type == BandType::Unknown ? band.typeName : BandCaption(band.type), true}
             << Property{u"name"_s, u"名称"_s, band.name} << Property{u"height"_s, u"高度(mm)"_s, Num(band.height)}
             << Property{u"dataSet"_s, u"数据集"_s, band.dataSet} << Property{u"condition"_s, u"分组条件"_s, band.condition}
             << Property{u"masterField"_s, u"主项字段"_s, band.masterField}
             << Property{u"detailField"_s, u"明细字段"_s, band.detailField}
             << Property{u"startNewPage"_s, u"新页开始"_s, Bool(band.startNewPage)}
             << Property{u"printOnFirstPage"_s, u"首页打印"_s, Bool(band.printOnFirstPage)}
             << Property{u"columns"_s, u"列数"_s, QString::number(band.columns)}
             << Property{u"columnGap"_s, u"列间距"_s, Num(band.columnGap)};
        return list;
    }
    const ReportObject &x = band.objects[o];
    list << Property{u"type"_s, u"类型"_s, ObjectCaption(x), true} << Property{u"name"_s, u"名称"_s, x.name}
         << Property{u"x"_s, u"左(mm)"_s, Num(x.rect.x())} << Property{u"y"_s, u"上(mm)"_s, Num(x.rect.y())}
         << Property{u"width"_s, u"宽(mm)"_s, Num(x.rect.width())} << Property{u"height"_s, u"高(mm)"_s, Num(x.rect.height())}
         << Property{u"color"_s, u"颜色"_s, x.color.name()}
         << Property{u"fill"_s, u"填充"_s, x.fill.isValid() ? x.fill.name() : QString()}
         << Property{u"lineWidth"_s, u"线宽(mm)"_s, Num(x.lineWidth)};
    const ObjectType t = x.type;
    auto font = [&] {
        list << Property{u"font.family"_s, u"字体"_s, x.font.family} << Property{u"font.size"_s, u"字号"_s, Num(x.font.size)}
             << Property{u"font.bold"_s, u"粗体"_s, Bool(x.font.bold)}
             << Property{u"font.italic"_s, u"斜体"_s, Bool(x.font.italic)}
             << Property{u"font.underline"_s, u"下划线"_s, Bool(x.font.underline)};
    };
    auto align = [&] {
        list << Property{u"hAlign"_s, u"水平对齐"_s, ShowChoice(u"hAlign"_s, x.hAlign)}
             << Property{u"vAlign"_s, u"垂直对齐"_s, ShowChoice(u"vAlign"_s, x.vAlign)}
             << Property{u"padding"_s, u"内边距(mm)"_s, Num(x.padding)};
    };
    if (t == ObjectType::Text || t == ObjectType::AngledLabel) {
        list << Property{u"text"_s, u"内容"_s, x.text};
        font();
        align();
        list << Property{u"frame"_s, u"边框(左上右下)"_s, ShowFrame(x.frame)} << Property{u"wordWrap"_s, u"自动换行"_s, Bool(x.wordWrap)};
        if (t == ObjectType::Text)
            list << Property{u"stretch"_s, u"自动伸展"_s, Bool(x.stretch)};
        else
            list << Property{u"angle"_s, u"角度(度)"_s, Num(x.angle)};
        list << Property{u"format"_s, u"格式"_s, x.format};
    }
    if (t == ObjectType::RichText)
        list << Property{u"text"_s, u"HTML内容"_s, x.text} << Property{u"stretch"_s, u"自动伸展"_s, Bool(x.stretch)};
    if (t == ObjectType::Barcode)
        list << Property{u"text"_s, u"条码内容"_s, x.text}
             << Property{u"symbology"_s, u"码制("_s + ReportBarcode::symbologies().join(u',') + u')', x.symbology}
             << Property{u"checkDigit"_s, u"校验位(Code 39)"_s, Bool(x.checkDigit)}
             << Property{u"showText"_s, u"显示文字"_s, Bool(x.showText)}
             << Property{u"font.size"_s, u"字号"_s, Num(x.font.size)};
    if (t == ObjectType::RoundRect)
        list << Property{u"radius"_s, u"圆角半径(mm)"_s, Num(x.radius)};
    if (t == ObjectType::Shape)
        list << Property{u"shape"_s, u"形状"_s, ShowChoice(u"shape"_s, x.shape)};
    if (t == ObjectType::Grid) {
        QStringList rows;
        for (const QStringList &row : x.cells)
            rows << row.join(u'|');
        QStringList widths;
        for (double w : x.columnWidths)
            widths << Num(w);
        list << Property{u"cells"_s, u"单元格(行以;分隔,列以|分隔)"_s, rows.join(u';')}
             << Property{u"columnWidths"_s, u"列宽(mm,以,分隔)"_s, widths.join(u',')};
        font();
        align();
        list << Property{u"format"_s, u"格式"_s, x.format};
    }
    if (t == ObjectType::CrossTab) {
        list << Property{u"dataSet"_s, u"数据集"_s, x.dataSet} << Property{u"rowField"_s, u"行字段"_s, x.rowField}
             << Property{u"columnField"_s, u"列字段"_s, x.columnField}
             << Property{u"valueField"_s, u"数值字段"_s, x.valueField};
        font();
        align();
        list << Property{u"format"_s, u"格式"_s, x.format};
    }
    if (t == ObjectType::Picture)
        list << Property{u"image"_s, u"图片"_s, u"%1 字节"_s.arg(x.imageData.size()), true}
             << Property{u"keepAspect"_s, u"保持比例"_s, Bool(x.keepAspect)};
    if (t == ObjectType::Chart || t == ObjectType::DBChart) {
        list << Property{u"chartType"_s, u"图表类型"_s, ShowChoice(u"chartType"_s, ChartTypeName(x.chartType))}
             << Property{u"dataSet"_s, u"数据集"_s, x.dataSet} << Property{u"labelField"_s, u"标签字段"_s, x.labelField}
             << Property{u"valueField"_s, u"数值字段(多个以;分隔)"_s, x.valueField};
        if (t == ObjectType::Chart) {
            QStringList values;
            for (double v : x.values)
                values << Num(v);
            list << Property{u"labels"_s, u"固定标签(以|分隔)"_s, x.labels.join(u'|')}
                 << Property{u"values"_s, u"固定数值(以|分隔)"_s, values.join(u'|')};
        }
        list << Property{u"title"_s, u"标题"_s, x.title};
    }
    if (IsDialogControl(t)) {
        const bool holdsValue = t == ObjectType::DialogEdit || t == ObjectType::DialogComboBox;
        list << Property{u"text"_s, holdsValue ? u"默认值"_s : u"标题"_s, x.text};
        if (t == ObjectType::DialogComboBox)
            list << Property{u"items"_s, u"选项(以|分隔)"_s, x.items.join(u'|')};
        if (t == ObjectType::DialogCheckBox)
            list << Property{u"checked"_s, u"选中"_s, Bool(x.checked)};
        if (t == ObjectType::DialogButton)
            list << Property{u"result"_s, u"结果"_s, ShowChoice(u"result"_s, x.result)};
        list << Property{u"font.size"_s, u"字号"_s, Num(x.font.size)};
    }
    return list;
}

QString ReportDesigner::property(const QString &key) const
{
    for (const Property &p : properties())
        if (p.key == key)
            return p.value;
    return {};
}

void ReportDesigner::rebuildProperties()
{
    m_updating = true;
    const QList<Property> list = properties();
    m_props->setRowCount(int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        auto *label = new QTableWidgetItem(list[i].label);
        label->setData(Qt::UserRole, list[i].key);
        label->setFlags(Qt::ItemIsEnabled);
        m_props->setItem(i, 0, label);
        auto *value = new QTableWidgetItem(list[i].value);
        value->setFlags(list[i].readOnly ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        m_props->setItem(i, 1, value);
    }
    m_updating = false;
}

bool ReportDesigner::setProperty(const QString &key, const QString &entered)
{
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
    QString value;
    if (!ParseChoice(key, entered, value))
        return false;
    bool ok = true;
    double d = 0;
    bool flag = false;
    if (m_selectedReport) {
        if (key == u"title"_s)
            m_template.title = value;
        else if (key == u"printer"_s) {
            m_template.printerName = value;
            m_updating = true;
            if (m_printer->findText(value, Qt::MatchFixedString) < 0)
                m_printer->addItem(value);
            m_printer->setCurrentIndex(m_printer->findText(value, Qt::MatchFixedString));
            m_updating = false;
        } else
            ok = false;
    } else if (b < 0 && m_template.pages[m_page].dialog) {
        if (key == u"caption"_s)
            m_template.pages[m_page].caption = value;
        else
            ok = false;
    } else if (b < 0) {
        ReportPage &page = m_template.pages[m_page];
        if (key == u"paper"_s) {
            if (!page.setPaper(value))
                page.paper = value.trimmed() == kCustomPaperCaption ? kCustomPaper : value;
        } else if (key == u"width"_s && (ok = ParseNumber(value, d, 1)))
            page.width = d;
        else if (key == u"height"_s && (ok = ParseNumber(value, d, 1)))
            page.height = d;
        else if (key == u"orientation"_s && (ok = value == u"portrait"_s || value == u"landscape"_s))
            page.landscape = value == u"landscape"_s;
        else if (key == u"marginLeft"_s && (ok = ParseNumber(value, d, 0)))
            page.marginLeft = d;
        else if (key == u"marginTop"_s && (ok = ParseNumber(value, d, 0)))
            page.marginTop = d;
        else if (key == u"marginRight"_s && (ok = ParseNumber(value, d, 0)))
            page.marginRight = d;
        else if (key == u"marginBottom"_s && (ok = ParseNumber(value, d, 0)))
            page.marginBottom = d;
        else
            ok = false;
        m_canvas->setPage(&page);
    } else if (o < 0) {
        ReportBand &band = m_template.pages[m_page].bands[b];
        if (key == u"name"_s)
            band.name = value;
        else if (key == u"height"_s && (ok = ParseNumber(value, d, 1)))
            band.height = d;
        else if (key == u"dataSet"_s)
            band.dataSet = value;
        else if (key == u"condition"_s)
            band.condition = value;
        else if (key == u"masterField"_s)
            band.masterField = value;
        else if (key == u"detailField"_s)
            band.detailField = value;
        else if (key == u"startNewPage"_s && (ok = ParseBool(value, flag)))
            band.startNewPage = flag;
        else if (key == u"printOnFirstPage"_s && (ok = ParseBool(value, flag)))
            band.printOnFirstPage = flag;
        else if (key == u"columns"_s && (ok = ParseNumber(value, d, 1)))
            band.columns = int(d);
        else if (key == u"columnGap"_s && (ok = ParseNumber(value, d, 0)))
            band.columnGap = d;
        else
            ok = false;
        m_canvas->setPage(&m_template.pages[m_page]);
        m_canvas->select(b, -1);
    } else {
        ReportObject &x = m_template.pages[m_page].bands[b].objects[o];
        QColor c;
        if (key == u"name"_s)
            x.name = value;
        else if (key == u"x"_s && (ok = ParseNumber(value, d)))
            x.rect.moveLeft(d);
        else if (key == u"y"_s && (ok = ParseNumber(value, d, 0)))
            x.rect.moveTop(d);
        else if (key == u"width"_s && (ok = ParseNumber(value, d, 0)))
            x.rect.setWidth(d);
        else if (key == u"height"_s && (ok = ParseNumber(value, d, 0)))
            x.rect.setHeight(d);
        else if (key == u"color"_s && (ok = (c = QColor::fromString(value)).isValid()))
            x.color = c;
        else if (key == u"fill"_s && (ok = value.isEmpty() || (c = QColor::fromString(value)).isValid()))
            x.fill = value.isEmpty() ? QColor() : c;
        else if (key == u"lineWidth"_s && (ok = ParseNumber(value, d, 0)))
            x.lineWidth = d;
        else if (key == u"text"_s)
            x.text = value;
        else if (key == u"font.family"_s)
            x.font.family = value;
        else if (key == u"font.size"_s && (ok = ParseNumber(value, d, 1)))
            x.font.size = d;
        else if (key == u"font.bold"_s && (ok = ParseBool(value, flag)))
            x.font.bold = flag;
        else if (key == u"font.italic"_s && (ok = ParseBool(value, flag)))
            x.font.italic = flag;
        else if (key == u"font.underline"_s && (ok = ParseBool(value, flag)))
            x.font.underline = flag;
        else if (key == u"hAlign"_s && (ok = value == u"left"_s || value == u"center"_s || value == u"right"_s))
            x.hAlign = value;
        else if (key == u"vAlign"_s && (ok = value == u"top"_s || value == u"center"_s || value == u"bottom"_s))
            x.vAlign = value;
        else if (key == u"frame"_s)
            ok = ParseFrame(value, x.frame); // unchanged when refused
        else if (key == u"wordWrap"_s && (ok = ParseBool(value, flag)))
            x.wordWrap = flag;
        else if (key == u"stretch"_s && (ok = ParseBool(value, flag)))
            x.stretch = flag;
        else if (key == u"format"_s)
            x.format = value;
        else if (key == u"showText"_s && (ok = ParseBool(value, flag)))
            x.showText = flag;
        else if (key == u"keepAspect"_s && (ok = ParseBool(value, flag)))
            x.keepAspect = flag;
        else if (key == u"chartType"_s && (ok = value == u"bar"_s || value == u"line"_s || value == u"pie"_s))
            x.chartType = ChartTypeFromName(value);
        else if (key == u"dataSet"_s)
            x.dataSet = value;
        else if (key == u"labelField"_s)
            x.labelField = value;
        else if (key == u"valueField"_s)
            x.valueField = value;
        else if (key == u"title"_s)
            x.title = value;
        else if (key == u"padding"_s && (ok = ParseNumber(value, d, 0)))
            x.padding = d;
        else if (key == u"symbology"_s && (ok = ReportBarcode::isKnown(value)))
            x.symbology = value.toLower();
        else if (key == u"checkDigit"_s && (ok = ParseBool(value, flag)))
            x.checkDigit = flag;
        else if (key == u"radius"_s && (ok = ParseNumber(value, d, 0)))
            x.radius = d;
        else if (key == u"shape"_s)
            x.shape = value;
        else if (key == u"angle"_s && (ok = ParseNumber(value, d)))
            x.angle = d;
        else if (key == u"cells"_s) {
            x.cells.clear();
            for (const QString &row : value.split(u';'))
                x.cells << row.split(u'|');
        } else if (key == u"columnWidths"_s) {
            QList<double> widths;
            for (const QString &w : value.split(u',', Qt::SkipEmptyParts))
                if ((ok = ok && ParseNumber(w, d, 0)))
                    widths << d;
            if (ok)
                x.columnWidths = widths;
        } else if (key == u"rowField"_s)
            x.rowField = value;
        else if (key == u"columnField"_s)
            x.columnField = value;
        else if (key == u"labels"_s)
            x.labels = value.isEmpty() ? QStringList() : value.split(u'|');
        else if (key == u"values"_s) {
            QList<double> values;
            for (const QString &v : value.split(u'|', Qt::SkipEmptyParts))
                if ((ok = ok && ParseNumber(v, d)))
                    values << d;
            if (ok)
                x.values = values;
        } else if (key == u"items"_s)
            x.items = value.isEmpty() ? QStringList() : value.split(u'|');
        else if (key == u"checked"_s && (ok = ParseBool(value, flag)))
            x.checked = flag;
        else if (key == u"result"_s)
            x.result = value;
        else
            ok = false;
        m_canvas->update();
    }
    if (!ok)
        return false;
    setModified();
    if (key == u"name"_s || key == u"title"_s)
        rebuildTree();
    rebuildProperties();
    return true;
}

void ReportDesigner::addPage()
{
    ReportPage page = m_template.pages[m_page];
    page.bands.clear();
    page.extra = JsonValue::object();
    m_template.pages.insert(m_page + 1, page);
    setModified();
    selectElement(m_page + 1, -1, -1);
}

void ReportDesigner::addDialogPage()
{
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
    while (names.contains(band.typeName + QString::number(n)))
        ++n;
    band.name = band.typeName + QString::number(n);
    band.height = type == BandType::MasterData || type == BandType::DetailData ? 8 : 12;
    if (type == BandType::MasterData)
        band.dataSet = u"DataSet1"_s;
    if (type == BandType::DetailData)
        band.dataSet = u"DataSet2"_s;
    if (type == BandType::GroupHeader) {
        const DataChoice data = dataChoice(-1);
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
    int b = m_canvas->selectedBand();
    if (b < 0) {
        if (page.bands.isEmpty()) {
            ShowMsgBox(u"请先添加一个区域！"_s, 1, this);
            return;
        }
        b = int(page.bands.size()) - 1;
    }
    if (IsDialogControl(type) != page.dialog) {
        ShowMsgBox(page.dialog ? u"对话框页只能放置对话框控件！"_s : u"对话框控件只能放在对话框页上！"_s, 1, this);
        return;
    }
    ReportObject o;
    o.type = type;
    o.typeName = ObjectTypeName(type);
    QStringList names = m_template.objectNames();
    const QString base = type == ObjectType::Text ? u"Memo"_s : o.typeName.at(0).toUpper() + o.typeName.mid(1);
    int n = 1;
    while (names.contains(base + QString::number(n), Qt::CaseInsensitive))
        ++n;
    o.name = base + QString::number(n);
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
        if (data.fields.isEmpty()) {
            if (type != ObjectType::Chart) {
                ShowMsgBox(u"数据集\""_s + data.dataSet + u"\"没有可选的字段，无法添加"_s + ObjectCaption(o)
                               + u"：请在有数据时打开报表设计，再添加。"_s,
                           1, this);
                return;
            }
            // A chart of values held in the template until its fields are chosen.
            o.labels = {u"一"_s, u"二"_s, u"三"_s};
            o.values = {1, 2, 3};
            break;
        }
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
    case ObjectType::Unknown:
        return;
    }
    // Controls go one below the other, in the order they are added.
    if (IsDialogControl(type)) {
        double bottom = 0;
        for (const ReportObject &other : page.bands[b].objects)
            bottom = qMax(bottom, other.rect.bottom());
        o.rect.moveTop(bottom + 2);
    }
    if (page.bands[b].height < o.rect.bottom())
        page.bands[b].height = o.rect.bottom();
    page.bands[b].objects.append(o);
    m_canvas->setPage(&page);
    setModified();
    selectElement(m_page, b, int(page.bands[b].objects.size()) - 1);
}

void ReportDesigner::deleteSelection()
{
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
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
    selectElement(m_page, o >= 0 ? b : -1, -1);
}

bool ReportDesigner::setPicture(const QString &imageFile)
{
    const int b = m_canvas->selectedBand(), o = m_canvas->selectedObject();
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
    x.imageData = data;
    m_canvas->update();
    setModified();
    rebuildProperties();
    return true;
}

void ReportDesigner::onLoadPicture()
{
    QFileDialog dialog(this, u"载入图片"_s);
    dialog.setObjectName(u"dlgPicture"_s);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(u"图片 (*.jpg *.jpeg *.png)"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    if (!setPicture(dialog.selectedFiles().first()))
        ShowMsgBox(u"请先选中一个图片对象，并选择JPEG或PNG图片！"_s, 1, this);
}

ReportDesigner::DataChoice ReportDesigner::dataChoice(int band) const
{
    DataChoice choice;
    const ReportPage &page = m_template.pages[m_page];
    if (band >= 0 && band < page.bands.size()
        && (page.bands[band].type == BandType::MasterData || page.bands[band].type == BandType::DetailData))
        choice.dataSet = page.bands[band].dataSet;
    for (const ReportPage &p : m_template.pages)
        for (const ReportBand &b : p.bands)
            if (choice.dataSet.isEmpty() && b.type == BandType::MasterData)
                choice.dataSet = b.dataSet;
    if (choice.dataSet.isEmpty())
        choice.dataSet = ReportEngine::dataSetName(m_engine.reportDataSet());
    const DataSet *data = nullptr;
    for (int i = 1; i <= ReportEngine::DataSetCount; ++i)
        if (ReportEngine::dataSetName(i).compare(choice.dataSet, Qt::CaseInsensitive) == 0)
            data = m_engine.dataSet(i);
    if (!data || !data->isOpen())
        return choice;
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
    if (!preparesAsDesigned(&why) && ShowMsgBox(u"报表无法生成："_s + why + u"\n仍要保存吗？"_s, 6, this) != IDYES)
        return false;
    m_engine.setReportTemplate(m_template);
    QString error;
    if (!m_engine.saveToFile(path, &error)) {
        ShowMsgBox(u"保存报表失败："_s + error, 3, this);
        return false;
    }
    m_original = m_template;
    m_modified = false;
    setWindowTitle(u"报表设计 - "_s + m_engine.title());
    return true;
}

bool ReportDesigner::save()
{
    if (m_engine.fileName().isEmpty()) {
        onSaveAs();
        return !m_modified;
    }
    return saveTo(m_engine.fileName());
}

void ReportDesigner::onSaveAs()
{
    QFileDialog dialog(this, u"另存为"_s);
    dialog.setObjectName(u"dlgSaveAs"_s);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(u"报表 (*.rmf)"_s);
    dialog.setDefaultSuffix(u"rmf"_s);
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
    m_engine.setPreviewButtons(buttons & ~PreviewButtons(pbDesign));
    QString error;
    if (!m_engine.prepare(&error)) {
        ShowMsgBox(u"报表准备失败："_s + error, 3, this);
    } else {
        ReportPreview preview(m_engine, this);
        preview.exec();
    }
    m_engine.setPreviewButtons(buttons);
    m_engine.setReportTemplate(saved);
    m_engine.setModified(savedModified);
}

void ReportDesigner::done(int result)
{
    if (m_modified) {
        const int answer = ShowMsgBox(u"报表已修改，是否保存？"_s, 5, this);
        if (answer == IDCANCEL)
            return;
        if (answer == IDYES && !save())
            return;
    }
    QDialog::done(result);
}
