#include "GuiThread.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum class State { NotCreated, Creating, Ready, Failed };

struct Gui
{
    std::mutex mutex;
    std::condition_variable changed;
    bool claimed = false; // the thread has made itself Qt's main thread
    bool stopping = false;
    State state = State::NotCreated;
    QByteArray platform; // asked for while Creating
    QString failure;
    std::thread thread;
    std::atomic<std::thread::id> id{};           // read without the lock: the log's handler asks for it
    const std::function<void()> *task = nullptr; // the call waiting to run, or running
    bool taskDone = false;
    bool forked = false; // a child process of the host: the thread stayed with the parent
};

// Never destroyed: a thread stopped by a fatal error keeps it. LeakSanitizer is told so, or it would
// report it in every host that unloads the library.
Gui &TheGui()
{
    static Gui *gui = [] {
        auto *made = new Gui;
#ifdef __SANITIZE_ADDRESS__
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *gui;
}

QString Env(const char *name)
{
    return qEnvironmentVariable(name).trimmed();
}

// The folders Qt looks for platform plugins in.
bool PluginInstalled(const QStringList &files)
{
    QStringList folders;
    if (!Env("QT_QPA_PLATFORM_PLUGIN_PATH").isEmpty())
        folders << Env("QT_QPA_PLATFORM_PLUGIN_PATH");
    for (const QString &path : Env("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts))
        folders << path + QStringLiteral("/platforms");
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString &folder : std::as_const(folders))
        for (const QString &file : files)
            if (QFileInfo(QDir(folder).filePath(file)).isFile())
                return true;
    return false;
}

// A connection to the X display of DISPLAY, made with the X client library Qt's plugin uses. It is
// kept open until Qt's own connection is made: an X server with no client left resets itself (Xvfb, a
// display manager's greeter), and a client that connects while it resets is turned away.
class XDisplayProbe
{
public:
    XDisplayProbe() = default;
    XDisplayProbe(const XDisplayProbe &) = delete;
    XDisplayProbe &operator=(const XDisplayProbe &) = delete;
    ~XDisplayProbe() { close(); }

    bool open(QString *why)
    {
        close();
        const QString display = Env("DISPLAY");
        if (display.isEmpty()) {
            *why = QStringLiteral("没有 X 显示（DISPLAY 未设置）");
            return false;
        }
        m_library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            *why = QStringLiteral("缺少 X 客户端库 libxcb.so.1");
            return false;
        }
        using Connect = void *(*)(const char *, int *);
        using HasError = int (*)(void *);
        const auto connect = reinterpret_cast<Connect>(dlsym(m_library, "xcb_connect"));
        const auto hasError = reinterpret_cast<HasError>(dlsym(m_library, "xcb_connection_has_error"));
        m_disconnect = reinterpret_cast<Disconnect>(dlsym(m_library, "xcb_disconnect"));
        bool opens = false;
        if (connect && hasError && m_disconnect) {
            m_connection = connect(nullptr, nullptr);
            opens = m_connection && hasError(m_connection) == 0;
        }
        if (!opens) {
            close();
            *why = QStringLiteral("无法连接 X 显示 %1").arg(display);
        }
        return opens;
    }

    void close()
    {
        if (m_connection && m_disconnect)
            m_disconnect(m_connection);
        m_connection = nullptr;
        if (m_library)
            dlclose(m_library);
        m_library = nullptr;
    }

private:
    using Disconnect = void (*)(void *);
    void *m_library = nullptr;
    void *m_connection = nullptr;
    Disconnect m_disconnect = nullptr;
};

// Connects to the compositor's socket as a Wayland client would.
bool WaylandDisplayOpens(QString *why)
{
    const QString name =
        Env("WAYLAND_DISPLAY").isEmpty() ? QStringLiteral("wayland-0") : Env("WAYLAND_DISPLAY");
    QString path = name;
    if (!name.startsWith(u'/')) {
        const QString runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            *why = QStringLiteral("无法连接 Wayland 显示 %1（XDG_RUNTIME_DIR 未设置）").arg(name);
            return false;
        }
        path = runtime + u'/' + name;
    }
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool opens = false;
    if (size_t(file.size()) < sizeof address.sun_path) {
        memcpy(address.sun_path, file.constData(), size_t(file.size()));
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        opens = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (!opens)
        *why = QStringLiteral("无法连接 Wayland 显示 %1").arg(name);
    return opens;
}

bool ShowsNoWindow(const QString &platform)
{
    return platform == u"offscreen" || platform.startsWith(u"minimal");
}

QString NoWindowReason(const QString &platform)
{
    return QStringLiteral("显示平台 %1 不显示窗口，对话框无法关闭").arg(platform);
}

// The library's GUI thread. It touches Qt before anything else of the library does, so that Qt takes it
// for the program's main thread (the display's events wake the main thread's event loop); it makes the
// application when the first dialog is to be shown, then runs one call after the other.
void GuiMain()
{
    Gui &gui = TheGui();
    gui.id = std::this_thread::get_id(); // before Qt's first message
#ifdef __SANITIZE_ADDRESS__
    __lsan_disable(); // what Qt makes for this thread and the object below are kept on purpose
#endif
    QThread::currentThread();
    // Qt keeps objects made on its main thread until the host ends: the instances of the plugins it
    // loaded are destroyed by Qt's own clean-up at exit, on the host's thread, long after this thread
    // ended when the library was unloaded. Each refers to this thread's data, which Qt frees with the
    // last reference; one object that is never destroyed keeps it for them.
    new QObject;
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
    std::unique_lock lock(gui.mutex);
    gui.claimed = true;
    gui.changed.notify_all();
    static char arg0[] = "Tessavo";
    static char arg1[] = "-platform"; // overrides QT_QPA_PLATFORM: Qt uses exactly what was checked
    static QByteArray arg2;
    static char *argv[] = {arg0, arg1, nullptr, nullptr};
    static int argc = 3;
    std::unique_ptr<QApplication> app;
    for (;;) {
        gui.changed.wait(lock, [&] {
            return gui.stopping || gui.state == State::Creating || (gui.task && !gui.taskDone);
        });
        if (gui.stopping)
            break;
        if (gui.state == State::Creating) {
            arg2 = gui.platform;
            argv[2] = arg2.data();
            lock.unlock();
            app = std::make_unique<QApplication>(argc, argv); // a fatal error stops this thread here
            QApplication::setQuitOnLastWindowClosed(false);
            lock.lock();
            gui.state = State::Ready;
            gui.changed.notify_all();
            continue;
        }
        const std::function<void()> *task = gui.task;
        lock.unlock();
        (*task)();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        lock.lock();
        gui.taskDone = true;
        gui.changed.notify_all();
    }
    lock.unlock();
    app.reset();
}

// ChoosePlatform, with the connection that showed an X display opens left open in *probe.
QString ChoosePlatformWith(QString *why, XDisplayProbe *probe)
{
    QStringList candidates = Env("QT_QPA_PLATFORM").split(u';', Qt::SkipEmptyParts);
    if (candidates.isEmpty()) {
        if (!Env("DISPLAY").isEmpty())
            candidates << QStringLiteral("xcb");
        if (!Env("WAYLAND_DISPLAY").isEmpty())
            candidates << QStringLiteral("wayland");
    }
    if (candidates.isEmpty()) {
        *why = QStringLiteral("没有可用的显示（DISPLAY、WAYLAND_DISPLAY 或 QT_QPA_PLATFORM）");
        return {};
    }
    QString reason;
    for (const QString &candidate : std::as_const(candidates)) {
        const QString name = candidate.section(u':', 0, 0).trimmed().toLower();
        if (ShowsNoWindow(name)) {
            *why = NoWindowReason(name);
            return {};
        }
        if (name == u"xcb") {
            if (!PluginInstalled({QStringLiteral("libqxcb.so")}))
                reason = QStringLiteral("缺少显示平台插件 xcb");
            else if (probe->open(&reason))
                return candidate.trimmed();
        } else if (name.startsWith(u"wayland")) {
            const QStringList files = name == u"wayland"
                                          ? QStringList{QStringLiteral("libqwayland-generic.so"),
                                                        QStringLiteral("libqwayland-egl.so")}
                                          : QStringList{QStringLiteral("libq%1.so").arg(name)};
            if (!PluginInstalled(files))
                reason = QStringLiteral("缺少显示平台插件 %1").arg(name);
            else if (WaylandDisplayOpens(&reason))
                return candidate.trimmed();
        } else {
            reason = QStringLiteral("不支持的显示平台 %1").arg(name);
        }
    }
    *why = reason;
    return {};
}

} // namespace

namespace TessavoGui {

QString ChoosePlatform(QString *why)
{
    XDisplayProbe probe;
    return ChoosePlatformWith(why, &probe);
}

bool IsGuiThread()
{
    return TheGui().id.load() == std::this_thread::get_id();
}

void Start()
{
    Gui &gui = TheGui();
    std::unique_lock lock(gui.mutex);
    if (gui.thread.joinable())
        return;
    // The lock is taken and given back around fork(), so the child's copy is consistent.
    pthread_atfork([] { TheGui().mutex.lock(); }, [] { TheGui().mutex.unlock(); },
                   [] {
                       TheGui().forked = true;
                       TheGui().mutex.unlock();
                   });
    gui.thread = std::thread(GuiMain);
    // Briefly: the thread only makes itself known to Qt.
    gui.changed.wait_for(lock, std::chrono::seconds(5), [&] { return gui.claimed; });
}

QString Run(const std::function<void()> &show)
{
    Gui &gui = TheGui();
    std::unique_lock lock(gui.mutex);
    QCoreApplication *host = gui.state == State::NotCreated ? QCoreApplication::instance() : nullptr;
    if (host) {
        lock.unlock();
        if (!qobject_cast<QApplication *>(host))
            return QStringLiteral("程序的 Qt 应用没有图形界面");
        if (QThread::currentThread() != host->thread())
            return QStringLiteral("须在程序的界面线程中调用");
        const QString platform = QGuiApplication::platformName().toLower();
        if (ShowsNoWindow(platform))
            return NoWindowReason(platform);
        show();
        return {};
    }
    if (!gui.thread.joinable() || gui.stopping || gui.forked)
        return QStringLiteral("界面线程没有启动");
    if (gui.state == State::NotCreated) {
        QString why;
        XDisplayProbe probe; // open until Qt has connected too
        const QString platform = ChoosePlatformWith(&why, &probe);
        if (platform.isEmpty())
            return why; // checked again at the next call: a display may have come meanwhile
        gui.platform = platform.toLocal8Bit();
        gui.state = State::Creating;
        gui.changed.notify_all();
        gui.changed.wait(lock, [&] { return gui.state != State::Creating; });
    }
    if (gui.state != State::Ready)
        return gui.failure;
    if (gui.id.load() == std::this_thread::get_id()) {
        lock.unlock();
        show();
        return {};
    }
    gui.task = &show;
    gui.taskDone = false;
    gui.changed.notify_all();
    gui.changed.wait(lock, [&] { return gui.taskDone || gui.state != State::Ready; });
    const bool ran = gui.taskDone;
    gui.task = nullptr;
    gui.taskDone = false;
    return ran ? QString() : gui.failure;
}

void StopAfterFatal(const QString &message)
{
    Gui &gui = TheGui();
    {
        std::lock_guard lock(gui.mutex);
        gui.state = State::Failed;
        gui.failure = message;
        gui.changed.notify_all();
    }
    // Never returns, so Qt never gets to end the host; the thread stays blocked.
    std::promise<void>().get_future().wait();
    std::terminate();
}

void Shutdown()
{
    Gui &gui = TheGui();
    std::unique_lock lock(gui.mutex);
    if (!gui.thread.joinable() || gui.forked)
        return;
    if (gui.state == State::Failed) {
        gui.thread.detach(); // stopped for good by a fatal error
        return;
    }
    gui.stopping = true;
    gui.changed.notify_all();
    lock.unlock();
    gui.thread.join();
}

} // namespace TessavoGui
