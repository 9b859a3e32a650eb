#include "LazyLibrary.h"

#include <QDir>

#include <dlfcn.h>

#include <mutex>

namespace {

std::mutex g_folderMutex;
QString g_folder; // "" = the system's search path

QString DlError()
{
    const char *why = dlerror();
    return why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown error");
}

} // namespace

void LazyLibrary::setSearchFolder(const QString &folder)
{
    const std::lock_guard lock(g_folderMutex);
    g_folder = folder;
}

LazyLibrary::LazyLibrary(const char *soname)
{
    QByteArray file(soname);
    {
        const std::lock_guard lock(g_folderMutex);
        if (!g_folder.isEmpty())
            file = QDir(g_folder).filePath(QString::fromUtf8(soname)).toLocal8Bit();
    }
    // RTLD_LOCAL: its symbols stay out of the global scope, as they were never meant to interpose.
    m_handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        m_error = DlError();
}

LazyLibrary::~LazyLibrary()
{
    // A table with a function missing is not used: the library goes. A complete one stays open.
    if (m_handle && !m_error.isEmpty())
        dlclose(m_handle);
}

void *LazyLibrary::symbol(const char *name)
{
    if (!m_handle)
        return nullptr;
    dlerror();
    void *address = dlsym(m_handle, name);
    if (!address && m_error.isEmpty())
        m_error = DlError();
    return address;
}
