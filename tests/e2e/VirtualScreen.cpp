#include "VirtualScreen.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

VirtualScreen::~VirtualScreen()
{
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000))
            m_xvfb.kill();
        m_xvfb.waitForFinished(5000);
    }
}

bool VirtualScreen::start(QString *error)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        *error = QStringLiteral("Xvfb or xdotool is missing (scripts/install-deps.sh)");
        return false;
    }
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
    return env;
}

QString VirtualScreen::xdotool(const QStringList &arguments) const
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(20000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QString VirtualScreen::waitForWindow(const QString &caption) const
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QLatin1Char('^') + caption + QLatin1Char('$')})
        .section(u'\n', 0, 0);
}

bool VirtualScreen::windowShown(const QString &caption) const
{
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
    env.insert(environment());
    grab.setProcessEnvironment(env);
    grab.start(QStringLiteral(SCREENGRAB), {path});
    return grab.waitForFinished(20000) && grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0;
}
