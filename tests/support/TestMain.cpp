#include "TestMain.h"

#include <QMutex>
#include <QStringList>

#include <vector>

namespace {

// The warnings the platform logs on its own, each a regular expression for a whole message, with the
// platform plugin (QT_QPA_PLATFORM) it comes with. Only what no test can avoid belongs here, each with
// the reason.
struct Noise
{
    const char *platform;
    const char *pattern;
};

const Noise kPlatformNoise[] = {
    // The offscreen plugin has no window system to ask: QWidget::raise(), a window's size hints and a
    // popup's (menu, combo box) keyboard grab are not supported there.
    {"offscreen", R"(This plugin does not support raise\(\))"},
    {"offscreen", R"(This plugin does not support propagateSizeHints\(\))"},
    {"offscreen", R"(This plugin does not support grabbing the keyboard)"},
    // QSystemTrayIcon's own X11 fallback connects to a signal only the xcb plugin's native interface has.
    {"offscreen",
     R"(QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged\(QScreen\*\))"},
};

// The entries of kPlatformNoise for the platform plugin of this test, as one pattern ("(?!)", which
// matches nothing, when there are none).
const QRegularExpression &PlatformNoise()
{
    static const QRegularExpression noise = [] {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        QStringList patterns;
        for (const Noise &entry : kPlatformNoise) {
            if (platform == entry.platform)
                patterns.append(QStringLiteral("(?:%1)").arg(QString::fromUtf8(entry.pattern)));
        }
        return QRegularExpression(patterns.isEmpty()
                                      ? QStringLiteral("(?!)")
                                      : QStringLiteral("\\A(?:%1)\\z").arg(patterns.join(u'|')));
    }();
    return noise;
}

QtMessageHandler g_testLog = nullptr; // Qt Test's own handler, which honours QTest::ignoreMessage
QRecursiveMutex g_mutex;              // guards g_allowed and Qt Test's lists against other threads
std::vector<const QRegularExpression *> g_allowed;

bool IsPlatformNoise(const QString &message)
{
    return PlatformNoise().match(message).hasMatch();
}

bool IsAllowed(const QString &message)
{
    QMutexLocker lock(&g_mutex);
    for (const QRegularExpression *pattern : g_allowed) {
        if (pattern->match(message).hasMatch())
            return true;
    }
    return false;
}

void Handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type != QtWarningMsg && type != QtCriticalMsg) || IsPlatformNoise(message) || IsAllowed(message)) {
        g_testLog(type, context, message);
        return;
    }
    // This very message fails the test unless the test expects it. Qt Test forgets what it was told to
    // fail on at the end of each test function (and data row), so it is told for each message, before
    // it looks for the message among the expected ones.
    QMutexLocker lock(&g_mutex);
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("\\A%1\\z").arg(QRegularExpression::escape(message))));
    g_testLog(QtWarningMsg, context, message);
}

} // namespace

void ExpectWarning(const QString &message)
{
    QTest::ignoreMessage(QtWarningMsg, message.toUtf8().constData());
}

void ExpectWarning(const QRegularExpression &pattern)
{
    QTest::ignoreMessage(QtWarningMsg, pattern);
}

AllowedWarnings::AllowedWarnings(const QRegularExpression &pattern) : m_pattern(pattern)
{
    QMutexLocker lock(&g_mutex);
    g_allowed.push_back(&m_pattern);
}

AllowedWarnings::~AllowedWarnings()
{
    QMutexLocker lock(&g_mutex);
    std::erase(g_allowed, &m_pattern);
}

int RunTests(QObject *testObject, int argc, char **argv)
{
    QTest::qInit(testObject, argc, argv); // Qt Test installs its message handler here
    g_testLog = qInstallMessageHandler(Handler);
    if (!g_testLog) // not logging (only when qInit ran no test): nothing to watch
        qInstallMessageHandler(nullptr);
    const int result = QTest::qRun();
    if (g_testLog)
        qInstallMessageHandler(g_testLog);
    QTest::qCleanup();
    return result;
}
