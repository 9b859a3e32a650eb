// The job parcel image as Dremont reads it: every key, and the datasets in it.
#include "DataSet.h"
#include "Parcel.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Parcel parcel;
    if (!parcel.load(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))))
        return 0;
    try {
        (void)parcel.integer(u"ReportOperator");
        (void)parcel.text(u"ProductName");
        (void)parcel.boolean(u"ExportExcel");
        DataSet dataset;
        (void)parcel.readDataSet(u"Dataset1", dataset);
        (void)parcel.readDataSet(u"PrintTypeList", dataset);
    } catch (const std::exception &) {
    }
    return 0;
}
