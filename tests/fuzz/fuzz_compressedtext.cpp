// Base64, then inflate, then GBK: the compressed dataset texts pages send.
#include "CompressedText.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        (void)UnzipBase64Text(QString::fromLatin1(bytes), 1 << 20);
    } catch (const std::exception &) {
    }
    // The GBK reader alone, with raw bytes.
    (void)DecodeGbk(bytes);
    return 0;
}
