#pragma once

#include <QString>

// The library's log: Tessavo.log beside libTessavo.so. Qt's messages that come from the library's own
// work (its GUI thread, and a host thread while it is inside one of the exported functions) are written
// there instead of reaching the host's stderr; the host's own messages go where they went before. The
// file starts over (the old one kept as Tessavo.log.1) once it passes 1 MiB; when it cannot be written
// the messages are dropped.
namespace TessavoLog {

// Takes Qt's messages (when the library is loaded); folder ends in "/".
void Install(const QString &folder);
// Gives them back (when the library is unloaded).
void Uninstall();

// The calling thread is inside an exported function while this lives.
class InsideCall
{
public:
    InsideCall();
    ~InsideCall();
    InsideCall(const InsideCall &) = delete;
    InsideCall &operator=(const InsideCall &) = delete;
};

} // namespace TessavoLog
