// The ".rmf" template reader, with what a server may send as a template. A template it takes is written
// as the designer saves it, and what was written must read again.
#include "ReportFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ReportTemplate report;
    QString error;
    if (!ReportFormat::read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), report,
                            &error))
        return 0;
    ReportTemplate again;
    if (!ReportFormat::read(ReportFormat::write(report), again, &error))
        std::abort();
    return 0;
}
