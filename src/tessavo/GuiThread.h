#pragma once

#include <QString>

#include <functional>

// Where the dialog of FShowCard runs, without ever ending or blocking the host for want of a display.
//
// A host with a QApplication of its own shows it on its GUI thread: the call must come from that
// thread, and the host's platform must show windows. In a host without one, the library keeps one GUI
// thread of its own, started when the library is loaded, with a QApplication made there on first use,
// for every call from any host thread and for as long as the library is loaded (Qt's application
// belongs to the thread that made it).
// Before Qt is asked to make that application, the library picks the platform itself and checks that
// its display opens; a fatal error Qt raises there all the same stops only that thread (see
// TessavoLog), and the library reports it from then on.
namespace TessavoGui {

// Starts the library's GUI thread (when the library is loaded, before anything else of the library
// uses Qt): Qt takes the first thread that uses it for the program's main thread, whose event loop the
// display's events wake.
void Start();

// Runs show where widgets may be shown and waits for it to return. Empty when it ran, otherwise why
// nothing was shown (the text after "无法显示身份证：").
QString Run(const std::function<void()> &show);

// The platform the library's own application would use ("xcb", "wayland", ... with any options as
// QT_QPA_PLATFORM gives them): the first candidate of QT_QPA_PLATFORM (else of DISPLAY and
// WAYLAND_DISPLAY) whose plugin is installed and whose display opens. Empty, with the reason in *why,
// when there is none, and for a platform that shows no window (offscreen, minimal).
QString ChoosePlatform(QString *why);

// True on the library's own GUI thread.
bool IsGuiThread();

// Called for a fatal error of Qt on the library's GUI thread: the thread reports it and never returns.
[[noreturn]] void StopAfterFatal(const QString &message);

// Ends the library's GUI thread with its application (when the library is unloaded).
void Shutdown();

} // namespace TessavoGui
