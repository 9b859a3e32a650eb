/*
 * Thin wrappers over dlopen, dlsym and dlclose that log each failure under the quorlan.readers
 * category and hand nullptr back.
 */
#include "ReaderLibrary.h"

#include <QFile>
#include <QLoggingCategory>

#include <dlfcn.h>

Q_LOGGING_CATEGORY(lcReaders, "quorlan.readers", QtWarningMsg)

void *LoadReaderLibrary(const QString &path)
{
    void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        qCWarning(lcReaders, "cannot load %s: %s", qUtf8Printable(path), dlerror());
    return library;
}

void *ReaderEntryPoint(void *library, const char *name)
{
    // Clears any earlier error so that the dlerror after a failed dlsym reports this lookup.
    dlerror();
    void *entry = dlsym(library, name);
    if (!entry)
        qCWarning(lcReaders, "no entry point %s: %s", name, dlerror());
    return entry;
}

void FreeReaderLibrary(void *library)
{
    if (library)
        dlclose(library);
}
