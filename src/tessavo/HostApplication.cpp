/*
 * Decides once, at construction, whether widgets can be shown: an existing Qt application is
 * reused only when it is a QApplication owned by the calling thread, otherwise the reason is kept
 * in m_error. With no application at all, the object makes one of its own, but only when one of
 * the display variables is set.
 */
#include "HostApplication.h"

#include <QApplication>
#include <QThread>

#include <cstdlib>

namespace {

// Qt keeps references to argc and argv for the whole life of the application, so they live in
// static storage and not on the stack.
int g_argc = 1;
char g_arg0[] = "Tessavo";
char *g_argv[] = {g_arg0, nullptr};

bool hasEnv(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v;
}

} // namespace

HostApplication::HostApplication()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app) {
        if (!qobject_cast<QApplication *>(app))
            m_error = QStringLiteral("程序的 Qt 应用没有图形界面");
        else if (QThread::currentThread() != app->thread())
            m_error = QStringLiteral("须在程序的界面线程中调用");
        return;
    }
    // Qt ends the whole process when it finds no display: look before making the application.
    if (!hasEnv("QT_QPA_PLATFORM") && !hasEnv("DISPLAY") && !hasEnv("WAYLAND_DISPLAY")) {
        m_error = QStringLiteral("没有可用的显示（DISPLAY、WAYLAND_DISPLAY 或 QT_QPA_PLATFORM）");
        return;
    }
    m_own = std::make_unique<QApplication>(g_argc, g_argv);
}

HostApplication::~HostApplication() = default;
