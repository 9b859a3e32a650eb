/*
 * Implements LazyLibrary over dlopen and dlsym: the constructor opens the file and keeps the
 * loader's reason on failure, symbol() looks up entry points and keeps the first missing one's
 * reason, and the search folder, shared process-wide under a mutex, decides which file tableFile()
 * gives load().
 */
#include "LazyLibrary.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <dlfcn.h>

#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcLibraries, "quorlan.libraries", QtWarningMsg)

std::mutex g_folderMutex;
QString g_folder; // "" = the system's search path

QString DlError()
{
    // dlerror() returns null when no error is pending, hence the fallback text.
    const char *why = dlerror();
    return why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown error");
}

} // namespace

void LazyLibrary::setSearchFolder(const QString &folder)
{
    const std::lock_guard lock(g_folderMutex);
    g_folder = folder;
}

QString LazyLibrary::tableFile(const char *soname)
{
    const QString name = QString::fromUtf8(soname);
    const std::lock_guard lock(g_folderMutex);
    // An empty folder gives the bare soname, which dlopen looks up along the system's search path.
    return g_folder.isEmpty() ? name : QDir(g_folder).filePath(name);
}

LazyLibrary::LazyLibrary(const QString &path)
{
    // RTLD_LOCAL: its symbols stay out of the global scope, as they were never meant to interpose.
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        m_error = DlError();
        qCWarning(lcLibraries, "cannot load %s: %s", qUtf8Printable(path), qUtf8Printable(m_error));
    }
}

LazyLibrary::~LazyLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

void *LazyLibrary::symbol(const char *name)
{
    if (!m_handle)
        return nullptr;
    // Clears any pending error so that DlError below reports this lookup's failure and not an
    // older one.
    dlerror();
    void *address = dlsym(m_handle, name);
    if (!address) {
        const QString why = DlError();
        qCWarning(lcLibraries, "no entry point %s: %s", name, qUtf8Printable(why));
        // Only the first failure is kept; a non-empty m_error also makes ok() false, so load()
        // drops the whole table.
        if (m_error.isEmpty())
            m_error = why;
    }
    return address;
}
