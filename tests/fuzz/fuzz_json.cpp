// The ordered JSON reader with what a page may send as a message (UTF-8 bytes).
#include "Json.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    if (const std::optional<JsonValue> value = JsonValue::parse(text, &error)) {
        // What the service reads of an envelope.
        (void)value->text(u"actionType");
        if (const JsonValue *param = value->find(u"param"))
            (void)param->isObject();
    }
    return 0;
}
