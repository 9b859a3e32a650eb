#pragma once
// A virtual desktop for the programs a test starts: an X screen of 1366 x 768 (Xvfb) and a session bus,
// as every desktop has one, with a user's hands (xdotool: the pointer and the keyboard) and eyes (a
// picture of the whole screen).

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class VirtualScreen
{
public:
    ~VirtualScreen();

    // Starts Xvfb on a display number no other run uses, and a session bus.
    bool start(QString *error);
    QString display() const { return m_display; }
    // DISPLAY, QT_QPA_PLATFORM and DBUS_SESSION_BUS_ADDRESS for a Qt program that is to show its
    // windows on this screen.
    QProcessEnvironment environment() const;

    // Runs xdotool on this screen; its output (empty when it did not end within 20 seconds).
    QString xdotool(const QStringList &arguments) const;
    // The shown top-level window with this caption, waiting up to 20 seconds for it; empty when none.
    QString waitForWindow(const QString &caption) const;
    // Whether a top-level window with this caption is shown now.
    bool windowShown(const QString &caption) const;
    // Clicks at a point of the top-level window with this caption (in the window's coordinates).
    bool clickInWindow(const QString &caption, const QPoint &at, int clicks = 1) const;
    // Gives the keyboard to the window with this caption and presses the keys, one xdotool key name
    // each ("Return", "Escape", "ctrl+a"); text is typed as it stands.
    bool pressKeys(const QString &caption, const QStringList &keys) const;
    bool typeText(const QString &caption, const QString &text) const;
    // A PNG picture of the whole screen.
    bool screenshot(const QString &path) const;

private:
    QProcess m_xvfb;
    QString m_display;
    QProcess m_bus;
    QString m_busAddress;
};
