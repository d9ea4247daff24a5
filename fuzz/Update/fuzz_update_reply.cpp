// The update service's reply: the first byte picks the status and content
// type, the rest is the body. The package address of an offer is parsed too.
#include "UpdateMain/UpdateRequest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const types[] = {"application/json", "text/html; charset=utf-8", "text/plain", ""};
    const int status = (data[0] & 0x80) ? 500 : 200;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), int(size - 1));
    UpdateRequest::Reply reply;
    if (UpdateRequest::parseReply(status, types[data[0] & 3], body, &reply) == UpdateRequest::ReplyError::None &&
        reply.hasPackageUrl)
        (void)UpdateRequest::packageUrl(reply.packageUrlText);
    return 0;
}
