// The dataset packet reader (parcel datasets and server replies); a packet it takes writes back the same.
#include "DataSet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray packet(reinterpret_cast<const char *>(data), qsizetype(size));
    DataSet dataset;
    if (!dataset.loadPacket(packet))
        return 0;
    DataSet again;
    if (!again.loadPacket(dataset.toPacket()) || again.recordCount() != dataset.recordCount() ||
        again.fieldCount() != dataset.fieldCount() || dataset.packetSize() != dataset.toPacket().size())
        std::abort();
    return 0;
}
