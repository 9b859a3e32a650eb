/*
 * Builds, checks and removes a per-user desktop entry in the autostart folder below the XDG config
 * home, whose Exec line names the running program. AutostartExecValue builds that line both for
 * writing and for checking, so AutostartHoldsRunningProgram compares the stored text and a fresh
 * one as plain strings. Names go through isUsableName before the file system is touched.
 */
#include "Autostart.h"

#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

bool isUsableName(const QString &name)
{
    // AutostartEntryPath joins the name into the path unchanged, so each function that reads,
    // writes or removes the file checks it here first.
    return IsSafePathComponent(name);
}

QString configHome()
{
    const QString xdg = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // An empty or relative XDG_CONFIG_HOME is ignored: set to "cfg", the result is still
    // $HOME/.config.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

// Desktop-entry string values escape the backslash and control characters.
QString escapeValue(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString readExecValue(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each group header switches inEntry, so only Exec keys inside [Desktop Entry] count. The
    // first one is returned still escaped, in the form AutostartExecValue produces, and a key
    // written with spaces, as "Exec = x", does not match.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).remove(u'\n').remove(u'\r');
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Exec="))) {
            return line.mid(5);
        }
    }
    return {};
}

} // namespace

QString AutostartEntryPath(const QString &name)
{
    return configHome() + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

QString AutostartExecValue(const QString &programPath)
{
    // Inside double quotes the Exec format reserves " ` $ and \ (escaped with a backslash), and %
    // introduces field codes (written %%). The string-value escaping comes on top.
    QString quoted;
    for (const QChar c : programPath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    // Example: /opt/a"b%c becomes /opt/a\"b%%c, is wrapped in double quotes, and escapeValue then
    // doubles the backslash, giving "/opt/a\\"b%%c".
    return escapeValue(u'"' + quoted + u'"');
}

QString RunningProgramPath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Without an application object the path comes from the /proc/self/exe link; symLinkTarget
    // gives an empty string when it cannot be read.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

bool AutostartHoldsRunningProgram(const QString &name)
{
    if (!isUsableName(name))
        return false;
    // A missing or unreadable entry reads as empty, which never equals the Exec value, since that
    // always holds at least the two quotes.
    return readExecValue(AutostartEntryPath(name)) == AutostartExecValue(RunningProgramPath());
}

bool WriteAutostartEntry(const QString &name, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!isUsableName(name))
        return fail(QStringLiteral("not a usable entry name: %1").arg(name));
    const QString path = AutostartEntryPath(name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("cannot create the folder of %1").arg(path));
    // QSaveFile writes beside the target and replaces it only at commit(); a failed write shows up
    // there as a failed commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + escapeValue(name) + u'\n';
    text += QStringLiteral("Exec=") + AutostartExecValue(RunningProgramPath()) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    if (!file.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    if (error)
        error->clear();
    return true;
}

bool RemoveAutostartEntry(const QString &name)
{
    if (!isUsableName(name))
        return false;
    const QString path = AutostartEntryPath(name);
    // An entry that was already absent also counts as removed; false only when the file is still
    // there afterwards.
    return QFile::remove(path) || !QFile::exists(path);
}
