/*
 * Implements the report print dialog for one print type. It lists the templates in the local
 * folder, prints or previews the chosen one from DMPrint's datasets, and manages templates: add
 * from stock, rename, save as, delete, design, upload and download. A template's name chooses the
 * run: per-master or per-detail names print once per record of cds1 or cds2, and group names print
 * once per run of equal field values. Folder work goes through a TReportFolder built by Folder().
 * Server work goes through FStore inside Transfer, which locks the window while FBusy is set.
 */
#include "unitPrint.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Exception.h"
#include "GuiProgram.h"
#include "MsgBox.h"
#include "ProgramFolder.h"
#include "ReportEngine.h"
#include "unitDMPrint.h"
#include "unitQBServer.h"
#include "unitReportFolder.h"
#include "unitReportJob.h"
#include "unitReportStore.h"

namespace {

const QString &kExt = TReportFolder::Extension;
// Markers in a report name that choose how PrintOrPreview runs it.
const QString kPerMaster = QStringLiteral("-按主项循环");
const QString kPerDetail = QStringLiteral("-按明细循环");
// A group name contains "-按[Field]分组" for the master or "-按[Field]明细分组" for the detail. "]明细分组"
// does not contain "]分组", so the two closing markers never both match.
const QString kGroupStart = QStringLiteral("-按[");
const QString kGroupMaster = QStringLiteral("]分组");
const QString kGroupDetail = QStringLiteral("]明细分组");
// 5 * 1024 * 1024 bytes, the largest template that btnUploadClick sends.
constexpr qint64 kMaxUpload = 5242880;

// Buttons are not auto-default, so a focused button does not become the dialog's default button.
QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

QLabel *MakeLabel(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Working panels start hidden and fill their background, so the controls beneath do not show
// through.
QFrame *MakePanel(QWidget *parent, const char *name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setAutoFillBackground(true);
    panel->hide();
    return panel;
}

// A caption row of a working panel: its title on the left, its "关闭" button on the right.
QHBoxLayout *TitleRow(QLabel *title, QPushButton *close)
{
    auto *row = new QHBoxLayout;
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // The title takes the stretch, which pushes the close button to the right edge.
    row->addWidget(title, 1);
    row->addWidget(close);
    return row;
}

// The upload and the download panel: a caption row, the list of report files, the file name (taken
// from the list when an entry is clicked) and the button that does the work. The controls are named
// after `word` ("btnClose<word>", "lst<word>ReportList", "edt<word>ReportName", "btn<word>").
struct FileListPanel
{
    QPushButton *close;
    QListWidget *list;
    QLineEdit *name;
    QPushButton *action;
};

FileListPanel BuildFileListPanel(QFrame *panel, const QString &word, const QString &caption,
                                 const QString &listCaption, const QString &nameCaption,
                                 const QString &actionCaption)
{
    // Zero-initialised; each pointer is set below.
    FileListPanel made{};
    auto *box = new QVBoxLayout(panel);
    // qPrintable's buffer lives only until the end of this full expression, and MakeButton copies
    // it into the object name within it.
    made.close = MakeButton(panel, qPrintable(QStringLiteral("btnClose") + word), QStringLiteral("关闭"));
    box->addLayout(TitleRow(MakeLabel(panel, caption), made.close));
    box->addWidget(MakeLabel(panel, listCaption));
    made.list = new QListWidget(panel);
    made.list->setObjectName(QStringLiteral("lst") + word + QStringLiteral("ReportList"));
    box->addWidget(made.list, 1);
    box->addWidget(MakeLabel(panel, nameCaption));
    made.name = new QLineEdit(panel);
    made.name->setObjectName(QStringLiteral("edt") + word + QStringLiteral("ReportName"));
    box->addWidget(made.name);
    made.action = MakeButton(panel, qPrintable(QStringLiteral("btn") + word), actionCaption);
    box->addWidget(made.action);
    QLineEdit *name = made.name;
    // Clicking an entry copies its text into the name field, where it can still be edited before
    // the action.
    QObject::connect(made.list, &QListWidget::itemClicked, name,
                     [name](QListWidgetItem *item) { name->setText(item->text()); });
    // Closing only hides the panel; its contents stay for the next show.
    QObject::connect(made.close, &QPushButton::clicked, panel, &QWidget::hide);
    return made;
}

} // namespace

// Lays out the fixed-size window by hand: title, report picker, print-dialog check box and a
// two-column button grid. It also creates the hidden working panels and the progress panel. Only
// the first two rows of buttons show until rbbMore enlarges the window.
TFrmPrint::TFrmPrint(TReportStore &store, QWidget *parent) : QDialog(parent), FStore(store)
{
    setObjectName(QStringLiteral("FrmPrint"));
    setWindowTitle(QStringLiteral("报表打印"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    rpnlTitle = new QLabel(QStringLiteral("报表打印"), this);
    rpnlTitle->setObjectName(QStringLiteral("rpnlTitle"));
    rpnlTitle->setGeometry(0, 0, 294, 34);
    rpnlTitle->setAlignment(Qt::AlignCenter);
    rpnlTitle->setFrameShape(QFrame::Panel);
    rpnlTitle->setFrameShadow(QFrame::Raised);
    QFont titleFont = rpnlTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    rpnlTitle->setFont(titleFont);
    // The filter lets eventFilter catch double clicks on the title, which a QLabel does not
    // signal.
    rpnlTitle->installEventFilter(this);

    // A child of the title, so that when rpnlTitleDblClick shows it, it covers exactly the title's
    // area.
    pnlPrintInfo = new QFrame(rpnlTitle);
    pnlPrintInfo->setObjectName(QStringLiteral("pnlPrintInfo"));
    pnlPrintInfo->setAutoFillBackground(true);
    auto *infoRow = new QHBoxLayout(pnlPrintInfo);
    infoRow->setContentsMargins(4, 4, 4, 4);
    edtPrintInfo = new QLineEdit(pnlPrintInfo);
    edtPrintInfo->setObjectName(QStringLiteral("edtPrintInfo"));
    edtPrintInfo->setReadOnly(true);
    btnCopy = MakeButton(pnlPrintInfo, "btnCopy", QStringLiteral("复制"));
    infoRow->addWidget(edtPrintInfo, 1);
    infoRow->addWidget(btnCopy);
    pnlPrintInfo->hide();

    auto *listLabel = new QLabel(QStringLiteral("选择报表:"), this);
    listLabel->setGeometry(12, 50, 270, 20);
    cbReportList = new QComboBox(this);
    cbReportList->setObjectName(QStringLiteral("cbReportList"));
    cbReportList->setEditable(false);
    cbReportList->setGeometry(12, 74, 270, 28);
    edtReportType = new QLineEdit(this);
    edtReportType->setObjectName(QStringLiteral("edtReportType"));
    edtReportType->setReadOnly(true);
    // Kept hidden; FormShow still fills it with PrintType.
    edtReportType->hide();
    ckb_WGPX = new QCheckBox(QStringLiteral("显示打印对话框"), this);
    ckb_WGPX->setObjectName(QStringLiteral("ckb_WGPX"));
    // Checked by default. cbReportListChange unchecks it for per-master and per-detail names.
    ckb_WGPX->setChecked(true);
    ckb_WGPX->setGeometry(12, 116, 270, 24);

    rzpMain = new QWidget(this);
    rzpMain->setObjectName(QStringLiteral("rzpMain"));
    auto *grid = new QGridLayout(rzpMain);
    grid->setContentsMargins(12, 4, 12, 4);
    grid->setSpacing(6);
    btnPrint = MakeButton(rzpMain, "btnPrint", QStringLiteral("直接打印"));
    btnPreviewReport = MakeButton(rzpMain, "btnPreviewReport", QStringLiteral("预览打印"));
    rbbMore = MakeButton(rzpMain, "rbbMore", QStringLiteral("更多功能"));
    btnClose = MakeButton(rzpMain, "btnClose", QStringLiteral(" 关闭"));
    btnAddReport = MakeButton(rzpMain, "btnAddReport", QStringLiteral("添加报表"));
    btnDeleteReport = MakeButton(rzpMain, "btnDeleteReport", QStringLiteral("删除报表"));
    btnDesignReport = MakeButton(rzpMain, "btnDesignReport", QStringLiteral("设计报表"));
    btnEditReportNameMain = MakeButton(rzpMain, "btnEditReportNameMain", QStringLiteral("修改报表名称"));
    btnUploadReport = MakeButton(rzpMain, "btnUploadReport", QStringLiteral("上传报表"));
    btnDownloadReport = MakeButton(rzpMain, "btnDownloadReport", QStringLiteral("下载报表"));
    RzBitBtn2 = MakeButton(rzpMain, "RzBitBtn2", QStringLiteral("另存报表"));
    rbbOpenReportDir = MakeButton(rzpMain, "rbbOpenReportDir", QStringLiteral("打开报表文件夹"));
    const QList<QPushButton *> buttons{
        btnPrint,        btnPreviewReport,  rbbMore,         btnClose,
        btnAddReport,    btnDeleteReport,   btnDesignReport, btnEditReportNameMain,
        btnUploadReport, btnDownloadReport, RzBitBtn2,       rbbOpenReportDir};
    // Twelve buttons, two per row: index i goes to row i / 2, column i % 2. For example,
    // btnDeleteReport (index 5) goes to row 2, column 1.
    for (int i = 0; i < buttons.size(); ++i) {
        buttons[i]->setFixedHeight(30);
        grid->addWidget(buttons[i], i / 2, i % 2);
    }
    grid->setAlignment(Qt::AlignTop);

    // The working panels lie above everything else at (5, 5).
    pnlCreateReport = MakePanel(this, "pnlCreateReport");
    {
        auto *box = new QVBoxLayout(pnlCreateReport);
        btnCloseCreateReport = MakeButton(pnlCreateReport, "btnCloseCreateReport", QStringLiteral("关闭"));
        box->addLayout(
            TitleRow(MakeLabel(pnlCreateReport, QStringLiteral("添加报表")), btnCloseCreateReport));
        box->addWidget(MakeLabel(pnlCreateReport, QStringLiteral("步骤【1】：点击需要的模版")));
        flbReportTemp = new QListWidget(pnlCreateReport);
        flbReportTemp->setObjectName(QStringLiteral("flbReportTemp"));
        box->addWidget(flbReportTemp, 1);
        box->addWidget(MakeLabel(pnlCreateReport, QStringLiteral("步骤【2】：输入新的报表名称")));
        edtNewReportName = new QLineEdit(pnlCreateReport);
        edtNewReportName->setObjectName(QStringLiteral("edtNewReportName"));
        box->addWidget(edtNewReportName);
        btnAddNewReport = MakeButton(pnlCreateReport, "btnAddNewReport", QStringLiteral("添加"));
        box->addWidget(btnAddNewReport);
    }
    pnlEditReportName = MakePanel(this, "pnlEditReportName");
    {
        auto *box = new QVBoxLayout(pnlEditReportName);
        lblEditCaption = MakeLabel(pnlEditReportName, QStringLiteral("修改报表名称"));
        lblEditCaption->setObjectName(QStringLiteral("lblEditCaption"));
        btnCloseEditReportName =
            MakeButton(pnlEditReportName, "btnCloseEditReportName", QStringLiteral("关闭"));
        box->addLayout(TitleRow(lblEditCaption, btnCloseEditReportName));
        box->addWidget(MakeLabel(pnlEditReportName, QStringLiteral("原报表名称")));
        edtOldReportName_Edit = new QLineEdit(pnlEditReportName);
        edtOldReportName_Edit->setObjectName(QStringLiteral("edtOldReportName_Edit"));
        edtOldReportName_Edit->setReadOnly(true);
        box->addWidget(edtOldReportName_Edit);
        box->addWidget(MakeLabel(pnlEditReportName, QStringLiteral("新报表名称")));
        edtNewReportName_Edit = new QLineEdit(pnlEditReportName);
        edtNewReportName_Edit->setObjectName(QStringLiteral("edtNewReportName_Edit"));
        box->addWidget(edtNewReportName_Edit);
        box->addStretch(1);
        btnEditReportName = MakeButton(pnlEditReportName, "btnEditReportName", QStringLiteral("修改"));
        box->addWidget(btnEditReportName);
    }
    pnlUploadReport = MakePanel(this, "pnlUploadReport");
    const FileListPanel upload =
        BuildFileListPanel(pnlUploadReport, QStringLiteral("Upload"), QStringLiteral("上传报表"),
                           QStringLiteral("已有文件列表(同名文件可覆盖)"), QStringLiteral("上传报表名称"),
                           QStringLiteral("上传"));
    // The members take the controls that BuildFileListPanel made; the download panel below is
    // built the same way.
    btnCloseUpload = upload.close;
    lstUploadReportList = upload.list;
    edtUploadReportName = upload.name;
    btnUpload = upload.action;
    pnlDownloadReport = MakePanel(this, "pnlDownloadReport");
    const FileListPanel download = BuildFileListPanel(
        pnlDownloadReport, QStringLiteral("Download"), QStringLiteral("下载报表"),
        QStringLiteral("选择要下载的报表"), QStringLiteral("下载报表名称"), QStringLiteral("下载"));
    btnCloseDownload = download.close;
    lstDownloadReportList = download.list;
    edtDownloadReportName = download.name;
    btnDownload = download.action;

    // What the window waits for while it talks to the server; above everything, shown only then.
    pnlProgress = new QFrame(this);
    pnlProgress->setObjectName(QStringLiteral("pnlProgress"));
    pnlProgress->setFrameShape(QFrame::Panel);
    pnlProgress->setFrameShadow(QFrame::Raised);
    pnlProgress->setAutoFillBackground(true);
    {
        auto *box = new QVBoxLayout(pnlProgress);
        box->setContentsMargins(6, 4, 6, 4);
        box->setSpacing(2);
        lblProgress = new QLabel(pnlProgress);
        lblProgress->setObjectName(QStringLiteral("lblProgress"));
        box->addWidget(lblProgress);
        pbProgress = new QProgressBar(pnlProgress);
        pbProgress->setObjectName(QStringLiteral("pbProgress"));
        pbProgress->setTextVisible(false);
        box->addWidget(pbProgress);
    }
    pnlProgress->hide();

    // FormCreate: only the first two rows of buttons show.
    setFixedSize(294, 305);
    rzpMain->setGeometry(0, 225, 294, 80);
    // Buttons from index 4 on (rows 3 to 6) start hidden.
    for (QPushButton *button : buttons.mid(4))
        button->setVisible(false);

    connect(btnPrint, &QPushButton::clicked, this, &TFrmPrint::btnPrintClick);
    connect(btnPreviewReport, &QPushButton::clicked, this, &TFrmPrint::btnPreviewReportClick);
    // activated fires only when the user picks an entry. Refilling or reselecting in code
    // therefore leaves the check box alone.
    connect(cbReportList, &QComboBox::activated, this, &TFrmPrint::cbReportListChange);
    connect(ckb_WGPX, &QCheckBox::toggled, this, &TFrmPrint::ckb_WGPXClick);
    connect(rbbMore, &QPushButton::clicked, this, &TFrmPrint::rbbMoreClick);
    connect(btnCopy, &QPushButton::clicked, this, &TFrmPrint::btnCopyClick);
    // Goes through close(), so the FBusy checks in closeEvent and done apply.
    connect(btnClose, &QPushButton::clicked, this, &TFrmPrint::close);
    connect(btnAddReport, &QPushButton::clicked, this, &TFrmPrint::btnAddReportClick);
    connect(btnAddNewReport, &QPushButton::clicked, this, &TFrmPrint::btnAddNewReportClick);
    connect(btnEditReportNameMain, &QPushButton::clicked, this, &TFrmPrint::btnEditReportNameMainClick);
    connect(RzBitBtn2, &QPushButton::clicked, this, &TFrmPrint::RzBitBtn2Click);
    connect(btnEditReportName, &QPushButton::clicked, this, &TFrmPrint::btnEditReportNameClick);
    connect(btnDeleteReport, &QPushButton::clicked, this, &TFrmPrint::btnDeleteReportClick);
    connect(btnDesignReport, &QPushButton::clicked, this, &TFrmPrint::btnDesignReportClick);
    connect(btnUploadReport, &QPushButton::clicked, this, &TFrmPrint::btnUploadReportClick);
    connect(btnUpload, &QPushButton::clicked, this, &TFrmPrint::btnUploadClick);
    connect(btnDownloadReport, &QPushButton::clicked, this, &TFrmPrint::btnDownloadReportClick);
    connect(btnDownload, &QPushButton::clicked, this, &TFrmPrint::btnDownloadClick);
    connect(rbbOpenReportDir, &QPushButton::clicked, this, &TFrmPrint::rbbOpenReportDirClick);
    connect(btnCloseCreateReport, &QPushButton::clicked, pnlCreateReport, &QWidget::hide);
    connect(btnCloseEditReportName, &QPushButton::clicked, pnlEditReportName, &QWidget::hide);
}

TFrmPrint::~TFrmPrint() = default;

// Every message box of this window has the same title and this window as parent; kind is passed
// through.
int TFrmPrint::ShowMsgBox(const QString &text, int kind)
{
    return ::ShowMsgBox(text, kind, this, QStringLiteral("系统提示"), true);
}

bool TFrmPrint::NameIsSafe(const QString &fileName)
{
    return IsSafePathComponent(fileName);
}

// A fresh TReportFolder on each call, so it reflects the current PrintType and directories.
TReportFolder TFrmPrint::Folder() const
{
    TReportFolder folder;
    folder.PrintType = PrintType;
    folder.LocalDir = LocalDir;
    folder.TemplateDir = TemplateDir;
    return folder;
}

QString TFrmPrint::CompanyTemplate(const QString &name) const
{
    return Folder().CompanyTemplate(name);
}

QString TFrmPrint::ServerTemplate(const QString &name) const
{
    // A server path with a backslash separator. For example, type "Sale" and name "A4" give
    // ServerDir + "\Sale-A4" + kExt.
    return ServerDir + QLatin1Char('\\') + PrintType + QLatin1Char('-') + name + kExt;
}

// --- showing -----------------------------------------------------------------------------------

void TFrmPrint::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // FormShow runs on the first show only; later shows keep the lists as they are.
    if (FShown)
        return;
    FShown = true;
    CentreOnScreen(this);
    FormShow();
}

void TFrmPrint::FormShow()
{
    // Sets the preview's Excel button from ExportExcel, and the print dialog from the check box,
    // before anything prints.
    ReportEngine &report = DMPrint->RMReport;
    PreviewButtons buttons = report.previewButtons();
    buttons.setFlag(pbSaveToXLS, ExportExcel);
    report.setPreviewButtons(buttons);
    report.setShowPrintDialog(ckb_WGPX->isChecked());

    for (QFrame *panel : {pnlDownloadReport, pnlUploadReport, pnlEditReportName, pnlCreateReport}) {
        // Each working panel covers the window with a 5-pixel margin and is 305 - 10 = 295 high,
        // whatever the current window height.
        panel->setGeometry(5, 5, width() - 10, 305 - 10);
        panel->raise();
    }
    LoadTemplateList();

    edtPrintInfo->setText(PrintType);
    edtReportType->setText(PrintType);
    LoadReportList(LocalDir + QLatin1Char('/'), PrintType, kExt);

    // Without an open cds1 there is nothing to print. The two print buttons are disabled and
    // FPrintDisabled blocks PrintOrPreview, while template management stays usable.
    if (!DMPrint->cds(1).isOpen()) {
        ShowMsgBox(QStringLiteral("获取不到数据集1！\r请先查询！"), 3);
        FPrintDisabled = true;
        btnPrint->setEnabled(false);
        btnPreviewReport->setEnabled(false);
    }
    raise();
    activateWindow();
}

void TFrmPrint::LoadReportList(const QString &folder, const QString &printType, const QString &extension)
{
    // Signals are blocked so that the refill does not count as a user choice. The first name is
    // selected, or none when the list is empty.
    const QSignalBlocker blocker(cbReportList);
    cbReportList->clear();
    cbReportList->addItems(TReportFolder::ReportNames(folder, printType, extension));
    cbReportList->setCurrentIndex(cbReportList->count() > 0 ? 0 : -1);
}

void TFrmPrint::LoadTemplateList()
{
    // The stock template picked before stays picked when it is still there.
    const QString picked = flbReportTemp->currentItem() && flbReportTemp->currentItem()->isSelected()
                               ? flbReportTemp->currentItem()->text()
                               : QString();
    flbReportTemp->clear();
    const QStringList files = Folder().StockTemplates();
    flbReportTemp->addItems(files);
    // indexOf finds the first exact match, which becomes the current row again.
    if (!picked.isEmpty() && files.contains(picked))
        flbReportTemp->setCurrentRow(int(files.indexOf(picked)));
}

QString TFrmPrint::SelectedName() const
{
    return cbReportList->currentText();
}

QString TFrmPrint::NameToWorkOn(const QString &noneText)
{
    // Returns the selected name, or an empty string after showing noneText and focusing the list;
    // every caller stops on empty.
    const QString name = SelectedName();
    if (name.isEmpty()) {
        ShowMsgBox(noneText, 1);
        cbReportList->setFocus();
    }
    return name;
}

QString TFrmPrint::TemplateFileToWorkOn(const QString &name)
{
    // Returns the path only when a file exists there. Otherwise it shows the missing-template
    // message and returns empty.
    const QString path = Folder().TemplatePath(name);
    if (QFileInfo(path).isFile())
        return path;
    ShowMsgBox(TReportFolder::MissingTemplateText(path), 1);
    return {};
}

void TFrmPrint::SelectName(const QString &name)
{
    // Selects the first entry equal to name, ignoring case, or the first entry when none matches;
    // -1 only when the list is empty.
    int index = 0;
    for (int i = 0; i < cbReportList->count(); ++i)
        if (cbReportList->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    const QSignalBlocker blocker(cbReportList);
    cbReportList->setCurrentIndex(cbReportList->count() > 0 ? index : -1);
}

// --- closing -----------------------------------------------------------------------------------

void TFrmPrint::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open while a transfer runs.
    if (FBusy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFrmPrint::done(int result)
{
    if (FBusy)
        return; // no closing while a transfer runs
    // Every way of closing ends in done, so the report component is cleared on each close.
    if (DMPrint)
        DMPrint->RMReport.clear(); // FormClose: nothing of the last template stays loaded
    QDialog::done(result);
}

void TFrmPrint::keyPressEvent(QKeyEvent *event)
{
    if (!event->matches(QKeySequence::Cancel)) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Escape takes back one step: the working panel on top first, then the window as " 关闭" does.
    event->accept();
    if (FBusy)
        return;
    const QObjectList children = this->children(); // in stacking order, the top one last
    // Walks from the top of the stacking order, so the most recently raised visible panel is
    // hidden first, one panel per key press.
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        for (QFrame *panel : {pnlCreateReport, pnlEditReportName, pnlUploadReport, pnlDownloadReport})
            if (*it == panel && panel->isVisible()) {
                panel->hide();
                return;
            }
    // With no working panel open, Escape closes the window as the " 关闭" button does.
    close();
}

bool TFrmPrint::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == rpnlTitle && event->type() == QEvent::MouseButtonDblClick)
        rpnlTitleDblClick();
    // The event still goes on to the base filter, so the title handles it as usual.
    return QDialog::eventFilter(watched, event);
}

// --- list, check box, size, title --------------------------------------------------------------

void TFrmPrint::cbReportListChange()
{
    const QString name = SelectedName();
    // Per-master and per-detail names print many times, so the print dialog is switched off for
    // them and on for other names. The change reaches RMReport through ckb_WGPXClick, via toggled.
    ckb_WGPX->setChecked(!(name.contains(kPerMaster) || name.contains(kPerDetail)));
}

void TFrmPrint::ckb_WGPXClick()
{
    DMPrint->RMReport.setShowPrintDialog(ckb_WGPX->isChecked());
}

void TFrmPrint::rbbMoreClick()
{
    // The grid's height tells the state: 80 is compact, so this press enlarges; any other height
    // shrinks back.
    const bool more = rzpMain->height() == 80;
    if (more) {
        // Larger window, and a 220-high grid that holds all six rows.
        setFixedSize(294, 457);
        rzpMain->setGeometry(0, 225, 294, 220);
    } else {
        setFixedSize(294, 316);
        rzpMain->setGeometry(0, 225, 294, 80);
    }
    // The buttons of rows 3 to 6 show only in the panel's larger size.
    for (QPushButton *button : {btnAddReport, btnDeleteReport, btnDesignReport, btnEditReportNameMain,
                                btnUploadReport, btnDownloadReport, RzBitBtn2, rbbOpenReportDir})
        button->setVisible(more);
}

void TFrmPrint::rpnlTitleDblClick()
{
    // Covers the title with the print-type field and its copy button.
    pnlPrintInfo->setGeometry(rpnlTitle->rect());
    pnlPrintInfo->raise();
    pnlPrintInfo->show();
}

void TFrmPrint::btnCopyClick()
{
    edtPrintInfo->selectAll();
    // Copies the print type shown in the field and changes the caption to confirm.
    QApplication::clipboard()->setText(edtPrintInfo->text());
    btnCopy->setText(QStringLiteral("复制成功"));
}

// --- print and preview -------------------------------------------------------------------------

void TFrmPrint::btnPrintClick()
{
    PrintOrPreview(true);
}

void TFrmPrint::btnPreviewReportClick()
{
    PrintOrPreview(false);
}

void TFrmPrint::LoadTemplate(const QString &path)
{
    QString error;
    // Turns a load failure into an Exception with the engine's message, so callers handle it with
    // the other errors.
    if (!DMPrint->RMReport.loadFromFile(path, &error))
        throw Exception(error);
}

void TFrmPrint::Produce(bool print)
{
    ReportEngine &report = DMPrint->RMReport;
    QString error;
    // Prints or previews the loaded template. A failure throws only when Stopped() is false.
    const bool ok = print ? report.print(&error) : report.showPreview(&error);
    if (!ok && !Stopped())
        throw Exception(error);
}

// Each of the six named memos found in the template gets "[Line#]" replaced by number, or its
// whole text set to number when it has no placeholder. Missing memos are skipped. Callers reload
// the template before each call, so the placeholder is there again on every run.
void TFrmPrint::SetLineMemos(ReportEngine &report, const QString &number)
{
    static const char *const names[] = {"memoLine",  "memoLine1", "memoLine2",
                                        "memoLine3", "memoLine4", "memoLine5"};
    for (const char *name : names) {
        const QString objectName = QString::fromLatin1(name);
        ReportObject *memo = report.findObject(objectName);
        if (!memo)
            continue;
        if (memo->text.contains(QStringLiteral("[Line#]")))
            memo->text.replace(QStringLiteral("[Line#]"), number);
        else
            memo->text = number;
    }
}

// Chooses a mode from the name, checked in order: per master, per detail, group by a master field,
// group by a detail field. A mode applies only when its driving dataset has rows; otherwise the
// template prints once. For example, "X-按主项循环" with an empty cds1 runs as Plain.
void TFrmPrint::PrintOrPreview(bool print)
{
    if (FBusy || FPrintDisabled)
        return;
    const QString name = NameToWorkOn(QStringLiteral("请选择报表！"));
    if (name.isEmpty())
        return;
    const QString path = TemplateFileToWorkOn(name);
    if (path.isEmpty())
        return;
    DataSet &cds1 = DMPrint->cds(1);
    DataSet &cds2 = DMPrint->cds(2);
    Mode mode = Mode::Plain;
    DataSet *driving = nullptr;
    if (name.contains(kPerMaster) && !cds1.isEmpty()) {
        mode = Mode::PerMaster;
        driving = &cds1;
    } else if (name.contains(kPerDetail) && !cds2.isEmpty()) {
        mode = Mode::PerDetail;
        driving = &cds2;
    } else if (name.contains(kGroupStart) && name.contains(kGroupMaster) && !cds1.isEmpty()) {
        mode = Mode::Grouped;
        driving = &cds1;
    } else if (name.contains(kGroupStart) && name.contains(kGroupDetail) && !cds2.isEmpty()) {
        mode = Mode::Grouped;
        driving = &cds2;
    }

    // Plain failures show a failure message with the reason on its own line; the other modes use
    // the error box.
    if (mode == Mode::Plain) {
        try {
            LoadTemplate(path);
            Produce(print);
        } catch (const std::exception &e) {
            // The reason follows on a line of its own.
            if (!Stopped())
                ShowMsgBox((print ? QStringLiteral("直接打印失败！") : QStringLiteral("预览打印失败！")) +
                               QStringLiteral("\r\n") + QString::fromUtf8(e.what()),
                           3);
        }
        return;
    }
    try {
        if (mode == Mode::Grouped) {
            const QString suffix = driving == &cds1 ? kGroupMaster : kGroupDetail;
            // The field is the text after the opening marker, minus the closing one:
            // "Order-按[Customer]分组" yields "Customer". When the name does not end with the marker,
            // the rest is kept and the field check below refuses it.
            QString field = name.mid(name.indexOf(kGroupStart) + kGroupStart.size());
            if (field.endsWith(suffix))
                field.chop(suffix.size());
            if (driving->fieldIndex(field) < 0) {
                ShowMsgBox(QStringLiteral("字段名【") + field + QStringLiteral("】不存在！"), 1);
                return;
            }
            RunGrouped(print, *driving, field, path);
        } else {
            RunLoop(print, *driving, path);
        }
    } catch (const std::exception &e) {
        if (!Stopped())
            ShowErrorBox(QString::fromUtf8(e.what()), this);
    }
}

void TFrmPrint::RunLoop(bool print, DataSet &driving, const QString &path)
{
    // Runs once per record from the first, reloading the template each time; number counts runs
    // from 1. A throw from a run ends the loop with the cursor on that record.
    driving.first();
    int number = 1;
    while (!driving.eof() && !Stopped()) {
        LoadTemplate(path);
        SetLineMemos(DMPrint->RMReport, QString::number(number));
        Produce(print);
        driving.next();
        ++number;
    }
}

// Splits driving into runs of consecutive rows with equal text in field. It keeps a full copy,
// empties driving, and refills it one group at a time, printing each group with its row count as
// the line number. Rows are not sorted: the values A, A, B, A print three times, with counts 2, 1,
// 1. The copy is put back afterwards, also when a run throws.
void TFrmPrint::RunGrouped(bool print, DataSet &driving, const QString &field, const QString &path)
{
    DataSet snapshot;
    snapshot.copyFrom(driving);
    const int groupField = snapshot.fieldIndex(field);
    auto produceGroup = [&](int count) {
        LoadTemplate(path);
        SetLineMemos(DMPrint->RMReport, QString::number(count));
        Produce(print);
    };
    try {
        driving.emptyDataSet();
        int counter = 0;
        QString previous;
        const int rows = snapshot.recordCount();
        for (int row = 0; row < rows && !Stopped(); ++row) {
            const QString value = DataSet::variantToText(snapshot.valueAt(row, groupField));
            // A change of value prints and empties the finished group before the current row is
            // added.
            if (row > 0 && value != previous) {
                produceGroup(counter);
                driving.emptyDataSet();
                counter = 0;
            }
            driving.appendRow();
            for (int f = 0; f < snapshot.fieldCount(); ++f)
                driving.setValue(f, snapshot.valueAt(row, f));
            previous = value;
            ++counter;
        }
        // The last group prints after the loop, unless stopped.
        if (!driving.isEmpty() && !Stopped())
            produceGroup(counter);
    } catch (...) {
        driving.copyFrom(snapshot);
        throw;
    }
    driving.copyFrom(snapshot);
}

// --- template management -----------------------------------------------------------------------

void TFrmPrint::btnAddReportClick()
{
    if (FBusy)
        return;
    pnlCreateReport->raise();
    pnlCreateReport->show();
}

// Creates a report from the selected stock template under the trimmed name and previews it with
// its title memo set to that name. It then reloads both lists and selects the new report.
void TFrmPrint::btnAddNewReportClick()
{
    if (FBusy)
        return;
    if (flbReportTemp->count() == 0) {
        ShowMsgBox(QStringLiteral("无报表模版,不能新建报表！"), 1);
        return;
    }
    // A current item that is not selected does not count as a choice.
    if (!flbReportTemp->currentItem() || !flbReportTemp->currentItem()->isSelected()) {
        ShowMsgBox(QStringLiteral("请先选择相应的报表模版！"), 1);
        return;
    }
    const QString n = edtNewReportName->text().trimmed();
    try {
        QString target;
        const TReportFolder::Result added =
            Folder().AddTemplate(flbReportTemp->currentItem()->text(), n, &target);
        // RefuseNewName explains the refusal; a taken name here does not move the focus.
        if (added != TReportFolder::Result::Done) {
            RefuseNewName(added, edtNewReportName, QStringLiteral("新的报表名称"), false,
                          QStringLiteral("添加报表失败！"));
            return;
        }
        ReportEngine &report = DMPrint->RMReport;
        LoadTemplate(target);
        report.setObjectText(QStringLiteral("Memo_Title"), n); // for this preview only
        QString error;
        if (!report.showPreview(&error) && !Stopped())
            throw Exception(error);
        // AddTemplate has already succeeded when a stop ends the preview; only the refresh and the
        // message are skipped.
        if (Stopped())
            return;
        ShowNewTemplate(n);
        ShowMsgBox(QStringLiteral("添加报表成功！"), 2);
    } catch (const std::exception &) {
        if (!Stopped())
            ShowMsgBox(QStringLiteral("添加报表失败！"), 3);
    }
}

// Shows why a new name was refused: empty, already taken (quoting the trimmed text), or any other
// result as failed. focusWhenTaken decides whether a taken name refocuses the field.
void TFrmPrint::RefuseNewName(TReportFolder::Result result, QLineEdit *edit, const QString &label,
                              bool focusWhenTaken, const QString &failed)
{
    switch (result) {
    case TReportFolder::Result::EmptyName:
        ShowMsgBox(label + QStringLiteral("不能为空！"), 3);
        edit->setFocus();
        break;
    case TReportFolder::Result::NameTaken:
        ShowMsgBox(label + QStringLiteral("【") + edit->text().trimmed() + QStringLiteral("】已经存在了！"),
                   3);
        if (focusWhenTaken)
            edit->setFocus();
        break;
    default:
        ShowMsgBox(failed, 3);
        break;
    }
}

void TFrmPrint::ShowNewTemplate(const QString &name)
{
    LoadTemplateList();
    LoadReportList(LocalDir + QLatin1Char('/'), PrintType, kExt);
    SelectName(name);
}

// One panel serves both rename and save as. The button caption records which one is open, and
// btnEditReportNameClick reads it back.
void TFrmPrint::OpenEditPanel(bool rename)
{
    if (FBusy)
        return;
    const QString name = NameToWorkOn(rename ? QStringLiteral("报表名称为空，不能修改报表名称！")
                                             : QStringLiteral("报表名称为空，不能另存报表！"));
    if (name.isEmpty())
        return;
    lblEditCaption->setText(rename ? QStringLiteral("修改报表名称") : QStringLiteral("另存报表"));
    btnEditReportName->setText(rename ? QStringLiteral("修改") : QStringLiteral("另存"));
    edtOldReportName_Edit->setText(name);
    edtNewReportName_Edit->clear();
    pnlEditReportName->raise();
    pnlEditReportName->show();
    edtNewReportName_Edit->setFocus();
}

void TFrmPrint::btnEditReportNameMainClick()
{
    OpenEditPanel(true);
}

void TFrmPrint::RzBitBtn2Click()
{
    OpenEditPanel(false);
}

void TFrmPrint::btnEditReportNameClick()
{
    if (FBusy)
        return;
    // The mode comes from the caption that OpenEditPanel set.
    const bool rename = btnEditReportName->text() == QStringLiteral("修改");
    const QString failed = rename ? QStringLiteral("修改报表名称失败！") : QStringLiteral("另存报表失败！");
    try {
        const TReportFolder::Result copied =
            Folder().CopyTemplate(edtOldReportName_Edit->text(), edtNewReportName_Edit->text(), rename);
        if (copied != TReportFolder::Result::Done) {
            RefuseNewName(copied, edtNewReportName_Edit, QStringLiteral("新报表名称"), rename, failed);
            return;
        }
        // The list is reloaded and the new name, trimmed, is selected.
        ShowNewTemplate(edtNewReportName_Edit->text().trimmed());
        ShowMsgBox(rename ? QStringLiteral("修改报表名称成功！") : QStringLiteral("另存报表成功！"), 2);
    } catch (const std::exception &) {
        ShowMsgBox(failed, 3);
    }
}

void TFrmPrint::btnDeleteReportClick()
{
    if (FBusy)
        return;
    const QString name = NameToWorkOn(QStringLiteral("报表名称不能为空！"));
    if (name.isEmpty())
        return;
    // Deletes only after a yes; on success the list is reloaded with its first entry selected.
    if (ShowMsgBox(QStringLiteral("确实要删除报表【") + name + QStringLiteral("】吗？"), 6) != IDYES)
        return;
    if (!Folder().DeleteTemplate(name)) {
        ShowMsgBox(QStringLiteral("删除失败！"), 3);
        return;
    }
    LoadReportList(LocalDir + QLatin1Char('/'), PrintType, kExt);
    ShowMsgBox(QStringLiteral("删除成功！"), 2);
}

void TFrmPrint::btnDesignReportClick()
{
    if (FBusy)
        return;
    const QString name = NameToWorkOn(QStringLiteral("报表名称不能为空！"));
    if (name.isEmpty())
        return;
    // The designer edits the file that it names, as it is on disk now: never what is left in the
    // report component, another template or one that a run has filled with its values.
    const QString path = TemplateFileToWorkOn(name);
    if (path.isEmpty())
        return;
    ReportEngine &report = DMPrint->RMReport;
    QString error;
    if (!report.loadFromFile(path, &error)) {
        // Clears a partly loaded template so nothing of it stays in the component.
        report.clear();
        ShowErrorBox(error, this);
        return;
    }
    if (!report.design(&error) && !Stopped())
        ShowErrorBox(error, this);
}

void TFrmPrint::rbbOpenReportDirClick()
{
    if (FBusy)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(LocalDir));
}

// --- transfers ---------------------------------------------------------------------------------

template <typename F> auto TFrmPrint::Transfer(const QString &what, F &&operation)
{
    // The server module keeps this thread's events flowing while it waits: the window repaints and
    // shows what it is waiting for, but takes no other command and cannot be closed until the
    // operation returns.
    struct Guard
    {
        TFrmPrint *form;
        // QPointer, so a child deleted during the operation is skipped when the controls are
        // restored.
        QList<QPointer<QWidget>> disabled;
        QMetaObject::Connection progress;
        Guard(TFrmPrint *f, const QString &what) : form(f)
        {
            form->FBusy = true;
            // Only enabled children are recorded, so controls that were already disabled, such as
            // the print buttons, stay disabled afterwards.
            for (QWidget *child : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (child != form->pnlProgress && child->isEnabled()) {
                    child->setEnabled(false);
                    disabled << child;
                }
            form->ShowProgress(what);
            // The bar follows the server's block counts only when there is a server.
            if (TdmQBServer *server = form->FStore.server())
                progress = QObject::connect(server, &TdmQBServer::FileTransferProgress, form->pbProgress,
                                            [bar = form->pbProgress](qint64 blocks, qint64 done) {
                                                // The range becomes the block total, so the bar
                                                // leaves its busy state at the first progress
                                                // report.
                                                bar->setRange(0, int(blocks));
                                                bar->setValue(int(done));
                                            });
        }
        ~Guard()
        {
            QObject::disconnect(progress);
            form->pnlProgress->hide();
            for (const QPointer<QWidget> &child : std::as_const(disabled))
                if (child)
                    child->setEnabled(true);
            // FBusy clears last, after the controls are enabled again.
            form->FBusy = false;
        }
    } guard(this, what);
    // The operation's result is returned as it is. An exception passes through after Guard has
    // restored the window.
    return operation();
}

void TFrmPrint::ShowProgress(const QString &what)
{
    lblProgress->setText(what);
    pbProgress->setRange(0, 0); // busy until the blocks of a transfer are counted
    pbProgress->setValue(0);
    // 56 pixels high, at the bottom of the window inside the 5-pixel margin.
    pnlProgress->setGeometry(5, height() - 5 - 56, width() - 10, 56);
    pnlProgress->raise();
    pnlProgress->show();
}

bool TFrmPrint::ServerListing()
{
    // Fills cdsReportList with ServerDir's files matching "*PrintType-*" plus the extension. The
    // result is false without a server or when the listing fails.
    TdmQBServer *server = FStore.server();
    if (!server)
        return false;
    return Transfer(QStringLiteral("正在读取服务器上的报表列表…"), [&] {
        return server->RemoteFileList(
            ServerDir + QLatin1Char('\\'),
            QLatin1Char('*') + PrintType + QLatin1Char('-') + QLatin1Char('*') + kExt, cdsReportList);
    });
}

void TFrmPrint::FillServerList(QListWidget *list)
{
    list->clear();
    list->addItems(Folder().ServerNames(cdsReportList));
}

QDateTime TFrmPrint::GetRemoteFileTime(const QString &serverPath, bool *answered)
{
    // Returns the server file's modification time in local time, or an invalid QDateTime when
    // there is no server, the query fails or no time is known. *answered tells whether the server
    // was reached, which lets callers tell a missing file from no answer.
    TdmQBServer *server = FStore.server();
    TRemoteFileInfo info;
    bool reached = false;
    const bool known = server && Transfer(QStringLiteral("正在查询服务器上的报表…"),
                                          [&] { return server->RemoteFileInfo(serverPath, info, &reached); });
    if (answered)
        *answered = reached;
    return known && info.FileModifyTime.isValid() ? info.FileModifyTime.toLocalTime() : QDateTime();
}

void TFrmPrint::btnUploadReportClick()
{
    if (FBusy)
        return;
    const QString name = NameToWorkOn(QStringLiteral("报表名称为空，不能上传报表！"));
    if (name.isEmpty())
        return;
    // The list is refilled only when the listing succeeds; otherwise the panel opens with its
    // earlier entries.
    if (ServerListing())
        FillServerList(lstUploadReportList);
    if (Stopped())
        return;
    edtUploadReportName->setText(name);
    pnlUploadReport->raise();
    pnlUploadReport->show();
    edtUploadReportName->setFocus();
}

void TFrmPrint::btnUploadClick()
{
    if (FBusy)
        return;
    const QString n = edtUploadReportName->text();
    if (n.isEmpty()) {
        ShowMsgBox(QStringLiteral("报表名称不能为空！"), 1);
        return;
    }
    // The file sent is the selected report's local file, and n only names it on the server.
    // Uploading selected "A" as "B" sends A's file to ServerDir + "\PrintType-B" + kExt.
    const QString local = CompanyTemplate(SelectedName());
    const QString server = ServerTemplate(n);
    const QFileInfo info(local);
    if (!info.isFile()) {
        ShowErrorBox(QStringLiteral("无法打开文件 ") + local, this);
        return;
    }
    if (info.size() > kMaxUpload) {
        ShowMsgBox(QStringLiteral("报表文件不能大于5M！"), 1);
        return;
    }
    TdmQBServer *srv = FStore.server();
    // The server file name must pass IsSafePathComponent.
    if (!srv || !NameIsSafe(PrintType + QLatin1Char('-') + n + kExt)) {
        ShowMsgBox(QStringLiteral("上传失败！"), 1);
        return;
    }
    // One question to the server, whether it holds the file and since when, also finds a file that
    // reached it after the listing. Without an answer the server would not take the file either.
    bool answered = false;
    const QDateTime serverTime = GetRemoteFileTime(server, &answered);
    if (Stopped())
        return;
    if (!answered) {
        ShowMsgBox(QStringLiteral("上传失败！"), 1);
        return;
    }
    // The file counts as existing when the server gave a time or the listing shows the name,
    // ignoring case.
    bool exists = serverTime.isValid();
    for (int i = 0; !exists && i < lstUploadReportList->count(); ++i)
        exists = lstUploadReportList->item(i)->text().compare(n, Qt::CaseInsensitive) == 0;
    // The server file comes first here and the local one second; btnDownloadClick passes them the
    // other way round, so in both the file that would be replaced comes first.
    if (exists &&
        ShowMsgBox(TReportFolder::ReplaceQuestion(n, serverTime, TReportFolder::GetLocalFileTime(local)),
                   4) != IDYES)
        return;
    const bool uploaded = Transfer(QStringLiteral("正在上传报表…"), [&] {
        if (!srv->UploadFile(local, server))
            return false;
        // The server copy gets the local file's time, so later replace questions compare matching
        // times; that call's result is not checked.
        srv->RemoteSetFileModifyTime(server, TReportFolder::GetLocalFileTime(local));
        return true;
    });
    if (Stopped())
        return;
    if (uploaded) {
        ShowMsgBox(QStringLiteral("上传成功！"), 1);
        pnlUploadReport->hide();
    } else {
        ShowMsgBox(QStringLiteral("上传失败！"), 1);
    }
}

void TFrmPrint::btnDownloadReportClick()
{
    if (FBusy)
        return;
    // A failed listing and an empty one give the same message, unless stopped.
    if (!ServerListing() || Folder().ServerNames(cdsReportList).isEmpty()) {
        if (!Stopped())
            ShowMsgBox(QStringLiteral("没有可下载的报表！"), 1);
        return;
    }
    if (Stopped())
        return;
    FillServerList(lstDownloadReportList);
    pnlDownloadReport->raise();
    pnlDownloadReport->show();
    lstDownloadReportList->setFocus();
}

void TFrmPrint::btnDownloadClick()
{
    if (FBusy)
        return;
    QListWidgetItem *entry = lstDownloadReportList->currentItem();
    // Without a selected entry the click does nothing.
    if (!entry || !entry->isSelected())
        return;
    const QString n = edtDownloadReportName->text();
    if (n.isEmpty()) {
        ShowMsgBox(QStringLiteral("下载报表名称不能为空！"), 1);
        return;
    }
    // The source is the selected entry; the local name n may differ from it.
    const QString server = ServerTemplate(entry->text());
    // Both the target and the source file names must pass IsSafePathComponent, and a server must
    // exist.
    if (!NameIsSafe(PrintType + QLatin1Char('-') + n + kExt) ||
        !NameIsSafe(PrintType + QLatin1Char('-') + entry->text() + kExt) || !FStore.server()) {
        ShowMsgBox(QStringLiteral("下载失败！"), 1);
        return;
    }
    const QString local = CompanyTemplate(n);
    // The server's time is asked first only for the replace question; a new file gets it afterwards.
    QDateTime serverTime;
    const bool replacing = QFileInfo::exists(local);
    if (replacing) {
        bool answered = false;
        serverTime = GetRemoteFileTime(server, &answered);
        if (Stopped())
            return;
        if (!answered) {
            ShowMsgBox(QStringLiteral("下载失败！"), 1);
            return;
        }
        if (ShowMsgBox(TReportFolder::ReplaceQuestion(n, TReportFolder::GetLocalFileTime(local), serverTime),
                       4) != IDYES)
            return;
    }
    // Into a temporary file first, checked against the server's digest, then put in place.
    QString failure;
    const bool fetched =
        Transfer(QStringLiteral("正在下载报表…"), [&] { return FStore.FetchFile(server, local, failure); });
    if (Stopped())
        return;
    if (!fetched) {
        ShowMsgBox(QStringLiteral("下载失败！"), 1);
        return;
    }
    // A new file takes the server's time after the download, so both copies carry the same
    // modification time.
    if (!replacing)
        serverTime = GetRemoteFileTime(server);
    if (Stopped())
        return;
    TReportFolder::SetLocalFileTime(local, serverTime); // an unknown server time leaves the file's own time
    ShowMsgBox(QStringLiteral("下载成功！"), 1);
    pnlDownloadReport->hide();
    // Reloads the list so that a new name appears; the first entry becomes selected.
    LoadReportList(LocalDir + QLatin1Char('/'), PrintType, kExt);
}
