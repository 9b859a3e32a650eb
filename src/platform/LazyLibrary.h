#pragma once
// Shared libraries opened at run time (dlopen, every symbol bound at once, the library's symbols kept
// out of the global scope) instead of linked: a library that most processes never need (barcodes, the
// Excel export), or an outside one that may be missing (the reader libraries of the program folder).
// A library that cannot be opened, or lacks a function asked for, is logged with the loader's reason
// ("quorlan.libraries", stderr) and the reason is kept in errorString().
//
// One library for as long as the object lives (the reader libraries):
//
//     LazyLibrary library(programFolder + "libdcrf32.so");
//     dc_init_t init = nullptr;
//     if (!library.isLoaded() || !library.resolve(init, "dc_init")) ... // errorString() says why
//
// A table for the whole process (the report's libraries, opened on first use): the user keeps the
// library's own header for the types and declares a table of the functions it calls, typed from their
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
    // Opens the library file at `path` (a name without a slash is looked up along the system's search
    // path); it is closed when the object goes.
    explicit LazyLibrary(const QString &path);
    ~LazyLibrary();
    LazyLibrary(const LazyLibrary &) = delete;
    LazyLibrary &operator=(const LazyLibrary &) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    // Why the library could not be opened, or the first function that was missing; "" when neither.
    QString errorString() const { return m_error; }

    // Looks up `name` and stores it in `function`; false (function unchanged) when the library has no
    // function of that name or is not loaded.
    template <typename F> bool resolve(F &function, const char *name)
    {
        void *address = symbol(name);
        if (address)
            function = reinterpret_cast<F>(address);
        return address != nullptr;
    }

    template <typename Api> static const Api *load(QString *error);

    // For tests: open the tables' libraries from `folder` only (by their file name there) instead of
    // along the system's search path, so that an empty folder makes them missing. Takes effect for the
    // tables not loaded yet; "" restores the search path.
    static void setSearchFolder(const QString &folder);

private:
    // The file a table's library is opened from: its versioned name, or that name in the search folder.
    static QString tableFile(const char *soname);
    void *symbol(const char *name);
    bool ok() const { return m_handle && m_error.isEmpty(); }
    // Leaves the library open for the rest of the process.
    void keepOpen() { m_handle = nullptr; }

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
        LazyLibrary library(tableFile(Api::soname));
        if (library.m_handle)
            result.api.resolve(library);
        if (library.ok())
            library.keepOpen(); // a complete table stays; an incomplete one is not used and its library goes
        else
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
