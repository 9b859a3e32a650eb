// Round trips of what the programs read and write again: JSON (replies and parcels carry what a page
// sent) and the job parcel (Quorlan writes the job Dremont reads). Whatever a reader takes, once
// written and read again, gives the same: the same JSON text, the same parcel image and entries (the
// values of the datasets in a parcel are the dataset packet target's).
#include "Json.h"
#include "Parcel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void JsonRoundTrip(const QByteArray &bytes)
{
    const std::optional<JsonValue> value = JsonValue::parse(QString::fromUtf8(bytes));
    if (!value)
        return;
    const QString written = value->toJson();
    const std::optional<JsonValue> again = JsonValue::parse(written);
    if (!again || again->type() != value->type() || again->size() != value->size() ||
        again->toJson() != written)
        std::abort();
}

// The parcel as written reads back as it was: the same image, the same entries in the same order.
// A name the writer could not have made (30 bytes, or bytes that are not UTF-8, which are read as
// replacement characters) is written cut to 29 bytes, so that the name read again begins the name read.
void ParcelRoundTrip(const QByteArray &bytes)
{
    Parcel parcel;
    if (!parcel.load(bytes))
        return;
    const QByteArray image = parcel.save();
    Parcel again;
    if (!again.load(image) || again.count() != parcel.count() || again.save() != image)
        std::abort();
    for (int i = 0; i < parcel.count(); ++i) {
        const QString name = parcel.nameAt(i);
        const bool fits = name.toUtf8().size() <= Parcel::MaxNameBytes;
        if (again.typeAt(i) != parcel.typeAt(i) || !name.startsWith(again.nameAt(i)) ||
            (fits && again.nameAt(i) != name))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    JsonRoundTrip(bytes);
    ParcelRoundTrip(bytes);
    return 0;
}
