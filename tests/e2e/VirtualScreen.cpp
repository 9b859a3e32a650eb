/*
 * Gives tests a private X display and session bus. start() launches dbus-daemon and reads its
 * address, then starts Xvfb on an unused display number and waits for its socket to appear.
 * environment() passes that display and bus to the programs under test. The xdotool helpers run
 * xdotool against the same display; the window actions first look up the window by its exact
 * caption, and screenshot() runs the grabber with the screen's environment.
 */
#include "VirtualScreen.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

VirtualScreen::~VirtualScreen()
{
    StopProcess(m_bus, 5000);
    StopProcess(m_xvfb, 5000);
}

bool VirtualScreen::start(QString *error)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (xvfb.isEmpty() || bus.isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        *error = QStringLiteral("Xvfb, dbus-daemon or xdotool is missing (scripts/install-deps.sh)");
        return false;
    }
    // Without a session bus, a Qt program on an X display has the bus library start one for it: a
    // fork of the program's bus thread that, in a build with the address sanitizer, can stop for good
    // before it runs the starter, and the program's start with it.
    m_bus.start(
        bus, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // The wait ends when a line can be read or the daemon has exited; the last canReadLine() tells
    // the two apart, so a daemon that quits without printing counts as failure.
    if (!m_bus.waitForStarted(10000) ||
        !WaitFor([this] { return m_bus.canReadLine() || m_bus.state() != QProcess::Running; }, 15000) ||
        !m_bus.canReadLine()) {
        *error = QStringLiteral("dbus-daemon started no session bus");
        return false;
    }
    // With --print-address=1 the daemon writes its bus address as the first line on stdout;
    // trimming drops the newline.
    m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
    // A display number that no other run uses.
    for (int n = 100 + int(QCoreApplication::applicationPid() % 400);; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        m_display = QStringLiteral(":%1").arg(n);
        break;
    }
    m_xvfb.start(xvfb, {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1366x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_xvfb.waitForStarted(10000)) {
        *error = QStringLiteral("Xvfb did not start");
        return false;
    }
    // Xvfb is ready once its socket exists; mid(1) drops the ":" so ":445" gives "X445".
    if (!WaitFor([this] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + m_display.mid(1)); },
                 15000)) {
        *error = QStringLiteral("Xvfb opened no display");
        return false;
    }
    return true;
}

QProcessEnvironment VirtualScreen::environment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return env;
}

QString VirtualScreen::xdotool(const QStringList &arguments) const
{
    QProcess tool;
    // Only DISPLAY is replaced in the system environment; xdotool does not need the bus or the Qt
    // platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    // A run that takes longer than 20 seconds returns empty, the same as a run that printed
    // nothing.
    if (!tool.waitForFinished(20000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QString VirtualScreen::waitForWindow(const QString &caption) const
{
    // The ^…$ anchors make the caption match whole; --sync blocks until such a window is mapped,
    // and only the first window id is kept.
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QLatin1Char('^') + caption + QLatin1Char('$')})
        .section(u'\n', 0, 0);
}

bool VirtualScreen::windowShown(const QString &caption) const
{
    // Without --sync this answers immediately instead of waiting for the window.
    return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QLatin1Char('^') + caption + QLatin1Char('$')})
                .isEmpty();
}

bool VirtualScreen::clickInWindow(const QString &caption, const QPoint &at, int clicks) const
{
    // The window is found by its caption once it is mapped; the pointer moves into it and clicks.
    const QString window = waitForWindow(caption);
    if (window.isEmpty())
        return false;
    // The move is relative to the window's origin; the click uses button 1 where the pointer is.
    // Results of the xdotool calls are ignored: true only means the window was found.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
             QString::number(at.x()), QString::number(at.y())});
    xdotool(
        {QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("1")});
    return true;
}

bool VirtualScreen::pressKeys(const QString &caption, const QStringList &keys) const
{
    const QString window = waitForWindow(caption);
    if (window.isEmpty())
        return false;
    // The window is focused first so the keys reach it; each key is pressed 50 ms after the
    // previous one.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + keys);
    return true;
}

bool VirtualScreen::typeText(const QString &caption, const QString &text) const
{
    const QString window = waitForWindow(caption);
    if (window.isEmpty())
        return false;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text});
    return true;
}

bool VirtualScreen::screenshot(const QString &path) const
{
    QProcess grab;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // environment() is laid over the system environment, so the grabber sees this display and bus;
    // success needs a normal exit with code 0 within 20 seconds.
    env.insert(environment());
    grab.setProcessEnvironment(env);
    grab.start(QStringLiteral(SCREENGRAB), {path});
    return grab.waitForFinished(20000) && grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0;
}
