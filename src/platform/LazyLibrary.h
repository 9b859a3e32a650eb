#pragma once
// Shared libraries opened on first use (dlopen) instead of at program start. A library linked for an
// operation that most processes never run (barcodes, the Excel export) would otherwise be mapped and
// relocated, with everything it needs, in every process before main(). The user keeps the library's
// own header for the types and declares a table of the functions it calls, typed from their
// declarations; `resolve` fills it:
//
//     struct Zint
//     {
//         static constexpr char soname[] = ZINT_SONAME; // the versioned name, from the build
//         decltype(&ZBarcode_Create) create = nullptr;
//         void resolve(LazyLibrary &library) { library.resolve(create, "ZBarcode_Create"); }
//     };
//     QString why;
//     const Zint *zint = LazyLibrary::load<Zint>(&why); // null, with why, when it cannot be had
//
// The first `load` of a table opens the library and resolves every function (concurrent callers wait
// for it: a function-local static); later calls give the same table or the same reason. A table whose
// library or any of whose functions is missing is not handed out. The library stays open to the end of
// the process.

#include <QString>

class LazyLibrary
{
public:
    template <typename Api> static const Api *load(QString *error);

    // Looks up `name` and stores it in `function`; a missing function fails the whole table.
    template <typename F> void resolve(F &function, const char *name)
    {
        if (void *address = symbol(name))
            function = reinterpret_cast<F>(address);
    }

    // For tests: open the libraries from `folder` only (by their file name there) instead of along the
    // system's search path, so that an empty folder makes them missing. Takes effect for the tables
    // not loaded yet; "" restores the search path.
    static void setSearchFolder(const QString &folder);

private:
    explicit LazyLibrary(const char *soname);
    LazyLibrary(const LazyLibrary &) = delete;
    LazyLibrary &operator=(const LazyLibrary &) = delete;
    ~LazyLibrary();

    void *symbol(const char *name);
    bool ok() const { return m_handle && m_error.isEmpty(); }

    void *m_handle = nullptr;
    QString m_error;
};

template <typename Api> const Api *LazyLibrary::load(QString *error)
{
    struct Loaded
    {
        Api api;
        QString error;
    };
    static const Loaded loaded = [] {
        Loaded result{};
        LazyLibrary library(Api::soname);
        if (library.m_handle)
            result.api.resolve(library);
        if (!library.ok())
            result.error = library.m_error;
        return result;
    }();
    if (!loaded.error.isEmpty()) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}
