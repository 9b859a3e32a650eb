#pragma once

#include <QString>

#include <memory>

class QCoreApplication;

// The Qt application a call of the library that shows a window runs under. A host that has one keeps
// it; in a host that has none, a QApplication of the library's own lives for as long as this object and
// is ended with it.
class HostApplication
{
public:
    HostApplication();
    ~HostApplication();
    HostApplication(const HostApplication &) = delete;
    HostApplication &operator=(const HostApplication &) = delete;

    // Empty when widgets can be shown; otherwise why not (the host's application has no widgets, the call
    // came from another thread than the host's GUI thread, there is no display).
    const QString &error() const { return m_error; }

    // True when the application is the library's own.
    bool ownsApplication() const { return bool(m_own); }

private:
    std::unique_ptr<QCoreApplication> m_own;
    QString m_error;
};
