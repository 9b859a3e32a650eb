// The HTTP request head the service peeks at before it answers "/hello" or hands an upgrade over.
#include "HttpRequestHead.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HttpRequestHead head;
    qsizetype length = 0;
    if (ParseHttpRequestHead(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), head,
                             &length) == HttpHeadStatus::Complete) {
        (void)head.header("Upgrade");
        (void)head.header("Origin");
    }
    return 0;
}
