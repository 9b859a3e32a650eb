#pragma once
// Loading an outside reader library from the program folder: dlopen with every symbol bound at once.
// A library that cannot be loaded gives nullptr; the loader's reason goes to the "quorlan.readers"
// log (stderr), the page gets the reader's own message.

#include <QString>

void *LoadReaderLibrary(const QString &path);
// The entry point, or nullptr (the reason logged) when the library has none of that name.
void *ReaderEntryPoint(void *library, const char *name);
void FreeReaderLibrary(void *library);
