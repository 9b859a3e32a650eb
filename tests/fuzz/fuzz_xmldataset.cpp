// The XML dataset loader with the dataset texts pages send.
#include "DataSet.h"
#include "DataSetLoaders.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    DataSet dataset;
    QString message;
    // Only a loaded, open dataset with exactly one record goes on to ExpandIndexList. It is given
    // a range text with a bad item "x" and the limits 100 and 10000, and any std::exception it
    // throws is swallowed.
    if (cdsLoadXmlData(dataset, text, message) && dataset.isOpen() && dataset.recordCount() == 1) {
        try {
            ExpandIndexList(dataset, u"1-3,x", 100, 10000);
        } catch (const std::exception &) {
        }
    }
    return 0;
}
