// The property-list bodies of SETUP and TEARDOWN: the guard in front of the library, then the
// library on what the guard lets through.
#include "PlistBody.h"

#include <cstddef>
#include <cstdint>

using namespace mirrorrx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    bplist_is_safe(data, size);
    const plist_stream_info info = plist_read_stream(reinterpret_cast<const char *>(data), static_cast<int>(size));
    (void)info;
    return 0;
}
