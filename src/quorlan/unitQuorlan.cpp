/*
 * The tray form and its start-up. The constructor runs the start-up steps in a fixed order: local
 * database, the message window that answers WM_ASSIST_COMMAND, the task journal, the command
 * service on the saved port, and only then the controls, the tray icon, autostart, the updater
 * timer and the task-report hooks. The form is reached from outside through the globals FrmQuorlan
 * and dmDatabase and through callbacks it hands to SysManage, and the destructor clears all of
 * them. Labels drawn as pictures act as buttons and links through eventFilter. Closing only hides
 * the window unless CloseForGood has set its flag first.
 */
#include "unitQuorlan.h"

#include "Exception.h"
#include "FileVersion.h"
#include "MsgBox.h"
#include "Process.h"
#include "ProgramFolder.h"
#include "unitDatabase.h"
#include "unitReportManage.h"
#include "unitSysManage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

// Every warning this form logs goes to this category, so Qt's logging rules can switch the form's
// messages on or off as a group.
Q_LOGGING_CATEGORY(lcQuorlan, "quorlan.form")

TFrmQuorlan *FrmQuorlan = nullptr;

namespace {
// The same text main gives the single-instance test. It is the caption that second starts look
// for, the window title and the title of every tray balloon.
const QString kTitle = QStringLiteral("OrviQuorlan");
const QString kStatusStyle = QStringLiteral("color: rgb(0,0,255); font-style: italic;");
// eventFilter swaps kLinkNormal and kLinkHover on Enter and Leave, so the URL and phone labels
// look like links.
const QString kLinkNormal = QStringLiteral("color: rgb(128,128,128);");
const QString kLinkHover = QStringLiteral("color: rgb(0,0,255); text-decoration: underline;");

// A 32x32 filled arrow for the tray animation. The tip is at (16,2) for up or (16,30) for down,
// the head spans x 2..30, and the shaft runs between x 11 and 21.
QPixmap DrawArrowIcon(bool up, const QColor &color)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    QPainterPath path;
    if (up) {
        path.moveTo(16, 2);
        path.lineTo(30, 17);
        path.lineTo(21, 17);
        path.lineTo(21, 30);
        path.lineTo(11, 30);
        path.lineTo(11, 17);
        path.lineTo(2, 17);
    } else {
        path.moveTo(16, 30);
        path.lineTo(30, 15);
        path.lineTo(21, 15);
        path.lineTo(21, 2);
        path.lineTo(11, 2);
        path.lineTo(11, 15);
        path.lineTo(2, 15);
    }
    // Closing the path joins the last corner back to the tip, so the brush fills the whole arrow.
    path.closeSubpath();
    p.drawPath(path);
    return pm;
}

// One picture of a labelled button: a rounded rectangle in back with white centred text. Each
// button gets three of these, for normal, hover and pressed.
QPixmap DrawButton(const QSize &size, const QString &text, const QColor &back)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 4, 4);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
    return pm;
}
} // namespace

// The program icon is drawn at run time rather than loaded from a file. It serves the window, the
// tray menu and the tray at rest after each animation.
QIcon QuorlanAppIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(32, 143, 255));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(22);
    p.setFont(f);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("Q"));
    // Painting must end before the pixmap goes into the icon; otherwise the painter would still be
    // active on it.
    p.end();
    return QIcon(pm);
}

// Appends one tab-separated line, the time in milliseconds followed by each field, to the file
// named in QUORLAN_UI_TRACE. For example, {"status","a\tb"} is written as "<ms>\tstatus\ta b".
void UiTrace(const QStringList &fields)
{
    // The variable is read once, on the first call. When it is empty or unset, every call returns
    // here without locking or opening anything.
    static const QString path = qEnvironmentVariable("QUORLAN_UI_TRACE");
    if (path.isEmpty())
        return;
    // Serialises the appends, so lines from different callers never interleave within the file.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QString line = QString::number(QDateTime::currentMSecsSinceEpoch());
    for (const QString &f : fields) {
        QString clean = f;
        // Tabs and newlines inside a field would break the one-record-per-line, tab-separated
        // format, so they become blanks.
        clean.replace(u'\t', u' ').replace(u'\n', u' ');
        line += u'\t' + clean;
    }
    line += u'\n';
    file.write(line.toUtf8());
}

// The form's message window: WM_ASSIST_COMMAND from other programs, found by its caption.
class TFrmQuorlanWindow : public MessageWindow
{
public:
    // Its caption is kTitle, so this is the window that other programs and the single-instance
    // test find.
    explicit TFrmQuorlanWindow(TFrmQuorlan *form) : MessageWindow(kTitle), FForm(form) {}
    qint64 windowProc(const WindowMessage &m) override
    {
        // The return value of WMAssistCommand is the answer the sender receives.
        if (m.msg == WM_ASSIST_COMMAND)
            return FForm->WMAssistCommand(m.wParam);
        // Lumbrel's stage reports and anything else: the default procedure.
        return MessageWindow::windowProc(m);
    }

private:
    // Not owned: the form owns this window through FWindow and resets it first in its destructor,
    // so the pointer never outlives the form.
    TFrmQuorlan *FForm;
};

TFrmQuorlan::TFrmQuorlan(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    // Set before anything else, so code called during start-up can already reach the form through
    // the global.
    FrmQuorlan = this;
    setWindowTitle(kTitle);

    // FormCreate, in order. The service starts as soon as what it needs is there: the window's
    // controls, pictures and tray icon, which it does not need, are made after it.
    // 1. Dates and times: every date this program writes uses "yyyy-MM-dd" and "HH:mm:ss" explicitly.
    // 2. The local database, and the error records older than 30 days go.
    //    A database that cannot be opened is told once, in the error box; the program runs on
    //    without its log.
    FDatabase = std::make_unique<TdmDatabase>(TSysManage::Folder());
    // No window exists yet, so the error box has no parent and carries the application's display
    // name.
    if (!FDatabase->isConnected()) {
        qCWarning(lcQuorlan) << "local database:" << FDatabase->openError();
        ShowMsgBox(FDatabase->openError(), 3, nullptr, QApplication::applicationDisplayName());
    }
    // The global points into FDatabase. The destructor clears it only if it still points here.
    dmDatabase = FDatabase.get();
    dmDatabase->PurgeErrRecords(30);

    // The window that other programs find by the caption (single instance, WM_ASSIST_COMMAND).
    FWindow = std::make_unique<TFrmQuorlanWindow>(this);
    // Without the private runtime folder no Dremont can reach the task manager: no job could run.
    QString runtimeError;
    // An empty path means failure, and runtimeError then holds the reason. The error is recorded
    // and shown, and start-up continues.
    if (MessageRuntimeDir(&runtimeError).isEmpty()) {
        const QString text = QStringLiteral("消息目录不可用，无法打印：") + runtimeError;
        qCWarning(lcQuorlan) << "runtime folder:" << runtimeError;
        dmDatabase->WriteErrRecord(QString(), QString(), QString(), QStringLiteral("TFrmQuorlan.FormCreate"),
                                   text);
        ShowMsgBox(text, 3, this);
    }
    // Jobs are journaled from before the service starts; those an earlier run accepted and never saw
    // end are recorded now and told in one balloon (once the tray icon is there).
    if (SysManage && SysManage->ReportManage()) {
        const QString unfinished =
            SysManage->ReportManage()->OpenJournal(TSysManage::Folder() + QStringLiteral("TaskJournal"));
        if (!unfinished.isEmpty())
            ShowTrayBalloon(unfinished);
    }

    // Both timers are single-shot. tmrUpgrade fires once, one second after start-up. tmrShowIndex
    // paces the animation frames 200 ms apart.
    tmrUpgrade.setSingleShot(true);
    tmrUpgrade.setInterval(1000);
    connect(&tmrUpgrade, &QTimer::timeout, this, &TFrmQuorlan::tmrUpgradeTimer);
    tmrShowIndex.setSingleShot(true);
    tmrShowIndex.setInterval(200);
    connect(&tmrShowIndex, &QTimer::timeout, this, &TFrmQuorlan::tmrShowIndexTimer);

    // The remaining start-up steps are skipped after a failure; the window exists all the same.
    QString failure;
    // Keeps the first error's text. A non-empty failure decides below whether the later steps run.
    const auto stopped = [&failure](const QString &text) {
        qCWarning(lcQuorlan) << "start-up stopped:" << text;
        failure = text;
    };
    try {
        // 3. Service state and messages.
        if (SysManage) {
            // These are registered before StartOnPort, so the service's first state report reaches
            // the form. Until BuildControls runs, that report is only stored, because
            // PaintServiceState returns early.
            SysManage->SetServerStateEvent([this](bool active, int port) { ShowServiceState(active, port); });
            SysManage->OnMessage = [this](const QString &text) { ShowMessageText(text); };
            // 4. The port.
            FPortText = QString::number(SysManage->ReadPort());
        }
        // 5. Start the service and keep the port.
        StartOnPort(FPortText);
    } catch (const Exception &e) {
        stopped(e.message());
    } catch (const std::exception &e) {
        stopped(QString::fromUtf8(e.what()));
    }

    // The controls are built even after a failure, so the window and tray icon exist to show it.
    // The failure box then gets the form as its parent, and the return skips steps 6 to 9.
    BuildControls();
    if (!failure.isEmpty()) {
        ShowMsgBox(failure, 3, this);
        return;
    }
    // Failures from here on are shown, but the steps before them have already taken effect.
    try {
        // 6. The autostart entry.
        if (SysManage && !SysManage->IsAutoRun())
            SysManage->SetAutoRun(true);
        // 7. The updater, one second from now.
        tmrUpgrade.start();
        // 8. Task reports become tray animation and balloons.
        if (SysManage && SysManage->ReportManage()) {
            // These hooks replace any earlier ones. The destructor sets all three back to null.
            SysManage->ReportManage()->OnTaskStart = [this](TReportOperator op) { AnimateTrayForTask(op); };
            SysManage->ReportManage()->OnTaskEnd = [this](const QString &text) { ShowTrayBalloon(text); };
            SysManage->ReportManage()->OnTaskFailed = [this](const QString &text) { ShowTrayBalloon(text); };
            // A Dremont waits for the next job, once the start (and the updater's look) is over.
            SysManage->ReportManage()->KeepSpare(5000);
        }
        // 9. The version.
        lblVersion->setText(QStringLiteral("版本号：") +
                            GetFileVersionStr(QCoreApplication::applicationFilePath()));
    } catch (const Exception &e) {
        stopped(e.message());
        ShowMsgBox(failure, 3, this);
    } catch (const std::exception &e) {
        stopped(QString::fromUtf8(e.what()));
        ShowMsgBox(failure, 3, this);
    }
}

TFrmQuorlan::~TFrmQuorlan()
{
    // FormDestroy: the local database goes with the form, after the service has stopped.
    tmrShowIndex.stop();
    tmrUpgrade.stop();
    // The message window goes first, so no WM_ASSIST_COMMAND reaches a form that is being torn
    // down.
    FWindow.reset();
    // main deletes SysManage only after the form, so these callbacks are cleared here to keep it
    // from calling into a destroyed form.
    if (SysManage && SysManage->ReportManage()) {
        SysManage->ReportManage()->OnTaskStart = nullptr;
        SysManage->ReportManage()->OnTaskEnd = nullptr;
        SysManage->ReportManage()->OnTaskFailed = nullptr;
    }
    if (SysManage) {
        SysManage->OnMessage = nullptr;
        // The state event is cleared only while a server object exists.
        if (SysManage->WebSocketServer())
            SysManage->SetServerStateEvent(nullptr);
    }
    // The global is cleared only if it still points at this form's database, never one set
    // elsewhere.
    if (dmDatabase == FDatabase.get())
        dmDatabase = nullptr;
    FDatabase.reset();
    if (FrmQuorlan == this)
        FrmQuorlan = nullptr;
}

void TFrmQuorlan::BuildControls()
{
    const QIcon icon = QuorlanAppIcon();
    setWindowIcon(icon);
    // The window has a fixed size and no frame. The title row below supplies dragging and the
    // close button.
    setFixedSize(450, 259);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setStyleSheet(QStringLiteral("TFrmQuorlan { border: 1px solid rgb(32,143,255); }"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    // Title bar with the close button.
    auto *title = new QWidget(this);
    title->setFixedHeight(42);
    title->setAutoFillBackground(true);
    QPalette tp = title->palette();
    tp.setColor(QPalette::Window, QColor(32, 143, 255));
    title->setPalette(tp);
    auto *titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    rpnTitle = new QLabel(QStringLiteral("  OrviQuorlan"), title);
    rpnTitle->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    rpnTitle->installEventFilter(this);
    // The index order is [0] normal, [1] hover, [2] pressed. eventFilter picks the pictures by
    // these indexes.
    FClose[0] = DrawButton(QSize(50, 42), QStringLiteral("×"), QColor(32, 143, 255));
    FClose[1] = DrawButton(QSize(50, 42), QStringLiteral("×"), QColor(232, 17, 35));
    FClose[2] = DrawButton(QSize(50, 42), QStringLiteral("×"), QColor(170, 10, 25));
    imgClose = new QLabel(title);
    imgClose->setFixedSize(50, 42);
    imgClose->setPixmap(FClose[0]);
    imgClose->installEventFilter(this);
    titleLayout->addWidget(rpnTitle, 1);
    titleLayout->addWidget(imgClose);
    outer->addWidget(title);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 16, 24, 8);
    bodyLayout->setSpacing(10);

    auto *portRow = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("服务端口："), body);
    // It starts with the port that start-up read and passed to StartOnPort.
    redtPort = new QLineEdit(FPortText, body);
    // Five characters are enough for the highest port, 65535.
    redtPort->setMaxLength(5);
    redtPort->setToolTip(QStringLiteral("范围（1-65535）"));
    redtPort->setFixedWidth(120);
    // The filter handles Escape, Enter and the character check for this box.
    redtPort->installEventFilter(this);
    // Every edit clears the status message and empties the box when its text stops being an
    // integer.
    connect(redtPort, &QLineEdit::textChanged, this, &TFrmQuorlan::redtPortChange);
    FSave[0] = DrawButton(QSize(70, 32), QStringLiteral("保存"), QColor(32, 143, 255));
    FSave[1] = DrawButton(QSize(70, 32), QStringLiteral("保存"), QColor(64, 160, 255));
    FSave[2] = DrawButton(QSize(70, 32), QStringLiteral("保存"), QColor(16, 110, 210));
    imgSave = new QLabel(body);
    imgSave->setFixedSize(70, 32);
    imgSave->setPixmap(FSave[0]);
    imgSave->installEventFilter(this);
    portRow->addWidget(Label1);
    portRow->addWidget(redtPort);
    portRow->addSpacing(12);
    portRow->addWidget(imgSave);
    portRow->addStretch(1);
    bodyLayout->addLayout(portRow);

    auto *phoneRow = new QHBoxLayout;
    Label3 = new QLabel(QStringLiteral("客服电话："), body);
    lblPhone1 = new QLabel(QStringLiteral("400-880-6688"), body);
    lblPhone2 = new QLabel(QStringLiteral("0571-8866-0099"), body);
    // These plain labels behave as links: eventFilter gives them the hover colour and copies the
    // number on release.
    for (QLabel *l : {lblPhone1, lblPhone2}) {
        l->setToolTip(QStringLiteral("点击复制号码"));
        l->setStyleSheet(kLinkNormal);
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }
    phoneRow->addWidget(Label3);
    phoneRow->addWidget(lblPhone1);
    phoneRow->addSpacing(12);
    phoneRow->addWidget(lblPhone2);
    phoneRow->addStretch(1);
    bodyLayout->addLayout(phoneRow);

    auto *urlRow = new QHBoxLayout;
    Label4 = new QLabel(QStringLiteral("Orvi官网："), body);
    lblURL = new QLabel(QStringLiteral("https://www.orvi.com.cn"), body);
    lblURL->setToolTip(QStringLiteral("点击打开网址"));
    lblURL->setStyleSheet(kLinkNormal);
    lblURL->setCursor(Qt::PointingHandCursor);
    lblURL->installEventFilter(this);
    urlRow->addWidget(Label4);
    urlRow->addWidget(lblURL);
    urlRow->addStretch(1);
    bodyLayout->addLayout(urlRow);

    lblVersion = new QLabel(QStringLiteral("版本号："), body);
    bodyLayout->addWidget(lblVersion);
    bodyLayout->addStretch(1);
    outer->addWidget(body, 1);

    // Status bar.
    auto *status = new QWidget(this);
    status->setFixedHeight(24);
    auto *statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(6, 0, 6, 0);
    // It starts with any message start-up produced before this label existed.
    rpnMsg = new QLabel(FMessageText, status);
    rpnMsg->setToolTip(FMessageText);
    rpnMsg->setStyleSheet(kStatusStyle);
    RzPanel5 = new QLabel(QStringLiteral(" 服务状态："), status);
    rpnServiceStatus = new QLabel(status);
    rpnPort = new QLabel(status);
    // Shows the state the service reported while the controls did not exist yet.
    PaintServiceState();
    rpnPort->setMinimumWidth(40);
    statusLayout->addWidget(rpnMsg, 1);
    statusLayout->addWidget(RzPanel5);
    statusLayout->addWidget(rpnServiceStatus);
    statusLayout->addWidget(rpnPort);
    outer->addWidget(status);

    // Tray icon and its menu. Where no tray exists, showing it is harmless.
    pmTrayIcon = new QMenu(this);
    miShow = pmTrayIcon->addAction(QStringLiteral("设置"));
    pmTrayIcon->addSeparator();
    miExit = pmTrayIcon->addAction(QStringLiteral("退出"));
    connect(miShow, &QAction::triggered, this, &TFrmQuorlan::miShowClick);
    connect(miExit, &QAction::triggered, this, &TFrmQuorlan::CloseForGood);
    connect(pmTrayIcon, &QMenu::aboutToShow, this, &TFrmQuorlan::pmTrayIconPopup);

    // Frames 0 and 1 are up arrows, blue then green, for uploads. Frames 2 and 3 are down arrows
    // for downloads.
    FImages[0] = DrawArrowIcon(true, QColor(32, 143, 255));
    FImages[1] = DrawArrowIcon(true, QColor(0, 180, 90));
    FImages[2] = DrawArrowIcon(false, QColor(32, 143, 255));
    FImages[3] = DrawArrowIcon(false, QColor(0, 180, 90));

    RzTrayIcon = new QSystemTrayIcon(icon, this);
    RzTrayIcon->setToolTip(QStringLiteral("Quorlan"));
    RzTrayIcon->setContextMenu(pmTrayIcon);
    connect(RzTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            miShowClick();
    });
    // After this, RzTrayIcon is set, so the queued balloons replayed below are shown rather than
    // queued again.
    RzTrayIcon->show();
    // What the start had to tell before the tray icon was there.
    for (const QString &text : std::exchange(FEarlyBalloons, {}))
        ShowTrayBalloon(text);

    // Centres the window in the primary screen's available area. Without a screen it stays where
    // it is.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

qint64 TFrmQuorlan::WMAssistCommand(quint64 wParam)
{
    switch (wParam) {
    case 1:
        // 2 is the answer the single-instance test expects from a running Quorlan to request 1.
        return 2;
    case 3:
        ShowForm();
        return 0;
    case 4:
        hide();
        return 0;
    case 5:
        // Posted to ourselves, so the sender is answered before the program winds down.
        QMetaObject::invokeMethod(this, &TFrmQuorlan::CloseForGood, Qt::QueuedConnection);
        return 0;
    default:
        // Unknown requests are answered with 0 and change nothing.
        return 0;
    }
}

void TFrmQuorlan::CloseForGood()
{
    // The flag makes closeEvent accept instead of hiding. The quit ends exec in main, which then
    // runs SysManage's tear-down before deleting the form.
    FCloseForGood = true;
    close();
    QCoreApplication::quit();
}

HWND32 TFrmQuorlan::WindowHandle() const
{
    // 0 once the message window has been released.
    return FWindow ? FWindow->handle() : 0;
}

QString TFrmQuorlan::StatusText() const
{
    return rpnMsg->text();
}

QString TFrmQuorlan::PortText() const
{
    return redtPort->text();
}

void TFrmQuorlan::SetPortText(const QString &text)
{
    redtPort->setText(text);
}

void TFrmQuorlan::SaveAndStart()
{
    StartOnPort(redtPort->text());
}

// Example: "8080" starts the service on 8080 and then saves it, while "0", "70000" or "abc" only
// show the range message. A StartServer that throws skips WritePort, so a port that failed is not
// saved.
void TFrmQuorlan::StartOnPort(const QString &portText)
{
    // An earlier message is cleared first, so only this attempt's result remains visible.
    ShowMessageText(QString());
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        ShowMessageText(QStringLiteral("请输入正确的端口号，范围（1-65535）"));
        return;
    }
    // Without SysManage, a valid port is accepted but nothing is started or saved.
    if (!SysManage)
        return;
    SysManage->StartServer(port);
    SysManage->WritePort(port);
}

void TFrmQuorlan::imgSaveClick()
{
    // Errors from starting the service are shown to the user rather than passed to Qt's event
    // loop.
    try {
        SaveAndStart();
    } catch (const Exception &e) {
        ShowMsgBox(e.message(), 3, this);
    } catch (const std::exception &e) {
        ShowMsgBox(QString::fromUtf8(e.what()), 3, this);
    }
}

void TFrmQuorlan::ShowServiceState(bool active, int port)
{
    FServiceActive = active;
    FServicePort = port;
    PaintServiceState();
    if (active)
        UiTrace({QStringLiteral("service"), QStringLiteral("开启"), QString::number(port)});
    else
        UiTrace({QStringLiteral("service"), QStringLiteral("关闭"), QString()});
}

// The status bar's state and port, once the controls are there.
void TFrmQuorlan::PaintServiceState()
{
    // Calls made before BuildControls only keep the state; BuildControls paints it later.
    if (!rpnServiceStatus)
        return;
    if (FServiceActive) {
        rpnServiceStatus->setText(QStringLiteral("开启"));
        rpnServiceStatus->setStyleSheet(QStringLiteral("color: green;"));
        rpnPort->setText(QString::number(FServicePort));
    } else {
        rpnServiceStatus->setText(QStringLiteral("关闭"));
        rpnServiceStatus->setStyleSheet(QStringLiteral("color: red;"));
        rpnPort->clear();
    }
}

void TFrmQuorlan::ShowMessageText(const QString &text)
{
    FMessageText = text;
    if (rpnMsg) {
        rpnMsg->setText(text);
        rpnMsg->setToolTip(text);
    }
    UiTrace({QStringLiteral("status"), text});
}

bool TFrmQuorlan::RunUpdater()
{
    // The updater's file name is matched without regard to case within the program folder.
    const QString path = FindPathIgnoringCase(TSysManage::Folder(), QStringLiteral("Lumbrel"));
    // Records the detailed info in the local database when it is open, shows the shorter text, and
    // always yields false.
    auto fail = [this](const QString &info, const QString &shown) {
        if (dmDatabase)
            dmDatabase->WriteErrRecord(QString(), QString(), QString(), QStringLiteral("升级"), info);
        ShowMsgBox(shown, 1, this);
        return false;
    };
    if (!QFileInfo(path).isFile()) {
        const QString text = QStringLiteral("找不到升级模块，请联系系统管理人员解决！");
        return fail(text, text);
    }
    try {
        // Separate arguments, never through a shell.
        const QStringList args{QString::number(WindowHandle()), QStringLiteral("UpgradeInfo"),
                               QStringLiteral("Quorlan"), QStringLiteral("Quorlan")};
        const int result = StartProgram(path, args);
        // Only a result above 31 counts as started. Any other result is recorded and shown as an
        // error.
        if (result > 31)
            return true;
        const QString text = QStringLiteral("调用升级模块时返回值异常，请联系系统管理人员解决！");
        return fail(text, text);
    } catch (const Exception &e) {
        // The record keeps the exception's message, while the user sees only the generic text.
        return fail(QStringLiteral("调用升级模块时报错：") + e.message(),
                    QStringLiteral("调用升级模块时发生异常，请联系系统管理人员解决！"));
    }
}

void TFrmQuorlan::tmrUpgradeTimer()
{
    // The result of RunUpdater is not used: a failure has already been recorded and shown by it.
    tmrUpgrade.stop();
    RunUpdater();
}

void TFrmQuorlan::AnimateTrayForTask(TReportOperator op)
{
    // Operators other than upload and download leave the tray icon as it is.
    if (op == roUpload)
        StartTrayAnimation(0, 1);
    else if (op == roDownload)
        StartTrayAnimation(2, 3);
}

void TFrmQuorlan::SetTrayPicture(int index)
{
    // Any index outside 0..3, such as the -1 that ends an animation, restores the program icon.
    if (index >= 0 && index < 4) {
        RzTrayIcon->setIcon(QIcon(FImages[index]));
        UiTrace({QStringLiteral("icon"), QString::number(index)});
    } else {
        RzTrayIcon->setIcon(QuorlanAppIcon());
        UiTrace({QStringLiteral("icon"), QStringLiteral("normal")});
    }
}

void TFrmQuorlan::StartTrayAnimation(int a, int b)
{
    // A new task arriving mid-animation restarts it from its first frame.
    tmrShowIndex.stop();
    AnimPhase = 0;
    AnimFrameA = a;
    AnimFrameB = b;
    SetTrayPicture(a);
    tmrShowIndex.start(200);
}

// Traced for frames 0 and 1: the start shows 0, at 200 ms 1 is shown (phase 1), at 400 ms 0 again
// (phase 2), and at 600 ms the normal icon returns.
void TFrmQuorlan::tmrShowIndexTimer()
{
    tmrShowIndex.stop();
    switch (AnimPhase) {
    case 0:
        SetTrayPicture(AnimFrameB);
        AnimPhase = 1;
        tmrShowIndex.start(200);
        break;
    case 1:
        SetTrayPicture(AnimFrameA);
        AnimPhase = 2;
        tmrShowIndex.start(200);
        break;
    default:
        AnimPhase = 0;
        SetTrayPicture(-1);
        break;
    }
}

void TFrmQuorlan::ShowTrayBalloon(const QString &text)
{
    // Before BuildControls creates the tray icon, texts are queued and shown once it exists.
    if (!RzTrayIcon) {
        FEarlyBalloons << text;
        return;
    }
    // Each balloon stays for 10 seconds.
    RzTrayIcon->showMessage(kTitle, text, QSystemTrayIcon::Information, 10000);
    UiTrace({QStringLiteral("balloon"), kTitle, text, QStringLiteral("10000")});
}

void TFrmQuorlan::ShowForm()
{
    // A minimised window comes back as it was before.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool TFrmQuorlan::FormOutOfSight() const
{
    return isHidden() || isMinimized();
}

void TFrmQuorlan::miShowClick()
{
    // Does nothing while the window is already visible and not minimised.
    if (FormOutOfSight())
        ShowForm();
}

void TFrmQuorlan::pmTrayIconPopup()
{
    // "设置" is enabled only while the window is hidden or minimised, so the menu never offers to
    // show a window that is already in sight.
    miShow->setEnabled(FormOutOfSight());
}

void TFrmQuorlan::redtPortChange(const QString &text)
{
    ShowMessageText(QString());
    bool ok = false;
    // Any text that does not parse as an integer empties the box. For example, "12." typed through
    // the filter fails toInt and is cleared.
    text.toInt(&ok);
    if (!text.isEmpty() && !ok)
        redtPort->clear();
}

void TFrmQuorlan::lblURLClick()
{
    ShowMessageText(QString());
    // The label's own text is the address, handed to the desktop's default handler.
    QDesktopServices::openUrl(QUrl(lblURL->text()));
}

void TFrmQuorlan::lblPhoneClick(QLabel *label)
{
    ShowMessageText(QString());
    QClipboard *clip = QGuiApplication::clipboard();
    clip->setText(label->text());
    // The message repeats what the clipboard holds after the copy.
    ShowMessageText(QStringLiteral("已复制：") + clip->text());
}

void TFrmQuorlan::closeEvent(QCloseEvent *event)
{
    // Every close that does not come from CloseForGood, including Escape and the close button,
    // ends up here.
    if (!FCloseForGood) {
        // Closing only hides the window; Quorlan keeps running.
        event->ignore();
        hide();
        return;
    }
    event->accept();
}

void TFrmQuorlan::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // close() only hides the window here, because closeEvent ignores it.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFrmQuorlan::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    UiTrace({QStringLiteral("window"), QStringLiteral("shown")});
}

void TFrmQuorlan::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    UiTrace({QStringLiteral("window"), QStringLiteral("hidden")});
}

bool TFrmQuorlan::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == redtPort) {
        if (type == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape) {
                close();
                return true;
            }
            // Enter saves, as "保存" does.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                imgSaveClick();
                return true;
            }
            const QString text = key->text();
            // Digits, "." and backspace are typed; other printable keys are dropped.
            if (!text.isEmpty() && text.at(0).isPrint()) {
                const QChar c = text.at(0);
                // Only ASCII digits and "." get through. Full-width digits count as digits but lie
                // above 127, so they are dropped too.
                if (!(c.isDigit() && c.unicode() < 128) && c != u'.')
                    return true;
            }
        } else if (type == QEvent::FocusIn) {
            // Deferred until after the focus event has been handled, so the selection Qt makes on
            // focus is replaced by a cursor at the end.
            if (redtPort->hasSelectedText())
                QTimer::singleShot(0, redtPort, [this] { redtPort->end(false); });
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == rpnTitle && type == QEvent::MouseButtonPress) {
        // Drag the borderless window by its title.
        if (QWindow *w = windowHandle())
            w->startSystemMove();
        return true;
    }
    if (watched == imgSave || watched == imgClose) {
        const bool save = watched == imgSave;
        QLabel *img = save ? imgSave : imgClose;
        const QPixmap *pics = save ? FSave : FClose;
        // The area within which a release counts as a click, in the label's own coordinates.
        const QSize area = save ? QSize(80, 40) : QSize(50, 42);
        switch (type) {
        case QEvent::Enter:
            img->setPixmap(pics[1]);
            break;
        case QEvent::Leave:
            img->setPixmap(pics[0]);
            break;
        case QEvent::MouseButtonPress:
            img->setPixmap(pics[2]);
            break;
        case QEvent::MouseButtonRelease: {
            const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
            // A release counts as a click only while the pointer is still inside the area.
            // Elsewhere the press is simply abandoned.
            if (pos.x() >= 0 && pos.x() <= area.width() && pos.y() >= 0 && pos.y() <= area.height()) {
                img->setPixmap(pics[1]);
                if (save)
                    imgSaveClick();
                else
                    close();
            }
            break;
        }
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == lblURL || watched == lblPhone1 || watched == lblPhone2) {
        auto *label = static_cast<QLabel *>(watched);
        if (type == QEvent::Enter)
            label->setStyleSheet(kLinkHover);
        else if (type == QEvent::Leave)
            label->setStyleSheet(kLinkNormal);
        else if (type == QEvent::MouseButtonRelease) {
            // A release on the URL opens it, and a release on a phone label copies its number.
            if (label == lblURL)
                lblURLClick();
            else
                lblPhoneClick(label);
        }
    }
    return QWidget::eventFilter(watched, event);
}
