// Quorlan's own windows at the desk: the real Quorlan on a virtual 1366 x 768 X screen, used with the
// keyboard as a person would (xdotool). The settings window saves a port typed into its port field
// with Enter and hides with Escape; Quorlan's message boxes answer Enter and Escape with their button.
// Pictures of the whole screen go to the test output.

#include "IniFile.h"
#include "MessageLayer.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "VirtualScreen.h"
#include "unitPublicData.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include "QuorlanRun.h"

using namespace QuorlanE2E;

namespace {
QString Shot(const QString &name)
{
    const QString dir = qEnvironmentVariable("QUORLAN_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    return dir + u'/' + name + QStringLiteral(".png");
}
} // namespace

class E2EDesk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(screen.start(&error), qPrintable(error));
    }

    void settingsWindowSavesWithEnter()
    {
        QuorlanRun run;
        QVERIFY(run.Prepare());
        run.Extra = screen.environment();
        const HWND32 wnd = run.Start();
        QVERIFY(wnd);
        QCOMPARE(SendMessage(wnd, WM_ASSIST_COMMAND, 3, 0), qint64(0)); // "设置"
        QVERIFY(!screen.waitForWindow(kCaption).isEmpty());

        const int port = FreeTcpPort();
        QVERIFY(screen.pressKeys(kCaption, {QStringLiteral("ctrl+a")}));
        QVERIFY(screen.typeText(kCaption, QString::number(port)));
        QVERIFY(screen.screenshot(Shot(QStringLiteral("desk-settings-port-typed"))));
        QVERIFY(screen.pressKeys(kCaption, {QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(run.Trace(QStringLiteral("service"))
                                     .contains(QStringList{QStringLiteral("开启"), QString::number(port)}),
                                 10000);
        QCOMPARE(IniFile(run.App + QStringLiteral("/Config.ini")).readInteger(u"ParamConfig", u"Port", 0),
                 port);
        QVERIFY(PortIsFree(run.Port)); // the old port is closed
        QVERIFY(screen.screenshot(Shot(QStringLiteral("desk-settings-port-saved"))));

        // Escape hides the window; Quorlan keeps serving.
        QVERIFY(screen.pressKeys(kCaption, {QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.windowShown(kCaption), 10000);
        QVERIFY(run.Trace(QStringLiteral("window")).contains(QStringList{QStringLiteral("hidden")}));
        QCOMPARE(run.Proc.state(), QProcess::Running);
    }

    // Without the updater Quorlan says so a second after its start, in a warning box with one button.
    void messageBoxAnswersTheKeyboard_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Enter") << QStringLiteral("Return");
        QTest::newRow("Enter of the keypad") << QStringLiteral("KP_Enter");
        QTest::newRow("Escape") << QStringLiteral("Escape");
    }

    void messageBoxAnswersTheKeyboard()
    {
        QFETCH(QString, key);
        QuorlanRun run;
        QVERIFY(run.Prepare());
        QVERIFY(QFile::remove(run.App + QStringLiteral("/Lumbrel")));
        run.Extra = screen.environment();
        run.ScriptedBoxes = false;
        QVERIFY(run.Start());
        const QString box = QStringLiteral("系统提示");
        QVERIFY2(!screen.waitForWindow(box).isEmpty(), "no message box");
        if (key == u"Return")
            QVERIFY(screen.screenshot(Shot(QStringLiteral("desk-msgbox-updater-missing"))));
        QVERIFY(screen.pressKeys(box, {key}));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.windowShown(box), 10000);
        QCOMPARE(run.Proc.state(), QProcess::Running);
    }

private:
    VirtualScreen screen;
};

int main(int argc, char *argv[])
{
    IsolatedEnvironment isolated;
    isolated.apply();
    gIsolated = &isolated;
    QCoreApplication app(argc, argv);
    E2EDesk test;
    return RunTests(&test, argc, argv);
}

#include "e2e_desk.moc"
