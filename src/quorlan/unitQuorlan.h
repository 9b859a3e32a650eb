#pragma once
// Quorlan's tray form: start-up and shut-down share of the program, the settings window (service port,
// state, version, contact) and the tray icon with its menu, animation and balloons.
//
// The form is hidden at start; the tray icon is the user interface. It runs fully where no system tray
// exists. WM_ASSIST_COMMAND reaches it through a message window captioned "OrviQuorlan":
// 1 answers 2, 3 shows the form (also a minimised one), 4 hides it, 5 quits.
//
// UI trace: when the environment variable QUORLAN_UI_TRACE names a file, every change a person would
// see is appended to it, one line each, fields separated by a tab, the first the time in ms since the
// epoch:  icon <index>|normal;  balloon <title> <text> <ms>;  status <text>;  service 开启|关闭 <port>;
//         window shown|hidden.

#include "MessageLayer.h"
#include "unitPublicData.h"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QSystemTrayIcon;
class TdmDatabase;
class TFrmQuorlanWindow;

// Appends one line to the UI trace file (no-op unless QUORLAN_UI_TRACE is set).
void UiTrace(const QStringList &fields);

class TFrmQuorlan : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmQuorlan(QWidget *parent = nullptr); // FormCreate
    ~TFrmQuorlan() override;                         // FormDestroy

    // WM_ASSIST_COMMAND to the main form.
    qint64 WMAssistCommand(quint64 wParam);

    void SaveAndStart(); // with the port field's text
    void imgSaveClick(); // SaveAndStart with a failure shown in a message box
    void ShowServiceState(bool active, int port);
    void ShowMessageText(const QString &text);
    bool RunUpdater();
    void AnimateTrayForTask(TReportOperator op);
    void StartTrayAnimation(int a, int b);
    void ShowTrayBalloon(const QString &text);

    // Shows the settings window, bringing a minimised one back, above the others.
    void ShowForm();
    // Hidden or minimised: what "设置" and the tray's double click bring back.
    bool FormOutOfSight() const;

    // Closes the form for good: the message loop ends and Quorlan quits.
    void CloseForGood();

    HWND32 WindowHandle() const;
    QString StatusText() const;
    QString PortText() const;
    void SetPortText(const QString &text);

    // Controls (names as the rest of the system knows them).
    QLabel *rpnTitle = nullptr;
    QLabel *imgClose = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *redtPort = nullptr;
    QLabel *imgSave = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *lblPhone1 = nullptr;
    QLabel *lblPhone2 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *lblURL = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *rpnMsg = nullptr;
    QLabel *RzPanel5 = nullptr;
    QLabel *rpnServiceStatus = nullptr;
    QLabel *rpnPort = nullptr;
    QSystemTrayIcon *RzTrayIcon = nullptr;
    QMenu *pmTrayIcon = nullptr;
    QAction *miShow = nullptr;
    QAction *miExit = nullptr;
    QTimer tmrUpgrade;
    QTimer tmrShowIndex;

    int AnimFrameA = 0;
    int AnimFrameB = 0;
    int AnimPhase = 0;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The controls, their pictures and the tray icon, showing what the start has done so far.
    void BuildControls();
    void StartOnPort(const QString &portText);
    void PaintServiceState();
    void tmrUpgradeTimer();
    void tmrShowIndexTimer();
    void miShowClick();
    void pmTrayIconPopup();
    void redtPortChange(const QString &text);
    void lblURLClick();
    void lblPhoneClick(QLabel *label);
    void SetTrayPicture(int index); // -1: the normal icon

    std::unique_ptr<TFrmQuorlanWindow> FWindow;
    std::unique_ptr<TdmDatabase> FDatabase;
    QPixmap FImages[4];
    QPixmap FSave[3];
    QPixmap FClose[3];
    bool FCloseForGood = false;
    // What the controls show, kept also before they exist.
    QString FPortText = QStringLiteral("8889");
    QString FMessageText;
    bool FServiceActive = false;
    int FServicePort = 0;
    QStringList FEarlyBalloons; // balloons of the start before the tray icon was there
};

extern TFrmQuorlan *FrmQuorlan;

// The icons drawn for the tray: the normal one and the four animation pictures.
QIcon QuorlanAppIcon();
